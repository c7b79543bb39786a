// The tool's client (req, publish, event) against a relay of another design:
// @nostr-relay/core (message handling, event checks, subscriptions) over a ws
// server on 127.0.0.1, with the small in-memory store below. NOSTR_TOOL and
// NOSTR_INTEROP_MODULES as in support.mjs.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before } from 'node:test';

import { ids, lines, peer as require, plain, signerFrom, test, tool } from './support.mjs';

const WebSocket = require('ws');
const { NostrRelay } = require('@nostr-relay/core');
const { EventRepository, EventType, EventUtils } = require('@nostr-relay/common');
const { Relay, useWebSocketImplementation } = require('nostr-tools/relay');
const { generateSecretKey, getEventHash, getPublicKey, verifyEvent } = require('nostr-tools/pure');
const { matchFilter } = require('nostr-tools/filter');
const nip19 = require('nostr-tools/nip19');
useWebSocketImplementation(WebSocket);

// Events in memory, newest first as a REQ wants them; the replaceable and
// addressable kinds keep the newest of each address. @nostr-relay/core leaves
// these rules to the store.
class MemoryRepository extends EventRepository {
  events = [];
  isSearchSupported() {
    return false;
  }
  upsert(event) {
    if (this.events.some((e) => e.id === event.id)) return { isDuplicate: true };
    const type = EventUtils.getType(event.kind);
    if (type === EventType.REPLACEABLE || type === EventType.PARAMETERIZED_REPLACEABLE) {
      const address = (e) => `${e.kind}:${e.pubkey}:${EventUtils.extractDTagValue(e) ?? ''}`;
      const older = this.events.find((e) => address(e) === address(event));
      if (older && (older.created_at > event.created_at ||
        (older.created_at === event.created_at && older.id < event.id)))
        return { isDuplicate: true };
      this.events = this.events.filter((e) => e !== older);
    }
    this.events.push(event);
    this.events.sort((a, b) => b.created_at - a.created_at || (a.id < b.id ? -1 : 1));
    return { isDuplicate: false };
  }
  // @nostr-relay/core's own matcher leaves tags to the store; nostr-tools' does all.
  find(filter) {
    const found = this.events.filter((e) => matchFilter(filter, e));
    // A store whose tag index kept a replaced version's tag (set by a test).
    if (this.stale && filter['#t']?.includes(this.stale.tag)) found.push(this.stale.event);
    return found.slice(0, filter.limit ?? found.length);
  }
  async destroy() {}
}

const base = Math.floor(Date.now() / 1000) - 3600;
const alice = generateSecretKey();
const bob = generateSecretKey();
const alicePub = getPublicKey(alice);
const sign = signerFrom(base);

let repository;
let relay;
let server;
let url;
let reqsHandled = 0;

// Runs the tool without blocking this process, which serves the relay.
function run(args, input = '', env = {}) {
  return new Promise((resolve) => {
    const child = spawn(tool, args, { env: { ...process.env, ...env } });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
    child.on('close', (status) => {
      clearTimeout(timer);
      resolve({ status, out, err });
    });
    child.stdin.end(input);
  });
}

before(async () => {
  repository = new MemoryRepository();
  relay = new NostrRelay(repository, { filterResultCacheTtl: 0, eventHandlingResultCacheTtl: 0 });
  server = new WebSocket.WebSocketServer({ host: '127.0.0.1', port: 0 });
  server.on('connection', (ws) => {
    relay.handleConnection(ws);
    ws.on('message', async (data) => {
      let message;
      try {
        message = JSON.parse(data.toString());
      } catch {
        return;
      }
      await relay.handleMessage(ws, message);
      if (message[0] === 'REQ') ++reqsHandled;
    });
    ws.on('close', () => relay.handleDisconnect(ws));
  });
  await new Promise((resolve) => server.on('listening', resolve));
  url = `ws://127.0.0.1:${server.address().port}`;
});

after(async () => {
  for (const ws of server?.clients ?? []) ws.terminate();
  await new Promise((resolve) => server?.close(resolve));
  await relay?.destroy();
});

const a1 = sign(alice, 1, 0, [['t', 'interop']], 'first');
const b1 = sign(bob, 1, 10, [['t', 'other']], 'quote " backslash \\ newline \n é 🎉');
const a2 = sign(alice, 7, 20, [['e', a1.id]], '+');
const a3 = sign(alice, 1, 30, [['t', 'interop']], 'third');
const published = [a1, b1, a2, a3];

test('nostr publish writes events nostr-tools signed', async () => {
  const r = await run(['publish', url], published.map((e) => JSON.stringify(e) + '\n').join(''));
  assert.equal(r.status, 0, r.err);
  assert.deepEqual(lines(r.out), published.map((e) => ({ relay: url, id: e.id, accepted: true,
    message: '' })));
  assert.deepEqual(ids(repository.events), ids(published));

  const again = await run(['publish', url], JSON.stringify(a1) + '\n');
  assert.equal(again.status, 0, again.err);
  assert.match(lines(again.out)[0].message, /^duplicate:/);

  // A new ID (this relay answers a known ID as a duplicate before any check),
  // and a signature that is not of it.
  const forged = { ...plain(a1), content: 'forged' };
  forged.id = getEventHash(forged);
  const refused = await run(['publish', url], JSON.stringify(forged) + '\n');
  assert.equal(refused.status, 1);
  assert.equal(lines(refused.out)[0].accepted, false);
});

test('nostr req reads by every filter field and ends at EOSE', async () => {
  const cases = [
    [['--author', nip19.npubEncode(alicePub)], [a1, a2, a3]],
    [['--kind', '7'], [a2]],
    [['--tag', 't=interop'], [a1, a3]],
    [['--tag', `e=${a1.id}`], [a2]],
    [['--id', nip19.noteEncode(b1.id)], [b1]],
    [['--since', String(base + 10), '--until', String(base + 20)], [b1, a2]],
    [['--kind', '1', '--limit', '2'], [a3, b1]],
    [['--kind', '9999'], []],
  ];
  for (const [args, want] of cases) {
    const r = await run(['req', ...args, url]);
    assert.equal(r.status, 0, r.err);
    const got = lines(r.out);
    assert.deepEqual(ids(got), ids(want), args.join(' '));
    for (const e of got) assert.deepEqual(e, plain(want.find((w) => w.id === e.id)));
  }
});

test('nostr req drops an invalid event that the relay sends', async () => {
  // Put straight into the store, past the relay's own checks.
  const forged = { ...plain(sign(bob, 1, 40, [['t', 'forged']], 'real')), content: 'forged' };
  const good = sign(bob, 1, 41, [['t', 'forged']], 'good');
  repository.upsert(forged);
  repository.upsert(good);
  const r = await run(['req', '--tag', 't=forged', url]);
  assert.equal(r.status, 0, r.err);
  assert.deepEqual(lines(r.out), [plain(good)]);
  assert.match(r.err, /dropped an invalid event/);
});

test('nostr req drops a valid event that its filter does not match', async () => {
  const first = sign(alice, 30023, 50, [['d', 'post'], ['t', 'stale']], 'v1');
  const second = sign(alice, 30023, 51, [['d', 'post']], 'v2');
  repository.upsert(first);
  repository.upsert(second); // replaces first
  repository.stale = { tag: 'stale', event: second };
  try {
    const r = await run(['req', '--tag', 't=stale', url]);
    assert.equal(r.status, 0, r.err);
    assert.deepEqual(lines(r.out), []);
    assert.equal(r.err,
      `nostr req: ${url}: dropped event ${second.id}, which the filter does not match\n`);
  } finally {
    repository.stale = undefined;
  }
});

test('nostr req --stream prints a later event; nostr event signs and publishes', async () => {
  const stream = spawn(tool, ['req', '--stream', '--tag', 't=live', url]);
  let out = '';
  const line = new Promise((resolve) => stream.stdout.on('data', (d) => {
    out += d;
    if (out.includes('\n')) resolve(JSON.parse(out.slice(0, out.indexOf('\n'))));
  }));
  // Publish only once the relay has answered the stream's REQ.
  const before = reqsHandled;
  while (reqsHandled === before) await new Promise((resolve) => setTimeout(resolve, 10));

  const key = generateSecretKey();
  const r = await run(['event', '--content', 'live from the tool', '--tag', 't,live', url], '',
    { NOSTR_SECRET_KEY: Buffer.from(key).toString('hex') });
  assert.equal(r.status, 0, r.err);
  const [event, answer] = lines(r.out);
  assert.ok(verifyEvent({ ...event }));
  assert.equal(event.pubkey, getPublicKey(key));
  assert.equal(answer.accepted, true);
  try {
    assert.deepEqual(await line, event);
  } finally {
    stream.kill('SIGTERM');
  }

  // nostr-tools reads the tool's event back from this relay too.
  const reader = await Relay.connect(url);
  const got = await new Promise((resolve) => {
    const events = [];
    const sub = reader.subscribe([{ ids: [event.id] }], {
      onevent: (e) => events.push(plain(e)),
      oneose: () => {
        sub.close();
        resolve(events);
      },
    });
  });
  reader.close();
  assert.deepEqual(got, [event]);
});
