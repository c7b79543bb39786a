// NIP-98 HTTP authorization both ways with nostr-tools: its tokens pass
// `nostr http-auth check` (and fail it for another URL, method or body), and
// headers made by `nostr http-auth make` pass its validateToken and payload check.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';

import { peer as require, test, tool } from './support.mjs';

const { finalizeEvent, generateSecretKey, getPublicKey } = require('nostr-tools/pure');
const nip98 = require('nostr-tools/nip98');

const dir = mkdtempSync(join(tmpdir(), 'nostr-nip98-'));
after(() => rmSync(dir, { recursive: true, force: true }));
const key = generateSecretKey();
const url = 'https://api.example.com/v1/upload?name=a%20b';
const body = { file: 'x.png', size: 12 };
// nostr-tools hashes the JSON text of the body object: the bytes a client sends.
const bodyFile = join(dir, 'body.json');
writeFileSync(bodyFile, JSON.stringify(body));

function check(args, header) {
  return spawnSync(tool, ['http-auth', 'check', ...args, header], { encoding: 'utf8', timeout: 20000 });
}

test('nostr-tools tokens pass nostr http-auth check, and only for their request', async () => {
  const header = await nip98.getToken(url, 'POST', (e) => finalizeEvent(e, key), true, body);
  const ok = check(['--url', url, '--method', 'POST', '--body-file', bodyFile], header);
  assert.equal(ok.status, 0, ok.stderr);
  assert.equal(ok.stdout.trim(), getPublicKey(key));
  const bare = await nip98.getToken(url, 'GET', (e) => finalizeEvent(e, key), false);
  assert.equal(check(['--url', url, '--method', 'GET'], 'Nostr ' + bare).status, 0);

  writeFileSync(join(dir, 'other.json'), '{}');
  for (const [args, code] of [
    [['--url', url + '&x', '--method', 'POST'], '(-63)'],
    [['--url', url, '--method', 'PUT'], '(-64)'],
    [['--url', url, '--method', 'POST', '--body-file', join(dir, 'other.json')], '(-65)'],
  ]) {
    const r = check(args, header);
    assert.equal(r.status, 1);
    assert.ok(r.stderr.includes(code), r.stderr);
  }
});

test('nostr http-auth make headers pass nostr-tools validateToken', async () => {
  const r = spawnSync(tool, ['http-auth', 'make', '--url', url, '--method', 'POST', '--body-file', bodyFile], {
    encoding: 'utf8',
    timeout: 20000,
    env: { ...process.env, NOSTR_SECRET_KEY: Buffer.from(key).toString('hex') },
  });
  assert.equal(r.status, 0, r.stderr);
  const header = r.stdout.trim();
  assert.equal(await nip98.validateToken(header, url, 'POST'), true);
  const event = await nip98.unpackEventFromToken(header);
  assert.equal(event.pubkey, getPublicKey(key));
  assert.equal(nip98.validateEventPayloadTag(event, body), true);
  assert.equal(nip98.validateEventPayloadTag(event, { other: 1 }), false);
  await assert.rejects(nip98.validateToken(header, url + 'x', 'POST'));
});
