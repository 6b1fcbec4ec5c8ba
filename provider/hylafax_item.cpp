#include "hylafax_item.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log_event.h"
#include "secret_string.h"

namespace {
constexpr long kConnectWaitSeconds = 5;
constexpr DWORD kSocketTimeoutMs = 10000;
constexpr u_short kLingerSeconds = 10;
// The control connection speaks Telnet: a 0xFF byte is its command escape and reaches hfaxd's parser only
// when doubled; sent single it takes the next byte with it.
constexpr char kTelnetIac = '\xFF';

bool IsLoginCommand(const char* command)
{
    return std::strncmp(command, "USER ", 5) == 0 || std::strncmp(command, "PASS ", 5) == 0;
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
    auto fail = [sock](int error) {
        ::shutdown(sock, SD_BOTH);
        ::closesocket(sock);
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
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(sock, &writable);
        timeval wait{kConnectWaitSeconds, 0};
        int ready = ::select(0, nullptr, &writable, nullptr, &wait);
        if (ready == SOCKET_ERROR)
            return fail(::WSAGetLastError());
        if (ready == 0 || !FD_ISSET(sock, &writable))
            return fail(WSAETIMEDOUT);
    }
    u_long blocking = 0;
    if (::ioctlsocket(sock, FIONBIO, &blocking) != 0)
        return fail(::WSAGetLastError());
    DebugLog("socket - no error in connect\n");

    linger lingerOption{1, kLingerSeconds};
    DWORD timeout = kSocketTimeoutMs;
    if (::setsockopt(sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lingerOption),
                     sizeof lingerOption) != 0 ||
        ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout) != 0 ||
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
    if (open == std::string::npos ||
        std::sscanf(reply.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) != 6) {
        DebugLog("OpenDataConnection - no (\n");
        OnError(static_cast<DWORD>(E_UNEXPECTED));
        return false;
    }
    int port = (p1 * 256 + p2) & 0xFFFF;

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
        OnError(::GetLastError());
        return false;
    }
    return true;
}

bool CHylaFaxItem::ReadReplyLine()
{
    // Peek at what has arrived, then take exactly up to the end of the line: a byte beyond it belongs to the
    // next reply (or to the 220 that follows a 130 greeting), and the next read must still find it there.
    // Reading one byte per call kept that rule too, but cost a system call per byte.
    size_t length = 0;
    while (length < kMaxReplyLength) {
        char* free = m_buffer + length;
        const int room = static_cast<int>(kMaxReplyLength - length);
        int peeked = ::recv(m_sockControl, free, room, MSG_PEEK);
        if (peeked == SOCKET_ERROR)
            return FailReceive();
        if (peeked == 0)
            break;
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
        if (received == 0)
            break;
        length += static_cast<size_t>(received);
        if (lineEnded && received == take)
            break;
    }
    m_buffer[length] = '\0';
    return true;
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
    if (!ReadReplyLine()) {
        // A reply cut off by the failure may still hold an echoed password.
        if (loginReply)
            ::SecureZeroMemory(m_buffer, kMaxReplyLength + 1);
        return false;
    }
    DebugLog("SendFTPCommand reply: ");
    DebugLog(loginReply ? MaskedReply(m_buffer).c_str() : m_buffer);
    DebugLog("\n");

    // The leading decimal number, as "%d " would scan it; a line without one leaves code as it was.
    const char* start = m_buffer;
    char* end = nullptr;
    long number = std::strtol(start, &end, 10);
    if (end != start)
        code = static_cast<int>(number);
    if (loginReply)
        ::SecureZeroMemory(m_buffer, kMaxReplyLength + 1);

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
    if (m_bHoldAborts || !AbortRequested())
        return false;
    DebugLog("CHylaFaxItem - Operation Aborted");
    OnError(ABORT_ERROR_CODE);
    return true;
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
    SetErrorCode(recorded);
    SetStatusId(code == ABORT_ERROR_CODE ? FS_USER_ABORT : FS_FATAL_ERROR);
    return recorded;
}

void CHylaFaxItem::CloseConnections()
{
    if (!m_bWinsockStarted)
        return;
    for (SOCKET* sock : {&m_sockData, &m_sockControl}) {
        if (*sock != INVALID_SOCKET) {
            ::shutdown(*sock, SD_BOTH);
            ::closesocket(*sock);
            *sock = INVALID_SOCKET;
        }
    }
    ::WSACleanup();
    m_bWinsockStarted = false;
}
