// The fax service provider interface as the Windows Fax service speaks it: the records it hands us, the
// status record we post back, the status codes and the entry points' signatures. Declared here from the
// documented binary layout; the 32-bit layout is what the Fax service reads.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>

// Telephony handles as the Fax service passes them: 32-bit values on every build.
typedef DWORD HCALL;
typedef DWORD HLINE;
typedef DWORD HLINEAPP;

struct FAX_SEND {
    DWORD SizeOfStruct;
    LPWSTR FileName;
    LPWSTR CallerName;
    LPWSTR CallerNumber;
    LPWSTR ReceiverName;
    LPWSTR ReceiverNumber;
    BOOL Branding;
    HCALL CallHandle;
    DWORD Reserved[3];
};
typedef FAX_SEND* PFAX_SEND;

struct FAX_DEV_STATUS {
    DWORD SizeOfStruct;
    DWORD StatusId;
    DWORD StringId;
    DWORD PageCount;
    LPWSTR CSI;
    LPWSTR CallerId;
    LPWSTR RoutingInfo;
    DWORD ErrorCode;
    DWORD Reserved[3];
};
typedef FAX_DEV_STATUS* PFAX_DEV_STATUS;

// Receiving is not supported; the record is only ever passed through.
struct FAX_RECEIVE;
typedef FAX_RECEIVE* PFAX_RECEIVE;

#ifndef _WIN64
static_assert(sizeof(FAX_SEND) == 44, "FAX_SEND layout");
static_assert(offsetof(FAX_SEND, FileName) == 4, "FAX_SEND layout");
static_assert(offsetof(FAX_SEND, ReceiverNumber) == 20, "FAX_SEND layout");
static_assert(offsetof(FAX_SEND, Branding) == 24, "FAX_SEND layout");
static_assert(offsetof(FAX_SEND, CallHandle) == 28, "FAX_SEND layout");
static_assert(offsetof(FAX_SEND, Reserved) == 32, "FAX_SEND layout");
static_assert(sizeof(FAX_DEV_STATUS) == 44, "FAX_DEV_STATUS layout");
static_assert(offsetof(FAX_DEV_STATUS, StatusId) == 4, "FAX_DEV_STATUS layout");
static_assert(offsetof(FAX_DEV_STATUS, StringId) == 8, "FAX_DEV_STATUS layout");
static_assert(offsetof(FAX_DEV_STATUS, PageCount) == 12, "FAX_DEV_STATUS layout");
static_assert(offsetof(FAX_DEV_STATUS, CSI) == 16, "FAX_DEV_STATUS layout");
static_assert(offsetof(FAX_DEV_STATUS, RoutingInfo) == 24, "FAX_DEV_STATUS layout");
static_assert(offsetof(FAX_DEV_STATUS, ErrorCode) == 28, "FAX_DEV_STATUS layout");
static_assert(offsetof(FAX_DEV_STATUS, Reserved) == 32, "FAX_DEV_STATUS layout");
#endif

// Status codes the provider reports.
constexpr DWORD FS_INITIALIZING = 0x20000000;
constexpr DWORD FS_COMPLETED = 0x20000008;
constexpr DWORD FS_FATAL_ERROR = 0x20000800;
constexpr DWORD FS_USER_ABORT = 0x20200000;

typedef void(CALLBACK* PFAX_LINECALLBACK)(HANDLE FaxHandle, DWORD DeviceId, DWORD dwMessage, DWORD_PTR dwInstance,
                                          DWORD_PTR dwParam1, DWORD_PTR dwParam2, DWORD_PTR dwParam3);
typedef BOOL(CALLBACK* PFAX_SERVICE_CALLBACK)(HANDLE FaxHandle, DWORD DeviceId, DWORD_PTR Param1, DWORD_PTR Param2,
                                              DWORD_PTR Param3);
typedef BOOL(CALLBACK* PFAX_SEND_CALLBACK)(HANDLE FaxHandle, HCALL CallHandle, DWORD Reserved1, DWORD Reserved2);

// The entry points' types, for a host that looks them up by name.
typedef BOOL(WINAPI* PFAXDEVINITIALIZE)(HLINEAPP, HANDLE, PFAX_LINECALLBACK*, PFAX_SERVICE_CALLBACK);
typedef BOOL(WINAPI* PFAXDEVVIRTUALDEVICECREATION)(LPDWORD, LPWSTR, LPDWORD, HANDLE, ULONG_PTR);
typedef BOOL(WINAPI* PFAXDEVSTARTJOB)(HLINE, DWORD, PHANDLE, HANDLE, ULONG_PTR);
typedef BOOL(WINAPI* PFAXDEVSEND)(HANDLE, PFAX_SEND, PFAX_SEND_CALLBACK);
typedef BOOL(WINAPI* PFAXDEVRECEIVE)(HANDLE, HCALL, PFAX_RECEIVE);
typedef BOOL(WINAPI* PFAXDEVREPORTSTATUS)(HANDLE, PFAX_DEV_STATUS, DWORD, LPDWORD);
typedef BOOL(WINAPI* PFAXDEVABORTOPERATION)(HANDLE);
typedef BOOL(WINAPI* PFAXDEVENDJOB)(HANDLE);
typedef HRESULT(WINAPI* PFAXDEVSHUTDOWN)();

// Size of the device name prefix buffer the Fax service hands to FaxDevVirtualDeviceCreation, in WCHARs.
constexpr size_t FAX_DEVICE_NAME_PREFIX_CHARS = 128;

extern "C" {
BOOL WINAPI FaxDevInitialize(HLINEAPP LineAppHandle, HANDLE HeapHandle, PFAX_LINECALLBACK* LineCallbackFunction,
                             PFAX_SERVICE_CALLBACK FaxServiceCallback);
BOOL WINAPI FaxDevVirtualDeviceCreation(LPDWORD DeviceCount, LPWSTR DeviceNamePrefix, LPDWORD DeviceIdPrefix,
                                        HANDLE CompletionPort, ULONG_PTR CompletionKey);
BOOL WINAPI FaxDevStartJob(HLINE LineHandle, DWORD DeviceId, PHANDLE FaxHandle, HANDLE CompletionPortHandle,
                           ULONG_PTR CompletionKey);
BOOL WINAPI FaxDevSend(HANDLE FaxHandle, PFAX_SEND FaxSend, PFAX_SEND_CALLBACK FaxSendCallback);
BOOL WINAPI FaxDevReceive(HANDLE FaxHandle, HCALL CallHandle, PFAX_RECEIVE FaxReceive);
BOOL WINAPI FaxDevReportStatus(HANDLE FaxHandle, PFAX_DEV_STATUS FaxStatus, DWORD FaxStatusSize,
                               LPDWORD FaxStatusSizeRequired);
BOOL WINAPI FaxDevAbortOperation(HANDLE FaxHandle);
BOOL WINAPI FaxDevEndJob(HANDLE FaxHandle);
HRESULT WINAPI FaxDevShutdown();
}
