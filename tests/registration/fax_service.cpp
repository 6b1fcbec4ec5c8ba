/*
 * Installs, starts and removes a Windows service named "Fax" through the service control manager,
 * so that registration tests meet a known service state. The constructor first removes any
 * existing service. Unless Absent is asked for, it then creates the service pointing at
 * fax_service_standin.exe in the program folder, and for Running it starts the service and waits.
 * The destructor removes the service again. Remove stops a running service, deletes it, then polls
 * until the name no longer opens, because deletion finishes only once every handle is closed. All
 * waits poll in 50 ms steps up to kServiceWaitMs.
 */
#include "fax_service.h"

#include <gtest/gtest.h>

#include <string>

#include "provider_library.h"
#include "tolvane/unique_any.h"

namespace regtest {

namespace {
// This is the upper bound for every poll in this file; at 50 ms steps it allows at most 200
// queries.
constexpr DWORD kServiceWaitMs = 10000;

DWORD QueryState(SC_HANDLE service)
{
    SERVICE_STATUS status = {};
    // 0 is not a valid service state, since SERVICE_STOPPED is 1, so 0 doubles as the answer when
    // the query itself fails.
    return ::QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

DWORD WaitFor(SC_HANDLE service, DWORD wanted, DWORD timeoutMs)
{
    DWORD state = QueryState(service);
    // The loop returns the last state seen, so on a timeout the caller gets whatever state the
    // service was in and compares it with the wanted one.
    for (DWORD waited = 0; state != wanted && waited < timeoutMs; waited += 50) {
        ::Sleep(50);
        state = QueryState(service);
    }
    return state;
}
}  // namespace

FaxService::FaxService(State state)
{
    manager_ = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager_) {
        ADD_FAILURE() << "service control manager not opened, error " << ::GetLastError();
        return;
    }
    // This runs even for Absent, so a service left over from an earlier test or run cannot leak
    // into this one.
    Remove(manager_);
    if (state == State::Absent)
        return;

    // The path is quoted because the folder may contain spaces, and the service control manager
    // would otherwise split the command line there.
    const std::wstring binary = L"\"" + ProgramFolder() + L"\\fax_service_standin.exe\"";
    tolvane::unique_schandle service(::CreateServiceW(manager_, L"Fax", L"Fax", SERVICE_ALL_ACCESS,
                                                      SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                                      SERVICE_ERROR_IGNORE, binary.c_str(), nullptr, nullptr,
                                                      nullptr, nullptr, nullptr));
    if (!service) {
        ADD_FAILURE() << "Fax service not created, error " << ::GetLastError();
        return;
    }
    if (state == State::Running) {
        EXPECT_TRUE(::StartServiceW(service.get(), 0, nullptr)) << "error " << ::GetLastError();
        EXPECT_EQ(WaitFor(service.get(), SERVICE_RUNNING, kServiceWaitMs), static_cast<DWORD>(SERVICE_RUNNING));
    }
}

FaxService::~FaxService()
{
    if (manager_) {
        Remove(manager_);
        ::CloseServiceHandle(manager_);
    }
}

DWORD FaxService::WaitForState(DWORD wanted, DWORD timeoutMs) const
{
    tolvane::unique_schandle service(::OpenServiceW(manager_, L"Fax", SERVICE_QUERY_STATUS));
    return service ? WaitFor(service.get(), wanted, timeoutMs) : 0;
}

void FaxService::Remove(SC_HANDLE manager)
{
    {
        tolvane::unique_schandle service(::OpenServiceW(manager, L"Fax", SERVICE_ALL_ACCESS));
        if (!service)
            return;
        if (QueryState(service.get()) != SERVICE_STOPPED) {
            SERVICE_STATUS status = {};
            ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
            EXPECT_EQ(WaitFor(service.get(), SERVICE_STOPPED, kServiceWaitMs), static_cast<DWORD>(SERVICE_STOPPED));
        }
        EXPECT_TRUE(::DeleteService(service.get())) << "error " << ::GetLastError();
    }
    // Deletion completes once the last handle is closed; the next test must find no service.
    for (DWORD waited = 0; waited < kServiceWaitMs; waited += 50) {
        tolvane::unique_schandle still(::OpenServiceW(manager, L"Fax", SERVICE_QUERY_STATUS));
        if (!still)
            return;
        ::Sleep(50);
    }
    ADD_FAILURE() << "Fax service still present after deletion";
}

}  // namespace regtest
