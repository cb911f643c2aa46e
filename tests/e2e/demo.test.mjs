// The demo session end to end: velkora --mcp under the SDK client against
// ma3sim with the plugin installed into a temporary grandMA3 library. Checks
// the tool texts, the command lines the console executed (in order, each
// "Ok"), Velkora's command log and what changed in the show; then the demo
// program itself, and that the rig leaves nothing running or behind, also
// when a test fails.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';

import { SESSION, runSession } from '../../tools/demo/session.mjs';
import { TRIGGER, requireConsole, running, startRig } from './console.mjs';
import { SOURCE_DIR } from './lib.mjs';

requireConsole();

const ok = (...commands) => commands.map((command) => ({ command, result: 'Ok' }));
const table = (head, rows) => `${head}\n${rows.map((r) => r.join('\t')).join('\n')}`;
const fixtures = (fids, v) => Object.fromEntries(fids.map((f) => [String(f), { Dimmer: v }]));
const FRONT = [1, 2, 3, 4, 5, 6];

test('the demo session: tool texts, console lines, command log and show state', { timeout: 180000 }, async (t) => {
  const rig = await startRig(t);
  const before = rig.state();
  const results = await runSession(rig);
  const sent = (n) => `Sent ${n} command(s) via ${rig.dest}.`;
  const fmt = (v) => (v === undefined || v === null ? '' : String(v));

  // Texts built from the show ma3sim started with, so the plugin's answers
  // are checked against the console's own data.
  const main = before.sequences.find((s) => s.no === 1);
  const mainCues = main.cues.map((c) => [fmt(c.command), c.delay, c.fade, c.name, c.no, c.trigTime, c.trigType]);
  const patch = before.stages.flatMap((s) => s.fixtures).map((f) => [fmt(f.cid), f.fid, f.mode, f.name, f.patch, f.type]);
  const front = FRONT.map((fid, i) => [fid, i, `Dim ${fid}`]);
  const warm = '0\t0\tWarm Front\t6\t0\tGo';
  const macro = 'lineCount=2 macro=6 name=Warm Front\nlines:\ncommand\tline\twait\nGoto Cue 6 Executor 201\t1\t\nExecutor 201 At 100\t2\tGo';

  const expected = [
    ['ma3_list_sequences', 'count=3\nsequences:\ncueCount\tname\tno\n9\tMain Show\t1\n6\tStrobe Chase\t2\n8\tEncore\t3', ok(TRIGGER)],
    ['ma3_list_cues', `count=${mainCues.length + 2} sequence=1\n` + table('cues:\ncommand\tdelay\tfade\tname\tno\ttrigTime\ttrigType',
      [['', '', '', 'OffCue', '', '', 'Go'], ['', '', '', 'CueZero', 0, '', 'Go'], ...mainCues]), ok(TRIGGER)],
    ['ma3_select', sent(1), ok('Fixture 1 Thru 6')],
    ['ma3_set_dimmer', sent(1), ok('At 75')],
    ['ma3_get_selection', table('count=6\nfixtures:\nfid\tindex\tname', front), ok(TRIGGER)],
    ['ma3_get_programmer', table('attributes=["Dimmer"] count=6\nfixtures:\nfid\tindex\tname\tvalues.Dimmer', front.map((r) => [...r, 75])),
      ok(TRIGGER)],
    ['ma3_store_cue', `Sent 1 command(s). Read back from the console:\ncount=1 sequence=1\ncues:\ndelay\tfade\tname\tno\ttrigTime\ttrigType\n${warm}`,
      ok('Store Sequence 1 Cue 6 "Warm Front" /NoConfirmation', TRIGGER)],
    ['ma3_list_cues', `count=1 sequence=1\ncues:\ndelay\tfade\tname\tno\ttrigTime\ttrigType\n${warm}`, ok(TRIGGER)],
    ['ma3_clear', sent(1), ok('Clear')],
    ['ma3_edit_macro', `Sent 9 command(s). Read back from the console:\n${macro}`,
      ok(TRIGGER, 'Store Macro 6', 'Label Macro 6 "Warm Front"', 'ChangeDestination Macro 6', 'Insert', 'Insert', 'ChangeDestination Root',
        'Set Macro 6.1 Property "Command" "Goto Cue 6 Executor 201"', 'Set Macro 6.2 Property "Command" "Executor 201 At 100"',
        'Set Macro 6.2 Property "Wait" "Go"', TRIGGER)],
    ['ma3_inspect_macro', macro, ok(TRIGGER)],
    ['ma3_get_patch', table(`limit=1000 returned=${patch.length} total=${patch.length}\nfixtures:\ncid\tfid\tmode\tname\tpatch\ttype`, patch),
      ok(TRIGGER)],
  ];
  assert.equal(results.length, expected.length);
  expected.forEach(([tool, text, lines], i) => {
    assert.equal(SESSION[i].tool, tool);
    assert.deepEqual(results[i], { text, isError: false, lines }, `step ${i + 1}: ${tool}`);
  });

  // The console received exactly these lines, nothing more, in this order.
  assert.deepEqual(rig.log(), expected.flatMap(([, , lines]) => lines));

  // Velkora logged every line it sent and every query, all successful.
  const queries = ['list_sequences', 'list_cues', 'get_selection', 'get_programmer', 'inspect_cues', 'inspect_cues', 'list_macros',
    'inspect_macro', 'inspect_macro', 'get_patch'];
  const cmdlog = rig.commandLog();
  assert.deepEqual(cmdlog.filter((e) => e.kind === 'query').map((e) => e.command), queries);
  assert.deepEqual(cmdlog.filter((e) => e.kind === 'write').map((e) => e.command),
    rig.log().map((l) => l.command).filter((c) => c !== TRIGGER));
  assert.ok(cmdlog.every((e) => e.success === true), JSON.stringify(cmdlog.filter((e) => !e.success)));

  // The show changed by exactly the new cue, the new macro and the
  // programmer; everything else is as it was.
  const after = rig.state();
  const cue = after.sequences.find((s) => s.no === 1).cues.find((c) => c.no === 6);
  assert.equal(cue.name, 'Warm Front');
  assert.equal(cue.trigType, 'Go');
  assert.deepEqual(cue.values, fixtures(FRONT, 75));
  const want = structuredClone(before);
  const cues = want.sequences.find((s) => s.no === 1).cues;
  cues.splice(cues.findIndex((c) => c.no > 6), 0, cue);
  want.macros.push({ no: 6, name: 'Warm Front', lines: [{ command: 'Goto Cue 6 Executor 201', wait: null },
    { command: 'Executor 201 At 100', wait: 'Go' }] });
  want.programmer = fixtures(FRONT, 75);
  want.selection = [];
  assert.deepEqual(after, want);
});

// Processes whose command line or environment names `text`.
function processesNaming(text) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    for (const f of ['cmdline', 'environ']) {
      try {
        if (fs.readFileSync(`/proc/${pid}/${f}`, 'latin1').includes(text)) found.push(pid);
      } catch { /* gone, or not ours */ }
    }
  }
  return [...new Set(found)].filter((p) => Number(p) !== process.pid);
}

// Runs a node program with its own temporary folder; answers its status and
// output, and what it left behind there (files, processes).
async function runIsolated(args, env = {}) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'velkora-demo-run-'));
  try {
    const child = spawn(process.execPath, args, { cwd: SOURCE_DIR, env: { ...process.env, TMPDIR: tmp, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '', err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const status = await new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    return { status, out, err, leftFiles: fs.readdirSync(tmp), leftProcesses: processesNaming(tmp) };
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

test('the demo program prints every call and its result, ends with 0 and leaves nothing', { timeout: 180000 }, async () => {
  // Relative to the source folder, as tools/demo/run-demo.sh gives them.
  const relative = (v) => path.relative(SOURCE_DIR, process.env[v]);
  const r = await runIsolated([path.join(SOURCE_DIR, 'tools', 'demo', 'demo-client.mjs')],
    { VELKORA_BIN: relative('VELKORA_BIN'), MA3SIM_BIN: relative('MA3SIM_BIN') });
  assert.deepEqual(r.status, { code: 0, signal: null }, r.out + r.err);
  assert.deepEqual(r.leftFiles, []);
  assert.deepEqual(r.leftProcesses, []);
  let at = 0;
  for (const step of SESSION) {
    const call = `→ ${step.tool} ${JSON.stringify(step.args)}\n  ← result:`;
    const i = r.out.indexOf(call, at);
    assert.ok(i >= at, `missing or out of order: ${call}`);
    at = i;
  }
  assert.match(r.out, /Cue 6 "Warm Front": \{"1":\{"Dimmer":75\}/);
  assert.match(r.out, /23 command line\(s\) received, 23 Ok/);
  assert.match(r.out, /demo: every step worked; velkora and ma3sim stopped\n$/);
});

test('the rig stops everything and removes its home when a test fails or the console cannot start', { timeout: 180000 }, async () => {
  const rigUrl = new URL('./console.mjs', import.meta.url).href;
  const failing = `
    import test from 'node:test';
    import assert from 'node:assert/strict';
    import { startRig } from ${JSON.stringify(rigUrl)};
    test('fails midway', async (t) => {
      const rig = await startRig(t);
      await rig.step('ma3_select', { spec: '1 Thru 2' });
      console.log('RIG ' + rig.root);
      assert.equal(1, 2);
    });`;
  const cases = [
    ['a failing test', failing, {}, /RIG \//],
    ['a console that exits at once', `import { startConsole } from ${JSON.stringify(rigUrl)}; await startConsole();`,
      { MA3SIM_BIN: '/bin/false' }, /ma3sim did not start/],
    ['a thrown error with the rig running', `import { startConsole } from ${JSON.stringify(rigUrl)};
      const rig = await startConsole(); await rig.call('ma3_list_sequences'); throw new Error('boom');`, {}, /boom/],
  ];
  for (const [what, script, env, output] of cases) {
    const r = await runIsolated(['--input-type=module', '-e', script], env);
    assert.notEqual(r.status.code, 0, `${what}: ${r.out}${r.err}`);
    assert.match(r.out + r.err, output, what);
    assert.deepEqual(r.leftFiles, [], what);
    assert.deepEqual(r.leftProcesses, [], what);
  }
});

test('closing the rig stops both processes with a clean exit', { timeout: 120000 }, async (t) => {
  const rig = await startRig(t);
  const { ma3sim, velkora } = rig.pids;
  assert.ok(running(ma3sim) && running(velkora));
  assert.deepEqual(await rig.close(), { velkora: 'exited', ma3sim: { code: 0, signal: null } });
  assert.ok(!running(ma3sim) && !running(velkora));
  assert.ok(!fs.existsSync(rig.root));
  assert.deepEqual(await rig.close(), {}, 'a second close does nothing');
});
