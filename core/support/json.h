// SPDX-License-Identifier: MIT
// The JSON type that crosses from the core to the page, and the small conversions that
// several answers share.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace torvane {

// Ordered, so the page and the logs see members in the order the code writes them.
using Json = nlohmann::ordered_json;

// A missing value is null on the page, never an empty string or a zero.
template <typename T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace torvane
