// SPDX-License-Identifier: MIT
// The settings store: the selected collection and the hand-picked game folder, each in
// a one-value text file of the per-user settings folder. Nothing is held in memory.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/support/errors.h"

namespace torvane::settings {

// The platform's settings folder (core/platform); creates nothing.
std::expected<std::filesystem::path, Error> get_config_dir();

std::expected<std::optional<std::string>, Error> load_selected_collection();
std::expected<void, Error> save_selected_collection(const std::optional<std::string>& collection);

std::expected<std::optional<std::string>, Error> load_custom_install_directory();
std::expected<void, Error> save_custom_install_directory(std::string_view install_directory);

}  // namespace torvane::settings
