#include "base/cancel.hpp"

#include <vector>

namespace base {

namespace {
thread_local Cancel* t_current = nullptr;
}

void Cancel::cancel() {
  std::lock_guard<std::mutex> run(runMu_);
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    for (auto& [key, fn] : callbacks_) fns.push_back(std::move(fn));
    callbacks_.clear();
  }
  cv_.notify_all();
  for (auto& fn : fns) fn();
}

bool Cancel::cancelled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cancelledLocked();
}

void Cancel::beforeWait(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  beforeWait_ = std::move(fn);
}

void Cancel::aboutToWait() {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    fn.swap(beforeWait_);
  }
  if (fn) fn();
}

std::uint64_t Cancel::onCancel(std::function<void()> fn) {
  aboutToWait();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!cancelled_) {
      std::uint64_t key = nextKey_++;
      callbacks_.emplace(key, std::move(fn));
      return key;
    }
  }
  fn();
  return 0;
}

void Cancel::forget(std::uint64_t key) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (callbacks_.erase(key) > 0) return;
  }
  // Taken by cancel(): wait until it has run.
  std::lock_guard<std::mutex> run(runMu_);
}

bool Cancel::sleepFor(std::chrono::milliseconds d) {
  aboutToWait();
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, d, [&] { return cancelledLocked(); });
}

Cancel& currentCancel() {
  static Cancel never;
  return t_current ? *t_current : never;
}

CancelScope::CancelScope(std::shared_ptr<Cancel> c) : c_(std::move(c)), previous_(t_current) {
  t_current = c_.get();
}

CancelScope::~CancelScope() { t_current = previous_; }

}  // namespace base
