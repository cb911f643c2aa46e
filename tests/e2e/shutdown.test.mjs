// How velkora --mcp ends as real clients end it: by closing standard input,
// by SIGTERM, SIGINT or SIGHUP, with calls still running or waiting. Nothing
// reaches the console after the client has gone or the signal came, and a
// signal is a normal end, not a server error.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import test from 'node:test';

import { oscCmd, serverEnv, spawnRaw, tempDir, udpReceiver, velkora } from './lib.mjs';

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

const stopLine = { SIGTERM: 'terminated (SIGTERM)', SIGINT: 'interrupted (SIGINT)', SIGHUP: 'hung up (SIGHUP)' };

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  test(`${signal} in the middle of a paced batch: nothing more is sent, exit 0 at once`, { timeout: 120000 }, async () => {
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
    assert.deepEqual(exit, { code: 0, signal: null });
    assert.ok(Date.now() - t0 < 2500, `took ${Date.now() - t0} ms to exit`);
    assert.ok(p.stderr.includes(`[Velkora] stopped: ${stopLine[signal]}\n`), p.stderr);
    assert.doesNotMatch(p.stderr, /error/);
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

test('a second signal ends the process at once when the first cannot finish the session', { timeout: 120000 }, async () => {
  const dir = tempDir();
  const { command, args } = velkora();
  // A client that stops reading: answers fill the pipe and the server's
  // writer waits for room, so the first SIGTERM cannot end serving.
  const child = spawn(command, args, { env: serverEnv(9, dir), stdio: ['pipe', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  child.stdout.pause();
  child.stdin.write(JSON.stringify(init) + '\n');
  for (let i = 1; i <= 200; i++) child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: i, method: 'tools/list' }) + '\n');
  await sleep(1500);
  child.kill('SIGTERM');
  await sleep(500);
  assert.equal(child.exitCode, null, 'the stuck server ended on the first signal; the test shows nothing');
  const t0 = Date.now();
  child.kill('SIGTERM');
  assert.deepEqual(await exited, { code: null, signal: 'SIGTERM' });
  assert.ok(Date.now() - t0 < 2000, `took ${Date.now() - t0} ms to end`);
  assert.doesNotMatch(stderr, /server error/);
});
