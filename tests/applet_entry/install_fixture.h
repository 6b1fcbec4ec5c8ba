// What the install-time tests arrange: the install marker key and an installer process that ends by itself.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tolvane/unique_any.h"

namespace tolvane::test {

// The marker and its parent live under HKEY_LOCAL_MACHINE, and DeleteMarker removes them child
// first.
constexpr char kMarkerParent[] = "SOFTWARE\\Kestrix";
constexpr char kMarkerKey[] = "SOFTWARE\\Kestrix\\Tolvane";

inline std::string TestFolder()
{
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder = path;
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

// RegDeleteKeyA refuses a key that still has subkeys, so the marker goes before its parent.
// Results are ignored, so keys that are already absent do no harm.
inline void DeleteMarker()
{
    ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, kMarkerKey);
    ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, kMarkerParent);
}

inline void CreateMarker()
{
    unique_hkey key;
    // ASSERT_EQ in a void function only returns from it, so the caller goes on unless it checks
    // for a fatal failure.
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMarkerKey, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
}

inline bool MarkerExists()
{
    unique_hkey key;
    // True only when the key can be opened for reading.
    return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMarkerKey, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// Exists, and holds neither values nor subkeys.
inline testing::AssertionResult MarkerIsEmptyKey()
{
    unique_hkey key;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMarkerKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return testing::AssertionFailure() << "the marker key is absent";
    DWORD subkeys = 0;
    DWORD values = 0;
    ::RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                       nullptr, nullptr);
    if (subkeys != 0 || values != 0)
        return testing::AssertionFailure() << subkeys << " subkeys, " << values << " values";
    return testing::AssertionSuccess();
}

// A process that ends by itself after the given time, as the installer does once the custom action returned.
class LingeringProcess {
public:
    explicit LingeringProcess(int milliseconds)
    {
        // The helper executable sits beside the test binary and gets the delay in milliseconds as
        // its only argument.
        std::string commandLine = "\"" + TestFolder() + "applet_entry_linger.exe\" " + std::to_string(milliseconds);
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info = {};
        // If the start fails, process_ stays empty and id_ stays 0, which tests detect through
        // id().
        if (::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &info)) {
            process_.reset(info.hProcess);
            ::CloseHandle(info.hThread);
            id_ = info.dwProcessId;
        }
    }
    // Waits up to 30 s, so the process normally ends before the next test starts.
    ~LingeringProcess()
    {
        if (process_)
            ::WaitForSingleObject(process_.get(), 30000);
    }
    LingeringProcess(const LingeringProcess&) = delete;
    LingeringProcess& operator=(const LingeringProcess&) = delete;

    DWORD id() const { return id_; }
    // A zero timeout only polls: the result is true once the process has ended.
    bool Ended() const { return ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }

private:
    unique_handle process_;
    DWORD id_ = 0;
};

}  // namespace tolvane::test
