// The installer round trip under wine: velkora-setup.exe /S installs the
// program for the user, copies the plugin into grandMA3, adds the Start-menu
// and uninstall entries; the uninstaller /S takes all of it away again and
// leaves only the user's exports and settings, stopping a running copy first.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { exePath, folders, regQuery, requireWine, runWine, startWine, tree, until, within } from './wine.mjs';

requireWine('VELKORA_INSTALLER');

const f = folders();
const instDir = path.join(f.local, 'Programs', 'Velkora');
const library = path.join(f.profile, 'MALightingTechnology', 'gma3_library');
const shared = path.join(library, 'velkora');
const plugins = path.join(library, 'datapools', 'plugins');
const shortcut = path.join(f.roaming, 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'Velkora.lnk');
const KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velkora';
const settings = path.join(f.roaming, 'Velkora', 'settings.json');
const exported = path.join(shared, 'exports', 'Sequence_1.xml');

// Folders wine itself writes to while programs run.
const VOLATILE = ['windows', 'users/Public', `users/${path.basename(f.profile)}/Temp`, `users/${path.basename(f.profile)}/AppData/Local/Temp`];
const root = path.dirname(path.dirname(f.profile));
const rel = (p) => path.relative(root, p);
const driveC = () => tree(root, VOLATILE);

function cleanup() {
  fs.rmSync(path.join(f.profile, 'MALightingTechnology'), { recursive: true, force: true });
  fs.rmSync(path.join(f.roaming, 'Velkora'), { recursive: true, force: true });
  fs.rmSync(instDir, { recursive: true, force: true });
}

test('the installer installs for the user and its uninstaller leaves only the user\'s data', { timeout: 300000 }, async (t) => {
  cleanup();
  t.after(cleanup);
  fs.mkdirSync(plugins, { recursive: true }); // grandMA3 onPC is installed
  fs.mkdirSync(path.dirname(instDir), { recursive: true }); // Windows' own per-user programs folder
  const before = driveC();

  const install = runWine(process.env.VELKORA_INSTALLER, ['/S']);
  assert.equal(install.status, 0, install.err);
  for (const file of ['velkora.exe', 'uninstall.exe']) assert.ok(fs.existsSync(path.join(instDir, file)), file);
  assert.ok(fs.existsSync(shortcut), 'Start-menu entry');
  const key = regQuery(KEY);
  assert.ok(key, 'uninstall entry');
  assert.match(key, /DisplayName\s+REG_SZ\s+Velkora/);
  assert.ok(key.includes(`"${exePath(path.join(instDir, 'uninstall.exe'))}"`), key);
  // The installer ran velkora.exe --install-plugin.
  const lua = fs.readFileSync(path.join(plugins, 'Velkora.lua'), 'utf8');
  assert.ok(lua.includes(`local BASE = "${exePath(shared).replace(/\\/g, '/')}"`));
  assert.ok(fs.existsSync(path.join(plugins, 'Velkora.xml')));

  // The user works with Velkora: an export and saved settings.
  fs.writeFileSync(exported, '<GMA3/>');
  fs.mkdirSync(path.dirname(settings), { recursive: true });
  fs.writeFileSync(settings, '{"setupCompleted":true}');

  // A copy runs from the program folder (a server Claude Desktop started):
  // Windows keeps a running executable's file, so the uninstaller stops it first.
  const running = startWine(path.join(instDir, 'velkora.exe'), ['--mcp'], { MA3_OSC_PORT: '9' });
  try {
    running.child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: {
      protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'wine-test', version: '1' } } })}\n`);
    await until('the installed copy to answer', () => running.output().includes('"id":1'), 60000);

    // NSIS's uninstaller copies itself to the temporary folder and runs from
    // there, so the first process ends at once: wait for its work.
    const uninstall = runWine(path.join(instDir, 'uninstall.exe'), ['/S']);
    assert.equal(uninstall.status, 0, uninstall.err);
    await until('the uninstaller to remove the program folder', () => !fs.existsSync(instDir), 120000);
    assert.notEqual(await within(running.exited, 20000, 'running'), 'running', 'the running copy was stopped');
  } finally {
    await running.stop();
  }
  await until('the uninstall entry to go', () => regQuery(KEY) === null, 30000);

  // Only the shared folder (exports, command log) and the settings folder may remain.
  const keep = [shared, path.dirname(settings)].map((d) => `${rel(d)}/`);
  const added = driveC().filter((p) => !before.includes(p));
  assert.deepEqual(added.filter((p) => !keep.some((k) => p.startsWith(k))), [],
    'left behind besides the user\'s exports and settings');
  assert.equal(fs.readFileSync(exported, 'utf8'), '<GMA3/>');
  assert.equal(fs.readFileSync(settings, 'utf8'), '{"setupCompleted":true}');
  assert.ok(!fs.existsSync(shortcut), 'Start-menu entry removed');
  assert.deepEqual(fs.readdirSync(plugins), [], 'plugin removed');
});
