// The demo session: what a lighting programmer asks an agent to do on the
// demo show, as tool calls. Shared by the demo (which prints it) and its
// end-to-end test (which checks it).

/// The steps in order: a title, the tool and its arguments.
export const SESSION = [
  { title: 'What sequences does the show have?', tool: 'ma3_list_sequences', args: {} },
  { title: 'Read the cues of the main show', tool: 'ma3_list_cues', args: { sequence: 1 } },
  { title: 'Select the front dimmers', tool: 'ma3_select', args: { type: 'Fixture', spec: '1 Thru 6' } },
  { title: 'Bring them to 75 percent', tool: 'ma3_set_dimmer', args: { value: 75 } },
  { title: 'Check the selection', tool: 'ma3_get_selection', args: {} },
  { title: 'Check the programmer', tool: 'ma3_get_programmer', args: { attributes: ['Dimmer'] } },
  { title: 'Store it as cue 6 of the main show', tool: 'ma3_store_cue', args: { cue: 6, sequence: 1, name: 'Warm Front' } },
  { title: 'Read the new cue back', tool: 'ma3_list_cues', args: { sequence: 1, cues: [6] } },
  { title: 'Clear the selection', tool: 'ma3_clear', args: {} },
  {
    title: 'Write a macro that plays the new cue',
    tool: 'ma3_edit_macro',
    args: {
      macro: 6,
      name: 'Warm Front',
      lines: [{ command: 'Goto Cue 6 Executor 201' }, { command: 'Executor 201 At 100', wait: 'Go' }],
    },
  },
  { title: 'Inspect the macro', tool: 'ma3_inspect_macro', args: { macro: 6 } },
  { title: 'Read the patch', tool: 'ma3_get_patch', args: {} },
];

/// Runs the session on a console rig (tests/e2e/console.mjs). `onStep` gets
/// each step with its result ({text, isError, lines}: the lines ma3sim
/// executed for it) as soon as the console has caught up. Answers the results.
export async function runSession(rig, onStep = () => {}) {
  const results = [];
  for (const step of SESSION) {
    const result = await rig.step(step.tool, step.args);
    results.push(result);
    onStep(step, result);
  }
  return results;
}
