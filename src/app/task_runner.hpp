#pragma once
// Background tasks the tray starts: each runs on a joinable thread of its own,
// and stop() asks every task to end and waits for them, so no task outlives
// the objects it reports to.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace app {

class TaskRunner {
 public:
  using Task = std::function<void(std::stop_token)>;

  TaskRunner() = default;
  ~TaskRunner() { stop(); }
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  /// Starts `task` on its own thread; a fault is reported and ends only that
  /// task. Does nothing once stop() has begun.
  void run(Task task);
  /// Asks every task to stop and waits until all have ended; later run() calls start nothing.
  void stop();

  /// Waits `d` or until a stop is asked; false when it was asked.
  static bool sleepFor(std::stop_token st, std::chrono::milliseconds d);

 private:
  struct Slot {
    std::jthread thread;
    bool done = false;
  };
  void reapLocked();

  std::mutex mu_;
  std::list<Slot> slots_;
  bool stopping_ = false;
};

}  // namespace app
