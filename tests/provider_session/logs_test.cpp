// The event log and the job's debug log: exact texts, the 255-character cut, outside text never taken as a
// format, the file rebuilt by each job, and a file held by another job.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "debug_capture.h"
#include "event_capture.h"
#include "func_trace.h"
#include "log_event.h"
#include "scripted_server.h"
#include "test_session.h"
#include "trace.h"
#include "wide_trace.h"

using tolvane::test::DebugCapture;
using tolvane::test::EventCapture;

namespace {

// The one debug log path every TestSession here writes to. Tests delete it first whenever they
// need to see whether a job creates it anew.
const char kLogPath[] = "C:\\Tolvane.log";

// Reads the file in binary mode, so line ends come back byte for byte, exactly as DebugLog wrote
// them.
std::string ReadLog()
{
    std::ifstream file(kLogPath, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Any existing entry at the path counts, whether file or directory.
bool LogExists()
{
    return ::GetFileAttributesA(kLogPath) != INVALID_FILE_ATTRIBUTES;
}

TEST(LogEvent, OneEntryWithTheTextCutAt255Characters)
{
    EventCapture events(::GetModuleHandleW(nullptr));
    ASSERT_TRUE(events.installed());
    // The format directives lead the argument, so if LogEvent ever treated it as a format, the
    // stored text would differ. "Failed: " (8) plus these 306 characters gives 314, and the
    // expectation keeps only the first 255.
    const std::string outside = "%s%n%x" + std::string(300, 'y');
    LogEvent(EVENTLOG_ERROR_TYPE, "Failed: %s", outside.c_str());
    LogEvent(EVENTLOG_INFORMATION_TYPE, "Branding checked: %s", "on");

    auto reported = events.events();
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(reported[0].id, 100u);
    EXPECT_EQ(reported[0].category, 0);
    EXPECT_FALSE(reported[0].hasUserSid);
    EXPECT_EQ(reported[0].rawDataSize, 0u);
    ASSERT_EQ(reported[0].strings.size(), 1u);
    EXPECT_EQ(reported[0].strings[0], ("Failed: " + outside).substr(0, 255));
    EXPECT_EQ(reported[1].type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(reported[1].strings, std::vector<std::string>{"Branding checked: on"});
}

TEST(ConnectSocket, UnknownHostIsReportedWithTheNameUnchanged)
{
    tolvane::test::WinsockSession winsock;
    // The second name carries format directives, to show that the host name reaches both the
    // debugger and the event log unchanged.
    for (const char* host : {"nohost..invalid", "%s%n..invalid"}) {
        SCOPED_TRACE(host);
        EventCapture events(::GetModuleHandleW(nullptr));
        DebugCapture trace;
        TestSession session(true);
        ::DeleteFileA(kLogPath);
        EXPECT_EQ(session.ConnectSocket(host, 4559), INVALID_SOCKET);
        EXPECT_EQ(::WSAGetLastError(), WSAHOST_NOT_FOUND);
        const std::string text = std::string("failed to resolve host name ") + host + " to IP address\n";
        // The trace arrives as three separate pieces, with the host name passed on its own rather
        // than joined into one formatted line.
        EXPECT_EQ(trace.lines(), (std::vector<std::string>{"failed to resolve host name ", host, " to IP address\n"}));
        EXPECT_EQ(events.texts(),
                  (std::vector<std::string>{std::string("Creating FILE: ") + kLogPath, text}));
        EXPECT_EQ(events.events().back().type, EVENTLOG_ERROR_TYPE);
        // ConnectSocket leaves the session's error code at 0. The failure shows only in the
        // returned socket, the Winsock error and the two logs.
        EXPECT_EQ(session.ErrorCode(), 0u) << "the caller records the failure";
    }
}

// With logging off, nothing reaches the debugger, the event log or the disk, and the last error
// set before the call survives it.
TEST(DebugLog, OffWritesNothingAndKeepsTheLastError)
{
    ::DeleteFileA(kLogPath);
    EventCapture events(::GetModuleHandleW(nullptr));
    DebugCapture trace;
    {
        TestSession session(false);
        ::SetLastError(4242);
        session.DebugLog("text\n");
        EXPECT_EQ(::GetLastError(), 4242u);
    }
    EXPECT_TRUE(trace.lines().empty());
    EXPECT_TRUE(events.events().empty());
    EXPECT_FALSE(LogExists());
}

TEST(DebugLog, EachJobRebuildsTheFileWithExactlyItsTexts)
{
    EventCapture events(::GetModuleHandleW(nullptr));
    DebugCapture trace;
    {
        TestSession first(true);
        first.DebugLog("first job\n");
    }
    // The first job's text is on disk once its session is destroyed. The second job must replace
    // it, not append to it.
    ASSERT_EQ(ReadLog(), "first job\n");
    trace.clear();
    events.clear();
    {
        TestSession second(true);
        ::SetLastError(4242);
        second.DebugLog("SendFTPCommand ");
        EXPECT_EQ(::GetLastError(), 4242u);
        second.DebugLog("NOOP");
        second.DebugLog("\n");
        second.DebugLog("no line end");
    }
    // Texts are stored exactly as given, with no line end added, and the first job's line is gone.
    EXPECT_EQ(ReadLog(), "SendFTPCommand NOOP\nno line end");
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"SendFTPCommand ", "NOOP", "\n", "no line end"}));
    // Only the creation notice is an event; the texts themselves never go to the event log.
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_EQ(events.events()[0].type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(events.texts()[0], std::string("Creating FILE: ") + kLogPath);
}

TEST(DebugLog, AFileHeldByAnotherJobIsReportedAndTheTextsGoToTheDebuggerOnly)
{
    // Using optional lets the holder keep the file open while the late session runs, then be
    // destroyed at a chosen point so the file can be read.
    std::optional<TestSession> holder(std::in_place, true);
    holder->DebugLog("holder\n");

    EventCapture events(::GetModuleHandleW(nullptr));
    DebugCapture trace;
    {
        TestSession late(true);
        ::SetLastError(4242);
        late.DebugLog("late one\n");
        EXPECT_EQ(::GetLastError(), 4242u);
        late.DebugLog("and again\n");
    }
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"late one\n", "and again\n"}));

    char* message = nullptr;
    ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, ERROR_SHARING_VIOLATION, 0, reinterpret_cast<char*>(&message), 0, nullptr);
    // The expected event text is the path, the sharing violation code 32 in decimal and the
    // system's message for it. It is cut to 255 characters like any event text.
    std::string failure = std::string("Failed to create ") + kLogPath + ": 32 - " + (message ? message : "");
    ::LocalFree(message);
    // The late job tries to create the file only on its first text, so its second DebugLog adds no
    // event.
    ASSERT_EQ(events.events().size(), 2u) << "one creation attempt per job";
    EXPECT_EQ(events.texts()[0], std::string("Creating FILE: ") + kLogPath);
    EXPECT_EQ(events.events()[1].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(events.texts()[1], failure.substr(0, 255));

    holder->DebugLog("still mine\n");
    holder.reset();
    // Neither of the late job's texts reached the file; only the holder's two texts are in it.
    EXPECT_EQ(ReadLog(), "holder\nstill mine\n");
}

// No capture is installed here, so OutputDebugStringA runs for real and finds no debugger, which sets the
// last error. Whatever a logging call does, the caller reads its own error codes afterwards.
TEST(Logging, EveryChannelLeavesTheLastErrorAndTheWinsockErrorAlone)
{
    tolvane::test::WinsockSession winsock;
    ::DeleteFileA(kLogPath);
    // Both sessions have logging on. The second one starts while the first holds the file open, so
    // the second one's file creation fails.
    std::optional<TestSession> first(std::in_place, true);
    std::optional<TestSession> second(std::in_place, true);
    TestSession off(false);
    struct Case {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"debug log, first text: file created, event written", [&] { first->DebugLog("first\n"); }},
        {"debug log, later text", [&] { first->DebugLog("later\n"); }},
        {"debug log, file held by another job: creation fails, two events",
         [&] { second->DebugLog("held\n"); }},
        {"debug log, later text without a file", [&] { second->DebugLog("again\n"); }},
        {"debug log off", [&] { off.DebugLog("nothing\n"); }},
        {"event log", [] { LogEvent(EVENTLOG_ERROR_TYPE, "Failed to RESOLVE HylaFAX host name"); }},
        {"always-on trace", [] { Trace("Tolvane - trace\n"); }},
        {"always-on wide trace", [] { TraceWide(L"Tolvane - wide trace\n"); }},
        {"entry point frame", [] {
             CFuncTrace frame("FaxDevSend", true);
             frame.SetErrorCode(ERROR_OPERATION_ABORTED);
         }},
    };
    // Each case runs once for each of the two error values. The expected log below therefore holds
    // each of the first session's texts twice.
    for (const auto& c : cases) {
        for (int error : {WSAHOST_NOT_FOUND, WSAETIMEDOUT}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(error));
            ::WSASetLastError(error);
            c.call();
            // Only WSASetLastError was called, yet both checks must return its value. This holds
            // only if every logging channel restores the thread's last error.
            EXPECT_EQ(::GetLastError(), static_cast<DWORD>(error));
            EXPECT_EQ(::WSAGetLastError(), error);
        }
    }
    first.reset();
    second.reset();
    // None of the second session's texts appear, because it never got a file.
    EXPECT_EQ(ReadLog(), "first\nfirst\nlater\nlater\n");
}

}  // namespace
