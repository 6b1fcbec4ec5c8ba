// Scoped hold of a critical section, left on every way out of the scope.
#pragma once

#include <windows.h>

class CCritSecLock {
public:
    explicit CCritSecLock(CRITICAL_SECTION* section) noexcept : m_pSection(section) { ::EnterCriticalSection(m_pSection); }
    ~CCritSecLock() { ::LeaveCriticalSection(m_pSection); }
    CCritSecLock(const CCritSecLock&) = delete;
    CCritSecLock& operator=(const CCritSecLock&) = delete;

private:
    CRITICAL_SECTION* m_pSection;
};
