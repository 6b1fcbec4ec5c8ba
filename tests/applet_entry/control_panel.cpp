/*
 * Starts a Control Panel host on the Tolvanepanel.cpl applet beside the test program and drives it
 * through window searches of the host process. Visible top-level dialogs of class "#32770" are
 * told apart by caption: the applet's caption marks a message box, and the versioned "Properties"
 * caption marks the sheet. AcknowledgeMessagesUntilSheet must run first, because it stores the
 * sheet handle that AdvancedPageButtonChecked and CancelSheet use. The destructor waits a bounded
 * time for the host to end and terminates it otherwise.
 */
#include "control_panel.h"

#include <commctrl.h>
#include <gtest/gtest.h>

namespace tolvane::test {
namespace {

// Each search for a window gives up after this long.
constexpr auto kWindowLimit = std::chrono::seconds(30);
constexpr char kAppletCaption[] = "Tolvanepanel";
// The caption must match exactly, so TOLVANE_VERSION_TEXT has to be the same text the applet puts
// in its sheet caption.
const std::string kSheetCaption = std::string("Tolvane ver ") + TOLVANE_VERSION_TEXT + " Properties";

std::string TestFolder()
{
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder = path;
    // Keeps the trailing backslash; for example, C:\t\run.exe gives C:\t\.
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::string WindowText(HWND window)
{
    char text[1024] = {};
    ::GetWindowTextA(window, text, sizeof(text));
    return text;
}

std::string ClassName(HWND window)
{
    char name[256] = {};
    ::GetClassNameA(window, name, sizeof(name));
    return name;
}

struct TopLevelSearch {
    DWORD processId;
    HWND messageBox = nullptr;
    HWND sheet = nullptr;
};

// Skips windows of other processes, hidden windows and non-dialogs. When several dialogs match,
// the last one enumerated wins. It always returns TRUE, so every top-level window is seen.
BOOL CALLBACK OnTopLevel(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<TopLevelSearch*>(param);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !::IsWindowVisible(window) || ClassName(window) != "#32770")
        return TRUE;
    const std::string caption = WindowText(window);
    if (caption == kAppletCaption)
        search->messageBox = window;
    else if (caption == kSheetCaption)
        search->sheet = window;
    return TRUE;
}

// The message box's text is its one static control with a text (the other holds the icon).
BOOL CALLBACK OnMessageChild(HWND child, LPARAM param)
{
    auto* text = reinterpret_cast<std::string*>(param);
    if (ClassName(child) == "Static" && !WindowText(child).empty())
        *text = WindowText(child);
    return TRUE;
}

struct ControlSearch {
    int id;
    HWND found = nullptr;
};

// Returns FALSE to stop the enumeration at the first child whose control id matches.
BOOL CALLBACK OnSheetChild(HWND child, LPARAM param)
{
    auto* search = reinterpret_cast<ControlSearch*>(param);
    if (::GetDlgCtrlID(child) == search->id)
        search->found = child;
    return search->found ? FALSE : TRUE;
}

}  // namespace

ControlPanel::ControlPanel(Host host, const std::string& arguments)
{
    // The system's programs by full path: the installer-hook tests keep a stand-in control.exe beside the
    // test programs, which the program search would find first.
    char system[MAX_PATH] = {};
    ::GetSystemDirectoryA(system, MAX_PATH);
    // For RunDll this gives, for example, "C:\Windows\system32\rundll32.exe"
    // shell32.dll,Control_RunDLL "<test folder>Tolvanepanel.cpl" followed by the arguments.
    std::string commandLine = std::string("\"") + system +
                              (host == Host::ControlExe ? "\\control.exe\"" : "\\rundll32.exe\" shell32.dll,Control_RunDLL");
    commandLine += " \"" + TestFolder() + "Tolvanepanel.cpl\"";
    if (!arguments.empty())
        commandLine += " " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    // CreateProcessA may write into the command line, hence data(). EXPECT rather than ASSERT lets
    // construction finish: on failure process_ stays empty and processId_ stays 0.
    EXPECT_TRUE(::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                 &info))
        << ::GetLastError();
    process_.reset(info.hProcess);
    if (info.hThread)
        ::CloseHandle(info.hThread);
    processId_ = info.dwProcessId;
}

ControlPanel::~ControlPanel()
{
    // If the host is still running after 10 s, the test fails and the process is terminated so it
    // cannot outlive the test.
    if (process_ && ::WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the Control Panel did not end";
        ::TerminateProcess(process_.get(), 1);
        ::WaitForSingleObject(process_.get(), 10000);
    }
}

std::vector<std::string> ControlPanel::AcknowledgeMessagesUntilSheet(const std::function<void()>& onMessage)
{
    std::vector<std::string> messages;
    const auto deadline = std::chrono::steady_clock::now() + kWindowLimit;
    // Remembered so that a box still on screen after OK was posted is not read twice; a following
    // box has a different handle.
    HWND acknowledged = nullptr;
    while (std::chrono::steady_clock::now() < deadline) {
        TopLevelSearch search{processId_};
        ::EnumWindows(OnTopLevel, reinterpret_cast<LPARAM>(&search));
        if (search.sheet) {
            sheet_ = search.sheet;
            return messages;
        }
        if (search.messageBox && search.messageBox != acknowledged) {
            std::string text;
            ::EnumChildWindows(search.messageBox, OnMessageChild, reinterpret_cast<LPARAM>(&text));
            messages.push_back(text);
            if (onMessage)
                onMessage();
            acknowledged = search.messageBox;
            ::PostMessageA(search.messageBox, WM_COMMAND, IDOK, 0);
        }
        // Polls every 50 ms and stops early once the host has ended, since no sheet can appear
        // after that.
        if (::WaitForSingleObject(process_.get(), 50) == WAIT_OBJECT_0)
            break;
    }
    ADD_FAILURE() << "no property sheet appeared";
    return messages;
}

bool ControlPanel::AdvancedPageButtonChecked(int controlId)
{
    if (!sheet_)
        return false;
    ::PostMessageA(sheet_, PSM_SETCURSEL, 1, 0);
    const auto deadline = std::chrono::steady_clock::now() + kWindowLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        ControlSearch search{controlId};
        ::EnumChildWindows(sheet_, OnSheetChild, reinterpret_cast<LPARAM>(&search));
        DWORD_PTR state = 0;
        // SMTO_ABORTIFHUNG and a 5 s limit keep a hung sheet from stalling the test; a failed
        // query is retried until the deadline.
        if (search.found &&
            ::SendMessageTimeoutA(search.found, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &state))
            return state == BST_CHECKED;
        ::Sleep(50);
    }
    ADD_FAILURE() << "control " << controlId << " not found on the Advanced page";
    return false;
}

void ControlPanel::CancelSheet()
{
    if (sheet_)
        ::PostMessageA(sheet_, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    // The wait runs even when no sheet was found, so a host left open is still reported.
    EXPECT_EQ(::WaitForSingleObject(process_.get(), 10000), WAIT_OBJECT_0) << "the Control Panel did not end";
}

}  // namespace tolvane::test
