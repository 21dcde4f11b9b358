// SPDX-License-Identifier: MIT
// Collections added from web addresses served on the loopback address: whether their
// servers have newer files, updating, and the versions kept in the store (roll back,
// replace, remove), also when the program is killed at any rename.
#include "core/import/updates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/catalogue/catalogue.h"
#include "core/download/sha256.h"
#include "core/import/from_address.h"
#include "core/import/import.h"
#include "core/import/origin.h"
#include "core/support/bundle_name.h"
#include "tests/unit/bundle_writer.h"
#include "tests/unit/helpers.h"
#include "tests/unit/local_server.h"
#include "tests/unit/process.h"
#include "tests/unit/sandbox.h"
#include "tests/unit/stored_zip.h"

namespace torvane::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using importer::UpdateStatus;

// A bundle past the download's lower bound on a file's size; versions of one size differ in
// the Unity version their header names.
std::string bundle_of(std::size_t payload, std::string unity = "6000.0.52f1") {
  // Only the payload size and Unity version vary; with no compression for blocks or info, the file
  // size follows the payload.
  BundleShape shape;
  shape.payload = payload;
  shape.engine_version = unity;
  shape.unity_version = unity;
  shape.block_compression = bundle::Compression::none;
  shape.info_compression = bundle::Compression::none;
  const auto bytes = write_bundle(shape);
  // Copies the written bytes into a string, the form the server and version_in compare.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Three sizes, so any two of v1, v2 and v3 differ in size as well as content.
const std::string v1 = bundle_of(1200000);
const std::string v2 = bundle_of(1300000);
const std::string v3 = bundle_of(1400000);
// The size of v1 with another header.
const std::string v1_twin = bundle_of(1200000, "6000.0.53f1");

// A file as its server publishes it. A server that ignores conditional requests answers
// each in full.
struct Published {
  // Body and headers one published file answers with; an empty validator is not sent at all.
  std::string body;
  std::string etag;
  std::string last_modified;
  // False makes the server answer every request in full, even when its validators match.
  bool honours_conditions = true;
  std::string type = "application/octet-stream";
};

// A server whose files the test changes between requests.
class Publisher {
 public:
  // Routes are registered before start; the catch-all serves any published path.
  Publisher() {
    // Sends its client to the same file on another host name.
    server.routes().Get("/moved", [this](const httplib::Request&, httplib::Response& answer) {
      // The redirect names localhost rather than the address the client asked, so a check sent
      // there is led to another host.
      answer.set_redirect("http://localhost:" + std::to_string(server.port()) +
                          "/packs/Gold.bundle");
    });
    server.routes().Get(".*", [this](const httplib::Request& request, httplib::Response& answer) {
      // Published files change from the test thread while handlers read them, so lookups hold the
      // lock.
      std::lock_guard lock(mutex_);
      const auto found = files_.find(request.path);
      if (found == files_.end()) {
        answer.status = 404;
        return;
      }
      const Published& file = found->second;
      if (!file.etag.empty()) answer.set_header("ETag", file.etag);
      if (!file.last_modified.empty()) answer.set_header("Last-Modified", file.last_modified);
      // With an ETag, only an exact If-None-Match matches; without one, an exact If-Modified-Since
      // equal to Last-Modified; with neither, a file is never unchanged. Example: ETag "a" and
      // If-None-Match "a" answer 304.
      const bool unchanged =
          file.etag.empty()
              ? !file.last_modified.empty() &&
                    request.get_header_value("If-Modified-Since") == file.last_modified
              : request.get_header_value("If-None-Match") == file.etag;
      if (file.honours_conditions && unchanged) {
        answer.status = 304;
        return;
      }
      answer.set_content(file.body, file.type);
    });
    server.start();
  }

  // Replaces whatever the path published before, so the next request sees the new file.
  void publish(const std::string& path, Published file) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(file);
  }
  // Later requests for the path answer 404.
  void withdraw(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
  }
  std::string url(std::string_view path) const { return server.url(path); }
  // The same port under the host name localhost, for landing pages and links the importer resolves
  // itself.
  std::string on_localhost(std::string_view path) const {
    return "http://localhost:" + std::to_string(server.port()) + std::string(path);
  }

  // Public so tests can read its port for addresses on other host names.
  LocalServer server;

 private:
  std::mutex mutex_;
  // Published files by request path; the handlers look up exact paths.
  std::map<std::string, Published> files_;
};

// Keeps payloads of update events only, in the order emitted; the tests read one per checked
// collection.
class Recorder final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    if (event == importer::update_event) updates.push_back(payload);
  }
  std::vector<Json> updates;
};

// A landing page with the download anchor the address importer follows to the direct file link it
// names.
std::string landing_page(const std::string& target) {
  return "<html><a class=\"input popsok\" aria-label=\"Download file\" href=\"" + target +
         "\">Download (1.2MB)</a></html>";
}

class Updates : public Sandbox {
 protected:
  // The store and download cache live under the sandbox's home.
  void SetUp() override {
    Sandbox::SetUp();
    store = home / ".local" / "share" / "torvane" / "Collections";
    options.cache_folder = home / ".cache" / "torvane" / "downloads";
    // A short retry delay keeps failing requests from slowing the tests.
    options.retry_delay = 10ms;
    // libcurl resolves localhost and its subdomains itself: landing pages without DNS.
    options.host.domain = "localhost";
  }

  // Answers "" on success and the error text otherwise, so a failed ASSERT_EQ prints why.
  std::string add(const std::string& url, const std::string& name = "Gold") {
    importer::AddressRequest request{url, name, {}, {}};
    const auto added = with_stdout([&] {
                         return importer::add_collection_from_url(store, request, events, options);
                       }).first;
    return added ? "" : added.error().text;
  }

  // No name checks every collection; a failed check is recorded and answered as an empty list.
  std::vector<importer::UpdateState> check(const std::optional<std::string>& name = {}) {
    auto checked =
        with_stdout([&] {
          return importer::check_collection_updates(store, name, events, options, {}, {});
        }).first;
    EXPECT_TRUE(checked) << checked.error().text;
    return checked ? *checked : std::vector<importer::UpdateState>{};
  }

  // Printed output is dropped; only the command's answer is returned.
  std::expected<Json, Error> update(const std::string& name = "Gold") {
    return with_stdout(
               [&] { return importer::update_collection(store, name, events, options, {}, {}); })
        .first;
  }

  // Which known file `file` holds: "v1", "v2", ..., "other", or "" when there is none.
  static std::string version_in(const fs::path& file) {
    // A missing bundle reads as "", so an absent previous version compares equal to "".
    if (!fs::exists(file)) return "";
    const std::string content = read_file(file);
    // v1_twin is labelled "file" because the tests write it as the local file that replaces a
    // collection.
    const std::map<std::string, std::string> known = {
        {v1, "v1"}, {v2, "v2"}, {v3, "v3"}, {v1_twin, "file"}};
    const auto found = known.find(content);
    return found == known.end() ? "other" : found->second;
  }
  std::string current() const { return version_in(store / "Gold" / bundle_file_name); }
  // The store keeps one previous version in the hidden .versions folder under the collection's
  // name.
  std::string previous() const {
    return version_in(store / ".versions" / "Gold" / bundle_file_name);
  }
  // The names that hold a bundle where a listing looks: the store's own folders.
  std::set<std::string> listed() const {
    // Names starting with '.' are hidden (.versions, .exchange-..., .import...) and skipped, and a
    // folder counts only when it holds a bundle.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(store)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with('.') && fs::exists(entry.path() / bundle_file_name)) names.insert(name);
    }
    return names;
  }

  // Started in its constructor, before SetUp, so addresses are ready in every test.
  Publisher server;
  fs::path store;
  download::Options options;
  Recorder events;
};

// One check case: size and date are expected only where the check reports an update and the server
// sent them.
struct CheckCase {
  std::string name;
  Published first;
  // What the server publishes when asked again; the address is `path` unless `ask` says.
  std::function<void(Publisher&)> then;
  UpdateStatus expected;
  std::optional<std::uint64_t> size = std::nullopt;
  std::optional<std::string> date = std::nullopt;
  std::string ask = "/packs/Gold.bundle";
};

// Traced: matching validators give current; new validators give update with the new size and
// Last-Modified; with no validators, a new size means update, the same size is unknown; a server
// ignoring conditions gets its bytes compared, same bytes current, other bytes update; 404 is
// error.
TEST_F(Updates, EachServerAnswerGivesItsStatusWithoutDownloadingTheFile) {
  const std::string path = "/packs/Gold.bundle";
  const std::string monday = "Mon, 01 Dec 2025 10:00:00 GMT";
  const std::string friday = "Fri, 05 Dec 2025 10:00:00 GMT";
  const auto republish = [&](Published file) {
    return [=](Publisher& to) { to.publish(path, file); };
  };
  const std::vector<CheckCase> cases = {
      {"unchanged: 304", {v1, "\"a\"", monday}, [](Publisher&) {}, UpdateStatus::current},
      {"new ETag",
       {v1, "\"a\"", monday},
       republish({v2, "\"b\"", friday}),
       UpdateStatus::update,
       v2.size(),
       friday},
      {"new Last-Modified, no ETag",
       {v1, "", monday},
       republish({v2, "", friday}),
       UpdateStatus::update,
       v2.size(),
       friday},
      {"no validators, same size",
       {v1, "", ""},
       republish({v1_twin, "", ""}),
       UpdateStatus::unknown},
      {"no validators, another size",
       {v1, "", ""},
       republish({v2, "", ""}),
       UpdateStatus::update,
       v2.size()},
      {"200 to a conditional request, same body",
       {v1, "\"a\"", monday, false},
       republish({v1, "\"a-2\"", friday, false}),
       UpdateStatus::current},
      {"200 to a conditional request, same size, other content",
       {v1, "\"a\"", monday, false},
       republish({v1_twin, "\"a-2\"", friday, false}),
       UpdateStatus::update,
       v1_twin.size(),
       friday},
      {"gone: 404",
       {v1, "\"a\"", monday},
       [&](Publisher& to) { to.withdraw(path); },
       UpdateStatus::error},
  };
  // A fresh store per case, so each add records the first publication's validators.
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store);
    server.publish(path, c.first);
    ASSERT_EQ(add(server.url(path)), "");
    c.then(server);
    const auto states = check();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].name, "Gold");
    EXPECT_EQ(states[0].status, c.expected) << states[0].message.value_or("");
    EXPECT_EQ(states[0].size, c.size);
    EXPECT_EQ(states[0].date, c.date);
    // The check must leave the stored bundle as it was added, whatever it reports.
    EXPECT_EQ(current(), "v1") << "a check changes nothing";
  }
}

TEST_F(Updates, ALandingPageIsFollowedToItsDirectLinkWhichMayChange) {
  const std::string landing = "/file/k9/Gold.bundle/file";
  const auto direct = [&](std::string_view path) {
    return "http://download.localhost:" + std::to_string(server.server.port()) + std::string(path);
  };
  // The landing page has no validators; it is only a page to follow.
  server.publish(landing, {landing_page(direct("/k9/v1/Gold.bundle")), "", "", true, "text/html"});
  server.publish("/k9/v1/Gold.bundle", {v1, "\"v1\""});
  server.publish("/k9/v2/Gold.bundle", {v2, "\"v2\""});
  ASSERT_EQ(add(server.on_localhost(landing)), "");
  EXPECT_EQ(check()[0].status, UpdateStatus::current);

  server.publish(landing, {landing_page(direct("/k9/v2/Gold.bundle")), "", "", true, "text/html"});
  const auto states = check();
  EXPECT_EQ(states[0].status, UpdateStatus::update);
  EXPECT_EQ(states[0].size, v2.size());
}

// Three collections of one file; two origin records are then rewritten to fail in different ways.
TEST_F(Updates, AServerThatCannotBeReachedOrSendsTheCheckElsewhereChangesNothing) {
  server.publish("/packs/Gold.bundle", {v1, "\"a\""});
  ASSERT_EQ(add(server.url("/packs/Gold.bundle")), "");
  ASSERT_EQ(add(server.url("/packs/Gold.bundle"), "Moved"), "");
  ASSERT_EQ(add(server.url("/packs/Gold.bundle"), "Away"), "");
  // The records now name addresses that fail: nothing listens, or a redirect to another host.
  auto away = *importer::read_origin(store / "Away");
  // Nothing listens on this port, which the check reports as unreachable.
  away.address = "http://127.0.0.1:" + std::to_string(unused_port()) + "/packs/Gold.bundle";
  ASSERT_TRUE(importer::write_origin(store / "Away", away));
  auto moved = *importer::read_origin(store / "Moved");
  // The redirect to localhost is reported as an error whose message names the host.
  moved.address = server.url("/moved");
  ASSERT_TRUE(importer::write_origin(store / "Moved", moved));

  // States come back in name order, as the indexes below require.
  const auto states = check();
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].name, "Away");
  EXPECT_EQ(states[0].status, UpdateStatus::unreachable);
  EXPECT_EQ(states[1].name, "Gold");
  EXPECT_EQ(states[1].status, UpdateStatus::current);
  EXPECT_EQ(states[2].name, "Moved");
  EXPECT_EQ(states[2].status, UpdateStatus::error);
  EXPECT_NE(states[2].message.value_or("").find("localhost"), std::string::npos)
      << *states[2].message;
  // One event per collection, as each answer comes.
  ASSERT_EQ(events.updates.size(), 3u);
  EXPECT_EQ(events.updates[2]["collectionName"], "Moved");
  EXPECT_EQ(events.updates[2]["status"], "error");
  // Failing checks change no collection's bundle.
  for (const std::string name : {"Away", "Gold", "Moved"}) {
    EXPECT_EQ(version_in(store / name / bundle_file_name), "v1") << name;
  }
}

// A collection with no origin record is skipped by a check of all, and naming it is an error for
// both check and update.
TEST_F(Updates, ACollectionWithoutAnAddressHasNothingToCheckOrUpdate) {
  write_file(store / "Mine" / bundle_file_name, v1);
  EXPECT_TRUE(check().empty());
  const auto named = importer::check_collection_updates(store, "Mine", events, options, {}, {});
  EXPECT_EQ(named.error(), "Mine was not added from a web address, so it has no updates");
  EXPECT_EQ(update("Mine").error(), "Mine was not added from a web address, so it has no updates");
}

TEST_F(Updates, TheOriginRecordsTheDownloadAndADamagedOneIsSetAside) {
  server.publish("/packs/Gold Boots.bundle", {v1, "\"a\"", "Mon, 01 Dec 2025 10:00:00 GMT"});
  // The address keeps its percent-encoding, while the recorded name is decoded from the file name
  // without its extension.
  ASSERT_EQ(add(server.url("/packs/Gold%20Boots.bundle"), "Mine"), "");
  const auto origin = importer::read_origin(store / "Mine");
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->address, server.url("/packs/Gold%20Boots.bundle"));
  EXPECT_EQ(origin->name, "Gold Boots");
  EXPECT_EQ(origin->size, v1.size());
  EXPECT_EQ(origin->sha256, download::sha256_hex(v1));
  // The hash of the file's first origin_head_bytes is kept beside the whole file's hash.
  EXPECT_EQ(origin->head_sha256, download::sha256_hex(v1.substr(0, importer::origin_head_bytes)));
  EXPECT_EQ(origin->validators.etag, "\"a\"");
  EXPECT_EQ(origin->validators.last_modified, "Mon, 01 Dec 2025 10:00:00 GMT");
  // Only the timestamp's shape is checked, since its value depends on when the test runs.
  EXPECT_EQ(origin->added_at.size(), std::string("2025-12-01T10:00:00Z").size());

  const fs::path file = store / "Mine" / importer::origin_file_name;
  // The last damage is 1 MiB of spaces before "{}", over a size limit of the reader.
  const std::pair<std::string, std::string> damages[] = {
      {"truncated", read_file(file).substr(0, 40)},
      {"not an object", "[1,2]"},
      {"a size that is text", R"({"address":"a","name":"b","addedAt":"c","size":"5",)"
                              R"("sha256":"","headSha256":"","etag":"","lastModified":""})"},
      {"too large", std::string(1 << 20, ' ') + "{}"},
  };
  // Each damaged record makes read_origin fail, and the file is moved aside to ".damaged" with its
  // text unchanged.
  for (const auto& [what, text] : damages) {
    SCOPED_TRACE(what);
    write_file(file, text);
    EXPECT_FALSE(importer::read_origin(store / "Mine"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_file(file.string() + ".damaged"), text);
  }
  // After the last damage the collection has no record left, so a check of all skips it.
  EXPECT_TRUE(check().empty()) << "a collection without an origin is not asked about";
}

TEST_F(Updates, UpdatesKeepOnePreviousVersionAndRollBackSwapsThem) {
  const std::string path = "/packs/Gold.bundle";
  server.publish(path, {v1, "\"1\""});
  ASSERT_EQ(add(server.url(path)), "");
  // A local file, labelled "file" by version_in, used to replace the collection.
  const fs::path file = root / "Gold v9.bundle";
  write_file(file, v1_twin);

  struct Step {
    std::string what;
    std::function<std::string()> act;
    std::string answer;
    std::string current, previous;
  };
  const auto publish = [&](const std::string& body, const std::string& etag) {
    server.publish(path, {body, etag});
  };
  // "updated" or "same" from the update's answer, or its error text.
  const auto answer_of = [](const std::expected<Json, Error>& answer) {
    return answer ? std::string(answer->at("updated") ? "updated" : "same") : answer.error().text;
  };
  // Roll back answers the collection's versions; only their count is compared.
  const auto versions_of = [&](const auto& answer) {
    return answer ? std::to_string(answer->size()) + " versions" : answer.error().text;
  };
  // Each step runs against the state the previous left; only one previous version is kept, so
  // updating to v3 drops v1, and a roll back swaps current and previous.
  const std::vector<Step> steps = {
      {"nothing to roll back to",
       [&] { return versions_of(importer::roll_back_collection(store, "Gold")); },
       "Gold has no previous version", "v1", ""},
      {"update to v2",
       [&] {
         publish(v2, "\"2\"");
         return answer_of(update());
       },
       "updated", "v2", "v1"},
      {"roll back", [&] { return versions_of(importer::roll_back_collection(store, "Gold")); },
       "2 versions", "v1", "v2"},
      {"roll back again",
       [&] { return versions_of(importer::roll_back_collection(store, "Gold")); }, "2 versions",
       "v2", "v1"},
      {"the same file again", [&] { return answer_of(update()); }, "same", "v2", "v1"},
      {"update to v3: v1 goes",
       [&] {
         publish(v3, "\"3\"");
         return answer_of(update());
       },
       "updated", "v3", "v2"},
      {"replace by adding a file under the name",
       [&] {
         const auto added = importer::import_into_place(store, {file, "Gold", {}}, true, events);
         return added ? std::string("added") : added.error().text;
       },
       "added", "file", "v3"},
      {"remove the old version",
       [&] {
         // Taken before the removal, as the folder and its origin.json go with it; the freed count
         // equals the bundle plus that record.
         const auto size = v3.size() + fs::file_size(store / ".versions" / "Gold" / "origin.json");
         const auto freed = importer::remove_old_version(store, "Gold");
         return freed ? (*freed == size ? "freed its size" : std::to_string(*freed))
                      : freed.error().text;
       },
       "freed its size", "file", ""},
      {"and nothing is left to remove",
       [&] {
         const auto freed = importer::remove_old_version(store, "Gold");
         return freed ? std::to_string(*freed) : freed.error().text;
       },
       "Gold has no previous version", "file", ""},
      {"a staged file published in its place",
       [&]() -> std::string {
         // Staging then publishing under an existing name with replace set makes the replaced
         // collection the previous version, so both hold the file.
         const auto staged = importer::stage_collection(store, {file, "Gold", {}}, events);
         if (!staged) return staged.error().text;
         const auto id = std::get<importer::Staged>(*staged).id;
         if (auto published = importer::publish_staged(store, id, "Gold", true); !published) {
           return published.error().text;
         }
         // The staging folder goes, with the version it took the place of.
         for (const auto& entry : fs::directory_iterator(store)) {
           // Staging folders start with ".import"; none may remain once published.
           if (entry.path().filename().string().starts_with(".import")) return "left behind";
         }
         return "published";
       },
       "published", "file", "file"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.act(), step.answer);
    EXPECT_EQ(current(), step.current);
    EXPECT_EQ(previous(), step.previous);
    EXPECT_EQ(listed(), std::set<std::string>{"Gold"});
  }
  // An address added under the name replaces the collection too; the replaced version has
  // no origin, and is dated by its bundle.
  importer::AddressRequest request{server.url(path), "Gold", {}, {}, {}, true};
  // The sixth member asks to replace an existing collection of the name.
  ASSERT_TRUE(with_stdout([&] {
                return importer::add_collection_from_url(store, request, events, options);
              }).first);
  EXPECT_EQ(current(), "v3");
  EXPECT_EQ(previous(), "file");
  // The current version comes first with its source address and hash; the previous one, replaced
  // from a file, has no source and takes size and date from its bundle.
  const auto versions = importer::get_collection_versions(store, "Gold");
  ASSERT_TRUE(versions);
  ASSERT_EQ(versions->size(), 2u);
  EXPECT_TRUE((*versions)[0].current);
  EXPECT_EQ((*versions)[0].from, server.url(path));
  EXPECT_EQ((*versions)[0].sha256, download::sha256_hex(v3));
  EXPECT_FALSE((*versions)[1].current);
  EXPECT_EQ((*versions)[1].from, std::nullopt);
  EXPECT_EQ((*versions)[1].size, v1_twin.size());
  EXPECT_FALSE((*versions)[1].date.empty());
}

// A pack whose new version no longer holds the bundle it was added with, or now holds
// several where it held one: the player has to choose again, and nothing changes.
TEST_F(Updates, ANewPackWithoutTheBundleChosenBeforeChangesNothing) {
  // Both packs are published as zip files; the second version holds two other bundles.
  const std::string path = "/packs/Gold.zip";
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> first;
    std::optional<std::string> entry;
    std::string answer;
  };
  const Case cases[] = {
      {"the chosen bundle is gone",
       {{"Gold/Home.bundle", v1}, {"Gold/Away.bundle", v2}},
       "Gold/Home.bundle",
       "No Unity asset bundle named Gold/Home.bundle in Gold.zip"},
      {"one bundle became two",
       {{"Gold/Home.bundle", v1}},
       std::nullopt,
       "The new version of Gold holds several bundles: add it again from its address to choose "
       "one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(store);
    server.publish(path, {stored_zip(c.first), "\"1\""});
    // The fourth member names the bundle chosen inside the zip; it is left empty when the pack
    // held only one.
    const importer::AddressRequest request{server.url(path), "Gold", {}, c.entry};
    const auto added = with_stdout([&] {
                         return importer::add_collection_from_url(store, request, events, options);
                       }).first;
    ASSERT_TRUE(added) << added.error().text;
    ASSERT_EQ(current(), "v1");

    server.publish(path,
                   {stored_zip({{"Gold/Third.bundle", v2}, {"Gold/Fourth.bundle", v3}}), "\"2\""});
    const auto updated = update();
    ASSERT_FALSE(updated);
    // The update stops before anything is moved: the collection stays v1 and no previous version
    // is made.
    EXPECT_EQ(updated.error(), c.answer);
    EXPECT_EQ(current(), "v1");
    EXPECT_EQ(previous(), "");
    EXPECT_EQ(listed(), std::set<std::string>{"Gold"});
  }
}

// The first replacement of a collection copied into the store by hand: no version was ever
// kept, so the hidden place for one does not exist yet.
TEST_F(Updates, AStagedFileReplacesACollectionThatNeverHadAVersionKept) {
  // A collection with no origin and no .versions folder, as if copied into the store by hand.
  write_file(store / "Gold" / bundle_file_name, v1);
  const fs::path file = root / "Gold v9.bundle";
  write_file(file, v1_twin);
  const auto staged = importer::stage_collection(store, {file, "Gold", {}}, events);
  ASSERT_TRUE(staged) << staged.error().text;
  const auto id = std::get<importer::Staged>(*staged).id;
  // Publishing with replace under a name that does not exist fails, and the staged import stays
  // usable for the next call.
  const auto absent = importer::publish_staged(store, id, "Silver", true);
  ASSERT_FALSE(absent);
  const auto published = importer::publish_staged(store, id, "Gold", true);
  ASSERT_TRUE(published) << published.error().text;
  EXPECT_EQ(current(), "file");
  EXPECT_EQ(previous(), "v1");
  EXPECT_EQ(listed(), std::set<std::string>{"Gold"});
}

TEST_F(Updates, ALinkOffersAnUpdateOnlyForTheCollectionFromTheSameAddress) {
  server.publish("/packs/Gold.bundle", {v1, "\"1\""});
  ASSERT_EQ(add(server.url("/packs/Gold.bundle")), "");
  write_file(store / "Mine" / bundle_file_name, v1);
  const std::string same = server.url("/packs/Gold.bundle");
  // The same hash in upper case, to show the hash comparison ignores case.
  std::string upper = download::sha256_hex(v1);
  std::ranges::transform(upper, upper.begin(), [](char c) { return std::toupper(c); });
  struct Case {
    std::string name, url;
    std::optional<std::string> sha256;
    importer::LinkOffer offer;
  };
  // Only a collection whose origin names the same address is offered an update; a matching hash,
  // in any case, means the same version; no origin or another address means adding.
  const Case cases[] = {
      {"Silver", same, {}, importer::LinkOffer::add},
      {"Mine", same, {}, importer::LinkOffer::add},
      {"Gold", server.url("/packs/Other.bundle"), {}, importer::LinkOffer::add},
      {"Gold", same, {}, importer::LinkOffer::update},
      {"Gold", same, download::sha256_hex(v2), importer::LinkOffer::update},
      {"Gold", same, upper, importer::LinkOffer::same_version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.url);
    EXPECT_EQ(importer::offer_for_link(store, c.name, c.url, c.sha256), c.offer);
  }
}

TEST_F(Updates, ThePreviousVersionFollowsARenameAndGoesToTheTrashWithItsCollection) {
  const std::string path = "/packs/Gold.bundle";
  server.publish(path, {v1, "\"1\""});
  ASSERT_EQ(add(server.url(path)), "");
  server.publish(path, {v2, "\"2\""});
  ASSERT_TRUE(update());

  // A rename moves the previous version under the new name too.
  ASSERT_TRUE(importer::rename_collection(store, "Gold", "Silver"));
  EXPECT_EQ(version_in(store / ".versions" / "Silver" / bundle_file_name), "v1");
  EXPECT_FALSE(fs::exists(store / ".versions" / "Gold"));

  const fs::path trash = home / ".local" / "share" / "Trash";
  // Deleting moves both the collection and its previous version to the trash, under two entries.
  ASSERT_TRUE(importer::delete_collection(store, "Silver", trash));
  EXPECT_FALSE(fs::exists(store / ".versions" / "Silver"));
  std::vector<std::string> trashed;
  for (const auto& entry : fs::directory_iterator(trash / "files")) {
    trashed.push_back(version_in(entry.path() / bundle_file_name));
  }
  std::ranges::sort(trashed);
  EXPECT_EQ(trashed, (std::vector<std::string>{"v1", "v2"}));

  // A later collection of the name starts without a previous version.
  ASSERT_EQ(add(server.url(path), "Silver"), "");
  // The earlier previous version went to the trash, so the new collection has just its current
  // one.
  EXPECT_EQ(importer::get_collection_versions(store, "Silver")->size(), 1u);
}

// A replacement or roll back killed between the renames of an exchange done in several
// steps leaves the collection's old version waiting beside it; reading the collection
// first finishes or undoes the command.
TEST_F(Updates, AnExchangeCutShortIsMendedBeforeTheCollectionIsRead) {
  // A store left by a kill: a null pointer leaves that folder absent, and the mended fields are
  // what reading the collection must restore.
  struct Left {
    const char* after;
    const std::string* current;
    const std::string* waiting;
    const std::string* previous;
    std::string mended_current, mended_previous;
  };
  // Traced: with no current, the waiting version returns as current; beside a current with no
  // previous, it becomes the previous; beside a current and a previous, it replaces the previous,
  // which the replacement was deleting.
  const Left cases[] = {
      {"the collection stepped aside", nullptr, &v1, &v2, "v1", "v2"},
      {"a roll back's second rename", &v1, &v2, nullptr, "v1", "v2"},
      // The version kept before is the one the replacement was deleting.
      {"a replacement's second rename", &v2, &v1, &v3, "v2", "v1"},
  };
  // Writes a bundle into the folder only when one is given, so null leaves the folder absent.
  const auto put = [](const fs::path& folder, const std::string* bundle) {
    if (!bundle) return;
    fs::create_directories(folder);
    write_file(folder / bundle_file_name, *bundle);
  };
  for (const Left& left : cases) {
    SCOPED_TRACE(left.after);
    fs::remove_all(store);
    put(store / "Gold", left.current);
    put(store / ".exchange-Gold", left.waiting);
    put(store / ".versions" / "Gold", left.previous);

    // Reading the versions mends first; the checks below see the mended store.
    ASSERT_TRUE(importer::get_collection_versions(store, "Gold"));
    EXPECT_EQ(current(), left.mended_current);
    EXPECT_EQ(previous(), left.mended_previous);
    EXPECT_EQ(listed(), std::set<std::string>{"Gold"});
    EXPECT_FALSE(fs::exists(store / ".exchange-Gold"));
  }

  // A rename mends first too, so both versions go with the name.
  fs::remove_all(store);
  put(store / ".exchange-Gold", &v1);
  put(store / ".versions" / "Gold", &v2);
  ASSERT_TRUE(importer::rename_collection(store, "Gold", "Silver"));
  EXPECT_EQ(version_in(store / "Silver" / bundle_file_name), "v1");
  EXPECT_EQ(version_in(store / ".versions" / "Silver" / bundle_file_name), "v2");
  EXPECT_FALSE(fs::exists(store / ".exchange-Gold"));

  // A link planted at the waiting name is never taken for a version.
  fs::remove_all(store);
  put(store / "Gold", &v1);
  put(root / "elsewhere", &v2);
  // A link at the waiting name must not be followed: it is left in place and no previous version
  // is made from its target.
  fs::create_directory_symlink(root / "elsewhere", store / ".exchange-Gold");
  ASSERT_TRUE(importer::get_collection_versions(store, "Gold"));
  EXPECT_EQ(current(), "v1");
  EXPECT_EQ(previous(), "");
  EXPECT_TRUE(fs::is_symlink(store / ".exchange-Gold"));
}

// One command to kill: prepare builds the store it starts from, and current and previous are what
// an unkilled run must leave.
struct KillScenario {
  std::string name;
  // Brings the store to where the command starts.
  std::function<void(class KilledVersionCommand&)> prepare;
  std::string command;
  // What the store holds once the command has run to its end.
  std::string current, previous;
};

// Lets gtest print a scenario by its name in failure messages.
void PrintTo(const KillScenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

class KilledVersionCommand : public Updates, public ::testing::WithParamInterface<KillScenario> {
 public:
  // The server publishes v1 with ETag "1", then the test adds it as Gold.
  void add_v1() {
    server.publish(path, {v1, "\"1\""});
    ASSERT_EQ(add(server.url(path)), "");
  }
  void publish_v2() { server.publish(path, {v2, "\"2\""}); }
  // Leaves v2 current and v1 previous.
  void update_to_v2() {
    add_v1();
    publish_v2();
    ASSERT_TRUE(update());
  }
  // Leaves v1 current and v2 previous.
  void roll_back() {
    update_to_v2();
    ASSERT_TRUE(importer::roll_back_collection(store, "Gold"));
  }

  // A version is whole when its bundle is one of the known files and its record, if any,
  // describes that file.
  void expect_whole(const fs::path& folder, bool may_be_missing) {
    // An absent bundle passes only where a previous version may be missing.
    const std::string version = version_in(folder / bundle_file_name);
    if (may_be_missing && version.empty()) return;
    EXPECT_TRUE(version == "v1" || version == "v2" || version == "file") << folder << version;
    // A record, when present, must hash to the bundle beside it, so a kill never pairs one
    // version's record with another's bundle.
    if (const auto origin = importer::read_origin(folder)) {
      EXPECT_EQ(origin->sha256, download::sha256_hex(read_file(folder / bundle_file_name)));
    }
  }
  // Checked once the store is listed as the window lists it at start, which mends a
  // replacement that a kill cut short between its renames.
  void expect_sound_store() {
    // Runs the program's collection listing; its last output line holds the JSON list of records.
    const auto listed = run_torvane({"invoke", "get_available_collections"});
    ASSERT_EQ(listed.exit_status, 0) << listed.out;
    std::vector<std::string> names;
    for (const auto& record : Json::parse(lines_of(listed.out).back())) {
      names.push_back(record["name"]);
    }
    EXPECT_EQ(names, std::vector<std::string>{"Gold"}) << "a hidden version is listed";
    expect_whole(store / "Gold", false);
    expect_whole(store / ".versions" / "Gold", true);
  }

  const std::string path = "/packs/Gold.bundle";
};

// The program is killed (SIGKILL, by strace's fault injection) at the first, second, ...
// rename or deletion until a run finishes. After every kill the collection and its previous
// version are each whole, no hidden version is listed, and the command run again works.
TEST_P(KilledVersionCommand, AKillAtAnyRenameLeavesBothVersionsWhole) {
  // The kills come from strace; without it the test cannot run.
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "no strace (Debian package strace)";
  const KillScenario& scenario = GetParam();
  const fs::path file = root / "Gold v9.bundle";
  write_file(file, v1_twin);
  // Version commands take the collection's name; import_collection takes the file's path and the
  // name to replace.
  Json args{{"collectionName", "Gold"}};
  if (scenario.command == "import_collection")
    args = {{"path", file.string()}, {"replace", "Gold"}};
  // Every call that renames or deletes, each tried as the point of the kill.
  const std::string calls[] = {"rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir"};
  for (const auto& call : calls) {
    // Raises nth until a run finishes unkilled, so every rename or deletion of that call is hit
    // once.
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(call + " #" + std::to_string(nth));
      // A clean store and cache per run, so each kill starts from the same state.
      fs::remove_all(store);
      fs::remove_all(*options.cache_folder);
      scenario.prepare(*this);
      // -f follows child processes; the injection sends SIGKILL at the nth call of that kind, and
      // strace's own output is discarded.
      const auto run = run_program("/usr/bin/strace",
                                   {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                                    "inject=" + call + ":signal=KILL:when=" + std::to_string(nth),
                                    TORVANE_BINARY, "invoke", scenario.command, args.dump()});
      // run_program answers -1 when the process ended by a signal.
      const bool killed = run.exit_status == -1;
      expect_sound_store();
      // An unkilled run is the last for this call, and must leave the scenario's final versions.
      if (!killed) {
        EXPECT_EQ(run.exit_status, 0) << run.out;
        EXPECT_EQ(current(), scenario.current);
        EXPECT_EQ(previous(), scenario.previous);
        break;
      }
      const auto again = run_torvane({"invoke", scenario.command, args.dump()});
      // A kill after remove_old_version's deletion leaves nothing to remove, so running it again
      // answers that error, which is accepted.
      const bool nothing_left = lines_of(again.out).back() == "\"Gold has no previous version\"";
      EXPECT_TRUE(again.exit_status == 0 || nothing_left) << again.out;
      expect_sound_store();
    }
  }
}

// Each scenario becomes one test, named after it.
INSTANTIATE_TEST_SUITE_P(
    EveryVersionCommand, KilledVersionCommand,
    ::testing::Values(
        KillScenario{"Update",
                     [](KilledVersionCommand& world) {
                       world.add_v1();
                       world.publish_v2();
                     },
                     "update_collection", "v2", "v1"},
        KillScenario{"RollBack", [](KilledVersionCommand& world) { world.update_to_v2(); },
                     "roll_back_collection", "v1", "v2"},
        KillScenario{"RollBackTwice", [](KilledVersionCommand& world) { world.roll_back(); },
                     "roll_back_collection", "v2", "v1"},
        KillScenario{"ReplaceByAdding", [](KilledVersionCommand& world) { world.add_v1(); },
                     "import_collection", "file", "v1"},
        KillScenario{"RemoveOldVersion", [](KilledVersionCommand& world) { world.update_to_v2(); },
                     "remove_old_version", "v2", ""}),
    [](const auto& scenario) { return scenario.param.name; });

}  // namespace
}  // namespace torvane::test
