// SPDX-License-Identifier: MIT
#include "core/import/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string_view>

#include "core/bundle/bundle.h"
#include "core/bundle/compatibility.h"
#include "core/bundle/reader.h"
#include "core/catalogue/catalogue.h"
#include "core/import/entry_names.h"
#include "core/support/errors.h"
#include "core/support/unique_fd.h"

namespace torvane::importer {
namespace fs = std::filesystem;
namespace {

// Decided by kind_of from an entry's first bytes, never from its name.
enum class Kind { bundle, png, jpeg, webp, archive, other };

// Enough for every signature below (tar's is at bytes 257 to 261).
constexpr std::size_t head_size = 512;
// Both the size of the copy buffer and the block size libarchive reads the file in.
constexpr std::size_t chunk_size = std::size_t{1} << 20;
// A bundle's first bytes, which hold its platform: the header, the block info and the first
// blocks, each of which a real bundle keeps to 128 KiB.
constexpr std::size_t bundle_head_size = std::size_t{1} << 20;
// Pictures beyond this count are read through and dropped, so at most 16 temporary picture files
// are written.
constexpr std::size_t max_pictures = 16;

Kind kind_of(std::span<const std::byte> head) {
  const auto starts = [&](std::size_t at, std::string_view magic) {
    return head.size() >= at + magic.size() &&
           std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
  };
  // The bundle test comes first, so a bundle is never taken for one of the other kinds.
  if (bundle::has_bundle_signature(head)) return Kind::bundle;
  if (starts(0, "\x89PNG\r\n\x1a\n")) return Kind::png;
  if (starts(0, "\xff\xd8\xff")) return Kind::jpeg;
  if (starts(0, "RIFF") && starts(8, "WEBP")) return Kind::webp;
  constexpr std::string_view archives[] = {"PK\x03\x04",
                                           "7z\xbc\xaf\x27\x1c",
                                           "Rar!\x1a\x07",
                                           "\x1f\x8b",
                                           "\xfd"
                                           "7zXZ",
                                           "\x28\xb5\x2f\xfd",
                                           "BZh"};
  // The tar test needs bytes 257 to 261, which is why the head is 512 bytes; a shorter entry
  // simply fails it.
  if (std::ranges::any_of(archives, [&](std::string_view magic) { return starts(0, magic); }) ||
      starts(257, "ustar")) {
    return Kind::archive;
  }
  return Kind::other;
}

std::string_view preview_name(Kind kind) {
  switch (kind) {
    case Kind::png:
      return "preview.png";
    case Kind::jpeg:
      return "preview.jpg";
    // Only picture kinds reach here, and webp is the one left to the default.
    default:
      return "preview.webp";
  }
}

// An entry whose name climbs out of the archive's root, or starts at a file system's root,
// is never used, whatever it holds. Windows separators count too.
bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  // A drive letter such as "C:" at the front is refused like a leading separator.
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t start = 0;
  // The <= lets the segment after a trailing separator be checked too. Only a segment that is
  // exactly ".." fails, so "a/../b" is refused and "a/..b" kept.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string_view folder_of(std::string_view entry) {
  const std::size_t slash = entry.find_last_of("/\\");
  // Top-level entries get an empty folder, which compares equal to the empty folder of a top-level
  // bundle.
  return slash == std::string_view::npos ? std::string_view() : entry.substr(0, slash);
}

std::string lower_stem(std::string_view entry) {
  // Example: "Art/Cover.Final.PNG" gives folder "Art", base "Cover.Final.PNG", the stem before the
  // first dot "Cover", lowered to "cover".
  std::string_view base = entry.substr(folder_of(entry).size());
  if (!base.empty() && (base.front() == '/' || base.front() == '\\')) base.remove_prefix(1);
  base = base.substr(0, base.find('.'));
  std::string lower(base);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

struct Picture {
  std::string entry;
  Kind kind;
  fs::path file;
};

// Lower is better: a preview or cover beside the bundle, one elsewhere, any picture beside
// the bundle, any other picture.
int rank_of(const Picture& picture, std::string_view bundle_folder) {
  const std::string stem = lower_stem(picture.entry);
  const bool named = stem == "preview" || stem == "cover";
  const bool beside = folder_of(picture.entry) == bundle_folder;
  // With the bundle in "Pack": "Pack/preview.png" ranks 0, "Extras/cover.jpg" 1, "Pack/shot.png" 2
  // and "Extras/shot.png" 3.
  if (named) return beside ? 0 : 1;
  return beside ? 2 : 3;
}

// The system a bundle is built for, from its first bytes alone; nothing when they do not
// reach its platform. `declared` is the entry's size, or -1 when the archive does not say.
std::optional<std::string> system_of(std::span<const std::byte> head, std::int64_t declared,
                                     bool whole) {
  bundle::ByteSource source;
  // A declared size of 0 is treated as unknown, like -1. When the entry ended within head, head's
  // length is its exact size. Otherwise a huge size keeps offsets inside the real bundle from
  // being refused, and the reader below refuses anything past head instead.
  if (declared > 0) {
    source.size = static_cast<std::uint64_t>(declared);
  } else {
    // An entry of unknown size is as large as any bundle unless it ended within `head`.
    source.size = whole ? head.size() : std::numeric_limits<std::uint64_t>::max() / 2;
  }
  source.read = [head](std::uint64_t offset,
                       std::span<std::byte> out) -> std::expected<void, Error> {
    // offset is checked before the subtraction, so a read past the head fails rather than wrapping
    // around.
    if (offset > head.size() || out.size() > head.size() - offset)
      return std::unexpected(std::string("beyond the bundle's first bytes"));
    if (!out.empty()) std::memcpy(out.data(), head.data() + offset, out.size());
    return {};
  };
  const auto info = bundle::read_bundle(source);
  // A bundle whose header cannot be read from these bytes gets no system, which take_bundle counts
  // as fitting.
  if (!info) return std::nullopt;
  return bundle::platform_family(info->platform_id);
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::unexpected<Error> writing_failed(int error) {
  return std::unexpected<Error>("Error writing the collection: " + os_error_text(error));
}

// What one unpacking finds, in the archive and in the archives inside it.
struct Findings {
  // Findings is shared by reference between the outer Unpacker and the one for an inner archive,
  // so what either depth finds lands in one result.
  Unpacked result;
  std::vector<Picture> pictures;
  std::string taken;  // the entry written as the bundle
  // Whether the bundle written fits the wanted system; once true, no later bundle replaces it.
  bool taken_fits = false;
  // Looked at before every read, in the archive and in the archives inside it.
  StopToken stop;
};

// Reads one archive entry by entry. next fetches each header and checks expansion, and take_entry
// sorts the entry by its first bytes, handing it to take_bundle, write_picture, take_inner_archive
// or skip. Every data byte passes through read, which checks the stop token, counts bytes and
// reports progress.
class Unpacker {
 public:
  // `prefix` names the archive inside the archive that this one reads ("Inner.zip/"); empty
  // for the archive itself.
  Unpacker(const fs::path& folder, const Selection& selection, const Limits& limits,
           Findings& found, const UnpackProgress* progress, std::string prefix)
      : folder_(folder),
        selection_(selection),
        limits_(limits),
        found_(found),
        progress_(progress),
        prefix_(std::move(prefix)),
        buffer_(chunk_size),
        head_(bundle_head_size) {}

  std::expected<void, Error> run(const fs::path& file);

 private:
  // False when no reader knows the file: it is no archive.
  std::expected<bool, Error> open(const fs::path& file);
  enum class Step { entry, end, not_an_archive };
  std::expected<Step, Error> next(archive_entry*& entry, bool first);
  std::expected<void, Error> take_entry(archive_entry* entry, const std::string& name);
  std::expected<std::size_t, Error> read(std::byte* into, std::size_t size);
  std::expected<std::size_t, Error> fill(std::byte* into, std::size_t size);
  std::expected<std::uint64_t, Error> copy_rest(int fd, std::span<const std::byte> head,
                                                std::uint64_t limit);
  std::expected<void, Error> drain();
  std::expected<void, Error> skip();
  std::expected<void, Error> take_bundle(std::string name, std::span<const std::byte> head,
                                         std::int64_t declared, bool whole);
  std::expected<void, Error> write_bundle(std::span<const std::byte> head, std::int64_t declared);
  std::expected<void, Error> write_picture(std::string name, Kind kind,
                                           std::span<const std::byte> head, std::int64_t declared);
  std::expected<void, Error> take_inner_archive(const std::string& name,
                                                std::span<const std::byte> head,
                                                std::int64_t declared);
  std::expected<void, Error> check_expansion();
  std::unexpected<Error> archive_failure();
  void report();
  bool nested() const { return !prefix_.empty(); }

  const fs::path& folder_;
  const Selection& selection_;
  const Limits& limits_;
  Findings& found_;
  const UnpackProgress* progress_;
  const std::string prefix_;
  std::unique_ptr<archive, ArchiveFree> archive_;
  std::uint64_t archive_size_ = 0;
  // Entry data bytes handed out by read, counted toward the expansion limit.
  std::uint64_t unpacked_ = 0;
  // Raw bytes at the last progress report, used to space reports out.
  std::uint64_t reported_ = 0;
  // Skipping an entry of a compressed stream unpacks it anyway; reading it here keeps the
  // expansion check honest. Zip entries are skipped by seeking, without unpacking.
  bool drain_skipped_ = true;
  std::vector<std::byte> buffer_;
  // Holds an entry's first bytes: up to head_size for sorting, and up to bundle_head_size for a
  // bundle.
  std::vector<std::byte> head_;
};

std::expected<bool, Error> Unpacker::open(const fs::path& file) {
  archive_.reset(archive_read_new());
  // Every filter and format libarchive knows is enabled, so the file's content decides, not its
  // extension.
  archive_read_support_filter_all(archive_.get());
  archive_read_support_format_all(archive_.get());
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    return std::unexpected("Error reading " + file.filename().string() + ": " +
                           os_error_text(errno));
  }
  // Kept for the expansion ratio and as the total in progress reports.
  archive_size_ = static_cast<std::uint64_t>(info.st_size);
  // An unknown format is reported as not an archive rather than as an error, and run then returns
  // with nothing found.
  if (archive_read_open_filename(archive_.get(), file.c_str(), chunk_size) != ARCHIVE_OK) {
    // Opening already asks every reader whether it knows the file.
    if (archive_errno(archive_.get()) == EILSEQ) return false;
    return std::unexpected("Error reading " + file.filename().string() + ": " +
                           os_error_text(archive_errno(archive_.get())));
  }
  return true;
}

std::unexpected<Error> Unpacker::archive_failure() {
  archive* a = archive_.get();
  // A password is named first; otherwise libarchive's own text is passed on, or a generic one when
  // it gives none.
  if (archive_read_has_encrypted_entries(a) > 0) {
    return std::unexpected<Error>(std::string("The archive is password-protected"));
  }
  const char* detail = archive_error_string(a);
  return std::unexpected<Error>(std::string("The archive is damaged: ") +
                                (detail != nullptr ? detail : "unreadable data"));
}

std::expected<Unpacker::Step, Error> Unpacker::next(archive_entry*& entry, bool first) {
  const int status = archive_read_next_header(archive_.get(), &entry);
  // Both ARCHIVE_OK and ARCHIVE_WARN continue; only ARCHIVE_FAILED and ARCHIVE_FATAL rank below
  // ARCHIVE_WARN.
  if (status == ARCHIVE_EOF) return Step::end;
  // A warning (such as a name the locale cannot hold) still gives the entry.
  if (status < ARCHIVE_WARN) {
    // libarchive reports "no reader recognised this file" as EILSEQ.
    const bool unknown_format = archive_errno(archive_.get()) == EILSEQ;
    // An unknown format counts as not an archive only at the first header and only when no
    // encryption was seen. Later, or with encryption, it is damage.
    if (first && unknown_format && archive_read_has_encrypted_entries(archive_.get()) <= 0) {
      return Step::not_an_archive;
    }
    return archive_failure();
  }
  if (first) {
    // Decided once, from the format the first header revealed: every format but zip drains skipped
    // entries.
    drain_skipped_ =
        (archive_format(archive_.get()) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_ZIP;
  }
  if (auto within = check_expansion(); !within) return std::unexpected(within.error());
  report();
  return Step::entry;
}

std::expected<void, Error> Unpacker::check_expansion() {
  // Filter 0 counts the bytes coming out of the decompression filters. unpacked_ covers formats
  // such as zip that decompress each entry themselves, and the larger of the two is judged.
  const auto filtered = archive_filter_bytes(archive_.get(), 0);
  const std::uint64_t expanded =
      std::max(unpacked_, filtered > 0 ? static_cast<std::uint64_t>(filtered) : 0);
  // Dividing rather than multiplying cannot overflow. Example with ratio 100 and a 10 MiB file:
  // 1000 MiB passes, and a quotient above 10 MiB fails. An empty file counts as one byte.
  if (expanded / limits_.expansion_ratio > std::max<std::uint64_t>(archive_size_, 1)) {
    return std::unexpected("The archive expands to more than " +
                           std::to_string(limits_.expansion_ratio) +
                           " times its size, so it was not unpacked");
  }
  return {};
}

void Unpacker::report() {
  if (progress_ == nullptr || !*progress_) return;
  // Filter -1 counts raw bytes read from the file itself, clamped below to the file's size.
  const auto read = archive_filter_bytes(archive_.get(), -1);
  const std::uint64_t bytes =
      std::min(read > 0 ? static_cast<std::uint64_t>(read) : 0, archive_size_);
  // Reports only when progress grew by the larger of 1% of the file and 1 MiB, or reached the end.
  // A 500 MiB file reports about every 5 MiB, a 20 MiB file every 1 MiB. The min keeps the
  // subtraction from wrapping.
  if (bytes - std::min(bytes, reported_) < std::max<std::uint64_t>(archive_size_ / 100, 1 << 20) &&
      bytes != archive_size_) {
    return;
  }
  reported_ = bytes;
  (*progress_)(bytes, archive_size_);
}

std::expected<std::size_t, Error> Unpacker::read(std::byte* into, std::size_t size) {
  // Looked at before each read, so a cancel ends the unpacking at the next data read of whichever
  // archive is open.
  if (found_.stop.stop_requested()) return std::unexpected(cancelled_step_error());
  const la_ssize_t n = archive_read_data(archive_.get(), into, size);
  if (n < 0) return archive_failure();
  unpacked_ += static_cast<std::uint64_t>(n);
  // Each read rechecks expansion, so an entry that inflates is stopped midway rather than after it
  // is written.
  if (auto within = check_expansion(); !within) return std::unexpected(within.error());
  report();
  return static_cast<std::size_t>(n);
}

// Reads until `size` bytes or the entry's end.
std::expected<std::size_t, Error> Unpacker::fill(std::byte* into, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    const auto n = read(into + have, size - have);
    if (!n) return std::unexpected(n.error());
    // Zero bytes is the entry's end, so fewer than size can come back.
    if (*n == 0) break;
    have += *n;
  }
  return have;
}

std::expected<void, Error> Unpacker::drain() {
  while (true) {
    const auto n = read(buffer_.data(), buffer_.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
  }
}

std::expected<void, Error> Unpacker::skip() {
  // For zip nothing is read, and libarchive moves to the next header by itself.
  if (drain_skipped_) return drain();
  return {};
}

// Writes `head` and the rest of the entry to `fd`; more than `limit` bytes stops with the
// count so far plus one, so the caller can tell.
std::expected<std::uint64_t, Error> Unpacker::copy_rest(int fd, std::span<const std::byte> head,
                                                        std::uint64_t limit) {
  std::uint64_t written = 0;
  std::span<const std::byte> pending = head;
  while (true) {
    // Loops over partial writes and retries on EINTR.
    while (!pending.empty()) {
      const ssize_t n = ::write(fd, pending.data(), pending.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return writing_failed(errno);
      }
      pending = pending.subspan(static_cast<std::size_t>(n));
      written += static_cast<std::uint64_t>(n);
    }
    // Checked after each write, so up to one chunk beyond the limit can be written before the
    // caller sees the count. Example: with limit 10, a head of 8 and then a read of 5 give 13 and
    // stop.
    if (written > limit) return written;
    const auto n = read(buffer_.data(), buffer_.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return written;
    pending = std::span<const std::byte>(buffer_.data(), *n);
  }
}

// Without a named entry the first bundle is written, and replaced once by the first that
// fits the game's system, so that a pack is read once whatever its order.
std::expected<void, Error> Unpacker::take_bundle(std::string name, std::span<const std::byte> head,
                                                 std::int64_t declared, bool whole) {
  Unpacked& result = found_.result;
  auto system = system_of(head, declared, whole);
  // A bundle whose system could not be read, or a selection with no system, counts as fitting.
  const bool fits = !selection_.system || !system || system == selection_.system;
  if (fits) ++result.fitting;
  // A named entry is taken only on an exact match, prefix included, and only once. Otherwise, for
  // a pack of A (wrong system), B and C (both fitting): A is written first, B replaces it, and C
  // is skipped.
  const bool take = selection_.entry ? !result.bundle_written && name == *selection_.entry
                                     : !result.bundle_written || (!found_.taken_fits && fits);
  // Every bundle is listed with its system, whether taken or not.
  result.bundles.push_back({name, std::move(system)});
  if (!take) return skip();
  found_.taken = std::move(name);
  found_.taken_fits = fits;
  return write_bundle(head, declared);
}

std::expected<void, Error> Unpacker::write_bundle(std::span<const std::byte> head,
                                                  std::int64_t declared) {
  const std::string too_large = bundle_too_large(limits_.bundle_bytes);
  // A declared size over the limit is refused before anything is written. An oversized bundle
  // fails the whole unpacking, unlike a picture.
  if (declared > 0 && static_cast<std::uint64_t>(declared) > limits_.bundle_bytes) {
    return std::unexpected(too_large);
  }
  const fs::path target = folder_ / catalogue::bundle_file_name;
  // Truncating lets a later fitting bundle overwrite an earlier one at the same path.
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return writing_failed(errno);
  const auto written = copy_rest(fd.get(), head, limits_.bundle_bytes);
  if (!written) return std::unexpected(written.error());
  if (*written > limits_.bundle_bytes) return std::unexpected(too_large);
  // Counted as written only once it is flushed and closed.
  if (::fsync(fd.get()) != 0 || fd.close() != 0) return writing_failed(errno);
  found_.result.bundle_written = true;
  return {};
}

std::expected<void, Error> Unpacker::write_picture(std::string name, Kind kind,
                                                   std::span<const std::byte> head,
                                                   std::int64_t declared) {
  std::vector<Picture>& pictures = found_.pictures;
  const bool fits = declared < 0 || static_cast<std::uint64_t>(declared) <= limits_.picture_bytes;
  // An oversized or surplus picture is read through and dropped, which is not an error.
  if (!fits || pictures.size() >= max_pictures) return drain();
  // A hidden temporary name numbered by count; choose_preview renames the winner and deletes the
  // rest.
  const fs::path file = folder_ / (".picture-" + std::to_string(pictures.size()));
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return writing_failed(errno);
  const auto written = copy_rest(fd.get(), head, limits_.picture_bytes);
  if (!written) return std::unexpected(written.error());
  // The partial copy is removed and the rest of the entry read through.
  if (*written > limits_.picture_bytes) {
    ::unlink(file.c_str());
    return drain();
  }
  // Flushed like the bundle: the staging folder is published whole or not at all.
  if (::fsync(fd.get()) != 0 || fd.close() != 0) return writing_failed(errno);
  pictures.push_back({std::move(name), kind, file});
  return {};
}

// An archive inside the archive is written aside and read like the outer one, with the same
// limits; archives inside that one are not opened.
std::expected<void, Error> Unpacker::take_inner_archive(const std::string& name,
                                                        std::span<const std::byte> head,
                                                        std::int64_t declared) {
  // An inner archive declared larger than the bundle limit is passed over without being written.
  if (declared > 0 && static_cast<std::uint64_t>(declared) > limits_.bundle_bytes) return skip();
  const fs::path file = folder_ / ".inner-archive";
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return writing_failed(errno);
  const auto written = copy_rest(fd.get(), head, limits_.bundle_bytes);
  const bool within = written && *written <= limits_.bundle_bytes;
  // Closed before the inner Unpacker opens the file by name.
  if (written && fd.close() != 0) return writing_failed(errno);
  // Holding the outcome lets the temporary file be removed in every case before returning.
  std::expected<void, Error> outcome;
  if (!written) {
    outcome = std::unexpected(written.error());
  } else if (!within) {
    outcome = skip();
  } else {
    // No progress is reported for the inner archive. Its entries are named under the outer entry's
    // name, so bundle and picture names show where they came from.
    Unpacker inner(folder_, selection_, limits_, found_, nullptr, prefix_ + name + "/");
    outcome = inner.run(file);
  }
  ::unlink(file.c_str());
  return outcome;
}

std::expected<void, Error> Unpacker::take_entry(archive_entry* entry, const std::string& name) {
  // An encrypted entry fails the whole unpacking at once.
  if (archive_entry_is_encrypted(entry)) {
    return std::unexpected(std::string("The archive is password-protected"));
  }
  const bool plain_file = archive_entry_filetype(entry) == AE_IFREG &&
                          archive_entry_hardlink(entry) == nullptr &&
                          archive_entry_symlink(entry) == nullptr;
  // Links, folders, devices and entries whose names climb out of the archive are skipped.
  if (!plain_file || !is_safe_entry_name(name)) return skip();

  auto have = fill(head_.data(), head_size);
  if (!have) return std::unexpected(have.error());
  const std::int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
  const Kind kind = kind_of(std::span<const std::byte>(head_.data(), *have));
  if (kind == Kind::bundle) {
    // Fewer than head_size bytes means the entry ended inside the head. Example: a 300-byte entry
    // is whole, while a 2 MiB one fills the head to 1 MiB and is not.
    bool whole = *have < head_size;
    if (!whole) {
      const auto more = fill(head_.data() + *have, head_.size() - *have);
      if (!more) return std::unexpected(more.error());
      *have += *more;
      whole = *have < head_.size();
    }
    return take_bundle(prefix_ + name, std::span<const std::byte>(head_.data(), *have), declared,
                       whole);
  }
  const std::span<const std::byte> got(head_.data(), *have);
  // Only the outer archive opens inner archives, so nesting stops at one level.
  if (kind == Kind::archive) return nested() ? skip() : take_inner_archive(name, got, declared);
  if (kind == Kind::other) return skip();
  return write_picture(prefix_ + name, kind, got, declared);
}

std::expected<void, Error> Unpacker::run(const fs::path& file) {
  const auto opened = open(file);
  if (!opened) return std::unexpected(opened.error());
  // A file no reader knows succeeds with nothing found.
  if (!*opened) return {};
  for (std::size_t index = 0;; ++index) {
    archive_entry* header = nullptr;
    const auto step = next(header, index == 0);
    if (!step) return std::unexpected(step.error());
    if (*step == Step::not_an_archive) return {};
    if (*step == Step::end) break;
    if (auto taken = take_entry(header, entry_name(header, index)); !taken) {
      return std::unexpected(taken.error());
    }
  }
  // A final report at 100%, since the spacing in report may have held back the last one.
  if (progress_ != nullptr && *progress_) (*progress_)(archive_size_, archive_size_);
  return {};
}

void choose_preview(const fs::path& folder, Findings& found) {
  // Pictures and the taken bundle carry the same prefixes, so their folders compare directly.
  const std::string_view bundle_folder = folder_of(found.taken);
  const Picture* best = nullptr;
  for (const Picture& picture : found.pictures) {
    // The strict comparison keeps the first one found among equal ranks.
    if (best == nullptr || rank_of(picture, bundle_folder) < rank_of(*best, bundle_folder)) {
      best = &picture;
    }
  }
  // There is no preview without a bundle, and a failed rename leaves the result without one.
  if (best != nullptr && found.result.bundle_written) {
    const fs::path target = folder / preview_name(best->kind);
    if (::rename(best->file.c_str(), target.c_str()) == 0) {
      found.result.preview = target.filename().string();
    }
  }
  // The renamed winner is no longer at its temporary name, so only the others are actually
  // removed.
  for (const Picture& picture : found.pictures) ::unlink(picture.file.c_str());
}

}  // namespace

std::string bundle_too_large(std::uint64_t limit) {
  constexpr std::uint64_t gib = std::uint64_t{1} << 30;
  // Example: a limit of 4 GiB gives "4 GiB", and 1000000 gives "1000000 bytes".
  const std::string size =
      limit % gib == 0 ? std::to_string(limit / gib) + " GiB" : std::to_string(limit) + " bytes";
  return "The bundle is larger than " + size;
}

std::expected<Unpacked, Error> unpack_archive(const fs::path& archive, const Selection& selection,
                                              const fs::path& folder,
                                              const UnpackProgress& progress, const Limits& limits,
                                              const StopToken& stop) {
  // Kept alive for the whole unpacking, inner archives included.
  const Utf8Names utf8_names;
  Findings found;
  found.stop = stop;
  // Only the outer Unpacker gets the progress callback.
  Unpacker unpacker(folder, selection, limits, found, &progress, "");
  if (auto done = unpacker.run(archive); !done) return std::unexpected(done.error());
  choose_preview(folder, found);
  return std::move(found.result);
}

}  // namespace torvane::importer
