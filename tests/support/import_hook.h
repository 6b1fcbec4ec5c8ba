// Redirects one imported function of a loaded module to a replacement, through the module's import address
// table, for as long as the hook lives. This lets a test watch what a real DLL passes to the system (the
// event log, for instance, which Wine does not keep) without changing the DLL.
#pragma once
#include <windows.h>

namespace tolvane::test {

class ImportHook {
public:
    // dll is matched case-insensitively against the import descriptors' names.
    ImportHook(HMODULE module, const char* dll, const char* function, void* replacement);
    ~ImportHook();
    ImportHook(const ImportHook&) = delete;
    ImportHook& operator=(const ImportHook&) = delete;

    bool installed() const { return slot_ != nullptr; }
    // The function the slot pointed to before the hook.
    void* original() const { return original_; }

private:
    void** slot_ = nullptr;
    void* original_ = nullptr;
};

}  // namespace tolvane::test
