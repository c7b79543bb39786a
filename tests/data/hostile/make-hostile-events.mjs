// Makes hostile-events.json: events signed by nostr-tools and then altered,
// each with the code libnostr must give for its text ("code"), the code of
// full validation of its cJSON tree where that differs ("tree"), and whether
// nostr-tools' verifyEvent accepts JSON.parse of the text ("nostr_tools").
//
//   cp make-hostile-events.mjs DIR && node DIR/make-hostile-events.mjs > hostile-events.json
// with DIR beside the node_modules of tests/interop (nostr-tools 2.20.0).
//
// Invalid UTF-8 cannot be written in a JavaScript string; those events are
// made by the unit test itself.
import { finalizeEvent, verifyEvent } from 'nostr-tools/pure';
const hexToBytes = (h) => Uint8Array.from(h.match(/../g), (b) => parseInt(b, 16));

const sk = hexToBytes('0000000000000000000000000000000000000000000000000000000000000003');
const sign = (fields) =>
  finalizeEvent({ kind: 1, created_at: 1700000000, tags: [['t', 'x']], content: 'hello', ...fields }, sk);

// The members in nostr-tools' order, then the text with the given changes
// made to the printed members: [name, json text of the value] pairs.
const members = ['kind', 'created_at', 'tags', 'content', 'pubkey', 'id', 'sig'];
const print = (event, pairs = members.map((m) => [m, JSON.stringify(event[m])])) =>
  '{' + pairs.map(([name, value]) => JSON.stringify(name) + ':' + value).join(',') + '}';
const pairsOf = (event) => members.map((m) => [m, JSON.stringify(event[m])]);

const base = sign({});
const other = {
  kind: '2', created_at: '1700000001', tags: '[["t","y"]]', content: '"something else"',
  pubkey: JSON.stringify('f'.repeat(64)), id: JSON.stringify('0'.repeat(64)),
  sig: JSON.stringify('0'.repeat(128)),
};

const rows = [];
const add = (name, text, code, tree) => {
  let peer;
  try {
    const parsed = JSON.parse(text);
    try { peer = verifyEvent(parsed); } catch { peer = false; }
  } catch { peer = 'refused by JSON.parse'; }
  const row = { name, text, code };
  if (tree !== undefined) row.tree = tree;
  row.nostr_tools = peer;
  rows.push(row);
};

add('the signed event', print(base), 0);

// Each member twice: first the signed copy then another, and the other way round.
for (const m of members) {
  add(`${m} twice, the signed one first`, print(base, [...pairsOf(base), [m, other[m]]]), -30);
  add(`${m} twice, the signed one last`, print(base, [[m, other[m]], ...pairsOf(base)]), -30);
}
add('kind twice, the first -1', print(base, [['kind', '-1'], ...pairsOf(base)]), -30);

// Each member only in another case, and one extra case variant beside the real member.
for (const m of members) {
  const upper = m[0].toUpperCase() + m.slice(1);
  add(`${m} written ${upper}`, print(base, pairsOf(base).map(([n, v]) => [n === m ? upper : n, v])), -30);
}
add('KIND -1 beside kind', print(base, [['KIND', '-1'], ...pairsOf(base)]), 0);

// NUL inside strings. Signed over the whole string, cJSON's tree holds the
// cut string and so the wrong id; signed over the cut string, the tree passes.
const cutContent = sign({ content: 'hello' });
add('content with \\u0000, signed over all of it', print(sign({ content: 'hello\u0000evil' })), -30, -31);
add('content with \\u0000, signed over the part before it',
  print(cutContent, pairsOf(cutContent).map(([n, v]) => [n, n === 'content' ? '"hello\\u0000evil"' : v])), -30, 0);
const cutTag = sign({ tags: [['t', 'x']] });
add('tag with \\u0000, signed over the part before it',
  print(cutTag, pairsOf(cutTag).map(([n, v]) => [n, n === 'tags' ? '[["t","x\\u0000y"]]' : v])), -30, 0);
add('tag with \\u0000, signed over all of it', print(sign({ tags: [['t', 'x\u0000y']] })), -30, -31);
add('id with \\u0000 after its 64 digits',
  print(base, pairsOf(base).map(([n, v]) => [n, n === 'id' ? JSON.stringify(base.id + '\u0000junk') : v])), -30, 0);
add('sig with \\u0000 after its 128 digits',
  print(base, pairsOf(base).map(([n, v]) => [n, n === 'sig' ? JSON.stringify(base.sig + '\u0000junk') : v])), -30, 0);
add('member name content\\u0000x after the signed content',
  print(base, [...pairsOf(base), ['content\u0000x', other.content]]), -30);
add('content with \\\\u0000, an escaped backslash and no NUL', print(sign({ content: 'a\\u0000b' })), 0);
add('content with the lone surrogate \\uD800', print(sign({ content: '\uD800' })), -30);

// Whole numbers below 10^21 are hashed as their digits, as JSON.stringify
// writes them (cJSON would print 1e+15), however the text spells them.
add('created_at 999999999999999', print(sign({ created_at: 999999999999999 })), 0);
add('created_at 10^15', print(sign({ created_at: 1e15 })), 0);
add('created_at 2^53', print(sign({ created_at: 2 ** 53 })), 0);
const late = sign({ created_at: 1e15 });
add('created_at 10^15 written 1e+15',
  print(late, pairsOf(late).map(([n, v]) => [n, n === 'created_at' ? '1e+15' : v])), 0);
add('kind 10^15, signed', print(sign({ kind: 1e15 })), -35);

// Text that is not JSON, though cJSON reads it: JSON.parse throws on each.
add('a byte-order mark before the event', '\uFEFF' + print(base), -30, 0);
add('content with a raw line feed, signed', print(sign({ content: 'a\nb' })).replace('\\n', '\n'), -30, 0);
add('a tag with a raw tab, signed', print(sign({ tags: [['t', 'a\tb']] })).replace('\\t', '\t'), -30, 0);
add('created_at with a leading zero',
  print(base, pairsOf(base).map(([n, v]) => [n, n === 'created_at' ? '0' + v : v])), -30, 0);
add('kind written 01', print(base, pairsOf(base).map(([n, v]) => [n, n === 'kind' ? '01' : v])), -30, 0);
add('created_at written with a trailing point',
  print(base, pairsOf(base).map(([n, v]) => [n, n === 'created_at' ? v + '.' : v])), -30, 0);
add('a form feed between members', print(base).replace(',"tags"', ',\f"tags"'), -30, 0);

process.stdout.write(JSON.stringify(rows, null, 1) + '\n');
