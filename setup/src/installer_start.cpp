#include "installer_start.h"

#include <windows.h>
#include <msi.h>

#include <vector>

#include "launcher_settings.h"
#include "tolvane/unique_any.h"

namespace tolvane::setup {

std::string InstallerCommandLine(int productState)
{
    if (productState == INSTALLSTATE_UNKNOWN)
        return "Tolvaneinst.exe";
    return "Msiexec /fvemus TolvaneSetup.msi /qb+";
}

int QueryProductState()
{
    // Bound at run time: Windows refuses to start a program that imports msi.dll where Windows Installer is
    // absent (Windows 95, 98 and NT 4.0 without it), and the launcher could then not even tell the user why
    // it cannot install. Without Windows Installer the product is unknown to it, and the bootstrapper is
    // the one to start: it is what brings Windows Installer.
    char folder[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return INSTALLSTATE_UNKNOWN;
    // By its full path in the system folder: the launcher runs from a setup folder, where a library of the
    // same name must not be loaded in its place.
    const std::string path = std::string(folder, length) + "\\msi.dll";
    unique_hmodule msi(::LoadLibraryA(path.c_str()));
    if (!msi)
        return INSTALLSTATE_UNKNOWN;
    using QueryProductStateFn = INSTALLSTATE(WINAPI*)(LPCSTR);
    const auto query = reinterpret_cast<QueryProductStateFn>(
        reinterpret_cast<void*>(::GetProcAddress(msi.get(), "MsiQueryProductStateA")));
    if (!query)
        return INSTALLSTATE_UNKNOWN;
    return query(kPackageProductCode);
}

bool StartInstaller(const std::string& commandLine)
{
    // CreateProcessA may write into the command line, so it gets a copy of its own.
    std::vector<char> writable(commandLine.begin(), commandLine.end());
    writable.push_back('\0');

    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessA(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &started))
        return false;
    unique_handle process(started.hProcess);
    unique_handle thread(started.hThread);
    return true;
}

}  // namespace tolvane::setup
