// DllRegisterServer against the winfax stand-in, the real Wine registry and service control manager.
#include <gtest/gtest.h>

#include <cstdio>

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

// These are compared character for character with the library's debug output, so they must match
// its text exactly. kUpgrading has no trailing newline.
const char kRegistered[] = "Tolvane - Success in FaxRegisterServiceProvider()\n";
const char kUpgrading[] = "Tolvane - FaxRegisterServiceProvider() - Alredy exists - upgrading.";
const char kNoFaxService[] = "StopFaxService() - Failed to open Fax service\n";

// The first list is taken by value, so the result can be built from temporaries without changing
// the caller's list.
Lines Concat(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string Hex(DWORD code)
{
    char text[16];
    // This gives lowercase hex without leading zeros for the err=0X trace: 5 gives "5" and
    // 0x2000ABCD gives "2000abcd".
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(code));
    return text;
}

class RegisterTest : public RegistrationTest {
protected:
    // Left-overs of an earlier registration, which a registration must replace.
    static void SeedStaleEventSource()
    {
        // A registration must overwrite these values, and a refused one must leave them alone.
        // That difference is how the tests see whether any writing happened.
        WriteText(HKEY_LOCAL_MACHINE, kEventSourceKey, L"EventMessageFile", L"stale");
        WriteDword(HKEY_LOCAL_MACHINE, kEventSourceKey, L"TypesSupported", 0);
    }

    void ExpectEventSourceWritten() const
    {
        auto file = ReadValue(HKEY_LOCAL_MACHINE, kEventSourceKey, L"EventMessageFile");
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->type, static_cast<DWORD>(REG_EXPAND_SZ));
        // The loaded library's own path as UTF-16 bytes including the terminating zero, the form
        // in which REG_EXPAND_SZ data is stored.
        EXPECT_EQ(file->data, WideBytesWithZero(library_.path()));
        // 7 is the error, warning and information event types combined.
        EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kEventSourceKey, L"TypesSupported"), std::optional<DWORD>(7));
    }

    static std::optional<DWORD> Category() { return ReadDword(HKEY_LOCAL_MACHINE, kCategoryKey, kCategoryValue); }
};

struct WinfaxAnswer {
    const char* name;
    DWORD error;  // 0 with accepted: the call succeeds
    bool accepted;
    // A FormatMessage text is expected to be allocated, and freed, only when this is set.
    bool hasSystemText;
    HRESULT expected;
};

// This lets gtest print the case by name instead of as raw struct bytes.
void PrintTo(const WinfaxAnswer& answer, std::ostream* os) { *os << answer.name; }

class RegisterAnswerTest : public RegisterTest, public ::testing::WithParamInterface<WinfaxAnswer> {};

TEST_P(RegisterAnswerTest, TracesResultAndWhatIsWritten)
{
    const WinfaxAnswer& answer = GetParam();
    winfax::SetDword(L"RegisterResult", answer.accepted ? 1 : 0);
    winfax::SetDword(L"RegisterError", answer.error);
    SeedStaleEventSource();
    // ERROR_ALREADY_EXISTS counts as success: the library treats it as an upgrade and still writes
    // the registry.
    const bool registers = answer.accepted || answer.error == ERROR_ALREADY_EXISTS;

    HRESULT result;
    Lines traces;
    {
        RegistryWatch keys(library_.module());
        MessageTextWatch texts(library_.module());
        tolvane::test::DebugCapture capture;
        result = library_.DllRegisterServer();
        traces = capture.lines();
        // These checks run inside the scope, while the hooks are still recording the library's
        // calls.
        EXPECT_TRUE(keys.keysOpen().empty());
        EXPECT_EQ(texts.textsNotFreed(), 0);
        EXPECT_EQ(texts.texts(), answer.hasSystemText ? 1 : 0);
    }

    EXPECT_EQ(result, answer.expected);
    Lines expected = Concat({"Tolvane - DllRegisterServer()\n"}, PathLines());
    if (registers) {
        expected.push_back(answer.accepted ? kRegistered : kUpgrading);
        expected.push_back(kNoFaxService);
    } else {
        // The table's hasSystemText flag must agree with whether SystemText finds a text for this
        // code on this system.
        const std::string text = SystemText(answer.error);
        ASSERT_EQ(text.empty(), !answer.hasSystemText);
        // The expected failure trace starts with the raw error in hex, for example err=0X5 for
        // access denied, followed by the failure message.
        expected = Concat(expected, {"err=0X" + Hex(answer.error) + "\n", "Tolvane - Failed in ",
                                     "FaxRegisterServiceProvider()", "\n"});
        if (answer.hasSystemText)
            expected = Concat(expected, {text, " - failed in FaxRegisterServiceProvider()\n"});
    }
    EXPECT_EQ(traces, expected);

    std::wstring text;
    // Whatever the answer, exactly one registration call is made, with these names, the library's
    // own path and an empty TSP name.
    EXPECT_EQ(winfax::GetDword(L"RegisterCalls"), 1u);
    EXPECT_TRUE(winfax::GetText(L"RegisterProvider", text) && text == L"Tolvane");
    EXPECT_TRUE(winfax::GetText(L"RegisterFriendlyName", text) && text == L"Tolvane Relay");
    EXPECT_TRUE(winfax::GetText(L"RegisterImageName", text) && text == library_.path());
    EXPECT_TRUE(winfax::GetText(L"RegisterTspName", text) && text.empty());

    if (registers) {
        ExpectEventSourceWritten();
        EXPECT_EQ(Category(), std::optional<DWORD>(2));
    } else {
        // A refused registration leaves the stale values untouched and writes no category.
        EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kEventSourceKey, L"EventMessageFile"), std::optional<std::wstring>(L"stale"));
        EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kEventSourceKey, L"TypesSupported"), std::optional<DWORD>(0));
        EXPECT_FALSE(Category().has_value());
    }
}

// The expected HRESULTs put the error's low 16 bits under facility 7: access denied (5) gives
// 0x80070005 and 0x2000ABCD gives 0x8007ABCD. A refusal with no error code gives E_UNEXPECTED.
INSTANTIATE_TEST_SUITE_P(
    Winfax, RegisterAnswerTest,
    ::testing::Values(WinfaxAnswer{"Accepted", 0, true, false, S_OK},
                      WinfaxAnswer{"AlreadyRegistered", ERROR_ALREADY_EXISTS, false, false, S_OK},
                      WinfaxAnswer{"AccessDenied", ERROR_ACCESS_DENIED, false, true, static_cast<HRESULT>(0x80070005)},
                      WinfaxAnswer{"CodeWithoutText", 0x2000ABCD, false, false, static_cast<HRESULT>(0x8007ABCD)},
                      WinfaxAnswer{"NoCode", 0, false, true, E_UNEXPECTED}),
    [](const ::testing::TestParamInfo<WinfaxAnswer>& info) { return std::string(info.param.name); });

struct VersionCase {
    const wchar_t* wine;
    DWORD major;
    DWORD minor;
    bool category;
};

// Cases print as major.minor, for example 5.1.
void PrintTo(const VersionCase& version, std::ostream* os) { *os << version.major << '.' << version.minor; }

class RegisterVersionTest : public RegisterTest, public ::testing::WithParamInterface<VersionCase> {};

// The Control Panel of Windows 2000 has no categories; XP and later list the applet under one.
TEST_P(RegisterVersionTest, WritesTheCategoryFromXpOn)
{
    const VersionCase& version = GetParam();
    // The version the run saw is asserted first, so a Wine setting that did not take effect cannot
    // pass as a missing category.
    HostRun run = RunUnderVersion(version.wine, "register");
    ASSERT_TRUE(run.ran);
    ASSERT_EQ(run.major, version.major);
    ASSERT_EQ(run.minor, version.minor);
    EXPECT_EQ(run.result, S_OK);
    // The category is written only from version 5.1 on.
    EXPECT_EQ(Category(), version.category ? std::optional<DWORD>(2) : std::nullopt);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kEventSourceKey, L"TypesSupported"), std::optional<DWORD>(7));
}

INSTANTIATE_TEST_SUITE_P(Windows, RegisterVersionTest,
                         ::testing::Values(VersionCase{L"win2k", 5, 0, false}, VersionCase{L"winxp", 5, 1, true},
                                           VersionCase{L"win2003", 5, 2, true}, VersionCase{L"win7", 6, 1, true}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                             // The Wine version names here are ASCII, so narrowing each wide
                             // character gives a valid test name.
                             const std::wstring name = info.param.wine;
                             return std::string(name.begin(), name.end());
                         });

TEST_F(RegisterTest, UnreadableVersionCountsAsTheOldestAndWritesNoCategory)
{
    // When GetVersionExA fails, no category is written, but the event source values are still
    // written.
    VersionQueryFailure failure(library_.module());
    ASSERT_TRUE(failure.installed());
    EXPECT_EQ(library_.DllRegisterServer(), S_OK);
    EXPECT_FALSE(Category().has_value());
    ExpectEventSourceWritten();
}

struct RegistryFailure {
    const char* name;
    const wchar_t* key;    // a key whose creation fails, or
    const wchar_t* value;  // a value whose writing fails
    const char* trace;
    // These three flags say whether EventMessageFile, TypesSupported and the category value must
    // exist after registration.
    bool messageFile;
    bool typesSupported;
    bool category;
};

void PrintTo(const RegistryFailure& failure, std::ostream* os) { *os << failure.name; }

class RegisterRegistryFailureTest : public RegisterTest, public ::testing::WithParamInterface<RegistryFailure> {};

// A registry step that fails is traced and skipped; the later steps still run and the registration succeeds.
TEST_P(RegisterRegistryFailureTest, TracesAndCarriesOn)
{
    const RegistryFailure& failure = GetParam();
    HRESULT result;
    Lines traces;
    {
        RegistryWatch keys(library_.module());
        if (failure.key)
            keys.FailCreateKey(failure.key);
        if (failure.value)
            keys.FailSetValue(failure.value);
        tolvane::test::DebugCapture capture;
        result = library_.DllRegisterServer();
        traces = capture.lines();
        // Even when a step fails, every key the library opened must be closed.
        EXPECT_TRUE(keys.keysOpen().empty());
    }
    EXPECT_EQ(result, S_OK);
    // The failing step's trace comes after the fax service trace, so the expected list puts it
    // last.
    EXPECT_EQ(traces, Concat(Concat({"Tolvane - DllRegisterServer()\n"}, PathLines()),
                             {kRegistered, kNoFaxService, failure.trace}));
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kEventSourceKey, L"EventMessageFile").has_value(), failure.messageFile);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, kEventSourceKey, L"TypesSupported").has_value(), failure.typesSupported);
    EXPECT_EQ(Category().has_value(), failure.category);
}

// When the event source key fails, both of its values are lost but the category is still written.
// A failed value loses only that value, and either category failure loses only the category.
INSTANTIATE_TEST_SUITE_P(
    Steps, RegisterRegistryFailureTest,
    ::testing::Values(
        RegistryFailure{"EventSourceKey", kEventSourceKey, nullptr,
                        "Failed to create registry key HLM\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Tolvane\n",
                        false, false, true},
        RegistryFailure{"EventMessageFile", nullptr, L"EventMessageFile", "Failed to created EventMessageFile\n", false,
                        true, true},
        RegistryFailure{"TypesSupported", nullptr, L"TypesSupported", "Failed to create TypesSupported\n", true, false,
                        true},
        RegistryFailure{"CategoryKey", kCategoryKey, nullptr,
                        "Failed to create reg key for %SystemRoot%\\system32\\Tolvanepanel.cpl\n", true, true, false},
        RegistryFailure{"CategoryValue", nullptr, kCategoryValue,
                        "Failed to write %SystemRoot%\\system32\\Tolvanepanel.cpl\n", true, true, false}),
    [](const ::testing::TestParamInfo<RegistryFailure>& info) { return std::string(info.param.name); });

struct PathFailure {
    const char* name;
    DWORD length;
    DWORD error;
    HRESULT expected;
};

void PrintTo(const PathFailure& failure, std::ostream* os) { *os << failure.name; }

class RegisterPathFailureTest : public RegisterTest, public ::testing::WithParamInterface<PathFailure> {};

// Without its own full path the library cannot be registered: a cut-off path would name a file that is not
// there.
TEST_P(RegisterPathFailureTest, FailsBeforeRegistering)
{
    const PathFailure& failure = GetParam();
    // The hooked GetModuleFileNameW will return this length and leave this error as the last
    // error.
    ModulePathFailure path(library_.module(), failure.length, failure.error);
    ASSERT_TRUE(path.installed());
    tolvane::test::DebugCapture capture;
    EXPECT_EQ(library_.DllRegisterServer(), failure.expected);
    // The trace has no path lines, because the library stops right after its first trace.
    EXPECT_EQ(capture.lines(), Lines{"Tolvane - DllRegisterServer()\n"});
    // Zero registration calls shows the failure happens before FaxRegisterServiceProvider is
    // reached.
    EXPECT_EQ(winfax::GetDword(L"RegisterCalls"), 0u);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kEventSourceKey));
}

// NotAvailable passes its error 8 through as 0x80070008. Both cut-off cases fill all MAX_PATH
// characters and give 0x8007007A (ERROR_INSUFFICIENT_BUFFER, 122), whether or not an error was
// set.
INSTANTIATE_TEST_SUITE_P(
    LibraryPath, RegisterPathFailureTest,
    ::testing::Values(PathFailure{"NotAvailable", 0, ERROR_NOT_ENOUGH_MEMORY, static_cast<HRESULT>(0x80070008)},
                      PathFailure{"CutOffSilently", MAX_PATH, 0, static_cast<HRESULT>(0x8007007A)},
                      PathFailure{"CutOffReported", MAX_PATH, ERROR_INSUFFICIENT_BUFFER,
                                  static_cast<HRESULT>(0x8007007A)}),
    [](const ::testing::TestParamInfo<PathFailure>& info) { return std::string(info.param.name); });

struct ServiceCase {
    const char* name;
    FaxService::State state;
    const char* trace;  // null: the stop request is accepted
};

void PrintTo(const ServiceCase& service, std::ostream* os) { *os << service.name; }

class RegisterStopsServiceTest : public RegisterTest, public ::testing::WithParamInterface<ServiceCase> {};

// The service is asked to stop so that its next start loads the library; a service that cannot be stopped
// does not fail the registration.
TEST_P(RegisterStopsServiceTest, StopsTheFaxServiceWhenItRuns)
{
    const ServiceCase& service = GetParam();
    // The service object lives for the whole test, so the service is in its state before
    // registration and is removed only after the checks.
    FaxService fax(service.state);
    HRESULT result;
    Lines traces;
    {
        tolvane::test::DebugCapture capture;
        result = library_.DllRegisterServer();
        traces = capture.lines();
    }
    EXPECT_EQ(result, S_OK);
    // Every case succeeds; a service trace is added only when the stop request was not accepted.
    Lines expected = Concat(Concat({"Tolvane - DllRegisterServer()\n"}, PathLines()), {kRegistered});
    if (service.trace)
        expected.push_back(service.trace);
    EXPECT_EQ(traces, expected);
    if (service.state == FaxService::State::Running) {
        // A running service must actually reach the stopped state, not merely accept the request.
        EXPECT_EQ(fax.WaitForState(SERVICE_STOPPED, 10000), static_cast<DWORD>(SERVICE_STOPPED));
    }
    ExpectEventSourceWritten();
}

// Absent gives the open-failure trace, Stopped gives the stop-failure trace, and Running gives no
// service trace.
INSTANTIATE_TEST_SUITE_P(
    FaxService, RegisterStopsServiceTest,
    ::testing::Values(ServiceCase{"Absent", FaxService::State::Absent, kNoFaxService},
                      ServiceCase{"Stopped", FaxService::State::Stopped, "StopFaxService() - Failed to stop Fax service\n"},
                      ServiceCase{"Running", FaxService::State::Running, nullptr}),
    [](const ::testing::TestParamInfo<ServiceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace regtest
