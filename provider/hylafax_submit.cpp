// The submission of one fax, last phase: the job, its parameters and the submit. The job counts as done
// once the server has accepted it; dialling is the server's business.
#include "hylafax_send.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "log_event.h"

namespace {

// A line of the final block and the reply it must get.
struct Step {
    std::string line;
    int expected;
};

constexpr char kCancelTooLate[] = "Cancel came too late: HylaFAX had already accepted the fax and will send it";

// The job number in "200 Job 12 submitted."; empty when the reply does not carry one.
std::string JobIdFromSubmitReply(const char* reply)
{
    const char* p = std::strstr(reply, " Job ");
    if (!p)
        return std::string();
    p += 5;
    std::string id;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        id += *p++;
    return id;
}

// The final block, the hand-over or the withdrawal ended the send: the job was not handed over.
bool SubmissionRejected(CFaxItem& item)
{
    item.SetStringId(IDS_SUBMISSION_REJECTED);
    LogEvent(EVENTLOG_ERROR_TYPE, "HylaFAX rejected fax submission");
    return false;
}

}  // namespace

bool CHylaFaxItem::SubmitJob(Submission& job)
{
    const CProviderConfig& config = job.config;

    auto exchange = [this](const std::string& line, int expected, const char* event) {
        if (SendFTPCommand(line.c_str(), expected, -1))
            return true;
        if (event)
            LogEvent(EVENTLOG_ERROR_TYPE, "%s", event);
        return false;
    };

    if (!exchange("JNEW", 200, "HylaFAX rejected JNEW command"))
        return false;
    if (job.fromUserBuilt && !exchange(job.fromUserLine, 213, "HylaFAX rejected JPARM FROMUSER command"))
        return false;

    if (config.NotifyEMail.empty()) {
        // Its failure has no event of its own: the missing address was reported already.
        if (!exchange(tolvane::NotifyLine(0), 213, nullptr))
            return false;
    } else {
        constexpr char kNotifyEvent[] = "HylaFAX rejected JPARM NOTIFYADDR command";
        if (!exchange(tolvane::NotifyAddrLine(config.NotifyEMail), 213, kNotifyEvent) ||
            !exchange(tolvane::NotifyLine(config.NotifyModeNumber()), 213, kNotifyEvent))
            return false;
    }

    const std::string recipient = tolvane::RecipientName(job.fax->ReceiverName);
    if (!recipient.empty() && !exchange(tolvane::ToUserLine(recipient), 213, "HylaFAX rejected JPARM TOUSER command"))
        return false;

    constexpr char kLastTimeEvent[] = "HylaFAX rejected JPARM LASTTIME command";
    if (!exchange("JPARM LASTTIME", 213, kLastTimeEvent))
        return false;
    std::string lastTimeLine;
    if (!tolvane::LastTimeLineFromReply(m_buffer, lastTimeLine)) {
        // Without its time limit the server refuses the job at JSUBM; stop before the job is half set.
        OnError(static_cast<DWORD>(E_UNEXPECTED));
        LogEvent(EVENTLOG_ERROR_TYPE, "%s", kLastTimeEvent);
        return false;
    }

    if (!config.Billcode.empty() &&
        !exchange(tolvane::JobInfoLine(config.Billcode), 213, "HylaFAX rejected JPARM JOBINFO command"))
        return false;
    if (!config.Modem.empty() && !exchange(tolvane::ModemLine(config.Modem), 213, "HylaFAX rejected JPARM MODEM command"))
        return false;

    std::vector<Step> block;
    block.reserve(15);
    block.push_back({lastTimeLine, 213});
    block.push_back({"JPARM MAXDIALS " + config.MaxDials, 213});
    block.push_back({"JPARM MAXTRIES " + config.MaxTries, 213});
    block.push_back({"JPARM SCHEDPRI " + config.Priority, 213});
    if (job.windowsBanner) {
        block.push_back({"JPARM USETAGLINE YES", 213});
        block.push_back({"JPARM TAGLINE \"\"", 213});
    }
    block.push_back({job.dialStringLine, 213});
    block.push_back({job.fineResolution ? "JPARM VRES 196" : "JPARM VRES 98", 213});
    if (job.pageSize.Known()) {
        block.push_back({job.pageWidthLine, 213});
        block.push_back({job.pageLengthLine, 213});
    }
    block.push_back({"JPARM PAGECHOP \"default\"", 213});
    block.push_back({"JPARM CHOPTHRESHOLD 3", 213});
    block.push_back({job.documentLine, 200});
    for (const Step& step : block) {
        if (!SendFTPCommand(step.line.c_str(), step.expected, -1))
            return SubmissionRejected(*this);
    }
    return HandOverJob();
}

// JSUBM and JOB DEFAULT. Once JSUBM has gone out the server queues the job even if we hang up, so an abort
// from then on is held until the reply has been read and is then answered by killing the job on this same
// connection. Only a job that the server has really withdrawn is reported as cancelled.
bool CHylaFaxItem::HandOverJob()
{
    auto rejected = [this] {
        m_bHoldAborts = false;
        return SubmissionRejected(*this);
    };
    if (IsAborted())
        return rejected();
    m_bHoldAborts = true;
    if (!SendFTPCommand("JSUBM", 200, -1))
        return rejected();
    const std::string jobId = JobIdFromSubmitReply(m_buffer);
    if (AbortRequested())
        return WithdrawJob("JKILL");
    if (!SendFTPCommand("JOB DEFAULT", 200, -1)) {
        // The server queued the job with JSUBM's 200 and will dial it whatever happens to this connection:
        // reported as failed, the fax would be sent twice when the Fax service retries it.
        DebugLog("JOB DEFAULT failed, but HylaFAX had already accepted the fax\n");
        return HandedOver(AbortRequested());
    }
    // The current job is the default one now: the kill has to name the job.
    if (AbortRequested())
        return WithdrawJob(jobId.empty() ? std::string() : "JKILL " + jobId);
    return HandedOver(false);
}

// The server holds the job and will send it. A cancel that could not withdraw it came too late, and says so.
bool CHylaFaxItem::HandedOver(bool cancelTooLate)
{
    m_bHoldAborts = false;
    CloseConnections();
    SetStatus(FS_COMPLETED, 0, 0);
    if (cancelTooLate)
        LogEvent(EVENTLOG_WARNING_TYPE, "%s", kCancelTooLate);
    return true;
}

bool CHylaFaxItem::WithdrawJob(const std::string& kill)
{
    int code = 0;
    if (!kill.empty() && SendFTPCommand(kill.c_str(), code) && code == 200) {
        m_bHoldAborts = false;
        RecordAbort();
        return SubmissionRejected(*this);
    }
    // The server keeps the job and will send it: the fax is reported as handed over, not as cancelled.
    return HandedOver(true);
}
