// SPDX-License-Identifier: MIT
// An archive entry's name as UTF-8 whatever the process's locale: libarchive converts names
// to the locale's character set, which under the "C" locale holds no letter outside ASCII.
#pragma once

#include <cstddef>
#include <string>

struct archive_entry;

namespace torvane::importer {

// While alive, this thread's character set is UTF-8 (the C.UTF-8 locale) where the system
// has that locale; other threads and the number formats are untouched. Create it before the
// archive, which settles its character set when first used.
class Utf8Names {
 public:
  Utf8Names();
  ~Utf8Names();
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  void* previous_ = nullptr;  // locale_t, kept out of this header
};

// The name of `entry`, the `index`-th of its archive, as UTF-8 text: the name as libarchive
// converted it; else its bytes, taken as UTF-8 when they are, else as the DOS code page 437
// that zip tools on Windows write without marking it; else "Entry {index + 1}". An entry is
// never left out for its name.
std::string entry_name(archive_entry* entry, std::size_t index);

}  // namespace torvane::importer
