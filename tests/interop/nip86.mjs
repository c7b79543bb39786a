// NIP-86 management calls authorised by nostr-tools' NIP-98 tokens, and a
// NIP-62 request to vanish signed by nostr-tools, against `nostr relay serve`
// on 127.0.0.1. NOSTR_TOOL and NOSTR_INTEROP_MODULES as in support.mjs.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';

import { peer as require, signerFrom, test, tool } from './support.mjs';

const WebSocket = require('ws');
const { Relay, useWebSocketImplementation } = require('nostr-tools/relay');
const { finalizeEvent, generateSecretKey, getPublicKey } = require('nostr-tools/pure');
const nip98 = require('nostr-tools/nip98');
useWebSocketImplementation(WebSocket);

const admin = generateSecretKey();
const spammer = generateSecretKey();
const leaver = generateSecretKey();
const sign = signerFrom(Math.floor(Date.now() / 1000) - 600);

let dir;
let server;
let url;
let relay;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'nostr-nip86-'));
  server = spawn(tool, ['relay', 'serve', '--db', join(dir, 'db'), '--listen', '127.0.0.1:0',
                        '--admin-pubkey', getPublicKey(admin)],
                 { stdio: ['ignore', 'pipe', 'inherit'] });
  url = await new Promise((resolve, reject) => {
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

// A JSON-RPC call with a token nostr-tools made for (tokenMethod) the relay's
// http:// URL and the body; the HTTP status and the parsed answer.
async function call(method, params, { key = admin, tokenMethod = 'POST' } = {}) {
  const httpUrl = url.replace('ws://', 'http://');
  const body = { method, params };
  const token = await nip98.getToken(httpUrl, tokenMethod, (e) => finalizeEvent(e, key), true, body);
  const response = await fetch(httpUrl, {
    method: 'POST',
    headers: { 'Content-Type': 'application/nostr+json+rpc', Authorization: token },
    body: JSON.stringify(body),
  });
  return { status: response.status, answer: await response.json() };
}

test('a ban called with a nostr-tools token takes effect at once', async () => {
  const note = sign(spammer, 1, 0, [], 'buy now');
  assert.equal(await relay.publish(note), '');
  const ban = await call('banpubkey', [getPublicKey(spammer), 'spam']);
  assert.equal(ban.status, 200);
  assert.deepEqual(ban.answer, { result: true });
  await assert.rejects(relay.publish(sign(spammer, 1, 1, [], 'buy more')), /^Error: blocked:/);
  const list = await call('listbannedpubkeys', []);
  assert.deepEqual(list.answer.result, [{ pubkey: getPublicKey(spammer), reason: 'spam' }]);
});

test('tokens of another key or for another method get 401', async () => {
  assert.equal((await call('supportedmethods', [], { key: spammer })).status, 401);
  assert.equal((await call('supportedmethods', [], { tokenMethod: 'GET' })).status, 401);
  const methods = await call('supportedmethods', []);
  assert.equal(methods.status, 200);
  assert.ok(methods.answer.result.includes('blockip'));
});

test('a request to vanish signed by nostr-tools removes the key\'s events', async () => {
  const note = sign(leaver, 1, 0, [], 'soon gone');
  assert.equal(await relay.publish(note), '');
  const request = finalizeEvent(
    { kind: 62, created_at: Math.floor(Date.now() / 1000), tags: [['relay', url]], content: 'bye' },
    leaver);
  assert.equal(await relay.publish(request), '');
  const got = await new Promise((resolve) => {
    const events = [];
    const sub = relay.subscribe([{ authors: [getPublicKey(leaver)] }], {
      onevent: (e) => events.push(e),
      oneose: () => {
        sub.close();
        resolve(events);
      },
    });
  });
  assert.deepEqual(got, []);
  await assert.rejects(relay.publish(note), /^Error: blocked:/);
});
