// nostr-tools' matchFilters on the cases of cases.mjs: prints the nanoseconds
// per call (the median of rounds) and how many calls matched.
//   node match_filters.mjs CASES.json ROUNDS
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(process.env.NOSTR_TOOLS_FROM ?? import.meta.url);
const { matchFilters } = require('nostr-tools/filter');

const [file, roundsText] = process.argv.slice(2);
const cases = JSON.parse(readFileSync(file, 'utf8'));
const rounds = Number(roundsText ?? 11);

function pass() {
  let matched = 0;
  for (const filters of cases.filters)
    for (const event of cases.events) if (matchFilters(filters, event)) matched++;
  return matched;
}

const calls = cases.filters.length * cases.events.length;
let matched = pass();
for (let i = 0; i < 20; i++) pass(); // lets the JIT settle
const times = [];
for (let r = 0; r < rounds; r++) {
  const start = process.hrtime.bigint();
  for (let k = 0; k < 10; k++) matched = pass();
  times.push(Number(process.hrtime.bigint() - start) / (10 * calls));
}
times.sort((a, b) => a - b);
console.log(`${times[Math.floor(rounds / 2)].toFixed(1)} ${matched}`);
