// Runs while the library loads (from the application object's constructor), before the Control Panel
// sends its first message.
#include <windows.h>

#include "advanced_dlg.h"
#include "install_mode.h"

void RunInstallTimeMode()
{
    tolvane::applet::RunInstallTimeMode(::GetCommandLineW(), [] {
        // The page's construction reads the setting first, as every opening of the applet does.
        CAdvancedDlg page;
        BOOL off = FALSE;
        page.ExchangeBanner(&off, FALSE);
    });
}
