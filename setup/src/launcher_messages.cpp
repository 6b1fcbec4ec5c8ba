/*
 * Maps the launcher's exit codes to error boxes and asks the two Fax-service questions.
 * ReportFailure looks the code up in a fixed table, shows the matching box and hands the code back
 * unchanged, so WinMain can return its result directly. Codes with no entry, such as
 * kInstallerStarted or the help-page and Control Panel outcomes, show nothing. The two Ask
 * functions show OK/Cancel boxes and count only OK as yes; the help-page text comes from
 * HelpPageQuestion, built around the given address.
 */
#include "launcher_messages.h"

#include <windows.h>

namespace tolvane::setup {
namespace {

constexpr char kLauncherErrorCaption[] = "Tolvane Setup Launcher Error";
constexpr char kFaxServiceCaption[] = "Error: Windows Fax Service Not Installed";
// The failure boxes are system-modal so that they stay above other windows even though they have
// no owner; the question boxes below do not use this style.
constexpr UINT kErrorStyle = MB_OK | MB_ICONERROR | MB_SYSTEMMODAL;

struct FailureMessage {
    ExitCode code;
    const char* text;
    const char* caption;
};

// Only the first entry whose code matches is shown, so a second entry with the same code would
// never be reached. The non-NT entry is the only one with its own caption.
constexpr FailureMessage kFailureMessages[] = {
    {kNotNtPlatform, "Sorry, but Tolvane can only be installed on Windows XP or Windows 2000",
     "Tolvane Cannot be Installed"},
    {kNotAdministrator, "You must be an Administrator to run this setup", kLauncherErrorCaption},
    {kServiceManagerFailed, "Unexpected failure", kLauncherErrorCaption},
    {kOwnPathUnknown, "GetModuleFileName() failed", kLauncherErrorCaption},
    {kOwnPathWithoutFolder, "Unexpected failure in find_last_of", kLauncherErrorCaption},
    {kReleaseFolderUnusable, "Unexpected failure to set current direcory", kLauncherErrorCaption},
    {kInstallerStartFailed, "Unexpected failure to launch setup", kLauncherErrorCaption},
};

// The blank line made by the two CR-LF pairs sets the Cancel sentence apart from the instructions.
constexpr char kControlPanelQuestion[] =
    "Tolvane requires Microsoft's 'Fax Service' to function, but this does not seem to be installed on your "
    "computer. The Fax Service is a standard Windows XP component. For assistance installing this component "
    "now, select OK and we'll open the control panel for you (you'll need your Windows XP CDROM). Once the fax "
    "service has completed installing, please re-run this setup program to install Tolvane. \r\n\r\n"
    "To abort the installation of Windows Fax Service, click CANCEL.";

}  // namespace

int ReportFailure(ExitCode code)
{
    // A linear scan. For example, kOwnPathUnknown (55) shows "GetModuleFileName() failed";
    // kHelpPageOpened (7) has no entry, so no box appears but 7 is still returned.
    for (const auto& message : kFailureMessages) {
        if (message.code == code) {
            ::MessageBoxA(nullptr, message.text, message.caption, kErrorStyle);
            break;
        }
    }
    return code;
}

std::string HelpPageQuestion(const std::string& helpUrl)
{
    // helpUrl is inserted verbatim between blank lines; an empty address leaves only the blank
    // lines.
    return "Tolvane requires Microsoft's 'Fax Service', which is not presently installed. Please refer to:\r\n\r\n" +
           helpUrl +
           "\r\n\r\nfor instructions on installing the Fax Service, and then re-run the Tolvane installer.\r\n"
           "Select OK to navigate to the installation instructions web page now, otherwise click CANCEL.";
}

bool AskToOpenHelpPage(const std::string& helpUrl)
{
    // Only IDOK gives true; Cancel, Escape or closing the box gives IDCANCEL and false.
    return ::MessageBoxA(nullptr, HelpPageQuestion(helpUrl).c_str(), kFaxServiceCaption,
                         MB_OKCANCEL | MB_ICONERROR) == IDOK;
}

bool AskToOpenControlPanel()
{
    return ::MessageBoxA(nullptr, kControlPanelQuestion, kFaxServiceCaption, MB_OKCANCEL | MB_ICONQUESTION) ==
           IDOK;
}

}  // namespace tolvane::setup
