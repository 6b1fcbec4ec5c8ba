// Many jobs at once through the provider DLL against a real HylaFAX server, with the Fax service's other
// calls landing in the middle of the sends: cancels (FaxDevAbortOperation) at chosen exchanges or after a
// delay, FaxDevEndJob and FaxDevShutdown while sends run. After each batch it checks what must hold whatever
// the timing: every job posted its two records, or, when it was ended during its send, nothing after its end;
// nothing was posted after FaxDevShutdown returned; the service heap and the process's handles are back, no
// connection is left open on the server's side, and the server's queue agrees with what Windows was told.
//
// A point in a send is named by the start of what the provider hands to send() ("JSUBM", "USER ", "II*" for
// the first block of the document) or "CONNECT" for the connect() of the control connection; the runner
// hooks the DLL's imports of send and connect to act on the sending thread at that moment, before the bytes
// go out.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "fax_host.h"

namespace tolvane::faxhost {

struct RacePlan {
    // FaxDevAbortOperation at this point of the send; empty: none.
    std::string cancelAt;
    // FaxDevAbortOperation this long after FaxDevSend began; INFINITE: none.
    DWORD cancelAfterMs = INFINITE;
    // The send stops at this point until the batch's calls that wait for the holds have been made.
    std::string holdAt;
    // FaxDevEndJob while the send runs: at the hold, or endAfterMs after FaxDevSend began.
    bool endDuringSend = false;
    DWORD endAfterMs = INFINITE;
};

struct RaceBatchOptions {
    // The fax; every job gets a copy of its own, as the provider edits the file in place.
    std::wstring tiff;
    // The server's spool as this process sees it (Z:\...); empty: the queue is not checked.
    std::wstring spool;
    // The server's port, for the check of its open connections; 0: not checked.
    unsigned short serverPort = 0;
    // Every job's receiver number is this prefix followed by the job's index, so that the server's job
    // files can be told apart from other batches'. Digits only.
    std::string numberPrefix;
    // FaxDevShutdown while sends run: at the holds (once every held job waits), or shutdownAfterMs after
    // the first FaxDevSend began.
    bool shutdownDuringSends = false;
    DWORD shutdownAfterMs = INFINITE;
};

enum class ServerTimeout { None, Connect, Greeting };

struct RaceJobOutcome {
    std::string number;
    bool cancelled = false;       // a FaxDevAbortOperation was made and returned TRUE
    CallResult sent;
    CallResult ended;
    std::vector<PostedStatus> posted;
    int lateCancelEvents = 0;     // the provider's "cancel came too late" warnings for this job
    int queued = 0;               // job files with this number waiting in the server's sendq
    int killed = 0;               // job files with this number that the server withdrew (doneq)
    // The server refused JSUBM with 504. hfaxd 6.0.7 does that now and then to a job whose parameters it had
    // all accepted ("null or missing DIALSTRING parameter") while another session kills a job: its fault,
    // not the provider's, and the fax then truly failed.
    bool serverRefusedSubmit = false;
    // The server neither took the connection nor greeted within the provider's waits (5 s for the connection,
    // 10 s for a reply): a burst of connects beyond hfaxd's listen backlog of 5 waits for SYN retransmits.
    // The server's doing, not a broken rule, but only where the server alone decides: error 10060, nothing
    // sent after the connect, no whole reply line taken, the provider's event naming the connect or the
    // greeting, and not before that wait was over. Any other time-out is a broken rule.
    ServerTimeout serverTimeout = ServerTimeout::None;
    // The final record's status; for a job ended during its send, which posts none, what FaxDevSend said.
    DWORD finalStatus() const
    {
        if (posted.size() >= 2)
            return posted.back().record.StatusId;
        if (sent.ok)
            return FS_COMPLETED;
        return sent.error == ERROR_OPERATION_ABORTED ? FS_USER_ABORT : FS_FATAL_ERROR;
    }
    DWORD finalError() const { return posted.size() >= 2 ? posted.back().record.ErrorCode : sent.error; }
};

struct RaceBatchReport {
    std::vector<RaceJobOutcome> jobs;
    int completed = 0, userAborted = 0, fatal = 0, lateCancels = 0, serverRefusals = 0;
    // The jobs that ended with the server's time-out, at the connect and at the greeting (in `fatal` too).
    int serverTimeouts = 0, serverConnectTimeouts = 0, serverGreetingTimeouts = 0;
    size_t heapBlocksLeft = 0;
    size_t leaksAllowedMin = 0, leaksAllowedMax = 0;
    DWORD handlesBefore = 0, handlesAfter = 0;
    int serverConnectionsLeft = 0;
    // Every broken rule, in words; empty when the batch was sound.
    std::vector<std::string> problems;
};

class RaceRunner {
public:
    // Hooks the imports of the host's provider; the host must be loaded and not initialised.
    explicit RaceRunner(FaxServiceHost& host);
    ~RaceRunner();
    RaceRunner(const RaceRunner&) = delete;
    RaceRunner& operator=(const RaceRunner&) = delete;

    bool ready() const { return ready_; }
    // FaxDevInitialize, one job per plan, all at once, FaxDevEndJob of each after its send (unless it was
    // ended during it), FaxDevShutdown (during the sends, or after them), then the checks.
    RaceBatchReport RunBatch(const RaceBatchOptions& options, const std::vector<RacePlan>& plans);

private:
    FaxServiceHost& host_;
    bool owner_ = false;
    bool ready_ = false;
};

// How many of a batch's (or a run's) jobs may end with the server's time-out: at most one in this many.
// hfaxd listens with a backlog of 5: a burst of connects beyond it waits for SYN retransmits, and a
// connection the kernel made with a SYN cookie while hfaxd's queue was full is never greeted. Measured on a
// loaded machine: none of 2,000 jobs in batches of 16, 44 of 1,920 (2.3 %) in batches of 64, every one at
// the greeting. A provider whose connect or greeting wait broke fails far more of them than one in ten.
constexpr int kServerTimeoutShare = 10;
inline bool ServerTimeoutsWithinShare(int timeouts, int jobs)
{
    return timeouts * kServerTimeoutShare <= jobs;
}

// The highest job number the HylaFAX server with this spool (as Windows sees it) has used so far: the q files
// of sendq and doneq.
int LastJobId(const std::wstring& spool);

// Loopback connections with this local port that are neither listening nor in TIME_WAIT.
int OpenServerConnections(unsigned short port);

}  // namespace tolvane::faxhost
