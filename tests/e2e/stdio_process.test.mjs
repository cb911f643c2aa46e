// velkora --mcp as a process: every stdout line is JSON-RPC, revisions are
// negotiated, the marker and the ready line are written, and the exit status
// follows how serving ended.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { checkAnswer, commandLog, oscCmd, serverEnv, spawnRaw, tempDir, udpReceiver } from './lib.mjs';

const init = (id, protocolVersion) => ({
  jsonrpc: '2.0', id, method: 'initialize',
  params: { ...(protocolVersion === undefined ? {} : { protocolVersion }), capabilities: {}, clientInfo: { name: 'e2e', version: '1' } },
});

test('initialize with each revision, list and call, then end of input exits 0', { timeout: 60000 }, async () => {
  const rx = await udpReceiver();
  const dir = tempDir();
  const p = spawnRaw(serverEnv(rx.port, dir));
  const revisions = [['2025-11-25', '2025-11-25'], ['2025-06-18', '2025-06-18'], ['2025-03-26', '2025-03-26'],
    ['2024-11-05', '2024-11-05'], [undefined, '2025-03-26'], ['2026-07-28', '2025-11-25'], ['1999-01-01', '2025-11-25']];
  revisions.forEach(([asked], i) => p.send(init(i + 1, asked)));
  p.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  p.send({ jsonrpc: '2.0', id: 'list', method: 'tools/list' });
  p.send({ jsonrpc: '2.0', id: 'call', method: 'tools/call', params: { name: 'ma3_cmd', arguments: { commands: ['Clear', 'Go+ Executor 201'] } } });
  p.send('this is not json');
  p.send({ jsonrpc: '2.0', id: 0, method: 'ping' });
  const lines = await p.waitLines(revisions.length + 4);
  p.child.stdin.end();
  const exit = await p.exited;
  assert.deepEqual(exit, { code: 0, signal: null });

  const byId = new Map();
  for (const line of p.lines) {
    const m = checkAnswer(assert, line);
    byId.set(JSON.stringify(m.id), m);
  }
  assert.equal(lines.length, revisions.length + 4);
  revisions.forEach(([asked, want], i) => {
    const r = byId.get(String(i + 1)).result;
    assert.equal(r.protocolVersion, want, `asked ${asked}`);
    assert.deepEqual(r.serverInfo, { name: 'Velkora', version: '0.7.5' });
    assert.deepEqual(r.capabilities, { tools: { listChanged: true }, resources: { subscribe: true, listChanged: false } });
  });
  const names = byId.get('"list"').result.tools.map((t) => t.name);
  assert.ok(names.includes('ma3_cmd'));
  assert.deepEqual(names, [...names].sort());
  assert.deepEqual(byId.get('"call"').result, {
    content: [{ type: 'text', text: `Sent 2 command(s) via /cmd -> 127.0.0.1:${rx.port}.` }],
  });
  assert.equal(byId.get('null').error.code, -32700);
  assert.deepEqual(byId.get('0').result, {});

  const got = await rx.waitFor(2);
  assert.deepEqual(got, [oscCmd('Clear'), oscCmd('Go+ Executor 201')]);
  assert.deepEqual(commandLog(dir).map((e) => [e.kind, e.command, e.success]),
    [['write', 'Clear', true], ['write', 'Go+ Executor 201', true]]);

  // Every log line is prefixed; the ready line names the destination, the folder and the trigger.
  for (const l of p.stderr.split('\n').filter(Boolean)) assert.ok(l.startsWith('[Velkora] '), l);
  assert.ok(p.stderr.includes(`[Velkora] ready (read-only: false). OSC -> /cmd -> 127.0.0.1:${rx.port} | shared dir: ${dir} | trigger: Plugin "Velkora"\n`), p.stderr);

  const marker = fs.readFileSync(path.join(dir, 'mcp-alive.json'), 'utf8');
  assert.match(marker, /^\{\n  "startedAt": "[^"]+",\n  "pid": \d+,\n  "version": "0\.7\.5"\n\}$/);
  assert.equal(JSON.parse(marker).pid, p.child.pid);
  rx.close();
});

for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  test(`${signal} ends serving with status 0 after an ordinary "stopped" line`, { timeout: 60000 }, async () => {
    const dir = tempDir();
    const p = spawnRaw(serverEnv(9, dir));
    p.send(init(1, '2025-06-18'));
    await p.waitLines(1);
    p.child.kill(signal);
    const exit = await p.exited;
    assert.deepEqual(exit, { code: 0, signal: null });
    assert.match(p.stderr, /\[Velkora\] stopped: \S.*\n/);
    assert.doesNotMatch(p.stderr, /server error/);
  });
}

test('read-only mode refuses through the real process and logs nothing', { timeout: 60000 }, async () => {
  const rx = await udpReceiver();
  const dir = tempDir();
  const p = spawnRaw(serverEnv(rx.port, dir, { MA3_READ_ONLY: 'yes' }));
  p.send(init(0, '2025-06-18'));
  p.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'ma3_cmd', arguments: { commands: ['Clear'] } } });
  await p.waitLines(2);
  p.child.stdin.end();
  assert.equal((await p.exited).code, 0);
  const r = checkAnswer(assert, p.lines[1]).result;
  assert.deepEqual(r, { content: [{ type: 'text', text: 'Server is in read-only mode (MA3_READ_ONLY set); refusing to send commands.' }], isError: true });
  assert.ok(p.stderr.includes('[Velkora] ready (read-only: true).'));
  assert.deepEqual(commandLog(dir), []);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(rx.got.length, 0);
  rx.close();
});
