// The page's side of the Branding exchange: which of the Fax service's objects serves, and what the user is
// told when the exchange fails. After a failed read *banner holds what it held before; the caller learns
// only whether the exchange succeeded, since a value that was never read must not be written back.
#include <objbase.h>

#include "advanced_dlg.h"
#include "fax_branding.h"
#include "ui/win_app.h"

BOOL CAdvancedDlg::ExchangeBanner(BOOL* banner, BOOL read)
{
    // Each exchange asks for the thread's apartment; nothing in the applet gives it back, since the
    // Control Panel's thread keeps running COM for as long as the applet is loaded.
    ::CoInitialize(nullptr);
    try {
        if (read)
            *banner = tolvane::applet::ReadFaxBranding(m_bUseLegacyFaxServer);
        else
            tolvane::applet::WriteFaxBranding(m_bUseLegacyFaxServer, *banner);
    } catch (const tolvane::applet::com_error& error) {
        ui::AfxMessageBox(tolvane::applet::BannerFailureText(read != FALSE, error), MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    return TRUE;
}
