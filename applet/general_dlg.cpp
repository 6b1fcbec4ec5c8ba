/*
 * Keeps the General page's settings in members: server address, login, password, notification
 * address and notification mode. The constructor loads them from the configuration key,
 * DoDataExchange moves them to and from the controls, and OnOK writes them back, but only after a
 * control has changed. Leaving the page is refused while the address, user name or notification
 * address is empty. OnCommand routes edits in any of the five controls to OnChangeSetting, which
 * marks the page as modified for both the save and the sheet's Apply button.
 */
#include "general_dlg.h"

#include <iterator>

#include "config_key.h"
#include <tolvane/config_values.h>
#include "resource.h"
#include "system_message.h"
#include "ui/data_exchange.h"

namespace config = tolvane::config;

namespace {

// In the order of the stored NotifyMode numbers.
constexpr const char* kNotifyModes[] = {"Failure", "Delivery and Failure", "Retry, Delivery and Failure"};

constexpr const char kCheckCaption[] = "Tolvane";

}  // namespace

CGeneralDlg::CGeneralDlg()
    : ui::CPropertyPage(IDD_GENERAL), m_nNotifyMode(config::kNotifyModeRange.def), m_bModified(false)
{
    char logonName[256] = {};
    DWORD size = static_cast<DWORD>(std::size(logonName));
    // The logon name is only the starting value; the stored UserName is read into the same member
    // further down.
    if (::GetUserNameA(logonName, &size))
        m_strUserName = logonName;

    CConfigKey key;
    // Without the key, every member except the user name keeps its empty or default value.
    if (key.Open(KEY_READ) != ERROR_SUCCESS)
        return;
    key.ReadText(config::kIPAddr, static_cast<int>(config::kValueBufferSize), m_strIPAddr);
    key.ReadText(config::kUserName, 256, m_strUserName);
    key.ReadPassword(m_strPassword);
    key.ReadText(config::kNotifyEMail, 256, m_strNotifyEMail);
    std::string notifyMode;
    int mode = 0;
    // The stored mode is taken only when ParseLeadingNumber yields a number from 0 to 2. That
    // number is also the combo box index, so "2" selects the third entry, while "5" or "-1" leave
    // the default.
    if (key.ReadText(config::kNotifyMode, 64, notifyMode) && ParseLeadingNumber(notifyMode, mode) && mode >= 0
        && mode < static_cast<int>(std::size(kNotifyModes)))
        m_nNotifyMode = mode;
}

BOOL CGeneralDlg::OnInitDialog()
{
    HWND modes = GetDlgItem(IDC_NOTIFYMODE);
    // The entries must exist before the base class fills the controls, or DDX_CBIndex would have
    // nothing to select.
    for (const char* mode : kNotifyModes)
        ::SendMessageA(modes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(mode));
    return ui::CPropertyPage::OnInitDialog();
}

void CGeneralDlg::DoDataExchange(ui::CDataExchange* pDX)
{
    ui::CPropertyPage::DoDataExchange(pDX);
    ui::DDX_Text(pDX, IDC_NOTIFYEMAIL, m_strNotifyEMail);
    // Each DDV_MaxChars follows the DDX of its own control. When loading, it limits the edit
    // control that was just prepared. When saving, a longer text stops the exchange with the
    // library's message.
    ui::DDV_MaxChars(pDX, m_strNotifyEMail, static_cast<int>(config::kMaxTextLength));
    ui::DDX_Text(pDX, IDC_USERNAME, m_strUserName);
    ui::DDV_MaxChars(pDX, m_strUserName, static_cast<int>(config::kMaxTextLength));
    ui::DDX_Text(pDX, IDC_PASSWORD, m_strPassword);
    ui::DDV_MaxChars(pDX, m_strPassword, static_cast<int>(config::kMaxTextLength));
    // Saving stores the index of the selection; CB_GETCURSEL gives -1 when nothing is selected.
    ui::DDX_CBIndex(pDX, IDC_NOTIFYMODE, m_nNotifyMode);
    ui::DDX_Text(pDX, IDC_IPADDR, m_strIPAddr);
    ui::DDV_MaxChars(pDX, m_strIPAddr, static_cast<int>(config::kMaxTextLength));
}

BOOL CGeneralDlg::OnKillActive()
{
    // The base class copies the controls into the members first. If a field fails validation
    // there, the page stays active and the empty checks below never run.
    if (!ui::CPropertyPage::OnKillActive())
        return FALSE;
    const char* missing = nullptr;
    // Only the first empty field, in this order, is reported; returning FALSE keeps the user on
    // the page.
    if (m_strIPAddr.empty())
        missing = "Please enter the location of your HylaFAX server";
    else if (m_strUserName.empty())
        missing = "Please enter a HylaFAX username";
    else if (m_strNotifyEMail.empty())
        missing = "Please enter an email address to receive fax notifications";
    if (missing) {
        MessageBox(missing, kCheckCaption, MB_OK);
        return FALSE;
    }
    return TRUE;
}

BOOL CGeneralDlg::OnApply()
{
    // The sheet goes on (and closes after OK) whatever the save's outcome: the save reports its own failures.
    return ui::CPropertyPage::OnApply();
}

void CGeneralDlg::OnOK()
{
    // Nothing is written unless a control has changed since construction or since the last
    // successful save.
    if (!m_bModified)
        return;
    CConfigKey key;
    if (LONG error = key.Open(KEY_WRITE); error != ERROR_SUCCESS) {
        MessageBox(WithSystemMessage("Failed to open registry key: ", static_cast<DWORD>(error)));
        return;
    }
    // Values are written one after another, and the first failure skips the rest, so the values
    // before it stay written. The key is closed in every case before the error is shown.
    DWORD error = static_cast<DWORD>(key.WriteText(config::kIPAddr, m_strIPAddr));
    if (error == ERROR_SUCCESS)
        error = static_cast<DWORD>(key.WriteText(config::kUserName, m_strUserName));
    if (error == ERROR_SUCCESS)
        error = key.WritePassword(m_strPassword);
    if (error == ERROR_SUCCESS)
        error = static_cast<DWORD>(key.WriteText(config::kNotifyEMail, m_strNotifyEMail));
    if (error == ERROR_SUCCESS)
        error = static_cast<DWORD>(key.WriteText(config::kNotifyMode, std::to_string(m_nNotifyMode)));
    key.Close();
    if (error != ERROR_SUCCESS) {
        MessageBox(WithSystemMessage("Failed to save data into registry: ", error));
        return;
    }
    // The flag is cleared only after every value has been written. After a failure it stays set,
    // so the next OK or Apply writes again.
    m_bModified = false;
}

bool CGeneralDlg::OnCommand(UINT id, UINT code)
{
    // Changes raised while UpdateData fills the controls never reach this method, because the page
    // drops command messages during a fill.
    static const CommandRoute<CGeneralDlg> routes[] = {
        {EN_CHANGE, IDC_NOTIFYEMAIL, &CGeneralDlg::OnChangeSetting},
        {EN_CHANGE, IDC_USERNAME, &CGeneralDlg::OnChangeSetting},
        {EN_CHANGE, IDC_PASSWORD, &CGeneralDlg::OnChangeSetting},
        {EN_CHANGE, IDC_IPADDR, &CGeneralDlg::OnChangeSetting},
        {CBN_SELCHANGE, IDC_NOTIFYMODE, &CGeneralDlg::OnChangeSetting},
    };
    return Route(*this, routes, id, code);
}

void CGeneralDlg::OnChangeSetting()
{
    // Both steps are needed: m_bModified gates the write in OnOK, and SetModified lets the sheet
    // enable Apply.
    m_bModified = true;
    SetModified(TRUE);
}
