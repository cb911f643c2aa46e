#!/usr/bin/env node
// Packs velkora.mcpb, the MCP Bundle that the desktop MCP client installs
// with a double click: manifest.json, the server executable and the icon.
// The version and the tool list come from the server's own answers to
// initialize and tools/list, so the bundle cannot drift from the program.
//
//   node scripts/make-mcpb.mjs EXECUTABLE OUT.mcpb [RUNNER]
//
// EXECUTABLE is velkora.exe (a Windows bundle) or velkora (a Linux bundle);
// RUNNER, when given, is the program that runs the executable here (wine for
// velkora.exe). Needs the npm test tools (npm ci).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const ICON = path.join(root, 'src', 'entry', 'resources', 'velkora_icon.png');

/// What the desktop client starts, and the settings it offers, with the
/// defaults that registration writes. An empty shared folder lets the server
/// take its default, the folder the plugin installer uses.
export function manifestFor({ version, tools, windows }) {
  const exe = windows ? 'velkora.exe' : 'velkora';
  return {
    manifest_version: '0.3',
    name: 'velkora',
    display_name: 'Velkora',
    version,
    description: 'Operate a grandMA3 lighting console from the agent: command lines over OSC, show data read back through the Velkora plugin.',
    long_description:
      'Velkora turns requests into grandMA3 command lines and sends them to grandMA3 onPC as OSC over UDP; ' +
      'it reads the show back through a small Lua plugin in the console, writes reports and XML exports, logs ' +
      'every command line and asks for confirmation before destructive ones. Install the plugin into grandMA3 ' +
      'and enable OSC input there first (the Velkora tray application walks you through it).',
    author: { name: 'Velkora' },
    icon: 'icon.png',
    server: {
      type: 'binary',
      entry_point: exe,
      mcp_config: {
        command: `\${__dirname}/${exe}`,
        args: ['--mcp'],
        env: {
          MA3_OSC_HOST: '${user_config.osc_host}',
          MA3_OSC_PORT: '${user_config.osc_port}',
          MA3_OSC_ADDRESS: '${user_config.osc_address}',
          MA3_SHARED_DIR: '${user_config.shared_dir}',
          MA3_PLUGIN_TRIGGER: '${user_config.plugin_trigger}',
          MA3_READ_ONLY: '${user_config.read_only}',
        },
      },
    },
    tools: tools.map((t) => ({ name: t.name, description: t.description })),
    tools_generated: false,
    keywords: ['grandMA3', 'MA Lighting', 'lighting', 'OSC', 'console'],
    compatibility: { platforms: [windows ? 'win32' : 'linux'] },
    user_config: {
      osc_host: {
        type: 'string', title: 'Console host',
        description: 'Address of the computer that runs grandMA3 onPC (127.0.0.1: this computer).',
        default: '127.0.0.1', required: false,
      },
      osc_port: {
        type: 'number', title: 'OSC port',
        description: "UDP port of the console's OSC input with command reception.",
        default: 8000, min: 1, max: 65535, required: false,
      },
      osc_address: {
        type: 'string', title: 'OSC address',
        description: 'OSC address the console takes command lines on.',
        default: '/cmd', required: false,
      },
      shared_dir: {
        type: 'directory', title: 'Shared folder',
        description: 'Folder shared with the Velkora plugin. Leave empty for the default, ' +
          'MALightingTechnology/gma3_library/velkora in your home folder, where the plugin is installed to look.',
        default: '', required: false,
      },
      plugin_trigger: {
        type: 'string', title: 'Plugin trigger',
        description: 'Command line that runs the Velkora plugin in the console.',
        default: 'Plugin "Velkora"', required: false,
      },
      read_only: {
        type: 'boolean', title: 'Read-only',
        description: 'Send the console nothing but the plugin trigger: every writing tool refuses, reading the show still works.',
        default: false, required: false,
      },
    },
  };
}

/// The server's initialize and tools/list answers: { version, tools }.
export async function askServer(command, args = []) {
  const shared = fs.mkdtempSync(path.join(os.tmpdir(), 'velkora-mcpb-'));
  try {
    const child = spawn(command, [...args, '--mcp'], {
      env: { ...process.env, MA3_SHARED_DIR: shared, MA3_OSC_HOST: '127.0.0.1', MA3_OSC_PORT: '9' },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let out = '', err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const exited = new Promise((resolve) => child.on('exit', resolve));
    const send = (m) => child.stdin.write(`${JSON.stringify(m)}\n`);
    send({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'make-mcpb', version: '1' } } });
    send({ jsonrpc: '2.0', method: 'notifications/initialized' });
    send({ jsonrpc: '2.0', id: 2, method: 'tools/list' });
    const deadline = Date.now() + 60000;
    while (out.split('\n').length < 3 && Date.now() < deadline && child.exitCode === null) await new Promise((r) => setTimeout(r, 50));
    child.stdin.end();
    const status = await exited;
    const answers = new Map(out.split('\n').filter(Boolean).map((l) => JSON.parse(l)).map((m) => [m.id, m]));
    const init = answers.get(1)?.result;
    const list = answers.get(2)?.result;
    if (!init || !list) throw new Error(`${command} did not answer initialize and tools/list (exit ${status}): ${err}`);
    return { version: init.serverInfo.version, tools: list.tools };
  } finally {
    fs.rmSync(shared, { recursive: true, force: true });
  }
}

/// Packs the bundle with the official packer and validates its manifest.
export async function makeBundle(executable, out, runner) {
  const windows = executable.toLowerCase().endsWith('.exe');
  const { version, tools } = runner ? await askServer(runner, [executable]) : await askServer(executable);
  const manifest = manifestFor({ version, tools, windows });
  const stage = fs.mkdtempSync(path.join(os.tmpdir(), 'velkora-mcpb-stage-'));
  try {
    const exe = path.join(stage, manifest.server.entry_point);
    fs.copyFileSync(executable, exe);
    fs.chmodSync(exe, 0o755);
    fs.copyFileSync(ICON, path.join(stage, 'icon.png'));
    fs.writeFileSync(path.join(stage, 'manifest.json'), `${JSON.stringify(manifest, null, 2)}\n`);
    const mcpb = path.join(root, 'node_modules', '.bin', 'mcpb');
    if (!fs.existsSync(mcpb)) throw new Error(`the MCP Bundle packer is not installed (run npm ci in ${root})`);
    for (const args of [['validate', path.join(stage, 'manifest.json')], ['pack', stage, path.resolve(out)]]) {
      const r = spawnSync(mcpb, args, { encoding: 'utf8' });
      if (r.status !== 0) throw new Error(`mcpb ${args[0]} failed (status ${r.status}):\n${r.stdout}${r.stderr}`);
    }
  } finally {
    fs.rmSync(stage, { recursive: true, force: true });
  }
  return manifest;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [executable, out, runner] = process.argv.slice(2);
  if (!executable || !out) {
    console.error('usage: node scripts/make-mcpb.mjs EXECUTABLE OUT.mcpb [RUNNER]');
    process.exit(2);
  }
  try {
    const m = await makeBundle(executable, out, runner);
    console.log(`${out}: ${m.display_name} ${m.version}, ${m.tools.length} tools, ${m.server.entry_point}`);
  } catch (e) {
    console.error(`make-mcpb: ${e.message}`);
    process.exit(1);
  }
}
