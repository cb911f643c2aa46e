#include "mcp/worker_pool.hpp"

namespace mcp {

WorkerPool::WorkerPool(size_t workers, size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
  if (workers == 0) workers = 1;
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() { finish(); }

void WorkerPool::submit(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mu_);
  notFull_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
  if (closed_) return;
  queue_.push_back(std::move(job));
  notEmpty_.notify_one();
}

bool WorkerPool::trySubmit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(job));
  }
  notEmpty_.notify_one();
  return true;
}

void WorkerPool::finish() { stop(false); }
void WorkerPool::abandon() { stop(true); }

void WorkerPool::stop(bool dropQueued) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    if (dropQueued) queue_.clear();
  }
  notEmpty_.notify_all();
  notFull_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void WorkerPool::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      notEmpty_.wait(lock, [&] { return closed_ || !queue_.empty(); });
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
