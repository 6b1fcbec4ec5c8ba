// Where the system calls into the applet (dialog and window procedures, sheet callbacks, the library's load),
// no exception may pass back: the shipped build unwinds with tables that cannot cross the system's frames, so
// an exception that reached them would end the Control Panel. Each such procedure catches everything in its
// own frame and turns it into its failure path, after telling the user.
#pragma once

#include <windows.h>

namespace ui {

// Tells the user about the exception being handled; to be called from inside a catch block. Never throws,
// since the failure may be a lack of memory: once the applet's name is settled it needs none, and before that
// a caption it cannot get is left out.
void ReportCurrentException(HWND owner) noexcept;

// Runs body and returns its result; when it throws, reports the exception and returns onFailure.
template <typename Result, typename Body>
Result CallGuarded(HWND owner, Result onFailure, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        ReportCurrentException(owner);
        return onFailure;
    }
}

}  // namespace ui
