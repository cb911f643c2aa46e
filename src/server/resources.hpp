#pragma once
// The server's resources: fixed plugin queries answered as indented JSON.
#include <string>
#include <string_view>

#include "mcp/server.hpp"
#include "server/context.hpp"

namespace server {

/// Registers ma3://selection, ma3://sequences, ma3://presets and ma3://patch,
/// then the template ma3://sequence/{seq}/cues; `ctx` must outlive `server`.
/// A failed query fails the read with the read pipeline's error text.
void registerResources(mcp::Server& server, const ServerContext& ctx);

/// The sequence named by a cues URI: the segment after the first "sequence"
/// segment that has a successor; empty when there is none.
std::string sequenceFromURI(std::string_view uri);

}  // namespace server
