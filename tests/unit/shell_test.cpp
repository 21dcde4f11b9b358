// SPDX-License-Identifier: MIT
// The shell's platform-free parts: which files the asset scheme may serve, the
// assembled configuration and its embedded page, the start-up thread, and the window program
// started without a display.
#include <pthread.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "build_settings.h"
#include "shell/app_config.h"
#include "shell/asset_access.h"
#include "shell/startup.h"
#include "tests/unit/sandbox.h"

namespace torvane::shell {
namespace {

namespace fs = std::filesystem;

class AssetAccess : public test::Sandbox {
 protected:
  // The store holds one collection with a picture and one empty collection folder; secret.txt lies
  // in root outside the store as a target for escapes through .. and links.
  void SetUp() override {
    Sandbox::SetUp();
    store = root / "Collections";
    write_file(store / "Gold" / "preview.png", "png");
    write_file(root / "secret.txt", "secret");
    fs::create_directories(store / "Empty");
  }

  // Wraps allowed_asset with the single store, so each case asks about one requested path.
  std::optional<fs::path> allowed(const fs::path& requested) {
    const std::vector<fs::path> stores{store};
    return allowed_asset(requested, stores);
  }

  fs::path store;
};

TEST_F(AssetAccess, ServesOnlyRegularFilesInsideTheStore) {
  // link.png sits in the store but points out to secret.txt, while outside-link.png sits outside
  // and points into the store; the cases show that the link's target decides.
  fs::create_symlink(root / "secret.txt", store / "Gold" / "link.png");
  fs::create_symlink(store / "Gold" / "preview.png", root / "outside-link.png");
  const struct {
    fs::path requested;
    bool served;
  } cases[] = {
      {store / "Gold" / "preview.png", true},
      {store / "Gold" / ".." / "Gold" / "preview.png", true},
      {root / "outside-link.png", true},  // the file itself lies in the store
      {root / "secret.txt", false},
      {store / ".." / "secret.txt", false},
      {store / "Gold" / "link.png", false},  // leads out of the store
      {store / "Empty", false},
      {store, false},
      {store / "Gold" / "missing.png", false},
      {"Collections/Gold/preview.png", false},  // relative: not an absolute path
      {"", false},
  };
  // Only a regular file whose resolved path lies below a store is served: .. that stays inside
  // passes, .. that leaves fails, and folders, missing files, relative paths and the empty path
  // fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(allowed(c.requested).has_value(), c.served);
  }
}

TEST_F(AssetAccess, AnswersTheCanonicalPath) {
  // The answer is the path with the . removed, the file the caller will open.
  EXPECT_EQ(allowed(store / "Gold" / "." / "preview.png"), store / "Gold" / "preview.png");
}

TEST_F(AssetAccess, FollowsAStoreThatIsALink) {
  const fs::path real = root / "real-store";
  write_file(real / "Blue" / "preview.png", "png");
  fs::remove_all(store);
  // The store itself becomes a link to real-store, and a file reached through it is still served,
  // so the store's own path is resolved too.
  fs::create_directory_symlink(real, store);
  EXPECT_TRUE(allowed(store / "Blue" / "preview.png"));
}

TEST_F(AssetAccess, RefusesEverythingWithoutAStore) {
  // With no store at all, even an existing file is refused.
  EXPECT_FALSE(allowed_asset(store / "Gold" / "preview.png", {}));
}

TEST(PictureType, KnowsPicturesByTheirFirstBytes) {
  using namespace std::string_literals;
  const struct {
    std::string head;
    std::optional<std::string_view> type;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
      {"\xff\xd8\xff\xe0\0\x10JFIF\0"s, "image/jpeg"},
      {"GIF87a\x01\0\x01\0"s, "image/gif"},
      {"GIF89a\x01\0\x01\0"s, "image/gif"},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x24\0\0\0WAVEfmt "s, std::nullopt},  // a RIFF file that is sound
      {"<!DOCTYPE html><script>", std::nullopt},
      {"<svg xmlns=", std::nullopt},
      {"\x89PNG", std::nullopt},  // cut short
      {"", std::nullopt},
  };
  // The type comes from the leading bytes only: a RIFF header counts only with the WEBP tag,
  // markup such as HTML or SVG gives no type, and a header cut short or empty input gives none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    // picture_type takes a span of unsigned bytes, so the string's chars are viewed as unsigned
    // char without a copy.
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.head.data());
    EXPECT_EQ(picture_type(std::span(bytes, c.head.size())), c.type);
  }
}

TEST_F(AssetAccess, FindsTheStoreOfTheWorkingFolderAndTheUsersOwnBesideIt) {
  // From root the store is found as Collections in the working folder; from root/work the same
  // store is found at ../Collections.
  EXPECT_EQ(collection_stores(), std::vector<fs::path>{store});
  fs::create_directories(root / "work");
  fs::current_path(root / "work");
  EXPECT_EQ(collection_stores(), std::vector<fs::path>{store});  // "../Collections"

  // Pictures of added collections are served too.
  const fs::path added = home / ".local" / "share" / "torvane" / "Collections";
  fs::create_directories(added);
  // The per-user store under home is listed second, and only once its folder exists.
  EXPECT_EQ(collection_stores(), (std::vector<fs::path>{store, added}));
}

TEST(AppConfig, OpensTheEmbeddedPageInTheSquareWindow) {
  const auto config = assemble_config();
  ASSERT_TRUE(config) << config.error().text;
  EXPECT_EQ(config->product_name, "Torvane");
  EXPECT_EQ(config->version, build::version);
  EXPECT_EQ(config->window.title, "Torvane");
  EXPECT_EQ(config->window.width, 1000);
  EXPECT_EQ(config->window.height, 1000);
  EXPECT_EQ(config->window.min_width, 500);
  EXPECT_EQ(config->window.min_height, 500);
  EXPECT_EQ(config->entry, "index.html");
  // Each page file must be embedded with some bytes; app.js also carries the text/javascript type.
  for (const char* file : {"index.html", "bridge.js", "app.js", "style.css"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(config->page.contains(file));
    EXPECT_FALSE(config->page.at(file).bytes.empty());
  }
  EXPECT_EQ(config->page.at("app.js").mime_type, "text/javascript");
}

// The window and its frame fit the screen's work area; on a large screen it opens square.
TEST(AppConfig, TheWindowFitsTheWorkArea) {
  struct Case {
    const char* screen;
    WindowSize work_area, size, minimum;
  };
  // The cases fit a frame of 16 by 48: a 1016 by 1048 area gives exactly 1000 by 1000, 1280 by 800
  // gives 1000 by 752 (800 − 48), and on 480 by 400 both size and minimum fall to 464 by 352 (480
  // − 16, 400 − 48).
  const Case cases[] = {
      {"1920 x 1200", {1920, 1200}, {1000, 1000}, {500, 500}},
      {"Steam Deck, no panel", {1280, 800}, {1000, 752}, {500, 500}},
      {"Steam Deck with the desktop's panel", {1280, 756}, {1000, 708}, {500, 500}},
      {"1366 x 768 laptop", {1366, 728}, {1000, 680}, {500, 500}},
      {"tiny screen: the minimum shrinks too", {480, 400}, {464, 352}, {464, 352}},
      {"exactly the window and its frame", {1016, 1048}, {1000, 1000}, {500, 500}},
  };
  // A default WindowConfig, so the 1000 and 500 expected here are the same defaults
  // assemble_config reports.
  const WindowConfig window;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    EXPECT_EQ(fitted_size(window, c.work_area), c.size);
    EXPECT_EQ(fitted_minimum(window, c.work_area), c.minimum);
  }
}

TEST(AppConfig, PolicyAdmitsOnlyThePageAndAssetPictures) {
  const std::string policy = assemble_config()->content_security_policy;
  // Everything is denied unless named; scripts come only from the page itself, pictures from it
  // and from the asset scheme, and no directive mentions http at all.
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(policy.find("img-src 'self' asset:"), std::string::npos);
  EXPECT_EQ(policy.find("http"), std::string::npos);
}

class WindowProgram : public test::Sandbox {};

TEST_F(WindowProgram, WithoutADisplayStopsWithStatus101AndSaysWhy) {
  // TORVANE_BINARY is a string literal joined to the command at compile time; env -u removes both
  // display variables for the child only, and its stderr goes to a file under root.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY '" TORVANE_BINARY "' 2> '" +
                              (root / "stderr").string() + "' > /dev/null";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, and WEXITSTATUS means something only when WIFEXITED holds.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(read_file(root / "stderr"),
            "error while running the application: cannot open the display\n");
}

TEST(Startup, RunsTheJobOnAThreadWithTheRequestedStack) {
  std::size_t stack = 0;
  ASSERT_TRUE(run_on_thread_with_stack(startup_stack_size, [&] {
    pthread_attr_t attributes;
    // pthread_getattr_np on the running thread reports the stack it actually got, which may be
    // rounded up, hence EXPECT_GE below.
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  }));
  EXPECT_GE(stack, startup_stack_size);
}

TEST(Startup, ReportsAThreadThatCannotBeCreated) {
  bool ran = false;
  // Half the range of size_t cannot be allocated as a stack, so creating the thread fails; the job
  // must then never run and the call answers false.
  EXPECT_FALSE(run_on_thread_with_stack(static_cast<std::size_t>(-1) / 2, [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace torvane::shell
