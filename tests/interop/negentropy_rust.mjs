// rust-nostr's NIP-77 client (@rust-nostr/nostr-sdk, WebAssembly: Client.sync
// over its IndexedDB database, given fake-indexeddb's in Node) against `nostr relay serve` on 127.0.0.1: down,
// it learns the ids only the relay holds and fetches them; up, it sends what
// only it holds; through a filter, only the filter's events. NOSTR_TOOL and
// NOSTR_INTEROP_MODULES as in support.mjs.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before } from 'node:test';

import { serve } from './local_relay.mjs';
import { lines, peer as require, test, tool } from './support.mjs';

require('fake-indexeddb/auto');
const sdk = require('@rust-nostr/nostr-sdk');
const { loadWasmSync, Keys, EventBuilder, Timestamp, ClientBuilder, NostrDatabase, Filter, Kind } = sdk;
const { SyncOptions, SyncDirection, Duration } = sdk;
loadWasmSync();

const keys = Keys.generate();
const note = (kind, i, content) =>
  new EventBuilder(new Kind(kind), content)
    .customCreatedAt(Timestamp.fromSecs(1700000000 + i))
    .signWithKeys(keys);
// 120 events on the relay, every fourth of kind 7; the client holds all but
// every fifth of them, and 25 the relay lacks.
const onRelay = [];
for (let i = 0; i < 120; i++) onRelay.push(note(i % 4 === 0 ? 7 : 1, Math.floor(i / 2), `r${i}`));
const onlyClient = [];
for (let i = 0; i < 25; i++) onlyClient.push(note(1, 30 + i, `local ${i}`));
const held = onRelay.filter((_, i) => i % 5 !== 0).concat(onlyClient);

let relay;
before(async () => {
  relay = await serve();
  const r = spawnSync(tool, ['publish', relay.url], {
    input: onRelay.map((e) => e.asJson()).join('\n') + '\n',
    encoding: 'utf8',
    timeout: 20000,
  });
  assert.equal(r.status, 0, r.stderr);
});
// rust-nostr's WebAssembly client holds the event loop for a minute after
// its shutdown, so the script ends itself once its tests are done, with their
// outcome.
let failed = false;
const check = (name, fn) =>
  test(name, async () => {
    try {
      await fn();
    } catch (e) {
      failed = true;
      throw e;
    }
  });
after(() => {
  relay.stop();
  setTimeout(() => process.exit(failed ? 1 : 0), 500).unref();
});

let databases = 0;
async function clientHolding(events) {
  // Its default database keeps no events, which NIP-77 needs.
  const db = await NostrDatabase.indexeddb(`sync-${++databases}`);
  const client = new ClientBuilder().database(db).build();
  for (const e of events) assert.equal(await client.database.save_event(e), 0);
  await client.addRelay(relay.url);
  await client.connect();
  return client;
}

const hex = (ids) => ids.map((id) => id.toHex()).sort();
const idsOf = (events) => events.map((e) => e.id.toHex()).sort();
const onTool = (args) => {
  const r = spawnSync(tool, ['req', ...args, relay.url], { encoding: 'utf8', timeout: 20000 });
  assert.equal(r.status, 0, r.stderr);
  return lines(r.stdout).map((e) => e.id).sort();
};

check('down: rust-nostr finds what only the relay holds and fetches it', async () => {
  const client = await clientHolding(held);
  const out = await client.sync(
    new Filter(),
    new SyncOptions().direction(SyncDirection.Down).initialTimeout(Duration.fromSecs(10)),
  );
  assert.equal(out.success.length, 1);
  assert.equal(out.failed.length, 0);
  const missing = onRelay.filter((_, i) => i % 5 === 0);
  assert.deepEqual(hex(out.report.remote), idsOf(missing));
  assert.deepEqual(hex(out.report.local), idsOf(onlyClient));
  assert.deepEqual(hex(out.report.received), idsOf(missing));
  assert.equal(out.report.sent.length, 0);
  await client.shutdown();
});

check('up through a filter: rust-nostr sends only what the filter takes', async () => {
  const sevens = note(7, 80, 'local seven');
  const client = await clientHolding(held.concat([sevens]));
  const out = await client.sync(
    new Filter().kind(new Kind(7)),
    new SyncOptions().direction(SyncDirection.Up).initialTimeout(Duration.fromSecs(10)),
  );
  assert.equal(out.failed.length, 0);
  assert.deepEqual(hex(out.report.local), [sevens.id.toHex()]);
  assert.deepEqual(hex(out.report.sent), [sevens.id.toHex()]);
  assert.deepEqual(onTool(['--kind', '7', '--limit', '500']), idsOf(onRelay.filter((_, i) => i % 4 === 0).concat([sevens])));
  // Then everything else it holds goes up too.
  const all = await client.sync(new Filter(), new SyncOptions().direction(SyncDirection.Up));
  assert.deepEqual(hex(all.report.sent), idsOf(onlyClient));
  assert.equal(onTool(['--limit', '500']).length, onRelay.length + onlyClient.length + 1);
  await client.shutdown();
});
