// SPDX-License-Identifier: MIT
// Keeps the window frame in the desktop's light or dark style. GTK 3 follows only its theme
// name; the desktop's colour-scheme choice is read from the settings portal and followed live.
#pragma once

namespace torvane::shell::gtk {

// Starts following the portal's colour scheme; without a session bus nothing changes.
void follow_desktop_color_scheme();

}  // namespace torvane::shell::gtk
