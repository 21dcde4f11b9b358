#include "core/support/files.h"

#include <system_error>

#include "core/support/errors.h"

namespace torvane {

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::expected<void, std::string> replace_with_copy(const std::filesystem::path& source,
                                                   const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  const fs::path temporary = target.parent_path() / (".~" + target.filename().string() + ".part");
  std::error_code ec;
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temporary, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(os_error_text(ec));
  }
  return {};
}

}  // namespace torvane
