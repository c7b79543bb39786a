// NIP-59 both ways with nostr-tools: wraps `nostr wrap` made open with
// nostr-tools' nip59.unwrapEvent, and wraps nostr-tools made open with
// `nostr unwrap`; a wrap whose seal nostr-tools signed with another key than
// the rumor's author is refused here.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

import { lines, peer as require, test, tool } from './support.mjs';

const { finalizeEvent, generateSecretKey, getEventHash, getPublicKey } = require('nostr-tools/pure');
const nip44 = require('nostr-tools/nip44');
const nip59 = require('nostr-tools/nip59');

const hex = (key) => Buffer.from(key).toString('hex');
const alice = generateSecretKey();
const bob = generateSecretKey();
const mallory = generateSecretKey();

function run(args, input, key, expected = 0) {
  const r = spawnSync(tool, args, {
    input, encoding: 'utf8', timeout: 20000, env: { ...process.env, NOSTR_SECRET_KEY: hex(key) },
  });
  assert.equal(r.status, expected, r.stderr);
  return r;
}

test('wraps made by nostr wrap open in nostr-tools', () => {
  const content = 'quote " backslash \\ newline \n é 🎉';
  const out = lines(run(['wrap', '--to', getPublicKey(bob), '--kind', '1', '--content', content], '',
    alice).stdout);
  assert.equal(out.length, 1);
  const wrap = out[0];
  assert.equal(wrap.kind, 1059);
  assert.deepEqual(wrap.tags, [['p', getPublicKey(bob)]]);
  const rumor = nip59.unwrapEvent(wrap, bob);
  assert.equal(rumor.content, content);
  assert.equal(rumor.pubkey, getPublicKey(alice));
  assert.equal(rumor.kind, 1);
  assert.equal(rumor.id, getEventHash(rumor));
  assert.equal(rumor.sig, undefined);
});

test('wraps made by nostr-tools open with nostr unwrap', () => {
  const wraps = [1, 14, 30023].map((kind, i) =>
    nip59.wrapEvent({ kind, content: `message ${i} ✓`, tags: [['t', String(i)]] }, alice, getPublicKey(bob)));
  const out = lines(run(['unwrap'], wraps.map((w) => JSON.stringify(w)).join('\n') + '\n', bob).stdout);
  assert.equal(out.length, 3);
  out.forEach((o, i) => {
    assert.equal(o.sender, getPublicKey(alice));
    assert.equal(o.rumor.content, `message ${i} ✓`);
    assert.deepEqual(o.rumor.tags, [['t', String(i)]]);
  });
});

test('a seal signed by another key than the rumor author is refused', () => {
  // Mallory seals a rumor that names Alice as its author.
  const rumor = { kind: 14, content: 'I owe Mallory 100', tags: [], created_at: 1700000000,
    pubkey: getPublicKey(alice) };
  rumor.id = getEventHash(rumor);
  const toBob = (key) => nip44.v2.utils.getConversationKey(key, getPublicKey(bob));
  const seal = finalizeEvent({ kind: 13, tags: [], created_at: 1700000000,
    content: nip44.v2.encrypt(JSON.stringify(rumor), toBob(mallory)) }, mallory);
  const once = generateSecretKey();
  const wrap = finalizeEvent({ kind: 1059, tags: [['p', getPublicKey(bob)]], created_at: 1700000000,
    content: nip44.v2.encrypt(JSON.stringify(seal), toBob(once)) }, once);
  const r = run(['unwrap'], JSON.stringify(wrap) + '\n', bob, 1);
  assert.equal(r.stdout, '');
  assert.match(r.stderr, /not the seal's signer/);
});
