// Placeholder until the Branding exchange through the Fax service's objects lands: it changes nothing.
#include "advanced_dlg.h"

void CAdvancedDlg::ExchangeBanner(BOOL* banner, BOOL read)
{
}
