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

#include "base/json.hpp"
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

// CPU time a process has used so far, all its threads together, in
// milliseconds: what it cost, whatever else the machine was running.
double cpuMs(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::ifstream in(it->path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns / 1e6;
  }
  return total;
}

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

  pid_t pid() const { return pid_; }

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
  std::string showJSON;  ///< the show ma3sim starts with (plugin code cached); empty for its demo show

  explicit Rig(std::string show = "") : showJSON(std::move(show)) {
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

  // For the in-process cuts: the default settings on the rig's shared folder.
  readback::Settings bridgeSettings() const { return readback::Settings{shared.string()}; }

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

    std::vector<std::string> simArgs{binary("MA3SIM_BENCH_BIN", MA3SIM_BIN), "--port", "0", "--library",
                                     library.string()};
    if (!showJSON.empty()) {
      // The scale runs keep the plugin loaded, as the console does, so they time the queries.
      simArgs.push_back("--cache-plugins");
      std::ofstream(root / "show.json", std::ios::binary) << showJSON;
      simArgs.insert(simArgs.end(), {"--show", (root / "show.json").string()});
    }
    sim = std::make_unique<Child>(simArgs, env, root / "ma3sim.err", false);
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

void BM_BridgeUDP(benchmark::State& state) {
  Rig* rp = rig(state);
  if (!rp) return;
  Rig& r = *rp;
  osc::Sender sender(osc::Config{"127.0.0.1", r.port, "/cmd"});
  auto bridge = readback::NewBridge(sender, kTrigger, r.bridgeSettings());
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
  auto show = ma3sim::loadShow(ma3sim::demoShowJSON());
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
      kTrigger, r.bridgeSettings());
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

// The demo show grown to `fixtures` fixtures on one stage, every one of them
// selected and at 50 in the programmer, and sequence 1 grown to `cues` cues.
std::string scaledShow(int fixtures, int cues) {
  auto show = ma3sim::loadShow(ma3sim::demoShowJSON());
  if (!show) throw std::runtime_error(show.error().message());
  std::vector<ma3sim::Fixture> kinds;
  for (const auto& st : show->stages) kinds.insert(kinds.end(), st.fixtures.begin(), st.fixtures.end());
  ma3sim::Stage stage = show->stages.front();
  stage.fixtures.clear();
  show->selection.clear();
  show->programmer.clear();
  for (int i = 0; i < fixtures; ++i) {
    ma3sim::Fixture f = kinds[static_cast<size_t>(i) % kinds.size()];
    f.fid = i + 1;
    f.cid = i + 1;
    f.name = f.type + " " + std::to_string(i + 1);
    f.universe = i / 512 + 1;
    f.address = i % 512 + 1;
    stage.fixtures.push_back(f);
    show->selection.push_back(i);
    show->programmer[f.fid]["Dimmer"] = 50;
  }
  show->stages = {stage};
  show->groups.clear();  // they name the demo's fixture IDs
  show->valueSinceSelection = true;
  ma3sim::Sequence& seq = show->sequences.front();
  seq.cues.clear();
  for (int i = 1; i <= cues; ++i) {
    ma3sim::Cue c;
    c.no = i * 1000;
    c.name = "Cue " + std::to_string(i);
    c.fade = 2;
    c.command = i % 10 == 0 ? "Go+ Executor 201" : "";
    seq.cues.push_back(c);
  }
  return base::writeJSON(ma3sim::showToJSON(*show));
}

struct ScaleTool {
  const char* name;
  const char* arguments;
};
const ScaleTool kScaleTools[] = {
    {"ma3_get_programmer", "{}"},
    {"ma3_get_selection", "{}"},
    {"ma3_list_cues", R"({"sequence":1})"},
    {"ma3_get_patch", R"({"limit":100000})"},
    {"ma3_report", R"({"kind":"patch","limit":100000})"},
    {"ma3_report", R"({"kind":"cuelist","sequence":1})"},
};

// One server against a ma3sim holding a show of the given size, shared by the
// benchmarks of that size.
struct ScaleRig {
  Rig rig;
  std::unique_ptr<Child> server;
  int nextID = 1;
  explicit ScaleRig(int fixtures) : rig(scaledShow(fixtures, fixtures / 2)) {
    std::vector<std::string> env = rig.env;
    env.push_back("MA3_OSC_PORT=" + std::to_string(rig.port));
    server =
        std::make_unique<Child>(std::vector<std::string>{binary("VELKORA_BENCH_BIN", VELKORA_BIN), "--mcp"},
                                env, rig.root / "velkora.err", true);
    server->send(kInit);
    server->answer(0);
    server->send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }
  std::string call(const ScaleTool& t) {
    int id = nextID++;
    server->send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                 R"(,"method":"tools/call","params":{"name":")" + t.name + R"(","arguments":)" + t.arguments +
                 "}}");
    return server->answer(id);
  }
};

// A read tool on a show of range(0) fixtures (range(0)/2 cues): the whole
// tools/call through velkora and ma3sim. The read-back time-out is 5000 ms;
// the goal is a tenth of it at 10,000 fixtures. The CPU time each process
// spent on the call is reported beside it, since on a busy machine the wall
// time also holds the waits for a core.
void BM_ScaleRead(benchmark::State& state) {
  const int fixtures = static_cast<int>(state.range(0));
  const ScaleTool& tool = kScaleTools[state.range(1)];
  // One show's processes at a time: the sizes run one after the other.
  static std::unique_ptr<ScaleRig> r;
  static int rigFixtures = 0;
  if (!r || rigFixtures != fixtures) {
    r.reset();
    try {
      r = std::make_unique<ScaleRig>(fixtures);
      rigFixtures = fixtures;
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  state.SetLabel(std::string(tool.name) + " " + tool.arguments);
  r->call(tool);  // the first call of a kind warms the plugin and the bridge
  std::vector<double> times, velkoraCPU, simCPU;
  for (auto _ : state) {
    const double v0 = cpuMs(r->server->pid()), s0 = cpuMs(r->rig.sim->pid());
    auto t0 = Clock::now();
    std::string a = r->call(tool);
    auto took = Clock::now() - t0;
    velkoraCPU.push_back(cpuMs(r->server->pid()) - v0);
    simCPU.push_back(cpuMs(r->rig.sim->pid()) - s0);
    if (a.find("\"isError\":true") != std::string::npos || a.find("\"result\"") == std::string::npos) {
      state.SkipWithError(("unexpected answer: " + a.substr(0, 300)).c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    times.push_back(ms(took));
  }
  report(state, times);
  report(state, velkoraCPU, "velkora_cpu_");
  report(state, simCPU, "ma3sim_cpu_");
}

// The stand-in's share of BM_ScaleRead: its console in this process running
// the installed plugin for the same queries on the same shows, no UDP.
void BM_ScalePluginRun(benchmark::State& state) {
  static const char* kQueries[] = {"get_programmer", "get_selection", "list_cues\n1", "get_patch\n100000"};
  Rig* rp = rig(state);
  if (!rp) return;
  const int fixtures = static_cast<int>(state.range(0));
  auto show = ma3sim::loadShow(scaledShow(fixtures, fixtures / 2));
  if (!show) {
    state.SkipWithError(show.error().message().c_str());
    return;
  }
  ma3sim::Console console(std::move(*show));
  ma3sim::LuaHost host(console, ma3sim::HostOptions{rp->library, true});
  const std::string query = kQueries[state.range(1)];
  state.SetLabel(query.substr(0, query.find('\n')));
  auto runOnce = [&]() -> std::string {
    std::ofstream(rp->shared / "request.txt", std::ios::binary) << "bench\n" << query;
    fs::remove(rp->shared / "response.json");
    console.execute(kTrigger);
    return readFile(rp->shared / "response.json");
  };
  fs::create_directories(rp->shared);
  runOnce();
  std::vector<double> times;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::string answer = runOnce();
    auto took = Clock::now() - t0;
    if (answer.find("\"ok\":true") == std::string::npos) {
      state.SkipWithError(("unexpected answer: " + answer.substr(0, 300)).c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    times.push_back(ms(took));
  }
  report(state, times);
}

}  // namespace

BENCHMARK(BM_ScalePluginRun)
    ->ArgNames({"fixtures", "query"})
    ->ArgsProduct({{1000, 3000, 10000}, {0, 1, 2, 3}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_ScaleRead)
    ->ArgNames({"fixtures", "tool"})
    ->ArgsProduct({{1000, 3000, 10000}, {0, 1, 2, 3, 4, 5}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_ToolCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kCalls);
BENCHMARK(BM_BridgeUDP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kCalls);
BENCHMARK(BM_PluginRun)
    ->ArgName("cached")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kCalls);
