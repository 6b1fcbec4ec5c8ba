// A modal property sheet over comctl32: pages are added in order, the sheet ends with IDOK when OK applied
// the pages and IDCANCEL otherwise.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

namespace ui {

class CPropertyPage;

class CPropertySheet {
public:
    CPropertySheet(const std::string& caption, HWND parent = nullptr, UINT selectPage = 0);
    virtual ~CPropertySheet();
    CPropertySheet(const CPropertySheet&) = delete;
    CPropertySheet& operator=(const CPropertySheet&) = delete;

    void AddPage(CPropertyPage* page);
    BOOL SetActivePage(int index);
    INT_PTR DoModal();

    HWND GetSafeHwnd() const { return m_hWnd; }

    // Called once the sheet window and its first page exist.
    virtual BOOL OnInitDialog();

    // A page reports that the sheet applied it, through OK (true) or Apply (false).
    void NoteApplied(bool byOk);
    // A page could not be applied: the sheet stays open, whatever the pages before it reported.
    void NoteApplyFailed();

private:
    static int CALLBACK SheetCallback(HWND hwnd, UINT message, LPARAM lParam);
    static LRESULT CALLBACK SheetWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT OnSheetHelp(HWND hwnd);

    std::string m_caption;
    HWND m_parent;
    UINT m_startPage;
    std::vector<CPropertyPage*> m_pages;
    HWND m_hWnd = nullptr;
    bool m_endedWithOk = false;
};

}  // namespace ui
