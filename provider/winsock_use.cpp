#include "winsock_use.h"

#include "crit_sec_lock.h"

namespace {

class CWinsockCountLock {
public:
    CWinsockCountLock() noexcept { ::InitializeCriticalSection(&m_section); }
    ~CWinsockCountLock() { ::DeleteCriticalSection(&m_section); }
    CWinsockCountLock(const CWinsockCountLock&) = delete;
    CWinsockCountLock& operator=(const CWinsockCountLock&) = delete;
    CRITICAL_SECTION* get() noexcept { return &m_section; }

private:
    CRITICAL_SECTION m_section;
};

CWinsockCountLock g_countLock;

}  // namespace

int StartWinsock(WORD version, WSADATA* data) noexcept
{
    CCritSecLock lock(g_countLock.get());
    return ::WSAStartup(version, data);
}

void EndWinsock() noexcept
{
    CCritSecLock lock(g_countLock.get());
    ::WSACleanup();
}
