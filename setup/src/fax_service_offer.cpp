#include "fax_service_offer.h"

#include <windows.h>

#include "launcher_messages.h"
#include "launcher_settings.h"
#include "shell_request.h"
#include "windows_version.h"

namespace tolvane::setup {
namespace {

int OfferHelpPage()
{
    if (!AskToOpenHelpPage(kFaxServiceHelpUrl))
        return kHelpPageDeclined;
    OpenThroughShell({"open", kFaxServiceHelpUrl, nullptr, nullptr, SW_SHOWMAXIMIZED});
    return kHelpPageOpened;
}

int OfferControlPanel()
{
    if (!AskToOpenControlPanel())
        return kControlPanelDeclined;
    // The shell's answer is not looked at: the user has been told what to do either way.
    char systemFolder[MAX_PATH] = "";
    ::GetSystemDirectoryA(systemFolder, MAX_PATH);
    OpenThroughShell({nullptr, "control.exe", "appwiz.cpl,@0,2", systemFolder, SW_SHOWNORMAL});
    return kControlPanelOpened;
}

}  // namespace

int OfferFaxServiceInstallation()
{
    return IsWindows2000() ? OfferHelpPage() : OfferControlPanel();
}

}  // namespace tolvane::setup
