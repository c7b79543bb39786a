// nostr-tools' Relay (over the ws package) against the tool's relay, and the
// tool's client (req, publish, event) against events nostr-tools signed, all
// on 127.0.0.1. NOSTR_TOOL and NOSTR_INTEROP_MODULES as in support.mjs.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';

import { ids, lines, peer as require, plain, signerFrom, test, tool } from './support.mjs';

const WebSocket = require('ws');
const { Relay, useWebSocketImplementation } = require('nostr-tools/relay');
const { finalizeEvent, generateSecretKey, getEventHash, getPublicKey, verifyEvent } =
  require('nostr-tools/pure');
const { fetchRelayInformation } = require('nostr-tools/nip11');
const nip19 = require('nostr-tools/nip19');

// Every frame a relay sends, seen before nostr-tools handles it: nostr-tools
// drops events that fail its own checks and fakes EOSE after a time-out, so
// the test reads what really came over the wire.
const frames = [];
class TappedWebSocket extends WebSocket {
  constructor(...args) {
    super(...args);
    this.addEventListener('message', (m) => frames.push(JSON.parse(m.data)));
  }
}
useWebSocketImplementation(TappedWebSocket);

const base = Math.floor(Date.now() / 1000) - 3600;
const alice = generateSecretKey();
const bob = generateSecretKey();
const alicePub = getPublicKey(alice);
const bobPub = getPublicKey(bob);

const sign = signerFrom(base);

const a1 = sign(alice, 1, 0, [['t', 'interop']], 'first note');
const b1 = sign(bob, 1, 10, [['t', 'other']], 'quote " backslash \\ newline \n tab \t é 🎉 \u0001');
const a2 = sign(alice, 7, 20, [['e', a1.id], ['p', bobPub]], '+');
const a3 = sign(alice, 1, 30, [['t', 'interop'], ['t', 'second']], 'third');
const b2 = sign(bob, 30023, 40, [['d', 'post']], 'draft');
const stored = [a1, b1, a2, a3, b2];

let dir;
let server;
let url;
let relay;

// Starts `nostr relay serve` on a free port and reads its URL from the first line.
function serve(db, extra = []) {
  const child = spawn(tool, ['relay', 'serve', '--db', db, '--listen', '127.0.0.1:0', ...extra], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the relay did not start')), 10000);
    child.on('exit', (code) => reject(new Error(`the relay exited with ${code}`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /^listening on (ws:\/\/127\.0\.0\.1:\d+)\n/.exec(out);
      if (m) {
        clearTimeout(timer);
        child.removeAllListeners('exit');
        resolve({ child, url: m[1] });
      }
    });
  });
}

// A subscription's stored events, in the order they came, once the relay sent EOSE.
let serial = 0;
function query(r, filters) {
  const id = `q${++serial}`;
  return new Promise((resolve, reject) => {
    const got = [];
    const sub = r.subscribe(filters, {
      id,
      eoseTimeout: 8000,
      onevent: (e) => got.push(plain(e)),
      // nostr-tools swallows what its callbacks throw, so failures reject here.
      oneose: () => {
        sub.close();
        const sent = frames.filter((f) => f[1] === id);
        const wire = sent.filter((f) => f[0] === 'EVENT').map((f) => f[2]);
        if (!sent.some((f) => f[0] === 'EOSE')) reject(new Error(`no EOSE for ${id}`));
        else if (JSON.stringify(got) !== JSON.stringify(wire))
          reject(new Error(`nostr-tools dropped events of ${ids(wire)}`));
        else resolve(got);
      },
      onclose: (reason) => {
        if (!sub.eosed) reject(new Error(`subscription closed: ${reason}`));
      },
    });
  });
}

function run(args, input = '', env = {}) {
  const r = spawnSync(tool, args, {
    input,
    encoding: 'utf8',
    timeout: 20000,
    env: { ...process.env, ...env },
  });
  return { status: r.status, out: r.stdout, err: r.stderr };
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'nostr-interop-'));
  ({ child: server, url } = await serve(join(dir, 'db')));
  relay = await Relay.connect(url);
});

after(async () => {
  relay?.close();
  if (server) {
    const exited = new Promise((resolve) => server.on('exit', (code) => resolve(code)));
    server.kill('SIGTERM');
    assert.equal(await exited, 0, 'the relay did not stop cleanly on SIGTERM');
  }
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('events signed by nostr-tools are accepted with OK true', async () => {
  for (const e of stored) assert.equal(await relay.publish(e), '');
  assert.match(await relay.publish(a1), /^duplicate:/);
});

test('REQ returns exactly the matching events, then EOSE', async () => {
  const cases = [
    [{ authors: [alicePub] }, [a1, a2, a3]],
    [{ kinds: [7] }, [a2]],
    [{ '#t': ['interop'] }, [a1, a3]],
    [{ '#e': [a1.id] }, [a2]],
    [{ '#p': [bobPub] }, [a2]],
    [{ '#d': ['post'] }, [b2]],
    [{ since: base + 10, until: base + 30 }, [b1, a2, a3]],
    [{ authors: [alicePub], kinds: [1] }, [a1, a3]],
    [{ authors: [alicePub], '#t': ['second'] }, [a3]],
    [{ kinds: [1], since: base + 5, until: base + 25 }, [b1]],
    [{ kinds: [7], '#t': ['interop'] }, []],
    [{ ids: [b1.id, a2.id] }, [b1, a2]],
    [{ '#t': ['nothing'] }, []],
    [{ authors: [bobPub], kinds: [7] }, []],
  ];
  for (const [filter, want] of cases) {
    const got = await query(relay, [filter]);
    assert.deepEqual(ids(got), ids(want), JSON.stringify(filter));
  }
  // Two filters: their union, each event once.
  const union = await query(relay, [{ kinds: [7] }, { authors: [bobPub] }, { ids: [a2.id] }]);
  assert.deepEqual(ids(union), ids([a2, b1, b2]));
});

test('events come back exactly as nostr-tools signed them', async () => {
  const got = await query(relay, [{ ids: stored.map((e) => e.id) }]);
  const byId = new Map(got.map((e) => [e.id, e]));
  for (const e of stored) {
    assert.deepEqual(byId.get(e.id), plain(e));
    assert.ok(verifyEvent(byId.get(e.id)));
  }
});

test('limit gives the newest events, newest first', async () => {
  assert.deepEqual(await query(relay, [{ kinds: [1], limit: 2 }]), [plain(a3), plain(b1)]);
  assert.deepEqual(await query(relay, [{ limit: 1 }]), [plain(b2)]);
});

test('COUNT counts the matching events', async () => {
  assert.equal(await relay.count([{ authors: [alicePub] }]), 3);
  assert.equal(await relay.count([{ kinds: [1] }, { '#d': ['post'] }]), 4);
  assert.equal(await relay.count([{ kinds: [9999] }]), 0);
});

test('a forged signature or ID is refused with invalid: and not stored', async () => {
  const fresh = sign(alice, 1, 100, [], 'to be tampered with');
  const badSig = plain(fresh);
  badSig.sig = (badSig.sig[0] === '0' ? '1' : '0') + badSig.sig.slice(1);
  const badId = { ...plain(fresh), content: 'changed after signing' };
  const otherKey = { ...plain(fresh), pubkey: bobPub };
  otherKey.id = getEventHash(otherKey);
  for (const e of [badSig, badId, otherKey])
    await assert.rejects(relay.publish(e), /^Error: invalid:/);
  assert.deepEqual(await query(relay, [{ ids: [fresh.id, otherKey.id] }]), []);
});

test('a live subscription receives later matching events only', async () => {
  const live = [];
  let arrived;
  const two = new Promise((resolve) => (arrived = resolve));
  const sub = relay.subscribe([{ '#t': ['live'] }], {
    id: 'live',
    onevent: (e) => {
      live.push(plain(e));
      if (live.length === 2) arrived();
    },
  });
  await new Promise((resolve) => (sub.oneose = resolve));
  // From a second connection, so the relay has to route the event.
  const writer = await Relay.connect(url);
  const miss = sign(bob, 1, 200, [['t', 'other']], 'not for the live subscription');
  const hit = sign(bob, 1, 201, [['t', 'live']], 'live');
  const ephemeral = sign(bob, 20001, 202, [['t', 'live']], 'passing through');
  for (const e of [miss, hit, ephemeral]) assert.equal(await writer.publish(e), '');
  await two;
  sub.close();
  // After CLOSE nothing more comes to it.
  const late = sign(bob, 1, 203, [['t', 'live']], 'after CLOSE');
  assert.equal(await writer.publish(late), '');
  writer.close();
  assert.deepEqual(live, [plain(hit), plain(ephemeral)]);
  // The ephemeral event went to the subscription and was not stored. This
  // query's EOSE also comes after any event the relay sent for the others.
  assert.deepEqual(ids(await query(relay, [{ ids: [hit.id, ephemeral.id, miss.id] }])),
    ids([hit, miss]));
  // Nor did the relay send the others (nostr-tools would drop them unseen).
  assert.deepEqual(frames.filter((f) => f[0] === 'EVENT' && f[1] === 'live').map((f) => f[2]),
    live);
});

test('replaceable and addressable events replace the older one', async () => {
  const m1 = sign(alice, 0, 0, [], '{"name":"alice"}');
  const m2 = sign(alice, 0, 50, [], '{"name":"alice 2"}');
  const m0 = sign(alice, 0, -10, [], '{"name":"older"}');
  assert.equal(await relay.publish(m1), '');
  assert.equal(await relay.publish(m2), '');
  // An older version is not stored, whatever the relay answers.
  await relay.publish(m0).catch(() => {});
  assert.deepEqual(await query(relay, [{ kinds: [0], authors: [alicePub] }]), [plain(m2)]);

  const b3 = sign(bob, 30023, 60, [['d', 'post']], 'published');
  const other = sign(bob, 30023, 61, [['d', 'another post']], 'another');
  assert.equal(await relay.publish(b3), '');
  assert.equal(await relay.publish(other), '');
  assert.deepEqual(ids(await query(relay, [{ kinds: [30023] }])), ids([b3, other]));
});

test('the NIP-11 document answers an Accept: application/nostr+json GET', async () => {
  const info = await fetchRelayInformation(url);
  assert.ok(info.supported_nips.includes(1) && info.supported_nips.includes(11));
});

test('NIP-42: nostr-tools answers the challenge of a relay that requires AUTH', async () => {
  const { child, url: authUrl } = await serve(join(dir, 'auth-db'), ['--auth-required']);
  const stopped = new Promise((resolve) => child.on('exit', resolve));
  const connections = [];
  const connect = async () => {
    const r = await Relay.connect(authUrl);
    connections.push(r);
    for (let i = 0; i < 500 && !r.challenge; ++i) await new Promise((res) => setTimeout(res, 10));
    assert.ok(r.challenge, 'no AUTH challenge');
    return r;
  };
  try {
    const r = await connect();
    const note = sign(alice, 1, 500, [], 'needs AUTH');
    await assert.rejects(r.publish(note), /^Error: auth-required:/);
    assert.equal(await r.auth((e) => finalizeEvent(e, alice)), '');
    assert.equal(await r.publish(note), '');
    assert.deepEqual(await query(r, [{ ids: [note.id] }]), [plain(note)]);

    // An AUTH event for another relay is refused, and the connection stays unauthenticated.
    const other = await connect();
    await assert.rejects(other.auth((e) => finalizeEvent({ ...e, tags: [['relay',
      'ws://127.0.0.1:1'], ['challenge', other.challenge]] }, bob)), /^Error: invalid:/);
    await assert.rejects(other.publish(sign(bob, 1, 501, [], 'still refused')),
      /^Error: auth-required:/);
  } finally {
    for (const r of connections) r.close();
    child.kill('SIGTERM');
    await stopped;
  }
});

test('nostr req prints the events nostr-tools signed, with agreeing IDs and signatures', () => {
  const cases = [
    [['--author', nip19.npubEncode(alicePub), '--kind', '1', '--kind', '7'], [a1, a2, a3]],
    [['--kind', '1', '--tag', 't=interop'], [a1, a3]],
    [['--tag', `e=${a1.id}`], [a2]],
    [['--since', String(base + 10), '--until', String(base + 30)], [b1, a2, a3]],
    [['--id', nip19.noteEncode(b1.id)], [b1]],
  ];
  for (const [args, want] of cases) {
    const r = run(['req', ...args, url]);
    assert.equal(r.status, 0, r.err);
    const got = lines(r.out);
    assert.deepEqual(ids(got), ids(want), args.join(' '));
    for (const e of got) assert.deepEqual(e, plain(want.find((w) => w.id === e.id)));
  }
  const newest = run(['req', '--kind', '1', '--limit', '2', '--author', alicePub, url]);
  assert.deepEqual(lines(newest.out), [plain(a3), plain(a1)]);
});

test('nostr publish sends events nostr-tools signed; nostr-tools reads them back', async () => {
  const batch = [
    sign(bob, 1, 300, [['t', 'batch']], 'one'),
    sign(bob, 1, 301, [['t', 'batch'], ['p', alicePub, 'ws://127.0.0.1:1', 'mention']], 'two\n"2"'),
    sign(alice, 30000, 302, [['d', ''], ['t', 'batch']], ''),
  ];
  const r = run(['publish', url], batch.map((e) => JSON.stringify(e) + '\n').join(''));
  assert.equal(r.status, 0, r.err);
  assert.deepEqual(lines(r.out), batch.map((e) => ({ relay: url, id: e.id, accepted: true,
    message: '' })));
  assert.deepEqual(ids(await query(relay, [{ '#t': ['batch'] }])), ids(batch));

  const forged = { ...plain(batch[0]), content: 'forged' };
  const refused = run(['publish', url], JSON.stringify(forged) + '\n');
  assert.equal(refused.status, 1);
  const [answer] = lines(refused.out);
  assert.equal(answer.accepted, false);
  assert.match(answer.message, /^invalid:/);
});

test('nostr event signs what nostr-tools verifies and the relay stores', async () => {
  const key = generateSecretKey();
  const r = run(['event', '--kind', '1', '--content', 'from the tool 🎉', '--tag', 't,tool',
    '--tag', `p,${nip19.npubEncode(alicePub)}`, '--created-at', String(base + 400), url],
  '', { NOSTR_SECRET_KEY: Buffer.from(key).toString('hex') });
  assert.equal(r.status, 0, r.err);
  const [event, answer] = lines(r.out);
  assert.ok(verifyEvent({ ...event }));
  assert.equal(event.pubkey, getPublicKey(key));
  assert.equal(event.id, getEventHash(event));
  assert.deepEqual(event.tags, [['t', 'tool'], ['p', alicePub]]);
  assert.deepEqual(answer, { relay: url, id: event.id, accepted: true, message: '' });
  assert.deepEqual(await query(relay, [{ '#t': ['tool'] }]), [event]);
});

test('events of times from 10^15 on, signed by nostr-tools, verify and are stored', async () => {
  const late = [1e15, Number.MAX_SAFE_INTEGER, 1234567890123456].map((t) =>
    finalizeEvent({ kind: 1, created_at: t, tags: [['t', 'late']], content: `at ${t}` }, alice));
  const r = run(['verify', '--json'], late.map((e) => JSON.stringify(e) + '\n').join(''));
  assert.equal(r.status, 0, r.out + r.err);
  assert.deepEqual(lines(r.out).at(-1).valid, late.length);
  for (const e of late) assert.equal(await relay.publish(e), '');
  const got = await query(relay, [{ '#t': ['late'] }]);
  assert.deepEqual(ids(got), ids(late));
  for (const e of got) assert.ok(verifyEvent(e));
});
