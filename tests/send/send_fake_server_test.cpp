// What a real HylaFAX server cannot be made to do, played by a scripted server: the provider must fail each
// of these with the right code, status and event, and send nothing after the failing step.
#include <gtest/gtest.h>

#include <tolvane/config_values.h>
#include <tolvane/threads.h>
#include <tolvane/unique_any.h>

#include <algorithm>
#include <map>
#include <cstdio>

#include <memory>
#include <string>
#include <vector>

#include "heap_search.h"
#include "heap_squeeze.h"
#include "import_hook.h"
#include "scripted_server.h"
#include "send_fixture.h"
#include "winfax_standin.h"

using namespace tolvane::test;
namespace cfg = tolvane::config;

namespace {

constexpr DWORD kUnexpected = 0x8000FFFF;
using S = ScriptStep;

std::wstring WriteTempFile(const std::wstring& name, const void* bytes, DWORD size)
{
    wchar_t folder[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, folder);
    std::wstring path = std::wstring(folder) + L"tolvane-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + name;
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(file, bytes, size, &written, nullptr);
    ::CloseHandle(file);
    return path;
}

std::wstring SampleTiff()
{
    // The smallest valid TIFF the provider can prepare: header, one IFD with ImageWidth, ImageLength,
    // YResolution (196/1) and T4Options, and the rational.
    const unsigned char bytes[] = {
        'I', 'I', 42, 0, 8, 0, 0, 0,                        // header, first IFD at 8
        4, 0,                                               // 4 entries
        0x00, 0x01, 3, 0, 1, 0, 0, 0, 0xC0, 0x06, 0, 0,     // ImageWidth 1728
        0x01, 0x01, 3, 0, 1, 0, 0, 0, 0xEE, 0x08, 0, 0,     // ImageLength 2286
        0x1B, 0x01, 5, 0, 1, 0, 0, 0, 62, 0, 0, 0,          // YResolution at 62
        0x24, 0x01, 4, 0, 1, 0, 0, 0, 4, 0, 0, 0,           // T4Options
        0, 0, 0, 0,                                         // no next IFD
        196, 0, 0, 0, 1, 0, 0, 0,                           // 196/1
    };
    return WriteTempFile(L"fake.tif", bytes, sizeof bytes);
}

// The sample followed by filler up to `size` bytes, as a document too long for a connection whose peer
// never reads.
std::wstring LargeTiff(DWORD size)
{
    std::string bytes = ReadWholeFile(SampleTiff());
    bytes.resize(size, '\0');
    return WriteTempFile(L"large.tif", bytes.data(), size);
}

// The provider's select calls, each seen by g_onSelect first while it is set.
using SelectFn = int(WSAAPI*)(int, fd_set*, fd_set*, fd_set*, const timeval*);
SelectFn g_realSelect = nullptr;
std::function<void()>* g_onSelect = nullptr;

int WSAAPI WatchSelect(int n, fd_set* readable, fd_set* writable, fd_set* failed, const timeval* wait)
{
    if (g_onSelect && *g_onSelect)
        (*g_onSelect)();
    return g_realSelect(n, readable, writable, failed, wait);
}

// A loopback listener for the passive data connections. It never accepts: the kernel completes each connect
// and buffers the small upload, which is all these scripts need. A connect made to it is already waiting in
// its queue once the send has returned, so it also tells whether anyone connected.
class DataListener {
public:
    DataListener()
    {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, SOMAXCONN);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~DataListener()
    {
        ::closesocket(socket_);
        ::WSACleanup();
    }
    u_short port() const { return port_; }
    bool Connected() const
    {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket_, &readable);
        timeval now{0, 0};
        return ::select(0, &readable, nullptr, nullptr, &now) != 0;
    }
    std::string Pasv227() const
    {
        return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port_ / 256) + "," +
               std::to_string(port_ % 256) + ")\r\n";
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
    u_short port_ = 0;
};

const char kStot150[] = "150 FILE: /tmp/doc7.tif (Opening new data connection).\r\n";

// Greeting to PASV and its reply, as hfaxd answers them; the reply names the data connection's port.
std::vector<ScriptStep> Login(const ScriptStep& pasvReply)
{
    return {S::Reply("220 fake server ready.\r\n"), S::Expect("USER tolvane"), S::Reply("230 User logged in.\r\n"),
            S::Expect("TZONE LOCAL"), S::Reply("200 ok\r\n"), S::Expect("TYPE I"), S::Reply("200 ok\r\n"),
            S::Expect("MODE S"), S::Reply("200 ok\r\n"), S::Expect("FORM TIFF"), S::Reply("200 ok\r\n"),
            S::Expect("PASV"), pasvReply};
}

std::vector<ScriptStep> Login(const DataListener& data)
{
    return Login(S::Reply(data.Pasv227()));
}

// From STOT to the LASTTIME query, every line answered as hfaxd would; lastTimeReply answers the query.
std::vector<ScriptStep> UploadAndJob(const std::string& lastTimeReply)
{
    return {S::Expect("STOT"), S::Reply(kStot150), S::Reply("226 Transfer complete.\r\n"),
            S::Expect("JNEW"), S::Reply("200 New job created: jobid: 7 groupid: 7.\r\n"),
            S::Expect("JPARM FROMUSER \"Ann Sender on +49 30 1\""), S::Reply("213 ok\r\n"),
            S::Expect("JPARM NOTIFYADDR fax@example.invalid"), S::Reply("213 ok\r\n"),
            S::Expect("JPARM NOTIFY \"done\""), S::Reply("213 ok\r\n"),
            S::Expect("JPARM TOUSER \"Bea Recipient\""), S::Reply("213 ok\r\n"),
            S::Expect("JPARM LASTTIME"), S::Reply(lastTimeReply)};
}

// The job's parameters after a LASTTIME reply of 000300, every one accepted, up to the DOCUMENT line, which is
// left for the caller to answer.
std::vector<ScriptStep> JobBlock()
{
    return {S::Expect("JPARM LASTTIME 000300"), S::Reply("213 ok\r\n"),
            S::Expect("JPARM MAXDIALS 6"), S::Reply("213 ok\r\n"),
            S::Expect("JPARM MAXTRIES 3"), S::Reply("213 ok\r\n"),
            S::Expect("JPARM SCHEDPRI 127"), S::Reply("213 ok\r\n"),
            S::Expect("JPARM DIALSTRING \"030 1234\""), S::Reply("213 ok\r\n"),
            S::Expect("JPARM VRES 196"), S::Reply("213 ok\r\n"),
            S::Expect("JPARM PAGEWIDTH 215"), S::Reply("213 ok\r\n"),
            S::Expect("JPARM PAGELENGTH 296"), S::Reply("213 ok\r\n"),
            S::Expect("JPARM PAGECHOP \"default\""), S::Reply("213 ok\r\n"),
            S::Expect("JPARM CHOPTHRESHOLD 3"), S::Reply("213 ok\r\n"),
            S::Expect("JPARM DOCUMENT \"/tmp/doc7.tif\"")};
}

std::vector<ScriptStep> operator+(std::vector<ScriptStep> a, const std::vector<ScriptStep>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// True when the last line the provider sent is this one.
bool EndsWithLine(const std::string& received, const std::string& line)
{
    const std::string tail = line + "\r\n";
    return received.size() >= tail.size() && received.compare(received.size() - tail.size(), tail.size(), tail) == 0;
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

class FakeServer : public ::testing::Test {
protected:
    void SetUp() override { winfax::Reset(); }

    // The settings of every scripted send, for a server at this port, with other values on top.
    void ConfigureFor(u_short port, const std::map<std::string, std::string>& other = {})
    {
        std::map<std::string, std::string> values = {{cfg::kIPAddr, "127.0.0.1"},
                                                     {cfg::kHylafaxPort, std::to_string(port)},
                                                     {cfg::kUserName, "tolvane"},
                                                     {cfg::kNotifyEMail, "fax@example.invalid"}};
        for (const auto& [name, value] : other)
            values[name] = value;
        fx.Configure(values);
    }

    SendOutcome Run(const std::vector<ScriptStep>& steps, std::string& received)
    {
        ScriptedServer server(steps);
        ConfigureFor(server.port());
        SendOutcome out = fx.Send({SampleTiff()});
        EXPECT_TRUE(server.WaitDone(15000));
        EXPECT_EQ(server.Failures(), std::vector<std::string>{});
        received = server.Received();
        return out;
    }

    DataListener data;
    SendFixture fx;
};

TEST_F(FakeServer, ErrorPathsTheRealServerCannotProduce)
{
    std::vector<ScriptStep> stot425;
    for (int i = 0; i < 10; ++i)
        stot425 = stot425 + std::vector<ScriptStep>{S::Expect("STOT"), S::Reply("425 Cannot open data connection.\r\n")};

    struct Case {
        const char* name;
        std::vector<ScriptStep> steps;
        DWORD error;
        DWORD stringId;
        std::vector<std::string> events;
        const char* lastLine;  // the last command the provider sent
    } cases[] = {
        {"STOT answered 425 ten times", Login(data) + stot425, kUnexpected, 0, {"HylaFAX rejected STOT"}, "STOT"},
        {"150 without (", Login(data) + std::vector<ScriptStep>{S::Expect("STOT"), S::Reply("150 FILE: /tmp/doc7.tif\r\n")},
         kUnexpected, 0, {}, "STOT"},
        {"150 without /", Login(data) + std::vector<ScriptStep>{S::Expect("STOT"), S::Reply("150 FILE: doc7 (x)\r\n")},
         kUnexpected, 0, {}, "STOT"},
        {"226 never comes", Login(data) + std::vector<ScriptStep>{S::Expect("STOT"), S::Reply(kStot150), S::Silent(12000)},
         WSAETIMEDOUT, 0, {"HylaFAX rejected ftp"}, "STOT"},
        {"LASTTIME without a second number", Login(data) + UploadAndJob("213 \r\n"), kUnexpected, 0,
         {"HylaFAX rejected JPARM LASTTIME command"}, "JPARM LASTTIME"},
        {"DOCUMENT answered 213", Login(data) + UploadAndJob("213 000300\r\n") + JobBlock() +
                                      std::vector<ScriptStep>{S::Reply("213 ok\r\n")},
         kUnexpected, 1, {"HylaFAX rejected fax submission"}, "JPARM DOCUMENT \"/tmp/doc7.tif\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string received;
        SendOutcome out = Run(c.steps, received);
        ASSERT_EQ(out.statuses.size(), 2u);
        EXPECT_EQ(out.FinalStatus(), FS_FATAL_ERROR);
        EXPECT_EQ(out.FinalError(), c.error);
        EXPECT_EQ(out.FinalStringId(), c.stringId);
        EXPECT_FALSE(out.sent.ok);
        EXPECT_EQ(out.ErrorEvents(), c.events);
        // Nothing goes out after the failing step, and no QUIT.
        EXPECT_TRUE(EndsWithLine(received, c.lastLine)) << received;
        EXPECT_EQ(Count(received, "STOT\r\n"), std::string(c.name).find("ten") != std::string::npos ? 10 : 1);
    }
}

// A server that breaks the exchange in ways a sound one never would. Each reply is read whole as RFC 959
// defines it and within the reply limit however it arrives, and what does not fit the exchange ends the job
// where it stands: nothing of one reply answers the next command, and a refused fax is never reported sent.
TEST_F(FakeServer, HostileRepliesEndTheJobWhereTheyStand)
{
    auto pasv = [](const std::string& numbers) {
        std::vector<ScriptStep> steps = {S::Reply("220 ready.\r\n"), S::Expect("USER tolvane"),
                                         S::Reply("230 User logged in.\r\n")};
        for (const char* setting : {"TZONE LOCAL", "TYPE I", "MODE S", "FORM TIFF"})
            steps = steps + std::vector<ScriptStep>{S::Expect(setting), S::Reply("200 ok\r\n")};
        return steps + std::vector<ScriptStep>{S::Expect("PASV"), S::Reply("227 Entering Passive Mode (" + numbers + ")\r\n")};
    };
    const std::vector<ScriptStep> login = Login(data);
    const std::vector<ScriptStep> afterUser(login.begin() + 3, login.end());
    const std::vector<ScriptStep> untilDocument = login + UploadAndJob("213 000300\r\n") + JobBlock();
    std::string manyLines = "200-first\r\n";
    for (int i = 0; i < 150; ++i)
        manyLines += "and more\r\n";

    struct Case {
        const char* name;
        std::vector<ScriptStep> steps;
        DWORD status;
        DWORD error;
        DWORD stringId;
        std::vector<std::string> events;
        const char* lastLine;  // the last command the provider sent
    } cases[] = {
        {"a reply of several lines, then JSUBM refused",
         untilDocument + std::vector<ScriptStep>{S::Reply("200-Added document.\r\n200-Second line.\r\n200 End of reply.\r\n"),
                                                 S::Expect("JSUBM"), S::Reply("504 Cannot submit job.\r\n")},
         FS_FATAL_ERROR, kUnexpected, 1, {"HylaFAX rejected fax submission"}, "JSUBM"},
        {"replies of several lines, then accepted",
         std::vector<ScriptStep>{S::Reply("220-Welcome.\r\n220-Second line.\r\n220 ready.\r\n"), S::Expect("USER tolvane"),
                                 S::Reply("230-Hello.\r\n 230 indented, not the end\r\n230 User logged in.\r\n")} +
             afterUser + UploadAndJob("213 000300\r\n") +
             JobBlock() +
             std::vector<ScriptStep>{S::Reply("200 Added document.\r\n"), S::Expect("JSUBM"),
                                     S::Reply("200-Job 7\r\n200 Job 7 submitted.\r\n"), S::Expect("JOB DEFAULT"),
                                     S::Reply("200 ok\r\n")},
         FS_COMPLETED, 0, 0, {}, "JOB DEFAULT"},
        {"a long line whose rest looks like an answer",
         untilDocument + std::vector<ScriptStep>{S::Reply("500 " + std::string(1020, 'x') + "200 ok\r\n")},
         FS_FATAL_ERROR, kUnexpected, 1, {"HylaFAX rejected fax submission"}, "JPARM DOCUMENT \"/tmp/doc7.tif\""},
        {"a reply that never ends its line", {S::Reply("220 ready.\r\n"), S::Expect("USER tolvane"),
                                              S::Dribble("230 " + std::string(150, 'x'), 100)},
         FS_FATAL_ERROR, WSAETIMEDOUT, 0, {"HylaFAX rejected USER command"}, "USER tolvane"},
        {"a reply that never ends", {S::Reply("220 ready.\r\n"), S::Expect("USER tolvane"), S::Reply(manyLines)},
         FS_FATAL_ERROR, kUnexpected, 0, {"HylaFAX rejected USER command"}, "USER tolvane"},
        {"hung up inside a reply", {S::Reply("220 ready.\r\n"), S::Expect("USER tolvane"), S::Reply("230-Hello.\r\n"),
                                    S::Hangup()},
         FS_FATAL_ERROR, kUnexpected, 0, {"HylaFAX denies access to the specified user"}, "USER tolvane"},
        {"a PASV port number below 0", pasv("127,0,0,1,0,-1"), FS_FATAL_ERROR, kUnexpected, 0,
         {"HylaFAX rejected data connection"}, "PASV"},
        {"a PASV port number above 255", pasv("127,0,0,1,256,80"), FS_FATAL_ERROR, kUnexpected, 0,
         {"HylaFAX rejected data connection"}, "PASV"},
        {"a PASV address number above 255", pasv("127,0,0,257,4,1"), FS_FATAL_ERROR, kUnexpected, 0,
         {"HylaFAX rejected data connection"}, "PASV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string received;
        SendOutcome out = Run(c.steps, received);
        ASSERT_EQ(out.statuses.size(), 2u);
        EXPECT_EQ(out.FinalStatus(), c.status);
        EXPECT_EQ(out.FinalError(), c.error);
        EXPECT_EQ(out.FinalStringId(), c.stringId);
        EXPECT_EQ(out.sent.ok, c.status == FS_COMPLETED ? TRUE : FALSE);
        EXPECT_EQ(out.ErrorEvents(), c.events);
        EXPECT_TRUE(EndsWithLine(received, c.lastLine)) << received;
    }
}

// A cancel that comes once JSUBM has gone out: the job is killed on the same connection, and only a job the
// server withdrew is reported as cancelled. One the server keeps is reported as handed over, with a warning.
TEST_F(FakeServer, CancelAfterSubmitWithdrawsTheJobOrSaysItCameTooLate)
{
    const std::string tooLate = "Cancel came too late: HylaFAX had already accepted the fax and will send it";
    const std::vector<ScriptStep> untilJsubm =
        Login(data) + UploadAndJob("213 000300\r\n") + JobBlock() +
        std::vector<ScriptStep>{S::Reply("200 Added document.\r\n"), S::Expect("JSUBM")};
    const std::string submitted = "200 Job 7 submitted.\r\n";
    struct Case {
        const char* name;
        const char* cancelAt;  // the line whose sending the cancel accompanies
        std::vector<ScriptStep> rest;
        DWORD status;
        const char* lastLine;
    } cases[] = {
        // The server holds the reply while the cancel lands: the reply is still read, then the job is killed.
        {"withdrawn before JOB DEFAULT", "JSUBM",
         {S::Silent(200), S::Reply(submitted), S::Expect("JKILL"), S::Reply("200 Job 7 killed.\r\n")},
         FS_USER_ABORT, "JKILL"},
        {"withdrawn after JOB DEFAULT", "JOB DEFAULT",
         {S::Reply(submitted), S::Expect("JOB DEFAULT"), S::Reply("200 Current job: (default).\r\n"),
          S::Expect("JKILL 7"), S::Reply("200 Job 7 killed.\r\n")},
         FS_USER_ABORT, "JKILL 7"},
        {"kill refused", "JSUBM",
         {S::Reply(submitted), S::Expect("JKILL"), S::Reply("504 Job 7 not killed; already done.\r\n")},
         FS_COMPLETED, "JKILL"},
        {"connection lost at the kill", "JSUBM", {S::Reply(submitted), S::Expect("JKILL"), S::Hangup()},
         FS_COMPLETED, "JKILL"},
        // The cancel waits for JOB DEFAULT's reply, which never comes whole: the job cannot be withdrawn.
        {"connection lost at JOB DEFAULT", "JOB DEFAULT", {S::Reply(submitted), S::Expect("JOB DEFAULT"), S::Hangup()},
         FS_COMPLETED, "JOB DEFAULT"},
        // No job number to name once the default job is current again: nothing can be withdrawn.
        {"submit reply without a number", "JOB DEFAULT",
         {S::Reply("200 Job submitted.\r\n"), S::Expect("JOB DEFAULT"), S::Reply("200 ok\r\n")},
         FS_COMPLETED, "JOB DEFAULT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(untilJsubm + c.rest);
        ConfigureFor(server.port());
        const std::string trigger = std::string(c.cancelAt) + "\r\n";
        SendOutcome out = fx.Send({SampleTiff()}, [&](const char* bytes, int size, const std::function<void()>& abort) {
            if (std::string(bytes, static_cast<size_t>(size)) == trigger)
                abort();
        });
        EXPECT_TRUE(server.WaitDone(15000));
        EXPECT_EQ(server.Failures(), std::vector<std::string>{});
        const std::string received = server.Received();
        EXPECT_TRUE(EndsWithLine(received, c.lastLine)) << received;
        ASSERT_EQ(out.statuses.size(), 2u);
        EXPECT_EQ(out.FinalStatus(), c.status);
        if (c.status == FS_USER_ABORT) {
            EXPECT_EQ(out.FinalError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
            EXPECT_EQ(out.FinalStringId(), 1u);
            EXPECT_FALSE(out.sent.ok);
            EXPECT_EQ(out.ErrorEvents(), std::vector<std::string>{"HylaFAX rejected fax submission"});
            EXPECT_FALSE(out.HasEvent(EVENTLOG_WARNING_TYPE, tooLate));
        } else {
            EXPECT_EQ(out.FinalError(), 0u);
            EXPECT_EQ(out.FinalStringId(), 0u);
            EXPECT_TRUE(out.sent.ok);
            EXPECT_EQ(out.ErrorEvents(), std::vector<std::string>{});
            EXPECT_TRUE(out.HasEvent(EVENTLOG_WARNING_TYPE, tooLate));
        }
    }
}

// A server under load answers JSUBM and the kill late, later than a stop may want to wait but within the
// reply limit. Whether FaxDevShutdown or a cancel stopped the send, its replies are heard and the final
// record tells what the server did; a server that falls silent after JSUBM leaves the fax failed.
TEST_F(FakeServer, ALateServerAfterSubmitIsHeardWhateverStoppedTheSend)
{
    const std::vector<ScriptStep> untilJsubm =
        Login(data) + UploadAndJob("213 000300\r\n") + JobBlock() +
        std::vector<ScriptStep>{S::Reply("200 Added document.\r\n"), S::Expect("JSUBM")};
    const std::vector<ScriptStep> lateKill = {S::Silent(3000), S::Reply("200 Job 7 submitted.\r\n"),
                                              S::Expect("JKILL"), S::Silent(3000), S::Reply("200 Job 7 killed.\r\n")};
    struct Case {
        const char* name;
        bool byShutdown;
        std::vector<ScriptStep> rest;
        DWORD status;
        DWORD error;
        const char* lastLine;
    } cases[] = {
        {"shutdown, JSUBM and JKILL answered 3 s late", true, lateKill, FS_USER_ABORT, ERROR_OPERATION_ABORTED, "JKILL"},
        {"cancel, JSUBM and JKILL answered 3 s late", false, lateKill, FS_USER_ABORT, ERROR_OPERATION_ABORTED, "JKILL"},
        {"shutdown, silent after JSUBM", true, {S::Silent(12000)}, FS_FATAL_ERROR, WSAETIMEDOUT, "JSUBM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(untilJsubm + c.rest);
        ConfigureFor(server.port());
        tolvane::Thread shutdown;
        HRESULT shutdownResult = E_FAIL;
        DWORD shutdownTook = 0;
        SendOutcome out =
            fx.Send({SampleTiff()}, [&](const char* bytes, int size, const std::function<void()>& abort) {
                if (std::string(bytes, static_cast<size_t>(size)) != "JSUBM\r\n")
                    return;
                if (!c.byShutdown)
                    abort();
                else
                    shutdown = tolvane::Thread([&] {
                        const DWORD start = ::GetTickCount();
                        shutdownResult = fx.host().Shutdown();
                        shutdownTook = ::GetTickCount() - start;
                    });
            });
        if (c.byShutdown) {
            shutdown.join();
            std::printf("%s: FaxDevShutdown took %lu ms\n", c.name, shutdownTook);
            EXPECT_EQ(shutdownResult, S_OK);
            ASSERT_TRUE(fx.host().Initialize().ok);
        }
        EXPECT_TRUE(server.WaitDone(5000)) << "the connection was left open";
        EXPECT_EQ(server.Failures(), std::vector<std::string>{});
        EXPECT_TRUE(EndsWithLine(server.Received(), c.lastLine)) << server.Received();
        ASSERT_EQ(out.statuses.size(), 2u);
        EXPECT_EQ(out.FinalStatus(), c.status);
        EXPECT_EQ(out.FinalError(), c.error);
        EXPECT_EQ(out.FinalStringId(), 1u);
        EXPECT_FALSE(out.sent.ok);
        EXPECT_EQ(out.ErrorEvents(), std::vector<std::string>{"HylaFAX rejected fax submission"});
    }
}

// JSUBM was accepted, so the server holds the job and will dial it; JOB DEFAULT failing after that must not
// report the fax as failed, or the Fax service's retry would send it twice. The debug log keeps the failure.
TEST_F(FakeServer, AFailedJobDefaultAfterAnAcceptedSubmitIsStillAHandedOverFax)
{
    const std::vector<ScriptStep> untilJobDefault =
        Login(data) + UploadAndJob("213 000300\r\n") + JobBlock() +
        std::vector<ScriptStep>{S::Reply("200 Added document.\r\n"), S::Expect("JSUBM"),
                                S::Reply("200 Job 7 submitted.\r\n"), S::Expect("JOB DEFAULT")};
    struct Case {
        const char* name;
        std::vector<ScriptStep> rest;
    } cases[] = {
        {"refused", {S::Reply("500 Unknown command.\r\n")}},
        {"closed", {S::Hangup()}},
        {"hung up inside the reply", {S::Reply("200-Current job\r\n"), S::Hangup()}},
        {"silent", {S::Silent(12000)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(untilJobDefault + c.rest);
        ConfigureFor(server.port(), {{cfg::kDebug, "on"}});
        SendOutcome out = fx.Send({SampleTiff()});
        EXPECT_TRUE(server.WaitDone(5000)) << "the connection was left open";
        EXPECT_EQ(server.Failures(), std::vector<std::string>{});
        EXPECT_TRUE(EndsWithLine(server.Received(), "JOB DEFAULT")) << server.Received();
        ASSERT_EQ(out.statuses.size(), 2u);
        EXPECT_EQ(out.FinalStatus(), FS_COMPLETED);
        EXPECT_EQ(out.FinalError(), 0u);
        EXPECT_EQ(out.FinalStringId(), 0u);
        EXPECT_TRUE(out.sent.ok);
        EXPECT_EQ(out.ErrorEvents(), std::vector<std::string>{});
        const std::string log = ReadWholeFile(L"C:\\Tolvane.log");
        EXPECT_NE(log.find("JOB DEFAULT failed, but HylaFAX had already accepted the fax\n"), std::string::npos) << log;
    }
}

// A cancel that is pending when a step fails on its own does not hide that failure: only a wait the cancel
// cut short ends as cancelled.
TEST_F(FakeServer, APendingCancelKeepsTheCodeAndEventOfAStepThatFailedOnItsOwn)
{
    struct Case {
        const char* name;
        const char* host;
        const char* port;
        DWORD error;
        const char* event;
    } cases[] = {
        {"unknown host name", "nohost..invalid", "4559", WSAHOST_NOT_FOUND, "Failed to RESOLVE HylaFAX host name"},
        {"port out of range", "127.0.0.1", "70000", WSAEADDRNOTAVAIL, "Failed to connect to HylaFAX host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx.Configure({{cfg::kIPAddr, c.host},
                      {cfg::kHylafaxPort, c.port},
                      {cfg::kUserName, "tolvane"},
                      {cfg::kNotifyEMail, "fax@example.invalid"}});
        SendOutcome out = fx.Send({SampleTiff()}, {}, true);
        ASSERT_EQ(out.statuses.size(), 2u);
        EXPECT_EQ(out.FinalStatus(), FS_FATAL_ERROR);
        EXPECT_EQ(out.FinalError(), c.error);
        EXPECT_EQ(out.sent.error, c.error);
        EXPECT_NE(std::find(out.ErrorEvents().begin(), out.ErrorEvents().end(), c.event), out.ErrorEvents().end());
    }
}

// A server that takes the data connection and stops reading it: the upload fills the connection and waits.
// A cancel ends it at once, whether it lands between two blocks or while a block waits for room, and without
// one the upload fails after the send time-out of 10 seconds. Nothing follows STOT on the control connection.
TEST_F(FakeServer, AnUploadTheServerStopsReadingEndsAtACancelOrTheSendTimeOut)
{
    // Several times what the two ends' socket buffers take in (4 MB for sending and what an unread
    // connection receives, here).
    constexpr DWORD kFileSize = 16 * 1024 * 1024;
    constexpr DWORD kBlock = 4096;
    const std::wstring file = LargeTiff(kFileSize);
    enum class Cancel { AtTheFirstBlock, WhileABlockWaits, Never };
    struct Case {
        const char* name;
        Cancel cancel;
        DWORD status;
        DWORD error;
    } cases[] = {
        {"cancel between blocks", Cancel::AtTheFirstBlock, FS_USER_ABORT, ERROR_OPERATION_ABORTED},
        {"cancel while a block waits", Cancel::WhileABlockWaits, FS_USER_ABORT, ERROR_OPERATION_ABORTED},
        {"no cancel", Cancel::Never, FS_FATAL_ERROR, WSAETIMEDOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(Login(data) +
                              std::vector<ScriptStep>{S::Expect("STOT"), S::Reply(kStot150), S::Silent(40000)});
        ConfigureFor(server.port());
        bool uploading = false;
        DWORD handed = 0, cancelledAt = 0, stalledAt = 0;
        const std::function<void()>* abortJob = nullptr;
        auto cancel = [&] {
            cancelledAt = ::GetTickCount();
            (*abortJob)();
        };
        // Once a block has gone, a select on the provider's side is a block waiting for room.
        std::function<void()> onSelect = [&] {
            if (handed == 0 || stalledAt != 0)
                return;
            stalledAt = ::GetTickCount();
            if (c.cancel == Cancel::WhileABlockWaits)
                cancel();
        };
        ImportHook selects(fx.host().module(), "ws2_32.dll", "select", reinterpret_cast<void*>(&WatchSelect));
        ASSERT_TRUE(selects.installed());
        g_realSelect = reinterpret_cast<SelectFn>(selects.original());
        g_onSelect = &onSelect;
        SendOutcome out = fx.Send({file}, [&](const char* bytes, int size, const std::function<void()>& abort) {
            if (!uploading) {
                uploading = std::string(bytes, static_cast<size_t>(size)) == "STOT\r\n";
                return;
            }
            abortJob = &abort;
            handed += static_cast<DWORD>(size);
            if (c.cancel == Cancel::AtTheFirstBlock && cancelledAt == 0)
                cancel();
        });
        const DWORD returned = ::GetTickCount();
        g_onSelect = nullptr;

        ASSERT_GT(handed, 0u);
        EXPECT_LT(handed, kFileSize) << "the upload was not held up";
        if (c.cancel == Cancel::AtTheFirstBlock) {
            EXPECT_LE(handed, kBlock) << "blocks went out after the cancel";
        } else {
            ASSERT_NE(stalledAt, 0u) << "no wait on the data connection: the upload was never held up";
        }
        if (c.cancel == Cancel::Never) {
            std::printf("the stalled upload failed %lu ms after its first wait\n", returned - stalledAt);
            EXPECT_GE(returned - stalledAt, 9500u);
            // Not the send time-out once more in a lingering close over what the server never took.
            EXPECT_LT(returned - stalledAt, 16000u);
        } else {
            std::printf("%s: the send ended %lu ms after the cancel\n", c.name, returned - cancelledAt);
            EXPECT_LT(returned - cancelledAt, 5000u) << "far below the 10-second send time-out";
        }
        EXPECT_TRUE(server.WaitDone(5000)) << "the control connection was left open";
        EXPECT_EQ(server.Failures(), std::vector<std::string>{});
        EXPECT_TRUE(EndsWithLine(server.Received(), "STOT")) << server.Received();
        ASSERT_EQ(out.statuses.size(), 2u);
        EXPECT_EQ(out.FinalStatus(), c.status);
        EXPECT_EQ(out.FinalError(), c.error);
        EXPECT_FALSE(out.sent.ok);
        EXPECT_EQ(out.sent.error, c.error);
        EXPECT_EQ(out.ErrorEvents(), std::vector<std::string>{"HylaFAX rejected ftp"});
    }
    ::DeleteFileW(file.c_str());
}

// A server that lets the whole document into its connection's buffers and then reads it slowly, or never.
// The wait for it to take the rest hears a cancel and FaxDevShutdown within a wait slice or two. Without them
// a server that never takes it fails the fax only once it has had 10 s to take the rest and 10 s to answer,
// and a slow but steady reader completes with every byte stored.
TEST_F(FakeServer, TheWaitForTheServerToTakeTheDocumentHearsTheCancel)
{
    // Fits the buffers of the two ends: every block is sent at once, and only the server's reading is waited
    // for.
    constexpr DWORD kUnreadSize = 256 * 1024;
    // About 3 s at 8 KB each 50 ms.
    constexpr DWORD kSlowSize = 480 * 1024;
    const std::vector<ScriptStep> upload = UploadAndJob("213 000300\r\n");
    const std::vector<ScriptStep> afterTransfer =
        std::vector<ScriptStep>(upload.begin() + 3, upload.end()) + JobBlock() +
        std::vector<ScriptStep>{S::Reply("200 Added document.\r\n"), S::Expect("JSUBM"),
                                S::Reply("200 Job 7 submitted.\r\n"), S::Expect("JOB DEFAULT"),
                                S::Reply("200 Current job: (default).\r\n")};
    const std::vector<ScriptStep> untilData = Login(S::ReplyPasv227()) +
        std::vector<ScriptStep>{S::Expect("STOT"), S::Reply(kStot150), S::AcceptData()};
    enum class Stop { Cancel, Shutdown, None };
    struct Case {
        const char* name;
        DWORD size;
        std::vector<ScriptStep> rest;
        Stop stop;
        DWORD status;
        DWORD error;
    } cases[] = {
        {"never read, cancelled", kUnreadSize, {S::Silent(40000)}, Stop::Cancel, FS_USER_ABORT,
         ERROR_OPERATION_ABORTED},
        {"never read, FaxDevShutdown", kUnreadSize, {S::Silent(40000)}, Stop::Shutdown, FS_USER_ABORT,
         ERROR_OPERATION_ABORTED},
        {"never read", kUnreadSize, {S::Silent(40000)}, Stop::None, FS_FATAL_ERROR, WSAETIMEDOUT},
        {"read slowly", kSlowSize,
         std::vector<ScriptStep>{S::ReadDataSlowly(8192, 50), S::Reply("226 Transfer complete.\r\n")} + afterTransfer,
         Stop::None, FS_COMPLETED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring file = LargeTiff(c.size);
        ScriptedServer server(untilData + c.rest);
        ConfigureFor(server.port());
        bool uploading = false;
        DWORD handed = 0, lastBlockAt = 0, stoppedAt = 0, shutdownTook = 0;
        HRESULT shutdownResult = E_FAIL;
        // A second after the last block, from a thread of its own: whatever the provider is doing by then.
        tolvane::unique_handle sendReturned(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        tolvane::Thread stopper;
        SendOutcome out = fx.Send({file}, [&](const char* bytes, int size, const std::function<void()>& abort) {
            if (!uploading) {
                uploading = std::string(bytes, static_cast<size_t>(size)) == "STOT\r\n";
                return;
            }
            handed += static_cast<DWORD>(size);
            if (handed < c.size || lastBlockAt != 0)
                return;
            lastBlockAt = ::GetTickCount();
            if (c.stop == Stop::None)
                return;
            stopper = tolvane::Thread([&, abortJob = &abort] {
                if (::WaitForSingleObject(sendReturned.get(), 1000) != WAIT_TIMEOUT)
                    return;
                stoppedAt = ::GetTickCount();
                if (c.stop == Stop::Cancel) {
                    (*abortJob)();
                } else {
                    shutdownResult = fx.host().Shutdown();
                    shutdownTook = ::GetTickCount() - stoppedAt;
                }
            });
        });
        const DWORD returned = ::GetTickCount();
        ::SetEvent(sendReturned.get());
        stopper.join();
        if (c.stop == Stop::Shutdown) {
            EXPECT_EQ(shutdownResult, S_OK);
            ASSERT_TRUE(fx.host().Initialize().ok);
        }

        ASSERT_NE(lastBlockAt, 0u) << "the document's last block never went out";
        ASSERT_NE(c.stop != Stop::None, stoppedAt == 0) << "the send ended before it was stopped";
        switch (c.stop) {
        case Stop::Cancel:
            std::printf("%s: the send ended %lu ms after the cancel\n", c.name, returned - stoppedAt);
            EXPECT_LT(returned - stoppedAt, 2000u);
            break;
        case Stop::Shutdown:
            std::printf("%s: FaxDevShutdown took %lu ms\n", c.name, shutdownTook);
            EXPECT_LT(shutdownTook, 2000u);
            break;
        case Stop::None:
            std::printf("%s: the send ended %lu ms after the last block\n", c.name, returned - lastBlockAt);
            if (c.status != FS_COMPLETED) {
                EXPECT_GE(returned - lastBlockAt, 19500u);
                EXPECT_LT(returned - lastBlockAt, 25000u);
            }
            break;
        }
        EXPECT_TRUE(server.WaitDone(5000)) << "the control connection was left open";
        EXPECT_EQ(server.Failures(), std::vector<std::string>{});
        ASSERT_EQ(out.statuses.size(), 2u);
        EXPECT_EQ(out.FinalStatus(), c.status);
        EXPECT_EQ(out.FinalError(), c.error);
        EXPECT_EQ(out.sent.ok, c.status == FS_COMPLETED);
        if (c.status == FS_COMPLETED) {
            // The document as the preparation left it, every byte.
            const std::string document = ReadWholeFile(file);
            EXPECT_TRUE(server.ReceivedData() == document) << "the server stored " << server.ReceivedData().size()
                                                           << " of " << document.size() << " bytes";
            EXPECT_EQ(out.ErrorEvents(), std::vector<std::string>{});
        } else {
            EXPECT_TRUE(EndsWithLine(server.Received(), "STOT")) << server.Received();
            EXPECT_EQ(out.ErrorEvents(), std::vector<std::string>{"HylaFAX rejected ftp"});
        }
        ::DeleteFileW(file.c_str());
    }
}

// The local fax server is asked for its Branding setting and let go before the answer is reported.
TEST_F(FakeServer, BrandingIsReportedOnceTheFaxServerConnectionIsClosed)
{
    std::string received;
    SendOutcome out = Run({S::Reply("421 Service not available.\r\n")}, received);
    int reported = 0;
    for (const LoggedEvent& e : out.events) {
        if (e.text.rfind("Branding checked: ", 0) == 0) {
            ++reported;
            EXPECT_EQ(e.openFaxHandles, 0u) << e.text;
        }
    }
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(winfax::GetDword(L"CloseCalls"), 1u);
}

// A server that echoes the password in its reply to PASS: the debug log shows that reply masked, as it shows
// the command, no event holds the password, and the service heap keeps no piece of it once the job has ended.
TEST_F(FakeServer, APasswordEchoedByTheServerIsNeitherLoggedNorKept)
{
    const std::string password = "Echo-Qx7 secret Wz9";
    const std::string pass = "PASS \"" + password + "\"";
    const std::string echo = "530 '" + pass + "': Login incorrect.\r\n";
    ScriptedServer server({S::Reply("220 fake server ready.\r\n"), S::Expect("USER tolvane"),
                           S::Reply("331 Password required for tolvane.\r\n"), S::Expect(pass), S::Reply(echo)});
    fx.Configure({{cfg::kIPAddr, "127.0.0.1"},
                  {cfg::kHylafaxPort, std::to_string(server.port())},
                  {cfg::kUserName, "tolvane"},
                  {cfg::kPassword, password},
                  {cfg::kNotifyEMail, "fax@example.invalid"},
                  {cfg::kDebug, "on"}});
    SendOutcome out = fx.Send({SampleTiff()});
    EXPECT_TRUE(server.WaitDone(5000));
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
    EXPECT_EQ(out.FinalStatus(), FS_FATAL_ERROR);
    EXPECT_EQ(out.FinalError(), kUnexpected);
    EXPECT_EQ(out.ErrorEvents(), std::vector<std::string>{"HylaFAX rejected password"});

    const std::string log = ReadWholeFile(L"C:\\Tolvane.log");
    EXPECT_NE(log.find("SendFTPCommand PASS " + std::string(pass.size() - 5, '*') + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("SendFTPCommand reply: 530 " + std::string(echo.size() - 6, '*') + "\r\n\n"),
              std::string::npos)
        << log;
    for (size_t i = 0; i + 5 <= password.size(); ++i) {
        const std::string piece = password.substr(i, 5);
        EXPECT_EQ(log.find(piece), std::string::npos) << piece;
        for (const LoggedEvent& e : out.events)
            EXPECT_EQ(e.text.find(piece), std::string::npos) << e.text;
    }
    EXPECT_EQ(SecretPiecesInHeap(fx.host().heap(), password, 5), std::vector<std::string>{});
}

// A document in which no directory describes a page (none has both ImageWidth and ImageLength) would be
// taken by the server and the job would end as sent with nothing for the recipient. It is refused before
// the server is contacted, with the file as it was, whether the debug log is on or off.
TEST(NoPage, ADocumentWithoutAPageFailsBeforeAnyConnection)
{
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"first IFD offset 0", std::string("II*\0\0\0\0\0", 8)},
        {"one directory without entries", std::string("II*\0\x08\0\0\0" "\0\0" "\0\0\0\0", 14)},
        // Each directory has one dimension only: width in the first, length in the second.
        {"a chain of directories without both dimensions",
         std::string("II*\0\x08\0\0\0"
                     "\x01\0" "\x00\x01\x03\0\x01\0\0\0\xC0\x06\0\0" "\x1A\0\0\0"
                     "\x01\0" "\x01\x01\x03\0\x01\0\0\0\xEE\x08\0\0" "\0\0\0\0",
                     8 + 18 + 18)},
    };
    SendFixture fx;
    for (const Case& c : cases) {
        const std::wstring file = WriteTempFile(L"nopage.tif", c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
        for (const char* debug : {"off", "on"}) {
            SCOPED_TRACE(std::string(c.name) + ", Debug " + debug);
            winfax::Reset();
            DataListener server;
            ASSERT_NE(server.port(), 0);
            fx.Configure({{cfg::kIPAddr, "127.0.0.1"},
                          {cfg::kHylafaxPort, std::to_string(server.port())},
                          {cfg::kUserName, "tolvane"},
                          {cfg::kNotifyEMail, "fax@example.invalid"},
                          {cfg::kDebug, debug}});
            SendOutcome out = fx.Send({file});

            EXPECT_FALSE(server.Connected()) << "the provider connected to the server";
            ASSERT_EQ(out.statuses.size(), 2u);
            EXPECT_EQ(out.statuses.front().StatusId, FS_INITIALIZING);
            EXPECT_EQ(out.FinalStatus(), FS_FATAL_ERROR);
            EXPECT_EQ(out.FinalError(), static_cast<DWORD>(ERROR_INVALID_DATA));
            EXPECT_EQ(out.FinalStringId(), 0u);
            EXPECT_FALSE(out.sent.ok);
            EXPECT_EQ(out.sent.error, static_cast<DWORD>(ERROR_INVALID_DATA));
            EXPECT_EQ(out.ErrorEvents(),
                      std::vector<std::string>{"Tolvane refused the fax: its tiff file holds no page"});
            EXPECT_EQ(ReadWholeFile(file), c.bytes);
            if (std::string(debug) == "on") {
                const std::string log = ReadWholeFile(L"C:\\Tolvane.log");
                EXPECT_NE(log.find("tiff file holds no page\n"), std::string::npos) << log;
            }
        }
        ::DeleteFileW(file.c_str());
    }
}

// The service heap runs dry in the middle of the login: a string of the send cannot be allocated. The send
// fails, and its connection to the server is closed all the same rather than left open for good.
TEST(FakeServerOutOfMemory, HeapRunningDryInTheLoginStillClosesTheConnection)
{
    winfax::Reset();
    ScriptedServer server({S::Reply("220 fake server ready.\r\n"), S::Expect("USER tolvane"),
                           S::Reply("331 Password required for tolvane.\r\n")});
    SendFixture fx(256 * 1024);
    fx.Configure({{cfg::kIPAddr, "127.0.0.1"},
                  {cfg::kHylafaxPort, std::to_string(server.port())},
                  {cfg::kUserName, "tolvane"},
                  // Longer than a string holds without a block of its own.
                  {cfg::kPassword, "a-password-of-thirty-characters"},
                  {cfg::kNotifyEMail, "fax@example.invalid"}});
    std::unique_ptr<HeapSqueeze> squeeze;
    SendOutcome out = fx.Send({SampleTiff()}, [&](const char* data, int size, const std::function<void()>&) {
        if (!squeeze && std::string(data, static_cast<size_t>(size)) == "USER tolvane\r\n") {
            squeeze = std::make_unique<HeapSqueeze>(fx.host().heap(), 1);
            EXPECT_TRUE(squeeze->ok());
        }
    });
    squeeze.reset();
    ASSERT_NE(out.statuses.size(), 0u);
    EXPECT_EQ(out.statuses.front().StatusId, FS_INITIALIZING);
    EXPECT_FALSE(out.sent.ok);
    EXPECT_EQ(out.sent.error, kUnexpected);
    EXPECT_TRUE(server.WaitDone(5000)) << "the control connection was left open";
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
    EXPECT_EQ(server.Received(), "USER tolvane\r\n");
}

// A chain of more IFDs than the service heap can remember as visited: the preparation fails with
// E_OUTOFMEMORY, as a directory it cannot hold does, and the send ends cleanly after STOT.
TEST(FakeServerOutOfMemory, AChainLongerThanTheHeapCanRememberFailsTheFax)
{
    winfax::Reset();
    // Directories without entries, 6 bytes each, chained front to back.
    constexpr DWORD kIfds = 30000;
    std::string bytes("II*\0\x08\0\0\0", 8);
    for (DWORD i = 0; i < kIfds; ++i) {
        const DWORD next = i + 1 < kIfds ? 8 + 6 * (i + 1) : 0;
        bytes += std::string(2, '\0');
        for (int b = 0; b < 4; ++b)
            bytes += static_cast<char>(next >> (8 * b));
    }
    const std::wstring file = WriteTempFile(L"chain.tif", bytes.data(), static_cast<DWORD>(bytes.size()));
    DataListener data;
    ScriptedServer server(Login(data) + std::vector<ScriptStep>{S::Expect("STOT"), S::Reply(kStot150)});
    SendFixture fx(256 * 1024);
    fx.Configure({{cfg::kIPAddr, "127.0.0.1"},
                  {cfg::kHylafaxPort, std::to_string(server.port())},
                  {cfg::kUserName, "tolvane"},
                  {cfg::kNotifyEMail, "fax@example.invalid"}});
    SendOutcome out = fx.Send({file});
    EXPECT_TRUE(server.WaitDone(15000));
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
    EXPECT_TRUE(EndsWithLine(server.Received(), "STOT")) << server.Received();
    ASSERT_EQ(out.statuses.size(), 2u);
    EXPECT_EQ(out.FinalStatus(), FS_FATAL_ERROR);
    EXPECT_EQ(out.FinalError(), static_cast<DWORD>(E_OUTOFMEMORY));
    EXPECT_EQ(out.sent.error, static_cast<DWORD>(E_OUTOFMEMORY));
    EXPECT_EQ(out.ErrorEvents(), std::vector<std::string>{"Tolvane failed to access tiff file"});
    ::DeleteFileW(file.c_str());
}

}  // namespace
