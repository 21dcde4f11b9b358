// SPDX-License-Identifier: MIT
// One window per user: a later start hands its links to the window that listens, a socket
// left behind by a window that is gone is taken over, and the listener's folder is private.
#include "shell/instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/add_link.h"
#include "tests/unit/helpers.h"
#include "tests/unit/sandbox.h"

namespace torvane::shell {
namespace {

class Instance : public test::Sandbox {
 protected:
  // Lines the listening window got, in order.
  std::vector<std::string> wait_for_lines(std::size_t count) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, test::patience, [&] { return lines.size() >= count; });
    return lines;
  }

  void serve(UniqueFd listener) {
    // Notified under the lock: the waiting test may end, and destroy the condition, as soon
    // as it sees the line.
    serve_later_starts(
        std::move(listener),
        [this](std::string line) {
          std::lock_guard lock(mutex);
          lines.push_back(std::move(line));
          arrived.notify_all();
        },
        [this] {
          std::lock_guard lock(mutex);
          lines.push_back(too_long_mark);
          arrived.notify_all();
        });
  }

  // Stands in the list of lines for a message refused as too long.
  static constexpr const char* too_long_mark = "(too long)";

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> lines;
};

TEST_F(Instance, ALaterStartHandsItsLinksToTheListeningWindow) {
  const auto socket = root / "run" / "torvane" / "window.socket";
  EXPECT_FALSE(hand_to_running_window(socket, {}));
  auto listener = listen_for_later_starts(socket);
  ASSERT_TRUE(listener) << listener.error();
  struct stat folder {};
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  serve(std::move(*listener));

  const std::vector<std::string> links{"torvane://add?url=a", "torvane://add?url=b"};
  EXPECT_TRUE(hand_to_running_window(socket, links));
  EXPECT_EQ(wait_for_lines(2), links);
  // A start without links only brings the window forward.
  EXPECT_TRUE(hand_to_running_window(socket, {}));
  EXPECT_EQ(wait_for_lines(3).back(), "");
}

TEST_F(Instance, TakesOverASocketNobodyAnswersOn) {
  const auto socket = root / "window.socket";
  {
    auto gone = listen_for_later_starts(socket);
    ASSERT_TRUE(gone) << gone.error();
  }  // closed without removing its file, as after a crash
  ASSERT_TRUE(std::filesystem::exists(socket));
  auto listener = listen_for_later_starts(socket);
  ASSERT_TRUE(listener) << listener.error();
  serve(std::move(*listener));
  EXPECT_TRUE(hand_to_running_window(socket, std::vector<std::string>{"torvane://add?url=c"}));
  EXPECT_EQ(wait_for_lines(1), std::vector<std::string>{"torvane://add?url=c"});
}

// A message over the limit is refused whole, never cut into a shorter link; one link at the
// limit still passes.
TEST_F(Instance, AMessageOverTheLimitIsRefusedWhole) {
  const auto socket = root / "window.socket";
  auto listener = listen_for_later_starts(socket);
  ASSERT_TRUE(listener) << listener.error();
  serve(std::move(*listener));
  const std::string at_limit = "torvane://add?url=" + std::string(link_limit - 18, 'a');
  const std::string over = at_limit + "a";
  EXPECT_TRUE(hand_to_running_window(socket, std::vector<std::string>{over}));
  EXPECT_TRUE(hand_to_running_window(socket, std::vector<std::string>{at_limit}));
  EXPECT_EQ(wait_for_lines(2), (std::vector<std::string>{too_long_mark, at_limit}));
}

}  // namespace
}  // namespace torvane::shell
