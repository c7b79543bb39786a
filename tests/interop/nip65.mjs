// NIP-65 relay lists with rust-nostr (@rust-nostr/nostr-sdk): a list it builds
// sends `nostr req --outbox` to the author's write relay over two local
// relays, and a list `nostr relay-list make` signs reads back in rust-nostr's
// extractRelayList as it was made.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before } from 'node:test';

import { serve } from './local_relay.mjs';
import { lines, peer as require, test, tool } from './support.mjs';

const sdk = require('@rust-nostr/nostr-sdk');
const { loadWasmSync, Keys, EventBuilder, RelayListItem, RelayMetadata, extractRelayList, Event } = sdk;
loadWasmSync();

function run(args, input = '', env = {}) {
  const r = spawnSync(tool, args, { input, encoding: 'utf8', timeout: 20000, env: { ...process.env, ...env } });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}

let discovery;
let outbox;
before(async () => {
  discovery = await serve();
  outbox = await serve();
});
after(() => {
  discovery.stop();
  outbox.stop();
});

test('a rust-nostr relay list sends nostr req --outbox to the write relay', () => {
  const keys = Keys.generate();
  const list = EventBuilder.relayList([
    new RelayListItem(outbox.url, RelayMetadata.Write),
    new RelayListItem(discovery.url, RelayMetadata.Read),
  ]).signWithKeys(keys);
  const note = EventBuilder.textNote('written on my outbox relay').signWithKeys(keys);
  run(['publish', discovery.url], list.asJson() + '\n');
  run(['publish', outbox.url], note.asJson() + '\n');

  const author = keys.publicKey.toHex();
  const got = lines(run(['req', '--outbox', '--author', author, '--kind', '1', discovery.url]));
  assert.deepEqual(got.map((e) => e.id), [note.id.toHex()]);
  // Without --outbox the discovery relay alone has no notes of the author.
  assert.deepEqual(lines(run(['req', '--author', author, '--kind', '1', discovery.url])), []);
});

test('nostr relay-list make lists read back in rust-nostr', () => {
  const made = run(['relay-list', 'make', '--write', 'wss://w.example', '--read', 'wss://r.example',
    '--both', 'wss://b.example'], '', { NOSTR_SECRET_KEY: Keys.generate().secretKey.toHex() });
  const event = Event.fromJson(made.trim());
  assert.equal(event.verify(), true);
  const relays = extractRelayList(event).map((r) => [r.url, r.metadata]);
  assert.deepEqual(relays, [
    ['wss://w.example', RelayMetadata.Write],
    ['wss://r.example', RelayMetadata.Read],
    ['wss://b.example', undefined],
  ]);
  // And nostr relay-list read agrees with it.
  const ours = lines(run(['relay-list', 'read'], made))[0].relays;
  assert.deepEqual(ours.map((r) => [r.url, r.read, r.write]), [
    ['wss://w.example', false, true],
    ['wss://r.example', true, false],
    ['wss://b.example', true, true],
  ]);
});
