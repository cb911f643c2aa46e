#pragma once
// In-memory streams for driving mcp::Server without a process.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "mcp/server.hpp"
#include "test_util.hpp"

namespace mcptest {

/// The server options every in-memory test starts from.
inline mcp::Options options() {
  mcp::Options o;
  o.name = "Velkora";
  o.version = "0.7.5";
  return o;
}

/// The initialize request for `revision`.
inline std::string initializeLine(const std::string& id, const std::string& revision) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"initialize","params":{"protocolVersion":")" +
         revision + R"(","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})";
}

/// A tools/call request for `tool` without arguments.
inline std::string callLine(int id, const std::string& tool) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         tool + R"("}})";
}

/// Bytes pushed by the test; read() blocks until there are some, the end or a failure.
class PipeInput : public mcp::Input {
 public:
  void push(std::string bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    data_ += bytes;
    cv_.notify_all();
  }
  void close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  void fail(std::string why) {
    std::lock_guard<std::mutex> lock(mu_);
    failure_ = std::move(why);
    cv_.notify_all();
  }
  base::Result<size_t> read(char* buf, size_t n) override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !data_.empty() || closed_ || failure_; });
    if (failure_) return base::fail(*failure_);
    if (data_.empty()) return size_t{0};
    size_t k = std::min(n, data_.size());
    data_.copy(buf, k);
    data_.erase(0, k);
    return k;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string data_;
  bool closed_ = false;
  std::optional<std::string> failure_;
};

/// Collects every line written; waitLines() waits (generously) for a count.
class CaptureOutput : public mcp::Output {
 public:
  base::Result<void> write(std::string_view line) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.emplace_back(line);
    cv_.notify_all();
    return {};
  }
  bool waitLines(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return lines_.size() >= n; });
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

/// A server serving on a background thread over the in-memory streams;
/// with `revision`, the session is initialized with it first and its answer
/// left out of `out`.
class Running {
 public:
  explicit Running(mcp::Server& s, std::optional<std::string> revision = "2025-11-25") : server_(s) {
    thread_ = std::thread([this] { result_ = server_.serve(in, out); });
    if (revision) {
      send(initializeLine("\"init\"", *revision));
      out.waitLines(1);
      out.clear();
    }
  }
  ~Running() {
    in.close();
    if (thread_.joinable()) thread_.join();
  }
  /// Closes the input and returns serve()'s outcome.
  base::Result<void> finish() {
    in.close();
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  void send(const std::string& line) { in.push(line + "\n"); }
  /// The n-th answer (0-based), waiting for it; parsed.
  base::JSON answer(size_t n) {
    if (!out.waitLines(n + 1)) return base::JSON();
    return base::JSON::parse(out.lines()[n]);
  }

  PipeInput in;
  CaptureOutput out;

 private:
  mcp::Server& server_;
  std::thread thread_;
  base::Result<void> result_;
};

}  // namespace mcptest
