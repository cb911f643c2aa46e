// JSON-RPC framing and dispatch: the bytes a client may send, split into
// lines, through a server with one tool and one resource.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mcp/server.hpp"

namespace {

class BytesInput final : public mcp::Input {
 public:
  BytesInput(const uint8_t* data, size_t size) : data_(reinterpret_cast<const char*>(data)), size_(size) {}
  base::Result<size_t> read(char* buf, size_t n) override {
    // Small reads, so that lines are cut across reads as pipes cut them.
    size_t k = std::min({n, size_ - pos_, size_t{4096}});
    std::copy(data_ + pos_, data_ + pos_ + k, buf);
    pos_ += k;
    return k;
  }

 private:
  const char* data_;
  size_t size_;
  size_t pos_ = 0;
};

class NullOutput final : public mcp::Output {
 public:
  base::Result<void> write(std::string_view) override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mcp::Options o;
  o.name = "Velkora";
  o.version = "0.7.5";
  o.workers = 2;
  o.queuedValuesLimit = 4 * mcp::kCallOverheadValues;  // small: the busy answers get their share
  mcp::Server server(o);
  server.addTool(mcp::ToolDef("echo", "Echoes its arguments.").any("x"),
                 [](const mcp::ToolCall& c) { return mcp::toolOK(base::writeJSON(c.arguments)); });
  server.addResource({"x://a", "A", "", "text/plain"}, [](const mcp::ResourceRead& r) {
    return base::Result<std::vector<mcp::ResourceContent>>(
        std::vector<mcp::ResourceContent>{{r.uri, "text/plain", "a"}});
  });
  server.addResourceTemplate({"x://s/{n}/c", "C", "", "text/plain"}, [](const mcp::ResourceRead& r) {
    return base::Result<std::vector<mcp::ResourceContent>>(
        std::vector<mcp::ResourceContent>{{r.uri, "text/plain", "c"}});
  });
  BytesInput in(data, size);
  NullOutput out;
  (void)server.serve(in, out);
  return 0;
}
