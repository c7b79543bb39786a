// nostr-tools' NIP-77 client (NegentropySync over its Relay and the ws
// package) against `nostr relay serve` on 127.0.0.1: it learns exactly the
// ids only it holds and the ids only the relay holds, over the whole store
// and through a filter. NOSTR_TOOL and NOSTR_INTEROP_MODULES as in support.mjs.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';

import { peer as require, signerFrom, test, tool } from './support.mjs';

const WebSocket = require('ws');
const { Relay, useWebSocketImplementation } = require('nostr-tools/relay');
const { generateSecretKey } = require('nostr-tools/pure');
const { NegentropySync, NegentropyStorageVector } = require('nostr-tools').nip77;
useWebSocketImplementation(WebSocket);

const sign = signerFrom(1700000000);
const key = generateSecretKey();
// 400 events on the relay, every fifth of kind 7; the client holds all but
// every seventh of them, and 30 the relay lacks.
const onRelay = [];
for (let i = 0; i < 400; i++) onRelay.push(sign(key, i % 5 === 0 ? 7 : 1, Math.floor(i / 3), [], `n${i}`));
const onlyClient = [];
for (let i = 0; i < 30; i++) onlyClient.push(sign(key, 1, 50 + i, [], `local ${i}`));
const client = onRelay.filter((_, i) => i % 7 !== 0).concat(onlyClient);

let dir;
let server;
let relay;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'nostr-neg-'));
  server = spawn(tool, ['relay', 'serve', '--db', join(dir, 'db'), '--listen', '127.0.0.1:0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the relay did not start')), 10000);
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /^listening on (ws:\/\/127\.0\.0\.1:\d+)\n/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
  });
  relay = await Relay.connect(url);
  for (const e of onRelay) await relay.publish(e);
});

after(() => {
  relay?.close();
  server?.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
});

function sync(events, filter) {
  const storage = new NegentropyStorageVector();
  for (const e of events) storage.insert(e.created_at, e.id);
  storage.seal();
  const have = new Set();
  const need = new Set();
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no end of the reconciliation')), 15000);
    const neg = new NegentropySync(relay, storage, filter, {
      onhave: (id) => have.add(id),
      onneed: (id) => need.add(id),
      onclose: (reason) => {
        clearTimeout(timer);
        if (reason) reject(new Error(`closed: ${reason}`));
        else resolve({ have: [...have].sort(), need: [...need].sort() });
      },
    });
    neg.start();
  });
}

const ids = (events) => events.map((e) => e.id).sort();

test('the whole store: the client learns what each side lacks', async () => {
  const { have, need } = await sync(client, {});
  assert.deepEqual(have, ids(onlyClient));
  assert.deepEqual(need, ids(onRelay.filter((_, i) => i % 7 === 0)));
});

test('through a filter: only the kind-7 events count', async () => {
  const sevens = (list) => list.filter((e) => e.kind === 7);
  const { have, need } = await sync(sevens(client), { kinds: [7] });
  assert.deepEqual(have, []);
  assert.deepEqual(need, ids(sevens(onRelay.filter((_, i) => i % 7 === 0))));
});
