// The application object of a library-hosted user interface: it knows the module that holds the resources,
// names the application after that module's file, keeps the help file's path and routes application
// commands (Help) through a small command map.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace ui {

// The Help command; an application whose command map holds it gives sheets and pages a Help button.
constexpr UINT ID_HELP = 0xE146;

class CWinApp;

struct CommandEntry {
    UINT id;
    void (CWinApp::*handler)();
};

struct CommandMap {
    const CommandEntry* entries;
    std::size_t count;
};

class CWinApp {
public:
    // Without a name the application takes its module file's name without the extension.
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitApplication();
    // Opens the help file with the given command; the data goes to the help system unchanged.
    virtual void WinHelp(DWORD_PTR data, UINT command = HELP_CONTEXT);

    // Runs the handler that the command map holds for the command; false when there is none.
    bool OnCmdMsg(UINT id);
    bool HandlesCommand(UINT id) const;

    void OnHelp();

    const std::string& AppName() const;
    const std::string& HelpFilePath() const;

protected:
    virtual CommandMap GetMessageMap() const;

private:
    const CommandEntry* FindCommand(UINT id) const;

    std::string m_appName;
    mutable std::string m_moduleAppName;
    mutable std::string m_helpFilePath;
};

CWinApp* AfxGetApp();

// The module whose resources (dialogs, strings, icons) the class library loads.
HINSTANCE AfxGetResourceHandle();

std::string AfxLoadString(UINT id);

// Replaces %1, %2, ... in the text with the given strings.
std::string AfxFormatString(const std::string& text, const std::string& arg1, const std::string& arg2 = {});

// The class library's message box: owned by the thread's active window, captioned with the application name.
int AfxMessageBox(const std::string& text, UINT type = MB_OK);

}  // namespace ui
