#include "user_administrator.h"

#include <windows.h>

#include <memory>
#include <new>

#include "launcher_seams.h"
#include "tolvane/unique_any.h"
#include "windows_version.h"

namespace tolvane::setup {
namespace {

// The security calls are bound at run time by name, so that a system whose advapi32 lacks one of them
// gets the administrator message rather than a launcher that does not load.
struct SecurityApi {
    using OpenProcessTokenFn = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
    using GetTokenInformationFn = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
    using AllocateAndInitializeSidFn = BOOL(WINAPI*)(PSID_IDENTIFIER_AUTHORITY, BYTE, DWORD, DWORD, DWORD, DWORD,
                                                     DWORD, DWORD, DWORD, DWORD, PSID*);
    using EqualSidFn = BOOL(WINAPI*)(PSID, PSID);
    using FreeSidFn = PVOID(WINAPI*)(PSID);

    OpenProcessTokenFn openProcessToken = nullptr;
    GetTokenInformationFn getTokenInformation = nullptr;
    AllocateAndInitializeSidFn allocateAndInitializeSid = nullptr;
    EqualSidFn equalSid = nullptr;
    FreeSidFn freeSid = nullptr;

    bool Bind(HMODULE advapi)
    {
        return BindOne(advapi, "OpenProcessToken", openProcessToken) &&
               BindOne(advapi, "GetTokenInformation", getTokenInformation) &&
               BindOne(advapi, "AllocateAndInitializeSid", allocateAndInitializeSid) &&
               BindOne(advapi, "EqualSid", equalSid) && BindOne(advapi, "FreeSid", freeSid);
    }

private:
    template <typename Fn>
    static bool BindOne(HMODULE module, const char* name, Fn& fn)
    {
        fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
        return fn != nullptr;
    }
};

// A SID from AllocateAndInitializeSid goes back through the FreeSid that was bound beside it.
class AllocatedSid {
public:
    explicit AllocatedSid(SecurityApi::FreeSidFn freeSid) : freeSid_(freeSid) {}
    AllocatedSid(const AllocatedSid&) = delete;
    AllocatedSid& operator=(const AllocatedSid&) = delete;
    ~AllocatedSid()
    {
        if (sid_)
            freeSid_(sid_);
    }
    PSID* put() { return &sid_; }
    PSID get() const { return sid_; }

private:
    SecurityApi::FreeSidFn freeSid_;
    PSID sid_ = nullptr;
};

bool TokenHoldsAdministrators(const SecurityApi& api)
{
    unique_handle token;
    if (!api.openProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return false;

    // Only the size that the first call reports matters; it fails by design for want of a buffer.
    DWORD size = 0;
    api.getTokenInformation(token.get(), TokenGroups, nullptr, 0, &size);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
    if (!buffer || !api.getTokenInformation(token.get(), TokenGroups, buffer.get(), size, &size))
        return false;

    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    AllocatedSid administrators(api.freeSid);
    if (!api.allocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                      seam::AdministratorsRid(DOMAIN_ALIAS_RID_ADMINS), 0, 0, 0, 0, 0, 0,
                                      administrators.put()))
        return false;

    // A group held for deny checks only still counts: the attributes are deliberately not looked at.
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.get());
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
        if (api.equalSid(groups->Groups[i].Sid, administrators.get()))
            return true;
    }
    return false;
}

}  // namespace

bool IsUserAdministrator()
{
    if (!IsWindowsNtPlatform())
        return true;

    unique_hmodule advapi(::LoadLibraryA("advapi32.dll"));
    if (!advapi)
        return false;
    SecurityApi api;
    if (!api.Bind(advapi.get()))
        return false;
    return TokenHoldsAdministrators(api);
}

}  // namespace tolvane::setup
