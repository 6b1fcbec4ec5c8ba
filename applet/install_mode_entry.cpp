// Runs while the library loads (from the application object's constructor), before the Control Panel
// sends its first message.
#include <windows.h>

#include "advanced_dlg.h"
#include "install_mode.h"
#include "ui/exception_barrier.h"

void RunInstallTimeMode() noexcept
{
    // The loader's frames lie below: whatever fails here is told to the user, and the library still loads,
    // so that the sheet opens as on any start.
    try {
        tolvane::applet::RunInstallTimeMode(::GetCommandLineW(), [] {
            // The page's construction reads the setting first, as every opening of the applet does.
            CAdvancedDlg page;
            BOOL off = FALSE;
            page.ExchangeBanner(&off, FALSE);
        });
    } catch (...) {
        ui::ReportCurrentException(nullptr);
    }
}
