// The six functions of the Fax service's client library (winfax.dll) that the provider uses, and the one
// record it reads. Declared here from the documented binary layout; the import library comes from winfax.def.
#pragma once

#include <windows.h>

#include <cstddef>

// Four bytes as two WORDs; the two cheap-time fields of the record below together fill offsets 32
// to 40.
struct FAX_TIME {
    WORD Hour;
    WORD Minute;
};

// Field order and widths must match the service's binary layout exactly, since the library fills
// this record and the provider reads it through these offsets.
struct FAX_CONFIGURATIONA {
    DWORD SizeOfStruct;
    DWORD Retries;
    DWORD RetryDelay;
    DWORD DirtyDays;
    BOOL Branding;
    BOOL UseDeviceTsid;
    BOOL ServerCp;
    BOOL PauseServerQueue;
    FAX_TIME StartCheapTime;
    FAX_TIME StopCheapTime;
    BOOL ArchiveOutgoingFaxes;
    LPCSTR ArchiveDirectory;
    LPCSTR InboundProfile;
};
typedef FAX_CONFIGURATIONA* PFAX_CONFIGURATIONA;

#ifndef _WIN64
// Checked only in 32-bit builds, where each DWORD, BOOL and pointer is 4 bytes: four DWORDs end at
// 16, four BOOLs at 32, two FAX_TIMEs at 40, then three 4-byte fields end at 52.
static_assert(sizeof(FAX_CONFIGURATIONA) == 52, "FAX_CONFIGURATIONA layout");
static_assert(offsetof(FAX_CONFIGURATIONA, Branding) == 16, "FAX_CONFIGURATIONA layout");
static_assert(offsetof(FAX_CONFIGURATIONA, StartCheapTime) == 32, "FAX_CONFIGURATIONA layout");
static_assert(offsetof(FAX_CONFIGURATIONA, ArchiveOutgoingFaxes) == 40, "FAX_CONFIGURATIONA layout");
static_assert(offsetof(FAX_CONFIGURATIONA, InboundProfile) == 48, "FAX_CONFIGURATIONA layout");
#endif

#ifdef TOLVANE_WINFAX_EXPORTS
// extern "C" keeps the names unmangled, so they match the exports listed in winfax.def.
#define TOLVANE_WINFAX_API extern "C" __declspec(dllexport)
#else
#define TOLVANE_WINFAX_API extern "C" __declspec(dllimport)
#endif

TOLVANE_WINFAX_API BOOL WINAPI FaxConnectFaxServerA(LPCSTR MachineName, LPHANDLE FaxHandle);
TOLVANE_WINFAX_API BOOL WINAPI FaxGetConfigurationA(HANDLE FaxHandle, PFAX_CONFIGURATIONA* FaxConfig);
TOLVANE_WINFAX_API VOID WINAPI FaxFreeBuffer(LPVOID Buffer);
TOLVANE_WINFAX_API BOOL WINAPI FaxClose(HANDLE FaxHandle);
TOLVANE_WINFAX_API BOOL WINAPI FaxRegisterServiceProviderW(LPCWSTR DeviceProvider, LPCWSTR FriendlyName,
                                                           LPCWSTR ImageName, LPCWSTR TspName);
TOLVANE_WINFAX_API BOOL WINAPI FaxUnregisterServiceProviderW(LPCWSTR DeviceProvider);
