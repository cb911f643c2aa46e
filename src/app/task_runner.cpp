#include "app/task_runner.hpp"

#include "errs/errs.hpp"

namespace app {

void TaskRunner::run(Task task) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  reapLocked();
  auto& slot = slots_.emplace_back();
  slot.thread = std::jthread([this, &slot, task = std::move(task)](std::stop_token st) {
    errs::runGuarded([&] { task(st); });
    std::lock_guard done(mu_);
    slot.done = true;
  });
}

void TaskRunner::reapLocked() {
  // A finished task's thread has left its body: joining it here is immediate.
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (it->done) {
      it->thread.join();
      it = slots_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskRunner::stop() {
  std::list<Slot> running;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    running.swap(slots_);
  }
  for (auto& s : running) s.thread.request_stop();
  for (auto& s : running) s.thread.join();
}

bool TaskRunner::sleepFor(std::stop_token st, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, st, d, [] { return false; });
  return !st.stop_requested();
}

}  // namespace app
