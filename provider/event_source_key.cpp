/*
 * Registers and removes the provider's Application event-log source: creation writes the library
 * path as the message file and the supported event types, removal deletes the whole key tree.
 */
#include "event_source_key.h"

#include <windows.h>

#include "registry_key.h"
#include "trace.h"

namespace {
constexpr wchar_t kEventSourceKeyW[] = L"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Tolvane";
// The narrow spelling of the same path, for DeleteKeyTree.
constexpr char kEventSourceKeyA[] = "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Tolvane";
constexpr DWORD kTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
static_assert(kTypesSupported == 7);
}  // namespace

void WriteEventSourceKey(const wchar_t* libraryPath) noexcept
{
    CRegistryKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, kEventSourceKeyW) != ERROR_SUCCESS) {
        Trace("Failed to create registry key HLM\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Tolvane\n");
        return;
    }
    // An expandable string, so environment variables in the path expand when read; each value is
    // tried even if the other fails.
    if (key.SetExpandString(L"EventMessageFile", libraryPath) != ERROR_SUCCESS)
        Trace("Failed to created EventMessageFile\n");
    if (key.SetDword(L"TypesSupported", kTypesSupported) != ERROR_SUCCESS)
        Trace("Failed to create TypesSupported\n");
}

void DeleteEventSourceKey() noexcept
{
    if (DeleteKeyTree(HKEY_LOCAL_MACHINE, kEventSourceKeyA) != ERROR_SUCCESS)
        Trace("DllUnregisterServer(): failed to unregister events source dll\n");
}
