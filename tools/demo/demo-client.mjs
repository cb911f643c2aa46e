// Starts velkora --mcp through the MCP SDK client, prints the answers to
// initialize, tools/list and one ma3_cmd call, and what reached the "console"
// (a UDP receiver on loopback) and the command log. Ends with status 0 when
// every step worked, leaving nothing running.
import dgram from 'node:dgram';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const bin = process.argv[2];
const shared = fs.mkdtempSync(path.join(os.tmpdir(), 'velkora-demo-'));
const console_ = dgram.createSocket('udp4');
const datagrams = [];
console_.on('message', (m) => datagrams.push(m));
await new Promise((r) => console_.bind(0, '127.0.0.1', r));
const port = console_.address().port;

const show = (title, value) => console.log(`\n== ${title}\n${typeof value === 'string' ? value : JSON.stringify(value, null, 2)}`);

const transport = new StdioClientTransport({
  command: bin,
  args: ['--mcp'],
  env: { ...process.env, MA3_OSC_HOST: '127.0.0.1', MA3_OSC_PORT: String(port), MA3_SHARED_DIR: shared },
  stderr: 'pipe',
});
let serverLog = '';
transport.stderr?.on('data', (d) => { serverLog += d; });
// Print every answer exactly as the server wrote it.
const answers = [];
let deliver;
Object.defineProperty(transport, 'onmessage', {
  get: () => deliver,
  set: (h) => {
    deliver = h && ((m, extra) => {
      if (answers.at(-1) !== m) answers.push(m);
      return h(m, extra);
    });
  },
});
const client = new Client({ name: 'velkora-demo', version: '1.0.0' });
let status = 0;
try {
  await client.connect(transport);
  show('initialize', answers.at(-1));
  const { tools } = await client.listTools();
  show(`tools/list → ${tools.length} tool(s)`, answers.at(-1));
  const result = await client.callTool({ name: 'ma3_cmd', arguments: { commands: ['ClearAll', 'Fixture 1 Thru 10', 'At 75'] } });
  show('tools/call ma3_cmd ["ClearAll", "Fixture 1 Thru 10", "At 75"]', answers.at(-1));
  const refused = await client.callTool({ name: 'ma3_cmd', arguments: { commands: ['Delete Sequence 5'] } });
  show('tools/call ma3_cmd ["Delete Sequence 5"] (no confirm)', answers.at(-1));
  await new Promise((r) => setTimeout(r, 200));
  show(`console received ${datagrams.length} OSC message(s)`, datagrams.map((d) => JSON.stringify(d.toString('latin1'))).join('\n'));
  show('command log', fs.readFileSync(path.join(shared, 'commands.jsonl'), 'utf8').trimEnd());
  if (result.isError || !refused.isError || datagrams.length !== 3) status = 1;
} catch (e) {
  console.error(`demo failed: ${e.message}`);
  status = 1;
} finally {
  await client.close().catch(() => {});
  console_.close();
  show('server log (stderr)', serverLog.trimEnd());
  fs.rmSync(shared, { recursive: true, force: true });
}
process.exit(status);
