// The applet opened by a Control Panel host, driven from outside as a user would: message boxes are read
// and acknowledged, the property sheet is found, inspected and cancelled.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tolvane/unique_any.h"

namespace tolvane::test {

class ControlPanel {
public:
    enum class Host {
        // Wine's control.exe, which loads the applet into its own process.
        ControlExe,
        // What Windows' control.exe starts: "rundll32.exe shell32.dll,Control_RunDLL <applet> <arguments>",
        // so that the applet's host has the command line it has on Windows.
        RunDll,
    };

    // Opens the applet beside this test, with the arguments behind its name.
    ControlPanel(Host host, const std::string& arguments);
    // Ends the Control Panel if it is still running, after a bounded wait.
    ~ControlPanel();
    ControlPanel(const ControlPanel&) = delete;
    ControlPanel& operator=(const ControlPanel&) = delete;

    // Acknowledges the applet's message boxes (their texts are returned, in order) until the sheet is
    // shown; onMessage runs as each one is found. Fails the test when no sheet appears in time.
    std::vector<std::string> AcknowledgeMessagesUntilSheet(const std::function<void()>& onMessage = {});
    // The state of a radio button or check box on the sheet's Advanced page.
    bool AdvancedPageButtonChecked(int controlId);
    // Cancels the sheet and waits for the Control Panel to end.
    void CancelSheet();

private:
    unique_handle process_;
    DWORD processId_ = 0;
    HWND sheet_ = nullptr;
};

}  // namespace tolvane::test
