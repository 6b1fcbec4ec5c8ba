// The application object of a Control Panel applet: one virtual operation for each Control Panel message.
#pragma once

#include <windows.h>
#include <cpl.h>

#include "ui/win_app.h"

class CCplApp : public ui::CWinApp {
public:
    CCplApp();

    virtual LONG OnDblclk(HWND controlPanel, LPARAM param1, LPARAM param2);
    virtual LONG OnExit();
    virtual LONG OnGetCount();
    virtual LONG OnInit();
    virtual LONG OnInquire(UINT applet, CPLINFO* info);
    virtual LONG OnSelect(UINT applet, LONG_PTR data);
    virtual LONG OnStop(UINT applet, LONG_PTR data);
};
