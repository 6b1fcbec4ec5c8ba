/*
 * Plays a ScriptStep table as a fake server on a background thread. The constructor opens a
 * control listener and a data listener on loopback ports the system picks, then starts Run().
 * Run() accepts one control connection, works through the steps in order, drains whatever the
 * client still sends, and finally sets done_. Received bytes and failure texts go into members
 * guarded by one mutex, which the const accessors copy out. The manual-reset stop_ event cuts
 * waits short, and if Run() has not finished within two seconds the destructor shuts the sockets
 * down so blocking receives return before the join.
 */
#include "scripted_server.h"

#include <algorithm>
#include <cstdio>

#include "tolvane/threads.h"

namespace tolvane::test {

namespace {

// Bounds each accept and, through SO_RCVTIMEO, each blocking receive, so a client that never acts
// cannot hold the thread indefinitely.
constexpr DWORD kStepTimeoutMs = 15000;

// Binds to port 0 so the system picks a free port, which getsockname reads back into port. On any
// failure the socket is closed, port becomes 0 and INVALID_SOCKET is returned.
SOCKET Listen(u_short& port, int backlog)
{
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, backlog) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (s != INVALID_SOCKET)
            ::closesocket(s);
        port = 0;
        return INVALID_SOCKET;
    }
    port = ntohs(address.sin_port);
    return s;
}

// Accepts one connection within timeoutMs.
SOCKET AcceptWithin(SOCKET listener, DWORD timeoutMs)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    // Splits milliseconds into seconds and microseconds: 15000 gives {15, 0}, and 2500 would give
    // {2, 500000}.
    timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
    // Winsock ignores the first argument of select. A result of exactly 1 means a connection is
    // pending, while 0 (timeout) or SOCKET_ERROR gives up.
    if (::select(0, &readable, nullptr, nullptr, &wait) != 1)
        return INVALID_SOCKET;
    SOCKET s = ::accept(listener, nullptr, nullptr);
    if (s != INVALID_SOCKET) {
        DWORD timeout = kStepTimeoutMs;
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    }
    return s;
}

// The socket is reset through the reference, so a second call, as in the destructor after Run()
// closed control_, does nothing.
void CloseSocket(SOCKET& s)
{
    if (s != INVALID_SOCKET) {
        ::closesocket(s);
        s = INVALID_SOCKET;
    }
}

}  // namespace

WinsockSession::WinsockSession()
{
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
}

WinsockSession::~WinsockSession()
{
    ::WSACleanup();
}

// Each instance makes its own WSAStartup call, balanced by WSACleanup in the destructor. Both
// events are manual-reset, so once set they answer every later wait.
ScriptedServer::ScriptedServer(std::vector<ScriptStep> steps) : steps_(std::move(steps))
{
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = Listen(port_, 1);
    dataListener_ = Listen(dataPort_, 1);
    done_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Started last, because Run() uses the listeners, events and steps set up above.
    thread_ = tolvane::Thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer()
{
    ::SetEvent(stop_);
    // stop_ has already cut any silence or dribble short; the two seconds are for the rest of the
    // script and the final drain.
    if (!WaitDone(2000)) {
        // Unblocks a thread still waiting on a socket whose client never closed it.
        if (control_ != INVALID_SOCKET)
            ::shutdown(control_, SD_BOTH);
        if (data_ != INVALID_SOCKET)
            ::shutdown(data_, SD_BOTH);
    }
    // The listeners can close before the join, but control_ and data_ are closed only after it,
    // because Run() uses them until it returns.
    CloseSocket(listener_);
    CloseSocket(dataListener_);
    if (thread_.joinable())
        thread_.join();
    CloseSocket(control_);
    CloseSocket(data_);
    ::CloseHandle(done_);
    ::CloseHandle(stop_);
    ::WSACleanup();
}

// PASV names the port as high byte then low byte: port 50000 gives 195 and 80, since 195 × 256 +
// 80 = 50000.
std::string ScriptedServer::Pasv227(const std::string& host) const
{
    char text[128];
    std::snprintf(text, sizeof text, "227 Entering Passive Mode (%s,%u,%u)\r\n", host.c_str(), dataPort_ / 256,
                  dataPort_ % 256);
    return text;
}

bool ScriptedServer::WaitDone(DWORD timeoutMs)
{
    return ::WaitForSingleObject(done_, timeoutMs) == WAIT_OBJECT_0;
}

std::string ScriptedServer::Received() const
{
    std::lock_guard<tolvane::Mutex> lock(mutex_);
    return received_;
}

std::string ScriptedServer::ReceivedData() const
{
    std::lock_guard<tolvane::Mutex> lock(mutex_);
    return receivedData_;
}

std::vector<std::string> ScriptedServer::Failures() const
{
    std::lock_guard<tolvane::Mutex> lock(mutex_);
    return failures_;
}

bool ScriptedServer::DataAccepted() const
{
    std::lock_guard<tolvane::Mutex> lock(mutex_);
    return dataAccepted_;
}

void ScriptedServer::Fail(std::string what)
{
    std::lock_guard<tolvane::Mutex> lock(mutex_);
    failures_.push_back(std::move(what));
}

// Reads one byte per recv so that nothing past the LF is consumed and lost to the next step. Every
// byte, including a partial line, also goes into received_. Returns false on close, error or
// receive timeout, and leaves what arrived in line.
bool ScriptedServer::ReadLine(std::string& line)
{
    line.clear();
    for (;;) {
        char byte;
        int got = ::recv(control_, &byte, 1, 0);
        if (got != 1)
            return false;
        {
            std::lock_guard<tolvane::Mutex> lock(mutex_);
            received_ += byte;
        }
        line += byte;
        if (byte == '\n')
            return true;
    }
}

// Polls in slices of at most 50 ms so that stop_ is checked often. The unsigned DWORD subtraction
// keeps elapsed right even when GetTickCount wraps.
bool ScriptedServer::QuietFor(DWORD ms)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        const DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= ms)
            return true;
        // With 120 ms asked and 100 elapsed, the slice is 20 ms.
        const DWORD slice = std::min<DWORD>(ms - elapsed, 50);
        if (::WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0)
            return false;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(control_, &readable);
        timeval wait{0, static_cast<long>(slice * 1000)};
        if (::select(0, &readable, nullptr, nullptr, &wait) != 1)
            continue;
        // What the client sends meanwhile stays for the next step; only its hang-up ends the silence.
        char byte;
        // MSG_PEEK leaves a waiting byte in place; recv returning 0 (orderly close) or an error
        // means the client is gone. The Sleep keeps a pending byte, which select reports at once,
        // from turning the loop into a busy spin.
        if (::recv(control_, &byte, 1, MSG_PEEK) <= 0)
            return false;
        ::Sleep(slice);
    }
}

void ScriptedServer::Run()
{
    // Even without a control connection, done_ is set below, so WaitDone returns at once instead
    // of waiting out its timeout.
    control_ = AcceptWithin(listener_, kStepTimeoutMs);
    if (control_ == INVALID_SOCKET) {
        Fail("no control connection");
        ::SetEvent(done_);
        return;
    }
    bool open = true;
    for (const ScriptStep& step : steps_) {
        if (!open)
            break;
        switch (step.kind) {
        case ScriptStep::Kind::ExpectLine: {
            std::string line;
            bool complete = ReadLine(line);
            // The line must end in CR LF. A bare LF, or a line cut off by close or timeout, is a
            // failure, and the text notes the missing end.
            if (!complete || line != step.text + "\r\n")
                Fail("expected \"" + step.text + "\", got \"" + line + "\"" + (complete ? "" : " (no line end)"));
            break;
        }
        case ScriptStep::Kind::Send:
        case ScriptStep::Kind::SendPasv227: {
            const std::string text = step.kind == ScriptStep::Kind::Send ? step.text : Pasv227();
            if (::send(control_, text.data(), static_cast<int>(text.size()), 0) != static_cast<int>(text.size()))
                Fail("could not send \"" + text + "\"");
            break;
        }
        case ScriptStep::Kind::Dribble:
            for (char byte : step.text) {
                // Waiting on stop_ for step.ms is also the pause before each byte, so a server
                // object that goes stops the trickle partway instead of finishing it.
                if (::WaitForSingleObject(stop_, step.ms) == WAIT_OBJECT_0) {
                    open = false;
                    break;
                }
                // A client that gives up on the trickle and hangs up is what such a step is for.
                if (::send(control_, &byte, 1, 0) != 1) {
                    open = false;
                    break;
                }
            }
            break;
        case ScriptStep::Kind::Silence:
            if (!QuietFor(step.ms))
                open = false;
            break;
        // Setting open to false skips the remaining steps and the drain after the loop, since the
        // socket is gone.
        case ScriptStep::Kind::Close:
            ::shutdown(control_, SD_BOTH);
            CloseSocket(control_);
            open = false;
            break;
        case ScriptStep::Kind::AcceptData:
            data_ = AcceptWithin(dataListener_, kStepTimeoutMs);
            if (data_ == INVALID_SOCKET) {
                Fail("no data connection");
            } else {
                std::lock_guard<tolvane::Mutex> lock(mutex_);
                dataAccepted_ = true;
            }
            break;
        case ScriptStep::Kind::ReadData: {
            char block[4096];
            // A step.bytes of 0 reads freely in 4096-byte blocks. Otherwise each recv asks for at
            // most step.bytes, capped at the block size.
            const int take = step.bytes == 0 ? static_cast<int>(sizeof block)
                                             : static_cast<int>(std::min(step.bytes, sizeof block));
            int got;
            std::size_t inSlice = 0;
            // Ends when the client closes the data connection (recv returns 0), on error or
            // timeout, or at once when no data connection was accepted.
            while (data_ != INVALID_SOCKET && (got = ::recv(data_, block, take, 0)) > 0) {
                {
                    std::lock_guard<tolvane::Mutex> lock(mutex_);
                    receivedData_.append(block, static_cast<size_t>(got));
                }
                inSlice += static_cast<std::size_t>(got);
                // Once a slice of step.bytes has arrived, the thread pauses step.ms:
                // ReadDataSlowly(1000, 100) takes about 1000 bytes per 100 ms. stop_ ends both the
                // pause and the step.
                if (step.bytes != 0 && inSlice >= step.bytes) {
                    inSlice = 0;
                    if (::WaitForSingleObject(stop_, step.ms) == WAIT_OBJECT_0)
                        break;
                }
            }
            break;
        }
        case ScriptStep::Kind::CloseData:
            CloseSocket(data_);
            break;
        }
    }
    // Everything else the client sends, until it closes: the record must hold every byte it sent.
    if (open) {
        // Reached only while the script left the connection open. The drain ends on client close,
        // error, or the receive timeout set at accept.
        char block[4096];
        int got;
        while ((got = ::recv(control_, block, sizeof block, 0)) > 0) {
            std::lock_guard<tolvane::Mutex> lock(mutex_);
            received_.append(block, static_cast<size_t>(got));
        }
    }
    ::SetEvent(done_);
}

// Listens with a backlog of 0 and never accepts, then fills the queue with eight loopback
// connects. The 200 ms sleep gives their handshakes time to settle before a test connects.
StalledListener::StalledListener()
{
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    u_short port = 0;
    SOCKET s = Listen(port, 0);
    if (s == INVALID_SOCKET)
        return;
    listener_ = s;
    port_ = port;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Fill the accept queue; once it is full the host drops further connection attempts unanswered.
    for (int i = 0; i < 8; ++i) {
        SOCKET filler = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // Non-blocking, so a connect left unanswered by the full queue does not block the
        // constructor.
        u_long nonBlocking = 1;
        ::ioctlsocket(filler, FIONBIO, &nonBlocking);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers_.push_back(filler);
    }
    ::Sleep(200);
}

StalledListener::~StalledListener()
{
    for (SOCKET filler : fillers_)
        ::closesocket(filler);
    if (listener_ != INVALID_SOCKET)
        ::closesocket(listener_);
    ::WSACleanup();
}

}  // namespace tolvane::test
