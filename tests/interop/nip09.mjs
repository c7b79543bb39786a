// NIP-09 deletion requests made and signed by nostr-tools, published to
// `nostr relay serve` on 127.0.0.1, and the relay honouring them: the
// author's events named by id and by address go, others' stay, the request
// itself is served, and what was deleted stays out. NOSTR_TOOL and
// NOSTR_INTEROP_MODULES as in support.mjs.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';

import { ids, peer as require, plain, signerFrom, test, tool } from './support.mjs';

const WebSocket = require('ws');
const { Relay, useWebSocketImplementation } = require('nostr-tools/relay');
const { generateSecretKey, getPublicKey } = require('nostr-tools/pure');
const kinds = require('nostr-tools/kinds');
useWebSocketImplementation(WebSocket);

const alice = generateSecretKey();
const bob = generateSecretKey();
const alicePub = getPublicKey(alice);
const sign = signerFrom(Math.floor(Date.now() / 1000) - 3600);

let dir;
let server;
let relay;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'nostr-nip09-'));
  server = spawn(tool, ['relay', 'serve', '--db', join(dir, 'db'), '--listen', '127.0.0.1:0'],
                 { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the relay did not start')), 10000);
    server.on('exit', (code) => reject(new Error(`the relay exited with ${code}`)));
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /^listening on (ws:\/\/127\.0\.0\.1:\d+)\n/.exec(out);
      if (m) {
        clearTimeout(timer);
        server.removeAllListeners('exit');
        resolve(m[1]);
      }
    });
  });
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

// The stored events a filter matches, once the relay sent EOSE.
function query(filters) {
  return new Promise((resolve, reject) => {
    const got = [];
    const sub = relay.subscribe(filters, {
      eoseTimeout: 8000,
      onevent: (e) => got.push(plain(e)),
      oneose: () => {
        sub.close();
        resolve(got);
      },
      onclose: (reason) => {
        if (!sub.eosed) reject(new Error(`subscription closed: ${reason}`));
      },
    });
  });
}

test('a deletion request deletes its author\'s events by id and by address, and no others', async () => {
  const note = sign(alice, kinds.ShortTextNote, 0, [], 'to be deleted');
  const kept = sign(alice, kinds.ShortTextNote, 1, [], 'kept');
  const article = sign(alice, kinds.LongFormArticle, 2, [['d', 'post']], 'draft');
  const other = sign(bob, kinds.ShortTextNote, 3, [], 'bob\'s');
  for (const e of [note, kept, article, other]) assert.equal(await relay.publish(e), '');

  const request = sign(alice, kinds.EventDeletion, 10, [['e', note.id], ['e', other.id],
    ['a', `${kinds.LongFormArticle}:${alicePub}:post`], ['k', '1'], ['k', '30023']], 'oops');
  assert.equal(await relay.publish(request), '');
  const all = [note, kept, article, other, request];
  assert.deepEqual(ids(await query([{ ids: all.map((e) => e.id) }])), ids([kept, other, request]));

  // What was deleted stays out; versions of the address up to the request's
  // time are refused, a later one is taken.
  await assert.rejects(relay.publish(note), /^Error: blocked:/);
  await assert.rejects(relay.publish(sign(alice, kinds.LongFormArticle, 9, [['d', 'post']], 'x')),
    /^Error: blocked:/);
  const rewritten = sign(alice, kinds.LongFormArticle, 11, [['d', 'post']], 'rewritten');
  assert.equal(await relay.publish(rewritten), '');
  assert.deepEqual(await query([{ kinds: [kinds.LongFormArticle], authors: [alicePub] }]),
    [plain(rewritten)]);
});

test('a request naming someone else\'s event is stored and deletes nothing', async () => {
  const note = sign(alice, kinds.ShortTextNote, 20, [], 'alice keeps this');
  assert.equal(await relay.publish(note), '');
  const request = sign(bob, kinds.EventDeletion, 21, [['e', note.id]], '');
  assert.equal(await relay.publish(request), '');
  assert.deepEqual(ids(await query([{ ids: [note.id, request.id] }])), ids([note, request]));
  assert.deepEqual(await query([{ kinds: [kinds.EventDeletion], authors: [getPublicKey(bob)] }]),
    [plain(request)]);
});
