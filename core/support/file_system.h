// SPDX-License-Identifier: MIT
// The file-system calls that differ by platform, each with one promise. Linux has a fast
// path for most of them; every one also has a plain POSIX form that keeps the same promise,
// which is all a build with TORVANE_POSIX_ONLY uses. A new platform provides this file's
// functions and nothing else of the core touches the system differently.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/support/stop.h"
#include "core/support/unique_fd.h"

namespace torvane {

// Renames `from` to `to` only when nothing is at `to`: 0, EEXIST when something is there
// (a file, a link or a folder, empty or not), or the system's errno.
int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Swaps the names of `a` and `b`, two files or folders of one file system, so that each
// name holds the other's: 0 or the system's errno. On Linux in one step. The POSIX form
// takes three renames, keeping `a` at exchange_waiting_name(a) meanwhile: a kill leaves
// either `a` missing (its content waiting, `b` whole) or `b` missing (`a` holding `b`'s
// content, `b`'s to-be content waiting), which finish_exchange mends.
int exchange_names(const std::filesystem::path& a, const std::filesystem::path& b);

inline constexpr std::string_view exchange_waiting_prefix = ".exchange-";

// Hidden beside `a`, so no listing shows it.
std::filesystem::path exchange_waiting_name(const std::filesystem::path& a);

// Finishes or undoes an exchange of `a` and `b` that a killed process left half done, so
// that both names hold whole content again: 0 when there was none or it is mended, else
// the errno. exchange_names does this first; whoever reads `a` or `b` before exchanging
// them calls it too.
int finish_exchange(const std::filesystem::path& a, const std::filesystem::path& b);

// A descriptor open for writing on a new file in `folder` that has no name yet, so that no
// process killed before link_unnamed_file leaves anything behind. Invalid with errno
// EOPNOTSUPP where the platform or the file system has no such file: the caller then
// writes a named temporary it can find and sweep again.
UniqueFd open_unnamed_file(const std::filesystem::path& folder);

// Gives the file of open_unnamed_file the name `name`: 0, EEXIST when taken, or an errno.
int link_unnamed_file(int fd, const std::filesystem::path& name);

// Fills `target` with the rest of `source` from both files' current offsets: 0, ECANCELED
// once `stop` asks (within a few dozen megabytes), or an errno. Never the whole file in
// memory; shares the blocks where the file system can. `progress`, when set, is told the
// bytes copied so far every few megabytes (a clone: once, when done).
int copy_file_content(int source, int target, const StopToken& stop,
                      const std::function<void(std::uint64_t copied)>& progress = {});

// Creates a new file "{stem}.XXXXXX{extension}" beside `path`, never opening anything that
// was already there; the descriptor is open for reading and writing. `created` is the name.
UniqueFd create_unique_file(const std::filesystem::path& path, std::filesystem::path& created);

// Takes an exclusive lock on the file or folder `fd` without waiting: 0, EWOULDBLOCK while
// another open of it holds one, or an errno. Each open is its own holder, so two threads of
// one process exclude each other as two processes do; the lock goes with the descriptor.
int try_lock_exclusive(int fd);

// Flushes the content of `fd` to the disk, with what metadata reading it back needs.
int flush_data(int fd);

// Flushes `folder`'s own entries, so that a rename or a new name in it survives a crash.
// Best effort: a folder that cannot be opened is left as it is.
void sync_folder(const std::filesystem::path& folder);

// Tells the system that `fd` is about to be read once from start to end.
void advise_sequential_read(int fd);

// The modification time of `info` in nanoseconds since the epoch.
std::int64_t modified_ns(const struct stat& info);

}  // namespace torvane
