#pragma once
// Cancellation of one piece of work: a flag that waits can be woken by.
// Work that may wait (a read-back, a pause between command lines) asks the
// cancellation of the thread it runs on, so no signature has to carry it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace base {

class Cancel {
 public:
  /// With a parent, this is also cancelled from the moment the parent is
  /// (callbacks and waits are woken by this object's own cancel() only).
  explicit Cancel(std::shared_ptr<const Cancel> parent = nullptr) : parent_(std::move(parent)) {}
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;

  /// Sets the flag and runs every registered callback once. Idempotent.
  void cancel();
  bool cancelled() const;

  /// Runs `fn` when cancelled (at once, on this thread, when already so);
  /// returns a key for forget(). `fn` must not call back into this object.
  std::uint64_t onCancel(std::function<void()> fn);
  /// Drops a callback; once this returns it is not running and never runs.
  void forget(std::uint64_t key);

  /// Waits up to `d`; true when cancelled (before or during the wait).
  bool sleepFor(std::chrono::milliseconds d);
  /// Runs `fn` once, on the thread about to wait, before the first sleepFor
  /// or onCancel: work that may block announces itself that way.
  void beforeWait(std::function<void()> fn);

 private:
  bool cancelledLocked() const { return cancelled_ || (parent_ && parent_->cancelled()); }
  void aboutToWait();

  std::shared_ptr<const Cancel> parent_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false;
  std::uint64_t nextKey_ = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
  std::function<void()> beforeWait_;
  std::mutex runMu_;  // held while callbacks run, so forget() can wait them out
};

/// The cancellation of the work on this thread: the one a CancelScope set,
/// or one that is never cancelled.
Cancel& currentCancel();

/// Makes `c` this thread's current cancellation for the scope's lifetime.
class CancelScope {
 public:
  explicit CancelScope(std::shared_ptr<Cancel> c);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  std::shared_ptr<Cancel> c_;
  Cancel* previous_;
};

/// Registers a callback for the scope's lifetime.
class OnCancel {
 public:
  OnCancel(Cancel& c, std::function<void()> fn) : c_(c), key_(c.onCancel(std::move(fn))) {}
  ~OnCancel() { c_.forget(key_); }
  OnCancel(const OnCancel&) = delete;
  OnCancel& operator=(const OnCancel&) = delete;

 private:
  Cancel& c_;
  std::uint64_t key_;
};

}  // namespace base
