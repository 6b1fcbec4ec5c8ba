// Tolvanestart.exe: checks that Tolvane Relay can be installed here and hands over to the installer.
// The exit code tells which way the run went.
#include <windows.h>

#include "fax_service_check.h"
#include "fax_service_offer.h"
#include "installer_start.h"
#include "launcher_messages.h"
#include "release_folder.h"
#include "user_administrator.h"
#include "windows_version.h"

using namespace tolvane::setup;

// The checks run in a fixed order, and the first one that fails ends the run with its own exit
// code.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // This must come before IsUserAdministrator, which counts a non-NT system as an administrator.
    if (!IsWindowsNtPlatform())
        return ReportFailure(kNotNtPlatform);
    if (!IsUserAdministrator())
        return ReportFailure(kNotAdministrator);

    // When the service is missing, the exit code is whatever OfferFaxServiceInstallation returns,
    // and the installer is not started.
    switch (CheckFaxService()) {
    case FaxServiceState::ManagerUnavailable:
        return ReportFailure(kServiceManagerFailed);
    case FaxServiceState::Missing:
        return OfferFaxServiceInstallation();
    case FaxServiceState::Installed:
        break;
    }

    const auto launcherPath = OwnFilePath();
    if (!launcherPath)
        return ReportFailure(kOwnPathUnknown);
    const auto releaseFolder = ReleaseFolderOf(*launcherPath);
    if (!releaseFolder)
        return ReportFailure(kOwnPathWithoutFolder);
    // The Release folder becomes the current folder before the installer starts, so the installer
    // runs from it.
    if (!SetCurrentFolder(*releaseFolder))
        return ReportFailure(kReleaseFolderUnusable);

    // Only the start itself is checked; the launcher returns 0 without waiting for the installer.
    if (!StartInstaller(InstallerCommandLine(QueryProductState())))
        return ReportFailure(kInstallerStartFailed);
    return kInstallerStarted;
}
