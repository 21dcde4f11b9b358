// SPDX-License-Identifier: MIT
// The start-up `.env` step: variables from the nearest `.env` file (working folder or a
// parent) are added to the environment without replacing variables already set.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace torvane::shell {

// The assignments of a `.env` text, up to the first line that cannot be parsed.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);

// Finds the nearest `.env` from `start` upwards and applies it. Every failure is ignored.
void load_dotenv(const std::filesystem::path& start);

}  // namespace torvane::shell
