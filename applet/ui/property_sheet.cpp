#include "ui/property_sheet.h"

#include "ui/exception_barrier.h"
#include "ui/property_page.h"
#include "ui/win_app.h"

namespace ui {
namespace {

// comctl32 hands the sheet callback no context: the sheet being created on this thread is remembered here.
thread_local CPropertySheet* t_creatingSheet = nullptr;

// The sheet's own window procedure, kept while the sheet's window is subclassed.
constexpr char kSheetProcProperty[] = "Tolvane.SheetProc";

}  // namespace

CPropertySheet::CPropertySheet(const std::string& caption, HWND parent, UINT selectPage)
    : m_caption(caption), m_parent(parent), m_startPage(selectPage)
{
}

CPropertySheet::~CPropertySheet() = default;

void CPropertySheet::AddPage(CPropertyPage* page)
{
    m_pages.push_back(page);
}

BOOL CPropertySheet::SetActivePage(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_pages.size())
        return FALSE;
    if (m_hWnd)
        return static_cast<BOOL>(::SendMessageA(m_hWnd, PSM_SETCURSEL, static_cast<WPARAM>(index), 0));
    m_startPage = static_cast<UINT>(index);
    return TRUE;
}

INT_PTR CPropertySheet::DoModal()
{
    CWinApp* app = AfxGetApp();
    bool hasHelp = app && app->HandlesCommand(ID_HELP);
    // Settled here, where a failure can still reach the caller: reports from inside the sheet's procedures
    // must not need memory for their caption.
    if (app)
        app->AppName();

    std::vector<HPROPSHEETPAGE> handles;
    for (CPropertyPage* page : m_pages) {
        PROPSHEETPAGEA description = page->PageDescription(this, hasHelp);
        HPROPSHEETPAGE handle = ::CreatePropertySheetPageA(&description);
        if (!handle) {
            for (HPROPSHEETPAGE created : handles)
                ::DestroyPropertySheetPage(created);
            return -1;
        }
        handles.push_back(handle);
    }

    PROPSHEETHEADERA header = {};
    header.dwSize = sizeof(header);
    header.dwFlags = PSH_USECALLBACK | (hasHelp ? PSH_HASHELP : 0);
    header.hwndParent = m_parent;
    header.hInstance = AfxGetResourceHandle();
    header.pszCaption = m_caption.c_str();
    header.nPages = static_cast<UINT>(handles.size());
    header.nStartPage = m_startPage;
    header.phpage = handles.data();
    header.pfnCallback = &CPropertySheet::SheetCallback;

    m_endedWithOk = false;
    CPropertySheet* outer = t_creatingSheet;
    t_creatingSheet = this;
    INT_PTR result = ::PropertySheetA(&header);
    t_creatingSheet = outer;
    m_hWnd = nullptr;
    if (result < 0)
        return -1;
    return m_endedWithOk ? IDOK : IDCANCEL;
}

BOOL CPropertySheet::OnInitDialog()
{
    return TRUE;
}

void CPropertySheet::NoteApplied(bool byOk)
{
    if (byOk)
        m_endedWithOk = true;
}

void CPropertySheet::NoteApplyFailed()
{
    m_endedWithOk = false;
}

int CALLBACK CPropertySheet::SheetCallback(HWND hwnd, UINT message, LPARAM)
{
    if (message != PSCB_INITIALIZED || !t_creatingSheet)
        return 0;
    CPropertySheet* sheet = t_creatingSheet;
    t_creatingSheet = nullptr;
    sheet->m_hWnd = hwnd;
    // A help request from the sheet's own controls (the tabs, the buttons) reaches the sheet's window, not a
    // page: the window is subclassed so that it gets the same help as the pages give.
    if (::SetPropA(hwnd, kSheetProcProperty, reinterpret_cast<HANDLE>(::GetWindowLongPtrA(hwnd, GWLP_WNDPROC))))
        ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CPropertySheet::SheetWindowProc));
    CallGuarded(hwnd, FALSE, [sheet] { return sheet->OnInitDialog(); });
    return 0;
}

LRESULT CALLBACK CPropertySheet::SheetWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto original = reinterpret_cast<WNDPROC>(::GetPropA(hwnd, kSheetProcProperty));
    if (message == WM_HELP)
        return CallGuarded(hwnd, LRESULT{TRUE}, [hwnd] { return OnSheetHelp(hwnd); });
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
        ::RemovePropA(hwnd, kSheetProcProperty);
    }
    return ::CallWindowProcA(original, hwnd, message, wParam, lParam);
}

// The help of the page on show, as its Help button would ask for it.
LRESULT CPropertySheet::OnSheetHelp(HWND hwnd)
{
    auto pageWindow = reinterpret_cast<HWND>(::SendMessageA(hwnd, PSM_GETCURRENTPAGEHWND, 0, 0));
    if (CPropertyPage* page = pageWindow ? CPropertyPage::FromHandle(pageWindow) : nullptr)
        page->OnHelp();
    return TRUE;
}

}  // namespace ui
