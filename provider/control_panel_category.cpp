/*
 * Files the applet under a Control Panel category: its unexpanded path is written as a value whose
 * DWORD data is the category number, under the machine-wide extended-properties key.
 */
#include "control_panel_category.h"

#include <windows.h>

#include "registry_key.h"
#include "wide_trace.h"

namespace {
constexpr wchar_t kCategoryKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Control Panel\\Extended Properties\\"
    L"{305CA226-D286-468e-B848-2B2E8E697B74} 2";
// The Control Panel matches the value name against the applet's path before expansion.
constexpr wchar_t kAppletValueName[] = L"%SystemRoot%\\system32\\Tolvanepanel.cpl";
constexpr DWORD kCategoryNumber = 2;
}  // namespace

void WriteControlPanelCategory() noexcept
{
    CRegistryKey key;
    // Without the key there is nowhere to write, so the value is not attempted.
    if (key.Create(HKEY_LOCAL_MACHINE, kCategoryKey) != ERROR_SUCCESS) {
        TraceWide(L"Failed to create reg key for %SystemRoot%\\system32\\Tolvanepanel.cpl\n");
        return;
    }
    if (key.SetDword(kAppletValueName, kCategoryNumber) != ERROR_SUCCESS)
        TraceWide(L"Failed to write %SystemRoot%\\system32\\Tolvanepanel.cpl\n");
}
