// Helpers of the tests that run velkora.exe and its installer under wine
// (scripts/test-windows.sh sets the prefix up and names it in the
// environment). Windows programs' output goes through files: wine's
// background services inherit a child's descriptors and would hold a pipe
// open past the program's end.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { WINE, exePath, until, wineProfile, within } from '../e2e/console.mjs';
import { SKIP } from '../e2e/lib.mjs';

export { WINE, exePath, until, wineProfile, within };

/// Exits with the skip status unless the Windows test script set things up.
export function requireWine(...vars) {
  for (const v of ['VELKORA_WINE', 'VELKORA_WINE_DRIVE_C', 'VELKORA_WINE_PROFILE', ...vars]) {
    if (!process.env[v]) {
      console.log(`SKIP: ${v} is not set (run scripts/test-windows.sh)`);
      process.exit(SKIP);
    }
  }
}

const WINE_BIN = process.env.VELKORA_WINE;

/// The wine user's folders as Linux paths.
export function folders() {
  const profile = wineProfile();
  return {
    profile,
    roaming: path.join(profile, 'AppData', 'Roaming'),
    local: path.join(profile, 'AppData', 'Local'),
    programData: path.join(WINE.driveC, 'ProgramData'),
  };
}

function outputFiles() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkora-wine-out-'));
  return { dir, out: path.join(dir, 'out'), err: path.join(dir, 'err') };
}

function collect(files) {
  const read = (f) => (fs.existsSync(f) ? fs.readFileSync(f, 'utf8') : '');
  const r = { out: read(files.out), err: read(files.err) };
  fs.rmSync(files.dir, { recursive: true, force: true });
  return r;
}

/// Runs a Windows program (a Linux or Windows path) to its end: status and output.
export function runWine(program, args = [], env = {}) {
  const files = outputFiles();
  const out = fs.openSync(files.out, 'w');
  const err = fs.openSync(files.err, 'w');
  const r = spawnSync(WINE_BIN, [program, ...args], {
    env: { ...process.env, ...env }, stdio: ['ignore', out, err], timeout: 120000,
  });
  fs.closeSync(out);
  fs.closeSync(err);
  return { status: r.status, signal: r.signal, error: r.error, ...collect(files) };
}

/// Starts a Windows program that runs on: the child (its input a pipe kept
/// open) and a stop() that ends it and answers its output.
export function startWine(program, args = [], env = {}) {
  const files = outputFiles();
  const out = fs.openSync(files.out, 'w');
  const err = fs.openSync(files.err, 'w');
  const child = spawn(WINE_BIN, [program, ...args], { env: { ...process.env, ...env }, stdio: ['pipe', out, err] });
  fs.closeSync(out);
  fs.closeSync(err);
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    exited,
    /// Its standard output so far.
    output: () => (fs.existsSync(files.out) ? fs.readFileSync(files.out, 'utf8') : ''),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      const status = await exited;
      return { status, ...collect(files) };
    },
  };
}

/// Every file and folder under `root` (relative, sorted), leaving out the
/// subtrees named in `skip`.
export function tree(root, skip = []) {
  const out = [];
  const walk = (dir, rel) => {
    let entries;
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      const r = rel ? `${rel}/${e.name}` : e.name;
      if (skip.includes(r)) continue;
      out.push(e.isDirectory() ? `${r}/` : r);
      if (e.isDirectory() && !e.isSymbolicLink()) walk(path.join(dir, e.name), r);
    }
  };
  walk(root, '');
  return out.sort();
}

/// A registry key's values as wine's reg.exe prints them; null when the key is missing.
export function regQuery(key) {
  const r = runWine('reg', ['query', key]);
  return r.status === 0 ? r.out : null;
}
