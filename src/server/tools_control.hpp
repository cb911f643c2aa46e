#pragma once
// The control tools: the named way for the agent to change the console. Each
// reads its arguments leniently, builds its lines with the command builders
// and hands them to the write pipeline; the macro and cue tools read back.
#include "mcp/server.hpp"
#include "server/context.hpp"

namespace server {

/// Registers ma3_select, ma3_clear, ma3_set_dimmer, ma3_set_attribute,
/// ma3_edit_macro, ma3_set_macro_line, ma3_store_cue, ma3_set_cue_property,
/// ma3_playback and ma3_set_fader, in that order; `ctx` must outlive `server`.
void registerControlTools(mcp::Server& server, const ServerContext& ctx);

}  // namespace server
