// The answer of a successful install, shared by the local copy and the bundle download.
#pragma once

#include <optional>
#include <string>

#include "core/support/json.h"

namespace torvane::installer {

struct InstallResult {
  // Always true: a failed install answers with an error text, never with a record.
  bool success = true;
  // Shown to the user unchanged.
  std::string message;
  // The name exactly as passed in, for the page's success log line.
  std::optional<std::string> installed_collection;
};

inline void to_json(Json& json, const InstallResult& result) {
  json = Json::object();
  json["success"] = result.success;
  json["message"] = result.message;
  json["installed_collection"] = json_or_null(result.installed_collection);
}

}  // namespace torvane::installer
