// Makes nip04-nostr-tools.json and nip44-long-msg.json with nostr-tools, an
// independent implementation. Run once, by hand; the tests read the output only:
//   npm install nostr-tools@2.26.1 && node nostr-tools-vectors.mjs DIR
import { writeFileSync } from 'node:fs'
import { createHash } from 'node:crypto'
import { nip04, nip44, getPublicKey } from 'nostr-tools'
import { hexToBytes } from '@noble/hashes/utils.js'

const dir = process.argv[2] ?? '.'
const sha256 = (s) => createHash('sha256').update(s).digest('hex')

// Two keys from the NIP-44 conversation-key vectors.
const secA = '315e59ff51cb9209768cf7da80791ddcaae56ac9775eb25b6dee1234bc5d2268'
const secB = 'a1e37752c9fdc1273be53f68c5f74be7c8905728e8de75800b94262f9497c86e'
const pubA = getPublicKey(hexToBytes(secA))
const pubB = getPublicKey(hexToBytes(secB))

// Lengths around the AES block: 1, 15, 16 (a whole block of padding), 17, and
// multi-byte UTF-8.
const texts = ['a', 'fifteen bytes!!', 'sixteen bytes!!!', 'seventeen bytes!!',
  '\u26a0\ufe0f \u043f\u0440\u0438\u0432\u0435\u0442 \ud83c\udf55', 'x'.repeat(1000)]
const vectors = texts.map((plaintext) => {
  const content = nip04.encrypt(secA, pubB, plaintext)
  if (nip04.decrypt(secB, pubA, content) !== plaintext) throw new Error('nip04 round trip')
  return { plaintext, content }
})
writeFileSync(`${dir}/nip04-nostr-tools.json`, JSON.stringify({
  source: 'computed with nostr-tools 2.26.1 nip04.encrypt (random IVs), tests/data/make/nostr-tools-vectors.mjs',
  notes: ['content is what the key sender_sec sends to recipient_pub; the recipient decrypts with recipient_sec and sender_pub.'],
  sender_sec: secA, sender_pub: pubA, recipient_sec: secB, recipient_pub: pubB, vectors,
}, null, 1) + '\n')

// The long-message vector of nip44-vectors.json is published without its
// payload checksum.
const ck = '7a1ccf5ce5a08e380f590de0c02776623b85a61ae67cfb6a017317e505b7cb51'
const nonce = 'a000000000000000000000000000000000000000000000000000000000000001'
const plaintext = '\u0444'.repeat(65535)
const payload = nip44.v2.encrypt(plaintext, hexToBytes(ck), hexToBytes(nonce))
if (nip44.v2.decrypt(payload, hexToBytes(ck)) !== plaintext) throw new Error('nip44 round trip')
writeFileSync(`${dir}/nip44-long-msg.json`, JSON.stringify({
  source: 'computed with nostr-tools 2.26.1 nip44.v2.encrypt, tests/data/make/nostr-tools-vectors.mjs',
  notes: ['valid.encrypt_decrypt_long_msg of nip44-vectors.json with its payload checksum filled in: 65535 times U+0444, 131070 bytes of UTF-8, so the extended prefix.'],
  conversation_key: ck, nonce, letter: '\u0444', repeat: 65535,
  plaintext_sha256: sha256(plaintext), payload_length: payload.length, payload_sha256: sha256(payload),
}, null, 1) + '\n')
