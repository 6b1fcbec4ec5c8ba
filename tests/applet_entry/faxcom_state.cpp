#include "faxcom_state.h"

#include <gtest/gtest.h>

#include <string>

#include "tolvane/unique_any.h"

namespace tolvane::test {
namespace {

// All state lives directly in this key with no subkeys, so one RegDeleteKeyA removes all of it.
constexpr char kStateKey[] = "Software\\TolvaneTests\\faxcom";

std::string TestFolder()
{
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder = path;
    // Keeps the trailing backslash, so "C:\t\run.exe" gives "C:\t\". With no backslash, npos + 1
    // wraps to 0 and the result is empty.
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

// Creates the key if it is missing, otherwise opens it. A failure is recorded with EXPECT and an
// empty key is returned, so the calling write or read simply fails.
unique_hkey OpenState()
{
    unique_hkey key;
    EXPECT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, kStateKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                key.put(), nullptr),
              ERROR_SUCCESS);
    return key;
}

// The size counts the terminating null, as REG_SZ data carries it. The result is not checked.
void SetText(const char* name, const std::string& text)
{
    ::RegSetValueExA(OpenState().get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>(text.size() + 1));
}

void SetWideText(const char* name, const std::wstring& text)
{
    // Each char becomes one wchar_t, which is enough for the plain ASCII value names used here.
    std::wstring wideName(name, name + strlen(name));
    ::RegSetValueExW(OpenState().get(), wideName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void SetDword(const char* name, DWORD value)
{
    ::RegSetValueExA(OpenState().get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

}  // namespace

void RegisterFaxComStandIn()
{
    // The path is quoted so that folders with blanks still reach regsvr32 as one argument, and /s
    // keeps it from showing a dialog.
    std::string commandLine = "regsvr32.exe /s \"" + TestFolder() + "faxcom_standin.dll\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &info))
        << ::GetLastError();
    // The handles are wrapped at once, so an ASSERT that returns below does not leave them open.
    unique_handle process(info.hProcess);
    unique_handle thread(info.hThread);
    ASSERT_EQ(::WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0) << "regsvr32 did not finish";
    // Starting at 1 means a failed GetExitCodeProcess still counts as a failed registration.
    DWORD exitCode = 1;
    ::GetExitCodeProcess(process.get(), &exitCode);
    ASSERT_EQ(exitCode, 0u) << "regsvr32 failed to register the stand-in";
}

// Deleting before creating discards values left by an earlier test, and OpenState's handle is
// dropped at once.
FaxComState::FaxComState()
{
    ::RegDeleteKeyA(HKEY_CURRENT_USER, kStateKey);
    OpenState();
}

FaxComState::~FaxComState()
{
    ::RegDeleteKeyA(HKEY_CURRENT_USER, kStateKey);
}

void FaxComState::SetBranding(DWORD value)
{
    SetDword("Branding", value);
}

DWORD FaxComState::Branding() const
{
    // If the read fails, 0 is returned after the EXPECT records it. The stored type is not
    // checked.
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = 0;
    EXPECT_EQ(::RegQueryValueExA(OpenState().get(), "Branding", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                 &size),
              ERROR_SUCCESS);
    return value;
}

std::string FaxComState::Calls() const
{
    char text[4096] = {};
    // One byte is held back from the zero-filled buffer, so text stored without a terminator still
    // ends in zero. A missing value or one longer than 4095 bytes yields "".
    DWORD size = sizeof(text) - 1;
    if (::RegQueryValueExA(OpenState().get(), "Calls", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) !=
        ERROR_SUCCESS)
        return {};
    return text;
}

void FaxComState::ClearCalls()
{
    ::RegDeleteValueA(OpenState().get(), "Calls");
}

void FaxComState::Fail(const FaxComFailure& failure)
{
    SetText("FailCall", failure.call);
    SetDword("FailHResult", static_cast<DWORD>(failure.hr));
    // The description is written only when one is given.
    if (failure.description)
        SetWideText("FailDescription", failure.description);
    SetDword("FailSupportsErrorInfo", failure.supportsErrorInfo ? 1 : 0);
    SetDword("FailAsException", failure.asException ? 1 : 0);
}

void FaxComState::ReturnNothingFrom(const char* call)
{
    SetText("NullResult", call);
}

}  // namespace tolvane::test
