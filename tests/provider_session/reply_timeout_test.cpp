// A server that goes silent: the reply read gives up after the 10-second receive time-out, and the session
// closes both connections and ends its use of Windows Sockets.
#include <gtest/gtest.h>

#include "scripted_server.h"
#include "test_session.h"

using tolvane::test::ScriptedServer;
using tolvane::test::ScriptStep;

TEST(SendFTPCommand, SilentServerFailsTheReplyReadAfterTheTimeout)
{
    ScriptedServer server({ScriptStep::Reply("220 ready\r\n"), ScriptStep::AcceptData(), ScriptStep::Expect("STOT"),
                           ScriptStep::Silent(10800)});
    TestSession session;
    ASSERT_TRUE(session.Open(server.port()));
    ASSERT_TRUE(session.SendFTPCommand(nullptr, 220, 130));
    ASSERT_TRUE(session.OpenDataConnection(server.Pasv227()));
    SOCKET control = session.Control();

    DWORD start = ::GetTickCount();
    int code = 425;
    EXPECT_FALSE(session.SendFTPCommand("STOT", code));
    DWORD elapsed = ::GetTickCount() - start;
    EXPECT_GE(elapsed, 9500u);
    EXPECT_LT(elapsed, 13000u);
    EXPECT_EQ(code, 425);
    EXPECT_EQ(session.ErrorCode(), static_cast<DWORD>(WSAETIMEDOUT));
    EXPECT_EQ(session.StatusId(), FS_FATAL_ERROR);
    EXPECT_EQ(session.Control(), INVALID_SOCKET);
    EXPECT_EQ(session.Data(), INVALID_SOCKET);
    EXPECT_FALSE(session.WinsockStarted());
    EXPECT_TRUE(IsClosedSocket(control));
}
