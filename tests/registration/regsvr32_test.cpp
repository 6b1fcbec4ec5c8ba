// The system's own registration tool registers the library.
#include <gtest/gtest.h>

#include "provider_library.h"
#include "registration_fixture.h"
#include "registry_probe.h"
#include "tolvane/unique_any.h"
#include "winfax_standin.h"

namespace regtest {
namespace {

namespace winfax = tolvane::test::winfax;

TEST_F(RegistrationTest, Regsvr32RegistersTheProvider)
{
    const std::wstring path = library_.path();
    // The /s switch keeps regsvr32 from showing its result box, which would otherwise block the
    // wait below. The quotes keep a path with spaces as one argument.
    std::wstring commandLine = L"regsvr32.exe /s \"" + path + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into its command line, so it gets the string's writable buffer.
    ASSERT_TRUE(::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                 &process))
        << "error " << ::GetLastError();
    // Both handles are owned here, so they are closed on every exit, FAIL included.
    tolvane::unique_handle child(process.hProcess);
    tolvane::unique_handle thread(process.hThread);
    // After 30 seconds a hung regsvr32 is killed so that the test can end.
    if (::WaitForSingleObject(child.get(), 30000) != WAIT_OBJECT_0) {
        ::TerminateProcess(child.get(), 1);
        FAIL() << "regsvr32 did not end";
    }
    DWORD exitCode = 1;
    ::GetExitCodeProcess(child.get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);

    std::wstring image;
    EXPECT_TRUE(winfax::GetText(L"RegisterImageName", image) && image == path);
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kEventSourceKey, L"EventMessageFile"), std::optional<std::wstring>(path));
    // 7 is the error (1), warning (2) and information (4) event types together.
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kEventSourceKey, L"TypesSupported"), std::optional<DWORD>(7));
}

}  // namespace
}  // namespace regtest
