#include "core/support/files.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <random>

#include "tests/unit/child_process.h"
#include "tests/unit/sandbox.h"

namespace torvane {
namespace {
namespace fs = std::filesystem;

class ReplaceWithCopy : public testing::Sandbox {
 protected:
  static std::string random_bytes(std::size_t size) {
    std::mt19937 generator(size);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
  }

  // Every name in `folder`, so a left-over temporary file shows up.
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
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
    fs::remove_all(folder);
    write_file(root / "source.bundle", c.source);
    if (c.old_target) write_file(folder / "target.bundle", *c.old_target);
    fs::create_directories(folder);

    const auto copied = replace_with_copy(root / "source.bundle", folder / "target.bundle");

    ASSERT_TRUE(copied) << copied.error();
    EXPECT_TRUE(read_file(folder / "target.bundle") == c.source);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"target.bundle"});
  }
}

// Between two file systems the kernel refuses an in-kernel range copy, so the copy has to
// take its last road.
TEST_F(ReplaceWithCopy, CopiesFromAnotherFileSystem) {
  char pattern[] = "/dev/shm/torvane-test-XXXXXX";
  if (!fs::is_directory("/dev/shm") || mkdtemp(pattern) == nullptr) {
    GTEST_SKIP() << "no writable /dev/shm to put the source on";
  }
  const fs::path other = pattern;
  struct stat here {
  }, there{};
  if (stat(root.c_str(), &here) != 0 || stat(other.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev) {
    fs::remove_all(other);
    GTEST_SKIP() << "/dev/shm is on the same file system as the sandbox";
  }
  const std::string content = random_bytes((3 << 20) + 5);
  write_file(other / "source", content);
  write_file(root / "target", "old");

  const auto copied = replace_with_copy(other / "source", root / "target");
  fs::remove_all(other);

  ASSERT_TRUE(copied) << copied.error();
  EXPECT_TRUE(read_file(root / "target") == content);
}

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

TEST_F(ReplaceWithCopy, FailsWithoutTouchingTheTarget) {
  struct Case {
    std::string name;
    fs::path source, target;
    std::string error;
  };
  fs::create_directories(root / "a folder");
  write_file(root / "source", "new");
  write_file(root / "game" / "target", "old");
  const Case cases[] = {
      {"missing source", root / "missing", root / "game" / "target",
       "No such file or directory (os error 2)"},
      {"source is a folder", root / "a folder", root / "game" / "target",
       "Is a directory (os error 21)"},
      {"missing target folder", root / "source", root / "nowhere" / "target",
       "No such file or directory (os error 2)"},
      {"target is a folder", root / "source", root / "a folder", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto copied = replace_with_copy(c.source, c.target);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), c.error);
    EXPECT_EQ(read_file(root / "game" / "target"), "old");
    EXPECT_EQ(names_in(root / "game"), std::vector<std::string>{"target"});
  }
  EXPECT_TRUE(fs::is_empty(root / "a folder"));
}

// A volume that fills up halfway through: the file-size limit stops the write after
// 64 KiB of a 4 MiB bundle.
TEST_F(ReplaceWithCopy, ACopyThatFailsMidwayLeavesTheOldTargetIntact) {
  const std::string old_content = random_bytes(200000);
  write_file(root / "source", random_bytes(4 << 20));
  write_file(root / "game" / "target", old_content);

  const std::string answer = testing::run_in_child([&]() -> std::string {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 << 10, 64 << 10};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
    const auto copied = replace_with_copy(root / "source", root / "game" / "target");
    return copied ? "copied" : copied.error();
  });

  EXPECT_EQ(answer, "File too large (os error 27)");
  EXPECT_TRUE(read_file(root / "game" / "target") == old_content);
  EXPECT_EQ(names_in(root / "game"), std::vector<std::string>{"target"});
}

}  // namespace
}  // namespace torvane
