#include "server/resources.hpp"

#include <vector>

#include "base/json.hpp"
#include "base/textform.hpp"
#include "server/read_pipeline.hpp"

namespace server {
namespace {

using base::JSON;

constexpr const char* kJSON = "application/json";

// The console's answer that the object asked for does not exist ("Sequence
// 999 not found"), as opposed to a console that did not answer at all.
bool objectMissing(std::string_view query, const base::Error& e) {
  const std::string prefix = "MA3 query " + base::quote(query) + " failed: ";
  const std::string& m = e.message();
  return m.starts_with(prefix) && m.ends_with(" not found");
}

// One query whose data becomes the read's single text content.
mcp::ResourceHandler answerWith(const ServerContext& ctx, std::string query,
                                std::vector<JSON> (*argsOf)(const mcp::ResourceRead&)) {
  return [&ctx, query = std::move(query),
          argsOf](const mcp::ResourceRead& read) -> base::Result<std::vector<mcp::ResourceContent>> {
    auto data = queryData(ctx, query, argsOf ? argsOf(read) : std::vector<JSON>{});
    if (!data && objectMissing(query, data.error()))
      return base::fail(base::Error(data.error().message(), mcp::ErrResourceNotFound));
    if (!data) return base::fail(data.error());
    return std::vector<mcp::ResourceContent>{{read.uri, kJSON, base::writeJSONIndent(*data)}};
  };
}

}  // namespace

std::string sequenceFromURI(std::string_view uri) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  for (;;) {
    size_t slash = uri.find('/', start);
    segments.push_back(
        uri.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (size_t i = 0; i + 1 < segments.size(); ++i)
    if (segments[i] == "sequence") return std::string(segments[i + 1]);
  return "";
}

void registerResources(mcp::Server& server, const ServerContext& ctx) {
  server.addResource({"ma3://selection", "Current selection", "Live programmer fixture selection.", kJSON},
                     answerWith(ctx, "get_selection", nullptr));
  server.addResource(
      {"ma3://sequences", "Sequences", "All sequences with number, name, and cue count.", kJSON},
      answerWith(ctx, "list_sequences", nullptr));
  server.addResource({"ma3://presets", "Preset pools", "All preset pools (number + feature name).", kJSON},
                     answerWith(ctx, "list_presets", nullptr));
  server.addResource({"ma3://patch", "Patch", "Patched fixtures (FID/name/type/mode/address).", kJSON},
                     answerWith(ctx, "get_patch", nullptr));
  // The template declares no MIME type of its own; its reads still answer JSON.
  server.addResourceTemplate({"ma3://sequence/{seq}/cues", "Cues of a sequence",
                              "Cues of sequence {seq}: number, name, trigger, command.", ""},
                             answerWith(ctx, "list_cues", [](const mcp::ResourceRead& read) {
                               // The sequence goes on as text, as it stands in the URI.
                               return std::vector<JSON>{JSON(sequenceFromURI(read.uri))};
                             }));
}

}  // namespace server
