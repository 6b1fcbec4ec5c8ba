// The installer's custom action and the uninstaller's hooks.
#include <gtest/gtest.h>

#include "debug_capture.h"
#include "import_watch.h"
#include "registration_fixture.h"
#include "registry_probe.h"
#include "tolvane/unique_any.h"
#include "winfax_standin.h"

namespace regtest {
namespace {

namespace winfax = tolvane::test::winfax;
using Lines = std::vector<std::string>;

// The control.exe in the test folder writes its command line under this key. The key is cleared
// before and after each test so a stale record cannot satisfy the check.
constexpr wchar_t kControlRecord[] = L"Software\\TolvaneTests\\control";

class InstallerHooksTest : public RegistrationTest {
protected:
    void SetUp() override
    {
        RegistrationTest::SetUp();
        DeleteTree(HKEY_CURRENT_USER, kControlRecord);
    }
    void TearDown() override
    {
        DeleteTree(HKEY_CURRENT_USER, kControlRecord);
        RegistrationTest::TearDown();
    }
};

// The stand-in control.exe beside the test programs is found before the system's and records what it got.
TEST_F(InstallerHooksTest, CustomActionStartsTheControlPanelWithTheInstallerProcessId)
{
    // This is a manual-reset event, initially unset, that the started control.exe signals. It is
    // created before the action runs so the signal cannot be missed.
    tolvane::unique_handle started(::CreateEventW(nullptr, TRUE, FALSE, L"TolvaneTestsControlStarted"));
    ASSERT_TRUE(started);
    UINT result;
    Lines traces;
    {
        // The watch is scoped, so the start count and open handles are checked while its hooks are
        // still in place.
        ProcessWatch processes(library_.module());
        tolvane::test::DebugCapture capture;
        result = library_.CustomActionCP();
        traces = capture.lines();
        EXPECT_EQ(processes.starts(), 1);
        // Both handles from the start must already be closed by the time CustomActionCP returns.
        EXPECT_EQ(processes.handlesOpen(), 0);
    }
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(traces, Lines{"CreateProcess success\n"});
    ASSERT_EQ(::WaitForSingleObject(started.get(), 10000), WAIT_OBJECT_0) << "control.exe did not start";
    // The record must contain the panel name, this process's id and the _CA_ marker, which shows
    // the id passed on is that of the process calling the action.
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kControlRecord, L"CommandLine"),
              std::optional<std::wstring>(L"control.exe tolvanepanel.cpl " + std::to_wstring(::GetCurrentProcessId()) +
                                          L" _CA_"));
}

TEST_F(InstallerHooksTest, CustomActionSucceedsWhenTheControlPanelCannotStart)
{
    UINT result;
    Lines traces;
    {
        ProcessWatch processes(library_.module());
        processes.FailStart();
        tolvane::test::DebugCapture capture;
        result = library_.CustomActionCP();
        traces = capture.lines();
    }
    // A failed start is only traced; the action still returns 0.
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(traces, Lines{"CreateProcess failed\n"});
}

// The uninstaller must go on whatever the unregistration says.
TEST_F(InstallerHooksTest, UninstInitializeUnregistersAndAlwaysSucceeds)
{
    // Both unregistration answers run in one test. The TypesSupported value is written again at
    // the start of each round, so removing the event source key can be observed each time.
    for (DWORD accepted : {1u, 0u}) {
        SCOPED_TRACE(accepted ? "unregistration accepted" : "unregistration refused");
        winfax::Reset();
        winfax::SetDword(L"UnregisterResult", accepted);
        winfax::SetDword(L"UnregisterError", ERROR_ACCESS_DENIED);
        WriteDword(HKEY_LOCAL_MACHINE, kEventSourceKey, L"TypesSupported", 7);
        EXPECT_EQ(library_.UninstInitialize(), 0u);
        // Each round must make exactly one unregistration call, whichever answer it receives.
        EXPECT_EQ(winfax::GetDword(L"UnregisterCalls"), 1u);
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kEventSourceKey));
    }
}

TEST_F(InstallerHooksTest, UninstUnInitializeOnlyTraces)
{
    tolvane::test::DebugCapture capture;
    EXPECT_EQ(library_.UninstUnInitialize(), 0u);
    EXPECT_EQ(capture.lines(), Lines{"UninstUnInitialize\n"});
}

}  // namespace
}  // namespace regtest
