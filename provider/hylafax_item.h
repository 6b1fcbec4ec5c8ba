// One HylaFAX client session per fax job: the control and data connections, the command and reply exchange
// with its time-outs and abort checks, and the job's debug log.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "fax_item.h"

class CHylaFaxItem : public CFaxItem {
public:
    CHylaFaxItem(HANDLE completionPort, ULONG_PTR completionKey) noexcept;
    ~CHylaFaxItem() override;

    // The submission of one fax (hylafax_send.cpp).
    bool Send(const FAX_SEND* faxSend) override;
    bool Receive(FAX_RECEIVE* faxReceive) override;

    // An open blocking socket to host:port with the session's time-outs, or INVALID_SOCKET with the thread's
    // last error set. Never calls OnError.
    SOCKET ConnectSocket(const char* host, int port);
    // Connects m_sockData from a 227 reply line; false after OnError.
    bool OpenDataConnection(const std::string& reply);
    // Sends command (CR and LF removed, CR LF appended; null sends nothing) and reads one reply line into
    // m_buffer; stores its leading number in code when it has one. False after OnError. The reply to USER or
    // PASS is traced masked and wiped from m_buffer once its code is taken: a server may echo the password.
    bool SendFTPCommand(const char* command, int& code);
    // The same, then true only when the code is expected or alternative (-1 for none); false after OnError.
    bool SendFTPCommand(const char* command, int expected, int alternative);
    // True after OnError(995) when the job's abort flag is set; false while aborts are held (m_bHoldAborts).
    bool IsAborted();
    // Whether a cancel is to be answered now: the abort flag, unless aborts are held.
    bool CancelHeard() const noexcept { return !m_bHoldAborts && AbortRequested(); }
    // Closes everything and records the failure (0 becomes E_UNEXPECTED); returns the code recorded.
    DWORD OnError(DWORD code);
    // Shuts down and closes both sockets and ends the use of Windows Sockets, once.
    void CloseConnections();
    // With debug logging on: to the debugger and the job's debug-log file; leaves the last error unchanged.
    void DebugLog(const char* text);

    // Lets go of the debug-log file: the provider shuts down and the Fax service will never end this job.
    void OnAbandon() override;

    // How long a connection may keep one step waiting: a reply, a block of the document, the server's
    // taking the document's rest, a lingering close.
    static constexpr DWORD kSocketLimitMs = 10000;
    static constexpr size_t kBufferSize = 4096;
    static constexpr size_t kMaxReplyLength = 1024;
    // The lines one reply may have; a server that goes on beyond them is not answering.
    static constexpr int kMaxReplyLines = 100;

protected:
    SOCKET m_sockControl;
    SOCKET m_sockData;
    // The last reply line, zero-terminated; also the upload's block buffer.
    char m_buffer[kBufferSize];
    bool m_bDebugLog;
    bool m_bWinsockStarted;
    // A 130 greeting was taken: its 220 may still arrive before the next command's reply.
    bool m_bGreetingPending;
    // Once JSUBM has gone out, hanging up no longer stops the fax: an abort is then held back from the
    // exchanges and answered by withdrawing the job (hylafax_submit.cpp).
    bool m_bHoldAborts;
    HANDLE m_hLogFile;
    bool m_bLogOpenTried;
    std::string m_strLogPath;

    enum class SocketWait { Ready, TimedOut, Aborted, Failed };
    // Waits until the socket can be read (or written), or until limitMs after `started` (a GetTickCount
    // value), looking at the abort flag between short slices, so that a cancel is seen within a fraction of a
    // second.
    SocketWait WaitForSocket(SOCKET sock, bool forWrite, DWORD started, DWORD limitMs);
    // The failure of a wait, recorded as its kind requires; always false.
    bool FailWait(SocketWait result, const char* what);
    // Records the cancel (995).
    void RecordAbort();

    // How a close treats what the peer has not taken yet: Drop sends a reset at once, Linger blocks up to
    // kSocketLimitMs for the peer to take it, Background returns at once and leaves its delivery to the
    // system.
    enum class SocketClose { Drop, Linger, Background };
    // Shuts sock down, closes it and marks it closed; nothing for a socket already closed.
    static void CloseSocket(SOCKET& sock, SocketClose how);

private:
    bool Exchange(const char* command, int& code, bool loginReply);
    // One whole reply as RFC 959 defines it, into m_buffer (its last line); its code into code.
    bool ReadReply(int& code, bool loginReply);
    // One line: up to kMaxReplyLength bytes kept, the rest of a longer line read and dropped up to its end.
    bool ReadReplyLine(DWORD started, bool& closed);
    bool FailReceive();

    // The phases of Send, in order; each runs only when the one before succeeded (hylafax_send.h).
    struct Submission;
    bool ReadConfiguration(Submission& job);
    void CheckBranding(Submission& job);
    bool CheckDocument(Submission& job);
    bool ConnectAndLogin(Submission& job);
    bool TransferDocument(Submission& job);
    bool SubmitJob(Submission& job);
    bool HandOverJob();
    bool WithdrawJob(const std::string& kill);
    bool HandedOver(bool cancelTooLate);
};
