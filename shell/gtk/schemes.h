// SPDX-License-Identifier: MIT
// The two address schemes of the web view: `torvane:` serves the embedded page from memory,
// `asset:` serves collection preview pictures from the collection store.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/app_config.h"

namespace torvane::shell::gtk {

inline constexpr char page_scheme[] = "torvane";

// The address of a page file, e.g. "torvane://app/index.html".
std::string page_address(const std::string& path);

// Registers both schemes on `context` for the page shown in `view`; `config` must outlive it.
void register_schemes(WebKitWebContext* context, WebKitWebView* view, const AppConfig& config);

}  // namespace torvane::shell::gtk
