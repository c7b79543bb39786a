// NIP-46 remote signing both ways with nostr-tools, over `nostr relay serve`
// on 127.0.0.1: nostr-tools' BunkerSigner signs, encrypts and decrypts
// through `nostr bunker` (and is refused when not allowed), and
// `nostr event --bunker` signs through a remote signer written here on
// nostr-tools' keys, NIP-44 and pool, across an auth_url challenge.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';

import { serve } from './local_relay.mjs';
import { peer as require, test, tool } from './support.mjs';

const WebSocket = require('ws');
const { SimplePool, useWebSocketImplementation } = require('nostr-tools/pool');
const { finalizeEvent, generateSecretKey, getPublicKey, verifyEvent } = require('nostr-tools/pure');
const nip04 = require('nostr-tools/nip04');
const nip44 = require('nostr-tools/nip44');
const nip46 = require('nostr-tools/nip46');
useWebSocketImplementation(WebSocket);

const hex = (key) => Buffer.from(key).toString('hex');
const dir = mkdtempSync(join(tmpdir(), 'nostr-nip46-'));
let relay;
const children = [];
const pools = [];
before(async () => {
  relay = await serve();
});
after(() => {
  for (const c of children) c.kill('SIGTERM');
  for (const p of pools) p.destroy();
  relay.stop();
  rmSync(dir, { recursive: true, force: true });
});

// Runs the tool; resolves with its status and outputs.
function run(args, env = {}) {
  return new Promise((resolve) => {
    const child = spawn(tool, args, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    child.on('exit', (status) => resolve({ status, out, err }));
  });
}

// Starts `nostr bunker` and resolves with its bunker:// text.
function startBunker(args, env) {
  const child = spawn(tool, ['bunker', ...args], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  children.push(child);
  child.log = '';
  child.stderr.on('data', (d) => (child.log += d));
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the bunker did not start: ' + child.log)), 10000);
    child.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        resolve({ child, uri: out.slice(0, nl) });
      }
    });
  });
}

function client(secretKey, pointer) {
  const pool = new SimplePool();
  pools.push(pool);
  return nip46.BunkerSigner.fromBunker(secretKey, pointer, { pool });
}

test('a nostr-tools bunker client signs and encrypts through nostr bunker', async () => {
  const user = generateSecretKey();
  const allowed = generateSecretKey();
  const keyFile = join(dir, 'user.key');
  writeFileSync(keyFile, hex(user) + '\n', { mode: 0o600 });
  const { child, uri } = await startBunker([
    '--sec-file', keyFile,
    '--allow', `${getPublicKey(allowed)}:sign_event:1,nip44_encrypt,nip44_decrypt,nip04_encrypt,nip04_decrypt`,
    relay.url,
  ]);
  const pointer = await nip46.parseBunkerInput(uri);
  assert.equal(pointer.pubkey, getPublicKey(user));
  assert.deepEqual(pointer.relays, [relay.url]);
  assert.ok(pointer.secret);

  // The client of the --allow rule, without the secret.
  const a = client(allowed, { ...pointer, secret: null });
  await a.connect();
  assert.equal(await a.getPublicKey(), getPublicKey(user));
  await a.ping();
  const signed = await a.signEvent({ kind: 1, content: 'signed in the bunker', tags: [['t', 'x']], created_at: Math.floor(Date.now() / 1000) });
  assert.equal(verifyEvent(signed), true);
  assert.equal(signed.pubkey, getPublicKey(user));
  const peer = generateSecretKey();
  const sealed = await a.nip44Encrypt(getPublicKey(peer), 'to the peer');
  assert.equal(nip44.decrypt(sealed, nip44.getConversationKey(peer, getPublicKey(user))), 'to the peer');
  const fromPeer = nip44.encrypt('from the peer', nip44.getConversationKey(peer, getPublicKey(user)));
  assert.equal(await a.nip44Decrypt(getPublicKey(peer), fromPeer), 'from the peer');
  const old = await a.nip04Encrypt(getPublicKey(peer), 'old');
  assert.equal(await nip04.decrypt(peer, getPublicKey(user), old), 'old');
  // A kind no rule allows, with no operator to ask: refused.
  await assert.rejects(a.signEvent({ kind: 7, content: '+', tags: [], created_at: 1 }), /not allowed/);

  // A client with the secret may connect; signing still needs a rule or the operator.
  const b = client(generateSecretKey(), pointer);
  await b.connect();
  assert.equal(await b.getPublicKey(), getPublicKey(user));
  await assert.rejects(b.signEvent({ kind: 1, content: 'no', tags: [], created_at: 1 }), /not allowed/);
  // The secret admits one client only, and a client never connected is refused.
  await assert.rejects(client(generateSecretKey(), pointer).connect(), /not allowed/);
  await assert.rejects(client(generateSecretKey(), pointer).getPublicKey(), /not allowed/);
  assert.match(child.log, /sign_event kind 1: answered/);
  assert.match(child.log, /get_public_key: refused \(not allowed\)/);

  // nostr event --bunker signs through nostr bunker too, with an allowed client key.
  const clientKey = join(dir, 'client.key');
  writeFileSync(clientKey, hex(allowed) + '\n', { mode: 0o600 });
  const r = await run(['event', '--bunker', uri, '--sec-file', clientKey, '--content', 'via the tool']);
  assert.equal(r.status, 0, r.err);
  const e = JSON.parse(r.out);
  assert.equal(verifyEvent(e), true);
  assert.equal(e.pubkey, getPublicKey(user));
});

test('nostr event --bunker signs through a nostr-tools remote signer', async () => {
  const signer = generateSecretKey();
  const signerPk = getPublicKey(signer);
  const secret = 'n0str-t00ls';
  const pool = new SimplePool();
  pools.push(pool);
  const seen = [];
  let challenged = false;
  const reply = (to, body) => {
    const content = nip44.encrypt(JSON.stringify(body), nip44.getConversationKey(signer, to));
    return Promise.any(pool.publish([relay.url], finalizeEvent({ kind: 24133, content, tags: [['p', to]], created_at: Math.floor(Date.now() / 1000) }, signer)));
  };
  await new Promise((resolve) => {
    pool.subscribe([relay.url], { kinds: [24133], '#p': [signerPk] }, {
      oneose: resolve,
      onevent: async (event) => {
        const req = JSON.parse(nip44.decrypt(event.content, nip44.getConversationKey(signer, event.pubkey)));
        seen.push(req.method);
        let result;
        if (req.method === 'connect') result = req.params[1] === secret ? 'ack' : undefined;
        else if (req.method === 'get_public_key') result = signerPk;
        else if (req.method === 'sign_event') {
          if (!challenged) {
            challenged = true;
            await reply(event.pubkey, { id: req.id, result: 'auth_url', error: 'https://signer.example/ok' });
            await new Promise((r) => setTimeout(r, 100));
          }
          result = JSON.stringify(finalizeEvent(JSON.parse(req.params[0]), signer));
        }
        await reply(event.pubkey, result === undefined ? { id: req.id, result: '', error: 'no' } : { id: req.id, result });
      },
    });
  });
  const uri = nip46.toBunkerURL({ pubkey: signerPk, relays: [relay.url], secret });
  const r = await run(['event', '--bunker', uri, '--kind', '1', '--content', 'remote', '--tag', 't,nip46']);
  assert.equal(r.status, 0, r.err);
  const e = JSON.parse(r.out);
  assert.equal(verifyEvent(e), true);
  assert.equal(e.pubkey, signerPk);
  assert.equal(e.content, 'remote');
  assert.deepEqual(e.tags, [['t', 'nip46']]);
  assert.match(r.err, /asks you to open https:\/\/signer\.example\/ok/);
  assert.deepEqual(seen, ['connect', 'get_public_key', 'sign_event']);

  // A wrong secret is refused, and the tool says so.
  const bad = await run(['event', '--bunker', nip46.toBunkerURL({ pubkey: signerPk, relays: [relay.url], secret: 'wrong' }), '--content', 'x']);
  assert.equal(bad.status, 2);
  assert.match(bad.err, /did not sign/);
});
