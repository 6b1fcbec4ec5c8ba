// The "General" page: the fax server's address, the login and the delivery notice.
#pragma once

#include <string>

#include "ui/property_page.h"

class CGeneralDlg : public ui::CPropertyPage {
public:
    // Loads the page's values from the configuration key; shows nothing.
    CGeneralDlg();

    std::string m_strNotifyEMail;
    std::string m_strUserName;
    std::string m_strPassword;
    int m_nNotifyMode;  // 0 failure, 1 delivery and failure, 2 also each retry
    std::string m_strIPAddr;
    bool m_bModified;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* pDX) override;
    void OnOK() override;
    BOOL OnApply() override;
    BOOL OnKillActive() override;
    bool OnCommand(UINT id, UINT code) override;

    void OnChangeSetting();
};
