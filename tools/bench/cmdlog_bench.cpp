// The cost of one command-log append, beside the floor of a bare append
// write to a file already open, and beside the shape of a log that is opened,
// written, closed and looked at again for every entry.
//
//   cmdlog_bench --benchmark_counters_tabular=true
//
// Goal: an append costs little more than the floor, and stays cheap once the
// newest 500 entries alone pass the size limit (long entries).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cmdlog/cmdlog.hpp"

namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("cmdlog_bench_" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

cmdlog::Entry entry(size_t commandBytes) {
  cmdlog::Entry e;
  e.Kind = std::string(cmdlog::KindWrite);
  e.Command = "Label Macro 1 \"" + std::string(commandBytes, 'x') + "\"";
  e.Success = true;
  return e;
}

// Floor: the encoded line written to a file held open in append mode.
void BM_BareWrite(benchmark::State& state) {
  TempDir tmp;
  const std::string line = *cmdlog::encodeLine(entry(static_cast<size_t>(state.range(0))));
  int fd = ::open((tmp.path / "floor.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  for (auto _ : state) benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
  ::close(fd);
}

// The shape of a log opened per entry: status, open, write, close, size.
void BM_OpenWriteClosePerEntry(benchmark::State& state) {
  TempDir tmp;
  const std::string line = *cmdlog::encodeLine(entry(static_cast<size_t>(state.range(0))));
  const std::string path = (tmp.path / "commands.jsonl").string();
  for (auto _ : state) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    ::close(fd);
    ::stat(path.c_str(), &st);
  }
}

// The log itself: encoding, the check that the name still leads to the open
// file, the write, and trims as they fall due (long entries make the newest
// 500 pass the size limit, so trims keep coming).
void BM_Append(benchmark::State& state) {
  TempDir tmp;
  const cmdlog::Entry e = entry(static_cast<size_t>(state.range(0)));
  const std::string dir = tmp.path.string();
  for (auto _ : state) benchmark::DoNotOptimize(cmdlog::Append(dir, e));
}

}  // namespace

BENCHMARK(BM_BareWrite)->Arg(40)->Arg(450);
BENCHMARK(BM_OpenWriteClosePerEntry)->Arg(40)->Arg(450);
BENCHMARK(BM_Append)->Arg(40)->Arg(450);
