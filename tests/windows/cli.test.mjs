// velkora.exe --install-plugin and --uninstall under wine, on the wine user's
// profile: each of grandMA3's three library places, Claude Desktop's
// configuration with another server's entry that must survive, and a second
// running instance that --uninstall stops.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { exePath, folders, requireWine, runWine, startWine, until, within } from './wine.mjs';

requireWine('VELKORA_EXE');

const EXE = process.env.VELKORA_EXE;
const f = folders();
const library = (base) => path.join(base, 'MALightingTechnology', 'gma3_library');
// grandMA3 makes its plugins folder; Velkora writes into it and never creates it.
const makeLibrary = (base) => fs.mkdirSync(path.join(library(base), 'datapools', 'plugins'), { recursive: true });
const shared = path.join(library(f.profile), 'velkora');
const winShared = exePath(shared);
const pluginFiles = (lib) => ['Velkora.lua', 'Velkora.xml'].map((n) => path.join(lib, 'datapools', 'plugins', n));
const configPath = path.join(f.roaming, 'Claude', 'claude_desktop_config.json');

// What a test adds to the shared profile goes again after it.
function cleanup() {
  for (const d of [f.profile, f.roaming, f.programData]) {
    fs.rmSync(path.join(d, 'MALightingTechnology'), { recursive: true, force: true });
  }
  fs.rmSync(path.join(f.roaming, 'Claude'), { recursive: true, force: true });
  fs.rmSync(path.join(f.roaming, 'Velkora'), { recursive: true, force: true });
  fs.rmSync(path.join(f.local, 'Programs', 'Velkora'), { recursive: true, force: true });
}
cleanup();
test.afterEach(cleanup);

const CANDIDATES = [
  ['C:\\ProgramData', f.programData],
  ['the profile', f.profile],
  ['the roaming application data', f.roaming],
];

test('--install-plugin installs into the library grandMA3 has, and --uninstall removes it', async () => {
  for (const [where, base] of CANDIDATES) {
    makeLibrary(base);
    const r = runWine(EXE, ['--install-plugin']);
    assert.equal(r.status, 0, `${where}: ${r.err}`);
    assert.match(r.err, new RegExp(`^copied Velkora\\.lua \\+ Velkora\\.xml into MA3 \\(BASE=${winShared.replace(/\\/g, '\\\\')}, `
      + 'fingerprint=[0-9a-f]{8}\\) — reload the plugin in the console\\r?\\n$'), where);
    const [lua, xml] = pluginFiles(library(base));
    assert.ok(fs.existsSync(xml), where);
    // The console reads the shared folder with forward slashes.
    assert.match(fs.readFileSync(lua, 'utf8'), new RegExp(`^local BASE = "${winShared.replace(/\\/g, '/')}"\\r?$`, 'm'), where);
    for (const [other, otherBase] of CANDIDATES) {
      if (otherBase !== base) assert.ok(!fs.existsSync(pluginFiles(library(otherBase))[0]), `${where}: also in ${other}`);
    }
    assert.ok(fs.existsSync(path.join(shared, 'exports')), where);

    const u = runWine(EXE, ['--uninstall']);
    assert.deepEqual({ status: u.status, err: u.err }, { status: 0, err: '' }, where);
    assert.ok(!fs.existsSync(lua) && !fs.existsSync(xml), where);
    assert.ok(fs.existsSync(path.join(shared, 'exports')), `${where}: the shared folder stays`);
    cleanup();
  }
});

test('--install-plugin without grandMA3 fails with status 1 and names the reason', () => {
  const r = runWine(EXE, ['--install-plugin']);
  assert.deepEqual({ status: r.status, err: r.err.replace(/\r\n/g, '\n') },
    { status: 1, err: 'install plugin: MA3 plugin directory not found\n' });
});

test('--uninstall stops a running copy, unregisters Velkora and keeps the rest', { timeout: 120000 }, async () => {
  // Installed the way the installer lays it out.
  const installed = path.join(f.local, 'Programs', 'Velkora', 'velkora.exe');
  fs.mkdirSync(path.dirname(installed), { recursive: true });
  fs.copyFileSync(EXE, installed);
  makeLibrary(f.profile);
  assert.equal(runWine(installed, ['--install-plugin']).status, 0);

  const other = { command: 'C:\\Tools\\other-server.exe', args: ['--stdio'], env: { TOKEN: 'x' } };
  const config = { mcpServers: { other, Velkora: { command: exePath(installed), args: ['--mcp'] } }, theme: 'dark' };
  fs.mkdirSync(path.dirname(configPath), { recursive: true });
  fs.writeFileSync(configPath, JSON.stringify(config, null, 2));
  // The user's data, which uninstalling leaves alone.
  const exported = path.join(shared, 'exports', 'Sequence_1.xml');
  fs.writeFileSync(exported, '<GMA3/>');
  const settings = path.join(f.roaming, 'Velkora', 'settings.json');
  fs.mkdirSync(path.dirname(settings), { recursive: true });
  fs.writeFileSync(settings, '{"setupCompleted":true}');

  // A server Claude Desktop started from the installed copy.
  const server = startWine(installed, ['--mcp'], { MA3_OSC_PORT: '9' });
  try {
    // Its answer to initialize shows it is up.
    server.child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: {
      protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'wine-test', version: '1' } } })}\n`);
    await until('the second instance to answer', () => server.output().includes('"id":1'), 60000);

    const u = runWine(installed, ['--uninstall']);
    assert.deepEqual({ status: u.status, err: u.err }, { status: 0, err: '' });
    assert.notEqual(await within(server.exited, 20000, 'running'), 'running', 'the running copy was stopped');

    const left = JSON.parse(fs.readFileSync(configPath, 'utf8'));
    assert.deepEqual(left, { mcpServers: { other }, theme: 'dark' });
    for (const p of pluginFiles(library(f.profile))) assert.ok(!fs.existsSync(p), p);
    assert.equal(fs.readFileSync(exported, 'utf8'), '<GMA3/>');
    assert.equal(fs.readFileSync(settings, 'utf8'), '{"setupCompleted":true}');
  } finally {
    await server.stop();
  }
});
