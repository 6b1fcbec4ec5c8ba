/*
 * Loads Tolvane.dll from the folder of the running test program and calls its exports by name.
 * Each wrapper looks up its export again on every call. If the library did not load or the export
 * is missing, this is recorded as a test failure and the wrapper returns E_NOTIMPL or ~0u without
 * calling anything. The library stays loaded until the object is destroyed.
 */
#include "provider_library.h"

#include <gtest/gtest.h>

namespace regtest {

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH];
    DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    // The path is cut at the last backslash, so C:\t\run.exe gives C:\t. There is no trailing
    // separator, and callers add their own.
    return folder.substr(0, folder.find_last_of(L'\\'));
}

ProviderLibrary::ProviderLibrary()
{
    module_ = ::LoadLibraryW((ProgramFolder() + L"\\Tolvane.dll").c_str());
    EXPECT_NE(module_, nullptr) << "Tolvane.dll not loaded, error " << ::GetLastError();
}

ProviderLibrary::~ProviderLibrary()
{
    if (module_)
        ::FreeLibrary(module_);
}

std::wstring ProviderLibrary::path() const
{
    wchar_t path[MAX_PATH];
    DWORD length = ::GetModuleFileNameW(module_, path, MAX_PATH);
    return std::wstring(path, length);
}

template <typename Fn>
Fn ProviderLibrary::Export(const char* name) const
{
    FARPROC proc = module_ ? ::GetProcAddress(module_, name) : nullptr;
    EXPECT_NE(proc, nullptr) << "no export " << name;
    // FARPROC is converted through a plain function pointer type to reach the requested signature.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

HRESULT ProviderLibrary::DllRegisterServer() const
{
    auto fn = Export<HRESULT(WINAPI*)()>("DllRegisterServer");
    return fn ? fn() : E_NOTIMPL;
}

HRESULT ProviderLibrary::DllUnregisterServer() const
{
    auto fn = Export<HRESULT(WINAPI*)()>("DllUnregisterServer");
    return fn ? fn() : E_NOTIMPL;
}

UINT ProviderLibrary::CustomActionCP() const
{
    auto fn = Export<UINT(WINAPI*)(unsigned long)>("CustomActionCP");
    // The action is called with 0 as its argument; ~0u means the export could not be called.
    return fn ? fn(0) : ~0u;
}

DWORD ProviderLibrary::UninstInitialize() const
{
    auto fn = Export<DWORD(WINAPI*)(DWORD, DWORD, DWORD)>("UninstInitialize");
    return fn ? fn(0, 0, 0) : ~0u;
}

DWORD ProviderLibrary::UninstUnInitialize() const
{
    auto fn = Export<DWORD(WINAPI*)(DWORD, DWORD, DWORD)>("UninstUnInitialize");
    return fn ? fn(0, 0, 0) : ~0u;
}

}  // namespace regtest
