// DllUnregisterServer on both paths: up to Windows XP it deletes the provider's key itself, from Windows
// Server 2003 on it asks the Fax service's client library to unregister.
#include <gtest/gtest.h>

#include <tuple>

#include "debug_capture.h"
#include "fax_service.h"
#include "import_watch.h"
#include "registration_fixture.h"
#include "registry_probe.h"
#include "version_host.h"
#include "winfax_standin.h"

namespace regtest {
namespace {

namespace winfax = tolvane::test::winfax;
using Lines = std::vector<std::string>;

// Trace lines are compared whole, line ends included. kOpening is the first trace in every case.
const char kOpening[] = "DllUnregisterServer()\n";
const char kNoFaxService[] = "StopFaxService() - Failed to open Fax service\n";
const char kEventSourceKept[] = "DllUnregisterServer(): failed to unregister events source dll\n";

// A registered provider as the Fax service and an applet left it: configuration values and a subkey.
void SeedRegistration()
{
    WriteText(HKEY_LOCAL_MACHINE, kEventSourceKey, L"EventMessageFile", L"C:\\Tolvane.dll");
    WriteText(HKEY_LOCAL_MACHINE, kProviderKey, L"IPAddr", L"127.0.0.1");
    WriteText(HKEY_LOCAL_MACHINE, kProviderKey, L"NotifyEMail", L"fax@example.invalid");
    // The Devices subkey means the provider key cannot be removed without removing a subkey too.
    WriteDword(HKEY_LOCAL_MACHINE, (std::wstring(kProviderKey) + L"\\Devices").c_str(), L"Count", 1);
}

// providerKey and eventSource choose which seeded keys stay before the run. service is the state
// the Fax service is put in, and expected and traces are what the call must return and print.
struct OlderCase {
    const char* name;
    bool providerKey;
    bool eventSource;
    FaxService::State service;
    HRESULT expected;
    Lines traces;
};

// With this overload, gtest prints a case by its name instead of its raw bytes.
void PrintTo(const OlderCase& older, std::ostream* os) { *os << older.name; }

using OlderParam = std::tuple<const wchar_t*, OlderCase>;
// The parameter pairs a Wine version name with a case, so every case runs under both win2k and
// winxp.
class UnregisterOlderTest : public RegistrationTest, public ::testing::WithParamInterface<OlderParam> {};

TEST_P(UnregisterOlderTest, StopsTheServiceAndDeletesTheProviderKey)
{
    const auto& [wine, older] = GetParam();
    SeedRegistration();
    if (!older.providerKey)
        DeleteTree(HKEY_LOCAL_MACHINE, kProviderKey);
    if (!older.eventSource)
        DeleteTree(HKEY_LOCAL_MACHINE, kEventSourceKey);
    FaxService fax(older.service);

    // The export runs in a separate process so that it sees the Windows version set for that
    // process. The major-version check confirms that Wine applied it.
    HostRun run = RunUnderVersion(wine, "unregister");
    ASSERT_TRUE(run.ran);
    ASSERT_EQ(run.major, 5u);
    EXPECT_EQ(run.result, older.expected);
    EXPECT_EQ(run.traces, older.traces);
    // Both keys are gone in every older case, even the one where the call fails.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kEventSourceKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kProviderKey));
    // The older path never asks the client library to unregister.
    EXPECT_EQ(winfax::GetDword(L"UnregisterCalls"), 0u);
    // Only a service that was running can be watched stopping.
    if (older.service == FaxService::State::Running) {
        EXPECT_EQ(fax.WaitForState(SERVICE_STOPPED, 10000), static_cast<DWORD>(SERVICE_STOPPED));
    }
}

// 0x80070002 is the Win32 error 2 (file not found) as an HRESULT, the same code the "err=0X2"
// trace shows.
INSTANTIATE_TEST_SUITE_P(
    UpToXp, UnregisterOlderTest,
    ::testing::Combine(
        ::testing::Values(L"win2k", L"winxp"),
        ::testing::Values(
            OlderCase{"Registered", true, true, FaxService::State::Running, S_OK, {kOpening}},
            // The event source goes first, so it is gone even when the provider key is not there to delete.
            OlderCase{"ProviderKeyMissing", false, true, FaxService::State::Absent,
                      static_cast<HRESULT>(0x80070002),
                      {kOpening, kNoFaxService, "err=0X2\n", "Tolvane - Failed in ", "SHDeleteKey()", "\n"}},
            OlderCase{"EventSourceMissing", true, false, FaxService::State::Absent, S_OK,
                      {kOpening, kEventSourceKept, kNoFaxService}})),
    [](const ::testing::TestParamInfo<OlderParam>& info) {
        // The names become, for example, "winxp_ProviderKeyMissing". Narrowing each wide character
        // is enough because the version names are ASCII.
        const std::wstring wine = std::get<0>(info.param);
        return std::string(wine.begin(), wine.end()) + "_" + std::get<1>(info.param).name;
    });

struct NewerCase {
    const char* name;
    void (*arrange)(ModuleWatch&);
    FaxService::State service;
    HRESULT expected;
    Lines traces;
    int unregisterCalls;
    int messageTexts;
};

void PrintTo(const NewerCase& newer, std::ostream* os) { *os << newer.name; }

// These cases call the export in the test process itself, with no version host.
class UnregisterNewerTest : public RegistrationTest, public ::testing::WithParamInterface<NewerCase> {};

TEST_P(UnregisterNewerTest, UnregistersThroughTheFaxClientLibrary)
{
    const NewerCase& newer = GetParam();
    SeedRegistration();
    FaxService fax(newer.service);

    HRESULT result;
    Lines traces;
    {
        // The watches exist only inside this scope. Their counts are therefore checked before the
        // scope ends.
        ModuleWatch modules(library_.module());
        MessageTextWatch texts(library_.module());
        newer.arrange(modules);
        tolvane::test::DebugCapture capture;
        result = library_.DllUnregisterServer();
        traces = capture.lines();
        // Every module the library loaded and every message text it fetched must be freed again,
        // on the failing paths too.
        EXPECT_EQ(modules.loadedNotFreed(), 0);
        EXPECT_EQ(texts.texts(), newer.messageTexts);
        EXPECT_EQ(texts.textsNotFreed(), 0);
    }
    EXPECT_EQ(result, newer.expected);
    EXPECT_EQ(traces, newer.traces);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kEventSourceKey));
    // The Fax service removes its own key when it unregisters a provider.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kProviderKey));
    EXPECT_EQ(winfax::GetDword(L"UnregisterCalls"), static_cast<DWORD>(newer.unregisterCalls));
    if (newer.unregisterCalls) {
        std::wstring provider;
        EXPECT_TRUE(winfax::GetText(L"UnregisterProvider", provider) && provider == L"Tolvane");
    }
    if (newer.service == FaxService::State::Running) {
        EXPECT_EQ(fax.WaitForState(SERVICE_STOPPED, 10000), static_cast<DWORD>(SERVICE_STOPPED));
    }
}

// 0x80070005 is ERROR_ACCESS_DENIED as an HRESULT, matching the "err=0X5" trace. In the Refused
// case the library fetches that error's message text once.
INSTANTIATE_TEST_SUITE_P(
    FromServer2003, UnregisterNewerTest,
    ::testing::Values(
        NewerCase{"Unregistered", [](ModuleWatch&) {}, FaxService::State::Running, S_OK, {kOpening}, 1, 0},
        // With no Fax service present a stop attempt would show in the trace: a refused unregistration makes none.
        NewerCase{"Refused",
                  [](ModuleWatch&) {
                      winfax::SetDword(L"UnregisterResult", 0);
                      winfax::SetDword(L"UnregisterError", ERROR_ACCESS_DENIED);
                  },
                  FaxService::State::Absent, static_cast<HRESULT>(0x80070005),
                  {kOpening, "err=0X5\n", "Tolvane - Failed in ", "FaxUnregisterServiceProvider()", "\n"}, 1, 1},
        NewerCase{"NoClientLibrary", [](ModuleWatch& modules) { modules.FailLoad(); }, FaxService::State::Absent,
                  E_UNEXPECTED, {kOpening, "DllUnregisterServer(): failed to load winfax.dll\n"}, 0, 0},
        NewerCase{"NoUnregisterFunction",
                  [](ModuleWatch& modules) { modules.FailLookup("FaxUnregisterServiceProviderW"); },
                  FaxService::State::Absent, E_UNEXPECTED,
                  {kOpening, "DllUnregisterServer(): failed to GetProcAddr(FaxUnregisterServiceProviderW)\n"}, 0, 0}),
    [](const ::testing::TestParamInfo<NewerCase>& info) { return std::string(info.param.name); });

// A minor version of 2 confirms that the host process saw Wine's win2003 setting.
TEST_F(RegistrationTest, UnregisterOnServer2003TakesTheNewerPath)
{
    SeedRegistration();
    HostRun run = RunUnderVersion(L"win2003", "unregister");
    ASSERT_TRUE(run.ran);
    ASSERT_EQ(run.minor, 2u);
    EXPECT_EQ(run.result, S_OK);
    EXPECT_EQ(winfax::GetDword(L"UnregisterCalls"), 1u);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kProviderKey));
}

// Once the library's version query fails, it takes the older path: the provider key is deleted and
// the client library is never called. Checking installed() keeps a failed hook from letting the
// test pass unnoticed.
TEST_F(RegistrationTest, UnregisterWithUnreadableVersionTakesTheOlderPath)
{
    SeedRegistration();
    VersionQueryFailure failure(library_.module());
    ASSERT_TRUE(failure.installed());
    EXPECT_EQ(library_.DllUnregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kProviderKey));
    EXPECT_EQ(winfax::GetDword(L"UnregisterCalls"), 0u);
}

}  // namespace
}  // namespace regtest
