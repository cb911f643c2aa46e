#pragma once
// A fixed pool of worker threads fed by a bounded queue: submit() waits while
// the queue is full, so nothing is ever dropped.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mcp {

class WorkerPool {
 public:
  /// Starts `workers` threads; at most `capacity` jobs wait in the queue.
  WorkerPool(size_t workers, size_t capacity);
  /// Runs what is queued, then joins (finish()).
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// Queues a job, waiting while the queue is full. A job must not throw;
  /// one that does is stopped at the worker so the pool keeps its threads.
  /// Ignored after finish() or abandon().
  void submit(std::function<void()> job);
  /// Queues a job when there is room; false (the job dropped) when the queue
  /// is full or the pool finished.
  bool trySubmit(std::function<void()> job);
  /// Lets every queued job run, then joins the workers. Idempotent.
  void finish();
  /// Drops the jobs not yet started, waits for the running ones and joins.
  void abandon();

 private:
  void loop();
  void stop(bool dropQueued);

  std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<std::function<void()>> queue_;
  size_t capacity_;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace mcp
