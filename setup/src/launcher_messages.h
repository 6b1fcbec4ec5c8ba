// The launcher's exit codes and the message boxes that go with them. The boxes have no owner window:
// the launcher has none.
#pragma once

#include <string>

namespace tolvane::setup {

enum ExitCode : int {
    kInstallerStarted = 0,
    kNotNtPlatform = 1,
    kNotAdministrator = 2,
    kServiceManagerFailed = 3,
    kInstallerStartFailed = 6,
    kHelpPageOpened = 7,
    kHelpPageDeclined = 8,
    kControlPanelOpened = 9,
    kControlPanelDeclined = 10,
    kOwnPathUnknown = 55,
    kOwnPathWithoutFolder = 56,
    kReleaseFolderUnusable = 57,
};

// Shows the error box of a failing path and returns its exit code, so that a caller can end with it.
int ReportFailure(ExitCode code);

// The Fax-service questions; true when the user chose OK.
bool AskToOpenHelpPage(const std::string& helpUrl);
bool AskToOpenControlPanel();

// The Windows 2000 question, built around the address of the instructions page.
std::string HelpPageQuestion(const std::string& helpUrl);

}  // namespace tolvane::setup
