// NIP-49 both ways with rust-nostr (@rust-nostr/nostr-sdk): keys `nostr key
// encrypt` made decrypt with its EncryptedSecretKey, and the ncryptsec texts
// it made decrypt with `nostr key decrypt`, under passwords typed in another
// Unicode form than the one encrypted with.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';

import { peer as require, test, tool } from './support.mjs';

const { loadWasmSync, EncryptedSecretKey, SecretKey, KeySecurity } = require('@rust-nostr/nostr-sdk');
loadWasmSync();

const dir = mkdtempSync(join(tmpdir(), 'nostr-nip49-rust-'));
after(() => rmSync(dir, { recursive: true, force: true }));

function run(args) {
  const r = spawnSync(tool, args, { encoding: 'utf8', timeout: 20000 });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}

// Typed forms and the same passwords in other spellings (Angstrom and Ohm
// signs, a decomposed e-acute), and plain ASCII.
const passwords = [
  ['\u212b\u2126\u1e9b\u0323', '\u00c5\u03a9\u1e69'],
  ['cafe\u0301', 'caf\u00e9'],
  ['nostr', 'nostr'],
];
const securities = [KeySecurity.Weak, KeySecurity.Medium, KeySecurity.Unknown];

test('ncryptsec made by nostr key encrypt decrypts in rust-nostr', () => {
  passwords.forEach(([typed, other], i) => {
    const sec = SecretKey.generate().toHex();
    const keyFile = join(dir, `key${i}`);
    const passwordFile = join(dir, `pw${i}`);
    writeFileSync(keyFile, sec + '\n', { mode: 0o600 });
    writeFileSync(passwordFile, typed + '\n');
    const text = run(['key', 'encrypt', '--sec-file', keyFile, '--log-n', '4', '--key-security',
      String(i), '--password-file', passwordFile]).trim();
    const encrypted = EncryptedSecretKey.fromBech32(text);
    assert.equal(encrypted.keySecurity(), securities[i]);
    assert.equal(encrypted.asSecretKey(other).toHex(), sec);
    assert.equal(encrypted.asSecretKey(typed).toHex(), sec);
    assert.throws(() => encrypted.asSecretKey(typed + 'x'));
  });
});

test('ncryptsec made by rust-nostr decrypts with nostr key decrypt', () => {
  passwords.forEach(([typed, other], i) => {
    const sec = SecretKey.generate();
    const text = new EncryptedSecretKey(sec, other, 5 + i, securities[i]).toBech32();
    const passwordFile = join(dir, `typed${i}`);
    writeFileSync(passwordFile, typed + '\n');
    const out = JSON.parse(run(['key', 'decrypt', '--password-file', passwordFile, '--json', text]));
    assert.equal(out.secret_key, sec.toHex());
    assert.equal(out.log_n, 5 + i);
    assert.equal(out.key_security, i);
  });
});
