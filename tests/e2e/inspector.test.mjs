// The MCP inspector's CLI against velkora --mcp, in each protocol era.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import test from 'node:test';
import { promisify } from 'node:util';

import { NODE_MODULES, commandLog, node22, oscCmd, requireNodeModules, tempDir, udpReceiver, velkora } from './lib.mjs';

requireNodeModules('@modelcontextprotocol/inspector');
const run = promisify(execFile);
const bin = path.join(NODE_MODULES, '.bin', 'mcp-inspector');

async function inspect(era, extra, serverEnv) {
  const home = tempDir('velkora-inspector-home-');
  const { command, args } = velkora();
  const envArgs = Object.entries(serverEnv).flatMap(([k, v]) => ['-e', `${k}=${v}`]);
  const { stdout } = await run(node22(), [bin, '--cli', '-q', '--format', 'json', '--protocol-era', era, ...envArgs, ...extra, '--', command, ...args], {
    env: { ...process.env, HOME: home, MCP_CATALOG_PATH: path.join(home, 'mcp.json'), MCP_CLIENT_CONFIG_PATH: path.join(home, 'client.json') },
    timeout: 60000,
  });
  return JSON.parse(stdout);
}

for (const era of ['legacy', 'auto', 'modern']) {
  test(`inspector CLI, ${era} era: tools/list, tools/call, resources/list`, { timeout: 120000 }, async () => {
    const rx = await udpReceiver();
    const dir = tempDir();
    const env = { MA3_OSC_HOST: '127.0.0.1', MA3_OSC_PORT: String(rx.port), MA3_SHARED_DIR: dir };

    const list = await inspect(era, ['--method', 'tools/list'], env);
    const cmd = list.result.tools.find((t) => t.name === 'ma3_cmd');
    assert.ok(cmd, JSON.stringify(list));
    assert.deepEqual(cmd.inputSchema.required, ['commands']);

    const call = await inspect(era, ['--method', 'tools/call', '--tool-name', 'ma3_cmd', '--tool-args-json', '{"commands":["Clear","Go+ Executor 201"]}'], env);
    assert.deepEqual(call.result.content, [{ type: 'text', text: `Sent 2 command(s) via /cmd -> 127.0.0.1:${rx.port}.` }]);
    assert.deepEqual(await rx.waitFor(2), [oscCmd('Clear'), oscCmd('Go+ Executor 201')]);
    assert.deepEqual(commandLog(dir).map((e) => [e.kind, e.command, e.success]), [['write', 'Clear', true], ['write', 'Go+ Executor 201', true]]);

    const res = await inspect(era, ['--method', 'resources/list'], env);
    assert.ok(Array.isArray(res.result.resources), JSON.stringify(res));
    rx.close();
  });
}
