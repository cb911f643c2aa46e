#include "app/task_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace app;
using namespace std::chrono_literals;

TEST(TaskRunner, StopEndsWaitingTasksAndJoinsThem) {
  std::atomic<int> ended{0};
  std::atomic<bool> woke{false};
  TaskRunner r;
  for (int i = 0; i < 3; ++i)
    r.run([&](std::stop_token st) {
      // Six hours, as the update schedule waits: only the stop ends it.
      if (TaskRunner::sleepFor(st, std::chrono::hours(6))) woke = true;
      ++ended;
    });
  auto before = std::chrono::steady_clock::now();
  r.stop();
  EXPECT_EQ(ended, 3);  // joined: every task has ended when stop returns
  EXPECT_FALSE(woke);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);

  r.run([&](std::stop_token) { ++ended; });  // after stop: nothing starts
  r.stop();
  EXPECT_EQ(ended, 3);
}

TEST(TaskRunner, FinishedAndFaultingTasksLeaveTheRunnerUsable) {
  std::atomic<int> done{0};
  TaskRunner r;
  r.run([](std::stop_token) { throw std::runtime_error("task fault"); });
  for (int i = 0; i < 20; ++i) r.run([&](std::stop_token) { ++done; });
  EXPECT_TRUE(TaskRunner::sleepFor({}, 1ms));  // no stop asked: the full wait
  r.stop();
  EXPECT_EQ(done, 20);
}
