// The stand-in does what its settings say and records what it received, across the import library.
#include <gtest/gtest.h>

#include "winfax_api.h"
#include "winfax_standin.h"

namespace sw = tolvane::test::winfax;

TEST(WinfaxStandin, DefaultsSucceedAndEveryCallIsRecorded)
{
    // The registry key outlives every process, so counters left by an earlier run are cleared
    // first.
    sw::Reset();
    HANDLE server = nullptr;
    // A null machine name is recorded as an empty string, as the table below expects.
    ASSERT_TRUE(FaxConnectFaxServerA(nullptr, &server));
    PFAX_CONFIGURATIONA config = nullptr;
    ASSERT_TRUE(FaxGetConfigurationA(server, &config));
    EXPECT_FALSE(config->Branding);
    EXPECT_EQ(config->SizeOfStruct, sizeof(FAX_CONFIGURATIONA));
    // Checked before FaxFreeBuffer so the count can be seen rising to 1 and then falling back to
    // 0.
    EXPECT_EQ(sw::GetDword(L"OpenBuffers"), 1u);
    FaxFreeBuffer(config);
    EXPECT_TRUE(FaxClose(server));
    EXPECT_TRUE(FaxRegisterServiceProviderW(L"Tolvane", L"Tolvane Relay", L"C:\\x\\Tolvane.dll", L""));
    EXPECT_TRUE(FaxUnregisterServiceProviderW(L"Tolvane"));

    // Each function was called once, so each counter is 1.
    for (const wchar_t* name : {L"ConnectCalls", L"ConfigCalls", L"FreeCalls", L"CloseCalls", L"RegisterCalls",
                                L"UnregisterCalls"})
        EXPECT_EQ(sw::GetDword(name), 1u) << name;
    EXPECT_EQ(sw::GetDword(L"OpenHandles"), 0u);
    EXPECT_EQ(sw::GetDword(L"OpenBuffers"), 0u);
    std::wstring text;
    struct {
        const wchar_t* name;
        const wchar_t* value;
    } recorded[] = {{L"ConnectMachine", L""},
                    {L"RegisterProvider", L"Tolvane"},
                    {L"RegisterFriendlyName", L"Tolvane Relay"},
                    {L"RegisterImageName", L"C:\\x\\Tolvane.dll"},
                    {L"RegisterTspName", L""},
                    {L"UnregisterProvider", L"Tolvane"}};
    for (const auto& r : recorded) {
        EXPECT_TRUE(sw::GetText(r.name, text)) << r.name;
        EXPECT_EQ(text, r.value);
    }
    sw::Reset();
}

TEST(WinfaxStandin, SettingsChangeResultsAndErrors)
{
    sw::Reset();
    // Branding 1 is handed out as TRUE.
    sw::SetDword(L"Branding", 1);
    HANDLE server = nullptr;
    ASSERT_TRUE(FaxConnectFaxServerA("", &server));
    PFAX_CONFIGURATIONA config = nullptr;
    ASSERT_TRUE(FaxGetConfigurationA(server, &config));
    EXPECT_TRUE(config->Branding);
    FaxFreeBuffer(config);
    FaxClose(server);

    struct {
        const wchar_t* result;
        const wchar_t* error;
        DWORD code;
        // The lambdas capture nothing, so they convert to plain function pointers.
        BOOL (*call)();
    } cases[] = {
        {L"ConnectResult", L"ConnectError", ERROR_ACCESS_DENIED,
         [] {
             HANDLE h;
             return FaxConnectFaxServerA(nullptr, &h);
         }},
        {L"RegisterResult", L"RegisterError", ERROR_FILE_EXISTS,
         [] { return FaxRegisterServiceProviderW(L"a", L"b", L"c", L"d"); }},
        {L"UnregisterResult", L"UnregisterError", ERROR_FILE_NOT_FOUND,
         [] { return FaxUnregisterServiceProviderW(L"a"); }},
    };
    // Settings stay in place from case to case, but each case calls only its own function, so the
    // earlier failures do not affect it.
    for (const auto& c : cases) {
        sw::SetDword(c.result, 0);
        sw::SetDword(c.error, c.code);
        ::SetLastError(0);
        EXPECT_FALSE(c.call()) << c.result;
        EXPECT_EQ(::GetLastError(), c.code) << c.result;
    }
    sw::Reset();
}
