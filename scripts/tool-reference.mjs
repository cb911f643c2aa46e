#!/usr/bin/env node
// Writes docs/tools.md, the reference of every tool, resource and resource
// template, from what `velkora --mcp` itself announces, so the reference
// cannot drift from the server. Plain JSON-RPC lines over stdio: no npm
// packages needed.
//
//   node scripts/tool-reference.mjs            regenerate docs/tools.md
//   node scripts/tool-reference.mjs --check    exit 1 when docs/tools.md differs
//
// The executable is $VELKORA_BIN, else build/src/entry/velkora.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const REFERENCE = path.join(ROOT, 'docs', 'tools.md');
export const REGENERATE = 'node scripts/tool-reference.mjs';
const PROTOCOL = '2025-11-25';

/// Asks a velkora --mcp process for its tools, resources and resource
/// templates. The process gets a temporary shared folder (it writes its
/// marker there) and read-only mode, so asking touches nothing of the user's.
export async function announce(bin) {
  const shared = fs.mkdtempSync(path.join(os.tmpdir(), 'velkora-toolref-'));
  const env = { ...process.env, MA3_SHARED_DIR: shared, MA3_READ_ONLY: '1' };
  const child = spawn(bin, ['--mcp'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const pending = new Map();
  let buf = '';
  let failed = null;
  const fail = (err) => {
    failed ??= err;
    for (const { reject } of pending.values()) reject(failed);
    pending.clear();
  };
  child.on('error', fail);
  child.on('exit', (code) => fail(new Error(`velkora --mcp ended (status ${code}) before answering:\n${stderr}`)));
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    buf += d;
    for (let nl; (nl = buf.indexOf('\n')) >= 0;) {
      const line = buf.slice(0, nl).trim();
      buf = buf.slice(nl + 1);
      if (!line) continue;
      const msg = JSON.parse(line);
      const waiter = pending.get(msg.id);
      if (!waiter) continue;  // a notification
      pending.delete(msg.id);
      if (msg.error) waiter.reject(new Error(`${waiter.method}: ${msg.error.message}`));
      else waiter.resolve(msg.result);
    }
  });
  let nextId = 1;
  const request = (method, params = {}) => new Promise((resolve, reject) => {
    if (failed) return reject(failed);
    const id = nextId++;
    pending.set(id, { resolve, reject, method });
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
  });
  // Every page of a list.
  const all = async (method, key) => {
    const items = [];
    let cursor;
    do {
      const page = await request(method, cursor ? { cursor } : {});
      items.push(...(page[key] ?? []));
      cursor = page.nextCursor;
    } while (cursor);
    return items;
  };
  const timer = setTimeout(() => fail(new Error('velkora --mcp did not answer within 30 s')), 30000);
  try {
    const init = await request('initialize', {
      protocolVersion: PROTOCOL,
      capabilities: {},
      clientInfo: { name: 'velkora-tool-reference', version: '1.0.0' },
    });
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
    return {
      server: init.serverInfo,
      tools: await all('tools/list', 'tools'),
      resources: await all('resources/list', 'resources'),
      templates: await all('resources/templates/list', 'resourceTemplates'),
    };
  } finally {
    clearTimeout(timer);
    child.removeAllListeners('exit');
    child.stdin.end();
    await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
    fs.rmSync(shared, { recursive: true, force: true });
  }
}

// ---- Markdown

// A table cell: one line, pipes escaped.
const cell = (s) => String(s ?? '').replace(/\r?\n/g, ' ').replace(/\|/g, '\\|').trim();

// Human wording of a JSON-Schema type, with the constraints that matter to a caller.
function typeOf(schema = {}) {
  let t;
  if (Array.isArray(schema.type)) t = schema.type.join(' or ');
  else if (schema.type === 'array') t = schema.items ? `array of ${typeOf(schema.items)}` : 'array';
  else if (schema.type) t = schema.type;
  else if (schema.anyOf || schema.oneOf) t = (schema.anyOf ?? schema.oneOf).map(typeOf).join(' or ');
  else t = 'any';
  const notes = [];
  if (schema.enum) notes.push(`one of ${schema.enum.map((v) => JSON.stringify(v)).join(', ')}`);
  if (schema.minimum !== undefined) notes.push(`≥ ${schema.minimum}`);
  if (schema.exclusiveMinimum !== undefined) notes.push(`> ${schema.exclusiveMinimum}`);
  if (schema.maximum !== undefined) notes.push(`≤ ${schema.maximum}`);
  if (schema.exclusiveMaximum !== undefined) notes.push(`< ${schema.exclusiveMaximum}`);
  if (schema.minItems !== undefined) notes.push(`at least ${schema.minItems} item${schema.minItems === 1 ? '' : 's'}`);
  if (schema.maxItems !== undefined) notes.push(`at most ${schema.maxItems} items`);
  if (schema.minLength !== undefined) notes.push(`at least ${schema.minLength} characters`);
  if (schema.maxLength !== undefined) notes.push(`at most ${schema.maxLength} characters`);
  if (schema.pattern !== undefined) notes.push(`matching \`${schema.pattern}\``);
  return notes.length ? `${t} (${notes.join(', ')})` : t;
}

// The default: the schema's own, else the one the description states:
// "(default true)", "(default: selected)", "(1000 by default)", "Default: new."
function defaultOf(schema = {}) {
  if (schema.default !== undefined) return JSON.stringify(schema.default);
  const d = schema.description ?? '';
  const m = /\(default:?\s+([^)]*)\)/i.exec(d) ?? /\(([^()]*?) by default\)/i.exec(d) ??
    /(?:^|[.!]\s+)default:?\s+([^.]*)\./i.exec(d);
  return m ? m[1].trim() : '';
}

// Example values for arguments whose schema and description offer none.
const EXAMPLES = {
  commands: ['Go+ Sequence 1'],
  command: 'Go+ Sequence 1',
  addresses: ['Macro 5.1'],
  properties: ['Command', 'Wait'],
  value: 50,
  name: 'Intro',
};

// Example calls that the schema alone would get refused by the tool (a kind
// that needs a further argument).
const CALLS = {
  ma3_report: { kind: 'patch' },
  // "value" takes any type, so the generic example would pair TrigType with a number.
  ma3_set_cue_property: { items: [{ cue: 1, property: 'TrigType', value: 'Follow' }] },
};

// The literal after "e.g." in a description: a quoted text, a number or a list.
function exampleInDescription(d = '') {
  const m = /\be\.g\.\s+("(?:[^"\\]|\\.)*"|\[[^\]]*\]|-?\d+(?:\.\d+)?)/.exec(d);
  if (!m) return undefined;
  try { return JSON.parse(m[1]); } catch { return undefined; }
}

function typeMatches(value, type) {
  if (type === undefined) return true;
  if (type === 'integer') return Number.isInteger(value);
  if (type === 'array') return Array.isArray(value);
  return typeof value === type;
}

function exampleOf(name, schema = {}) {
  const type = Array.isArray(schema.type) ? schema.type[0] : schema.type;
  for (const v of [schema.default, schema.examples?.[0], exampleInDescription(schema.description), schema.enum?.[0],
    EXAMPLES[name]]) {
    if (v !== undefined && typeMatches(v, type)) return v;
  }
  switch (type) {
    case 'number':
    case 'integer': return schema.minimum !== undefined && schema.minimum > 1 ? schema.minimum : 1;
    case 'boolean': return true;
    case 'array': return [exampleOf(name, schema.items)];
    case 'object': {
      const o = {};
      for (const k of schema.required ?? []) o[k] = exampleOf(k, schema.properties?.[k]);
      return o;
    }
    default: return name;
  }
}

// An example call with the required arguments.
function exampleCall(tool) {
  return JSON.stringify({ name: tool.name, arguments: CALLS[tool.name] ?? exampleOf('', tool.inputSchema) });
}

// Required arguments first, in the schema's order, then the rest.
function argumentsOf(schema = {}) {
  const props = schema.properties ?? {};
  const required = (schema.required ?? []).filter((n) => n in props);
  const rest = Object.keys(props).filter((n) => !required.includes(n));
  return [...required, ...rest].map((n) => ({ name: n, schema: props[n], required: required.includes(n) }));
}

// Table rows for the arguments, and for the fields of objects inside lists.
function argumentRows(schema, prefix = '') {
  const rows = [];
  for (const { name, schema: s, required } of argumentsOf(schema)) {
    rows.push(`| \`${prefix}${name}\` | ${cell(typeOf(s))} | ${required ? 'yes' : 'no'} | ` +
      `${cell(defaultOf(s))} | ${cell(s.description)} |`);
    const inner = s.type === 'array' ? s.items : s.type === 'object' ? s : undefined;
    if (inner?.type === 'object' && inner.properties)
      rows.push(...argumentRows(inner, `${prefix}${name}${s.type === 'array' ? '[]' : ''}.`));
  }
  return rows;
}

function hints(a = {}) {
  const yn = (v) => (v === undefined ? 'not given' : v ? 'yes' : 'no');
  return `read-only ${yn(a.readOnlyHint)}, destructive ${yn(a.destructiveHint)}, ` +
    `idempotent ${yn(a.idempotentHint)}, open world ${yn(a.openWorldHint)}`;
}

// The first sentence of a description (not cut at "e.g.").
function firstSentence(d = '') {
  const m = /^.*?[.!?](?<!\b(?:e\.g|i\.e|etc|vs)\.)(?=\s|$)/s.exec(d.trim());
  return m ? m[0] : d.trim();
}

export function render({ server, tools, resources, templates }) {
  const out = [];
  out.push('# Tool reference', '');
  out.push(`What the MCP server \`velkora --mcp\` (${server?.name ?? 'Velkora'}) offers an agent: ` +
    `${tools.length} tools, ${resources.length} resources and ${templates.length} resource ` +
    `template${templates.length === 1 ? '' : 's'}, as the server itself announces them ` +
    '(`tools/list`, `resources/list`, `resources/templates/list`).', '');
  out.push(`Generated by \`${REGENERATE}\`; do not edit by hand. ` +
    'A test fails when this file and the server disagree.', '');

  out.push('## Tools', '');
  const sameHints = new Set(tools.map((t) => hints(t.annotations))).size === 1;
  if (sameHints && tools.length) {
    out.push(`Every tool is announced with the same hints (${hints(tools[0].annotations)}), so a client ` +
      'that asks before destructive calls asks before each one. The server\'s own guard refuses ' +
      'destructive command lines unless the call sets `confirm`.', '');
  }
  out.push('| Tool | What it does |', '|---|---|');
  for (const t of tools) out.push(`| [\`${t.name}\`](#${t.name}) | ${cell(firstSentence(t.description))} |`);
  out.push('');

  for (const t of tools) {
    out.push(`### ${t.name}`, '');
    if (t.title) out.push(`**${t.title}**`, '');
    out.push((t.description ?? '').trim(), '');
    if (!sameHints) out.push(`Hints: ${hints(t.annotations)}.`, '');
    const rows = argumentRows(t.inputSchema);
    if (rows.length) out.push('| Argument | Type | Required | Default | Description |', '|---|---|---|---|---|', ...rows);
    else out.push('No arguments.');
    out.push('');
    const result = Object.keys(t.outputSchema?.properties ?? {});
    if (result.length) out.push(`Structured result: ${result.map((k) => `\`${k}\``).join(', ')}.`, '');
    out.push('Example call:', '', '```json', exampleCall(t), '```', '');
  }

  out.push('## Resources', '');
  if (resources.length) {
    out.push('| URI | Name | Type | Description |', '|---|---|---|---|');
    for (const r of resources)
      out.push(`| \`${r.uri}\` | ${cell(r.title ?? r.name)} | ${cell(r.mimeType)} | ${cell(r.description)} |`);
  } else {
    out.push('None.');
  }
  out.push('');

  out.push('## Resource templates', '');
  if (templates.length) {
    out.push('| URI template | Name | Type | Description |', '|---|---|---|---|');
    for (const r of templates)
      out.push(`| \`${r.uriTemplate}\` | ${cell(r.title ?? r.name)} | ${cell(r.mimeType)} | ${cell(r.description)} |`);
  } else {
    out.push('None.');
  }
  return out.join('\n') + '\n';
}

export function defaultBinary() {
  return process.env.VELKORA_BIN || path.join(ROOT, 'build', 'src', 'main', 'velkora');
}

// The first line where two texts part, for a readable failure.
export function firstDifference(want, got) {
  const a = want.split('\n');
  const b = got.split('\n');
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    if (a[i] !== b[i]) return `line ${i + 1}:\n  checked in: ${a[i] ?? '(end of file)'}\n  announced:  ${b[i] ?? '(end of file)'}`;
  }
  return '';
}

async function main(argv) {
  const check = argv.includes('--check');
  const bin = defaultBinary();
  if (!fs.existsSync(bin)) {
    console.error(`tool-reference: ${bin} not found; build first (scripts/build.sh build) or set VELKORA_BIN`);
    return 2;
  }
  const text = render(await announce(bin));
  if (check) {
    const current = fs.existsSync(REFERENCE) ? fs.readFileSync(REFERENCE, 'utf8') : '';
    if (current === text) return 0;
    console.error(`${path.relative(ROOT, REFERENCE)} differs from what the server announces at ` +
      `${firstDifference(current, text)}\nRegenerate it with: ${REGENERATE}`);
    return 1;
  }
  fs.mkdirSync(path.dirname(REFERENCE), { recursive: true });
  fs.writeFileSync(REFERENCE, text);
  console.log(`wrote ${path.relative(ROOT, REFERENCE)}`);
  return 0;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = await main(process.argv.slice(2));
}
