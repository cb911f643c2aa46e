// The report and export tools through the official MCP SDK client against
// velkora --mcp, which reads the show from ma3sim (the console stand-in)
// through the real plugin installed by velkora --install-plugin. Reports and
// exports land in the exports folder of the shared directory the plugin and
// Velkora share; every check compares the files, the tool's text and the show
// that ma3sim holds.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { exePath, requireConsole, startRig } from './console.mjs';
import { SOURCE_DIR, tempDir } from './lib.mjs';

requireConsole();

const exportsOf = (rig) => path.join(rig.shared, 'exports');
const read = (rig, name) => fs.readFileSync(path.join(exportsOf(rig), name), 'utf8');
const lines = (text) => text.replace(/\n+$/, '').split('\n');
const firstLine = (text) => text.slice(0, text.indexOf('\n'));
const queries = (rig) => rig.commandLog().filter((e) => e.kind === 'query').map((e) => [e.command, e.success]);
// A CSV cell as the report writes it: quoted when it holds a quote, comma or line feed.
const csvCell = (s) => (/[",\n]/.test(s) ? `"${s.replaceAll('"', '""')}"` : s);
const cueNo = (n) => String(n);
// How many Cue elements an export holds (the console adds its OffCue and CueZero).
const xmlCues = (text) => (text.match(/<Cue[ />]/g) ?? []).length;

test('every report kind on the demo show', { timeout: 180000 }, async (t) => {
  const rig = await startRig(t);
  const state = rig.state();
  const dir = exportsOf(rig);

  // Cue list: one CSV row per cue of the sequence, a digest of at most ten rows.
  const seq1 = state.sequences.find((s) => s.no === 1);
  let r = await rig.call('ma3_report', { kind: 'cuelist', sequence: 1 });
  assert.equal(r.isError, false, r.text);
  assert.equal(firstLine(r.text), 'Cue List — Sequence 1');
  assert.ok(r.text.includes(`\nSummary: ${exePath(path.join(dir, 'cuelist-seq1.md'))}\n`), r.text);
  assert.ok(r.text.includes(`\nData:    ${exePath(path.join(dir, 'cuelist-seq1.csv'))} (`), r.text);
  const cueCsv = lines(read(rig, 'cuelist-seq1.csv'));
  assert.equal(cueCsv[0], 'Cue,Name,Trig,Time,Fade,Delay,Command');
  for (const cue of seq1.cues) {
    const row = [cueNo(cue.no), cue.name, cue.trigType, cue.trigTime, cue.fade, cue.delay, cue.command].map(String).map(csvCell).join(',');
    assert.ok(cueCsv.includes(row), `${row} in\n${cueCsv.join('\n')}`);
  }
  assert.ok(read(rig, 'cuelist-seq1.md').startsWith('# Cue List — Sequence 1'), read(rig, 'cuelist-seq1.md'));
  assert.ok(read(rig, 'cuelist-seq1.md').includes('cuelist-seq1.csv'));

  // Patch: every fixture of every stage, cut to the limit when one is given.
  const fixtures = state.stages.flatMap((s) => s.fixtures);
  r = await rig.call('ma3_report', { kind: 'patch' });
  assert.equal(r.isError, false, r.text);
  assert.equal(firstLine(r.text), `Patch Sheet — ${fixtures.length} fixtures`);
  const patchCsv = lines(read(rig, 'patch.csv'));
  assert.equal(patchCsv[0], 'FID,CID,Name,Type,Mode,Patch');
  assert.equal(patchCsv.length, fixtures.length + 1);
  for (const f of fixtures) {
    assert.ok(patchCsv.some((l) => l.startsWith(`${f.fid},`) && l.endsWith(`,${csvCell(f.name)},${f.type},${f.mode},${f.patch}`)), `fixture ${f.fid}`);
  }
  assert.ok(r.text.includes(`${fixtures.length - 10} more rows in patch.csv.`), r.text);
  assert.ok(r.text.includes('The rows were NOT all returned here.'), r.text);

  r = await rig.call('ma3_report', { kind: 'patch', limit: 5 });
  assert.equal(firstLine(r.text), `Patch Sheet — ${fixtures.length} fixtures (showing 5 of ${fixtures.length})`);
  assert.equal(lines(read(rig, 'patch.csv')).length, 6);
  assert.ok(!r.text.includes('more rows'), r.text);

  // Show overview: only show.md, no data file, no rows.
  const before = fs.readdirSync(dir).sort();
  r = await rig.call('ma3_report', { kind: 'show' });
  assert.equal(r.isError, false, r.text);
  assert.equal(lines(r.text)[0], 'Show Overview');
  assert.equal(lines(r.text)[1], `Summary: ${exePath(path.join(dir, 'show.md'))}`);
  assert.ok(!r.text.includes('Data:'), r.text);
  assert.ok(!r.text.includes('First '), r.text);
  const cueTotal = state.sequences.reduce((n, s) => n + s.cues.length, 0);
  assert.ok(r.text.includes(`- ${state.sequences.length} sequences, `), r.text);
  assert.ok(r.text.includes(`- ${state.macros.length} macros, `), r.text);
  assert.deepEqual(fs.readdirSync(dir).sort(), [...before, 'show.md'].sort());
  const show = read(rig, 'show.md');
  for (const s of state.sequences) assert.ok(show.includes(s.name), s.name);
  for (const m of state.macros) assert.ok(show.includes(m.name), m.name);
  assert.ok(cueTotal > 0);

  // Each report read the console once per query, all logged as successes.
  assert.deepEqual(queries(rig), [
    ['list_cues', true], ['get_patch', true], ['get_patch', true],
    ['list_sequences', true], ['list_macros', true], ['list_presets', true], ['get_patch', true],
  ]);
  // Reports only read: the console ran nothing but the plugin.
  assert.ok(rig.log().every((e) => e.command === 'Plugin "Velkora"'), JSON.stringify(rig.log()));
});

test('exports of a sequence and a macro, drilled into and tabulated', { timeout: 180000 }, async (t) => {
  const rig = await startRig(t);
  const state = rig.state();
  const dir = exportsOf(rig);
  const seq1 = state.sequences.find((s) => s.no === 1);
  const macro = state.macros.find((m) => m.lines.length >= 2);

  let r = await rig.call('ma3_export_xml', { address: 'Sequence 1' });
  assert.equal(r.isError, false, r.text);
  const seqFile = path.join(dir, 'Sequence_1.xml');
  assert.equal(firstLine(r.text), `Exported "Sequence 1" -> ${exePath(seqFile)} (${fs.statSync(seqFile).size} bytes)`);
  const exportedCues = xmlCues(read(rig, 'Sequence_1.xml'));
  assert.ok(exportedCues >= seq1.cues.length);
  assert.ok(r.text.includes(`\n\nSequence_1.xml contains (root: GMA3):\n- Cue ×${exportedCues}\n`), r.text);
  assert.ok(r.text.endsWith('ma3_report(kind="xml", filename="Sequence_1.xml", element=…), drill into a subtree with ma3_read_xml_file, or grep it with ma3_read_export.'), r.text);

  r = await rig.call('ma3_export_xml', { address: `Macro ${macro.no}`, filename: 'my-macro.xml' });
  assert.equal(r.isError, false, r.text);
  assert.ok(fs.existsSync(path.join(dir, 'my-macro.xml')));
  assert.ok(r.text.includes(`- MacroLine ×${macro.lines.length}\n`), r.text);
  assert.deepEqual(queries(rig), [['export_object', true], ['export_object', true]]);

  // Drill by path: the sequence's first cue (ma3sim writes the OffCue first).
  r = await rig.call('ma3_read_xml_file', { filename: 'Sequence_1.xml' });
  assert.equal(firstLine(r.text), 'Sequence_1.xml contains (root: GMA3):');
  r = await rig.call('ma3_read_xml_file', { filename: 'Sequence_1.xml', path: 'GMA3.Sequence' });
  assert.equal(r.isError, false, r.text);
  const head = `${exePath(seqFile)} → GMA3.Sequence:\n\n`;
  assert.ok(r.text.startsWith(head), r.text);
  const tree = JSON.parse(r.text.slice(head.length));
  assert.equal(tree.Name, seq1.name);
  const cueNames = tree.Cue.map((c) => c.Name);
  for (const c of seq1.cues) assert.ok(cueNames.includes(c.name), c.name);

  r = await rig.call('ma3_read_xml_file', { filename: 'Sequence_1.xml', path: 'GMA3.Sequence', maxBytes: 40 });
  assert.equal(r.text, `${exePath(seqFile)} → GMA3.Sequence (truncated at 40 bytes — narrow the path, or raise maxBytes):\n\n` +
    `${JSON.stringify(tree, null, 2).slice(0, 40)}\n…[truncated]`);
  r = await rig.call('ma3_read_xml_file', { filename: 'Sequence_1.xml', path: 'Show.Sequence' });
  assert.deepEqual(r, { isError: true, text: 'path starts with "Show", but the document root is "GMA3"' });
  r = await rig.call('ma3_read_xml_file', { filename: 'Sequence_1.xml', path: 'GMA3.Macro' });
  assert.deepEqual(r, { isError: true, text: '"GMA3" has no child "Macro". Available: Sequence' });

  // Tabulate: every Cue element, found ignoring case.
  r = await rig.call('ma3_report', { kind: 'xml', filename: 'Sequence_1.xml', element: 'Cue' });
  assert.equal(r.isError, false, r.text);
  assert.equal(firstLine(r.text), `Cue — ${exportedCues} elements from Sequence_1.xml`);
  const csv = lines(read(rig, 'Sequence_1-Cue.csv'));
  assert.equal(csv.length, exportedCues + 1);
  for (const c of seq1.cues) assert.ok(csv.some((l) => l.split(',').includes(csvCell(c.name))), c.name);
  r = await rig.call('ma3_report', { kind: 'xml', filename: 'my-macro.xml', element: 'macroline' });
  assert.equal(r.isError, false, r.text);
  assert.equal(lines(read(rig, 'my-macro-macroline.csv')).length, macro.lines.length + 1);
  r = await rig.call('ma3_report', { kind: 'xml', filename: 'my-macro.xml', element: 'Fixture' });
  assert.equal(r.isError, true);
  assert.ok(r.text.startsWith('my-macro.xml contains no "Fixture" elements.\n\nmy-macro.xml contains (root: GMA3):\n'), r.text);

  // An object the console does not have: the plugin's error, nothing written.
  const files = fs.readdirSync(dir).sort();
  r = await rig.call('ma3_export_xml', { address: 'Sequence 777' });
  assert.deepEqual(r, { isError: true, text: 'MA3 query "export_object" failed: object not found: Sequence 777' });
  assert.deepEqual(fs.readdirSync(dir).sort(), files);
});

test('reading exports back by range and grep, and the refusals', { timeout: 180000 }, async (t) => {
  const rig = await startRig(t);
  const dir = exportsOf(rig);

  let r = await rig.call('ma3_read_export', {});
  assert.deepEqual(r, { isError: false, text: 'No exports yet. Generate one with ma3_report or ma3_export_xml.' });

  await rig.call('ma3_report', { kind: 'patch' });
  await rig.call('ma3_export_xml', { address: 'Sequence 2' });
  r = await rig.call('ma3_read_export', {});
  assert.equal(r.isError, false);
  const listed = lines(r.text);
  assert.equal(listed[0], `Exports folder: ${exePath(dir)}`);
  assert.deepEqual(listed.slice(2, 5).map((l) => l.replace(/ \(.*$/, '')), ['- Sequence_2.xml', '- patch.csv', '- patch.md']);
  assert.match(listed[3], /^- patch\.csv \(\d+ bytes, modified \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)\)$/);
  assert.equal(listed.at(-1), 'Read one with ma3_read_export(filename=…), narrowing with rows or grep.');

  const csv = read(rig, 'patch.csv');
  const all = lines(csv);
  const numbered = (from, to) => all.slice(from - 1, to).map((l, i) => `${String(from + i).padStart(6)}  ${l}\n`).join('');
  r = await rig.call('ma3_read_export', { filename: 'patch.csv', rows: '11-15' });
  assert.deepEqual(r, {
    isError: false,
    text: `patch.csv — ${all.length} lines, ${Buffer.byteLength(csv)} bytes\nLines 11–15 of ${all.length}\n\n${numbered(11, 15)}`,
  });
  r = await rig.call('ma3_read_export', { filename: 'patch.csv', rows: '0-2' });
  assert.ok(r.text.endsWith(numbered(1, 2)), r.text);

  // Case-insensitive grep, counted and listed with the file's line numbers.
  r = await rig.call('ma3_read_export', { filename: 'patch.csv', grep: 'PROFILE spot' });
  const hits = all.map((l, i) => [i + 1, l]).filter(([, l]) => /profile spot/i.test(l));
  assert.ok(hits.length > 1);
  assert.equal(r.text, `patch.csv — ${all.length} lines, ${Buffer.byteLength(csv)} bytes\n` +
    `Lines 1–${all.length} matching "PROFILE spot": ${hits.length}\n\n` +
    hits.map(([n, l]) => `${String(n).padStart(6)}  ${l}\n`).join(''));
  r = await rig.call('ma3_read_export', { filename: 'patch.csv', grep: 'spot', maxBytes: 1 });
  assert.ok(r.text.includes('matching "spot": 2\n\n'), r.text);
  assert.ok(r.text.endsWith('\n\n…stopped at maxBytes (1). Narrow with rows or grep, or raise maxBytes.'), r.text);
  r = await rig.call('ma3_read_export', { filename: 'Sequence_2.xml', grep: '<cue ' });
  const seq2 = rig.state().sequences.find((s) => s.no === 2);
  const seq2Cues = xmlCues(read(rig, 'Sequence_2.xml'));
  assert.ok(seq2Cues >= seq2.cues.length);
  assert.ok(r.text.includes(`matching "<cue ": ${seq2Cues}\n`), r.text);

  // The refusals: nothing outside the folder, no bad pattern, no empty range.
  fs.writeFileSync(path.join(rig.shared, 'secret.txt'), 'not an export');
  const notAPath = 'filename must be a file in the exports folder, not a path.';
  for (const [tool, args, text] of [
    ['ma3_read_export', { filename: '../secret.txt' }, notAPath],
    ['ma3_read_export', { filename: 'sub\\patch.csv' }, notAPath],
    ['ma3_read_export', { filename: '..' }, notAPath],
    ['ma3_read_export', { filename: 'patch.csv', rows: '500-' }, `rows: "500-" selects nothing (the file has ${all.length} lines)`],
    ['ma3_read_export', { filename: 'patch.csv', rows: 'ten' }, 'rows: "ten" is not a line range like "11-60"'],
    ['ma3_export_xml', { address: 'Sequence 1', filename: '../Sequence_1.xml' }, notAPath],
    ['ma3_read_xml_file', { filename: '../secret.txt' }, 'filename must be a file in the exports folder, not a path'],
    ['ma3_report', { kind: 'xml', filename: '/etc/passwd', element: 'x' }, 'filename must be a file in the exports folder, not a path'],
    ['ma3_report', { kind: 'banana' }, 'unknown report kind: "banana" (expected cuelist, patch, show, or xml)'],
    ['ma3_report', { kind: 'cuelist' }, 'kind=cuelist requires a sequence number.'],
  ]) {
    r = await rig.call(tool, args);
    assert.deepEqual(r, { isError: true, text }, `${tool} ${JSON.stringify(args)}`);
  }
  r = await rig.call('ma3_read_export', { filename: 'patch.csv', grep: '[' });
  assert.equal(r.isError, true);
  assert.match(r.text, /^grep: missing \]/);
  // None of the refused calls reached the console.
  assert.deepEqual(queries(rig), [['get_patch', true], ['export_object', true]]);
});

// A show far larger than the demo: a thousand more fixtures over many
// universes, a sequence of a thousand cues, and hundreds of macros. (The
// stand-in's answers grow faster than linearly with the show, so the sizes
// stay well inside the read-back time-out on a loaded machine.)
function largeShow(fixtures, cues) {
  const show = JSON.parse(fs.readFileSync(path.join(SOURCE_DIR, 'tools/ma3sim/shows/demo.json'), 'utf8'));
  const types = [['Generic Dimmer', 'Mode 0', 1], ['LED Par RGBW', '8 Channel', 8], ['Profile Spot', 'Standard', 24]];
  const list = [];
  let universe = 10, address = 1; // the demo's own fixtures use the first universes
  for (let i = 0; i < fixtures; i++) {
    const [type, mode, width] = types[i % types.length];
    if (address + width - 1 > 512) { universe += 1; address = 1; }
    // FIDs with gaps: every tenth number is left out.
    const fid = 1000 + i + Math.floor(i / 9);
    list.push({ fid, cid: i + 1, name: `${type} ${i + 1}`, type, mode, patch: `${universe}.${String(address).padStart(3, '0')}` });
    address += width;
  }
  show.stages.push({ no: 9, name: 'Arena', fixtures: list });
  const trig = ['Go', 'Follow', 'Time'];
  show.sequences.push({
    no: 50, name: 'Big "Tour" Show, Act 1', commandEnable: true,
    cues: Array.from({ length: cues }, (_, k) => ({
      no: k + 1 + (k % 7 === 0 ? 0.5 : 0), name: k % 5 === 0 ? '' : `Look ${k + 1}`, trigType: trig[k % 3],
      trigTime: k % 3 === 2 ? 4 : 0, fade: (k % 4) + 0.5, delay: 0, command: k % 50 === 0 ? `Go+ Macro ${k % 9 + 1}` : '',
    })),
  });
  for (let m = 100; m < 400; m++) show.macros.push({ no: m, name: `Macro ${m}`, lines: [{ command: 'ClearAll', wait: null }] });
  const file = path.join(tempDir(), 'large-show.json');
  fs.writeFileSync(file, JSON.stringify(show));
  return { file, list: show.stages.flatMap((s) => s.fixtures), show };
}

test('reports on a large generated show', { timeout: 600000 }, async (t) => {
  const { file, list, show } = largeShow(1000, 1000);
  const rig = await startRig(t, { show: file });
  const dir = exportsOf(rig);

  // Without a limit the plugin lists its default 1000 and says how many there are.
  let r = await rig.call('ma3_report', { kind: 'patch' });
  assert.equal(firstLine(r.text), `Patch Sheet — ${list.length} fixtures (showing 1000 of ${list.length})`);

  r = await rig.call('ma3_report', { kind: 'patch', limit: 5000 });
  assert.equal(r.isError, false, r.text);
  assert.equal(firstLine(r.text), `Patch Sheet — ${list.length} fixtures`);
  assert.equal(lines(read(rig, 'patch.csv')).length, list.length + 1);
  assert.ok(r.text.length < 5000, `digest of ${r.text.length} bytes`);
  assert.ok(r.text.includes(`- FIDs ${Math.min(...list.map((f) => f.fid))}–${list.at(-1).fid} (${list.length} fixtures)\n`), r.text);
  assert.ok(r.text.includes('\n- Gaps: '), r.text);

  // The whole sequence as XML first: it tells how many cues the console holds
  // (its OffCue and CueZero included).
  const big = show.sequences.find((s) => s.no === 50);
  r = await rig.call('ma3_export_xml', { address: 'Sequence 50' });
  assert.equal(r.isError, false, r.text);
  const bigCues = xmlCues(read(rig, 'Sequence_50.xml'));
  assert.ok(bigCues >= big.cues.length);
  assert.ok(r.text.includes(`- Cue ×${bigCues}\n`), r.text);

  r = await rig.call('ma3_report', { kind: 'cuelist', sequence: 50 });
  assert.equal(r.isError, false, r.text);
  assert.equal(firstLine(r.text), 'Cue List — Sequence 50');
  assert.equal(lines(read(rig, 'cuelist-seq50.csv')).length, bigCues + 1);
  assert.ok(r.text.includes(`${bigCues - 10} more rows in cuelist-seq50.csv.`), r.text);
  assert.ok(r.text.length < 5000, `digest of ${r.text.length} bytes`);

  r = await rig.call('ma3_report', { kind: 'show' });
  assert.equal(r.isError, false, r.text);
  assert.ok(r.text.includes(`- ${show.macros.length} macros, `), r.text);
  assert.ok(read(rig, 'show.md').includes('Big "Tour" Show, Act 1'));

  // Tabulated and read back in slices.
  r = await rig.call('ma3_report', { kind: 'xml', filename: 'Sequence_50.xml', element: 'cue' });
  assert.equal(r.isError, false, r.text);
  assert.equal(lines(read(rig, 'Sequence_50-cue.csv')).length, bigCues + 1);
  r = await rig.call('ma3_read_xml_file', { filename: 'Sequence_50.xml', path: 'GMA3.Sequence' });
  assert.equal(r.isError, false, r.text);
  assert.ok(r.text.endsWith('\n…[truncated]'));
  assert.ok(r.text.includes('(truncated at 100000 bytes — narrow the path, or raise maxBytes)'));
  assert.ok(r.text.length < 101000, `${r.text.length} bytes`);

  // The default cap keeps a read of the whole CSV small.
  r = await rig.call('ma3_read_export', { filename: 'patch.csv' });
  assert.ok(r.text.endsWith('…stopped at maxBytes (50000). Narrow with rows or grep, or raise maxBytes.'), r.text.slice(-200));
  assert.ok(r.text.length < 51000, `${r.text.length} bytes`);
  const f = list[list.length - 7];
  r = await rig.call('ma3_read_export', { filename: 'patch.csv', grep: `^${f.fid},` });
  assert.ok(r.text.includes(`matching "^${f.fid},": 1\n`), r.text);
  assert.ok(r.text.endsWith(`  ${f.fid},${f.cid},${f.name},${f.type},${f.mode},${f.patch}\n`), r.text);
  assert.ok(fs.readdirSync(dir).length >= 8);
});
