// The "Fax" service in the test prefix: absent, installed but stopped, or running the stand-in service
// program. The destructor leaves it absent again.
#pragma once

#include <windows.h>

namespace regtest {

class FaxService {
public:
    enum class State { Absent, Stopped, Running };

    explicit FaxService(State state);
    ~FaxService();
    FaxService(const FaxService&) = delete;
    FaxService& operator=(const FaxService&) = delete;

    // The service's state once it equals `wanted` or the time is up.
    DWORD WaitForState(DWORD wanted, DWORD timeoutMs) const;

private:
    static void Remove(SC_HANDLE manager);
    SC_HANDLE manager_ = nullptr;
};

}  // namespace regtest
