// Makes nip77-nostr-tools.json with nostr-tools' NIP-77 Negentropy, an
// independent implementation. Run once, by hand; the tests read the output only:
//   npm install nostr-tools@2.20.0 && node nip77-nostr-tools.mjs DIR
import { writeFileSync } from 'node:fs'
import { nip77 } from 'nostr-tools'

const dir = process.argv[2] ?? '.'
// 40 records, 8 to a timestamp, ids sharing their first 30 bytes.
const records = []
for (let i = 0; i < 40; i++) {
  const id = new Uint8Array(32).fill(0x5a)
  id[30] = (i * 37) & 0xff
  id[31] = i
  records.push([1000 + Math.floor(i / 8), Buffer.from(id).toString('hex')])
}
const storage = new nip77.NegentropyStorageVector()
for (const [t, id] of records) storage.insert(t, id)
storage.seal()
const out = {
  source: 'nostr-tools 2.20.0, nip77.Negentropy.initiate()',
  notes: 'records i = 0..39: created_at 1000 + floor(i / 8); id 30 bytes 0x5a, then (37 * i) mod 256, then i',
  initiate_40: new nip77.Negentropy(storage, 1e12).initiate(),
}
writeFileSync(`${dir}/nip77-nostr-tools.json`, JSON.stringify(out, null, 2) + '\n')
