// What a logging call does must never change what its caller reads afterwards: the thread's last error and
// its Windows Sockets error are put back as they were when the scope ends.
#pragma once

#include <windows.h>

class CLastErrorKeeper {
public:
    CLastErrorKeeper() noexcept;
    ~CLastErrorKeeper();
    CLastErrorKeeper(const CLastErrorKeeper&) = delete;
    CLastErrorKeeper& operator=(const CLastErrorKeeper&) = delete;

private:
    DWORD m_lastError;
    int m_socketError;
};
