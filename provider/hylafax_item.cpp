#include "hylafax_item.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log_event.h"
#include "secret_string.h"
#include "winsock_use.h"

namespace {
constexpr DWORD kConnectWaitMs = 5000;
// Each reply must arrive whole within this, however its bytes trickle in.
constexpr DWORD kReplyLimitMs = CHylaFaxItem::kSocketLimitMs;
// How often a wait on the server looks at the abort flag.
constexpr DWORD kWaitSliceMs = 200;
// The control connection speaks Telnet: a 0xFF byte is its command escape and reaches hfaxd's parser only
// when doubled; sent single it takes the next byte with it.
constexpr char kTelnetIac = '\xFF';

bool IsLoginCommand(const char* command)
{
    return std::strncmp(command, "USER ", 5) == 0 || std::strncmp(command, "PASS ", 5) == 0;
}

// The three digits and the hyphen that open a multi-line reply (RFC 959, 4.2); its code in code.
bool OpensMultiLineReply(const char* line, int& code)
{
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return false;
    }
    if (line[3] != '-')
        return false;
    code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    return true;
}

// The line that ends a multi-line reply begins with the same three digits and a space.
bool EndsMultiLineReply(const char* line, int code)
{
    char start[5];
    std::snprintf(start, sizeof start, "%03d ", code);
    return std::strncmp(line, start, 4) == 0;
}

// A reply shown as the command that caused it is: its code stays, one asterisk stands for each further
// character, and its line end stays.
std::string MaskedReply(const char* reply)
{
    const char* p = reply;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (*p == ' ' || *p == '-')
        ++p;
    const char* end = reply + std::strlen(reply);
    const char* lineEnd = end;
    while (lineEnd > p && (lineEnd[-1] == '\r' || lineEnd[-1] == '\n'))
        --lineEnd;
    return std::string(reply, p) + std::string(static_cast<size_t>(lineEnd - p), '*') + std::string(lineEnd, end);
}
}  // namespace

CHylaFaxItem::CHylaFaxItem(HANDLE completionPort, ULONG_PTR completionKey) noexcept
    : CFaxItem(completionPort, completionKey),
      m_sockControl(INVALID_SOCKET),
      m_sockData(INVALID_SOCKET),
      m_buffer{},
      m_bDebugLog(false),
      m_bWinsockStarted(false),
      m_bGreetingPending(false),
      m_bHoldAborts(false),
      m_hLogFile(INVALID_HANDLE_VALUE),
      m_bLogOpenTried(false)
{
}

CHylaFaxItem::~CHylaFaxItem()
{
    if (m_hLogFile != INVALID_HANDLE_VALUE)
        ::CloseHandle(m_hLogFile);
}

void CHylaFaxItem::OnAbandon()
{
    // Another job's debug log could not be created while this one held the file open without sharing.
    if (m_hLogFile != INVALID_HANDLE_VALUE) {
        ::CloseHandle(m_hLogFile);
        m_hLogFile = INVALID_HANDLE_VALUE;
    }
}

bool CHylaFaxItem::Receive(FAX_RECEIVE* faxReceive)
{
    return false;
}

SOCKET CHylaFaxItem::ConnectSocket(const char* host, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port & 0xFFFF));
    address.sin_addr.s_addr = inet_addr(host);
    if (address.sin_addr.s_addr == INADDR_NONE) {
        hostent* entry = gethostbyname(host);
        if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list[0]) {
            int error = entry ? WSAHOST_NOT_FOUND : ::WSAGetLastError();
            DebugLog("failed to resolve host name ");
            DebugLog(host);
            DebugLog(" to IP address\n");
            std::string text = std::string("failed to resolve host name ") + host + " to IP address\n";
            LogEvent(EVENTLOG_ERROR_TYPE, "%s", text.c_str());
            ::WSASetLastError(error);
            return INVALID_SOCKET;
        }
        std::memcpy(&address.sin_addr, entry->h_addr_list[0], sizeof address.sin_addr);
    }

    SOCKET sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock == INVALID_SOCKET)
        return INVALID_SOCKET;

    // Closes the socket on a failed step, keeping that step's error as the thread's last error.
    auto fail = [&sock](int error) {
        CloseSocket(sock, SocketClose::Drop);
        ::WSASetLastError(error);
        return INVALID_SOCKET;
    };

    u_long nonBlocking = 1;
    if (::ioctlsocket(sock, FIONBIO, &nonBlocking) != 0)
        return fail(::WSAGetLastError());
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = ::WSAGetLastError();
        if (error != WSAEWOULDBLOCK && error != WSA_IO_PENDING)
            return fail(error);
        switch (WaitForSocket(sock, true, ::GetTickCount(), kConnectWaitMs)) {
        case SocketWait::Ready:
            break;
        case SocketWait::Aborted:
            return fail(static_cast<int>(ABORT_ERROR_CODE));
        case SocketWait::TimedOut:
            return fail(WSAETIMEDOUT);
        case SocketWait::Failed:
            return fail(::WSAGetLastError());
        }
    }
    u_long blocking = 0;
    if (::ioctlsocket(sock, FIONBIO, &blocking) != 0)
        return fail(::WSAGetLastError());
    DebugLog("socket - no error in connect\n");

    DWORD timeout = kSocketLimitMs;
    if (::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout) != 0 ||
        ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout) != 0)
        return fail(::WSAGetLastError());
    return sock;
}

bool CHylaFaxItem::OpenDataConnection(const std::string& reply)
{
    DebugLog("OpenDataConnection: PASV reply:\n");
    DebugLog(reply.c_str());
    DebugLog("\n");

    size_t open = reply.find('(');
    int h1, h2, h3, h4, p1, p2;
    // Each of the six numbers is one byte (RFC 959): anything else would wrap into some other port.
    auto isByte = [](int n) { return n >= 0 && n <= 255; };
    if (open == std::string::npos ||
        std::sscanf(reply.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) != 6 ||
        !isByte(h1) || !isByte(h2) || !isByte(h3) || !isByte(h4) || !isByte(p1) || !isByte(p2)) {
        DebugLog("OpenDataConnection - no (\n");
        OnError(static_cast<DWORD>(E_UNEXPECTED));
        return false;
    }
    const int port = p1 * 256 + p2;

    // The data connection goes to the server we are already talking to; the address in the reply is not
    // trusted, so a reply cannot point the upload at another host.
    sockaddr_in peer{};
    int peerLength = sizeof peer;
    if (::getpeername(m_sockControl, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        peer.sin_family != AF_INET) {
        OnError(static_cast<DWORD>(::WSAGetLastError()));
        return false;
    }
    char host[16];
    const unsigned char* octets = reinterpret_cast<const unsigned char*>(&peer.sin_addr);
    std::snprintf(host, sizeof host, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);

    m_sockData = ConnectSocket(host, port);
    if (m_sockData == INVALID_SOCKET) {
        // A connect that failed on its own keeps its code even when a cancel is pending.
        const DWORD error = ::GetLastError();
        if (error == ABORT_ERROR_CODE && IsAborted())
            return false;
        OnError(error);
        return false;
    }
    return true;
}

CHylaFaxItem::SocketWait CHylaFaxItem::WaitForSocket(SOCKET sock, bool forWrite, DWORD started, DWORD limitMs)
{
    for (;;) {
        if (CancelHeard())
            return SocketWait::Aborted;
        const LONG left = static_cast<LONG>(started + limitMs - ::GetTickCount());
        // A firm end, even for a server that never stops sending: nothing is taken after it.
        if (left <= 0)
            return SocketWait::TimedOut;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(sock, &set);
        const DWORD slice = static_cast<DWORD>(left) < kWaitSliceMs ? static_cast<DWORD>(left) : kWaitSliceMs;
        timeval wait{0, static_cast<long>(slice * 1000)};
        const int ready = ::select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &wait);
        if (ready == SOCKET_ERROR)
            return SocketWait::Failed;
        if (ready > 0 && FD_ISSET(sock, &set))
            return SocketWait::Ready;
    }
}

bool CHylaFaxItem::FailWait(SocketWait result, const char* what)
{
    if (result == SocketWait::Aborted) {
        RecordAbort();
        return false;
    }
    const DWORD error = result == SocketWait::TimedOut ? static_cast<DWORD>(WSAETIMEDOUT)
                                                       : static_cast<DWORD>(::WSAGetLastError());
    DebugLog(what);
    OnError(error);
    return false;
}

bool CHylaFaxItem::ReadReplyLine(DWORD started, bool& closed)
{
    // Peek at what has arrived, then take exactly up to the end of the line: a byte beyond it belongs to the
    // next reply (or to the 220 that follows a 130 greeting), and the next read must still find it there.
    // Beyond the kept length the rest of the line is read into the spare part of the buffer and dropped, so
    // that it is never taken for the next reply.
    closed = false;
    size_t length = 0;
    for (;;) {
        const SocketWait waited = WaitForSocket(m_sockControl, false, started, kReplyLimitMs);
        if (waited != SocketWait::Ready)
            return FailWait(waited, "recv() failed\n");
        const bool keeping = length < kMaxReplyLength;
        char* free = keeping ? m_buffer + length : m_buffer + kMaxReplyLength + 1;
        const int room = static_cast<int>(keeping ? kMaxReplyLength - length : kBufferSize - kMaxReplyLength - 1);
        int peeked = ::recv(m_sockControl, free, room, MSG_PEEK);
        if (peeked == SOCKET_ERROR)
            return FailReceive();
        if (peeked == 0) {
            closed = true;
            break;
        }
        int take = peeked;
        bool lineEnded = false;
        for (int i = 0; i < peeked; ++i) {
            if (free[i] == '\n' || free[i] == '\0') {
                take = i + 1;
                lineEnded = true;
                break;
            }
        }
        int received = ::recv(m_sockControl, free, take, 0);
        if (received == SOCKET_ERROR)
            return FailReceive();
        if (received == 0) {
            closed = true;
            break;
        }
        if (keeping)
            length += static_cast<size_t>(received);
        if (lineEnded && received == take)
            break;
    }
    m_buffer[length] = '\0';
    return true;
}

bool CHylaFaxItem::ReadReply(int& code, bool loginReply)
{
    const DWORD started = ::GetTickCount();
    // A reply that may echo the password is wiped as soon as its code is known: the whole buffer, since the
    // dropped rest of an over-long line passes through its spare part.
    auto wipe = [this, loginReply] {
        if (loginReply)
            ::SecureZeroMemory(m_buffer, sizeof m_buffer);
    };
    int multiLineCode = 0;
    for (int lines = 1;; ++lines) {
        bool closed = false;
        if (!ReadReplyLine(started, closed)) {
            // A reply cut off by the failure may still hold an echoed password.
            wipe();
            return false;
        }
        DebugLog("SendFTPCommand reply: ");
        DebugLog(loginReply ? MaskedReply(m_buffer).c_str() : m_buffer);
        DebugLog("\n");

        if (lines == 1) {
            if (!OpensMultiLineReply(m_buffer, multiLineCode)) {
                // The leading decimal number, as "%d " would scan it; a line without one leaves code as it was.
                const char* start = m_buffer;
                char* end = nullptr;
                long number = std::strtol(start, &end, 10);
                if (end != start)
                    code = static_cast<int>(number);
                wipe();
                return true;
            }
        } else if (EndsMultiLineReply(m_buffer, multiLineCode)) {
            code = multiLineCode;
            wipe();
            return true;
        }
        wipe();
        // The server hung up inside the reply: it never answered, and the code stays as it was.
        if (closed)
            return true;
        if (lines >= kMaxReplyLines) {
            DebugLog("SendFTPCommand reply has too many lines\n");
            OnError(static_cast<DWORD>(E_UNEXPECTED));
            return false;
        }
    }
}

bool CHylaFaxItem::FailReceive()
{
    DWORD error = static_cast<DWORD>(::WSAGetLastError());
    DebugLog("recv() failed\n");
    OnError(error);
    return false;
}

bool CHylaFaxItem::SendFTPCommand(const char* command, int& code)
{
    return Exchange(command, code, command && IsLoginCommand(command));
}

bool CHylaFaxItem::Exchange(const char* command, int& code, bool loginReply)
{
    if (command) {
        // Both copies may carry the password; they are wiped when they go.
        const size_t length = std::strlen(command);
        tolvane::SecretString text;
        text.reserve(length);
        tolvane::SecretString line;
        line.reserve(2 * length + 2);
        for (const char* c = command; *c; ++c) {
            if (*c == '\r' || *c == '\n')
                continue;
            text += *c;
            if (*c == kTelnetIac)
                line += kTelnetIac;
            line += *c;
        }
        DebugLog("SendFTPCommand ");
        if (text.compare(0, 5, "PASS ") == 0)
            DebugLog(("PASS " + std::string(text.size() - 5, '*')).c_str());
        else
            DebugLog(text.c_str());
        DebugLog("\n");

        line += "\r\n";
        if (::send(m_sockControl, line.data(), static_cast<int>(line.size()), 0) < 1) {
            DWORD error = ::GetLastError();
            DebugLog("send() failed\n");
            OnError(error);
            return false;
        }
    }

    if (IsAborted())
        return false;
    if (!ReadReply(code, loginReply))
        return false;

    if (IsAborted())
        return false;

    if (code == 220 && m_bGreetingPending && command) {
        // The 220 that followed an accepted 130 greeting: the command's own reply is the next line.
        m_bGreetingPending = false;
        return Exchange(nullptr, code, loginReply);
    }
    m_bGreetingPending = false;
    return true;
}

bool CHylaFaxItem::SendFTPCommand(const char* command, int expected, int alternative)
{
    int code = 0;
    if (!SendFTPCommand(command, code))
        return false;
    if (code == expected)
        return true;
    if (alternative != -1 && code == alternative) {
        m_bGreetingPending = true;
        return true;
    }
    DebugLog("SendFTPCommand responce missmatch ");
    char text[64];
    std::snprintf(text, sizeof text, "rec: %d, exp: %d\n", code, expected);
    DebugLog(text);
    OnError(static_cast<DWORD>(E_UNEXPECTED));
    return false;
}

bool CHylaFaxItem::IsAborted()
{
    if (!CancelHeard())
        return false;
    RecordAbort();
    return true;
}

void CHylaFaxItem::RecordAbort()
{
    DebugLog("CHylaFaxItem - Operation Aborted");
    OnError(ABORT_ERROR_CODE);
}

DWORD CHylaFaxItem::OnError(DWORD code)
{
    CloseConnections();
    DWORD recorded = code;
    if (code != 0) {
        char text[32];
        std::snprintf(text, sizeof text, "\nOnError=0X%lx\n", static_cast<unsigned long>(code));
        DebugLog(text);
    } else {
        DebugLog("\nOnError\n");
        recorded = static_cast<DWORD>(E_UNEXPECTED);
    }
    SetStatus(code == ABORT_ERROR_CODE ? FS_USER_ABORT : FS_FATAL_ERROR, recorded);
    return recorded;
}

void CHylaFaxItem::CloseConnections()
{
    if (!m_bWinsockStarted)
        return;
    // A document connection still open here belongs to an upload that failed: the server has no use for what
    // it never took. A job that is being cancelled drops what it has not sent on the control connection too,
    // rather than linger over it for a server that stopped reading.
    CloseSocket(m_sockData, SocketClose::Drop);
    CloseSocket(m_sockControl, AbortRequested() ? SocketClose::Drop : SocketClose::Linger);
    EndWinsock();
    m_bWinsockStarted = false;
}

void CHylaFaxItem::CloseSocket(SOCKET& sock, SocketClose how)
{
    if (sock == INVALID_SOCKET)
        return;
    linger option{};
    option.l_onoff = how == SocketClose::Background ? 0 : 1;
    option.l_linger = how == SocketClose::Linger ? static_cast<u_short>(kSocketLimitMs / 1000) : 0;
    ::setsockopt(sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
    ::shutdown(sock, SD_BOTH);
    ::closesocket(sock);
    sock = INVALID_SOCKET;
}
