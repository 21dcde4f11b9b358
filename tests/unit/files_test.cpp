// SPDX-License-Identifier: MIT
#include "core/support/files.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include "core/support/stop.h"
#include "tests/unit/process.h"
#include "tests/unit/sandbox.h"

namespace torvane {
namespace {
namespace fs = std::filesystem;
using test::random_bytes;

// Fixture over test::Sandbox; every test here works under its `root` folder.
class ReplaceWithCopy : public test::Sandbox {
 protected:
  // Every name in `folder`, so a left-over temporary file shows up.
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    // Sorted, so that comparisons with literal vectors do not depend on the order of directory
    // entries.
    std::ranges::sort(names);
    return names;
  }
};

// Special files that a copy must refuse without ever blocking on them.
class SpecialFiles : public ReplaceWithCopy {
 protected:
  // Builds one of each kind of non-regular file: a FIFO, a symlink to a character device, a folder
  // and a Unix socket.
  void SetUp() override {
    ReplaceWithCopy::SetUp();
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", root / "link to zero");
    fs::create_directories(root / "folder");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (root / "socket").string();
    // sun_path must hold the path plus a terminating zero; the zero comes from `address{}`, which
    // is why the size check is strict.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    // Binding creates the socket file, and that file stays in the folder after the descriptor is
    // closed.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
};

TEST_F(ReplaceWithCopy, CarriesTheWholeContent) {
  struct Case {
    std::string name;
    std::string source;
    std::optional<std::string> old_target;
  };
  const Case cases[] = {
      {"empty source", "", "previous content"},
      {"new target", "bundle", std::nullopt},
      {"longer old target is cut to the new size", "short", std::string(100000, 'x')},
      {"several MiB", random_bytes((5 << 20) + 17), "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root / "game";
    // Each case starts from a fresh folder, so a target left by an earlier case cannot leak into
    // the next one.
    fs::remove_all(folder);
    write_file(root / "source.bundle", c.source);
    if (c.old_target) write_file(folder / "target.bundle", *c.old_target);
    // When no old target was written the folder does not exist yet, so it is created here.
    fs::create_directories(folder);

    const auto copied = replace_with_copy(root / "source.bundle", folder / "target.bundle");

    ASSERT_TRUE(copied) << copied.error().text;
    EXPECT_TRUE(read_file(folder / "target.bundle") == c.source);
    // The target must be the only name left, which proves no temporary file outlived the copy.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"target.bundle"});
  }
}

// Between two file systems the kernel refuses an in-kernel range copy, so the copy has to
// take its last road.
TEST_F(ReplaceWithCopy, CopiesFromAnotherFileSystem) {
  // mkdtemp rewrites the XXXXXX in `pattern` in place, so `pattern` becomes the created folder's
  // path.
  char pattern[] = "/dev/shm/torvane-test-XXXXXX";
  if (!fs::is_directory("/dev/shm") || mkdtemp(pattern) == nullptr) {
    GTEST_SKIP() << "no writable /dev/shm to put the source on";
  }
  const fs::path other = pattern;
  struct stat here {
  }, there{};
  // Equal st_dev means the same file system, and then this test would not exercise the
  // cross-device copy.
  if (stat(root.c_str(), &here) != 0 || stat(other.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev) {
    fs::remove_all(other);
    GTEST_SKIP() << "/dev/shm is on the same file system as the sandbox";
  }
  const std::string content = random_bytes((3 << 20) + 5);
  write_file(other / "source", content);
  write_file(root / "target", "old");

  const auto copied = replace_with_copy(other / "source", root / "target");
  // Removed before the assertions, so that a failing assert does not leave the folder behind in
  // /dev/shm.
  fs::remove_all(other);

  ASSERT_TRUE(copied) << copied.error().text;
  EXPECT_TRUE(read_file(root / "target") == content);
}

// An existing target keeps its own mode (0604), while a target that did not exist takes the
// source's mode (0640).
TEST_F(ReplaceWithCopy, KeepsTheTargetsPermissionsAndGivesANewTargetTheSources) {
  write_file(root / "source", "new");
  fs::permissions(root / "source", fs::perms(0640));
  write_file(root / "existing", "old");
  fs::permissions(root / "existing", fs::perms(0604));

  ASSERT_TRUE(replace_with_copy(root / "source", root / "existing"));
  ASSERT_TRUE(replace_with_copy(root / "source", root / "fresh"));

  EXPECT_EQ(fs::status(root / "existing").permissions(), fs::perms(0604));
  EXPECT_EQ(fs::status(root / "fresh").permissions(), fs::perms(0640));
}

// Every failure must leave the target holding "old" and add no name next to it.
TEST_F(ReplaceWithCopy, FailsWithoutTouchingTheTarget) {
  struct Case {
    std::string name;
    fs::path source, target;
    Error error;
    bool stopped = false;
  };
  // The stop is requested before any call, so the "stopped" case is cancelled from its very first
  // check.
  StopSource stop;
  stop.request_stop();
  fs::create_directories(root / "a folder");
  write_file(root / "source", "new");
  write_file(root / "game" / "target", "old");
  // Expected errors carry the system's errno text followed by "(os error N)"; only the stopped
  // case names its kind.
  const Case cases[] = {
      {"missing source", root / "missing", root / "game" / "target",
       "No such file or directory (os error 2)"},
      {"source is a folder", root / "a folder", root / "game" / "target",
       "Is a directory (os error 21)"},
      {"missing target folder", root / "source", root / "nowhere" / "target",
       "No such file or directory (os error 2)"},
      {"target is a folder", root / "source", root / "a folder", "Is a directory (os error 21)"},
      {"stopped",
       root / "source",
       root / "game" / "target",
       {ErrorKind::cancelled, "Operation canceled (os error 125)"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto copied =
        replace_with_copy(c.source, c.target, c.stopped ? stop.get_token() : StopToken());
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), c.error);
    EXPECT_EQ(read_file(root / "game" / "target"), "old");
    EXPECT_EQ(names_in(root / "game"), std::vector<std::string>{"target"});
  }
  // Even when the target is the folder, the failed copy writes nothing inside it.
  EXPECT_TRUE(fs::is_empty(root / "a folder"));
}

// A volume that fills up halfway through: the file-size limit stops the write after
// 64 KiB of a 4 MiB bundle.
TEST_F(ReplaceWithCopy, ACopyThatFailsMidwayLeavesTheOldTargetIntact) {
  const std::string old_content = random_bytes(200000);
  write_file(root / "source", random_bytes(4 << 20));
  write_file(root / "game" / "target", old_content);

  // The copy runs in a child process, so the lowered file-size limit does not reach the test
  // process itself.
  const std::string answer = test::run_in_child([&]() -> std::string {
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the child,
    // so the error text gets back to the parent.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit is 64 KiB, soft and hard, far below the 4 MiB source, so the failure comes partway
    // through the copy.
    const rlimit limit{64 << 10, 64 << 10};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
    const auto copied = replace_with_copy(root / "source", root / "game" / "target");
    return copied ? "copied" : copied.error().text;
  });

  EXPECT_EQ(answer, "File too large (os error 27)");
  // The parent reads the target only after the child is done; the old 200000 bytes must be
  // untouched.
  EXPECT_TRUE(read_file(root / "game" / "target") == old_content);
  EXPECT_EQ(names_in(root / "game"), std::vector<std::string>{"target"});
}

// The kernel kills the copying process at several points of a 4 MiB copy. Whatever the
// point, the target holds its old content byte for byte (or is still absent) and no other
// file is left in its folder.
TEST_F(ReplaceWithCopy, AProcessKilledMidwayLeavesNothingBehind) {
  const std::size_t size = 4 << 20;
  const std::string new_content = random_bytes(size);
  const std::string old_content = random_bytes(300000);
  write_file(root / "source", new_content);
  // Kill points range from before the first byte (0) to one byte short of the whole copy (size -
  // 1).
  const std::size_t points[] = {0, 1, 4096, 64 << 10, size / 2, size - 1};
  for (const bool had_target : {true, false}) {
    for (const std::size_t point : points) {
      SCOPED_TRACE((had_target ? "old target, killed after " : "no target, killed after ") +
                   std::to_string(point) + " bytes");
      fs::remove_all(root / "game");
      fs::create_directories(root / "game");
      if (had_target) write_file(root / "game" / "target", old_content);

      // The child is killed after it has written `point` bytes, so the lambda never returns its
      // own answer.
      const std::string answer = test::killed_after_writing(point, [&]() -> std::string {
        const auto copied = replace_with_copy(root / "source", root / "game" / "target");
        return copied ? "copied" : copied.error().text;
      });

      // "killed" confirms the kill really happened before the copy could finish.
      EXPECT_EQ(answer, "killed");
#ifdef TORVANE_POSIX_ONLY
      // Without unnamed files the copy had a hidden name, which the folder's next change
      // sweeps; what matters is that nothing else is left.
      const std::string_view target_names[] = {"target"};
      // The POSIX-only build leaves a hidden temporary after the kill; it is swept here before
      // checking that nothing else remains.
      remove_stale_temporaries(root / "game", target_names);
#endif
      if (had_target) {
        EXPECT_TRUE(read_file(root / "game" / "target") == old_content) << "target changed";
        EXPECT_EQ(names_in(root / "game"), std::vector<std::string>{"target"});
      } else {
        // With no old target the folder must end up empty, not holding a partly copied target.
        EXPECT_TRUE(names_in(root / "game").empty());
      }
    }
  }
}

// Each special file is refused by all three roads with the same error, and the target is left as
// it was.
TEST_F(SpecialFiles, OnlyARegularFileIsCopied) {
  struct Case {
    std::string name;
    fs::path source;
    std::string error;
  };
  const Case cases[] = {
      {"FIFO", root / "fifo", "Invalid argument (os error 22)"},
      {"link to a device", root / "link to zero", "Invalid argument (os error 22)"},
      {"socket", root / "socket", "No such device or address (os error 6)"},
      {"folder", root / "folder", "Is a directory (os error 21)"},
  };
  write_file(root / "game" / "target", "old");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy that blocks on the FIFO or never ends on the device is cut off by the alarm.
    const std::string answer = test::run_in_child([&]() -> std::string {
      ::alarm(10);
      // All three roads run in one child, and each outcome is turned into a line of text that is
      // sent back to the parent.
      const std::vector<std::pair<std::string, std::expected<void, Error>>> outcomes = {
          {"copy", replace_with_copy(c.source, root / "game" / "target")},
          {"link", replace_with_link(c.source, root / "game" / "target")},
          {"move", move_over(c.source, root / "game" / "target")},
      };
      std::string all;
      for (const auto& [road, outcome] : outcomes) {
        all += road + ": " + (outcome ? "done" : outcome.error().text) + "\n";
      }
      return all;
    });

    // The answer is compared as a whole, so a road that succeeded or failed differently shows up
    // in the message.
    EXPECT_EQ(answer, "copy: " + c.error + "\nlink: " + c.error + "\nmove: " + c.error + "\n");
    EXPECT_EQ(read_file(root / "game" / "target"), "old");
    EXPECT_EQ(names_in(root / "game"), std::vector<std::string>{"target"});
  }
  // The FIFO is still in place afterwards; the move neither renamed it nor replaced it.
  EXPECT_TRUE(fs::is_fifo(root / "fifo"));
}

TEST_F(ReplaceWithCopy, LinkingMakesASecondNameWithoutCopying) {
  write_file(root / "bundle", "in place");
  write_file(root / "backup", "old backup");
  write_file(root / "elsewhere", "behind a link");
  fs::create_symlink(root / "elsewhere", root / "linked bundle");

  ASSERT_TRUE(replace_with_link(root / "bundle", root / "backup"));
  // The same inode shows that the backup became a hard link to the bundle, not a copy.
  EXPECT_EQ(inode_of(root / "backup"), inode_of(root / "bundle"));
  // Linking a name that already refers to the same file succeeds a second time.
  ASSERT_TRUE(replace_with_link(root / "bundle", root / "backup"));  // already one file

  // A link in place is followed and its content copied: the backup must not become a link.
  ASSERT_TRUE(replace_with_link(root / "linked bundle", root / "second backup"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "second backup")));
  EXPECT_EQ(read_file(root / "second backup"), "behind a link");

  // make_sole_name gives the backup its own inode with the same content, which brings the bundle's
  // link count back down to 1.
  ASSERT_TRUE(make_sole_name(root / "backup"));
  EXPECT_NE(inode_of(root / "backup"), inode_of(root / "bundle"));
  EXPECT_EQ(read_file(root / "backup"), "in place");
  EXPECT_EQ(fs::hard_link_count(root / "bundle"), 1u);
  // "home" is listed although this test does not create it; everything else is a name made above.
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"backup", "bundle", "elsewhere", "home",
                                                      "linked bundle", "second backup"}));
}

// After each case only "bundle" remains in the folder, and it is a regular file that holds what
// the backup held.
TEST_F(ReplaceWithCopy, MovingRenamesOrCopiesWhatALinkPointsTo) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::vector<std::string> names_after;
  };
  const Case cases[] = {
      {"a regular file is renamed",
       [&] { write_file(root / "game" / "backup", "saved"); },
       {"bundle"}},
      {"two names of one file",
       [&] {
         write_file(root / "game" / "backup", "saved");
         fs::remove(root / "game" / "bundle");
         fs::create_hard_link(root / "game" / "backup", root / "game" / "bundle");
       },
       {"bundle"}},
      {"a link is copied from and removed",
       [&] {
         // The symlink's target lies outside "game", so it is not part of the listing that is
         // checked afterwards.
         write_file(root / "saved", "saved");
         fs::create_symlink(root / "saved", root / "game" / "backup");
       },
       {"bundle"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "game");
    write_file(root / "game" / "bundle", "installed");
    c.prepare();
    // Recorded before the move so the rename case can show the bundle is now the very same inode.
    const ino_t moved_inode = inode_of(root / "game" / "backup");

    ASSERT_TRUE(move_over(root / "game" / "backup", root / "game" / "bundle"));

    EXPECT_EQ(read_file(root / "game" / "bundle"), "saved");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "game" / "bundle")));
    EXPECT_EQ(names_in(root / "game"), c.names_after);
    // Only the rename case has to keep the inode.
    if (c.name == "a regular file is renamed") {
      EXPECT_EQ(inode_of(root / "game" / "bundle"), moved_inode);
    }
  }
}

// The caller holds the folder's lock, so a temporary just written is as dead as an old one.
TEST_F(ReplaceWithCopy, SweepsOnlyItsOwnTemporaries) {
  struct Case {
    std::string name;
    bool removed;
  };
  // Only a leading dot, one of the given target names, a dot and exactly six letters or digits is
  // swept; seven characters, a hyphen, another name or a missing dot all keep the file.
  const Case cases[] = {
      {".bundle.a1B2c3", true},   {".backup.ZZZZZZ", true},
      {".bundle.a1B2c3d", false},  // one letter too many
      {".bundle.a1B2-3", false},  {".other.a1B2c3", false},
      {"bundle.a1B2c3", false},
  };
  fs::create_directories(root / "game");
  for (const auto& c : cases) write_file(root / "game" / c.name, "partial");
  // ".bundle.Folder" and ".backup.Linked" fit the name pattern but are a folder and a symlink, and
  // both must survive the sweep.
  fs::create_directories(root / "game" / ".bundle.Folder");
  fs::create_symlink(root / "game" / "bundle.a1B2c3", root / "game" / ".backup.Linked");

  const std::string_view targets[] = {"bundle", "backup"};
  remove_stale_temporaries(root / "game", targets);

  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(root / "game" / c.name), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(root / "game" / ".bundle.Folder"));
  EXPECT_TRUE(fs::is_symlink(root / "game" / ".backup.Linked"));
}

}  // namespace
}  // namespace torvane
