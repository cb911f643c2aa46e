// The console rig of the end-to-end tests, the demo and the benchmarks: a
// temporary home with a grandMA3 library, the plugin installed there by
// velkora --install-plugin (the real installation path), ma3sim (the console
// stand-in) on a free loopback port running that library, and velkora --mcp
// under the official SDK client with the default shared folder of that home.
// Everything it starts is stopped, and the temporary home removed, by
// close(), by the test's end (startRig) or, as a last resort, when the node
// process exits.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { SKIP, commandLog, requireNodeModules } from './lib.mjs';

/// The command line that makes the console run the plugin.
export const TRIGGER = 'Plugin "Velkora"';

// Under wine (scripts/test-windows.sh names the prefix's drive C and the wine
// user's profile): velkora.exe's home is that profile, which wine sets and a
// caller cannot change, and it is given Windows paths. The installed plugin's
// BASE is then a "C:/..." path; ma3sim runs it from a folder where "C:" leads
// to the prefix's drive C, the same mapping wine makes.
export const WINE = process.env.VELKORA_WINE_DRIVE_C
  ? { driveC: process.env.VELKORA_WINE_DRIVE_C, profile: process.env.VELKORA_WINE_PROFILE }
  : null;

/// A Linux path as velkora.exe names it: on drive C inside the prefix, else
/// on wine's drive Z (the Linux root). Unchanged outside wine.
export function exePath(p) {
  if (!WINE) return p;
  const rel = path.relative(WINE.driveC, p);
  if (!rel.startsWith('..') && !path.isAbsolute(rel)) return `C:\\${rel.split(path.sep).join('\\')}`;
  return `Z:${p.split(path.sep).join('\\')}`;
}

/// The wine user's profile folder as a Linux path.
export function wineProfile() {
  return path.join(WINE.driveC, ...WINE.profile.replace(/^[A-Za-z]:\\/, '').split('\\'));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The promise's value, or `fallback` after `ms`; the timer does not keep the
// process alive.
export function within(promise, ms, fallback) {
  let timer;
  const late = new Promise((r) => { timer = setTimeout(() => r(fallback), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/// Polls until `fn` returns a truthy value and answers it (generous limit for
/// a loaded machine); throws naming `what` when the time is up.
export async function until(what, fn, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

/// Exits with the skip status unless the SDK client and the two executables
/// (VELKORA_BIN, MA3SIM_BIN) are there.
export function requireConsole() {
  requireNodeModules('@modelcontextprotocol/sdk');
  for (const v of ['VELKORA_BIN', 'MA3SIM_BIN']) {
    if (!process.env[v] || !fs.existsSync(process.env[v])) {
      console.log(`SKIP: ${v} does not name an executable: ${process.env[v]}`);
      process.exit(SKIP);
    }
  }
}

// Children still running and folders still present, for the exit hook.
const live = new Set();
const folders = new Set();
process.on('exit', () => {
  for (const pid of live) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  for (const d of folders) fs.rmSync(d, { recursive: true, force: true });
});
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.once(sig, () => process.exit(sig === 'SIGINT' ? 130 : 143)); // runs the exit hook
}

/// Whether a process of this id is still running.
export function running(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Lines of a JSON-lines file that a writer may be appending to: a last line
// without its line feed is not complete yet and is left out.
function jsonLines(file) {
  if (!fs.existsSync(file)) return [];
  const parts = fs.readFileSync(file, 'utf8').split('\n');
  parts.pop();
  return parts.filter(Boolean).map((l) => JSON.parse(l));
}

/// Starts the rig. Options: velkoraBin, ma3simBin (default: $VELKORA_BIN,
/// $MA3SIM_BIN), show (a show file for ma3sim), cachePlugins, env (more
/// variables for velkora --mcp, or a function of the rig that answers them
/// once ma3sim listens), clientName. Throws with the processes'
/// output when a step fails, having stopped what it started.
export async function startConsole(options = {}) {
  // Absolute, because ma3sim starts in the rig's own folder.
  const absolute = (p) => (p ? path.resolve(p) : p);
  const velkoraBin = absolute(options.velkoraBin ?? process.env.VELKORA_BIN);
  const ma3simBin = absolute(options.ma3simBin ?? process.env.MA3SIM_BIN);
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'velkora-console-'));
  folders.add(root);
  const home = WINE ? wineProfile() : path.join(root, 'home');
  const library = path.join(home, 'MALightingTechnology', 'gma3_library');
  const pluginDir = path.join(library, 'datapools', 'plugins');
  const shared = path.join(library, 'velkora'); // the default shared folder, the installed plugin's BASE
  const simLog = path.join(root, 'ma3sim.log.jsonl');
  const simState = path.join(root, 'ma3sim.state.json');
  const stateDir = path.join(root, 'velkora-state');
  if (WINE) {
    // The profile is shared by every rig of the run: one at a time, and what
    // this one adds goes again with it.
    const ma = path.join(home, 'MALightingTechnology');
    if (fs.existsSync(ma)) throw new Error(`${ma} is left from an earlier run`);
    folders.add(ma);
    fs.symlinkSync(WINE.driveC, path.join(root, 'C:'));
  }
  fs.mkdirSync(pluginDir, { recursive: true });

  const baseEnv = { ...process.env, HOME: home, VELKORA_STATE_DIR: exePath(stateDir) };
  for (const k of Object.keys(baseEnv)) {
    if (k.startsWith('MA3_')) delete baseEnv[k];
  }

  let sim, simExited, client, transport, velkoraPid;
  let simOut = '', simErr = '', velkoraErr = '';
  let closed = false;
  let syncs = 0;

  const rig = {
    root, home, library, pluginDir, shared, simLog, simState, port: 0, dest: '',
    get client() { return client; },
    /// ma3sim's standard output (console feedback) and error so far.
    get simOutput() { return simOut; },
    get simErrors() { return simErr; },
    /// velkora --mcp's standard error so far.
    get velkoraErrors() { return velkoraErr; },
    /// The process ids, for checks that nothing is left running.
    get pids() { return { ma3sim: sim?.pid, velkora: velkoraPid }; },
    /// Every line ma3sim executed, as {command, result}, in order.
    log() { return jsonLines(simLog).map(({ command, result }) => ({ command, result })); },
    /// The show as ma3sim holds it now.
    state() { return JSON.parse(fs.readFileSync(simState, 'utf8')); },
    /// Velkora's own command log (commands.jsonl in the shared folder).
    commandLog() { return commandLog(shared); },
    /// The OSC messages Velkora has sent so far, from its command log: every
    /// write that went out and one trigger per query.
    sentCount() { return commandLog(shared).filter((e) => e.kind === 'query' || e.success).length; },
    /// Waits until ma3sim has executed, logged and saved everything Velkora sent.
    async settle() {
      const n = rig.sentCount();
      await until(`ma3sim to execute ${n} line(s)\n${simErr}`, () => jsonLines(simLog).length >= n);
    },
    /// One tool call through the SDK client: its one text content and error flag.
    async call(name, args = {}) {
      const r = await client.callTool({ name, arguments: args });
      if (r.content?.length !== 1 || r.content[0].type !== 'text') {
        throw new Error(`${name}: expected one text content, got ${JSON.stringify(r.content)}`);
      }
      return { text: r.content[0].text, isError: r.isError === true };
    },
    /// A tool call and the lines ma3sim executed because of it (read-back
    /// triggers included), once the console has caught up.
    async step(name, args = {}) {
      const from = jsonLines(simLog).length;
      const result = await rig.call(name, args);
      await rig.settle();
      return { ...result, lines: rig.log().slice(from) };
    },
    /// A marker line, then a read that makes the console run the plugin and
    /// waits for its answer: once it is back, everything sent before has
    /// been executed and logged. Answers the marker. Unlike settle, this also
    /// catches lines that Velkora sent without logging them.
    async sync() {
      const marker = `List Macro ${900000 + ++syncs}`;
      const m = await rig.call('ma3_cmd', { commands: [marker] });
      assert.ok(!m.isError, m.text);
      const r = await rig.call('ma3_get_selection', {});
      assert.ok(!r.isError, r.text);
      await until(`${marker} in the ma3sim log`, () => rig.log().some((e) => e.command === marker));
      return marker;
    },
    /// Runs one tool call between two syncs; answers its result and the
    /// lines ma3sim executed because of it (read-back triggers included).
    async run(name, args) {
      const before = await rig.sync();
      const result = await rig.call(name, args);
      const after = await rig.sync();
      const log = rig.log();
      const from = log.findIndex((e) => e.command === before);
      assert.equal(log[from + 1].command, TRIGGER);
      const lines = log.slice(from + 2, log.findIndex((e) => e.command === after));
      return { ...result, lines };
    },
    /// Velkora's own command log without the sync reads and markers.
    commands() {
      return commandLog(shared).filter((e) => e.command !== 'get_selection' && !/^List Macro 9\d{5}$/.test(e.command));
    },
    /// Stops velkora (standard input closed, as the desktop client does) and
    /// ma3sim (SIGTERM), then removes the temporary home. Answers their exit
    /// statuses. Safe to call twice.
    async close() {
      if (closed) return {};
      closed = true;
      const status = {};
      try {
        if (client) await client.close(); // ends velkora's input, then signals it if it lingers
      } catch { /* the transport still ends the process */ }
      if (velkoraPid) {
        const gone = await until('velkora to exit', () => !running(velkoraPid), 10000).then(() => true, () => false);
        if (!gone) process.kill(velkoraPid, 'SIGKILL');
        status.velkora = gone ? 'exited' : 'killed';
      }
      if (sim && sim.exitCode === null && sim.signalCode === null) {
        sim.kill('SIGTERM');
        status.ma3sim = await within(simExited, 10000, 'running');
        if (status.ma3sim === 'running') {
          sim.kill('SIGKILL');
          await simExited;
        }
      } else if (sim) {
        status.ma3sim = { code: sim.exitCode, signal: sim.signalCode };
      }
      for (const pid of [sim?.pid, velkoraPid]) {
        if (pid !== undefined && !running(pid)) live.delete(pid);
      }
      for (const d of [root, ...(WINE ? [path.join(home, 'MALightingTechnology')] : [])]) {
        fs.rmSync(d, { recursive: true, force: true });
        folders.delete(d);
      }
      return status;
    },
  };

  try {
    const installed = spawnSync(velkoraBin, ['--install-plugin'], { env: baseEnv, encoding: 'utf8' });
    if (installed.status !== 0 || !fs.existsSync(path.join(pluginDir, 'Velkora.lua'))) {
      throw new Error(`velkora --install-plugin failed (status ${installed.status}): ${installed.stderr}${installed.error ?? ''}`);
    }

    const simArgs = ['--host', '127.0.0.1', '--port', '0', '--library', library, '--log', simLog, '--state', simState];
    if (options.show) simArgs.push('--show', options.show);
    if (options.cachePlugins) simArgs.push('--cache-plugins');
    sim = spawn(ma3simBin, simArgs, { cwd: root, env: baseEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    live.add(sim.pid);
    simExited = new Promise((resolve) => sim.on('exit', (code, signal) => resolve({ code, signal })));
    sim.on('error', (e) => { simErr += `spawn failed: ${e.message}\n`; });
    sim.stdout.on('data', (d) => { simOut += d.toString('utf8'); });
    sim.stderr.on('data', (d) => { simErr += d.toString('utf8'); });
    rig.port = Number(await until('ma3sim to listen', () => {
      if (sim.exitCode !== null || simErr.includes('spawn failed')) throw new Error(`ma3sim did not start: ${simErr}`);
      return /ma3sim listening on [\d.]+:(\d+)/.exec(simErr)?.[1];
    }));
    rig.dest = `/cmd -> 127.0.0.1:${rig.port}`;

    const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
    const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');
    transport = new StdioClientTransport({
      command: velkoraBin,
      args: ['--mcp'],
      env: {
        ...baseEnv, MA3_OSC_HOST: '127.0.0.1', MA3_OSC_PORT: String(rig.port),
        ...(typeof options.env === 'function' ? options.env(rig) : options.env),
      },
      stderr: 'pipe',
    });
    transport.stderr?.on('data', (d) => { velkoraErr += d.toString('utf8'); });
    client = new Client({ name: options.clientName ?? 'velkora-e2e', version: '1.0.0' });
    const connecting = client.connect(transport); // spawns the process at once
    velkoraPid = transport.pid ?? undefined;
    if (velkoraPid) live.add(velkoraPid);
    await connecting;
  } catch (e) {
    await rig.close();
    e.message += velkoraErr ? `\nvelkora: ${velkoraErr}` : '';
    throw e;
  }
  return rig;
}

/// startConsole for a node:test test: closed when the test ends, passed or failed.
export async function startRig(t, options = {}) {
  const rig = await startConsole(options);
  t.after(() => rig.close());
  return rig;
}
