// `nostr relay serve` on a free port of 127.0.0.1 with a store in a fresh
// directory, for the interop scripts that need a relay between two peers.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { tool } from './support.mjs';

// Resolves to { url, stop() } once the relay printed its URL.
export function serve() {
  const dir = mkdtempSync(join(tmpdir(), 'nostr-interop-relay-'));
  const child = spawn(tool, ['relay', 'serve', '--db', dir, '--listen', '127.0.0.1:0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const stop = () => {
    child.kill('SIGTERM');
    rmSync(dir, { recursive: true, force: true });
  };
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the relay did not start')), 10000);
    child.on('exit', (code) => reject(new Error(`the relay exited with ${code}`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /^listening on (ws:\/\/127\.0\.0\.1:\d+)\n/.exec(out);
      if (m) {
        clearTimeout(timer);
        child.removeAllListeners('exit');
        resolve({ url: m[1], stop });
      }
    });
  });
}
