// Read-back round trip (request written -> answer returned) against a
// responder thread that answers the moment it sees the trigger, the way the
// console plugin would. Once with the directory watcher, once by polling alone
// at the default 10 ms. The median and 90th percentile of single round trips
// are reported as counters (milliseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "platform/platform.hpp"
#include "readback/bridge.hpp"

namespace {

namespace fs = std::filesystem;

class InstantResponder {
 public:
  explicit InstantResponder(fs::path dir) : dir_(std::move(dir)), thread_([this] { run(); }) {}
  ~InstantResponder() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  readback::TriggerSender sender() {
    return [this](const std::string&) -> base::Result<void> {
      std::lock_guard<std::mutex> lock(mu_);
      ++triggers_;
      cv_.notify_all();
      return {};
    };
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    long handled = 0;
    for (;;) {
      cv_.wait(lock, [&] { return done_ || triggers_ > handled; });
      if (done_) return;
      handled = triggers_;
      lock.unlock();
      std::ifstream in(dir_ / "request.txt", std::ios::binary);
      std::string id;
      std::getline(in, id);
      std::ofstream(dir_ / "response.json", std::ios::binary | std::ios::trunc)
          << R"({"id":")" << id << R"(","ok":true,"data":{"pong":true}})";
      lock.lock();
    }
  }

  fs::path dir_;
  std::mutex mu_;
  std::condition_variable cv_;
  long triggers_ = 0;
  bool done_ = false;
  std::thread thread_;
};

void BM_ReadbackRoundTrip(benchmark::State& state) {
  const bool watch = state.range(0) != 0;
  fs::path dir = platform::tempDir() / ("velkora-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  readback::Settings settings{dir.string()};
  settings.watch = watch;

  std::vector<double> ms;
  {
    InstantResponder responder(dir);
    auto bridge = readback::NewBridge(responder.sender(), R"(Plugin "Velkora")", settings);
    if (auto w = bridge->Warmup(); !w) state.SkipWithError(w.error().message().c_str());
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      auto r = bridge->Query("ping", {}, 5000);
      auto end = std::chrono::steady_clock::now();
      if (!r) {
        state.SkipWithError(r.error().message().c_str());
        break;
      }
      double secs = std::chrono::duration<double>(end - start).count();
      state.SetIterationTime(secs);
      ms.push_back(secs * 1000);
    }
  }
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

BENCHMARK(BM_ReadbackRoundTrip)
    ->ArgName("watcher")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
