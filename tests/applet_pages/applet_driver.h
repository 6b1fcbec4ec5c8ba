// Drives the applet as a user would: loads Tolvanepanel.cpl, opens its sheet through CPlApplet(CPL_DBLCLK)
// on a thread of its own, and works the sheet, its pages and its message boxes from the test thread.
// Every wait has a deadline.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tolvane/threads.h"

namespace applet_test {

using CplAppletFn = LONG(CALLBACK*)(HWND, UINT, LPARAM, LPARAM);

constexpr auto kDeadline = std::chrono::seconds(10);

// The applet library, loaded once for the test program.
HMODULE AppletModule();
CplAppletFn AppletEntry();

enum class Icon { None, Exclamation, Information, Other };

struct MessageBoxSeen {
    std::string text;
    std::string caption;
    Icon icon = Icon::None;
};

// One opening of the applet: CPlApplet(CPL_DBLCLK) runs on its own thread until the sheet loop ends.
class SheetSession {
public:
    enum class Expect { Sheet, NoSheet };

    SheetSession();
    // For an opening that shows messages before the sheet: they are answered with OK and collected. With
    // Expect::NoSheet the opening is to end without a sheet: its messages are answered until CPlApplet has
    // returned.
    explicit SheetSession(std::vector<MessageBoxSeen>* messagesBeforeSheet, Expect expect = Expect::Sheet);
    ~SheetSession();
    SheetSession(const SheetSession&) = delete;
    SheetSession& operator=(const SheetSession&) = delete;

    HWND Sheet() const { return sheet_; }
    HWND Page() const;
    HWND Item(int id) const;
    int CurrentPageIndex() const;

    std::string Text(int id) const;
    void SetText(int id, const std::string& text);  // as a paste would: one change notification
    void Type(int id, const std::string& text);      // character by character, as the keyboard would
    bool Checked(int id) const;
    void Click(int id);                               // a button on the current page
    int ComboSelection(int id) const;
    std::string ComboText(int id) const;
    void SelectCombo(int id, int index);              // as a user's choice: with the change notification
    bool ApplyEnabled() const;
    bool HelpButtonShown() const;
    HWND Focus() const;
    // Gives the keyboard focus to a window of the sheet and presses and releases the key there, as the
    // user's keyboard would; false when the focus could not be put there.
    bool PressKey(HWND target, WORD virtualKey);

    // Each action runs to its end or until a message box stands open; true when it ended.
    bool SelectTab(int index);
    bool PressOk();
    bool PressApply();
    bool PressCancel();
    bool PressHelp();

    // Waits for a message box of the sheet's thread, reads it and answers it with OK.
    MessageBoxSeen AnswerMessageBox();
    // True when the sheet's thread has finished CPlApplet (the sheet loop ended).
    bool WaitFinished();
    // Waits for the sheet loop to show a new sheet window, after a message box closed the last one.
    bool WaitReopened();
    // What CPlApplet(CPL_DBLCLK) returned, once WaitFinished has seen it end.
    LONG Result() const;

    // Saves the sheet window's picture as a .bmp in the test output folder.
    void Screenshot(const std::string& name) const;

private:
    bool RunAction(UINT message, WPARAM wParam, LPARAM lParam);
    std::optional<HWND> FindMessageBox() const;
    HWND FindSheet() const;

    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    HWND sheet_ = nullptr;
    // The last action's SendMessage, which stays blocked while a message box stands open.
    tolvane::Thread pending_;
};

// What a save of each page writes, in its order: all of its values, whichever was changed.
inline const std::vector<std::string> kGeneralPageValues = {"IPAddr", "UserName", "Password", "NotifyEMail",
                                                            "NotifyMode"};
inline const std::vector<std::string> kAdvancedPageValues = {"Debug",       "Billcode", "MaxTries", "MaxDials",
                                                             "HylafaxPort", "Modem",    "Priority"};

// The provider's configuration key in HKLM, cleared by the fixtures.
namespace provider_key {
void Delete();
void Create();
void SetText(const char* name, const std::string& text);
void SetBinary(const char* name, const std::vector<BYTE>& data);
void DeleteValue(const char* name);
struct Value {
    DWORD type = 0;
    std::vector<BYTE> data;
    std::string Text() const;
};
std::optional<Value> Get(const char* name);
std::vector<std::string> ValueNames();
// The three values without which the General page will not let the user go.
void StoreCompleteConnection();
}  // namespace provider_key

// Every page test starts from an empty configuration key of its own and removes it again.
class ProviderKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        provider_key::Delete();
        provider_key::Create();
    }
    void TearDown() override { provider_key::Delete(); }
};

// The same, with a complete connection stored, for tests that must be able to leave the General page.
class ConnectedProviderKeyTest : public ProviderKeyTest {
protected:
    void SetUp() override
    {
        ProviderKeyTest::SetUp();
        provider_key::StoreCompleteConnection();
    }
};

// Records the applet's registry writes in order, and can make the write of one value fail.
class RegistryWrites {
public:
    RegistryWrites();
    ~RegistryWrites();
    void FailAt(const std::string& name, LONG error);
    std::vector<std::string> Names() const;
    void Clear();
    // Runs on the sheet's thread just before each write reaches the registry.
    void BeforeEach(std::function<void()> observer);

private:
    struct Hook;
    Hook* hook_;
};

// Makes exactly one allocation of the applet fail: the first one after the applet next makes the given
// call, so that the failure strikes inside the handler that makes it. The allocation fails as it would
// when memory runs out: the applet's own heap allocation returns nothing.
enum class AllocationTrigger {
    ReadingAField,          // the data exchange reading a control (GetWindowTextLengthA)
    OpeningTheKeyToWrite,   // a save opening the configuration key for writing (RegOpenKeyExA)
    OpeningTheKeyToRead,    // a page's construction opening the configuration key to load (RegOpenKeyExA)
};

class AllocationFailure {
public:
    explicit AllocationFailure(AllocationTrigger trigger);
    ~AllocationFailure();
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;
    bool Struck() const;

private:
    struct Hooks;
    std::unique_ptr<Hooks> hooks_;
};

std::string LogonName();
std::string SystemText(DWORD code);

}  // namespace applet_test
