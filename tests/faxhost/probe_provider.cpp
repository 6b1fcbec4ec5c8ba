// A provider that sends nothing: it writes the FAX_SEND record it was handed to the file named by
// TOLVANE_FAXHOST_PROBE ("Field=<absent>" or "Field=[text]", one a line), appends a line to the fax file as the
// real provider edits the file it sends, and posts the final status given in TOLVANE_FAXHOST_PROBE_FINAL
// ("STATUS ERROR STRINGID", hexadecimal; FS_COMPLETED 0 0 when unset).
#include "fax_spi.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Service heap handed to FaxDevInitialize; Post allocates every status record from it, so it must
// be set before any send.
HANDLE g_heap = nullptr;

// Per-job state returned as the job handle: the completion port and key that statuses are posted
// to.
struct ProbeJob {
    HANDLE port;
    ULONG_PTR key;
};

// Characters outside ASCII become '?', so the record keeps one byte per character.
std::string Narrow(const wchar_t* text)
{
    std::string result;
    for (; *text; ++text)
        result += *text < 128 ? static_cast<char>(*text) : '?';
    return result;
}

// A null pointer prints as <absent> and an empty string as [], which lets the test tell a field
// not given from one given empty.
std::string Field(const char* name, const wchar_t* text)
{
    return std::string(name) + "=" + (text ? "[" + Narrow(text) + "]" : "<absent>") + "\n";
}

void Post(const ProbeJob& job, DWORD status, DWORD error, DWORD stringId)
{
    // Zeroed record from the service heap, posted as the OVERLAPPED pointer with its size as the
    // byte count; nothing here frees it. If allocation fails, nothing is posted.
    auto* record = static_cast<FAX_DEV_STATUS*>(::HeapAlloc(g_heap, HEAP_ZERO_MEMORY, sizeof(FAX_DEV_STATUS)));
    if (!record)
        return;
    record->SizeOfStruct = sizeof(FAX_DEV_STATUS);
    record->StatusId = status;
    record->ErrorCode = error;
    record->StringId = stringId;
    ::PostQueuedCompletionStatus(job.port, sizeof(FAX_DEV_STATUS), job.key, reinterpret_cast<OVERLAPPED*>(record));
}

}  // namespace

extern "C" {

__declspec(dllexport) BOOL WINAPI FaxDevInitialize(HLINEAPP, HANDLE heap, PFAX_LINECALLBACK*, PFAX_SERVICE_CALLBACK)
{
    g_heap = heap;
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI FaxDevVirtualDeviceCreation(LPDWORD, LPWSTR, LPDWORD, HANDLE, ULONG_PTR)
{
    return FALSE;
}

// Allocates the ProbeJob that FaxDevEndJob deletes.
__declspec(dllexport) BOOL WINAPI FaxDevStartJob(HLINE, DWORD, PHANDLE handle, HANDLE port, ULONG_PTR key)
{
    *handle = new ProbeJob{port, key};
    return TRUE;
}

// Posts FS_INITIALIZING, writes the record, edits the file and posts the final status; it returns
// TRUE only for FS_COMPLETED, with the final error code left as the last error.
__declspec(dllexport) BOOL WINAPI FaxDevSend(HANDLE handle, PFAX_SEND fax, PFAX_SEND_CALLBACK)
{
    const ProbeJob& job = *static_cast<ProbeJob*>(handle);
    Post(job, FS_INITIALIZING, 0, 0);
    std::string seen = Field("FileName", fax->FileName) + Field("CallerName", fax->CallerName) +
                       Field("CallerNumber", fax->CallerNumber) + Field("ReceiverName", fax->ReceiverName) +
                       Field("ReceiverNumber", fax->ReceiverNumber);
    if (const char* path = std::getenv("TOLVANE_FAXHOST_PROBE")) {
        if (FILE* out = std::fopen(path, "ab")) {
            std::fputs(seen.c_str(), out);
            std::fclose(out);
        }
    }
    // Appending to the file it was given shows whether faxhost passed a copy or the user's file.
    if (FILE* edited = _wfopen(fax->FileName, L"ab")) {
        std::fputs("edited by the provider\n", edited);
        std::fclose(edited);
    }
    unsigned long status = FS_COMPLETED, error = 0, stringId = 0;
    // When the variable is unset, the defaults FS_COMPLETED 0 0 stand; fields sscanf cannot parse
    // also keep their defaults.
    if (const char* final = std::getenv("TOLVANE_FAXHOST_PROBE_FINAL"))
        std::sscanf(final, "%lx %lx %lx", &status, &error, &stringId);
    Post(job, status, error, stringId);
    ::SetLastError(error);
    return status == FS_COMPLETED;
}

__declspec(dllexport) BOOL WINAPI FaxDevReceive(HANDLE, HCALL, PFAX_RECEIVE)
{
    return FALSE;
}

__declspec(dllexport) BOOL WINAPI FaxDevReportStatus(HANDLE, PFAX_DEV_STATUS, DWORD, LPDWORD)
{
    return FALSE;
}

__declspec(dllexport) BOOL WINAPI FaxDevAbortOperation(HANDLE)
{
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI FaxDevEndJob(HANDLE handle)
{
    delete static_cast<ProbeJob*>(handle);
    return TRUE;
}

__declspec(dllexport) HRESULT WINAPI FaxDevShutdown()
{
    return S_OK;
}

}  // extern "C"
