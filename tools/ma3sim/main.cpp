// ma3sim: a stand-in for grandMA3 onPC for trying Velkora end to end.
#include <csignal>
#include <iostream>

#include "base/log.hpp"
#include "ma3sim/server.hpp"

namespace {

std::atomic<bool> gStop{false};

extern "C" void onStopSignal(int) { gStop.store(true); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto opts = ma3sim::parseArgs(args);
  if (!opts) {
    std::cerr << "ma3sim: " << opts.error().message() << "\n" << ma3sim::usage();
    return 2;
  }
  if (opts->help) {
    std::cout << ma3sim::usage();
    return 0;
  }
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return ma3sim::runServer(*opts, gStop, [&](int port) {
    base::logLine("ma3sim listening on " + opts->host + ":" + std::to_string(port));
  });
}
