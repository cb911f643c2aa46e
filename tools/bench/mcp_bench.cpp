// Whole-process figures of the MCP server, beside the floor program (only the
// system calls one call needs) and a minimal TypeScript SDK server that offers
// the same one tool: start to the initialize answer, one
// ma3_cmd call (of 1,000 in a row), peak resident memory, and the exit after
// standard input closes. The server under test: $VELKORA_BENCH_BIN, else the
// velkora executable of this build folder.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A sink for the OSC datagrams, so sends go somewhere real.
struct UDPSink {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int port = 0;
  UDPSink() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~UDPSink() { ::close(fd); }
  void drain() {
    char buf[2048];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }
};

// One server process with its standard input and output on pipes.
class Proc {
 public:
  Proc(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (const auto& e : extraEnv) envs.push_back(e);
    std::vector<char*> envp, args;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& a : argCopy) args.push_back(a.data());
    args.push_back(nullptr);
    started = Clock::now();
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0)
      throw std::runtime_error("spawn " + argv[0]);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~Proc() {
    if (toChild_ >= 0) ::close(toChild_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(fromChild_);
  }

  void send(const std::string& line) {
    std::string s = line + "\n";
    const char* p = s.data();
    size_t left = s.size();
    while (left > 0) {
      ssize_t n = ::write(toChild_, p, left);
      if (n <= 0) throw std::runtime_error("write to server");
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

  std::string readLine() {
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      pollfd p{fromChild_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) throw std::runtime_error("server did not answer");
      char chunk[65536];
      ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("server closed its output");
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  /// Peak resident set size in KiB (VmHWM).
  long peakRSSKiB() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
  }

  /// Closes standard input and waits for the exit: the time it took.
  double closeAndWaitMs() {
    auto t0 = Clock::now();
    ::close(toChild_);
    toChild_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }

  Clock::time_point started;

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  std::string buf_;
};

const char* kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";
const char* kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

std::string callLine(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"ma3_cmd","arguments":{"commands":["Go+ Executor 201"]}}})";
}

struct Subject {
  std::vector<std::string> argv;
};

Subject velkoraSubject() {
  const char* bin = std::getenv("VELKORA_BENCH_BIN");
  return {{bin && *bin ? bin : VELKORA_BIN, "--mcp"}};
}

Subject floorSubject() { return {{MCP_FLOOR_BIN}}; }

Subject tsSubject() {
  const char* node = std::getenv("VELKORA_BENCH_NODE");
  return {{node && *node ? node : "node", VELKORA_TS_SERVER}};
}

std::vector<std::string> envFor(const UDPSink& sink, const std::filesystem::path& dir) {
  return {"MA3_OSC_HOST=127.0.0.1", "MA3_OSC_PORT=" + std::to_string(sink.port),
          "MA3_SHARED_DIR=" + dir.string()};
}

std::filesystem::path benchDir() {
  auto d = std::filesystem::temp_directory_path() / ("velkora-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(d);
  return d;
}

// Start of the process to the initialize answer, and the exit after stdin closes.
void startup(benchmark::State& state, Subject subject) {
  UDPSink sink;
  auto dir = benchDir();
  double exitMs = 0;
  for (auto _ : state) {
    Proc p(subject.argv, envFor(sink, dir));
    p.send(kInit);
    p.readLine();
    auto took = std::chrono::duration<double>(Clock::now() - p.started).count();
    state.SetIterationTime(took);
    p.send(kInitialized);
    exitMs += p.closeAndWaitMs();
  }
  state.counters["exit_ms"] = benchmark::Counter(exitMs / static_cast<double>(state.iterations()));
  std::filesystem::remove_all(dir);
}

// 1,000 sequential calls in one process; the time is per call. Peak RSS after them.
void sequentialCalls(benchmark::State& state, Subject subject) {
  UDPSink sink;
  auto dir = benchDir();
  long rss = 0;
  for (auto _ : state) {
    Proc p(subject.argv, envFor(sink, dir));
    p.send(kInit);
    p.readLine();
    p.send(kInitialized);
    auto t0 = Clock::now();
    for (int i = 1; i <= 1000; ++i) {
      p.send(callLine(i));
      p.readLine();
      if (i % 100 == 0) sink.drain();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count() / 1000.0);
    rss = std::max(rss, p.peakRSSKiB());
    p.closeAndWaitMs();
  }
  state.counters["peak_rss_MiB"] = benchmark::Counter(static_cast<double>(rss) / 1024.0);
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK_CAPTURE(startup, velkora, velkoraSubject())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(startup, floor, floorSubject())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(startup, ts_sdk, tsSubject())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(sequentialCalls, velkora, velkoraSubject())
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(sequentialCalls, floor, floorSubject())
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(sequentialCalls, ts_sdk, tsSubject())
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2);
