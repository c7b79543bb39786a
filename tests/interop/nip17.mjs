// NIP-17 direct messages both ways with nostr-tools over the tool's relay on
// 127.0.0.1: messages `nostr dm send` sent are read by nostr-tools'
// nip17.unwrapEvent, and messages nostr-tools' nip17.wrapEvent made are read
// by `nostr dm read`.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';

import { lines, peer as require, plain, test, tool } from './support.mjs';

const WebSocket = require('ws');
const { Relay, useWebSocketImplementation } = require('nostr-tools/relay');
const { finalizeEvent, generateSecretKey, getPublicKey } = require('nostr-tools/pure');
const nip17 = require('nostr-tools/nip17');
const nip19 = require('nostr-tools/nip19');
useWebSocketImplementation(WebSocket);

const hex = (key) => Buffer.from(key).toString('hex');
const alice = generateSecretKey();
const bob = generateSecretKey();
const dir = mkdtempSync(join(tmpdir(), 'nostr-nip17-'));
let server;
let url;
let relay;

function serve(db) {
  const child = spawn(tool, ['relay', 'serve', '--db', db, '--listen', '127.0.0.1:0'], {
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

before(async () => {
  ({ child: server, url } = await serve(join(dir, 'db')));
  relay = await Relay.connect(url);
});
after(() => {
  if (relay) relay.close();
  if (server) server.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
});

function keyFile(name, key) {
  const path = join(dir, name);
  writeFileSync(path, hex(key) + '\n', { mode: 0o600 });
  return path;
}

function run(args) {
  const r = spawnSync(tool, args, { encoding: 'utf8', timeout: 20000 });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}

// The relay serves gift wraps only to a connection authenticated (NIP-42) as
// the key they are for.
async function wrapsFor(key) {
  const reader = await Relay.connect(url);
  for (let i = 0; i < 100 && !reader.challenge; i++) await new Promise((r) => setTimeout(r, 20));
  await reader.auth((template) => finalizeEvent(template, key));
  try {
    return await wrapsOn(reader, getPublicKey(key));
  } finally {
    reader.close();
  }
}

function wrapsOn(relay, pubkey) {
  return new Promise((resolve, reject) => {
    const got = [];
    const sub = relay.subscribe([{ kinds: [1059], '#p': [pubkey] }], {
      eoseTimeout: 8000,
      onevent: (e) => got.push(plain(e)),
      oneose: () => { sub.close(); resolve(got); },
      onclose: (reason) => { if (!sub.eosed) reject(new Error(`closed: ${reason}`)); },
    });
  });
}

test('messages nostr dm send sent are read by nostr-tools', async () => {
  run(['dm', 'send', '--sec-file', keyFile('alice', alice), '--to', nip19.npubEncode(getPublicKey(bob)),
    '--content', 'hola, qué tal? 🎉', '--subject', 'saludos', url]);
  for (const [key, name] of [[bob, 'bob'], [alice, 'alice']]) {
    const wraps = await wrapsFor(key);
    assert.equal(wraps.length, 1, name);
    const message = nip17.unwrapEvent(wraps[0], key);
    assert.equal(message.kind, 14);
    assert.equal(message.content, 'hola, qué tal? 🎉');
    assert.equal(message.pubkey, getPublicKey(alice));
    assert.deepEqual(message.tags, [['p', getPublicKey(bob)], ['subject', 'saludos']]);
  }
});

test('messages nostr-tools sent are read by nostr dm read', async () => {
  const wrap = nip17.wrapEvent(bob, { publicKey: getPublicKey(alice) }, 'muy bien, ¿y tú?', 'saludos');
  await relay.publish(wrap);
  const out = lines(run(['dm', 'read', '--sec-file', keyFile('alice2', alice), '--json', url]));
  const fromBob = out.filter((m) => m.from === getPublicKey(bob));
  assert.equal(fromBob.length, 1, JSON.stringify(out));
  assert.equal(fromBob[0].content, 'muy bien, ¿y tú?');
  assert.equal(fromBob[0].npub, nip19.npubEncode(getPublicKey(bob)));
  assert.equal(fromBob[0].kind, 14);
});
