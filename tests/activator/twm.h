// twm, a window manager that publishes no EWMH properties: it reparents and
// raises windows, and leaves the focus to whoever sets it (it follows the
// pointer only as the pointer crosses windows).
#pragma once

#include <filesystem>

#include "desktop_probe.h"

// Placing each new window itself, where twm by default waits for the user to
// place it, and with fonts that every X server has; its configuration file
// written into `home`.
WindowManager twm(const std::filesystem::path& home);
