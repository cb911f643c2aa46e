// A read-back tool call end to end against the console stand-in: the plugin
// installed by velkora --install-plugin into a temporary home, ma3sim on a
// free loopback port, velkora --mcp answering tools/call ma3_list_sequences.
// Median and 95th percentile of single calls are reported as counters
// (milliseconds), beside two cuts that split the figure:
//   tool_call      the whole call: JSON-RPC over pipes, the server, the
//                  read-back bridge, OSC, ma3sim running the plugin
//   bridge_udp     Velkora's bridge alone (in this process) against the same
//                  ma3sim: request file, OSC trigger, response detection
//   plugin_run     the stand-in alone: ma3sim's console (in this process)
//                  running the installed plugin for the same query
// Velkora's share is tool_call minus plugin_run; of that, bridge_udp minus
// plugin_run is the bridge's file and UDP hand-over and the rest the MCP
// server. Executables: $VELKORA_BENCH_BIN and $MA3SIM_BENCH_BIN, else this
// build folder's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ma3sim/console.hpp"
#include "ma3sim/luahost.hpp"
#include "ma3sim/show.hpp"
#include "osc/osc.hpp"
#include "platform/platform.hpp"
#include "readback/bridge.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 200;
const char* kTrigger = R"(Plugin "Velkora")";

std::string binary(const char* variable, const char* builtIn) {
  const char* v = std::getenv(variable);
  return v && *v ? v : builtIn;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(benchmark::State& state, std::vector<double> values, const std::string& prefix = "") {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  state.counters[prefix + "median_ms"] = values[values.size() / 2];
  state.counters[prefix + "p95_ms"] = values[std::min(values.size() - 1, values.size() * 95 / 100)];
}

// A child process; standard input and output on pipes when asked, standard
// error into a file. Killed and reaped when dropped.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& errFile,
        bool pipes) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (pipes) {
      if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
      posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> a = argv, e = env;
    std::vector<char*> args, envp;
    for (auto& s : a) args.push_back(s.data());
    args.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (pipes) {
      ::close(in[0]);
      ::close(out[1]);
      toChild_ = in[1];
      fromChild_ = out[0];
    }
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (toChild_ >= 0) ::close(toChild_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fromChild_ >= 0) ::close(fromChild_);
  }

  /// Waits for the exit; answers the exit status (-1 when killed by a signal).
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void send(const std::string& line) {
    std::string s = line + "\n";
    for (size_t done = 0; done < s.size();) {
      ssize_t n = ::write(toChild_, s.data() + done, s.size() - done);
      if (n <= 0) throw std::runtime_error("write to the server failed");
      done += static_cast<size_t>(n);
    }
  }

  std::string readLine() {
    for (;;) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      pollfd p{fromChild_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) throw std::runtime_error("the server did not answer");
      char chunk[65536];
      ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("the server closed its output");
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  /// The answer to request `id`, skipping notifications.
  std::string answer(int id) {
    const std::string key = "\"id\":" + std::to_string(id) + ",";
    for (;;) {
      std::string line = readLine();
      if (line.find(key) != std::string::npos) return line;
    }
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  std::string buf_;
};

// A temporary home with the plugin installed and ma3sim listening on a free
// port; everything is stopped and removed when it is dropped.
struct Rig {
  fs::path root, home, library, shared;
  std::vector<std::string> env;
  std::unique_ptr<Child> sim;
  int port = 0;

  Rig() {
    try {
      start();
    } catch (...) {
      sim.reset();
      std::error_code ec;
      fs::remove_all(root, ec);
      throw;
    }
  }
  ~Rig() {
    sim.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

 private:
  void start() {
    root = platform::tempDir() / ("velkora-e2e-bench-" + std::to_string(std::random_device{}()));
    home = root / "home";
    library = home / "MALightingTechnology" / "gma3_library";
    shared = library / "velkora";  // the default shared folder, the installed plugin's BASE
    fs::create_directories(library / "datapools" / "plugins");
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("HOME=", 0) != 0 && v.rfind("MA3_", 0) != 0 && v.rfind("VELKORA_STATE_DIR=", 0) != 0)
        env.push_back(v);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("VELKORA_STATE_DIR=" + (root / "state").string());

    Child install({binary("VELKORA_BENCH_BIN", VELKORA_BIN), "--install-plugin"}, env, root / "install.err",
                  false);
    if (install.wait() != 0)
      throw std::runtime_error("velkora --install-plugin failed: " + readFile(root / "install.err"));

    sim = std::make_unique<Child>(std::vector<std::string>{binary("MA3SIM_BENCH_BIN", MA3SIM_BIN), "--port",
                                                           "0", "--library", library.string()},
                                  env, root / "ma3sim.err", false);
    const std::regex ready(R"(ma3sim listening on [\d.]+:(\d+))");
    for (auto end = Clock::now() + std::chrono::seconds(30); port == 0;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      std::smatch m;
      std::string err = readFile(root / "ma3sim.err");
      if (std::regex_search(err, m, ready))
        port = std::stoi(m[1]);
      else if (Clock::now() > end)
        throw std::runtime_error("ma3sim did not start: " + err);
    }
    // For the in-process cuts: the same home, so the bridge finds the same shared folder.
    platform::setEnv("HOME", home.string());
    for (const char* v : {"MA3_SHARED_DIR", "MA3_READBACK_POLL_MS", "MA3_READBACK_WATCH"})
      platform::setEnv(v, std::nullopt);
  }
};

// The rig all benchmarks share, started on first use; null (and the state
// skipped with the reason) when it cannot start.
Rig* rig(benchmark::State& state) {
  static std::string error;
  static std::unique_ptr<Rig> r = [] {
    try {
      return std::make_unique<Rig>();
    } catch (const std::exception& e) {
      error = e.what();
      return std::unique_ptr<Rig>();
    }
  }();
  if (!r) state.SkipWithError(error.c_str());
  return r.get();
}

const char* kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";

std::string listSequences(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"ma3_list_sequences","arguments":{}}})";
}

void BM_ToolCall(benchmark::State& state) {
  Rig* rp = rig(state);
  if (!rp) return;
  Rig& r = *rp;
  std::vector<std::string> env = r.env;
  env.push_back("MA3_OSC_PORT=" + std::to_string(r.port));
  Child server({binary("VELKORA_BENCH_BIN", VELKORA_BIN), "--mcp"}, env, r.root / "velkora.err", true);
  server.send(kInit);
  server.answer(0);
  server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  server.send(listSequences(1));  // the first query starts the bridge's watcher
  server.answer(1);
  std::vector<double> times;
  int id = 1;
  for (auto _ : state) {
    auto t0 = Clock::now();
    server.send(listSequences(++id));
    std::string a = server.answer(id);
    auto took = Clock::now() - t0;
    if (a.find("Main Show") == std::string::npos || a.find("\"isError\":true") != std::string::npos) {
      state.SkipWithError(("unexpected answer: " + a).c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    times.push_back(ms(took));
  }
  report(state, times);
}

void BM_BridgeUdp(benchmark::State& state) {
  Rig* rp = rig(state);
  if (!rp) return;
  Rig& r = *rp;
  osc::Sender sender(osc::Config{"127.0.0.1", r.port, "/cmd"});
  auto bridge = readback::NewBridge(sender, kTrigger);
  if (auto w = bridge->Warmup(); !w) state.SkipWithError(w.error().message().c_str());
  std::vector<double> times;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto resp = bridge->Query("list_sequences", {}, 5000);
    auto took = Clock::now() - t0;
    if (!resp || !resp->ok) {
      state.SkipWithError(resp ? resp->error.c_str() : resp.error().message().c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    times.push_back(ms(took));
  }
  bridge->Close();
  report(state, times);
}

// The stand-in's console in this process, triggered straight from the bridge
// (no UDP): the plugin run is timed on its own. cached:0 loads the plugin file
// on every run, as ma3sim does by default; cached:1 keeps it, as the console does.
void BM_PluginRun(benchmark::State& state) {
  Rig* rp = rig(state);
  if (!rp) return;
  Rig& r = *rp;
  auto show = ma3sim::loadShow(ma3sim::demoShowJson());
  if (!show) {
    state.SkipWithError(show.error().message().c_str());
    return;
  }
  ma3sim::Console console(std::move(*show));
  ma3sim::LuaHost host(console, ma3sim::HostOptions{r.library, state.range(0) != 0});
  Clock::duration plugin{};
  bool ran = false;
  auto bridge = readback::NewBridge(
      [&](const std::string& line) -> base::Result<void> {
        auto t0 = Clock::now();
        ran = console.execute(line) == ma3sim::Outcome::Ok;
        plugin = Clock::now() - t0;
        return {};
      },
      kTrigger);
  if (auto w = bridge->Warmup(); !w) state.SkipWithError(w.error().message().c_str());
  std::vector<double> runs, totals;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto resp = bridge->Query("list_sequences", {}, 5000);
    auto took = Clock::now() - t0;
    if (!resp || !resp->ok || !ran) {
      state.SkipWithError(resp ? "the plugin did not answer ok" : resp.error().message().c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(plugin).count());
    runs.push_back(ms(plugin));
    totals.push_back(ms(took));
  }
  bridge->Close();
  report(state, runs);
  report(state, totals, "in_process_bridge_");
}

}  // namespace

BENCHMARK(BM_ToolCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kCalls);
BENCHMARK(BM_BridgeUdp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kCalls);
BENCHMARK(BM_PluginRun)
    ->ArgName("cached")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kCalls);
