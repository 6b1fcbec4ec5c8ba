// Watches and, where Wine cannot be made to fail for real, fails the system calls that Tolvane.dll makes,
// by redirecting its imports. One watch of a kind at a time; each restores the imports when it ends.
#pragma once

#include <windows.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "import_hook.h"

namespace regtest {

// Registry keys that the library creates (and may be made to fail) and whether it closes each of them.
class RegistryWatch {
public:
    explicit RegistryWatch(HMODULE library);
    ~RegistryWatch();
    // RegCreateKeyExW of this subkey, or RegSetValueExW of this value name, fails with access denied.
    void FailCreateKey(const std::wstring& subkey);
    void FailSetValue(const std::wstring& name);
    size_t keysCreated() const;
    // Keys handed to the library that it has not closed.
    std::set<HKEY> keysOpen() const;

private:
    std::vector<std::unique_ptr<tolvane::test::ImportHook>> hooks_;
};

// The fax client library bound at run time: loads, releases and lookups, with optional failures.
class ModuleWatch {
public:
    explicit ModuleWatch(HMODULE library);
    ~ModuleWatch();
    void FailLoad();                          // LoadLibraryW gives ERROR_MOD_NOT_FOUND
    void FailLookup(const std::string& name);  // GetProcAddress of this name gives ERROR_PROC_NOT_FOUND
    int loads() const;
    // Handles loaded by the library and not freed again.
    int loadedNotFreed() const;

private:
    std::vector<std::unique_ptr<tolvane::test::ImportHook>> hooks_;
};

// Processes the library starts (CreateProcessA), optionally failing, and whether their handles are closed.
class ProcessWatch {
public:
    explicit ProcessWatch(HMODULE library);
    ~ProcessWatch();
    void FailStart();  // CreateProcessA gives ERROR_FILE_NOT_FOUND
    int starts() const;
    int handlesOpen() const;

private:
    std::vector<std::unique_ptr<tolvane::test::ImportHook>> hooks_;
};

// Message texts the system allocates for the library (FormatMessageA) and whether each goes back.
class MessageTextWatch {
public:
    explicit MessageTextWatch(HMODULE library);
    ~MessageTextWatch();
    int texts() const;
    int textsNotFreed() const;

private:
    std::vector<std::unique_ptr<tolvane::test::ImportHook>> hooks_;
};

// The library's version query fails, as it can on a damaged system.
class VersionQueryFailure {
public:
    explicit VersionQueryFailure(HMODULE library);
    bool installed() const { return hook_.installed(); }

private:
    tolvane::test::ImportHook hook_;
};

// The library's own path comes back as the system gives it on failure: no length, or a buffer filled to the
// brim (which older systems report without an error).
class ModulePathFailure {
public:
    ModulePathFailure(HMODULE library, DWORD length, DWORD error);
    bool installed() const { return hook_.installed(); }

private:
    tolvane::test::ImportHook hook_;
};

}  // namespace regtest
