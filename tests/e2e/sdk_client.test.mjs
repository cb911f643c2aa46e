// The official MCP TypeScript SDK clients (v1 and v2) against velkora --mcp.
import assert from 'node:assert/strict';
import test from 'node:test';

import { commandLog, oscCmd, requireNodeModules, serverEnv, tempDir, udpReceiver, velkora } from './lib.mjs';

requireNodeModules('@modelcontextprotocol/sdk', '@modelcontextprotocol/client');
const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');
const v2 = await import('@modelcontextprotocol/client');
const v2stdio = await import('@modelcontextprotocol/client/stdio');

const CMD_SCHEMA = {
  type: 'object',
  properties: {
    commands: { type: 'array', description: 'Ordered grandMA3 command-line strings.', items: { type: 'string' }, minItems: 1 },
    confirm: { type: 'boolean', description: 'Must be true for destructive commands (Delete/Remove/Overwrite).' },
    backup: {
      type: 'boolean',
      description: "Before a confirmed destructive command is sent, save what it would destroy into the exports folder's " +
        'undo/ folder (default true). Set false only when the user agrees to go ahead without a backup.',
    },
  },
  required: ['commands'],
};

// A stdio transport that asks for a given revision in its initialize request.
function transportAsking(revision, env) {
  const t = new StdioClientTransport({ ...velkora(), env, stderr: 'pipe' });
  const send = t.send.bind(t);
  t.send = (msg, opts) => {
    if (revision && msg.method === 'initialize') msg = { ...msg, params: { ...msg.params, protocolVersion: revision } };
    return send(msg, opts);
  };
  return t;
}

for (const revision of ['2025-11-25', '2025-06-18', '2025-03-26', '2024-11-05']) {
  test(`SDK v1 client at ${revision}: initialize, list, call`, { timeout: 60000 }, async () => {
    const rx = await udpReceiver();
    const dir = tempDir();
    const client = new Client({ name: 'velkora-e2e', version: '1.0.0' });
    await client.connect(transportAsking(revision, serverEnv(rx.port, dir)));
    assert.deepEqual(client.getServerVersion(), { name: 'Velkora', version: '0.7.5' });
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: true }, resources: { subscribe: true, listChanged: false } });

    const { tools } = await client.listTools();
    const cmd = tools.find((t) => t.name === 'ma3_cmd');
    assert.deepEqual(cmd.inputSchema, CMD_SCHEMA);
    assert.deepEqual(cmd.annotations, { readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: true });
    assert.equal(cmd.title, undefined);

    const ok = await client.callTool({ name: 'ma3_cmd', arguments: { commands: ['Clear', 'Go+'] } });
    assert.deepEqual(ok.content, [{ type: 'text', text: `Sent 2 command(s) via /cmd -> 127.0.0.1:${rx.port}.` }]);
    assert.ok(!ok.isError);
    const refused = await client.callTool({ name: 'ma3_cmd', arguments: { commands: ['Clear', 'Delete Sequence 5', 'Go+'] } });
    assert.equal(refused.isError, true);
    assert.equal(refused.content[0].text,
      'Refused (nothing sent): "Delete Sequence 5" looks destructive. Confirm intent with the user, then re-run with confirm=true.');

    assert.deepEqual(await rx.waitFor(2), [oscCmd('Clear'), oscCmd('Go+')]);
    await client.ping();
    await client.close();
    assert.deepEqual(commandLog(dir).map((e) => e.command), ['Clear', 'Go+']);
    rx.close();
  });
}

test('SDK v1 client: concurrent calls each keep their own order', { timeout: 60000 }, async () => {
  const rx = await udpReceiver();
  const dir = tempDir();
  const client = new Client({ name: 'velkora-e2e', version: '1.0.0' });
  await client.connect(transportAsking(undefined, serverEnv(rx.port, dir)));
  const batches = Array.from({ length: 12 }, (_, b) => [`Label Macro ${b} "a"`, `Label Macro ${b} "b"`, `Label Macro ${b} "c"`]);
  const results = await Promise.all(batches.map((commands) => client.callTool({ name: 'ma3_cmd', arguments: { commands } })));
  for (const r of results) assert.equal(r.content[0].text, `Sent 3 command(s) via /cmd -> 127.0.0.1:${rx.port}.`);
  const got = (await rx.waitFor(36)).map((b) => b.toString('latin1'));
  assert.equal(got.length, 36);
  for (let b = 0; b < batches.length; b++) {
    const mine = got.filter((g) => g.includes(`Macro ${b} `));
    assert.deepEqual(mine, batches[b].map((c) => oscCmd(c).toString('latin1')));
  }
  await client.close();
  rx.close();
});

for (const mode of ['legacy', 'auto', { pin: '2026-07-28' }]) {
  const label = typeof mode === 'string' ? mode : `pinned ${mode.pin}`;
  test(`SDK v2 client, ${label}: list and call`, { timeout: 60000 }, async () => {
    const rx = await udpReceiver();
    const dir = tempDir();
    const client = new v2.Client({ name: 'velkora-e2e', version: '2.0.0' }, { versionNegotiation: { mode } });
    await client.connect(new v2stdio.StdioClientTransport({ ...velkora(), env: serverEnv(rx.port, dir), stderr: 'pipe' }));
    assert.equal(client.getProtocolEra(), mode === 'legacy' ? 'legacy' : 'modern');
    assert.deepEqual(client.getServerVersion(), { name: 'Velkora', version: '0.7.5' });
    const { tools } = await client.listTools();
    assert.deepEqual(tools.find((t) => t.name === 'ma3_cmd').inputSchema, CMD_SCHEMA);
    const ok = await client.callTool({ name: 'ma3_cmd', arguments: { commands: ['Clear'] } });
    assert.deepEqual(ok.content, [{ type: 'text', text: `Sent 1 command(s) via /cmd -> 127.0.0.1:${rx.port}.` }]);
    assert.deepEqual(await rx.waitFor(1), [oscCmd('Clear')]);
    await client.close();
    rx.close();
  });
}
