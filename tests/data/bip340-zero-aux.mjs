// Makes bip340-zero-aux.json: BIP-340 signatures with 32 zero bytes of
// auxiliary data, from @noble/curves, for the library's deterministic signing.
//   npm install @noble/curves@1.9.7 && node bip340-zero-aux.mjs > bip340-zero-aux.json
import { schnorr } from '@noble/curves/secp256k1';
import { sha256 } from '@noble/hashes/sha256';
import { bytesToHex, hexToBytes, utf8ToBytes } from '@noble/hashes/utils';

const zeroAux = new Uint8Array(32);

// Keys whose public points have even and odd y, and a key near the group order.
const keys = [
  '0000000000000000000000000000000000000000000000000000000000000003',
  'b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfef',
  'fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140',
  '5a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f809',
];
// Non-zero hashes: the hash of a text, and one with every byte set.
const hashes = [bytesToHex(sha256(utf8ToBytes('libnostr deterministic signing'))), 'ff'.repeat(32)];

const sign = [];
for (const key of keys) {
  for (const hash of hashes) {
    const signature = bytesToHex(schnorr.sign(hexToBytes(hash), hexToBytes(key), zeroAux));
    if (!schnorr.verify(signature, hash, schnorr.getPublicKey(key))) throw new Error('bad signature');
    sign.push({ private_key: key, hash, public_key: bytesToHex(schnorr.getPublicKey(key)), signature });
  }
}

// Events as nostr_create_and_sign_event builds them: the ID is SHA-256 of the
// compact array [0,pubkey,created_at,kind,tags,content].
const eventInputs = [
  { private_key: keys[1], created_at: 1700000000, kind: 1, tags: [['t', 'nostr'], ['p', 'ab']], content: 'hello' },
  { private_key: keys[3], created_at: 1, kind: 30023, tags: [], content: 'line\nbreak "quoted" \u00e9' },
];
const events = eventInputs.map((e) => {
  const pubkey = bytesToHex(schnorr.getPublicKey(e.private_key));
  const text = JSON.stringify([0, pubkey, e.created_at, e.kind, e.tags, e.content]);
  const id = bytesToHex(sha256(utf8ToBytes(text)));
  const sig = bytesToHex(schnorr.sign(hexToBytes(id), hexToBytes(e.private_key), zeroAux));
  return { ...e, pubkey, id, sig };
});

process.stdout.write(JSON.stringify({
  source: 'computed with @noble/curves 1.9.7 schnorr.sign(hash, key, 32 zero bytes) by bip340-zero-aux.mjs',
  notes: 'status computed: BIP-340 signatures with zero auxiliary data; events carry the id and sig that deterministic signing must give',
  status: 'computed',
  sign,
  events,
}, null, 2) + '\n');
