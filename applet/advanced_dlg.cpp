/*
 * Holds the Advanced page's settings in members. The constructor fills them from the provider's
 * configuration key and the Fax service's Branding setting, DoDataExchange moves them to and from
 * the controls, and OnOK writes them back. Every edit or click that OnCommand routes sets
 * m_bModified and tells the sheet, and OnOK writes nothing while that flag is clear. The registry
 * values are written first; the Branding setting is written only after all of them succeed, and
 * only when m_bBannerChoiceKnown holds.
 */
#include "advanced_dlg.h"

#include "config_key.h"
#include <tolvane/config_values.h>
#include "resource.h"
#include "system_message.h"
#include "ui/data_exchange.h"

namespace config = tolvane::config;

namespace {

// Windows 2000 (5.0) and older x.0 versions have only the older fax server object.
bool UsesLegacyFaxServer()
{
    OSVERSIONINFOEXA version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    ::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version));
    // Only an x.0 version at or below 5 counts: 5.0 and 4.0 give true, 5.1 gives false for its
    // minor number, and 6.0 gives false for its major one.
    return version.dwMajorVersion <= 5 && version.dwMinorVersion == 0;
}

// A stored number replaces the member only when it lies in the page's range.
void ReadNumber(const CConfigKey& key, const char* name, int low, int high, int& member)
{
    std::string text;
    int value = 0;
    // A value that is missing, longer than 64 bytes, without leading digits or out of range leaves
    // the member as it was. For example, a stored "8" for kMaxTries lies outside 1 to 6 and is
    // ignored, while " 3 tries" gives 3.
    if (key.ReadText(name, 64, text) && ParseLeadingNumber(text, value) && value >= low && value <= high)
        member = value;
}

}  // namespace

CAdvancedDlg::CAdvancedDlg()
    : ui::CPropertyPage(IDD_ADVANCED),
      m_bDebug(FALSE),
      m_nMaxDials(config::kMaxDialsRange.def),
      m_nMaxTries(config::kMaxTriesRange.def),
      m_nPort(config::kHylafaxPortRange.def),
      m_nBannerChoice(-1),
      m_nPriority(config::kPriorityRange.def),
      m_bModified(false),
      m_bUseLegacyFaxServer(UsesLegacyFaxServer()),
      // A Branding read that fails leaves this, so the page then offers the server's tagline.
      m_bBanner(FALSE),
      m_bBannerChoiceKnown(false)
{
    CConfigKey key;
    if (key.Open(KEY_READ) == ERROR_SUCCESS) {
        std::string debug;
        if (key.ReadText(config::kDebug, 64, debug))
            m_bDebug = debug == config::kDebugOn;
        ReadNumber(key, config::kHylafaxPort, 0, 65535, m_nPort);
        key.ReadText(config::kBillcode, 256, m_strBillcode);
        key.ReadText(config::kModem, 256, m_strModem);
        ReadNumber(key, config::kMaxTries, 1, 6, m_nMaxTries);
        ReadNumber(key, config::kMaxDials, 2, 12, m_nMaxDials);
        ReadNumber(key, config::kPriority, 1, 255, m_nPriority);
    }
    // The Branding read runs even when the key could not be opened. A failure is already reported
    // to the user here, while the page is being built, and it leaves the choice unknown.
    m_bBannerChoiceKnown = ExchangeBanner(&m_bBanner, TRUE) != FALSE;
    m_nBannerChoice = m_bBanner ? 1 : 0;
}

CAdvancedDlg::~CAdvancedDlg() = default;

void CAdvancedDlg::DoDataExchange(ui::CDataExchange* pDX)
{
    ui::CPropertyPage::DoDataExchange(pDX);
    ui::DDX_Text(pDX, IDC_BILLCODE, m_strBillcode);
    ui::DDV_MaxChars(pDX, m_strBillcode, static_cast<int>(config::kMaxTextLength));
    ui::DDX_Check(pDX, IDC_DEBUG, m_bDebug);
    ui::DDX_Text(pDX, IDC_MAXDIALS, m_nMaxDials);
    ui::DDV_MinMaxInt(pDX, m_nMaxDials, config::kMaxDialsRange.min, config::kMaxDialsRange.max);
    ui::DDX_Text(pDX, IDC_MAXTRIES, m_nMaxTries);
    ui::DDV_MinMaxInt(pDX, m_nMaxTries, config::kMaxTriesRange.min, config::kMaxTriesRange.max);
    ui::DDX_Text(pDX, IDC_MODEM, m_strModem);
    ui::DDV_MaxChars(pDX, m_strModem, static_cast<int>(config::kMaxTextLength));
    ui::DDX_Text(pDX, IDC_PORT, m_nPort);
    ui::DDV_MinMaxInt(pDX, m_nPort, config::kHylafaxPortRange.min, config::kHylafaxPortRange.max);
    ui::DDX_Radio(pDX, IDC_BANNER_SERVER, m_nBannerChoice);
    ui::DDX_Text(pDX, IDC_PRIORITY, m_nPriority);
    ui::DDV_MinMaxInt(pDX, m_nPriority, config::kPriorityRange.min, config::kPriorityRange.max);
}

BOOL CAdvancedDlg::OnKillActive()
{
    return ui::CPropertyPage::OnKillActive();
}

BOOL CAdvancedDlg::OnApply()
{
    // The sheet goes on (and closes after OK) whatever the save's outcome: the save reports its own failures.
    return ui::CPropertyPage::OnApply();
}

void CAdvancedDlg::OnOK()
{
    // With no edit since the last save, OK writes neither the registry values nor the Branding
    // setting.
    if (!m_bModified)
        return;
    CConfigKey key;
    if (LONG error = key.Open(KEY_WRITE); error != ERROR_SUCCESS) {
        MessageBox(WithSystemMessage("Failed to open registry key: ", static_cast<DWORD>(error)));
        return;
    }
    // Every value is stored as text: the debug flag as the on or off text, and the numbers in
    // decimal, so a priority of 127 becomes "127".
    const struct {
        const char* name;
        std::string text;
    } values[] = {
        {config::kDebug, m_bDebug ? config::kDebugOn : config::kDebugOff},
        {config::kBillcode, m_strBillcode},
        {config::kMaxTries, std::to_string(m_nMaxTries)},
        {config::kMaxDials, std::to_string(m_nMaxDials)},
        {config::kHylafaxPort, std::to_string(m_nPort)},
        {config::kModem, m_strModem},
        {config::kPriority, std::to_string(m_nPriority)},
    };
    // The first failing write stops the loop. Values written before it stay written, m_bModified
    // stays set so that a later OK writes all of them again, and the Branding setting is not
    // touched.
    for (const auto& value : values) {
        if (LONG error = key.WriteText(value.name, value.text); error != ERROR_SUCCESS) {
            key.Close();
            MessageBox(WithSystemMessage("Failed to save data into registry: ", static_cast<DWORD>(error)));
            return;
        }
    }
    key.Close();
    // After a failed read the offered choice is only a preset: saving it would switch the service's banner
    // although nobody asked for that.
    if (m_bBannerChoiceKnown) {
        // Button 1 (this computer's banner) maps to TRUE, and button 0 maps to FALSE.
        m_bBanner = m_nBannerChoice == 1 ? TRUE : FALSE;
        // ExchangeBanner reports a failed write itself, and that failure does not keep the page
        // modified.
        ExchangeBanner(&m_bBanner, FALSE);
    }
    m_bModified = false;
}

void CAdvancedDlg::OnReset()
{
    // Only the numbers and texts return to their defaults; the debug box and the banner choice
    // keep their values. Marking the page modified makes the next OK write the defaults, and
    // UpdateData(FALSE) shows them in the controls.
    m_nMaxDials = config::kMaxDialsRange.def;
    m_nMaxTries = config::kMaxTriesRange.def;
    m_nPriority = config::kPriorityRange.def;
    m_nPort = config::kHylafaxPortRange.def;
    m_strBillcode.clear();
    m_strModem.clear();
    m_bModified = true;
    SetModified(TRUE);
    UpdateData(FALSE);
}

bool CAdvancedDlg::OnCommand(UINT id, UINT code)
{
    // Edits and the debug box only mark the page modified. The banner buttons go to
    // OnChangeBannerChoice instead, so only they can make a preset banner choice writable.
    static const CommandRoute<CAdvancedDlg> routes[] = {
        {EN_CHANGE, IDC_BILLCODE, &CAdvancedDlg::OnChangeSetting},
        {EN_CHANGE, IDC_MAXDIALS, &CAdvancedDlg::OnChangeSetting},
        {EN_CHANGE, IDC_MAXTRIES, &CAdvancedDlg::OnChangeSetting},
        {EN_CHANGE, IDC_MODEM, &CAdvancedDlg::OnChangeSetting},
        {EN_CHANGE, IDC_PORT, &CAdvancedDlg::OnChangeSetting},
        {EN_CHANGE, IDC_PRIORITY, &CAdvancedDlg::OnChangeSetting},
        {BN_CLICKED, IDC_DEBUG, &CAdvancedDlg::OnChangeSetting},
        {BN_DOUBLECLICKED, IDC_DEBUG, &CAdvancedDlg::OnChangeSetting},
        {BN_CLICKED, IDC_BANNER_SERVER, &CAdvancedDlg::OnChangeBannerChoice},
        {BN_DOUBLECLICKED, IDC_BANNER_SERVER, &CAdvancedDlg::OnChangeBannerChoice},
        {BN_CLICKED, IDC_BANNER_COMPUTER, &CAdvancedDlg::OnChangeBannerChoice},
        {BN_DOUBLECLICKED, IDC_BANNER_COMPUTER, &CAdvancedDlg::OnChangeBannerChoice},
        {BN_CLICKED, IDC_RESET, &CAdvancedDlg::OnReset},
    };
    return Route(*this, routes, id, code);
}

void CAdvancedDlg::OnChangeSetting()
{
    // m_bModified decides whether OnOK writes anything, and SetModified tells the sheet that the
    // page has changed.
    m_bModified = true;
    SetModified(TRUE);
}

// A click on either button is the user's own choice, also on the one that was preset.
void CAdvancedDlg::OnChangeBannerChoice()
{
    m_bBannerChoiceKnown = true;
    OnChangeSetting();
}
