// The MCP benchmark as a desktop client sees it: the official SDK client's
// stdio transport spawns each server, times start to the initialize answer,
// 1,000 sequential ma3_cmd calls, the peak resident memory after them and the
// exit after standard input closes. Benchmark-only; not part of the product.
//   node mcp_bench_client.mjs REPS CALLS NAME=COMMAND[,ARG...] ...
// Prints one JSON object: for each server, the figures of every repetition.
import dgram from 'node:dgram';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [reps, calls, ...subjects] = process.argv.slice(2);

// A sink for the OSC datagrams, so sends go somewhere real.
const sink = dgram.createSocket('udp4');
sink.on('message', () => {});
await new Promise((resolve) => sink.bind(0, '127.0.0.1', resolve));
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkora-bench-node-'));
const env = {
  ...process.env,
  MA3_OSC_HOST: '127.0.0.1',
  MA3_OSC_PORT: String(sink.address().port),
  MA3_SHARED_DIR: dir,
};

function peakRSSMiB(pid) {
  const m = /VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) / 1024 : null;
}

async function once(argv) {
  const transport = new StdioClientTransport({ command: argv[0], args: argv.slice(1), env, stderr: 'ignore' });
  const client = new Client({ name: 'bench', version: '1' });
  const t0 = performance.now();
  await client.connect(transport);
  const startMs = performance.now() - t0;
  const t1 = performance.now();
  for (let i = 0; i < Number(calls); i++) {
    const r = await client.callTool({ name: 'ma3_cmd', arguments: { commands: ['Go+ Executor 201'] } });
    if (r.isError) throw new Error(`${argv[0]}: ${r.content[0].text}`);
  }
  const callUs = ((performance.now() - t1) * 1000) / Number(calls);
  const rssMiB = peakRSSMiB(transport.pid);
  // The transport's own close waits and then signals; the child's exit event is the figure.
  const child = transport._process;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const t2 = performance.now();
  child.stdin.end();
  await exited;
  const exitMs = performance.now() - t2;
  await client.close();
  return { startMs, callUs, rssMiB, exitMs };
}

// Node's compiler warms up over the first thousands of calls, and whichever
// server came first paid for it: one unrecorded round of every server comes
// first, and the repetitions then take turns, so each server meets the same
// client and the same machine.
const runs = subjects.map((s) => {
  const eq = s.indexOf('=');
  return { name: s.slice(0, eq), argv: s.slice(eq + 1).split(',') };
});
for (const { argv } of runs) await once(argv);
const out = {};
for (const { name } of runs) out[name] = [];
for (let r = 0; r < Number(reps); r++) {
  for (const { name, argv } of runs) out[name].push(await once(argv));
}
sink.close();
fs.rmSync(dir, { recursive: true, force: true });
console.log(JSON.stringify(out));
