// Handing over to the installer: the bootstrapper for a first installation, msiexec to repair a product
// that Windows Installer already knows.
#pragma once

#include <string>

namespace tolvane::setup {

// Only INSTALLSTATE_UNKNOWN means a first installation; advertised, installed elsewhere and even an
// invalid-argument answer all lead to the repair run.
std::string InstallerCommandLine(int productState);

// What Windows Installer says of the product; INSTALLSTATE_UNKNOWN also when Windows Installer is not
// there (msi.dll missing from the system folder, or without the query).
int QueryProductState();

// Starts the command line in the current folder without waiting for it; false when it cannot be started.
bool StartInstaller(const std::string& commandLine);

}  // namespace tolvane::setup
