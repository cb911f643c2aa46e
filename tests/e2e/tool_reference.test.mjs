// The checked-in tool reference is what the server announces, byte for byte.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { announce, firstDifference, REFERENCE, REGENERATE, render } from '../../scripts/tool-reference.mjs';
import { velkora } from './lib.mjs';

test('docs/tools.md matches tools/list, resources/list and resources/templates/list', { timeout: 60000 }, async () => {
  const announced = await announce(velkora().command);
  assert.ok(announced.tools.length > 0, 'the server announced no tools');
  const text = render(announced);
  const current = fs.existsSync(REFERENCE) ? fs.readFileSync(REFERENCE, 'utf8') : '';
  assert.ok(current === text, `docs/tools.md is out of date at ${firstDifference(current, text)}\nRegenerate it with: ${REGENERATE}`);

  // Every tool, resource and template has its place in the reference.
  for (const t of announced.tools) assert.ok(current.includes(`\n### ${t.name}\n`), t.name);
  for (const r of announced.resources) assert.ok(current.includes(`\`${r.uri}\``), r.uri);
  for (const r of announced.templates) assert.ok(current.includes(`\`${r.uriTemplate}\``), r.uriTemplate);
});
