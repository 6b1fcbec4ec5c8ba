// The submission of one fax, second phase: a temporary document on the server, the TIFF file prepared in
// place and uploaded, and the lines that describe the fax.
#include "hylafax_send.h"

#include <tolvane/unique_any.h>

#include "log_event.h"
#include "tiff_prep.h"

namespace {

constexpr int kMaxStotCommands = 10;

}  // namespace

bool CHylaFaxItem::CheckDocument(Submission& job)
{
    // The server takes a document without a page and the job would end as sent; nothing would reach the
    // recipient. Only that is refused before the connection: a file that cannot be read fails where it
    // is prepared, as before.
    if (LookForPages(job.fax->FileName) != TiffPages::None)
        return true;
    DebugLog("tiff file holds no page\n");
    OnError(ERROR_INVALID_DATA);
    LogEvent(EVENTLOG_ERROR_TYPE, "Tolvane refused the fax: its tiff file holds no page");
    return false;
}

bool CHylaFaxItem::TransferDocument(Submission& job)
{
    // The server answers 425 while it cannot open the data connection yet; ask again at once, a few times.
    int code = 425;
    for (int sent = 0;;) {
        if (!SendFTPCommand("STOT", code)) {
            LogEvent(EVENTLOG_ERROR_TYPE, "HylaFAX rejected STOT");
            return false;
        }
        if (code != 425 || ++sent >= kMaxStotCommands)
            break;
    }
    if (code != 150) {
        DebugLog("STOTcommand failed\n");
        OnError(static_cast<DWORD>(E_UNEXPECTED));
        LogEvent(EVENTLOG_ERROR_TYPE, "HylaFAX rejected STOT");
        return false;
    }

    // The reply lives in the buffer that the upload is about to reuse.
    if (!tolvane::DocumentNameFromStotReply(m_buffer, job.documentName)) {
        DebugLog("OpenDataConnection - no (\n");
        OnError(static_cast<DWORD>(E_UNEXPECTED));
        return false;
    }
    DebugLog("STOT: target name ");
    DebugLog(job.documentName.c_str());
    DebugLog("\n");

    SHORT length = -1;
    SHORT width = -1;
    DWORD tiffError = 0;
    job.fineResolution = false;
    if (!StripTiffTag(job.fax->FileName, kTagT4Options, job.fineResolution, length, width, tiffError)) {
        DebugLog("failed to remove tag 292 from the tiff file\n");
        OnError(tiffError);
        LogEvent(EVENTLOG_ERROR_TYPE, "Tolvane failed to access tiff file");
        return false;
    }
    job.pageSize = tolvane::PageSizeFromPixels(width, length, job.fineResolution);
    if (job.pageSize.Known()) {
        job.pageWidthLine = "JPARM PAGEWIDTH " + std::to_string(job.pageSize.width);
        job.pageLengthLine = "JPARM PAGELENGTH " + std::to_string(job.pageSize.length);
    }

    tolvane::unique_file file(::CreateFileW(job.fax->FileName ? job.fax->FileName : L"", GENERIC_READ, 0, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        DebugLog("tiff file could not be opened\n");
        OnError(::GetLastError());
        LogEvent(EVENTLOG_ERROR_TYPE, "Tolvane failed to access tiff file");
        return false;
    }
    // The upload runs with the data socket non-blocking: each block goes to send at once, and only a block
    // that the socket cannot take whole waits for it, in short slices that watch the cancel. Under Wine every
    // socket call is a round trip to its server process, so a block makes no call but its send unless it must
    // wait. The socket stays non-blocking to its close: every wait of the upload, the server's taking of the
    // document's rest among them, hears the cancel.
    auto failUpload = [this](SocketWait why) {
        FailWait(why, "send failed\n");
        LogEvent(EVENTLOG_ERROR_TYPE, "HylaFAX rejected ftp");
        return false;
    };
    u_long nonBlocking = 1;
    if (::ioctlsocket(m_sockData, FIONBIO, &nonBlocking) != 0)
        return failUpload(SocketWait::Failed);
    for (;;) {
        // A cancel between blocks costs no system call: the flag is read where it lies.
        if (CancelHeard())
            return failUpload(SocketWait::Aborted);
        DWORD read = 0;
        if (!::ReadFile(file.get(), m_buffer, static_cast<DWORD>(kBufferSize), &read, nullptr)) {
            OnError(::GetLastError());
            return false;
        }
        // The block's first wait starts its clock: a server that stops reading fails it after as long as the
        // send time-out of a blocking socket gave one send.
        bool waiting = false;
        DWORD waitStarted = 0;
        for (DWORD offset = 0; offset < read;) {
            const int sent = ::send(m_sockData, m_buffer + offset, static_cast<int>(read - offset), 0);
            if (sent == SOCKET_ERROR) {
                if (::WSAGetLastError() != WSAEWOULDBLOCK)
                    return failUpload(SocketWait::Failed);
            } else {
                offset += static_cast<DWORD>(sent);
                if (offset == read)
                    break;
            }
            if (!waiting) {
                waitStarted = ::GetTickCount();
                waiting = true;
            }
            const SocketWait waited = WaitForSocket(m_sockData, true, waitStarted, kSocketLimitMs);
            if (waited != SocketWait::Ready)
                return failUpload(waited);
        }
        if (read != kBufferSize)
            break;
    }
    file.reset();

    // The end of the document follows its last byte, and the server answers once it has read them all. The
    // connection stays open until that answer, so that a cancel is heard while the server takes the rest,
    // as it would not be in a lingering close. However slowly the server reads, it has one socket limit to
    // take the rest and begin its answer, and then the usual limit to complete it.
    if (::shutdown(m_sockData, SD_SEND) != 0)
        return failUpload(SocketWait::Failed);
    const SocketWait taken = WaitForSocket(m_sockControl, false, ::GetTickCount(), kSocketLimitMs);
    if (taken == SocketWait::Aborted || taken == SocketWait::Failed)
        return failUpload(taken);
    if (!SendFTPCommand(nullptr, 226, -1)) {
        LogEvent(EVENTLOG_ERROR_TYPE, "HylaFAX rejected ftp");
        return false;
    }
    // The server holds the whole document: the close has nothing left to wait for.
    CloseSocket(m_sockData, SocketClose::Background);

    job.fromUserLine = tolvane::FromUserLine(job.fax->CallerName, job.fax->CallerNumber, job.fromUserBuilt);
    job.dialStringLine = tolvane::DialStringLine(job.fax->ReceiverNumber);
    job.documentLine = tolvane::DocumentLine(job.documentName);
    return true;
}
