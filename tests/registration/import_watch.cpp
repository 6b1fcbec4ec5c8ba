/*
 * Points entries in Tolvane.dll's import table at local functions that record each call in
 * file-level state and then call the real function through the saved original pointer. Some
 * replacements can instead return a chosen failure without calling through. Each watch class
 * resets its state struct, installs its hooks and stores each hook's original() pointer, so its
 * replacements can reach the real function. Because the state is global, only one watch of each
 * kind can be active at a time. Tests read the counts through the watch's accessors while the
 * watch still exists.
 */
#include "import_watch.h"

#include <gtest/gtest.h>

#include <map>

namespace regtest {

namespace {

using tolvane::test::ImportHook;

template <typename Fn>
Fn As(void* p)
{
    // This turns a saved original pointer back into a callable with the exact system signature,
    // taken by decltype from the system function.
    return reinterpret_cast<Fn>(p);
}

std::unique_ptr<ImportHook> Hook(HMODULE library, const char* dll, const char* function, void* replacement)
{
    auto hook = std::make_unique<ImportHook>(library, dll, function, replacement);
    // A missing import is only reported as a test failure; the hook object is still returned, so
    // the watch's hook list stays complete.
    EXPECT_TRUE(hook->installed()) << "Tolvane.dll does not import " << function << " from " << dll;
    return hook;
}

// Registry.
struct RegistryState {
    void* create = nullptr;
    void* setValue = nullptr;
    void* close = nullptr;
    std::wstring failCreate;
    std::wstring failSetValue;
    size_t created = 0;
    // This holds the handles returned by successful creates that have not yet been closed through
    // the hook. Closing a handle that is not in the set leaves the set unchanged.
    std::set<HKEY> open;
} g_registry;

LSTATUS WINAPI CreateKeyHook(HKEY root, LPCWSTR subkey, DWORD reserved, LPWSTR cls, DWORD options, REGSAM sam,
                             LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition)
{
    // The subkey is compared only when it is not null. Failing before the real call means no key
    // is created, counted or tracked.
    if (subkey && g_registry.failCreate == subkey)
        return ERROR_ACCESS_DENIED;
    LSTATUS status = As<decltype(&RegCreateKeyExW)>(g_registry.create)(root, subkey, reserved, cls, options, sam,
                                                                      security, result, disposition);
    if (status == ERROR_SUCCESS) {
        ++g_registry.created;
        // RegCreateKeyExW also succeeds when it opens an existing key, so created counts opened
        // keys as well as new ones.
        g_registry.open.insert(*result);
    }
    return status;
}

LSTATUS WINAPI SetValueHook(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    // Writes to the default value pass a null name, so they can never be made to fail here.
    if (name && g_registry.failSetValue == name)
        return ERROR_ACCESS_DENIED;
    return As<decltype(&RegSetValueExW)>(g_registry.setValue)(key, name, reserved, type, data, size);
}

LSTATUS WINAPI CloseKeyHook(HKEY key)
{
    g_registry.open.erase(key);
    return As<decltype(&RegCloseKey)>(g_registry.close)(key);
}

// Modules.
struct ModuleState {
    void* load = nullptr;
    void* free = nullptr;
    void* lookup = nullptr;
    bool failLoad = false;
    std::string failLookup;
    int loads = 0;
    // For each module handle, this counts the loads not yet matched by a FreeLibrary. The entry is
    // erased when it reaches zero.
    std::map<HMODULE, int> held;
} g_modules;

HMODULE WINAPI LoadLibraryHook(LPCWSTR name)
{
    if (g_modules.failLoad) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    HMODULE module = As<decltype(&LoadLibraryW)>(g_modules.load)(name);
    if (module) {
        ++g_modules.loads;
        ++g_modules.held[module];
    }
    return module;
}

BOOL WINAPI FreeLibraryHook(HMODULE module)
{
    auto it = g_modules.held.find(module);
    // Modules not loaded through the hook are passed on to FreeLibrary without changing any count.
    if (it != g_modules.held.end() && --it->second == 0)
        g_modules.held.erase(it);
    return As<decltype(&FreeLibrary)>(g_modules.free)(module);
}

FARPROC WINAPI GetProcAddressHook(HMODULE module, LPCSTR name)
{
    // Name values up to 0xFFFF are ordinals rather than string pointers, so they must not be
    // compared as text.
    if (reinterpret_cast<ULONG_PTR>(name) > 0xFFFF && g_modules.failLookup == name) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return As<decltype(&GetProcAddress)>(g_modules.lookup)(module, name);
}

// Processes.
struct ProcessState {
    void* create = nullptr;
    void* close = nullptr;
    bool failStart = false;
    int starts = 0;
    std::set<HANDLE> open;
} g_processes;

BOOL WINAPI CreateProcessHook(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,
                              LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit, DWORD flags, LPVOID environment,
                              LPCSTR folder, LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info)
{
    if (g_processes.failStart) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    BOOL ok = As<decltype(&CreateProcessA)>(g_processes.create)(application, commandLine, processSecurity,
                                                                threadSecurity, inherit, flags, environment, folder,
                                                                startup, info);
    if (ok) {
        ++g_processes.starts;
        // Both the process handle and the thread handle are tracked, so the open set is empty
        // again only after the library closes both.
        g_processes.open.insert(info->hProcess);
        g_processes.open.insert(info->hThread);
    }
    return ok;
}

BOOL WINAPI CloseHandleHook(HANDLE handle)
{
    // Every CloseHandle the library makes passes through here; handles that are not tracked leave
    // the set unchanged.
    g_processes.open.erase(handle);
    return As<decltype(&CloseHandle)>(g_processes.close)(handle);
}

// Message texts.
struct MessageState {
    void* format = nullptr;
    void* free = nullptr;
    int texts = 0;
    std::set<HLOCAL> open;
} g_messages;

DWORD WINAPI FormatMessageHook(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPSTR buffer, DWORD size,
                               va_list* arguments)
{
    DWORD length = As<decltype(&FormatMessageA)>(g_messages.format)(flags, source, id, language, buffer, size,
                                                                     arguments);
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER, the buffer argument points to where the system stores
    // the allocated HLOCAL, hence the cast and the dereference.
    if (length != 0 && (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER)) {
        ++g_messages.texts;
        g_messages.open.insert(*reinterpret_cast<HLOCAL*>(buffer));
    }
    return length;
}

HLOCAL WINAPI LocalFreeHook(HLOCAL memory)
{
    g_messages.open.erase(memory);
    return As<decltype(&LocalFree)>(g_messages.free)(memory);
}

// This never calls the real GetVersionExA, so the library always sees a failure with
// ERROR_INVALID_PARAMETER.
BOOL WINAPI FailingVersionQuery(LPOSVERSIONINFOA)
{
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

struct ModulePathState {
    DWORD length = 0;
    DWORD error = 0;
} g_modulePath;

DWORD WINAPI FailingModulePath(HMODULE, LPWSTR buffer, DWORD size)
{
    // This writes min(length, size) characters and adds a terminator only when room remains. For
    // example, length MAX_PATH with size MAX_PATH fills the buffer with no terminator, while
    // length 0 returns 0.
    const DWORD length = g_modulePath.length < size ? g_modulePath.length : size;
    for (DWORD i = 0; i < length; ++i)
        buffer[i] = L'a';
    if (length < size)
        buffer[length] = L'\0';
    ::SetLastError(g_modulePath.error);
    return length;
}

}  // namespace

RegistryWatch::RegistryWatch(HMODULE library)
{
    // The state is reset before hooking, so counts and failure settings from an earlier watch do
    // not carry over.
    g_registry = RegistryState();
    hooks_.push_back(Hook(library, "advapi32.dll", "RegCreateKeyExW", reinterpret_cast<void*>(&CreateKeyHook)));
    // Each replacement calls through the stored original pointer, so the pointer is saved right
    // after its hook is installed.
    g_registry.create = hooks_.back()->original();
    hooks_.push_back(Hook(library, "advapi32.dll", "RegSetValueExW", reinterpret_cast<void*>(&SetValueHook)));
    g_registry.setValue = hooks_.back()->original();
    hooks_.push_back(Hook(library, "advapi32.dll", "RegCloseKey", reinterpret_cast<void*>(&CloseKeyHook)));
    g_registry.close = hooks_.back()->original();
}

RegistryWatch::~RegistryWatch() = default;
void RegistryWatch::FailCreateKey(const std::wstring& subkey) { g_registry.failCreate = subkey; }
void RegistryWatch::FailSetValue(const std::wstring& name) { g_registry.failSetValue = name; }
size_t RegistryWatch::keysCreated() const { return g_registry.created; }
std::set<HKEY> RegistryWatch::keysOpen() const { return g_registry.open; }

ModuleWatch::ModuleWatch(HMODULE library)
{
    g_modules = ModuleState();
    hooks_.push_back(Hook(library, "kernel32.dll", "LoadLibraryW", reinterpret_cast<void*>(&LoadLibraryHook)));
    g_modules.load = hooks_.back()->original();
    hooks_.push_back(Hook(library, "kernel32.dll", "FreeLibrary", reinterpret_cast<void*>(&FreeLibraryHook)));
    g_modules.free = hooks_.back()->original();
    hooks_.push_back(Hook(library, "kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&GetProcAddressHook)));
    g_modules.lookup = hooks_.back()->original();
}

ModuleWatch::~ModuleWatch() = default;
void ModuleWatch::FailLoad() { g_modules.failLoad = true; }
void ModuleWatch::FailLookup(const std::string& name) { g_modules.failLookup = name; }
int ModuleWatch::loads() const { return g_modules.loads; }

// This sums the outstanding counts, so a module loaded twice and freed once contributes 1.
int ModuleWatch::loadedNotFreed() const
{
    int count = 0;
    for (const auto& entry : g_modules.held)
        count += entry.second;
    return count;
}

ProcessWatch::ProcessWatch(HMODULE library)
{
    g_processes = ProcessState();
    hooks_.push_back(Hook(library, "kernel32.dll", "CreateProcessA", reinterpret_cast<void*>(&CreateProcessHook)));
    g_processes.create = hooks_.back()->original();
    hooks_.push_back(Hook(library, "kernel32.dll", "CloseHandle", reinterpret_cast<void*>(&CloseHandleHook)));
    g_processes.close = hooks_.back()->original();
}

ProcessWatch::~ProcessWatch() = default;
void ProcessWatch::FailStart() { g_processes.failStart = true; }
int ProcessWatch::starts() const { return g_processes.starts; }
// Process handles and thread handles are counted together.
int ProcessWatch::handlesOpen() const { return static_cast<int>(g_processes.open.size()); }

MessageTextWatch::MessageTextWatch(HMODULE library)
{
    g_messages = MessageState();
    hooks_.push_back(Hook(library, "kernel32.dll", "FormatMessageA", reinterpret_cast<void*>(&FormatMessageHook)));
    g_messages.format = hooks_.back()->original();
    hooks_.push_back(Hook(library, "kernel32.dll", "LocalFree", reinterpret_cast<void*>(&LocalFreeHook)));
    g_messages.free = hooks_.back()->original();
}

MessageTextWatch::~MessageTextWatch() = default;
int MessageTextWatch::texts() const { return g_messages.texts; }
int MessageTextWatch::textsNotFreed() const { return static_cast<int>(g_messages.open.size()); }

VersionQueryFailure::VersionQueryFailure(HMODULE library)
    : hook_(library, "kernel32.dll", "GetVersionExA", reinterpret_cast<void*>(&FailingVersionQuery))
{
}

ModulePathFailure::ModulePathFailure(HMODULE library, DWORD length, DWORD error)
    : hook_(library, "kernel32.dll", "GetModuleFileNameW", reinterpret_cast<void*>(&FailingModulePath))
{
    // FailingModulePath reads these values on every call, so they take effect for the library's
    // next path query.
    g_modulePath = {length, error};
}

}  // namespace regtest
