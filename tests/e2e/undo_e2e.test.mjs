// The undo net end to end: velkora --mcp against ma3sim running the real
// plugin. A confirmed destructive line is sent only after the plugin has
// exported what it names into the exports folder's undo/ folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { TRIGGER, requireConsole, startRig } from './console.mjs';

requireConsole();

const undoDir = (rig) => path.join(rig.shared, 'exports', 'undo');
const backups = (rig) => (fs.existsSync(undoDir(rig)) ? fs.readdirSync(undoDir(rig)).sort() : []);
const stamp = String.raw`\d{8}T\d{6}Z(-\d+)?\.xml`;

test('a confirmed delete is sent only after its backup is on disk', { timeout: 180000 }, async (t) => {
  const rig = await startRig(t);
  const before = rig.state().sequences.find((s) => s.no === 1);
  assert.ok(before.cues.length > 1);

  const r = await rig.run('ma3_cmd', { commands: ['Delete Sequence 1'], confirm: true });
  assert.equal(r.isError, false, r.text);
  const files = backups(rig);
  assert.equal(files.length, 1);
  assert.match(files[0], new RegExp(`^Sequence_1-${stamp}$`));
  assert.ok(r.text.startsWith(`Sent 1 command(s) via ${rig.dest}.`), r.text);
  assert.ok(r.text.includes(`- ${files[0]} (Sequence 1)`), r.text);
  assert.ok(r.text.includes(`ma3_restore_backup(file="${files[0]}", confirm=true)`), r.text);

  // The plugin run that wrote the backup came first, and the file was there
  // before the console received the delete.
  assert.deepEqual(r.lines.map((l) => l.command), [TRIGGER, 'Delete Sequence 1']);
  const deleted = JSON.parse(fs.readFileSync(rig.simLog, 'utf8').trim().split('\n')
    .find((l) => JSON.parse(l).command === 'Delete Sequence 1'));
  const written = fs.statSync(path.join(undoDir(rig), files[0])).mtimeMs;
  assert.ok(written <= Date.parse(deleted.time), `${written} > ${deleted.time}`);
  assert.equal(rig.state().sequences.find((s) => s.no === 1), undefined);

  // The backup holds every cue with its content, in the console's XML.
  const xml = fs.readFileSync(path.join(undoDir(rig), files[0]), 'utf8');
  assert.match(xml, /<Sequence No="1" Name="Main Show"/);
  assert.equal((xml.match(/<Cue No="/g) ?? []).length, before.cues.length + 1); // and CueZero

  // The command log names the backup beside the line it was made for.
  const entry = rig.commands().find((e) => e.command === 'Delete Sequence 1');
  assert.deepEqual(entry.backup, [`undo/${files[0]}`]);
  // The listing shows the undo folder, and a backup reads back by that name.
  const listed = await rig.call('ma3_read_export', {});
  assert.ok(listed.text.includes(`- undo/${files[0]} (`), listed.text);
  const read = await rig.call('ma3_read_export', { filename: `undo/${files[0]}`, grep: 'Main Show' });
  assert.equal(read.isError, false, read.text);

  // The restore needs confirm, then brings every cue back as it was.
  let res = await rig.call('ma3_restore_backup', { file: files[0] });
  assert.deepEqual(res, {
    text: `Refused (nothing sent): restoring "${files[0]}" replaces what "Sequence 1" holds now. Confirm intent ` +
      'with the user, then re-run with confirm=true.',
    isError: true,
  });
  res = await rig.call('ma3_restore_backup', { file: files[0], confirm: true });
  assert.equal(res.isError, false, res.text);
  assert.ok(res.text.startsWith(`Restored "Sequence 1" from undo/${files[0]}.\n\nRead back: {`), res.text);
  assert.ok(res.text.includes('"name":"Main Show"'), res.text);
  await rig.settle();
  const after = rig.state().sequences.find((s) => s.no === 1);
  assert.deepEqual(after.cues, before.cues);
  assert.equal(after.name, before.name);
  assert.equal(after.commandEnable, before.commandEnable);
  // Nothing existed to back up before the restore, so no file was added.
  assert.deepEqual(backups(rig), files);

  // A second restore over the restored sequence backs that one up first.
  res = await rig.call('ma3_restore_backup', { file: files[0], confirm: true });
  assert.equal(res.isError, false, res.text);
  assert.equal(backups(rig).length, 2);
  assert.deepEqual(rig.state().sequences.find((s) => s.no === 1).cues, before.cues);
});

test('a restore reads nothing outside undo/', { timeout: 120000 }, async (t) => {
  const rig = await startRig(t);
  fs.mkdirSync(path.join(rig.shared, 'exports'), { recursive: true });
  fs.writeFileSync(path.join(rig.shared, 'exports', 'Macro_1-20261217T211500Z.xml'), '<GMA3><Macro Name="x"/></GMA3>');
  const notInUndo = 'file must be a backup in the exports folder\'s undo/ folder, not a path.';
  for (const file of ['../Macro_1-20261217T211500Z.xml', 'undo/../Macro_1-20261217T211500Z.xml',
    '..\\Macro_1-20261217T211500Z.xml', `${rig.shared}/exports/Macro_1-20261217T211500Z.xml`]) {
    const r = await rig.step('ma3_restore_backup', { file, confirm: true });
    assert.deepEqual(r, { text: notInUndo, isError: true, lines: [] }, file);
  }
  let r = await rig.step('ma3_restore_backup', { file: 'commands.jsonl', confirm: true });
  assert.deepEqual(r, { text: '"commands.jsonl" is not the name of a backup', isError: true, lines: [] });
  // A backup's name that is not in undo/ is not found there.
  r = await rig.step('ma3_restore_backup', { file: 'Macro_1-20261217T211500Z.xml', confirm: true });
  assert.equal(r.isError, true);
  assert.ok(r.text.startsWith('open '), r.text);
  assert.deepEqual(r.lines, []);
  assert.equal(rig.state().macros.find((m) => m.no === 1).name, 'Clear All');
});

test('overwrites, ranges and macro lines are backed up; missing objects need none', { timeout: 180000 }, async (t) => {
  const rig = await startRig(t);
  let r = await rig.run('ma3_cmd', { commands: ['Fixture 1; At 50', 'Store Sequence 1 Cue 2 /o'], confirm: true });
  assert.equal(r.isError, false, r.text);
  assert.equal(backups(rig).filter((f) => f.startsWith('Sequence_1-')).length, 1);

  r = await rig.run('ma3_cmd', { commands: ['Delete Macro 1 Thru 3'], confirm: true });
  assert.equal(r.isError, false, r.text);
  for (const no of [1, 2, 3]) assert.equal(backups(rig).filter((f) => f.startsWith(`Macro_${no}-`)).length, 1, no);
  assert.deepEqual(rig.state().macros.map((m) => m.no), [4, 5]);
  // Macro 40 does not exist: no backup, and the line goes out.
  const count = backups(rig).length;
  r = await rig.run('ma3_cmd', { commands: ['Delete Macro 40'], confirm: true });
  assert.equal(r.text, `Sent 1 command(s) via ${rig.dest}.`);
  assert.equal(backups(rig).length, count);

  // A destructive text stored in a macro line: the macro is backed up when the line is stored.
  r = await rig.run('ma3_cmd', { commands: ['Set Macro 4.1 Property "Command" "Delete Sequence 3"'], confirm: true });
  assert.equal(r.isError, false, r.text);
  assert.equal(backups(rig).filter((f) => f.startsWith('Macro_4-')).length, 1);
  assert.ok(r.text.includes('(Macro 4)'), r.text);

  // What cannot be exported is refused, and nothing is sent.
  r = await rig.run('ma3_cmd', { commands: ['Clear', 'Delete Fixture 1'], confirm: true });
  assert.deepEqual(r, {
    text: 'Refused (nothing sent): no backup could be made before "Delete Fixture 1": "Fixture" objects cannot ' +
      'be exported for a backup. If the user agrees to go ahead without one, repeat the call with backup=false.',
    isError: true,
    lines: [],
  });
});

test('without the plugin nothing destructive is sent, unless backup is false', { timeout: 180000 }, async (t) => {
  // A trigger that runs no plugin: the console answers no query.
  const rig = await startRig(t, { env: { MA3_PLUGIN_TRIGGER: 'Plugin "Absent"' } });
  let r = await rig.call('ma3_cmd', { commands: ['Delete Sequence 2'], confirm: true });
  assert.equal(r.isError, true);
  assert.ok(r.text.startsWith('Refused (nothing sent): no backup could be made before "Delete Sequence 2": '), r.text);
  assert.ok(r.text.endsWith('If the user agrees to go ahead without one, repeat the call with backup=false.'), r.text);
  await rig.settle();
  assert.ok(!rig.log().some((l) => l.command === 'Delete Sequence 2'));
  assert.ok(rig.state().sequences.some((s) => s.no === 2));

  r = await rig.call('ma3_cmd', { commands: ['Delete Sequence 2'], confirm: true, backup: false });
  assert.deepEqual(r, { text: `Sent 1 command(s) via ${rig.dest}.`, isError: false });
  await rig.settle();
  assert.ok(!rig.state().sequences.some((s) => s.no === 2));
  assert.deepEqual(backups(rig), []);
});
