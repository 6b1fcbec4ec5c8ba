// The "Advanced" page: the job options of the provider's configuration and the choice between the fax
// server's tagline and the Fax service's own banner.
#pragma once

#include <windows.h>

#include <string>

#include "ui/property_page.h"

class CAdvancedDlg : public ui::CPropertyPage {
public:
    // Loads the page's values from the configuration key and reads the Branding setting.
    CAdvancedDlg();
    ~CAdvancedDlg() override;

    // Reads the Fax service's Branding setting into *banner (read TRUE) or sets it from *banner (read FALSE).
    // A failure is shown to the user, leaves *banner as it was and returns FALSE.
    BOOL ExchangeBanner(BOOL* banner, BOOL read);

    std::string m_strBillcode;
    BOOL m_bDebug;
    int m_nMaxDials;
    int m_nMaxTries;
    std::string m_strModem;
    int m_nPort;
    int m_nBannerChoice;  // 0: the fax server's tagline, 1: this computer's banner
    int m_nPriority;
    bool m_bModified;
    bool m_bUseLegacyFaxServer;  // Windows 2000's fax server object serves the Branding exchange
    BOOL m_bBanner;
    // The banner choice stands for a real setting: the read succeeded, or the user picked a button since.
    // Only such a choice is ever written to the Fax service.
    bool m_bBannerChoiceKnown;

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    void OnOK() override;
    BOOL OnApply() override;
    void OnReset() override;
    BOOL OnKillActive() override;
    bool OnCommand(UINT id, UINT code) override;

    void OnChangeSetting();
    void OnChangeBannerChoice();
};
