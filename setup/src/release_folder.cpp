#include "release_folder.h"

#include <windows.h>

namespace tolvane::setup {

std::optional<std::string> ReleaseFolderOf(const std::string& launcherPath)
{
    const auto slash = launcherPath.find_last_of('\\');
    if (slash == std::string::npos)
        return std::nullopt;
    return launcherPath.substr(0, slash) + "\\Release";
}

std::optional<std::string> OwnFilePath()
{
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A full buffer means the path was cut short, which is no path at all.
    if (length == 0 || length >= MAX_PATH)
        return std::nullopt;
    return std::string(path, length);
}

bool SetCurrentFolder(const std::string& folder)
{
    return ::SetCurrentDirectoryA(folder.c_str()) != FALSE;
}

}  // namespace tolvane::setup
