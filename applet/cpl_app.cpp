/*
 * Answers each Control Panel message with a fixed default: one applet, initialization accepted,
 * CPLINFO fields zeroed and nothing done on a double-click. A derived application overrides
 * whatever it needs.
 */
#include "cpl_app.h"

CCplApp::CCplApp() : ui::CWinApp(nullptr) {}

LONG CCplApp::OnDblclk(HWND, LPARAM, LPARAM)
{
    return 0;
}

LONG CCplApp::OnExit()
{
    return 0;
}

LONG CCplApp::OnGetCount()
{
    return 1;
}

LONG CCplApp::OnInit()
{
    return 1;
}

LONG CCplApp::OnInquire(UINT, CPLINFO* info)
{
    info->idIcon = 0;
    info->idName = 0;
    info->idInfo = 0;
    info->lData = 0;
    return 0;
}

LONG CCplApp::OnSelect(UINT, LONG_PTR)
{
    return 1;
}

LONG CCplApp::OnStop(UINT, LONG_PTR)
{
    return 1;
}
