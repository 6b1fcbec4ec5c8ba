#include <winsock2.h>

#include "last_error_keeper.h"

CLastErrorKeeper::CLastErrorKeeper() noexcept : m_lastError(::GetLastError()), m_socketError(::WSAGetLastError()) {}

CLastErrorKeeper::~CLastErrorKeeper()
{
    // Today both read the same per-thread value; restoring the Winsock one first leaves the last error right
    // on a system where they are one, and both right where they are two.
    ::WSASetLastError(m_socketError);
    ::SetLastError(m_lastError);
}
