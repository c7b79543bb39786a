// NIP-10 threads both ways with nostr-tools: threads nostr-tools reads from
// events it signed are what `nostr thread` reads, and replies made with
// `nostr event --reply-to` are the threads nostr-tools' nip10.parse finds.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';

import { lines, peer as require, plain, signerFrom, test, tool } from './support.mjs';

const { generateSecretKey, getPublicKey } = require('nostr-tools/pure');
const nip10 = require('nostr-tools/nip10');

const sign = signerFrom(Math.floor(Date.now() / 1000) - 3600);
const alice = generateSecretKey();
const id = (c) => c.repeat(64);
const hex = (key) => Buffer.from(key).toString('hex');
const dir = mkdtempSync(join(tmpdir(), 'nostr-nip10-'));
after(() => rmSync(dir, { recursive: true, force: true }));

function run(args, input = '', env = {}) {
  const r = spawnSync(tool, args, { input, encoding: 'utf8', timeout: 20000, env: { ...process.env, ...env } });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}

const shape = (p) => ({
  root: p.root ? p.root.id : null,
  reply: p.reply ? p.reply.id : null,
  mentions: p.mentions.map((m) => m.id).sort(), // nostr-tools lists them last first
});

test('nostr thread reads what nostr-tools reads', () => {
  const tagSets = [
    [],
    [['e', id('a')]],
    [['e', id('a')], ['e', id('b')]],
    [['e', id('a'), 'wss://r'], ['p', id('9')], ['e', id('b')], ['e', id('c')], ['e', id('d')]],
    [['e', id('a'), '', 'root']],
    [['e', id('b'), '', 'reply'], ['e', id('c'), '', 'mention'], ['e', id('a'), 'wss://r', 'root', id('9')]],
    [['e', id('b'), '', 'reply']],
  ];
  const events = tagSets.map((tags, i) => sign(alice, 1, i, tags, 'n'));
  const out = lines(run(['thread'], events.map((e) => JSON.stringify(e)).join('\n') + '\n'));
  assert.equal(out.length, events.length);
  out.forEach((t, i) => {
    const ours = { root: t.root && t.root.id, reply: t.reply && t.reply.id, mentions: t.mentions.map((m) => m.id).sort() };
    assert.deepEqual(ours, shape(nip10.parse(events[i])), `tags ${JSON.stringify(tagSets[i])}`);
  });
});

test('replies made by nostr event --reply-to are the threads nostr-tools finds', () => {
  const env = { NOSTR_SECRET_KEY: hex(alice) };
  const root = sign(alice, 1, 0, [['p', id('9')]], 'root');
  writeFileSync(join(dir, 'root.json'), JSON.stringify(root));
  const first = JSON.parse(run(['event', '--reply-to', join(dir, 'root.json'), '--content', 'a'], '', env));
  writeFileSync(join(dir, 'first.json'), JSON.stringify(first));
  const second = JSON.parse(run(['event', '--reply-to', join(dir, 'first.json'), '--content', 'b'], '', env));

  const p1 = nip10.parse(first);
  assert.equal(p1.root.id, root.id);
  assert.equal(p1.reply.id, root.id);
  const p2 = nip10.parse(second);
  assert.equal(p2.root.id, root.id);
  assert.equal(p2.reply.id, first.id);
  assert.equal(p2.reply.author, getPublicKey(alice));
  assert.deepEqual(p2.profiles.map((p) => p.pubkey).sort(), [id('9'), getPublicKey(alice)].sort());
  assert.deepEqual(plain(second).tags.filter((t) => t[0] === 'e').map((t) => t[3]), ['root', 'reply']);
});
