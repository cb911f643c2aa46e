// Start of `velkora.exe --mcp` under wine to its initialize answer, for the
// tray build against a yardstick build without the tray, alternating runs in
// one session so both meet the same machine load. Prints each median and the
// ratio (goal: the tray build at most 1.2 times the yardstick).
//   node tools/bench/wine_startup.mjs YARDSTICK.exe CANDIDATE.exe [RUNS]
// Run with the environment of scripts/test-windows.sh (WINEPREFIX, a
// persistent wineserver), so neither side pays for starting wine's services.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [yardstick, candidate, runsArg] = process.argv.slice(2);
if (!yardstick || !candidate) {
  console.error('usage: wine_startup.mjs YARDSTICK.exe CANDIDATE.exe [RUNS]');
  process.exit(2);
}
const runs = Number(runsArg ?? 15);
const wine = process.env.VELKORA_WINE || 'wine';
// Each start writes its marker into the shared folder: a folder of the bench's
// own (drive Z: is the Linux root under wine), so nothing is left in the wine
// user's profile for the tests to find.
const scratch = mkdtempSync(join(tmpdir(), 'velkora-wine-bench-'));
const winPath = (p) => `Z:${p.replaceAll('/', '\\')}`;
const env = { ...process.env, MA3_SHARED_DIR: winPath(join(scratch, 'shared')), VELKORA_STATE_DIR: winPath(join(scratch, 'state')) };
const initialize = `${JSON.stringify({
  jsonrpc: '2.0', id: 1, method: 'initialize',
  params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'bench', version: '1' } },
})}\n`;

// Milliseconds from spawn to the first complete answer line.
function once(exe) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const child = spawn(wine, [exe, '--mcp'], { stdio: ['pipe', 'pipe', 'ignore'], env });
    let out = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`${exe}: no answer in 60 s`)); }, 60000);
    child.stdout.on('data', (d) => {
      out += d;
      if (!out.includes('\n')) return;
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      clearTimeout(timer);
      if (!out.includes('"serverInfo"')) reject(new Error(`${exe}: unexpected answer ${out}`));
      child.stdin.end();  // end of input ends the server
      child.on('exit', () => resolve(ms));
    });
    child.stdin.write(initialize);
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

await once(yardstick);  // warm the file cache for both
await once(candidate);
const times = { yardstick: [], candidate: [] };
for (let i = 0; i < runs; i++) {
  times.yardstick.push(await once(yardstick));
  times.candidate.push(await once(candidate));
}
const y = median(times.yardstick);
const c = median(times.candidate);
console.log(`start -> initialize under wine, median of ${runs}:`);
console.log(`  without the tray  ${y.toFixed(0)} ms  (${yardstick})`);
console.log(`  with the tray     ${c.toFixed(0)} ms  (${candidate})`);
console.log(`  ratio             ${(c / y).toFixed(2)}  (goal <= 1.20)`);
rmSync(scratch, { recursive: true, force: true });
