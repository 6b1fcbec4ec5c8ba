/*
 * Runs the provider's WSAStartup and WSACleanup calls one at a time under a single shared mutex,
 * so no two calls overlap.
 */
#include "winsock_use.h"

#include <tolvane/threads.h>

#include <mutex>

namespace {
tolvane::Mutex g_countLock;
}  // namespace

int StartWinsock(WORD version, WSADATA* data) noexcept
{
    std::lock_guard<tolvane::Mutex> lock(g_countLock);
    return ::WSAStartup(version, data);
}

void EndWinsock() noexcept
{
    std::lock_guard<tolvane::Mutex> lock(g_countLock);
    ::WSACleanup();
}
