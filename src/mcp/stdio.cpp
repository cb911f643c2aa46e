#include "mcp/stdio.hpp"

#include "platform/platform.hpp"

namespace mcp {

namespace {

class StdinInput final : public Input {
 public:
  explicit StdinInput(std::unique_ptr<platform::StdinReader> r) : r_(std::move(r)) {}
  base::Result<size_t> read(char* buf, size_t n) override { return r_->read(buf, n); }

 private:
  std::unique_ptr<platform::StdinReader> r_;
};

class StdoutOutput final : public Output {
 public:
  base::Result<void> write(std::string_view line) override { return platform::writeStdout(line); }
};

}  // namespace

base::Result<void> serveStdio(Server& server) {
  auto reader = platform::openStdinReader();
  if (!reader) return base::fail(reader.error());
  StdinInput in(std::move(*reader));
  StdoutOutput out;
  return server.serve(in, out);
}

}  // namespace mcp
