// A HylaFAX session opened the way the submission opens it, with its inner state visible to the tests.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "hylafax_item.h"

class TestSession : public CHylaFaxItem {
public:
    explicit TestSession(bool debugLog = false) : CHylaFaxItem(nullptr, 0) { m_bDebugLog = debugLog; }
    ~TestSession() override { CloseConnections(); }

    // Starts Windows Sockets and opens the control connection, as the login step does.
    bool Open(u_short port)
    {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 0), &data) != 0)
            return false;
        m_bWinsockStarted = true;
        m_sockControl = ConnectSocket("127.0.0.1", port);
        return m_sockControl != INVALID_SOCKET;
    }

    std::string Buffer() const { return m_buffer; }
    // Every byte of the buffer, beyond the kept line too.
    std::string WholeBuffer() const { return std::string(m_buffer, sizeof m_buffer); }
    SOCKET Control() const { return m_sockControl; }
    SOCKET Data() const { return m_sockData; }
    bool WinsockStarted() const { return m_bWinsockStarted; }
    bool GreetingPending() const { return m_bGreetingPending; }
    void SetDebugLog(bool on) { m_bDebugLog = on; }
};

// A socket value that no longer names an open socket.
inline bool IsClosedSocket(SOCKET s)
{
    int type = 0, length = sizeof type;
    return ::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == SOCKET_ERROR &&
           ::WSAGetLastError() == WSAENOTSOCK;
}
