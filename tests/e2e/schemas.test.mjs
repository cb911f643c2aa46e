// Every input and output schema that tools/list announces compiles under ajv
// in strict mode, as strict clients compile them, and the output schemas
// refuse what the plugin never sends.
import assert from 'node:assert/strict';
import test from 'node:test';

import { requireNodeModules, serverEnv, tempDir, velkora } from './lib.mjs';

requireNodeModules('@modelcontextprotocol/sdk', 'ajv');
const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');
const { default: Ajv } = await import('ajv');
const { default: Ajv2020 } = await import('ajv/dist/2020.js');

async function listedTools() {
  const client = new Client({ name: 'velkora-schemas', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ ...velkora(), env: serverEnv(9, tempDir()), stderr: 'pipe' }));
  const { tools } = await client.listTools();
  await client.close();
  return tools;
}

const tools = await listedTools();

// Draft-07 is ajv's default; 2020-12 is what MCP assumes without "$schema".
for (const [dialect, AjvClass] of [['draft-07', Ajv], ['2020-12', Ajv2020]]) {
  test(`every schema compiles in ajv strict mode (${dialect})`, () => {
    assert.equal(tools.length, 25);
    const ajv = new AjvClass({ strict: true, allErrors: true });
    let outputs = 0;
    for (const t of tools) {
      assert.doesNotThrow(() => ajv.compile(t.inputSchema), `${t.name} inputSchema`);
      if (t.outputSchema) {
        assert.doesNotThrow(() => ajv.compile(t.outputSchema), `${t.name} outputSchema`);
        outputs++;
      }
    }
    assert.equal(outputs, 9, 'the inspection tools declare their output');
  });
}

test('list items are records: an object or the empty record [], never a bare value', () => {
  const ajv = new Ajv({ strict: true });
  const cases = [
    ['ma3_get_patch', 'fixtures', { fid: 101, name: 'Spot 1' }],
    ['ma3_list_cues', 'cues', { no: 1, name: 'Intro' }],
    ['ma3_list_presets', 'presets', { no: 1, name: 'Red' }],
    ['ma3_list_presets', 'pools', { no: 4, name: 'Color' }],
  ];
  for (const [tool, key, record] of cases) {
    const validate = ajv.compile(tools.find((t) => t.name === tool).outputSchema);
    for (const item of [record, []]) assert.ok(validate({ [key]: [item] }), `${tool}.${key} refuses ${JSON.stringify(item)}`);
    for (const item of ['Spot 1', 7, null, [1], true]) {
      assert.ok(!validate({ [key]: [item] }), `${tool}.${key} accepts ${JSON.stringify(item)}`);
    }
  }
});
