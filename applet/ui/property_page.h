// A property page on a dialog template: one window procedure forwarding each sheet notification to a
// virtual operation, data exchange with validation, and command routing to the page's own map.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstddef>
#include <string>

namespace ui {

class CDataExchange;
class CPropertySheet;

class CPropertyPage {
public:
    explicit CPropertyPage(UINT templateId);
    virtual ~CPropertyPage();
    CPropertyPage(const CPropertyPage&) = delete;
    CPropertyPage& operator=(const CPropertyPage&) = delete;

    // The page object behind a page window of the sheet; null before the window is initialised.
    static CPropertyPage* FromHandle(HWND hwnd);

    HWND GetSafeHwnd() const { return m_hWnd; }
    HWND GetDlgItem(int id) const;
    UINT TemplateId() const { return m_templateId; }

    // Moves members to the controls (false) or controls to members with validation (true).
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    // Tells the sheet that the page holds changes, which enables Apply.
    void SetModified(BOOL changed = TRUE);
    // Owned by the page; without a caption the application name stands.
    int MessageBox(const std::string& text, const char* caption = nullptr, UINT type = MB_OK);

    // The sheet's description of this page.
    PROPSHEETPAGEA PageDescription(CPropertySheet* sheet, bool hasHelp);

    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    virtual void OnOK();
    virtual void OnCancel();
    // Applies the page: runs OnOK and lets the sheet go on.
    virtual BOOL OnApply();
    virtual void OnReset();
    virtual void OnHelp();

protected:
    // The page's command map: true when a handler took the notification.
    virtual bool OnCommand(UINT id, UINT code);

    template <typename Page>
    struct CommandRoute {
        UINT code;
        UINT id;
        void (Page::*handler)();
    };

    template <typename Page, std::size_t N>
    static bool Route(Page& page, const CommandRoute<Page> (&routes)[N], UINT id, UINT code)
    {
        for (const auto& route : routes) {
            if (route.id == id && route.code == code) {
                (page.*route.handler)();
                return true;
            }
        }
        return false;
    }

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR FailedMessage(HWND hwnd, UINT message, LPARAM lParam);
    INT_PTR OnInitDialogMessage(HWND hwnd);
    INT_PTR OnCommandMessage(WPARAM wParam);
    INT_PTR OnNotifyMessage(const NMHDR* header);
    void OnDestroyMessage();

    HWND m_hWnd = nullptr;
    CPropertySheet* m_sheet = nullptr;
    UINT m_templateId;
    bool m_fillingControls = false;
};

}  // namespace ui
