/*
 * Connects the Tolvane applet to the Control Panel. The global application object runs the
 * install-time mode while it is constructed. It answers the inquiry with its icon and strings. On
 * a double-click it builds a sheet of the General and Advanced pages and shows it again as long as
 * OK leaves no server address stored. The help command is routed to the application's OnHelp, and
 * every help request opens the help file's contents.
 */
#include "fax_cpl_app.h"

#include <iterator>
#include <string>

#include "advanced_dlg.h"
#include "cpl_prop_sheet.h"
#include "general_dlg.h"
#include "install_mode.h"
#include <tolvane/config_values.h>
#include "resource.h"
#include "tolvane/unique_any.h"

namespace config = tolvane::config;

namespace {

const ui::CommandEntry kCommands[] = {
    {ui::ID_HELP, &ui::CWinApp::OnHelp},
};

// After OK the provider cannot work without a server address: the sheet comes back until one is stored.
bool ServerAddressStored()
{
    tolvane::unique_hkey key;
    // A provider key that cannot be opened counts as having an address, so in that case the sheet
    // is not shown again.
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, config::kProviderKeyPath, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return true;
    BYTE address[100];
    DWORD size = sizeof(address);
    // Only whether the IPAddr value can be read counts here; its contents are not looked at.
    return ::RegQueryValueExA(key.get(), config::kIPAddr, nullptr, nullptr, address, &size) == ERROR_SUCCESS;
}

}  // namespace

CFaxCplApp theApp;

CFaxCplApp::CFaxCplApp()
{
    // Started by the installer, the applet must not open before the installation has finished.
    RunInstallTimeMode();
}

ui::CommandMap CFaxCplApp::GetMessageMap() const
{
    return {kCommands, std::size(kCommands)};
}

BOOL CFaxCplApp::InitApplication()
{
    return CCplApp::InitApplication();
}

void CFaxCplApp::WinHelp(DWORD_PTR data, UINT)
{
    CCplApp::WinHelp(data, HELP_CONTENTS);
}

LONG CFaxCplApp::OnInquire(UINT, CPLINFO* info)
{
    info->idIcon = IDI_APPLET;
    info->idName = IDS_APPLET_NAME;
    info->idInfo = IDS_APPLET_INFO;
    info->lData = 0;
    return 0;
}

LONG CFaxCplApp::OnDblclk(HWND, LPARAM, LPARAM)
{
    const std::string caption = std::string("Tolvane") + " ver " + TOLVANE_VERSION_TEXT + " Properties";
    CCplPropSheet sheet(caption, nullptr, 0);
    CGeneralDlg general;
    CAdvancedDlg advanced;
    sheet.AddPage(&general);
    sheet.AddPage(&advanced);
    // Cancel ends the loop at once. After each OK without a stored address, the user sees the
    // notice and the same sheet opens again on the General page. The page objects, and the values
    // they hold, carry over from one round to the next.
    while (sheet.DoModal() == IDOK && !ServerAddressStored()) {
        ::MessageBoxA(nullptr, "Tolvane must be configured prior to use.", "Tolvane", MB_OK | MB_ICONINFORMATION);
        sheet.SetActivePage(0);
    }
    return 0;
}
