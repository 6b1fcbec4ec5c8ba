// The two questions the launcher asks about the running Windows.
#pragma once

namespace tolvane::setup {

// True on every NT-family Windows, whatever its version; false on Windows 95, 98 and Me.
bool IsWindowsNtPlatform();

// True only on Windows 2000 (NT 5.0), where the Fax service is installed from instructions on the web.
bool IsWindows2000();

}  // namespace tolvane::setup
