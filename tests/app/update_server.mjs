// The update storage for scripts/test-tray.sh: serves one manifest on
// loopback, whatever the path, from files the test rewrites between checks.
//   node tests/app/update_server.mjs DIR     prints "listening on PORT"
// DIR/status, when present, holds the status every request gets (empty body);
// otherwise DIR/manifest.json is the answer (404 while it is missing). DIR/delay,
// when present, holds the milliseconds every answer waits. A path ending in
// .zip is the download DIR/NAME.zip of that name. Each request's method and
// path are appended to DIR/requests.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const dir = process.argv[2];
if (!dir) {
  console.error('usage: update_server.mjs DIR');
  process.exit(2);
}
const read = (name) => {
  try {
    return fs.readFileSync(path.join(dir, name));
  } catch {
    return null;
  }
};

const server = http.createServer((req, res) => {
  fs.appendFileSync(path.join(dir, 'requests'), `${req.method} ${req.url}\n`);
  const delay = read('delay');
  if (delay !== null) {
    setTimeout(() => answer(req, res), Number(String(delay).trim()));
    return;
  }
  answer(req, res);
});

function answer(req, res) {
  const status = read('status');
  if (status !== null) {
    res.writeHead(Number(String(status).trim()));
    res.end();
    return;
  }
  const download = new URL(req.url, 'http://localhost').pathname.match(/\/([\w.-]+\.zip)$/);
  if (download) {
    const zip = read(download[1]);
    res.writeHead(zip === null ? 404 : 200, { 'Content-Type': 'application/zip' });
    res.end(zip ?? '');
    return;
  }
  const manifest = read('manifest.json');
  if (manifest === null) {
    res.writeHead(404);
    res.end('not found');
    return;
  }
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(manifest);
}
server.listen(0, '127.0.0.1', () => console.log(`listening on ${server.address().port}`));
