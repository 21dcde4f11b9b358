// SPDX-License-Identifier: MIT
#include "core/import/entry_names.h"

#include <archive_entry.h>
#include <iconv.h>
#include <locale.h>

#include <string_view>

#include "core/support/text.h"

namespace torvane::importer {
namespace {

locale_t utf8_locale() {
  // Made once and kept for the process's life: threads may be using it at any time.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

// Every byte has a character in code page 437, so this never fails where iconv knows it.
std::string from_cp437(std::string_view bytes) {
  const iconv_t convert = iconv_open("UTF-8", "CP437");
  if (convert == reinterpret_cast<iconv_t>(-1)) return lossy_utf8(bytes);
  std::string in(bytes), out(bytes.size() * 3, '\0');
  char* from = in.data();
  char* to = out.data();
  std::size_t from_left = in.size(), to_left = out.size();
  const std::size_t done = iconv(convert, &from, &from_left, &to, &to_left);
  iconv_close(convert);
  if (done == static_cast<std::size_t>(-1)) return lossy_utf8(bytes);
  out.resize(out.size() - to_left);
  return out;
}

}  // namespace

Utf8Names::Utf8Names() {
  if (const locale_t locale = utf8_locale(); locale != locale_t{}) previous_ = uselocale(locale);
}

Utf8Names::~Utf8Names() {
  if (previous_ != nullptr) uselocale(static_cast<locale_t>(previous_));
}

std::string entry_name(archive_entry* entry, std::size_t index) {
  // The raw form first: a zip without the UTF-8 mark holds its bytes unconverted there.
  const char* raw = archive_entry_pathname(entry);
  if (raw != nullptr && is_valid_utf8(raw)) return raw;
  if (const char* utf8 = archive_entry_pathname_utf8(entry); utf8 != nullptr && is_valid_utf8(utf8))
    return utf8;
  if (raw != nullptr && *raw != '\0') return from_cp437(raw);
  return "Entry " + std::to_string(index + 1);
}

}  // namespace torvane::importer
