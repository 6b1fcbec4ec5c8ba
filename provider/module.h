// The library's own module handle, kept at process attach; the registration code finds the library's path
// with it.
#pragma once

#include <windows.h>

HMODULE ProviderModule() noexcept;
void SetProviderModule(HMODULE module) noexcept;
