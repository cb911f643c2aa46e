#pragma once
// The inspection tools: read-only looks at the show. Each turns its arguments
// into exactly one console-plugin query and answers what the read pipeline
// renders, with the plugin's answer beside it as typed data under a declared
// output schema; none sends anything but the plugin's trigger.
#include "mcp/server.hpp"
#include "server/context.hpp"

namespace server {

/// Registers ma3_inspect_macro, ma3_list_sequences, ma3_list_cues,
/// ma3_get_selection, ma3_get_object, ma3_get_props, ma3_list_presets,
/// ma3_get_patch and ma3_get_programmer, in that order; `ctx` must outlive `server`.
void registerInspectTools(mcp::Server& server, const ServerContext& ctx);

}  // namespace server
