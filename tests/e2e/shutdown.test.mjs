// How velkora --mcp ends as real clients end it: by closing standard input,
// by SIGTERM or SIGINT, with calls still running or waiting. Nothing reaches
// the console after the client has gone or the signal came.
import assert from 'node:assert/strict';
import test from 'node:test';

import { oscCmd, serverEnv, spawnRaw, tempDir, udpReceiver } from './lib.mjs';

const init = { jsonrpc: '2.0', id: 0, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'e2e', version: '1' } } };
const call = (id, name, args = {}) => ({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('end of input drops waiting calls, ends read-backs and exits 0 without sending more', { timeout: 120000 }, async () => {
  const rx = await udpReceiver(); // the console: takes the triggers, never answers
  const dir = tempDir();
  const p = spawnRaw(serverEnv(rx.port, dir));
  p.send(init);
  await p.waitLines(1);
  // Seven read-backs hold the bridge and the workers; the command waits behind them.
  for (let i = 1; i <= 7; i++) p.send(call(i, 'ma3_list_sequences'));
  p.send(call(8, 'ma3_cmd', { commands: ['Go+ Executor 1'] }));
  await rx.waitFor(1);
  const t0 = Date.now();
  p.child.stdin.end();
  const exit = await p.exited;
  assert.deepEqual(exit, { code: 0, signal: null });
  assert.ok(Date.now() - t0 < 4000, `took ${Date.now() - t0} ms to exit`);
  await sleep(500);
  assert.ok(!rx.got.some((d) => d.equals(oscCmd('Go+ Executor 1'))), 'a queued command reached the console');
  assert.equal(rx.got.length, 1, 'only the first read-back\'s trigger went out');
  rx.close();
});

for (const signal of ['SIGTERM', 'SIGINT']) {
  test(`${signal} in the middle of a paced batch: nothing more is sent, exit 1 at once`, { timeout: 120000 }, async () => {
    const rx = await udpReceiver();
    const dir = tempDir();
    const p = spawnRaw(serverEnv(rx.port, dir, { MA3_BATCH_DELAY_MS: '3000' }));
    p.send(init);
    await p.waitLines(1);
    p.send(call(1, 'ma3_cmd', { commands: ['Go+ Executor 1', 'Go+ Executor 2', 'Go+ Executor 3'] }));
    await rx.waitFor(1);
    const t0 = Date.now();
    p.child.kill(signal);
    const exit = await p.exited;
    assert.deepEqual(exit, { code: 1, signal: null });
    assert.ok(Date.now() - t0 < 2500, `took ${Date.now() - t0} ms to exit`);
    assert.match(p.stderr, /\[Velkora\] server error: (terminated \(SIGTERM\)|interrupted \(SIGINT\))\n/);
    await sleep(3500);
    assert.deepEqual(rx.got, [oscCmd('Go+ Executor 1')]);
    rx.close();
  });
}

test('a cancelled read-back frees the bridge for the next one at once', { timeout: 120000 }, async () => {
  const rx = await udpReceiver();
  const dir = tempDir();
  const p = spawnRaw(serverEnv(rx.port, dir));
  p.send(init);
  await p.waitLines(1);
  p.send(call(1, 'ma3_list_sequences'));
  await rx.waitFor(1);
  p.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 1 } });
  const t0 = Date.now();
  p.send(call(2, 'ma3_list_sequences'));
  await rx.waitFor(2);
  // The second trigger goes out as soon as the first wait has ended, not after its 5 s time-out.
  assert.ok(Date.now() - t0 < 3000, `the second read-back waited ${Date.now() - t0} ms for the bridge`);
  p.child.stdin.end();
  assert.equal((await p.exited).code, 0);
  rx.close();
});
