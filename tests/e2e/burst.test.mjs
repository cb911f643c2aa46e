// Bursts as a client sends them: a thousand calls at once through the
// official SDK client, read-backs and raw commands mixed, against ma3sim.
// Every one is answered with its own result; none is refused. Prints the
// server's peak resident set (VmHWM) around a burst of queued read-backs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { requireConsole, startRig } from './console.mjs';

requireConsole();

const CALLS = 1000;
// No per-request time-out beyond the test's own: the last call waits for 999.
const patient = { timeout: 600000 };

function peakRSSKiB(pid) {
  const m = /^VmHWM:\s+(\d+) kB$/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : NaN;
}

test(`${CALLS} concurrent calls, read-backs and ma3_cmd mixed, are all answered`, { timeout: 900000 }, async (t) => {
  const rig = await startRig(t);
  const calls = [];
  for (let i = 0; i < CALLS; i++) {
    const params = i % 2 === 0
      ? { name: i % 4 === 0 ? 'ma3_list_sequences' : 'ma3_get_selection', arguments: {} }
      : { name: 'ma3_cmd', arguments: { commands: [`Fixture ${100 + (i % 50)}`] } };
    calls.push(rig.client.callTool(params, undefined, patient).then((r) => ({ i, r }), (e) => ({ i, e })));
  }
  const results = await Promise.all(calls);
  const failed = results.filter(({ e, r }) => e || r.isError);
  assert.equal(failed.length, 0, `${failed.length} failed, first: ${JSON.stringify(failed[0]?.e?.message ?? failed[0]?.r)}`);
  for (const { i, r } of results) {
    if (i % 2 === 1) assert.equal(r.content[0].text, `Sent 1 command(s) via ${rig.dest}.`);
    else assert.ok(r.structuredContent, `read-back ${i} has no typed result`);
  }
  await rig.settle();
  const sent = rig.commands().filter((e) => e.kind === 'write').map((e) => e.command);
  assert.equal(sent.length, CALLS / 2);
});

test(`peak RSS with ${CALLS} queued read-backs`, { timeout: 900000 }, async (t) => {
  const rig = await startRig(t);
  const pid = rig.pids.velkora;
  await rig.call('ma3_get_selection'); // started and warmed up
  const before = peakRSSKiB(pid);
  const calls = [];
  for (let i = 0; i < CALLS; i++) calls.push(rig.client.callTool({ name: 'ma3_list_sequences', arguments: {} }, undefined, patient));
  const results = await Promise.all(calls);
  assert.equal(results.filter((r) => r.isError).length, 0);
  const after = peakRSSKiB(pid);
  console.log(`velkora peak RSS: ${(before / 1024).toFixed(1)} MiB after start, ${(after / 1024).toFixed(1)} MiB after ${CALLS} queued read-backs`);
  assert.ok(after >= before);
});
