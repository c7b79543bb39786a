// Shared by the interop scripts: the tool and the pinned npm packages they run
// against, and small helpers over events. NOSTR_TOOL is the built nostr
// program; NOSTR_INTEROP_MODULES the node_modules folder that npm ci filled
// from package-lock.json here.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { test as nodeTest } from 'node:test';

// No wait in here may hang the run.
export const test = (name, fn) => nodeTest(name, { timeout: 20000 }, fn);

export const tool = process.env.NOSTR_TOOL;
const modules = process.env.NOSTR_INTEROP_MODULES;
assert.ok(tool && modules, 'NOSTR_TOOL and NOSTR_INTEROP_MODULES must be set');
// require() of the installed packages.
export const peer = createRequire(join(modules, 'package.json'));

const { finalizeEvent } = peer('nostr-tools/pure');
// sign(key, kind, at, tags, content) for events made `at` seconds after base.
export const signerFrom = (base) => (key, kind, at, tags, content = '') =>
  finalizeEvent({ kind, created_at: base + at, tags, content }, key);
// The event as plain JSON (finalizeEvent marks its result with a symbol).
export const plain = (event) => JSON.parse(JSON.stringify(event));
export const ids = (events) => events.map((e) => e.id).sort();
// The JSON lines the tool printed.
export const lines = (text) =>
  text.split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
