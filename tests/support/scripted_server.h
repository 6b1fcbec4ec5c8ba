// A fake HylaFAX server on loopback for what a real one cannot be made to do: it plays a table of steps on
// one control connection (expect a command line, send reply bytes, stay silent, close) and records exactly
// the bytes the client sent. It can also take a passive data connection on a second port, which Pasv227()
// announces.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "tolvane/threads.h"

namespace tolvane::test {

struct ScriptStep {
    enum class Kind { ExpectLine, Send, SendPasv227, Dribble, Silence, Close, AcceptData, ReadData, CloseData };
    Kind kind;
    std::string text;
    DWORD ms = 0;
    std::size_t bytes = 0;

    // Reads one line (up to LF) and records a failure unless it equals text followed by CR LF.
    static ScriptStep Expect(std::string line) { return {Kind::ExpectLine, std::move(line), 0}; }
    // Sends these bytes as they are: partial lines, long lines, several lines at once.
    static ScriptStep Reply(std::string bytes) { return {Kind::Send, std::move(bytes), 0}; }
    // Sends Pasv227(), which names this server's own data port.
    static ScriptStep ReplyPasv227() { return {Kind::SendPasv227, {}, 0}; }
    // Sends these bytes one at a time, ms apart: a server that trickles its reply.
    static ScriptStep Dribble(std::string bytes, DWORD ms) { return {Kind::Dribble, std::move(bytes), ms}; }
    // Silence ends early when the client hangs up, and silence and dribbling when the server object goes, so
    // that a test need not sit them out.
    static ScriptStep Silent(DWORD ms) { return {Kind::Silence, {}, ms}; }
    // Closes the control connection; later steps are skipped.
    static ScriptStep Hangup() { return {Kind::Close, {}, 0}; }
    // Accepts the client's data connection (bounded wait).
    static ScriptStep AcceptData() { return {Kind::AcceptData, {}, 0}; }
    // Reads the data connection until the client closes it.
    static ScriptStep ReadData() { return {Kind::ReadData, {}, 0}; }
    // The same, taking at most `bytes` each `ms`: a server that reads slowly but steadily.
    static ScriptStep ReadDataSlowly(std::size_t bytes, DWORD ms) { return {Kind::ReadData, {}, ms, bytes}; }
    static ScriptStep CloseData() { return {Kind::CloseData, {}, 0}; }
};

class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<ScriptStep> steps);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    u_short port() const { return port_; }
    u_short dataPort() const { return dataPort_; }
    // "227 Entering Passive Mode (127,0,0,1,p1,p2)\r\n" for the data port.
    std::string Pasv227(const std::string& host = "127,0,0,1") const;

    // Waits (bounded) until the script has run and the client has closed the control connection.
    bool WaitDone(DWORD timeoutMs);
    // Every byte the client sent on the control connection, in order.
    std::string Received() const;
    std::string ReceivedData() const;
    // Steps whose expectation was not met, in words.
    std::vector<std::string> Failures() const;
    // Whether the client's data connection came from the address it was told to connect to.
    bool DataAccepted() const;

private:
    void Run();
    void Fail(std::string what);
    bool ReadLine(std::string& line);
    // False when the client hung up or the server object goes first.
    bool QuietFor(DWORD ms);

    std::vector<ScriptStep> steps_;
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET dataListener_ = INVALID_SOCKET;
    SOCKET control_ = INVALID_SOCKET;
    SOCKET data_ = INVALID_SOCKET;
    u_short port_ = 0;
    u_short dataPort_ = 0;
    HANDLE done_ = nullptr;
    HANDLE stop_ = nullptr;
    mutable tolvane::Mutex mutex_;
    std::string received_;
    std::string receivedData_;
    std::vector<std::string> failures_;
    bool dataAccepted_ = false;
    tolvane::Thread thread_;
};

// A loopback listener whose queue is full and which never accepts: a connect to it neither succeeds nor is
// refused.
class StalledListener {
public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;
    u_short port() const { return port_; }

private:
    SOCKET listener_ = INVALID_SOCKET;
    std::vector<SOCKET> fillers_;
    u_short port_ = 0;
};

// WSAStartup for the lifetime of the object.
class WinsockSession {
public:
    WinsockSession();
    ~WinsockSession();
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
};

}  // namespace tolvane::test
