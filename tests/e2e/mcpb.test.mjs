// The desktop extension: velkora.mcpb packed from the built executable by
// scripts/make-mcpb.mjs (or, for Windows, the bundle that
// scripts/build-windows.sh packed beside the installer, named by
// VELKORA_MCPB), checked by the official validator, unpacked, and started
// from the unpacked folder as the desktop client starts it (its launch
// settings worked out by the MCP Bundle library's own code) under the SDK
// client against ma3sim.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { WINE, exePath, requireConsole, startRig } from './console.mjs';
import { NODE_MODULES, SOURCE_DIR, requireNodeModules, tempDir } from './lib.mjs';

requireConsole();
requireNodeModules('@anthropic-ai/mcpb');
const { getMcpConfigForManifest } = await import('@anthropic-ai/mcpb');
const { makeBundle } = await import(path.join(SOURCE_DIR, 'scripts', 'make-mcpb.mjs'));
const mcpb = path.join(NODE_MODULES, '.bin', 'mcpb');

function run(...args) {
  const r = spawnSync(mcpb, args, { encoding: 'utf8' });
  assert.equal(r.status, 0, `mcpb ${args.join(' ')}:\n${r.stdout}${r.stderr}`);
  return r.stdout;
}

const work = tempDir('velkora-mcpb-test-');
const windows = Boolean(process.env.VELKORA_MCPB);
const bundle = process.env.VELKORA_MCPB ?? path.join(work, 'velkora.mcpb');
if (!windows) await makeBundle(process.env.VELKORA_BIN, bundle);
const unpacked = path.join(work, 'unpacked');
run('unpack', bundle, unpacked);
const manifest = JSON.parse(fs.readFileSync(path.join(unpacked, 'manifest.json'), 'utf8'));
const entry = windows ? 'velkora.exe' : 'velkora';
// The unpacked server as one program to start: under wine, a launcher.
let server = path.join(unpacked, entry);
if (windows) {
  server = path.join(work, 'velkora-unpacked-wine');
  fs.writeFileSync(server, `#!/bin/sh\nexec "${process.env.VELKORA_WINE}" "${path.join(unpacked, entry)}" "$@"\n`, { mode: 0o755 });
}

// What the desktop client starts for these settings (defaults for the rest).
const launch = (userConfig = {}) =>
  getMcpConfigForManifest({ manifest, extensionPath: unpacked, systemDirs: { HOME: '/home/you' }, userConfig, pathSeparator: '/' });

test('the bundle validates and holds the manifest, the executable and the icon', () => {
  assert.match(run('validate', path.join(unpacked, 'manifest.json')), /Manifest schema validation passes/);
  assert.deepEqual(fs.readdirSync(unpacked).sort(), ['icon.png', 'manifest.json', entry].sort());
  if (!windows) assert.ok(fs.statSync(path.join(unpacked, entry)).mode & 0o100, 'the unpacked server is not executable');
  assert.ok(fs.readFileSync(path.join(unpacked, 'icon.png')).subarray(1, 4).equals(Buffer.from('PNG')));

  assert.equal(manifest.server.type, 'binary');
  assert.equal(manifest.server.entry_point, entry);
  assert.equal(manifest.server.mcp_config.command, `\${__dirname}/${entry}`);
  assert.deepEqual(manifest.server.mcp_config.args, ['--mcp']);
  assert.deepEqual(manifest.compatibility.platforms, [windows ? 'win32' : 'linux']);
  const defaults = Object.fromEntries(Object.entries(manifest.user_config).map(([k, v]) => [k, [v.type, v.default]]));
  assert.deepEqual(defaults, {
    osc_host: ['string', '127.0.0.1'], osc_port: ['number', 8000], osc_address: ['string', '/cmd'],
    shared_dir: ['directory', ''], plugin_trigger: ['string', 'Plugin "Velkora"'], read_only: ['boolean', false],
  });
});

test('the launch settings are the registration\'s, and read_only reaches the server as a switch', { timeout: 120000 }, async () => {
  const cfg = await launch();
  assert.equal(cfg.command, `${unpacked}/${entry}`);
  assert.deepEqual(cfg.env, {
    MA3_OSC_HOST: '127.0.0.1', MA3_OSC_PORT: '8000', MA3_OSC_ADDRESS: '/cmd', MA3_SHARED_DIR: '',
    MA3_PLUGIN_TRIGGER: 'Plugin "Velkora"', MA3_READ_ONLY: 'false',
  });
  for (const readOnly of [false, true]) {
    const shared = exePath(tempDir());
    const { env } = await launch({ read_only: readOnly, shared_dir: shared });
    const child = spawn(server, cfg.args, { env: { ...process.env, ...env }, stdio: ['pipe', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const exited = new Promise((resolve) => child.on('exit', resolve));
    const end = Date.now() + 60000;
    while (!stderr.includes('ready') && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
    child.stdin.end();
    assert.equal(await exited, 0);
    assert.ok(stderr.includes(`ready (read-only: ${readOnly}). OSC -> /cmd -> 127.0.0.1:8000 | shared dir: ${shared} |`), stderr);
  }
});

test('started from the unpacked bundle: initialize, the listed tools as in the manifest, a call against ma3sim', { timeout: 180000 }, async (t) => {
  // The bundle's settings with the console's port as the user would enter it;
  // the empty shared folder leaves the server its default in the rig's home.
  const { env } = await launch({ osc_port: 1 });
  const rig = await startRig(t, { velkoraBin: server, env: (r) => ({ ...env, MA3_OSC_PORT: String(r.port) }) });
  const { tools } = await rig.client.listTools();
  assert.deepEqual(rig.client.getServerVersion(), { name: 'Velkora', version: manifest.version });
  assert.deepEqual(manifest.tools, tools.map((x) => ({ name: x.name, description: x.description })));
  assert.equal(tools.length, 25);
  const r = await rig.call('ma3_list_sequences');
  assert.ok(!r.isError, r.text);
  if (!WINE) assert.ok(rig.velkoraErrors.includes(`shared dir: ${rig.shared} |`), rig.velkoraErrors);
});
