// A server that neither accepts nor refuses: the connect gives up after its 5-second wait, with the socket
// closed.
#include <gtest/gtest.h>

#include "scripted_server.h"
#include "test_session.h"

TEST(ConnectSocket, ListenerThatNeverAcceptsFailsAfterTheWait)
{
    tolvane::test::StalledListener stalled;
    ASSERT_NE(stalled.port(), 0);
    tolvane::test::WinsockSession winsock;
    TestSession session;

    DWORD start = ::GetTickCount();
    SOCKET s = session.ConnectSocket("127.0.0.1", stalled.port());
    DWORD elapsed = ::GetTickCount() - start;
    EXPECT_EQ(s, INVALID_SOCKET);
    EXPECT_EQ(::WSAGetLastError(), WSAETIMEDOUT);
    EXPECT_GE(elapsed, 4500u);
    EXPECT_LT(elapsed, 9000u);
}
