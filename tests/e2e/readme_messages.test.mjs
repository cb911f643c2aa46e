// Every message in the README's troubleshooting table is one the program can
// print: each fixed piece of it (between "…", numbers and the ": " that joins a
// wrapped error to its cause) appears in a string of the sources.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

const root = process.env.VELKORA_SOURCE_DIR || path.resolve(import.meta.dirname, '../..');

function sources(dir) {
  let text = '';
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) text += sources(p);
    else if (/\.(cpp|hpp)$/.test(e.name)) text += fs.readFileSync(p, 'utf8');
  }
  return text;
}

// The first cell of each row of the table under "## Troubleshooting".
function troubleshootingMessages(readme) {
  const section = readme.split(/^## Troubleshooting$/m)[1]?.split(/^## /m)[0] ?? '';
  return section
    .split('\n')
    .filter((l) => l.startsWith('| ') && !l.startsWith('| Message') && !l.startsWith('|---'))
    .map((l) => l.split(' | ')[0].slice(2).trim());
}

// The fixed pieces of `message` that `code` does not hold.
function missingPieces(message, code) {
  const pieces = message.split(/…|\d+|U\+|: /).map((p) => p.trim()).filter((p) => p.length >= 4);
  return pieces.length ? pieces.filter((p) => !code.includes(p)) : [message];
}

test('each troubleshooting message appears in the sources', () => {
  const messages = troubleshootingMessages(fs.readFileSync(path.join(root, 'README.md'), 'utf8'));
  assert.ok(messages.length >= 8, `found only ${messages.length} rows in the troubleshooting table`);
  // A string literal's text, with the escapes the table shows unescaped.
  const code = sources(path.join(root, 'src')).replaceAll('\\"', '"').replaceAll('\\u2014', '—');
  for (const m of messages) assert.deepEqual(missingPieces(m, code), [], m);
});

test('a message with a piece the program lacks is caught', () => {
  const readme = '## Troubleshooting\n\n| Message | Cause | Fix |\n|---|---|---|\n| read-back timed out after 5000ms. Check the cable … | x | y |\n\n## Next\n';
  const [m] = troubleshootingMessages(readme);
  const code = '"read-back timed out after " + n + "ms. Check that the plugin runs"';
  assert.deepEqual(missingPieces(m, code), ['ms. Check the cable']);
});
