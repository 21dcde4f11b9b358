// SPDX-License-Identifier: MIT
// Work handed to the main thread runs there, in order, even when no main loop runs yet.
#include "shell/gtk/main_thread.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace torvane::shell::gtk {
namespace {

TEST(MainThread, JobsWaitForTheMainLoopAndRunThereInOrder) {
  const std::thread::id main_thread = std::this_thread::get_id();
  std::vector<std::thread::id> ran_on;
  std::vector<int> order;
  // Before any loop runs nobody owns the default context: the socket's thread starts then.
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      on_main_thread([&, i] {
        ran_on.push_back(std::this_thread::get_id());
        order.push_back(i);
      });
    }
  });
  worker.join();
  EXPECT_TRUE(order.empty()) << "a job ran on the thread that queued it";

  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ran_on, std::vector<std::thread::id>(3, main_thread));
}

}  // namespace
}  // namespace torvane::shell::gtk
