// The applet's part in the first configuration after installation. The installer's custom action starts
// "control.exe tolvanepanel.cpl <installer process id> _CA_"; while the applet library loads, it waits for
// the installer to finish and, the first time on this machine, switches the Fax service's banner off.
#pragma once

#include <functional>

// Runs the install-time mode for the command line of the process that loads the applet. Nothing escapes:
// it runs inside the library's load.
void RunInstallTimeMode() noexcept;

namespace tolvane::applet {

// The install-time mode for a given command line. switchBrandingOff runs when the install marker key
// could not be opened, that is at most once per machine as long as the key can be created.
void RunInstallTimeMode(const wchar_t* commandLine, const std::function<void()>& switchBrandingOff);

}  // namespace tolvane::applet
