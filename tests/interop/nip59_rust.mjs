// NIP-59 gift wraps and NIP-17 direct messages both ways with rust-nostr
// (@rust-nostr/nostr-sdk): wraps `nostr wrap` made, and messages `nostr dm
// send` sent to the tool's relay on 127.0.0.1, open in its UnwrappedGift;
// wraps of its EventBuilder.giftWrap open with `nostr unwrap`, and messages
// of its EventBuilder.privateMsg are read by `nostr dm read`.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';

import { serve } from './local_relay.mjs';
import { lines, peer as require, test, tool } from './support.mjs';

const sdk = require('@rust-nostr/nostr-sdk');
const { loadWasmSync, Keys, Event, EventBuilder, Kind, NostrSigner, Tag, UnwrappedGift } = sdk;
loadWasmSync();

const alice = Keys.generate();
const bob = Keys.generate();
const hex = (keys) => keys.publicKey.toHex();
const dir = mkdtempSync(join(tmpdir(), 'nostr-nip59-rust-'));
let relay;
before(async () => {
  relay = await serve();
});
after(() => {
  relay.stop();
  rmSync(dir, { recursive: true, force: true });
});

function keyFile(keys) {
  const path = join(dir, hex(keys));
  writeFileSync(path, keys.secretKey.toHex() + '\n', { mode: 0o600 });
  return path;
}

function run(args, input = '') {
  const r = spawnSync(tool, args, { input, encoding: 'utf8', timeout: 20000 });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}

const unwrap = (keys, wrap) =>
  UnwrappedGift.fromGiftWrap(NostrSigner.keys(keys), Event.fromJson(JSON.stringify(wrap)));
const tagsOf = (event) => event.tags.map((t) => t.asVec());

test('wraps made by nostr wrap open in rust-nostr', async () => {
  const content = 'quote " backslash \\ newline \n é 🎉';
  const out = lines(run(['wrap', '--sec-file', keyFile(alice), '--to', hex(bob), '--kind', '1',
    '--content', content]));
  assert.equal(out.length, 1);
  const gift = await unwrap(bob, out[0]);
  assert.equal(gift.sender.toHex(), hex(alice));
  assert.equal(gift.rumor.pubkey.toHex(), hex(alice));
  assert.equal(gift.rumor.kind.asU16(), 1);
  assert.equal(gift.rumor.content, content);
  // Not for Alice's key.
  await assert.rejects(unwrap(alice, out[0]));
});

test('wraps made by rust-nostr open with nostr unwrap', async () => {
  const wraps = [];
  for (const [i, kind] of [1, 14, 30023].entries()) {
    const rumor = new EventBuilder(new Kind(kind), `message ${i} ✓`).tags([Tag.parse(['t', String(i)])])
      .build(alice.publicKey);
    wraps.push((await EventBuilder.giftWrap(NostrSigner.keys(alice), bob.publicKey, rumor)).asJson());
  }
  const out = lines(run(['unwrap', '--sec-file', keyFile(bob)], wraps.join('\n') + '\n'));
  assert.equal(out.length, 3);
  out.forEach((o, i) => {
    assert.equal(o.sender, hex(alice));
    assert.equal(o.rumor.kind, [1, 14, 30023][i]);
    assert.equal(o.rumor.content, `message ${i} ✓`);
    assert.deepEqual(o.rumor.tags, [['t', String(i)]]);
  });
});

test('messages nostr dm send sent are read by rust-nostr', async () => {
  run(['dm', 'send', '--sec-file', keyFile(alice), '--to', hex(bob), '--content', 'hola, qué tal? 🎉',
    '--subject', 'saludos', relay.url]);
  // The relay hands gift wraps only to a connection authenticated as their recipient.
  for (const keys of [bob, alice]) {
    const wraps = lines(run(['req', '--sec-file', keyFile(keys), '--kind', '1059', '--tag', `p=${hex(keys)}`,
      relay.url]));
    assert.equal(wraps.length, 1);
    const gift = await unwrap(keys, wraps[0]);
    assert.equal(gift.sender.toHex(), hex(alice));
    assert.equal(gift.rumor.kind.asU16(), 14);
    assert.equal(gift.rumor.content, 'hola, qué tal? 🎉');
    assert.deepEqual(tagsOf(gift.rumor), [['p', hex(bob)], ['subject', 'saludos']]);
  }
});

test('messages rust-nostr sent are read by nostr dm read', async () => {
  const wrap = await EventBuilder.privateMsg(NostrSigner.keys(bob), alice.publicKey, 'muy bien, ¿y tú?',
    [Tag.parse(['subject', 'saludos'])]);
  run(['publish', relay.url], wrap.asJson() + '\n');
  const out = lines(run(['dm', 'read', '--sec-file', keyFile(alice), '--json', relay.url]));
  const fromBob = out.filter((m) => m.from === hex(bob));
  assert.equal(fromBob.length, 1, JSON.stringify(out));
  assert.equal(fromBob[0].kind, 14);
  assert.equal(fromBob[0].content, 'muy bien, ¿y tú?');
  assert.equal(fromBob[0].npub, bob.publicKey.toBech32());
  assert.equal(fromBob[0].wrap, wrap.id.toHex());
  assert.deepEqual(fromBob[0].tags, [['p', hex(alice)], ['subject', 'saludos']]);
});
