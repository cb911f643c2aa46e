// The demo: velkora --mcp under the official MCP SDK client, driving ma3sim
// (the console stand-in, demo show) on loopback, with the plugin installed by
// velkora --install-plugin into a temporary grandMA3 library. Prints each tool
// call, its result and the command lines the console executed, then what
// changed in the show. Ends with status 0 when every step worked, leaving
// nothing running and nothing behind.
// Usage: VELKORA_BIN=... MA3SIM_BIN=... node tools/demo/demo-client.mjs
import { startConsole } from '../../tests/e2e/console.mjs';
import { runSession } from './session.mjs';

const indent = (text) => text.split('\n').map((l) => `    ${l}`).join('\n');
let failures = 0;
let rig;
try {
  rig = await startConsole({ clientName: 'velkora-demo' });
  const { name, version } = rig.client.getServerVersion();
  console.log(`${name} ${version} (velkora --mcp) under the MCP TypeScript SDK client`);
  console.log(`console stand-in: ma3sim on 127.0.0.1:${rig.port} with the demo show`);
  console.log(`plugin installed into ${rig.pluginDir}`);
  console.log(`shared folder ${rig.shared}`);
  const { tools } = await rig.client.listTools();
  console.log(`${tools.length} tools: ${tools.map((t) => t.name).join(', ')}`);

  let n = 0;
  await runSession(rig, (step, r) => {
    const bad = r.isError || r.lines.some((l) => l.result !== 'Ok');
    if (bad) failures++;
    console.log(`\n[${++n}] ${step.title}`);
    console.log(`  → ${step.tool} ${JSON.stringify(step.args)}`);
    console.log(`  ← ${r.isError ? 'error' : 'result'}:`);
    console.log(indent(r.text));
    for (const l of r.lines) console.log(`  console: ${l.command}  [${l.result}]`);
  });

  const state = rig.state();
  const main = state.sequences.find((s) => s.no === 1);
  const cue = main?.cues.find((c) => c.no === 6);
  const macro = state.macros.find((m) => m.no === 6);
  console.log('\nWhat the console now holds (ma3sim state):');
  console.log(`  Sequence 1 "${main?.name}": cues ${main?.cues.map((c) => c.no).join(', ')}`);
  console.log(`  Cue 6 "${cue?.name}": ${JSON.stringify(cue?.values)}`);
  console.log(`  Macro 6 "${macro?.name}": ${JSON.stringify(macro?.lines)}`);
  console.log(`  programmer: ${JSON.stringify(state.programmer)}, selection: ${JSON.stringify(state.selection)}`);
  const log = rig.log();
  console.log(`  ${log.length} command line(s) received, ${log.filter((l) => l.result === 'Ok').length} Ok`);
  if (!cue || !macro) failures++;
} catch (e) {
  console.error(`demo failed: ${e.stack ?? e.message}`);
  failures++;
} finally {
  if (rig) {
    const status = await rig.close();
    if (status.velkora !== 'exited' || status.ma3sim?.code !== 0) {
      console.error(`demo: unclean stop: ${JSON.stringify(status)}`);
      failures++;
    }
  }
}
console.log(failures ? `\ndemo: ${failures} step(s) failed` : '\ndemo: every step worked; velkora and ma3sim stopped');
process.exit(failures ? 1 : 0);
