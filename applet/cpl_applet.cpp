// The Control Panel's entry point: every message goes to the application object's virtual operations.
#include <windows.h>
#include <cpl.h>

#include "fax_cpl_app.h"
#include "ui/exception_barrier.h"

extern "C" LONG CALLBACK CPlApplet(HWND controlPanel, UINT message, LPARAM param1, LPARAM param2)
{
    CCplApp& app = theApp;
    try {
        switch (message) {
        case CPL_INIT:
            return app.OnInit();
        case CPL_GETCOUNT:
            return app.OnGetCount();
        case CPL_INQUIRE:
            return app.OnInquire(static_cast<UINT>(param1), reinterpret_cast<CPLINFO*>(param2));
        case CPL_SELECT:
            return app.OnSelect(static_cast<UINT>(param1), param2);
        case CPL_DBLCLK:
            // The name captions the report below; settled before the sheet is built, it needs no memory
            // when memory is what ran out there.
            app.AppName();
            return app.OnDblclk(controlPanel, param1, param2);
        case CPL_STOP:
            return app.OnStop(static_cast<UINT>(param1), param2);
        case CPL_EXIT:
            return app.OnExit();
        case CPL_NEWINQUIRE:
            return 0;
        // Answering these as handled would keep the Control Panel from going on to CPL_DBLCLK, and the sheet
        // would never open when the Control Panel passes parameters (as at installation).
        case CPL_STARTWPARMSA:
        case CPL_STARTWPARMSW:
            return 0;
        default:
            return 1;
        }
    } catch (...) {
        // Nothing may unwind into the Control Panel. The user is told why the applet did not open (a sheet
        // that could not be built, for lack of memory above all) rather than left with no window at all.
        ui::ReportCurrentException(nullptr);
        return 0;
    }
}
