#include "cpl_prop_sheet.h"

#include "resource.h"
#include "ui/win_app.h"

CCplPropSheet::CCplPropSheet(const std::string& caption, HWND parent, UINT selectPage)
    : ui::CPropertySheet(caption, parent, selectPage)
{
}

BOOL CCplPropSheet::OnInitDialog()
{
    BOOL result = ui::CPropertySheet::OnInitDialog();
    // A resource icon is shared and never destroyed, so the window may keep the handle.
    HICON icon = ::LoadIconA(ui::AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_APPLET));
    ::SendMessageA(GetSafeHwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    ::SendMessageA(GetSafeHwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    return result;
}
