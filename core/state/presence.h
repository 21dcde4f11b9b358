// SPDX-License-Identifier: MIT
// Whether the game is in an asset folder. Steam leaves the game's folders behind, empty, when
// it uninstalls the game, so a folder counts only by what it holds: the game's bundle, or a
// file Torvane keeps beside it (its state, the backup, the game's own bundle kept).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/support/errors.h"

namespace torvane::state {

// "found" when the game is there, else "missing".
std::string_view game_presence(const std::filesystem::path& game_bundle);

// Fails with "Football Manager 26 was not found at {folder}. Nothing was changed." when the
// game is not there: a command that went on would make the bundle, which then passes for the
// game while nothing of it is installed.
std::expected<void, Error> require_game(const std::filesystem::path& game_bundle);

}  // namespace torvane::state
