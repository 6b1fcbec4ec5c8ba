// Runs as an own-process service, accepts STOP and ends. It also ends by itself after a minute, so that a test
// that dies before stopping it leaves nothing running for long.
#include <windows.h>

namespace {
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;

void Report(DWORD state)
{
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    ::SetServiceStatus(g_status, &status);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*)
{
    if (control == SERVICE_CONTROL_STOP) {
        Report(SERVICE_STOP_PENDING);
        ::SetEvent(g_stop);
        return NO_ERROR;
    }
    return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD, wchar_t**)
{
    g_status = ::RegisterServiceCtrlHandlerExW(L"Fax", Handler, nullptr);
    if (!g_status)
        return;
    Report(SERVICE_RUNNING);
    ::WaitForSingleObject(g_stop, 60 * 1000);
    Report(SERVICE_STOPPED);
}
}  // namespace

int main()
{
    g_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wchar_t name[] = L"Fax";
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    const int result = ::StartServiceCtrlDispatcherW(table) ? 0 : 1;
    ::CloseHandle(g_stop);
    return result;
}
