// Data exchange between a page's members and its controls, with the class library's validation. Loading
// (save false) fills the controls; saving reads them and validates, and the first invalid field shows the
// library's message, gets the focus and ends the exchange.
#pragma once

#include <windows.h>

#include <string>

namespace ui {

class CPropertyPage;

// Strings of the class library, held in the string table of the module that uses it.
constexpr UINT IDP_PARSE_INT = 61712;
constexpr UINT IDP_PARSE_INT_RANGE = 61714;
constexpr UINT IDP_PARSE_STRING_SIZE = 61716;

class CDataExchange {
public:
    CDataExchange(CPropertyPage* page, bool saveAndValidate);

    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);
    // Shows nothing itself: puts the focus on the last prepared control and ends the exchange.
    [[noreturn]] void Fail();
    HWND LastControl() const { return m_lastControl; }

    CPropertyPage* const m_pDlgWnd;
    const bool m_bSaveAndValidate;

private:
    HWND m_lastControl = nullptr;
    bool m_lastIsEdit = false;
};

// Thrown by Fail and caught by the page's UpdateData.
struct CExchangeFailure {};

void DDX_Text(CDataExchange* pDX, int id, std::string& value);
void DDX_Text(CDataExchange* pDX, int id, int& value);
void DDX_Check(CDataExchange* pDX, int id, BOOL& value);
void DDX_Radio(CDataExchange* pDX, int firstId, int& value);
void DDX_CBIndex(CDataExchange* pDX, int id, int& index);

void DDV_MaxChars(CDataExchange* pDX, const std::string& value, int maxChars);
void DDV_MinMaxInt(CDataExchange* pDX, int value, int minValue, int maxValue);

// The library's reading of an integer field: blanks around an optional sign and decimal digits that fit.
bool ParseIntField(const std::string& text, int& value);

}  // namespace ui
