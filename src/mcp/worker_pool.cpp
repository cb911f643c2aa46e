#include "mcp/worker_pool.hpp"

#include <system_error>

namespace mcp {

WorkerPool::WorkerPool(size_t workers, size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity), maxWorkers_(workers == 0 ? 1 : workers) {
  threads_.reserve(maxWorkers_);
}

WorkerPool::~WorkerPool() { finish(); }

bool WorkerPool::growLocked() {
  if (threads_.size() >= maxWorkers_) return false;
  try {
    threads_.emplace_back([this] { loop(); });
  } catch (const std::system_error&) {
    return false;  // the workers already there take the job later
  }
  ++starting_;
  return true;
}

void WorkerPool::queueLocked(std::function<void()> job) {
  queue_.push_back(std::move(job));
  // A worker of its own for each queued job while the pool may grow; an idle
  // or starting one takes it otherwise.
  if (idle_ + starting_ < queue_.size()) growLocked();
}

void WorkerPool::submit(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mu_);
  notFull_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
  if (closed_) return;
  queueLocked(std::move(job));
  notEmpty_.notify_one();
}

bool WorkerPool::trySubmit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_ || queue_.size() >= capacity_) return false;
    queueLocked(std::move(job));
  }
  notEmpty_.notify_one();
  return true;
}

bool WorkerPool::trySubmitToIdle(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    if (idle_ + starting_ <= queue_.size() && !growLocked()) return false;
    queue_.push_front(std::move(job));
  }
  notEmpty_.notify_one();
  return true;
}

bool WorkerPool::canStartNow() {
  std::lock_guard<std::mutex> lock(mu_);
  return !closed_ && (idle_ + starting_ > queue_.size() || threads_.size() < maxWorkers_);
}

void WorkerPool::finish() { stop(false); }
void WorkerPool::abandon() { stop(true); }

void WorkerPool::stop(bool dropQueued) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;  // from here on no worker is added
    if (dropQueued) queue_.clear();
  }
  notEmpty_.notify_all();
  notFull_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void WorkerPool::loop() {
  bool started = false;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!started) {
        started = true;
        --starting_;
      }
      ++idle_;
      notEmpty_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // closed and drained
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    notFull_.notify_one();
    try {
      job();
    } catch (...) {
      // Jobs report their own faults; this only keeps the worker alive.
    }
  }
}

}  // namespace mcp
