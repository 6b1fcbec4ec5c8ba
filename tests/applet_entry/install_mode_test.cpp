// The install-time mode: which command lines start it, the wait for the installer process and for its
// closing window, the install marker key, and the Branding switch that runs once per machine.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <string>
#include <vector>

#include "closing_window.h"
#include "debug_capture.h"
#include "fax_branding.h"
#include "faxcom_state.h"
#include "install_fixture.h"
#include "install_mode.h"
#include "tolvane/unique_any.h"

using namespace std::chrono_literals;
using tolvane::test::ClosingWindow;
using tolvane::test::DebugCapture;
using Clock = std::chrono::steady_clock;
using namespace tolvane::test;

namespace {

const std::vector<std::string> kDetectedOnly = {"_CA_ detected\n"};
const std::vector<std::string> kDetectedAndWaited = {"_CA_ detected\n", "calling WaitForSingleObject\n"};

struct Outcome {
    std::vector<std::string> trace;
    int brandingSwitches = 0;
    Clock::time_point started;
    Clock::time_point ended;

    std::chrono::milliseconds Duration() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(ended - started);
    }
};

class InstallTimeMode : public ::testing::Test {
protected:
    // A process's first window brings up its whole connection to the display, which on a loaded machine
    // takes longer than the mode waits for a closing window to appear: the cases must time the mode, not
    // that start.
    static void SetUpTestSuite()
    {
        HWND warm = ::CreateWindowExA(0, "STATIC", "warm-up", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                      ::GetModuleHandleA(nullptr), nullptr);
        if (warm)
            ::DestroyWindow(warm);
    }
    void SetUp() override { DeleteMarker(); }
    void TearDown() override { DeleteMarker(); }

    static Outcome Run(const std::wstring& commandLine, const std::function<void()>& onSwitch = {})
    {
        Outcome outcome;
        DebugCapture capture;
        outcome.started = Clock::now();
        tolvane::applet::RunInstallTimeMode(commandLine.c_str(), [&] {
            ++outcome.brandingSwitches;
            if (onSwitch)
                onSwitch();
        });
        outcome.ended = Clock::now();
        outcome.trace = capture.lines();
        return outcome;
    }
};

TEST_F(InstallTimeMode, OnlyFiveWordsEndingInTheExactInstallWordStartIt)
{
    const wchar_t* const commandLines[] = {
        L"control.exe Tolvanepanel.cpl 0 _CA_",                                     // four words
        L"\"C:\\windows\\system32\\control.exe\" x Tolvanepanel.cpl 0 _CA_ more",  // six words
        L"control.exe x Tolvanepanel.cpl 0 _ca_",
        L"control.exe x Tolvanepanel.cpl 0 _CA_X",
        L"control.exe x Tolvanepanel.cpl 0 _CA",
        L"control.exe x Tolvanepanel.cpl _CA_ 0",
        L"",
    };
    for (const wchar_t* commandLine : commandLines) {
        SCOPED_TRACE(std::string(commandLine, commandLine + wcslen(commandLine)));
        const Outcome outcome = Run(commandLine);
        EXPECT_TRUE(outcome.trace.empty());
        EXPECT_EQ(outcome.brandingSwitches, 0);
        EXPECT_FALSE(MarkerExists());
        EXPECT_LT(outcome.Duration(), 1000ms) << "waited for a closing window";
    }
}

// The custom action's process id, written by the installer, is read leniently; whatever does not name a
// process that can be opened is not waited for, and the rest of the mode still runs.
TEST_F(InstallTimeMode, WaitsForTheInstallerProcessOnlyWhenItCanBeOpened)
{
    struct Case {
        const char* name;
        std::wstring processWord;  // %PID% stands for the lingering process's id
        bool waits;
    };
    const Case cases[] = {
        {"plain id", L"%PID%", true},
        {"blanks and a sign before the digits", L"\"  +%PID%\"", true},
        {"letters after the digits", L"%PID%xyz", true},
        {"zero", L"0", false},
        {"no digits", L"abc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteMarker();
        LingeringProcess installer(700);
        ASSERT_NE(installer.id(), 0u);
        std::wstring word = c.processWord;
        const auto at = word.find(L"%PID%");
        if (at != std::wstring::npos)
            word.replace(at, 5, std::to_wstring(installer.id()));
        // The closing dialog appears while the installer runs and is closed after it has ended.
        ClosingWindow window(0ms, 1000ms);
        bool installerEndedBeforeSwitch = false;
        const Outcome outcome = Run(L"control.exe x Tolvanepanel.cpl " + word + L" _CA_",
                                    [&] { installerEndedBeforeSwitch = installer.Ended(); });
        const auto closed = window.ClosedAt();
        EXPECT_EQ(outcome.trace, c.waits ? kDetectedAndWaited : kDetectedOnly);
        EXPECT_EQ(outcome.brandingSwitches, 1);
        EXPECT_TRUE(MarkerIsEmptyKey());
        EXPECT_GE(outcome.ended, closed) << "went on while the closing window was shown";
        if (c.waits) {
            EXPECT_TRUE(installerEndedBeforeSwitch);
        }
    }
}

TEST_F(InstallTimeMode, WaitsForTheClosingWindowToAppearAndToGo)
{
    CreateMarker();
    const std::wstring commandLine = L"control.exe x Tolvanepanel.cpl 0 _CA_";
    {
        SCOPED_TRACE("shown from the start, closed after a second");
        ClosingWindow window(0ms, 1000ms);
        const Outcome outcome = Run(commandLine);
        const auto closed = window.ClosedAt();
        EXPECT_GE(outcome.ended, closed);
        // Looked for every 200 ms while shown; no pause of the absent-window kind after it went.
        EXPECT_LT(outcome.ended - closed, 600ms);
    }
    {
        SCOPED_TRACE("never shown; windows of another title or class do not count");
        ClosingWindow otherTitle(0ms, 4000ms, "Tolvane Setup");
        ClosingWindow otherClass(0ms, 4000ms, "Tolvane", "TolvaneTestsOtherClass");
        const Outcome outcome = Run(commandLine);
        EXPECT_GE(outcome.Duration(), 2900ms);  // 30 looks, each followed by 100 ms
        EXPECT_LT(outcome.Duration(), 3900ms);
        EXPECT_LT(outcome.ended, otherTitle.ClosedAt());
        EXPECT_LT(outcome.ended, otherClass.ClosedAt());
    }
    {
        SCOPED_TRACE("shown late, within the three seconds, and kept past them");
        ClosingWindow window(1500ms, 4000ms);
        const Outcome outcome = Run(commandLine);
        const auto closed = window.ClosedAt();
        EXPECT_TRUE(window.WasShown());
        EXPECT_GE(outcome.ended, closed);
        EXPECT_LT(outcome.ended - closed, 600ms);
    }
    EXPECT_TRUE(MarkerIsEmptyKey());
}

TEST_F(InstallTimeMode, SwitchesBrandingOffOnlyWhileTheMarkerKeyIsMissing)
{
    const std::wstring commandLine = L"control.exe x Tolvanepanel.cpl 0 _CA_";
    auto runQuickly = [&] {
        ClosingWindow window(0ms, 100ms);
        return Run(commandLine).brandingSwitches;
    };
    {
        SCOPED_TRACE("marker present");
        CreateMarker();
        EXPECT_EQ(runQuickly(), 0);
        EXPECT_TRUE(MarkerIsEmptyKey());
    }
    {
        SCOPED_TRACE("marker absent: created without values, then left alone");
        DeleteMarker();
        EXPECT_EQ(runQuickly(), 1);
        EXPECT_TRUE(MarkerIsEmptyKey());
        EXPECT_EQ(runQuickly(), 0);
    }
    {
        SCOPED_TRACE("marker not creatable: switched off at every start");
        DeleteMarker();
        // A volatile parent refuses the persistent marker beneath it.
        tolvane::unique_hkey parent;
        ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMarkerParent, 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE,
                                    nullptr, parent.put(), nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(runQuickly(), 1);
        EXPECT_FALSE(MarkerExists());
        EXPECT_EQ(runQuickly(), 1);
    }
}

// Against the Fax service's objects: the first install-time start turns Branding off, a later one leaves
// the user's choice alone.
TEST_F(InstallTimeMode, TurnsTheFaxServiceBannerOffOnce)
{
    tolvane::test::RegisterFaxComStandIn();
    tolvane::test::FaxComState state;
    ASSERT_TRUE(SUCCEEDED(::CoInitialize(nullptr)));
    const auto switchOff = [] { tolvane::applet::WriteFaxBranding(false, FALSE); };
    const std::wstring commandLine = L"control.exe x Tolvanepanel.cpl 0 _CA_";
    for (const DWORD expected : {0u, 0xFFFFu}) {
        state.SetBranding(0xFFFF);
        ClosingWindow window(0ms, 100ms);
        Run(commandLine, switchOff);
        EXPECT_EQ(state.Branding(), expected);
    }
    ::CoUninitialize();
}

}  // namespace
