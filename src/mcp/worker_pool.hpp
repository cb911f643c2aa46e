#pragma once
// A pool of up to a fixed number of worker threads fed by a bounded queue:
// submit() waits while the queue is full, so nothing is ever dropped. Workers
// start when a job finds none idle, so a server that takes one call at a time
// keeps few threads.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mcp {

class WorkerPool {
 public:
  /// A pool of at most `workers` threads, started as jobs need them; at most
  /// `capacity` jobs wait in the queue.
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
  /// Hands a job to a worker that waits idle (or one started for it), ahead of
  /// anything queued; false (the job dropped) when every worker is busy and
  /// no more may start, or the pool finished.
  bool trySubmitToIdle(std::function<void()> job);
  /// True when trySubmitToIdle would succeed now.
  bool canStartNow();
  /// Lets every queued job run, then joins the workers. Idempotent.
  void finish();
  /// Drops the jobs not yet started, waits for the running ones and joins.
  void abandon();

 private:
  void loop();
  void stop(bool dropQueued);
  // Both with mu_ held.
  bool growLocked();
  void queueLocked(std::function<void()> job);

  std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<std::function<void()>> queue_;
  size_t capacity_;
  size_t maxWorkers_;
  size_t idle_ = 0;      // workers waiting for a job
  size_t starting_ = 0;  // workers started that have not yet looked for one
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace mcp
