// nostr-tools' NIP-77 Negentropy (the initiator of its NegentropySync) as a
// byte-for-byte oracle: negentropy_harness as initiator and nostr-tools'
// Negentropy over the same records write the same messages and report the
// same have/need ids, round after round, against negentropy_harness as
// responder. NEGENTROPY_HARNESS is the built harness.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

import { peer as require, test } from './support.mjs';

const { Negentropy, NegentropyStorageVector } = require('nostr-tools').nip77;
const harnessPath = process.env.NEGENTROPY_HARNESS;
assert.ok(harnessPath, 'NEGENTROPY_HARNESS must be set');

// Every child started, killed when its case ends, so that a failed case
// cannot leave the run waiting on them.
const children = [];

// A harness child read line by line.
function harness(frameSizeLimit) {
  const child = spawn(harnessPath, [], {
    env: { ...process.env, FRAMESIZELIMIT: String(frameSizeLimit) },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  children.push(child);
  const queue = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (waiting.length > 0) waiting.shift()(line);
    else queue.push(line);
  });
  return {
    send: (line) => child.stdin.write(line + '\n'),
    next: () =>
      queue.length > 0 ? Promise.resolve(queue.shift()) : new Promise((r) => waiting.push(r)),
    end: () =>
      new Promise((resolve) => {
        child.on('exit', (code) => resolve(code));
        child.stdin.end();
      }),
  };
}

// xorshift, so that a seed gives the same records on every run.
function rng(seed) {
  let s = BigInt(seed) | 1n;
  return () => {
    s ^= (s << 13n) & 0xffffffffffffffffn;
    s ^= s >> 7n;
    s ^= (s << 17n) & 0xffffffffffffffffn;
    return Number(s & 0xffffffffn);
  };
}

function randomId(next) {
  let hex = '';
  for (let i = 0; i < 8; i++) hex += next().toString(16).padStart(8, '0');
  return hex;
}

async function compare({ seed, n, clustered, sharedPrefix, limit }) {
  const next = rng(seed);
  const mine = [];
  const theirs = [];
  const prefix = randomId(next).slice(0, 58);
  for (let i = 0; i < n; i++) {
    // nostr-tools' varints are 32-bit: timestamps stay below 2^31.
    const t = clustered ? 1700000000 + (next() % 4) : 1600000000 + (next() % 100000000);
    const id = sharedPrefix ? prefix + randomId(next).slice(0, 6) : randomId(next);
    const pick = next() % 10;
    if (pick < 8 || pick === 8) mine.push([t, id]);
    if (pick < 8 || pick === 9) theirs.push([t, id]);
  }
  const unique = (list) => [...new Map(list.map(([t, id]) => [id, [t, id]])).values()];
  const mineU = unique(mine);
  const theirsU = unique(theirs);

  const storage = new NegentropyStorageVector();
  for (const [t, id] of mineU) storage.insert(t, id);
  storage.seal();
  // nostr-tools has no "no limit"; a limit no message reaches stands for it.
  const oracle = new Negentropy(storage, limit === 0 ? 1e12 : limit);

  const initiator = harness(limit);
  const responder = harness(limit);
  for (const [t, id] of mineU) initiator.send(`item,${t},${id}`);
  for (const [t, id] of theirsU) responder.send(`item,${t},${id}`);
  initiator.send('seal');
  responder.send('seal');
  initiator.send('initiate');

  let ours = await initiator.next();
  let expected = 'msg,' + oracle.initiate();
  const have = new Set();
  const need = new Set();
  for (let round = 1; ; round++) {
    assert.equal(ours, expected, `seed ${seed}: message ${round} differs from nostr-tools'`);
    if (ours === 'done') break;
    assert.ok(round < 500, `seed ${seed}: no end`);
    responder.send(ours);
    const reply = await responder.next();
    assert.match(reply, /^msg,/);
    const oracleHave = new Set();
    const oracleNeed = new Set();
    const response = oracle.reconcile(
      reply.slice(4),
      (id) => oracleHave.add(id),
      (id) => oracleNeed.add(id),
    );
    expected = response === null ? 'done' : 'msg,' + response;
    initiator.send(reply);
    const roundHave = new Set();
    const roundNeed = new Set();
    for (;;) {
      const line = await initiator.next();
      if (line.startsWith('have,')) roundHave.add(line.slice(5));
      else if (line.startsWith('need,')) roundNeed.add(line.slice(5));
      else {
        ours = line;
        break;
      }
    }
    assert.deepEqual([...roundHave].sort(), [...oracleHave].sort(), `seed ${seed}: have`);
    assert.deepEqual([...roundNeed].sort(), [...oracleNeed].sort(), `seed ${seed}: need`);
    for (const id of roundHave) have.add(id);
    for (const id of roundNeed) need.add(id);
  }
  const mineIds = new Set(mineU.map(([, id]) => id));
  const theirIds = new Set(theirsU.map(([, id]) => id));
  assert.deepEqual([...have].sort(), [...mineIds].filter((id) => !theirIds.has(id)).sort());
  assert.deepEqual([...need].sort(), [...theirIds].filter((id) => !mineIds.has(id)).sort());
  assert.equal(await initiator.end(), 0);
  assert.equal(await responder.end(), 0);
}

const cases = [
  { n: 0, clustered: false, sharedPrefix: false, limit: 0 },
  { n: 20, clustered: false, sharedPrefix: false, limit: 0 },
  { n: 3000, clustered: false, sharedPrefix: false, limit: 0 },
  { n: 3000, clustered: true, sharedPrefix: false, limit: 0 },
  { n: 3000, clustered: true, sharedPrefix: true, limit: 0 },
  { n: 3000, clustered: false, sharedPrefix: false, limit: 4096 },
  { n: 3000, clustered: true, sharedPrefix: true, limit: 4096 },
  { n: 20000, clustered: false, sharedPrefix: false, limit: 60000 },
];
let seed = 77001;
for (const c of cases) {
  const s = seed++;
  test(`seed ${s}: ${JSON.stringify(c)}`, async () => {
    try {
      await compare({ seed: s, ...c });
    } finally {
      for (const child of children.splice(0)) child.kill('SIGKILL');
    }
  });
}
