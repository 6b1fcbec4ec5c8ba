/*
 * Records the library's module handle when a process loads it.
 */
#include <windows.h>

#include "module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        SetProviderModule(module);
    return TRUE;
}
