// NIP-49 both ways with nostr-tools: keys `nostr key encrypt` made decrypt
// with nostr-tools' nip49.decrypt, and the ncryptsec texts nostr-tools made
// decrypt with `nostr key decrypt`, under passwords whose NFKC form differs
// from what was typed.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';

import { peer as require, test, tool } from './support.mjs';

const { generateSecretKey } = require('nostr-tools/pure');
const nip49 = require('nostr-tools/nip49');

const dir = mkdtempSync(join(tmpdir(), 'nostr-nip49-'));
after(() => rmSync(dir, { recursive: true, force: true }));
const hex = (key) => Buffer.from(key).toString('hex');

function run(args, input = '') {
  const r = spawnSync(tool, args, { input, encoding: 'utf8', timeout: 20000 });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}

// Typed forms and the same passwords in other spellings: Angstrom sign and
// Ohm sign (NFKC: A with ring, omega), a decomposed e-acute, plain ASCII.
const passwords = [
  ['\u212b\u2126\u1e9b\u0323', '\u00c5\u03a9\u1e69'],
  ['cafe\u0301', 'caf\u00e9'],
  ['nostr', 'nostr'],
];

test('ncryptsec made by nostr key encrypt decrypts in nostr-tools', () => {
  passwords.forEach(([typed, other], i) => {
    const sec = generateSecretKey();
    const keyFile = join(dir, `key${i}`);
    const passwordFile = join(dir, `pw${i}`);
    writeFileSync(keyFile, hex(sec) + '\n', { mode: 0o600 });
    writeFileSync(passwordFile, typed + '\n');
    const text = run(['key', 'encrypt', '--sec-file', keyFile, '--log-n', '4', '--key-security',
      String(i % 3), '--password-file', passwordFile]).trim();
    assert.match(text, /^ncryptsec1/);
    assert.equal(hex(nip49.decrypt(text, other)), hex(sec));
    assert.equal(hex(nip49.decrypt(text, typed)), hex(sec));
    assert.throws(() => nip49.decrypt(text, typed + 'x'));
  });
});

test('ncryptsec made by nostr-tools decrypts with nostr key decrypt', () => {
  passwords.forEach(([typed, other], i) => {
    const sec = generateSecretKey();
    const text = nip49.encrypt(sec, other, 5 + i, i % 3);
    const passwordFile = join(dir, `typed${i}`);
    writeFileSync(passwordFile, typed + '\n');
    const out = JSON.parse(run(['key', 'decrypt', '--password-file', passwordFile, '--json', text]));
    assert.equal(out.secret_key, hex(sec));
    assert.equal(out.log_n, 5 + i);
    assert.equal(out.key_security, i % 3);
  });
});
