// Tolvane.dll as regsvr32, the installer and the uninstaller see it: loaded from the test programs' folder and
// reached only through its exports.
#pragma once

#include <windows.h>

#include <string>

namespace regtest {

// The folder of the running program, where the build puts the library, the stand-ins and the test programs.
std::wstring ProgramFolder();

class ProviderLibrary {
public:
    ProviderLibrary();
    ~ProviderLibrary();
    ProviderLibrary(const ProviderLibrary&) = delete;
    ProviderLibrary& operator=(const ProviderLibrary&) = delete;

    HMODULE module() const { return module_; }
    // The path the system reports for the loaded library.
    std::wstring path() const;

    HRESULT DllRegisterServer() const;
    HRESULT DllUnregisterServer() const;
    UINT CustomActionCP() const;
    DWORD UninstInitialize() const;
    DWORD UninstUnInitialize() const;

private:
    template <typename Fn>
    Fn Export(const char* name) const;

    HMODULE module_ = nullptr;
};

}  // namespace regtest
