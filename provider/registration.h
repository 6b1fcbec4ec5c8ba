// The self-registration exports, which the uninstaller hook reuses.
#pragma once

#include <windows.h>

extern "C" HRESULT WINAPI DllRegisterServer();
extern "C" HRESULT WINAPI DllUnregisterServer();
