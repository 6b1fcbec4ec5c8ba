/*
 * Runs a property page on the system's property sheet. PageDescription gives the sheet a template
 * and DialogProc, with this object in lParam. WM_INITDIALOG stores that pointer in the window's
 * DWLP_USER slot, and Dispatch routes later messages to the virtual handlers. Sheet notifications
 * become calls to OnSetActive, OnKillActive, OnApply, OnReset and OnHelp, and their answers go
 * into DWLP_MSGRESULT. m_hWnd is set from WM_INITDIALOG until WM_DESTROY; outside that span
 * GetDlgItem, UpdateData and SetModified do nothing.
 */
#include "ui/property_page.h"

#include "ui/data_exchange.h"
#include "ui/exception_barrier.h"
#include "ui/property_sheet.h"
#include "ui/win_app.h"

namespace ui {

CPropertyPage::CPropertyPage(UINT templateId) : m_templateId(templateId) {}

CPropertyPage::~CPropertyPage() = default;

HWND CPropertyPage::GetDlgItem(int id) const
{
    return m_hWnd ? ::GetDlgItem(m_hWnd, id) : nullptr;
}

BOOL CPropertyPage::UpdateData(BOOL saveAndValidate)
{
    if (!m_hWnd)
        return FALSE;
    CDataExchange dx(this, saveAndValidate != FALSE);
    // Filling the controls raises change notifications that are no user's edits. Whatever ends the
    // exchange, the page must take the user's edits again afterwards.
    struct FillingScope {
        bool& flag;
        bool was;
        ~FillingScope() { flag = was; }
    } filling{m_fillingControls, m_fillingControls};
    // Loading sets the flag and saving clears it, so OnCommandMessage drops only the notifications
    // that filling the controls raises.
    m_fillingControls = !saveAndValidate;
    try {
        DoDataExchange(&dx);
    } catch (const CExchangeFailure&) {
        // The failed routine has already shown its message and placed the focus, so the caller
        // only gets FALSE. Any other exception passes on to DialogProc.
        return FALSE;
    }
    return TRUE;
}

void CPropertyPage::SetModified(BOOL changed)
{
    if (!m_hWnd)
        return;
    // The sheet is the page's parent window; PSM_CHANGED enables its Apply button on behalf of
    // this page.
    HWND sheet = ::GetParent(m_hWnd);
    ::SendMessageA(sheet, changed ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

int CPropertyPage::MessageBox(const std::string& text, const char* caption, UINT type)
{
    CWinApp* app = AfxGetApp();
    // When no caption is given, the application's name is used, if there is an application object.
    if (!caption && app)
        caption = app->AppName().c_str();
    return ::MessageBoxA(m_hWnd, text.c_str(), caption, type);
}

PROPSHEETPAGEA CPropertyPage::PageDescription(CPropertySheet* sheet, bool hasHelp)
{
    // The sheet is kept so that apply results can be reported back to it. The page object must
    // outlive its window, because the dialog procedure reaches it through lParam and then through
    // DWLP_USER.
    m_sheet = sheet;
    PROPSHEETPAGEA page = {};
    page.dwSize = sizeof(page);
    page.dwFlags = PSP_DEFAULT | (hasHelp ? PSP_HASHELP : 0);
    page.hInstance = AfxGetResourceHandle();
    page.pszTemplate = MAKEINTRESOURCEA(m_templateId);
    page.pfnDlgProc = &CPropertyPage::DialogProc;
    page.lParam = reinterpret_cast<LPARAM>(this);
    return page;
}

BOOL CPropertyPage::OnInitDialog()
{
    // The result is ignored: loading never fails validation.
    UpdateData(FALSE);
    return TRUE;
}

void CPropertyPage::DoDataExchange(CDataExchange*) {}

BOOL CPropertyPage::OnSetActive()
{
    return TRUE;
}

BOOL CPropertyPage::OnKillActive()
{
    return UpdateData(TRUE);
}

void CPropertyPage::OnOK() {}

void CPropertyPage::OnCancel() {}

BOOL CPropertyPage::OnApply()
{
    // A page's OnOK is its save, and both OK and Apply reach it through here. Returning TRUE lets
    // the sheet go on.
    OnOK();
    return TRUE;
}

void CPropertyPage::OnReset()
{
    OnCancel();
}

void CPropertyPage::OnHelp()
{
    if (CWinApp* app = AfxGetApp())
        app->OnCmdMsg(ID_HELP);
}

bool CPropertyPage::OnCommand(UINT, UINT)
{
    return false;
}

CPropertyPage* CPropertyPage::FromHandle(HWND hwnd)
{
    // This is null until WM_INITDIALOG has stored the pointer, and Dispatch then treats the
    // message as having no page.
    return reinterpret_cast<CPropertyPage*>(::GetWindowLongPtrA(hwnd, DWLP_USER));
}

INT_PTR CALLBACK CPropertyPage::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The sheet's and the dialog manager's frames lie between this procedure and the applet's caller.
    try {
        return Dispatch(hwnd, message, wParam, lParam);
    } catch (...) {
        ReportCurrentException(hwnd);
        // The user has already been told; FailedMessage chooses the answer that leaves the sheet
        // as it was.
        return FailedMessage(hwnd, message, lParam);
    }
}

INT_PTR CPropertyPage::Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // At WM_INITDIALOG, lParam is the PROPSHEETPAGEA built by PageDescription, and its own
        // lParam holds the page object.
        auto* page = reinterpret_cast<CPropertyPage*>(reinterpret_cast<const PROPSHEETPAGEA*>(lParam)->lParam);
        ::SetWindowLongPtrA(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
        return page->OnInitDialogMessage(hwnd);
    }
    CPropertyPage* page = FromHandle(hwnd);
    if (!page)
        return FALSE;
    switch (message) {
    case WM_COMMAND:
        return page->OnCommandMessage(wParam);
    case WM_NOTIFY:
        return page->OnNotifyMessage(reinterpret_cast<const NMHDR*>(lParam));
    case WM_HELP:
        // F1 asks for the same help as the Help button.
        page->OnHelp();
        return TRUE;
    case WM_DESTROY:
        page->OnDestroyMessage();
        // Clearing m_hWnd makes the window-bound helpers treat the page as closed.
        return FALSE;
    default:
        return FALSE;
    }
}

// A handler that failed has done nothing the sheet may build on: the page is neither left nor applied, so
// the sheet stays up with the user's edits, which a later OK or Apply saves.
INT_PTR CPropertyPage::FailedMessage(HWND hwnd, UINT message, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
    case WM_COMMAND:
    case WM_HELP:
        // For these messages, TRUE marks the message as handled.
        return TRUE;
    case WM_NOTIFY:
        break;
    default:
        return FALSE;
    }
    LONG_PTR result = 0;
    switch (reinterpret_cast<const NMHDR*>(lParam)->code) {
    case PSN_KILLACTIVE:
        // TRUE refuses to leave the page, so the sheet stays on it.
        result = TRUE;
        break;
    case PSN_APPLY:
        // Pages before this one may have been applied by the same OK; the sheet has not ended with it.
        if (CPropertyPage* page = FromHandle(hwnd); page && page->m_sheet)
            page->m_sheet->NoteApplyFailed();
        // This keeps the sheet open with this page active.
        result = PSNRET_INVALID_NOCHANGEPAGE;
        break;
    case PSN_SETACTIVE:
    case PSN_RESET:
    case PSN_HELP:
        // These are answered with 0, which accepts the activation and treats reset and help as
        // handled.
        break;
    default:
        return FALSE;
    }
    ::SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
}

INT_PTR CPropertyPage::OnInitDialogMessage(HWND hwnd)
{
    m_hWnd = hwnd;
    return OnInitDialog();
}

INT_PTR CPropertyPage::OnCommandMessage(WPARAM wParam)
{
    if (m_fillingControls)
        return FALSE;
    // The low word is the control id and the high word is the notification code; a subclass's
    // routes match on both.
    return OnCommand(LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
}

INT_PTR CPropertyPage::OnNotifyMessage(const NMHDR* header)
{
    LONG_PTR result = 0;
    switch (header->code) {
    case PSN_SETACTIVE:
        // -1 refuses the activation and 0 accepts it.
        result = OnSetActive() ? 0 : -1;
        break;
    case PSN_KILLACTIVE:
        // The sheet reads TRUE as a refusal, hence the inversion: a page that fails validation
        // stays active.
        result = OnKillActive() ? FALSE : TRUE;
        break;
    case PSN_APPLY: {
        // lParam is nonzero when the apply came from OK rather than from the Apply button.
        bool byOk = reinterpret_cast<const PSHNOTIFY*>(header)->lParam != 0;
        if (!OnApply()) {
            result = PSNRET_INVALID_NOCHANGEPAGE;
            break;
        }
        if (m_sheet)
            m_sheet->NoteApplied(byOk);
        result = PSNRET_NOERROR;
        break;
    }
    case PSN_RESET:
        OnReset();
        break;
    case PSN_HELP:
        OnHelp();
        break;
    default:
        return FALSE;
    }
    ::SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, result);
    return TRUE;
}

void CPropertyPage::OnDestroyMessage()
{
    m_hWnd = nullptr;
}

}  // namespace ui
