// The "Release" folder beside the launcher, which holds the installer and becomes the current folder.
#pragma once

#include <optional>
#include <string>

namespace tolvane::setup {

// The folder of a full file path (everything before its last backslash) with "\Release" appended;
// nothing when the path holds no backslash. A launcher at C:\x.exe gives C:\Release.
std::optional<std::string> ReleaseFolderOf(const std::string& launcherPath);

// The launcher's own full path; nothing when the system cannot tell it.
std::optional<std::string> OwnFilePath();

bool SetCurrentFolder(const std::string& folder);

}  // namespace tolvane::setup
