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
    return ::MsiQueryProductStateA(kPackageProductCode);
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
