// The Tolvane applet: presents itself to the Control Panel and runs the configuration sheet.
#pragma once

#include "cpl_app.h"

class CFaxCplApp : public CCplApp {
public:
    CFaxCplApp();

    BOOL InitApplication() override;
    // Every help request opens the help file's contents.
    void WinHelp(DWORD_PTR data, UINT command) override;

    LONG OnDblclk(HWND controlPanel, LPARAM param1, LPARAM param2) override;
    LONG OnInquire(UINT applet, CPLINFO* info) override;

protected:
    ui::CommandMap GetMessageMap() const override;
};

extern CFaxCplApp theApp;
