// The benchmark's cases, the same every run: lists of filters as the REQs of
// clients hold them, and events (ids, keys and signatures are random hex: no
// matcher checks signatures). "long" lists hold 35 hex values in four filters
// (a feed of followed authors, a thread, a few ids, a topic); "short" ones
// three filters with five hex values (a profile, replies to one note, a topic).
//   node cases.mjs OUT.json long|short
import { writeFileSync } from 'node:fs';

let seed = 42;
const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
const hex = () => Array.from({ length: 64 }, () => '0123456789abcdef'[next() % 16]).join('');
const pick = (list) => list[next() % list.length];

const authors = Array.from({ length: 40 }, hex);
const ids = Array.from({ length: 40 }, hex);
const topics = ['nostr', 'bitcoin', 'art', 'music', 'dev', 'news'];

const events = Array.from({ length: 64 }, (_, i) => ({
  id: i % 4 === 0 ? pick(ids) : hex(),
  pubkey: pick(authors),
  created_at: 1700000000 + (next() % 100000),
  kind: pick([0, 1, 1, 1, 3, 6, 7, 30023]),
  tags: [
    ['e', pick(ids)],
    ['p', pick(authors)],
    ['t', pick(topics)],
  ],
  content: 'hello',
  sig: hex() + hex(),
}));

const long = () => [
  { kinds: [1, 6], authors: Array.from({ length: 20 }, () => pick(authors)), since: 1700040000 },
  { '#e': Array.from({ length: 5 }, () => pick(ids)), kinds: [1, 7] },
  { ids: Array.from({ length: 10 }, () => pick(ids)) },
  { '#t': [pick(topics)], until: 1700090000, limit: 50 },
];
const short = () => [
  { kinds: [0, 1], authors: Array.from({ length: 3 }, () => pick(authors)), limit: 20 },
  { '#e': [pick(ids)], kinds: [1, 7], since: 1700040000 },
  { '#t': [pick(topics)], authors: [pick(authors)] },
];
const filters = Array.from({ length: 16 }, process.argv[3] === 'short' ? short : long);

writeFileSync(process.argv[2], JSON.stringify({ filters, events }));
