// Every control and inspection tool and every resource through the official
// MCP SDK client against velkora --mcp, which drives ma3sim (the console
// stand-in) over real UDP, with the real plugin installed by
// velkora --install-plugin into a temporary grandMA3 library. Each check
// looks at three things: what the console received (ma3sim --log), what
// changed in the show (ma3sim --state) and the tool's text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { TRIGGER, requireConsole, running, startRig, until } from './console.mjs';
import { SOURCE_DIR } from './lib.mjs';

requireConsole();

const ok = (...commands) => commands.map((command) => ({ command, result: 'Ok' }));
const cueOf = (state, seq, no) => state.sequences.find((s) => s.no === seq)?.cues.find((c) => c.no === no);
const refusal = (line) =>
  `Refused (nothing sent): ${JSON.stringify(line)} looks destructive. Confirm intent with the user, then re-run with confirm=true.`;
// For the tools that have no confirm argument.
const refusalNoConfirm = (line) =>
  `Refused (nothing sent): ${JSON.stringify(line)} looks destructive, and this tool cannot confirm it. ` +
  'Ask the user; if they agree, send the line with ma3_cmd and confirm=true.';
const hasQuote = (arg) => `argument "${arg}" holds a double quote, which a quoted console text cannot hold; nothing was sent.`;

test('selection, dimmer, attributes, programmer and clear', { timeout: 120000 }, async (t) => {
  const rig = await startRig(t);
  const sent = (n) => `Sent ${n} command(s) via ${rig.dest}.`;

  let r = await rig.run('ma3_select', { type: 'Fixture', spec: '101 Thru 102' });
  assert.deepEqual(r, { text: sent(1), isError: false, lines: ok('Fixture 101 Thru 102') });
  r = await rig.run('ma3_set_dimmer', { value: 'Full', selection: 'Fixture 201' });
  assert.deepEqual(r, { text: sent(2), isError: false, lines: ok('Fixture 201', 'At Full') });
  r = await rig.run('ma3_set_attribute', { attribute: 'Pan', value: 45 });
  assert.deepEqual(r, { text: sent(1), isError: false, lines: ok('Attribute "Pan" At 45') });
  let state = rig.state();
  for (const fid of ['101', '102', '201']) assert.deepEqual(state.programmer[fid], { Dimmer: 100, Pan: 45 }, fid);

  r = await rig.call('ma3_get_selection', {});
  assert.deepEqual(r, { text: 'count=3\nfixtures:\nfid\tindex\tname\n101\t20\tSpot 1\n102\t21\tSpot 2\n201\t28\tWash 1', isError: false });
  r = await rig.call('ma3_get_programmer', { attributes: ['Dimmer', 'Pan', 7] });
  assert.equal(r.isError, false);
  assert.equal(r.text, 'attributes=["Dimmer","Pan"] count=3\nfixtures:\nfid\tindex\tname\tvalues.Dimmer\tvalues.Pan\n' +
    '101\t20\tSpot 1\t100\t45\n102\t21\tSpot 2\t100\t45\n201\t28\tWash 1\t100\t45');

  // The first Clear drops the selection, the second the values.
  r = await rig.run('ma3_clear', {});
  assert.deepEqual(r, { text: sent(1), isError: false, lines: ok('Clear') });
  state = rig.state();
  assert.deepEqual(state.selection, []);
  assert.equal(Object.keys(state.programmer).length, 3);
  await rig.run('ma3_clear', {});
  assert.deepEqual(rig.state().programmer, {});

  // Defaults: the type is Fixture.
  r = await rig.run('ma3_select', { spec: '1 Thru 2' });
  assert.deepEqual(r.lines, ok('Fixture 1 Thru 2'));
  r = await rig.run('ma3_set_dimmer', { value: 37.5 });
  assert.deepEqual(r.lines, ok('At 37.5'));
  assert.deepEqual(rig.state().programmer, { 1: { Dimmer: 37.5 }, 2: { Dimmer: 37.5 } });
});

test('macros are written and read back', { timeout: 120000 }, async (t) => {
  const rig = await startRig(t);

  let r = await rig.run('ma3_edit_macro', {
    macro: 9, name: 'Velkora Test', lines: [{ command: 'Go+ Executor 201' }, { command: 'Clear', wait: 'Go' }],
  });
  assert.equal(r.isError, false);
  assert.equal(r.text, 'Sent 9 command(s). Read back from the console:\n' +
    'lineCount=2 macro=9 name=Velkora Test\nlines:\ncommand\tline\twait\nGo+ Executor 201\t1\t\nClear\t2\tGo');
  // The pool is read first: macro 9 is not in it, so its lines start at 1.
  assert.deepEqual(r.lines, ok(TRIGGER, 'Store Macro 9', 'Label Macro 9 "Velkora Test"', 'ChangeDestination Macro 9', 'Insert', 'Insert',
    'ChangeDestination Root', 'Set Macro 9.1 Property "Command" "Go+ Executor 201"',
    'Set Macro 9.2 Property "Command" "Clear"', 'Set Macro 9.2 Property "Wait" "Go"', TRIGGER));
  let macro = rig.state().macros.find((m) => m.no === 9);
  assert.deepEqual(macro, { no: 9, name: 'Velkora Test', lines: [{ command: 'Go+ Executor 201', wait: null }, { command: 'Clear', wait: 'Go' }] });

  // Velkora's own command log holds the writes and the read-back query.
  assert.deepEqual(rig.commands().map((e) => [e.kind, e.command, e.success]).slice(-2),
    [['write', 'Set Macro 9.2 Property "Wait" "Go"', true], ['query', 'inspect_macro', true]]);

  r = await rig.run('ma3_set_macro_line', { macro: 9, line: 1, command: 'Go+ Executor 202', wait: 2 });
  assert.deepEqual(r.lines, ok('Set Macro 9.1 Property "Command" "Go+ Executor 202"', 'Set Macro 9.1 Property "Wait" "2"', TRIGGER));
  assert.equal(r.text, 'Sent 2 command(s). Read back from the console:\n' +
    'lineCount=2 macro=9 name=Velkora Test\nlines:\ncommand\tline\twait\nGo+ Executor 202\t1\t2\nClear\t2\tGo');

  // Existing lines only, no read-back: the line's old text is in the answer.
  r = await rig.run('ma3_edit_macro', { macro: 9, createLines: false, lines: [{ command: 'Off Executor 201' }], verify: false });
  assert.equal(r.text, `Sent 2 command(s) via ${rig.dest}.\n\n` +
    'Lines of macro 9 overwritten, with their old texts:\nline 1: command "Go+ Executor 202"');
  assert.deepEqual(r.lines.map((l) => l.command), [TRIGGER, 'Store Macro 9', 'Set Macro 9.1 Property "Command" "Off Executor 201"']);
  macro = rig.state().macros.find((m) => m.no === 9);
  assert.equal(macro.lines.length, 2);
  assert.equal(macro.lines[0].command, 'Off Executor 201');

  r = await rig.call('ma3_inspect_macro', { macro: 9 });
  assert.deepEqual(r, { isError: false, text: 'lineCount=2 macro=9 name=Velkora Test\nlines:\ncommand\tline\twait\nOff Executor 201\t1\t2\nClear\t2\tGo' });
  r = await rig.call('ma3_inspect_macro', {});
  assert.deepEqual(r, { isError: true, text: 'MA3 query "inspect_macro" failed: Macro 0 not found' });
});

test('cues: store, overwrite guard, properties with ";" and a Delete', { timeout: 120000 }, async (t) => {
  const rig = await startRig(t);

  let r = await rig.run('ma3_store_cue', { cue: 7, sequence: 1, name: 'Velkora' });
  assert.deepEqual(r.lines, ok('Store Sequence 1 Cue 7 "Velkora" /NoConfirmation', TRIGGER));
  assert.equal(r.text, 'Sent 1 command(s). Read back from the console:\n' +
    'count=1 sequence=1\ncues:\ndelay\tfade\tname\tno\ttrigTime\ttrigType\n0\t0\tVelkora\t7\t0\tGo');
  assert.equal(cueOf(rig.state(), 1, 7)?.name, 'Velkora');

  const logBefore = rig.commands().length;
  r = await rig.run('ma3_store_cue', { cue: 7, sequence: 1, mode: 'overwrite' });
  assert.deepEqual(r, { isError: true, text: refusal('Store Sequence 1 Cue 7 /Overwrite'), lines: [] });
  assert.equal(rig.commands().length, logBefore, 'nothing of a refused call is logged');
  // Confirmed, the sequence is backed up first (the plugin run), then stored over.
  r = await rig.run('ma3_store_cue', { cue: 7, sequence: 1, mode: 'overwrite', confirm: true, verify: false });
  assert.equal(r.isError, false, r.text);
  assert.deepEqual(r.lines, ok(TRIGGER, 'Store Sequence 1 Cue 7 /Overwrite'));
  assert.match(r.text, new RegExp(`^Sent 1 command\\(s\\) via ${rig.dest}\\.\\n\\nBacked up first \\(exports folder, undo/\\):\\n` +
    '- Sequence_1-\\d{8}T\\d{6}Z\\.xml \\(Sequence 1\\)\\n'));
  r = await rig.run('ma3_store_cue', { cue: 7, sequence: 1, mode: 'overwrite', confirm: true, backup: false, verify: false });
  assert.deepEqual(r, { isError: false, text: `Sent 1 command(s) via ${rig.dest}.`, lines: ok('Store Sequence 1 Cue 7 /Overwrite') });

  // A ";" inside a value stays inside the quotes on the console.
  r = await rig.run('ma3_set_cue_property', {
    items: [{ cue: 7, property: 'Name', value: 'Verse; Chorus', sequence: 1 }, { cue: 7, property: 'TrigType', value: 'Follow', sequence: 1 },
      { cue: 7, property: 'TrigTime', value: 2.5, sequence: 1 }],
  });
  assert.deepEqual(r.lines, ok('Set Sequence 1 Cue 7 Property "Name" "Verse; Chorus"', 'Set Sequence 1 Cue 7 Property "TrigType" "Follow"',
    'Set Sequence 1 Cue 7 Property "TrigTime" "2.5"', TRIGGER));
  assert.equal(r.text, 'Sent 3 command(s). Read back from the console:\n' +
    'count=1 sequence=1\ncues:\ndelay\tfade\tname\tno\ttrigTime\ttrigType\n0\t0\tVerse; Chorus\t7\t2.5\tFollow');
  const cue = cueOf(rig.state(), 1, 7);
  assert.equal(cue.name, 'Verse; Chorus');
  assert.equal(cue.trigType, 'Follow');

  // A value that closes its quotes and adds a Delete is refused for its quote.
  const evil = 'x"; Delete Sequence 1; "';
  r = await rig.run('ma3_set_cue_property', { items: [{ cue: 7, property: 'Name', value: evil, sequence: 1 }], confirm: true });
  assert.deepEqual(r, { isError: true, text: hasQuote('value').replace('"value"', '"value" in item 1 of "items"'), lines: [] });
  assert.ok(rig.state().sequences.some((s) => s.no === 1), 'sequence 1 survives');

  // Items of different sequences are not read back.
  r = await rig.run('ma3_set_cue_property', {
    items: [{ cue: 3, property: 'CueFade', value: 4, sequence: 1 }, { cue: 2, property: 'Command', value: 'Go+ Executor 203', sequence: 2 }],
  });
  assert.deepEqual(r, { isError: false, text: `Sent 2 command(s) via ${rig.dest}.`,
    lines: ok('Set Sequence 1 Cue 3 Property "CueFade" "4"', 'Set Sequence 2 Cue 2 Property "Command" "Go+ Executor 203"') });
  assert.equal(cueOf(rig.state(), 1, 3).fade, 4);
  assert.equal(cueOf(rig.state(), 2, 2).command, 'Go+ Executor 203');

  r = await rig.call('ma3_list_cues', { sequence: 1, cues: [7, 2.5] });
  assert.deepEqual(r, { isError: false, text: 'count=2 sequence=1\ncues:\ndelay\tfade\tname\tno\ttrigTime\ttrigType\n' +
    '0\t0\tVerse; Chorus\t7\t2.5\tFollow\n1\t5\tHouse Half\t2.5\t0\tFollow' });
});

// Each row reached the console unconfirmed and replaced or discarded show
// data. Refused, the show stays as it was; confirmed or merging, it changes
// as asked.
test('stores that replace, show files and quoted separators need confirmation', { timeout: 180000 }, async (t) => {
  const rig = await startRig(t);
  const groupOf = (s, no) => s.groups.find((g) => g.no === no);
  const presetOf = (s, pool, no) => s.presetPools.find((p) => p.no === pool).presets.find((p) => p.no === no);
  const refused = [
    ['ma3_cmd', { commands: ['Fixture 1 Thru 2; Store Group 1'] }, refusal('Fixture 1 Thru 2; Store Group 1')],
    ['ma3_cmd', { commands: ['Fixture 1', 'At 77', 'Store Preset 1.1'] }, refusal('Store Preset 1.1')],
    ['ma3_cmd', { commands: ['Fixture 1; At 77; Store Preset 1.1'] }, refusal('Fixture 1; At 77; Store Preset 1.1')],
    ['ma3_cmd', { commands: ['Label Macro 1 "a;Delete Sequence 1"'] }, refusal('Label Macro 1 "a;Delete Sequence 1"')],
    ['ma3_set_cue_property', { items: [{ cue: 1, property: 'Command', value: 'Fixture 1 Thru 2; Store Group 1', sequence: 1 }] },
      refusalNoConfirm('Set Sequence 1 Cue 1 Property "Command" "Fixture 1 Thru 2; Store Group 1"')],
    ['ma3_set_macro_line', { macro: 1, line: 1, command: 'Store Cue 1 /Remove' },
      refusalNoConfirm('Set Macro 1.1 Property "Command" "Store Cue 1 /Remove"')],
    ['ma3_cmd', { commands: ['NewShow "blank"'] }, refusal('NewShow "blank"')],
    ['ma3_cmd', { commands: ['LoadShow "other"'] }, refusal('LoadShow "other"')],
    ['ma3_cmd', { commands: ['DeleteShow "demo"'] }, refusal('DeleteShow "demo"')],
    ['ma3_cmd', { commands: ['Clone Fixture 1 At Fixture 2'] }, refusal('Clone Fixture 1 At Fixture 2')],
    ['ma3_cmd', { commands: ['Oops'] }, refusal('Oops')],
    ['ma3_cmd', { commands: ['Unblock Sequence 1'] }, refusal('Unblock Sequence 1')],
    ['ma3_cmd', { commands: ['Assign Sequence 1 At Executor 202'] }, refusal('Assign Sequence 1 At Executor 202')],
  ];
  const before = rig.state();
  assert.equal(groupOf(before, 1).fixtures.length, 12);
  for (const [tool, args, text] of refused) {
    const r = await rig.run(tool, args);
    assert.deepEqual(r, { isError: true, text, lines: [] }, `${tool} ${JSON.stringify(args)}`);
  }
  assert.deepEqual(rig.state(), before, 'the show is as it was');
  assert.deepEqual(rig.commands(), [], 'nothing of a refused call is logged');

  // Merging keeps what the group and the preset hold.
  let r = await rig.run('ma3_cmd', { commands: ['Fixture 21 Thru 22; Store Group 1 /Merge'] });
  assert.deepEqual(r.lines, ok('Fixture 21 Thru 22; Store Group 1 /Merge'));
  assert.deepEqual(groupOf(rig.state(), 1).fixtures, [...groupOf(before, 1).fixtures, 21, 22]);
  // Confirmed, the store replaces: the user asked for it.
  r = await rig.run('ma3_cmd', { commands: ['Clear', 'Clear', 'Fixture 1 Thru 2; Store Group 1'], confirm: true });
  assert.equal(r.isError, false, r.text);
  assert.deepEqual(groupOf(rig.state(), 1).fixtures, [1, 2]);
  r = await rig.run('ma3_cmd', { commands: ['Fixture 1; At 77; Store Preset 1.1'], confirm: true });
  assert.equal(r.isError, false, r.text);
  assert.deepEqual(presetOf(rig.state(), 1, 1).values, { Dimmer: 77 });
  // A cue store keeps its documented default.
  r = await rig.run('ma3_cmd', { commands: ['Store Sequence 1 Cue 1 /NoConfirmation'] });
  assert.deepEqual(r.lines, ok('Store Sequence 1 Cue 1 /NoConfirmation'));
});

// The macro of four lines gets two more at its end; none of its own is lost.
test('a macro edit never overwrites the macro\'s lines unasked', { timeout: 120000 }, async (t) => {
  const rig = await startRig(t);
  const linesOf = (no) => rig.state().macros.find((m) => m.no === no).lines.map((l) => l.command);
  const old = linesOf(4);
  assert.equal(old.length, 4);
  const root = rig.state().destination;
  let r = await rig.run('ma3_edit_macro', { macro: 4, lines: [{ command: 'Go+ Executor 201' }, { command: 'Clear' }], verify: false });
  assert.equal(r.isError, false, r.text);
  assert.deepEqual(r.lines, ok(TRIGGER, 'Store Macro 4', 'ChangeDestination Macro 4', 'Insert', 'Insert', 'ChangeDestination Root',
    'Set Macro 4.5 Property "Command" "Go+ Executor 201"', 'Set Macro 4.6 Property "Command" "Clear"'));
  assert.deepEqual(linesOf(4), [...old, 'Go+ Executor 201', 'Clear']);
  assert.equal(rig.state().destination, root, 'the console is back at the root');

  // Overwriting is asked for; the old texts come back.
  r = await rig.run('ma3_edit_macro', { macro: 4, createLines: false, lines: [{ command: 'Off Executor 204', wait: 1 }], verify: false });
  assert.equal(r.text, `Sent 3 command(s) via ${rig.dest}.\n\n` +
    'Lines of macro 4 overwritten, with their old texts:\nline 1: command "Off Executor 201", wait ""');
  assert.deepEqual(linesOf(4), ['Off Executor 204', ...old.slice(1), 'Go+ Executor 201', 'Clear']);
});

// SIGTERM in the middle of a paced macro edit: the edit stops at once, but
// the console is not left inside the macro.
test('a macro edit cut short still leaves the macro', { timeout: 120000 }, async (t) => {
  const rig = await startRig(t, { env: { MA3_BATCH_DELAY_MS: '2000' } });
  const root = rig.state().destination;
  const call = rig.call('ma3_edit_macro', { macro: 4, lines: [{ command: 'Go+ Executor 201' }, { command: 'Clear' }], verify: false })
    .catch((e) => e);
  await until('the first Insert', () => rig.log().some((l) => l.command === 'Insert'));
  process.kill(rig.pids.velkora, 'SIGTERM');
  await until('velkora to exit', () => !running(rig.pids.velkora), 10000);
  await call;
  await new Promise((r) => setTimeout(r, 2500)); // a pause longer than the batch's
  assert.deepEqual(rig.log().map((l) => l.command), [TRIGGER, 'Store Macro 4', 'ChangeDestination Macro 4', 'Insert',
    'ChangeDestination Root']);
  assert.equal(rig.state().destination, root);
});

test('playback and faders, and playback validation with nothing sent', { timeout: 120000 }, async (t) => {
  const rig = await startRig(t);

  let r = await rig.run('ma3_playback', {
    actions: [{ action: 'go', executor: '201' }, { action: 'goto', executor: '202', cue: 3 }, { action: 'back', executor: 201 },
      { action: 'off', executor: '203' }],
  });
  assert.equal(r.text, `Sent 4 command(s) via ${rig.dest}.`);
  assert.deepEqual(r.lines.map((l) => l.command), ['Go+ Executor 201', 'Goto Cue 3 Executor 202', 'Go- Executor 201', 'Off Executor 203']);
  assert.deepEqual(r.lines.map((l) => l.result), ['Ok', 'Ok', 'Ok', 'Ok']);
  const seq2 = rig.state().sequences.find((s) => s.no === 2);
  assert.equal(seq2.active, true);
  assert.equal(seq2.currentCue, 3);

  for (const [actions, text] of [
    [[{ action: 'go', executor: '201' }, { action: 'goto', executor: '202' }], 'action=goto for executor 202 requires a cue number.'],
    [[{ action: 'goto', executor: '2.1', cue: 0 }],
      'argument "cue" in item 1 of "actions" must be a cue number above 0 with at most three decimals, got 0; nothing was sent.'],
    [[{ action: 'go', executor: '201' }, { action: 'GO', executor: '201' }], 'unknown action: GO'],
  ]) {
    r = await rig.run('ma3_playback', { actions });
    assert.deepEqual(r, { isError: true, text, lines: [] });
  }

  r = await rig.run('ma3_set_fader', { items: [{ executor: '201', value: 40 }, { executor: '2.1', value: 0 }] });
  assert.deepEqual(r, { isError: false, text: `Sent 2 command(s) via ${rig.dest}.`, lines: ok('Executor 201 At 40', 'Executor 2.1 At 0') });
  const execs = rig.state().executors;
  assert.equal(execs.find((e) => e.page === 1 && e.no === 201).fader, 40);
  assert.equal(execs.find((e) => e.page === 2 && e.no === 1).fader, 0);
  // Out of range is refused, not left to the console.
  r = await rig.run('ma3_set_fader', { items: [{ executor: '201', value: 150 }] });
  assert.deepEqual(r, { isError: true, lines: [],
    text: 'argument "value" in item 1 of "items" must be a number from 0 to 100, got 150; nothing was sent.' });
  assert.equal(rig.state().executors.find((e) => e.page === 1 && e.no === 201).fader, 40);
});

// Each row was a call that sent something other than what it asked for, or
// wiped show data without the confirmation the guard is there for. A refused
// row leaves the show exactly as it was; the others change what they name.
test('what reaches the console is what the call meant', { timeout: 300000 }, async (t) => {
  const rig = await startRig(t);
  const none = '; nothing was sent.';
  const refused = [
    // The guard.
    ['ma3_cmd', { commands: ['Store Sequence 1 Cue 1 /o'] }, refusal('Store Sequence 1 Cue 1 /o')],
    ['ma3_cmd', { commands: ['\u000bDelete Sequence 3'], confirm: true },
      'Refused (nothing sent): "\\vDelete Sequence 3" contains the control character U+000B; a console command line never needs one.'],
    ['ma3_cmd', { commands: ['Label Macro 1 "x"\nDelete Sequence 3'], confirm: true },
      'Refused (nothing sent): "Label Macro 1 \\"x\\"\\nDelete Sequence 3" contains the control character U+000A; a console command line never needs one.'],
    ['ma3_cmd', { commands: ['\u00a0Delete Sequence 3'] },
      'Refused (nothing sent): "\\u00a0Delete Sequence 3" looks destructive. Confirm intent with the user, then re-run with confirm=true.'],
    ['ma3_edit_macro', { macro: 9, lines: [{ command: 'Delete Sequence 2' }] },
      refusalNoConfirm('Set Macro 9.1 Property "Command" "Delete Sequence 2"')],
    ['ma3_set_macro_line', { macro: 1, line: 1, command: 'Del Seq 2' }, refusalNoConfirm('Set Macro 1.1 Property "Command" "Del Seq 2"')],
    ['ma3_set_cue_property', { items: [{ cue: 1, property: 'Command', value: 'Delete Sequence 2', sequence: 1 }] },
      refusalNoConfirm('Set Sequence 1 Cue 1 Property "Command" "Delete Sequence 2"')],
    ['ma3_cmd', { commands: ['Set Sequence 1 Cue 1 Property "Command" "Delete Sequence 2"'] },
      refusal('Set Sequence 1 Cue 1 Property "Command" "Delete Sequence 2"')],
    // Should the console split at a ";" inside quotes, this name would delete.
    ['ma3_set_cue_property', { items: [{ cue: 1, property: 'Name', value: 'Verse; Delete later', sequence: 1 }], verify: false },
      refusalNoConfirm('Set Sequence 1 Cue 1 Property "Name" "Verse; Delete later"')],
    // Quoting.
    ['ma3_store_cue', { cue: 1, sequence: 1, name: 'a" /o "', mode: 'merge' }, hasQuote('name')],
    ['ma3_edit_macro', { macro: 1, createLines: false, lines: [{ command: 'Label Macro 2 "x"' }] },
      'argument "command" in line 1 of "lines" holds a double quote, which a quoted console text cannot hold' + none],
    // Numbers.
    ['ma3_set_fader', { items: [{ executor: '201', value: '50' }] },
      'argument "value" in item 1 of "items" must be a number from 0 to 100, got "50"' + none],
    ['ma3_set_cue_property', { items: [{ cue: 1, property: 'Name', value: 'x', sequence: '3' }] },
      'argument "sequence" in item 1 of "items" must be a whole number from 1 on, got "3"' + none],
    ['ma3_store_cue', { cue: 1, sequence: -1 }, 'argument "sequence" must be a whole number from 1 on, got -1' + none],
    ['ma3_set_dimmer', { value: 1e6, selection: 'Fixture 1' },
      'argument "value" must be a number from 0 to 100 or a text such as "Full", got 1000000' + none],
    ['ma3_edit_macro', { macro: 2, createLines: false, lines: [{ command: 'Fixture 2' }, { wait: 'Go' }] },
      'missing required argument "command" in line 2 of "lines" (an empty text clears the line)' + none],
    ['ma3_select', { spec: '' }, 'argument "spec" must be a range text such as "1 Thru 10", got ""' + none],
  ];
  for (const [tool, args, text] of refused) {
    const before = rig.state();
    const r = await rig.run(tool, args);
    // A macro edit reads the macro's pool first; nothing else reaches the console.
    r.lines = r.lines.filter((l) => l.command !== TRIGGER);
    assert.deepEqual(r, { isError: true, text, lines: [] }, `${tool} ${JSON.stringify(args)}`);
    assert.deepEqual(rig.state(), before, `${tool} ${JSON.stringify(args)} left the show as it was`);
  }
  assert.deepEqual(rig.commands().filter((e) => e.kind !== 'query'), [], 'nothing of a refused call is sent');

  const sent = (n) => `Sent ${n} command(s) via ${rig.dest}.`;
  const meant = [
    // Cue numbers are decimals: 2.5 is not cue 2.
    ['ma3_store_cue', { cue: 2.5, sequence: 3, name: 'Half', verify: false }, ['Store Sequence 3 Cue 2.5 "Half" /NoConfirmation'],
      (s) => assert.deepEqual([cueOf(s, 3, 2.5)?.name, cueOf(s, 3, 2)?.name === 'Half'], ['Half', false])],
    ['ma3_set_cue_property', { items: [{ cue: 1.25, property: 'Name', value: 'Quarter', sequence: 3 }], verify: false },
      ['Set Sequence 3 Cue 1.25 Property "Name" "Quarter"'],
      (s) => assert.deepEqual([cueOf(s, 3, 1.25).name === 'Quarter', cueOf(s, 3, 1).name === 'Quarter'], [true, false])],
    ['ma3_playback', { actions: [{ action: 'goto', executor: '203', cue: 1.5 }] }, ['Goto Cue 1.5 Executor 203'],
      (s) => assert.equal(s.sequences.find((q) => q.no === 3).currentCue, 1.5)],
    // Numbers go out as plain decimals.
    ['ma3_set_dimmer', { value: '5e1', selection: 'Fixture 1' }, ['Fixture 1', 'At 50'],
      (s) => assert.equal(s.programmer['1'].Dimmer, 50)],
    // Confirmed, the short option does overwrite.
    ['ma3_cmd', { commands: ['Store Sequence 1 Cue 1 /o'], confirm: true, backup: false }, ['Store Sequence 1 Cue 1 /o'],
      (s) => assert.deepEqual(cueOf(s, 1, 1).values, { 1: { Dimmer: 50 } })],
  ];
  for (const [tool, args, lines, check] of meant) {
    const r = await rig.run(tool, args);
    assert.deepEqual(r, { isError: false, text: sent(lines.length), lines: ok(...lines) }, `${tool} ${JSON.stringify(args)}`);
    check(rig.state());
  }

  // Clearing a macro line is asked for with an empty command; the old texts are in the answer.
  let m = await rig.run('ma3_edit_macro', { macro: 2, createLines: false, lines: [{ command: 'Fixture 2' }, { command: '' }], verify: false });
  assert.deepEqual(m, {
    isError: false,
    text: `${sent(3)}\n\nLines of macro 2 overwritten, with their old texts:\nline 1: command "Fixture 1 Thru 400"\nline 2: command "At 0"`,
    lines: ok(TRIGGER, 'Store Macro 2', 'Set Macro 2.1 Property "Command" "Fixture 2"', 'Set Macro 2.2 Property "Command" ""'),
  });
  assert.deepEqual(rig.state().macros.find((q) => q.no === 2).lines.map((l) => l.command), ['Fixture 2', '']);

  // The stored cue is read back by its own number.
  const r = await rig.run('ma3_store_cue', { cue: 0.125, sequence: 3, name: 'Eighth' });
  assert.deepEqual(r, { isError: false, lines: ok('Store Sequence 3 Cue 0.125 "Eighth" /NoConfirmation', TRIGGER),
    text: 'Sent 1 command(s). Read back from the console:\ncount=1 sequence=3\ncues:\ndelay\tfade\tname\tno\ttrigTime\ttrigType\n' +
      '0\t0\tEighth\t0.125\t0\tGo' });
});

test('inspection tools read the show', { timeout: 120000 }, async (t) => {
  const rig = await startRig(t);
  const cases = [
    ['ma3_list_sequences', {}, 'count=3\nsequences:\ncueCount\tname\tno\n9\tMain Show\t1\n6\tStrobe Chase\t2\n8\tEncore\t3'],
    ['ma3_get_object', { address: 'Sequence 1 Cue 3' }, 'addr=Sequence 1 Cue 3 childCount=1 class=Cue name=Opening\nchildren:\nclass\tindex\tname\nPart\t1\tMain'],
    ['ma3_get_props', { addresses: ['Macro 1.1', 'Macro 1.2'], properties: ['Command', 'Wait'] },
      'count=2\nresults:\naddr\terror\tok\tprops.Command\tresolved\nMacro 1.1\t\ttrue\tClearAll\tMacro 1.1\nMacro 1.2\tnot found\tfalse\t\t'],
    ['ma3_list_presets', {}, 'poolCount=9\npools:\nname\tno\nDimmer\t1\nPosition\t2\nGobo\t3\nColor\t4\nBeam\t5\nFocus\t6\nControl\t7\nShapers\t8\nVideo\t9'],
    ['ma3_list_presets', { pool: 4 }, 'count=6 pool=4 poolName=Color\npresets:\nname\tno\nWhite\t1\nRed\t2\nGreen\t3\nBlue\t4\nAmber\t5\nMagenta\t6'],
    ['ma3_get_patch', { limit: 2 }, 'limit=2 returned=2 total=38\nfixtures:\ncid\tfid\tmode\tname\tpatch\ttype\n1\t1\tMode 0\tDim 1\t1.001\tGeneric Dimmer\n2\t2\tMode 0\tDim 2\t1.002\tGeneric Dimmer'],
    ['ma3_list_cues', { sequence: 2 }, null],
    ['ma3_get_selection', {}, 'count=0\nfixtures:\n(none)'],
    ['ma3_get_programmer', {}, null],
  ];
  for (const [tool, args, text] of cases) {
    const r = await rig.run(tool, args);
    assert.equal(r.isError, false, `${tool}: ${r.text}`);
    if (text !== null) assert.equal(r.text, text, tool);
    assert.deepEqual(r.lines, ok(TRIGGER), `${tool} sends nothing but the trigger`);
  }
  let r = await rig.call('ma3_get_props', { addresses: [1, 2], properties: ['Name'] });
  assert.equal(r.isError, true);
  assert.match(r.text, /^MA3 query "get_props_batch" failed: /);
  r = await rig.call('ma3_list_cues', { sequence: 99 });
  assert.equal(r.isError, true);
  assert.match(r.text, /^MA3 query "list_cues" failed: /);
  const queries = rig.commands().filter((e) => e.kind === 'query' && e.command === 'list_cues');
  assert.deepEqual(queries.map((e) => e.success), [true, false]);
});

// The SDK client checks every structuredContent against the tool's declared
// outputSchema once it has listed the tools, and throws on a mismatch or on a
// successful result without it: every call below is checked that way.
test('inspection tools answer typed data their output schemas accept', { timeout: 180000 }, async (t) => {
  const rig = await startRig(t);
  const { tools } = await rig.client.listTools();
  const typed = tools.filter((x) => x.outputSchema).map((x) => x.name).sort();
  assert.deepEqual(typed, ['ma3_get_object', 'ma3_get_patch', 'ma3_get_programmer', 'ma3_get_props', 'ma3_get_selection',
    'ma3_inspect_macro', 'ma3_list_cues', 'ma3_list_presets', 'ma3_list_sequences']);

  const typedCall = async (name, args) => {
    const r = await rig.client.callTool({ name, arguments: args });
    assert.equal(r.isError, undefined, `${name}: ${r.content[0].text}`);
    const data = r.structuredContent;
    assert.ok(data && typeof data === 'object' && !Array.isArray(data), `${name} has typed data`);
    // The text beside it is unchanged: compact JSON of the same data when it is not a table.
    if (r.content[0].text.startsWith('{')) assert.deepEqual(JSON.parse(r.content[0].text), data, name);
    return data;
  };
  const resource = async (uri) => JSON.parse((await rig.client.readResource({ uri })).contents[0].text);

  // The same queries as the resources: the same data.
  for (const [name, args, uri] of [
    ['ma3_list_sequences', {}, 'ma3://sequences'], ['ma3_get_patch', {}, 'ma3://patch'], ['ma3_list_presets', {}, 'ma3://presets'],
    ['ma3_get_selection', {}, 'ma3://selection'], ['ma3_list_cues', { sequence: 2 }, 'ma3://sequence/2/cues'],
  ]) {
    assert.deepEqual(await typedCall(name, args), await resource(uri), name);
  }

  assert.deepEqual(await typedCall('ma3_get_object', { address: 'Sequence 1 Cue 3' }), {
    addr: 'Sequence 1 Cue 3', childCount: 1, class: 'Cue', name: 'Opening', children: [{ class: 'Part', index: 1, name: 'Main' }],
  });
  let d = await typedCall('ma3_inspect_macro', { macro: 1 });
  assert.equal(d.macro, 1);
  assert.equal(d.lineCount, d.lines.length);
  d = await typedCall('ma3_list_cues', { sequence: 1, cues: [3, 99] });
  assert.equal(d.sequence, 1);
  assert.equal(d.cues[0].name, 'Opening');
  assert.deepEqual(d.cues[1], { no: 99, error: 'not found' });
  d = await typedCall('ma3_list_presets', { pool: 4 });
  assert.deepEqual([d.pool, d.poolName, d.count, d.presets.length], [4, 'Color', 6, 6]);
  d = await typedCall('ma3_get_patch', { limit: 2 });
  assert.deepEqual([d.total, d.returned, d.limit, d.fixtures.length], [38, 2, 2, 2]);

  // A map with no entries arrives as [] and the schemas accept it.
  d = await typedCall('ma3_get_props', { addresses: ['Macro 1.1', 'Macro 1.2'], properties: ['Command', 'NoSuchProperty'] });
  assert.deepEqual(d.results, [{ addr: 'Macro 1.1', resolved: 'Macro 1.1', ok: true, props: { Command: 'ClearAll' } },
    { addr: 'Macro 1.2', ok: false, error: 'not found' }]);
  d = await typedCall('ma3_get_props', { addresses: ['Macro 1.1'], properties: ['NoSuchProperty'] });
  assert.deepEqual(d.results[0].props, []);

  await rig.call('ma3_select', { spec: '1 Thru 2' });
  await rig.call('ma3_set_dimmer', { value: 50 });
  d = await typedCall('ma3_get_programmer', {});
  assert.equal(d.count, 2);
  assert.deepEqual(d.fixtures.map((f) => f.values), [{ Dimmer: 50 }, { Dimmer: 50 }]);
  d = await typedCall('ma3_get_programmer', { attributes: ['Gobo1'] });
  assert.deepEqual(d.attributes, ['Gobo1']);
  assert.deepEqual(d.fixtures.map((f) => f.values), [[], []]);

  // Failures carry no typed data.
  for (const [name, args] of [['ma3_list_cues', { sequence: 99 }], ['ma3_inspect_macro', {}], ['ma3_get_object', { address: 'Nothing 7' }]]) {
    const r = await rig.client.callTool({ name, arguments: args });
    assert.equal(r.isError, true, name);
    assert.equal(r.structuredContent, undefined, name);
  }
});

test('resources and the cue template answer indented JSON', { timeout: 120000 }, async (t) => {
  const rig = await startRig(t);
  const { resources } = await rig.client.listResources();
  assert.deepEqual(resources, [
    { uri: 'ma3://selection', name: 'Current selection', description: 'Live programmer fixture selection.', mimeType: 'application/json' },
    { uri: 'ma3://patch', name: 'Patch', description: 'Patched fixtures (FID/name/type/mode/address).', mimeType: 'application/json' },
    { uri: 'ma3://presets', name: 'Preset pools', description: 'All preset pools (number + feature name).', mimeType: 'application/json' },
    { uri: 'ma3://sequences', name: 'Sequences', description: 'All sequences with number, name, and cue count.', mimeType: 'application/json' },
  ]);
  const { resourceTemplates } = await rig.client.listResourceTemplates();
  assert.deepEqual(resourceTemplates, [
    { uriTemplate: 'ma3://sequence/{seq}/cues', name: 'Cues of a sequence', description: 'Cues of sequence {seq}: number, name, trigger, command.' },
  ]);

  const read = async (uri) => {
    const { contents } = await rig.client.readResource({ uri });
    assert.equal(contents.length, 1);
    assert.equal(contents[0].uri, uri);
    assert.equal(contents[0].mimeType, 'application/json');
    const data = JSON.parse(contents[0].text);
    // Two-space indentation, keys in order, <>& escaped: the shared writer's form.
    const want = JSON.stringify(sortKeys(data), null, 2).replace(/</g, '\\u003c').replace(/>/g, '\\u003e').replace(/&/g, '\\u0026');
    assert.equal(contents[0].text, want, uri);
    return data;
  };
  assert.deepEqual((await read('ma3://sequences')).sequences.map((s) => [s.no, s.name]), [[1, 'Main Show'], [2, 'Strobe Chase'], [3, 'Encore']]);
  assert.equal((await read('ma3://patch')).total, 38);
  assert.equal((await read('ma3://presets')).poolCount, 9);
  assert.equal((await read('ma3://selection')).count, 0);
  const cues = await read('ma3://sequence/2/cues');
  assert.equal(cues.sequence, 2);
  assert.equal(cues.count, cues.cues.length);
  const listed = cues.cues.map((c) => c.no);
  for (const c of rig.state().sequences.find((s) => s.no === 2).cues) assert.ok(listed.includes(c.no), `cue ${c.no}`);

  await assert.rejects(rig.client.readResource({ uri: 'ma3://sequence/99/cues' }), (e) => {
    assert.match(e.message, /MA3 query "list_cues" failed: /);
    return true;
  });
});

function sortKeys(v) {
  if (Array.isArray(v)) return v.map(sortKeys);
  if (v && typeof v === 'object') return Object.fromEntries(Object.keys(v).sort().map((k) => [k, sortKeys(v[k])]));
  return v;
}

test('control tools missing a required argument are refused with nothing sent', { timeout: 120000 }, async (t) => {
  const rig = await startRig(t);
  const cases = [
    ['ma3_set_dimmer', { selection: 'Fixture 1' }, 'missing required argument "value"; nothing was sent.'],
    ['ma3_set_attribute', { value: 45 }, 'missing required argument "attribute"; nothing was sent.'],
    ['ma3_set_attribute', { attribute: 'Pan', value: null }, 'missing required argument "value"; nothing was sent.'],
    ['ma3_edit_macro', { name: 'x', lines: [{ command: 'Clear' }] }, 'missing required argument "macro"; nothing was sent.'],
    ['ma3_set_macro_line', { macro: 1, command: 'Clear' }, 'missing required argument "line"; nothing was sent.'],
    ['ma3_set_macro_line', { macro: 1, line: 1 }, 'missing required argument "command"; nothing was sent.'],
    ['ma3_store_cue', { sequence: 1 }, 'missing required argument "cue"; nothing was sent.'],
    ['ma3_set_cue_property', { items: [{ cue: 1, property: 'Name', value: 'a', sequence: 1 }, { cue: 2, value: 'b' }] },
      'missing required argument "property" in item 2 of "items"; nothing was sent.'],
    ['ma3_playback', { actions: [{ action: 'go' }] }, 'missing required argument "executor" in item 1 of "actions"; nothing was sent.'],
    ['ma3_set_fader', { items: [{ executor: '201', value: 10 }, { executor: '202' }] },
      'missing required argument "value" in item 2 of "items"; nothing was sent.'],
  ];
  const macrosBefore = rig.state().macros;
  for (const [tool, args, text] of cases) {
    const r = await rig.run(tool, args);
    assert.deepEqual(r, { isError: true, text, lines: [] }, tool);
  }
  assert.deepEqual(rig.state().macros, macrosBefore);
  assert.deepEqual(rig.commands(), [], 'nothing of a refused call is logged');
});

test('the announced tools match the golden file', { timeout: 60000 }, async (t) => {
  const rig = await startRig(t);
  const golden = JSON.parse(fs.readFileSync(path.join(SOURCE_DIR, 'tests', 'data', 'tools_list.json'), 'utf8')).tools;
  const pending = new Set(['ma3_report', 'ma3_read_export', 'ma3_export_xml', 'ma3_read_xml_file']);
  const { tools } = await rig.client.listTools();
  const byName = new Map(golden.map((g) => [g.name, g]));
  for (const tool of tools) {
    assert.ok(byName.has(tool.name), `announced but not in the golden file: ${tool.name}`);
    assert.deepEqual(sortKeys(tool), sortKeys(byName.get(tool.name)), tool.name);
  }
  const names = new Set(tools.map((x) => x.name));
  for (const g of golden) if (!pending.has(g.name)) assert.ok(names.has(g.name), `not announced: ${g.name}`);
});
