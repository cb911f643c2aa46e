// A small Streamable-HTTP front for a stdio MCP server, so HTTP-only test
// tools (the conformance suite) can drive velkora --mcp. One child process
// serves every HTTP request: each POSTed JSON-RPC message is written to its
// standard input (ids renumbered, so clients may reuse theirs) and the answer
// with the same id is returned as application/json. Test tooling only.
//
// Usage: node bridge.mjs [--port N] -- COMMAND [ARGS...]
// Prints "listening http://127.0.0.1:PORT/mcp" once ready; ends with the child.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { randomUUID } from 'node:crypto';

const argv = process.argv.slice(2);
const sep = argv.indexOf('--');
if (sep < 0 || sep === argv.length - 1) {
  console.error('usage: node bridge.mjs [--port N] -- COMMAND [ARGS...]');
  process.exit(2);
}
const opts = argv.slice(0, sep);
const portArg = opts.indexOf('--port');
const port = portArg >= 0 ? Number(opts[portArg + 1]) : 0;
const [command, ...args] = argv.slice(sep + 1);

const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
child.on('exit', (code) => process.exit(code ?? 1));

let nextId = 1;
const pending = new Map(); // internal id -> { originalId, resolve }
let rest = '';
child.stdout.on('data', (d) => {
  rest += d.toString('utf8');
  let i;
  while ((i = rest.indexOf('\n')) >= 0) {
    const line = rest.slice(0, i);
    rest = rest.slice(i + 1);
    let msg;
    try { msg = JSON.parse(line); } catch { continue; }
    const p = pending.get(msg.id);
    if (!p) continue; // answers to ids we never sent (e.g. parse errors with id null)
    pending.delete(msg.id);
    p.resolve({ ...msg, id: p.originalId });
  }
});

function forward(msg) {
  if (!('id' in msg) || !('method' in msg)) {
    child.stdin.write(JSON.stringify(msg) + '\n');
    return Promise.resolve(null);
  }
  const id = nextId++;
  return new Promise((resolve) => {
    pending.set(id, { originalId: msg.id, resolve });
    child.stdin.write(JSON.stringify({ ...msg, id }) + '\n');
  });
}

const sessionId = randomUUID();

// Only loopback names may address the bridge (DNS-rebinding protection).
function hostAllowed(req) {
  const host = (req.headers.host || '').replace(/:\d+$/, '');
  if (!['127.0.0.1', 'localhost', '[::1]'].includes(host)) return false;
  const origin = req.headers.origin;
  if (!origin) return true;
  try { return ['127.0.0.1', 'localhost', '[::1]'].includes(new URL(origin).hostname); } catch { return false; }
}

function reply(res, status, body, headers = {}) {
  res.writeHead(status, { 'Content-Type': 'application/json', ...headers });
  res.end(body === undefined ? undefined : JSON.stringify(body));
}

const server = http.createServer(async (req, res) => {
  if (!hostAllowed(req)) return reply(res, 403, { jsonrpc: '2.0', id: null, error: { code: -32000, message: 'Forbidden host or origin' } });
  if (req.method !== 'POST') return reply(res, 405, undefined, { Allow: 'POST' });
  let body = '';
  for await (const chunk of req) body += chunk;
  let msg;
  try { msg = JSON.parse(body); } catch {
    return reply(res, 400, { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } });
  }
  const batch = Array.isArray(msg) ? msg : [msg];
  const answers = (await Promise.all(batch.map(forward))).filter(Boolean);
  const headers = { 'Mcp-Session-Id': sessionId };
  if (answers.length === 0) return reply(res, 202, undefined, headers);
  reply(res, 200, Array.isArray(msg) ? answers : answers[0], headers);
});

server.listen(port, '127.0.0.1', () => {
  console.log(`listening http://127.0.0.1:${server.address().port}/mcp`);
});
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => { child.stdin.end(); server.close(); });
