/*
 * Implements the exchange routines. Each DDX call first prepares its control through
 * CDataExchange, which remembers that control for a following DDV call. It then copies the member
 * into the control when loading, or reads the control back when saving. When validation fails, the
 * routine shows the library's message from the string table and calls Fail. Fail focuses the
 * offending control, selects an edit's text and throws CExchangeFailure, which the page's
 * UpdateData catches. So, in a page's DoDataExchange, each DDV call must come right after the DDX
 * call for its control.
 */
#include "ui/data_exchange.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "ui/property_page.h"
#include "ui/win_app.h"

namespace ui {
namespace {

std::string WindowText(HWND control)
{
    int length = ::GetWindowTextLengthA(control);
    // The buffer leaves room for the terminator. The result is cut back to what was actually
    // copied, or to nothing when the copy fails.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    int copied = ::GetWindowTextA(control, text.data(), length + 1);
    text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
    return text;
}

bool IsRadioButton(HWND control)
{
    // A control counts if it reports itself as a radio button or if its button style says so; only
    // such controls move the index on.
    if (::SendMessageA(control, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)
        return true;
    LONG_PTR style = ::GetWindowLongPtrA(control, GWL_STYLE) & BS_TYPEMASK;
    return style == BS_RADIOBUTTON || style == BS_AUTORADIOBUTTON;
}

}  // namespace

CDataExchange::CDataExchange(CPropertyPage* page, bool saveAndValidate)
    : m_pDlgWnd(page), m_bSaveAndValidate(saveAndValidate)
{
}

HWND CDataExchange::PrepareCtrl(int id)
{
    // The control is remembered for Fail and for DDV_MaxChars. An unknown id gives a null handle,
    // and Fail then moves no focus.
    m_lastControl = m_pDlgWnd->GetDlgItem(id);
    m_lastIsEdit = false;
    return m_lastControl;
}

HWND CDataExchange::PrepareEditCtrl(int id)
{
    HWND control = PrepareCtrl(id);
    m_lastIsEdit = true;
    return control;
}

void CDataExchange::Fail()
{
    // Focus moves only when saving; a failure while loading only throws.
    if (m_bSaveAndValidate && m_lastControl) {
        ::SetFocus(m_lastControl);
        if (m_lastIsEdit)
            ::SendMessageA(m_lastControl, EM_SETSEL, 0, -1);
    }
    throw CExchangeFailure{};
}

bool ParseIntField(const std::string& text, int& value)
{
    std::size_t begin = text.find_first_not_of(" \t");
    std::size_t end = text.find_last_not_of(" \t");
    // Empty or all-blank text is rejected; whenever begin is found, end is found too.
    if (begin == std::string::npos)
        return false;
    std::string number = text.substr(begin, end - begin + 1);
    // A lone sign fails, and so does any non-digit after the sign. " 12" and "-7 " pass, while "1
    // 2", "+" and "0x10" fail.
    std::size_t digits = (number[0] == '+' || number[0] == '-') ? 1 : 0;
    if (digits == number.size() || number.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    errno = 0;
    long long parsed = std::strtoll(number.c_str(), nullptr, 10);
    // Overflow is caught twice: ERANGE covers values beyond long long, and the bounds check covers
    // int. So "3000000000" fails even though long long can hold it.
    if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

void DDX_Text(CDataExchange* pDX, int id, std::string& value)
{
    HWND control = pDX->PrepareEditCtrl(id);
    if (pDX->m_bSaveAndValidate)
        value = WindowText(control);
    else
        ::SetWindowTextA(control, value.c_str());
}

void DDX_Text(CDataExchange* pDX, int id, int& value)
{
    HWND control = pDX->PrepareEditCtrl(id);
    if (pDX->m_bSaveAndValidate) {
        // When parsing fails the member keeps its previous value.
        if (!ParseIntField(WindowText(control), value)) {
            AfxMessageBox(AfxLoadString(IDP_PARSE_INT), MB_OK | MB_ICONEXCLAMATION);
            pDX->Fail();
        }
    } else {
        ::SetWindowTextA(control, std::to_string(value).c_str());
    }
}

void DDX_Check(CDataExchange* pDX, int id, BOOL& value)
{
    HWND control = pDX->PrepareCtrl(id);
    if (pDX->m_bSaveAndValidate)
        value = static_cast<BOOL>(::SendMessageA(control, BM_GETCHECK, 0, 0));
    else
        ::SendMessageA(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

// The group runs from the first button to the next control that starts a group of its own.
void DDX_Radio(CDataExchange* pDX, int firstId, int& value)
{
    HWND control = pDX->PrepareCtrl(firstId);
    // Saving starts from -1, which stays in place when no button in the group is checked.
    if (pDX->m_bSaveAndValidate)
        value = -1;
    int index = 0;
    do {
        if (IsRadioButton(control)) {
            if (pDX->m_bSaveAndValidate) {
                if (::SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED)
                    value = index;
            } else {
                ::SendMessageA(control, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
            }
            // Only radio buttons are counted, so other controls inside the group do not shift the
            // indices.
            ++index;
        }
        control = ::GetWindow(control, GW_HWNDNEXT);
    } while (control && !(::GetWindowLongPtrA(control, GWL_STYLE) & WS_GROUP));
}

void DDX_CBIndex(CDataExchange* pDX, int id, int& index)
{
    HWND control = pDX->PrepareCtrl(id);
    if (pDX->m_bSaveAndValidate)
        index = static_cast<int>(::SendMessageA(control, CB_GETCURSEL, 0, 0));
    else
        ::SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDV_MaxChars(CDataExchange* pDX, const std::string& value, int maxChars)
{
    if (pDX->m_bSaveAndValidate) {
        // Saving compares the string's size in chars with the limit and stops the exchange when it
        // is longer.
        if (value.size() > static_cast<std::size_t>(maxChars)) {
            AfxMessageBox(AfxFormatString(AfxLoadString(IDP_PARSE_STRING_SIZE), std::to_string(maxChars)),
                          MB_OK | MB_ICONEXCLAMATION);
            pDX->Fail();
        }
    } else if (HWND control = pDX->LastControl()) {
        ::SendMessageA(control, EM_LIMITTEXT, static_cast<WPARAM>(maxChars), 0);
    }
}

void DDV_MinMaxInt(CDataExchange* pDX, int value, int minValue, int maxValue)
{
    // The range is checked only when saving; the message shows both bounds.
    if (pDX->m_bSaveAndValidate && (value < minValue || value > maxValue)) {
        AfxMessageBox(AfxFormatString(AfxLoadString(IDP_PARSE_INT_RANGE), std::to_string(minValue),
                                      std::to_string(maxValue)),
                      MB_OK | MB_ICONEXCLAMATION);
        pDX->Fail();
    }
}

}  // namespace ui
