// The command and reply exchange with a HylaFAX server: how lines go out, how replies are read and their
// codes taken, the 130/220 greeting, aborts, failures and the passive data connection.
#include <gtest/gtest.h>

#include <vector>

#include "tolvane/threads.h"

#include "debug_capture.h"
#include "scripted_server.h"
#include "test_session.h"

using tolvane::test::DebugCapture;
using tolvane::test::ScriptedServer;
using tolvane::test::ScriptStep;

namespace {

// This is the code a session records when no specific error is given; OnError(0) below records it.
constexpr DWORD kUnexpected = 0x8000FFFF;

// After a failure: both connections closed, Windows Sockets ended, the status recorded.
void ExpectFailedWith(TestSession& session, SOCKET control, DWORD error, DWORD status)
{
    // The caller passes in the control socket it captured before the failure, because Control()
    // itself reads INVALID_SOCKET afterwards.
    EXPECT_EQ(session.ErrorCode(), error);
    EXPECT_EQ(session.StatusId(), status);
    EXPECT_EQ(session.Control(), INVALID_SOCKET);
    EXPECT_EQ(session.Data(), INVALID_SOCKET);
    EXPECT_FALSE(session.WinsockStarted());
    EXPECT_TRUE(IsClosedSocket(control));
}

// One greeting scenario: the server's script, whether the 220/130 greeting read succeeds, and the
// codes returned for USER and then PASS.
struct GreetingCase {
    const char* name;
    std::vector<ScriptStep> script;
    bool greetingOk;
    std::vector<int> codes;  // of the commands after the greeting, "" when the greeting failed
    std::string trace;       // a text the debug trace must contain
};

TEST(Exchange, GreetingAndTheFollowing220)
{
    using S = ScriptStep;
    // Across these cases, a 220 is skipped only when it directly follows a 130 greeting, and only
    // once. A 220 anywhere else is returned as an ordinary reply.
    const GreetingCase cases[] = {
        {"130 then 220: the 220 is skipped once",
         {S::Reply("130 hello\r\n220 ready\r\n"), S::Expect("USER fax"), S::Reply("331 password\r\n"),
          S::Expect("PASS x"), S::Reply("220 odd but not skipped\r\n")},
         true,
         {331, 220},
         ""},
        {"220 greeting: a later 220 is a reply like any other",
         {S::Reply("220 ready\r\n"), S::Expect("USER fax"), S::Reply("220 odd\r\n")},
         true,
         {220},
         ""},
        {"130 without a 220: the first line after USER is its reply",
         {S::Reply("130 hello\r\n"), S::Expect("USER fax"), S::Reply("331 password\r\n")},
         true,
         {331},
         ""},
        {"130 and a late 220 after the reply are not confused",
         {S::Reply("130 hello\r\n"), S::Expect("USER fax"), S::Reply("230 in\r\n220 late\r\n"), S::Expect("PASS x"),
          S::Reply("230 ok\r\n")},
         true,
         {230, 220},
         ""},
        {"421 greeting", {S::Reply("421 busy\r\n")}, false, {}, "SendFTPCommand responce missmatch rec: 421, exp: 220\n"},
    };
    for (const GreetingCase& c : cases) {
        SCOPED_TRACE(c.name);
        DebugCapture trace;
        ScriptedServer server(c.script);
        TestSession session(true);
        ASSERT_TRUE(session.Open(server.port()));
        SOCKET control = session.Control();

        // 220 is the wanted code and 130 the one also accepted in its place. A mismatch such as
        // 421 tears the whole session down.
        EXPECT_EQ(session.SendFTPCommand(nullptr, 220, 130), c.greetingOk);
        if (!c.greetingOk) {
            ExpectFailedWith(session, control, kUnexpected, FS_FATAL_ERROR);
            EXPECT_NE(trace.text().find(c.trace), std::string::npos) << trace.text();
            continue;
        }
        // Each entry of codes belongs to the command at the same index here, so a case may list at
        // most two codes.
        const char* commands[] = {"USER fax", "PASS x"};
        for (size_t i = 0; i < c.codes.size(); ++i) {
            int code = 0;
            EXPECT_TRUE(session.SendFTPCommand(commands[i], code));
            EXPECT_EQ(code, c.codes[i]) << commands[i];
        }
        // Once a later reply has been read, no pending skip of a 220 remains, whichever greeting
        // arrived.
        EXPECT_FALSE(session.GreetingPending());
        session.CloseConnections();
        EXPECT_TRUE(server.WaitDone(5000));
        // The streamed message is built only when the check fails, so front() is never called on
        // an empty list.
        EXPECT_TRUE(server.Failures().empty()) << server.Failures().front();
    }
}

TEST(Exchange, ServerClosingBeforeTheReplyIsAMismatchWithCodeZero)
{
    DebugCapture trace;
    ScriptedServer server({ScriptStep::Reply("220 ready\r\n"), ScriptStep::Expect("TYPE I"), ScriptStep::Hangup()});
    TestSession session(true);
    ASSERT_TRUE(session.Open(server.port()));
    SOCKET control = session.Control();
    ASSERT_TRUE(session.SendFTPCommand(nullptr, 220, 130));

    // -1 as the alternative code means only 200 is accepted. The hang-up leaves no reply line, so
    // the code read is 0 and is reported as a mismatch.
    EXPECT_FALSE(session.SendFTPCommand("TYPE I", 200, -1));
    ExpectFailedWith(session, control, kUnexpected, FS_FATAL_ERROR);
    EXPECT_EQ(session.Buffer(), "");
    EXPECT_NE(trace.text().find("SendFTPCommand reply: \n"), std::string::npos);
    EXPECT_NE(trace.text().find("SendFTPCommand responce missmatch rec: 0, exp: 200\n"), std::string::npos);
}

// A reply is what RFC 959 calls one: a line, or the lines from "ddd-" to the first "ddd " of the same code.
// Nothing of one reply is ever taken as the next one, and nothing beyond a reply is read.
TEST(Exchange, RepliesAreReadWholeAndNeverSpillIntoTheNext)
{
    // 4 + 1496 + 2 = 1502 bytes, which is longer than the 1024 bytes kept of a reply line.
    const std::string longLine = "213 " + std::string(1496, 'x') + "\r\n";  // 1,502 bytes
    ScriptedServer server({
        ScriptStep::Reply(longLine),
        ScriptStep::Reply("200 after the long line\r\n"),
        ScriptStep::Reply("hello without a number\r\n"),
        ScriptStep::Reply("220-continued\r\n220 last\r\n"),
        ScriptStep::Reply("250-first\r\n 200 indented\r\n200 another code\r\n250-again\r\n250 end\r\n"),
        ScriptStep::Reply("2"),
        ScriptStep::Silent(200),
        ScriptStep::Reply("00 in pieces\r\n"),
        ScriptStep::Reply("230 the next reply stays on the connection\r\n"),
    });
    // There is no greeting call here. Each SendFTPCommand(nullptr, code) reads only the next reply
    // on the control connection and sends nothing.
    TestSession session;
    ASSERT_TRUE(session.Open(server.port()));

    struct Step {
        const char* name;
        // This is the value code holds before the call. A line without a number returns it
        // unchanged, as the 425 step shows.
        int preset;
        int code;
        std::string line;
    } steps[] = {
        {"the first 1,024 bytes of a long line", 0, 213, longLine.substr(0, 1024)},
        {"the rest of that line was dropped", 7, 200, "200 after the long line\r\n"},
        {"a line without a number leaves the code", 425, 425, "hello without a number\r\n"},
        {"a hyphen after the code opens a reply of several lines", 0, 220, "220 last\r\n"},
        {"only the same code and a blank end it", 0, 250, "250 end\r\n"},
        {"a line that arrives in pieces", 0, 200, "200 in pieces\r\n"},
    };
    // In the five-line reply, " 200" is indented and "200 " has another code, so neither ends it.
    // Only the first "250 " line ends it.
    for (const Step& step : steps) {
        int code = step.preset;
        EXPECT_TRUE(session.SendFTPCommand(nullptr, code)) << step.name;
        EXPECT_EQ(code, step.code) << step.name;
        EXPECT_EQ(session.Buffer(), step.line) << step.name;
    }
    EXPECT_EQ(session.ErrorCode(), 0u);
    char rest[64] = {};
    // Exactly the 44 bytes of the next reply remain unread. This shows that no earlier read,
    // including the one done in pieces, took bytes past its own reply.
    EXPECT_EQ(::recv(session.Control(), rest, sizeof rest - 1, 0), 44);
    EXPECT_STREQ(rest, "230 the next reply stays on the connection\r\n");
}

// A 0xFF byte is doubled on the wire, where the Telnet layer of the control connection would otherwise
// swallow it with the byte after it; the trace shows the command as given.
TEST(Exchange, CommandLinesCarryNoInnerLineBreaksAndTheTelnetEscapeIsDoubled)
{
    DebugCapture trace;
    // The server expects the inner line break removed and the 0xFF byte sent twice.
    ScriptedServer server({ScriptStep::Reply("220 ready\r\n"), ScriptStep::Expect("JPARM TOUSER \"ab\xff\xff\""),
                           ScriptStep::Reply("213 ok\r\n")});
    TestSession session(true);
    ASSERT_TRUE(session.Open(server.port()));
    ASSERT_TRUE(session.SendFTPCommand(nullptr, 220, 130));
    trace.clear();
    // Both the inner and the trailing CR LF are stripped. One CR LF is then added, as the bytes
    // the server received show.
    EXPECT_TRUE(session.SendFTPCommand("JPARM TOUSER \"a\r\nb\xff\"\r\n", 213, -1));
    session.CloseConnections();
    ASSERT_TRUE(server.WaitDone(5000));

    EXPECT_EQ(server.Received(), "JPARM TOUSER \"ab\xff\xff\"\r\n");
    EXPECT_TRUE(server.Failures().empty());
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"SendFTPCommand ", "JPARM TOUSER \"ab\xff\"", "\n",
                                                       "SendFTPCommand reply: ", "213 ok\r\n", "\n"}));
}

// The password never reaches the trace: not in PASS, and not in a reply to USER or PASS that echoes it. Such a
// reply is not kept in the buffer either once its code is taken; other replies are.
TEST(Exchange, PasswordsAreNotTracedNorKeptFromTheReplies)
{
    DebugCapture trace;
    // The server's reply to PASS echoes the password, so the masking of echoed replies is
    // exercised as well.
    ScriptedServer server({ScriptStep::Reply("130 hello\r\n220 ready\r\n"), ScriptStep::Expect("USER fax"),
                           ScriptStep::Reply("331 Password required for fax.\r\n"),
                           ScriptStep::Expect("PASS s3cr\xe9t"),
                           ScriptStep::Reply("500 'PASS s3cr\xe9t': Syntax error.\r\n"),
                           ScriptStep::Expect("TYPE I"), ScriptStep::Reply("200 ok\r\n")});
    TestSession session(true);
    ASSERT_TRUE(session.Open(server.port()));
    ASSERT_TRUE(session.SendFTPCommand(nullptr, 220, 130));
    trace.clear();
    int code = 0;
    EXPECT_TRUE(session.SendFTPCommand("USER fax", code));
    EXPECT_EQ(code, 331);
    // The reply to USER is cleared from the buffer once its code is taken, while the TYPE reply
    // below is kept.
    EXPECT_EQ(session.Buffer(), "");
    EXPECT_TRUE(session.SendFTPCommand("PASS s3cr\xe9t", code));
    EXPECT_EQ(code, 500);
    EXPECT_EQ(session.Buffer(), "");
    EXPECT_TRUE(session.SendFTPCommand("TYPE I", 200, -1));
    EXPECT_EQ(session.Buffer(), "200 ok\r\n");
    session.CloseConnections();
    ASSERT_TRUE(server.WaitDone(5000));

    EXPECT_TRUE(server.Failures().empty());
    // After the code, each character is replaced by one '*'. "Password required for fax." gives 26
    // stars, the echoed PASS reply gives 28, and the six-character password gives 6 stars in the
    // PASS line.
    EXPECT_EQ(trace.lines(),
              (std::vector<std::string>{"SendFTPCommand ", "USER fax", "\n",
                                        // the 220 that followed the 130 greeting, read past
                                        "SendFTPCommand reply: ", "220 *****\r\n", "\n",
                                        "SendFTPCommand reply: ", "331 " + std::string(26, '*') + "\r\n", "\n",
                                        "SendFTPCommand ", "PASS ******", "\n",
                                        "SendFTPCommand reply: ", "500 " + std::string(28, '*') + "\r\n", "\n",
                                        "SendFTPCommand ", "TYPE I", "\n",
                                        "SendFTPCommand reply: ", "200 ok\r\n", "\n"}));
}

// A login reply longer than the kept line: its rest is read through the buffer's spare part and dropped, and
// a password echoed there must not stay either.
TEST(Exchange, APasswordEchoedInTheTailOfAnOverlongLoginReplyIsWipedToo)
{
    // The long filler places the echoed password well past the first 1024 bytes of each reply
    // line, so it falls in the part that is read and dropped.
    const std::string password = "Tail-Qz7-Wv";
    const std::string filler(1500, 'x');
    ScriptedServer server({ScriptStep::Reply("220 ready\r\n"), ScriptStep::Expect("USER fax"),
                           ScriptStep::Reply("331 " + filler + " USER fax " + password + "\r\n"),
                           ScriptStep::Expect("PASS " + password),
                           ScriptStep::Reply("530 " + filler + " 'PASS " + password + "': Login incorrect.\r\n")});
    TestSession session;
    ASSERT_TRUE(session.Open(server.port()));
    // -1 means no code other than 220 is accepted as the greeting.
    ASSERT_TRUE(session.SendFTPCommand(nullptr, 220, -1));
    for (const std::string& command : {std::string("USER fax"), "PASS " + password}) {
        SCOPED_TRACE(command);
        int code = 0;
        EXPECT_TRUE(session.SendFTPCommand(command.c_str(), code));
        // WholeBuffer is the buffer including its spare part, not just the kept line.
        const std::string buffer = session.WholeBuffer();
        // Every 4-character slice is checked. The 11-character password gives slices at offsets 0
        // to 7, so no fragment of it may remain anywhere.
        for (size_t i = 0; i + 4 <= password.size(); ++i)
            EXPECT_EQ(buffer.find(password.substr(i, 4)), std::string::npos) << password.substr(i, 4);
    }
    session.CloseConnections();
    EXPECT_TRUE(server.WaitDone(5000));
    EXPECT_TRUE(server.Failures().empty());
}

TEST(Exchange, AbortIsNoticedAfterTheSendAndAfterTheReply)
{
    // Set before the command: the command still goes out, but no reply byte is read.
    {
        DebugCapture trace;
        ScriptedServer server({ScriptStep::Reply("220 ready\r\n"), ScriptStep::Expect("NOOP"),
                               ScriptStep::Reply("200 ok\r\n")});
        TestSession session(true);
        ASSERT_TRUE(session.Open(server.port()));
        SOCKET control = session.Control();
        ASSERT_TRUE(session.SendFTPCommand(nullptr, 220, 130));
        // The abort is requested before the command is sent, yet the server still receives NOOP.
        session.RequestAbort();
        EXPECT_FALSE(session.SendFTPCommand("NOOP", 200, -1));
        ASSERT_TRUE(server.WaitDone(5000));
        EXPECT_EQ(server.Received(), "NOOP\r\n");
        // The buffer still holds the greeting, which shows that no reply byte was read into it.
        EXPECT_EQ(session.Buffer(), "220 ready\r\n");
        ExpectFailedWith(session, control, ERROR_OPERATION_ABORTED, FS_USER_ABORT);
        EXPECT_NE(trace.text().find("CHylaFaxItem - Operation Aborted\nOnError=0X3e3\n"), std::string::npos)
            << trace.text();
    }
    // Set while the reply is awaited: the wait ends with the abort, long before the server answers.
    {
        ScriptedServer server({ScriptStep::Reply("220 ready\r\n"), ScriptStep::Expect("NOOP"),
                               ScriptStep::Silent(8000), ScriptStep::Reply("200 ok\r\n")});
        TestSession session;
        ASSERT_TRUE(session.Open(server.port()));
        SOCKET control = session.Control();
        ASSERT_TRUE(session.SendFTPCommand(nullptr, 220, 130));
        // The abort arrives about 150 ms into a wait that the server would end only after 8000 ms.
        tolvane::Thread aborter([&] {
            ::Sleep(150);
            session.RequestAbort();
        });
        EXPECT_FALSE(session.SendFTPCommand("NOOP", 200, -1));
        aborter.join();
        EXPECT_EQ(session.Buffer(), "220 ready\r\n") << "the reply was waited for";
        ExpectFailedWith(session, control, ERROR_OPERATION_ABORTED, FS_USER_ABORT);
    }
}

TEST(Exchange, OnErrorRecordsTheCodeAndClosesOnce)
{
    // given is the code passed to OnError, recorded is what it returns and stores, and status is
    // the resulting StatusId.
    struct Case {
        DWORD given;
        DWORD recorded;
        DWORD status;
        const char* trace;
    } cases[] = {
        {0, kUnexpected, FS_FATAL_ERROR, "\nOnError\n"},
        {WSAECONNRESET, WSAECONNRESET, FS_FATAL_ERROR, "\nOnError=0X2746\n"},
        {ERROR_OPERATION_ABORTED, ERROR_OPERATION_ABORTED, FS_USER_ABORT, "\nOnError=0X3e3\n"},
    };
    for (const Case& c : cases) {
        DebugCapture trace;
        ScriptedServer server({ScriptStep::Reply("220 ready\r\n")});
        TestSession session(true);
        ASSERT_TRUE(session.Open(server.port()));
        SOCKET control = session.Control();
        // A nonzero StringId is set first so that any change OnError made to it would be seen.
        session.SetStringId(1);
        trace.clear();
        EXPECT_EQ(session.OnError(c.given), c.recorded);
        ExpectFailedWith(session, control, c.recorded, c.status);
        EXPECT_EQ(session.StringId(), 1u) << "OnError leaves StringId alone";
        EXPECT_EQ(trace.text(), c.trace);
        // Closing again after OnError must not restart anything, and Windows Sockets stays ended.
        session.CloseConnections();
        EXPECT_FALSE(session.WinsockStarted());
    }
}

TEST(DataConnection, GoesToTheControlPeerWithThePortFromThePasvReply)
{
    DebugCapture trace;
    struct Case {
        const char* name;
        std::string host;
    } cases[] = {
        {"the server's own address", "127,0,0,1"},
        // Another host named in the reply is never contacted: the port is taken, the address is not.
        {"another host in the reply", "127,0,0,2"},
    };
    // In both cases the data connection goes to the control connection's peer; only the port is
    // taken from the reply.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({ScriptStep::Reply("220 ready\r\n"), ScriptStep::AcceptData(), ScriptStep::ReadData()});
        TestSession session(true);
        ASSERT_TRUE(session.Open(server.port()));
        ASSERT_TRUE(session.SendFTPCommand(nullptr, 220, 130));
        std::string reply = server.Pasv227(c.host);
        trace.clear();
        EXPECT_TRUE(session.OpenDataConnection(reply));
        EXPECT_NE(session.Data(), INVALID_SOCKET);
        EXPECT_EQ(::send(session.Data(), "page", 4, 0), 4);
        session.CloseConnections();
        ASSERT_TRUE(server.WaitDone(5000));
        EXPECT_TRUE(server.DataAccepted());
        EXPECT_EQ(server.ReceivedData(), "page");
        // rfind at position 0 checks that the trace begins with the PASV reply as received.
        EXPECT_EQ(trace.text().rfind("OpenDataConnection: PASV reply:\n" + reply + "\n", 0), 0u) << trace.text();
    }
}

TEST(DataConnection, ReplyWithoutSixNumbersFails)
{
    // The three bad replies have no parenthesis, only five numbers, and six fields that are not
    // numbers.
    const char* replies[] = {"227 Entering Passive Mode\r\n", "227 Entering Passive Mode (127,0,0,1,4)\r\n",
                             "227 (a,b,c,d,e,f)\r\n"};
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        DebugCapture trace;
        ScriptedServer server({ScriptStep::Reply("220 ready\r\n")});
        TestSession session(true);
        ASSERT_TRUE(session.Open(server.port()));
        SOCKET control = session.Control();
        trace.clear();
        EXPECT_FALSE(session.OpenDataConnection(reply));
        ExpectFailedWith(session, control, kUnexpected, FS_FATAL_ERROR);
        // All three replies yield the same "no (" trace, even those that do contain an opening
        // parenthesis. This is followed by OnError with the unexpected-error code in hex.
        EXPECT_EQ(trace.text(), std::string("OpenDataConnection: PASV reply:\n") + reply +
                                    "\nOpenDataConnection - no (\n\nOnError=0X8000ffff\n");
    }
}

}  // namespace
