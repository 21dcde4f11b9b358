// SPDX-License-Identifier: MIT
// One window per user: a later start hands its links to the window that listens, a socket
// left behind by a window that is gone is taken over, two starts at once leave one listener,
// the listener's folder is private, and links planted at its names are never followed.
#include "shell/instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/support/unique_fd.h"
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

  // The first start: it must get the listener.
  WindowListener first(const std::filesystem::path& socket) {
    auto claimed = claim_window(socket, {}, true);
    EXPECT_TRUE(claimed && *claimed) << (claimed ? "handed over" : claimed.error().text);
    if (!claimed || !*claimed) return WindowListener{UniqueFd(), UniqueFd()};
    return std::move(**claimed);
  }

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> lines;
};

TEST_F(Instance, ALaterStartHandsItsLinksToTheListeningWindow) {
  const auto socket = root / "run" / "torvane" / "window.socket";
  EXPECT_FALSE(hand_to_running_window(socket, {}));
  WindowListener listener = first(socket);
  struct stat folder {};
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  serve(std::move(listener.socket));

  const std::vector<std::string> links{"torvane://add?url=a", "torvane://add?url=b"};
  const auto later = claim_window(socket, links, true);
  ASSERT_TRUE(later) << later.error().text;
  EXPECT_FALSE(*later) << "a later start listens as well";
  EXPECT_EQ(wait_for_lines(2), links);
  // A start without links only brings the window forward.
  EXPECT_TRUE(hand_to_running_window(socket, {}));
  EXPECT_EQ(wait_for_lines(3).back(), "");
}

TEST_F(Instance, TakesOverASocketNobodyAnswersOn) {
  const auto socket = root / "window.socket";
  first(socket);  // closed without removing its file, as after a crash
  ASSERT_TRUE(std::filesystem::exists(socket));
  serve(first(socket).socket);
  EXPECT_TRUE(hand_to_running_window(socket, std::vector<std::string>{"torvane://add?url=c"}));
  EXPECT_EQ(wait_for_lines(1), std::vector<std::string>{"torvane://add?url=c"});
}

// A message over the limit is refused whole, never cut into a shorter link; one link at the
// limit still passes.
TEST_F(Instance, AMessageOverTheLimitIsRefusedWhole) {
  const auto socket = root / "window.socket";
  WindowListener listener = first(socket);
  serve(std::move(listener.socket));
  const std::string at_limit = "torvane://add?url=" + std::string(link_limit - 18, 'a');
  const std::string over = at_limit + "a";
  EXPECT_TRUE(hand_to_running_window(socket, std::vector<std::string>{over}));
  EXPECT_TRUE(hand_to_running_window(socket, std::vector<std::string>{at_limit}));
  EXPECT_EQ(wait_for_lines(2), (std::vector<std::string>{too_long_mark, at_limit}));
}

TEST_F(Instance, TwoStartsAtOnceLeaveOneListener) {
  const auto socket = root / "run" / "window.socket";
  for (int attempt = 0; attempt < 500; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    std::expected<std::optional<WindowListener>, Error> claims[2];
    std::thread one([&] { claims[0] = claim_window(socket, {}, true); });
    std::thread two([&] { claims[1] = claim_window(socket, {}, true); });
    one.join();
    two.join();
    ASSERT_TRUE(claims[0]) << claims[0].error().text;
    ASSERT_TRUE(claims[1]) << claims[1].error().text;
    ASSERT_NE(claims[0]->has_value(), claims[1]->has_value()) << "both or neither listen";
  }
}

// A window driven by WebDriver opens its own window rather than hand over, and so does not
// wait for the holder either.
TEST_F(Instance, AStartThatMayNotHandOverFailsWhileAnotherListens) {
  const auto socket = root / "window.socket";
  const WindowListener listener = first(socket);
  EXPECT_FALSE(claim_window(socket, {}, false));
}

// Planted links at the socket's folder, its lock file and the socket itself are replaced,
// never followed: no mode change, no link handed to another program's socket.
TEST_F(Instance, LinksPlantedAtItsNamesAreReplaced) {
  const auto elsewhere = root / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  // Another program's socket, which must never get our links.
  const auto foreign = elsewhere / "other.socket";
  UniqueFd other(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, foreign.c_str());
  ASSERT_EQ(::bind(other.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(other.get(), 8), 0);
  const auto target_file = elsewhere / "file";
  write_file(target_file, "kept");

  const auto folder = root / "run" / "torvane";
  const auto socket = folder / "window.socket";
  const struct {
    const char* what;
    std::filesystem::path at, to;
  } cases[] = {{"the folder", folder, elsewhere},
               {"the lock file", folder / "window.lock", target_file},
               {"the socket", socket, foreign}};
  for (const auto& planted : cases) {
    SCOPED_TRACE(planted.what);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(planted.at.parent_path());
    std::filesystem::create_symlink(planted.to, planted.at);

    EXPECT_FALSE(hand_to_running_window(socket, {})) << "handed to the planted socket";
    {
      WindowListener listener = first(socket);
      EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(folder)));
      EXPECT_TRUE(std::filesystem::is_socket(std::filesystem::symlink_status(socket)));
    }
    struct stat info {};
    ASSERT_EQ(::stat(elsewhere.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(read_file(target_file), "kept");
    EXPECT_TRUE(std::filesystem::is_socket(std::filesystem::symlink_status(foreign)));
  }
}

}  // namespace
}  // namespace torvane::shell
