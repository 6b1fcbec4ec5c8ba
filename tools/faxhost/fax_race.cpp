#include "fax_race.h"

#include <iphlpapi.h>

#include <tolvane/threads.h>
#include <tolvane/unique_any.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "import_hook.h"

namespace tolvane::faxhost {

namespace {

constexpr DWORD kHoldLimitMs = 60000;
constexpr DWORD kSendLimitMs = 180000;
constexpr DWORD kSettleLimitMs = 10000;
constexpr char kLateCancelText[] = "Cancel came too late";
// The provider's string for a refused final block.
constexpr DWORD kSubmissionRejectedStringId = 1;
// The provider's waits for the connection and for a reply, and its events when the connection or the greeting
// does not come: a time-out that came sooner, or with another event, is not the server's.
constexpr DWORD kConnectWaitMs = 5000;
constexpr DWORD kReplyWaitMs = 10000;
constexpr char kConnectFailedEvent[] = "Failed to connect to HylaFAX host";
constexpr char kNotReadyEvent[] = "HylaFAX is not ready";

DWORD HandleCount()
{
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return count;
}

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

unique_handle NewEvent()
{
    return unique_handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

bool StartsWith(const char* data, int size, const std::string& prefix)
{
    return !prefix.empty() && size >= static_cast<int>(prefix.size()) &&
           std::string(data, prefix.size()) == prefix;
}

// A status and an error code that the provider sets together: a report that pairs a status with the error
// of another moment was read half-written.
bool ConsistentStatus(const FAX_DEV_STATUS& status)
{
    switch (status.StatusId) {
    case 0:
    case FS_INITIALIZING:
        return status.ErrorCode == 0 && status.StringId == 0;
    case FS_COMPLETED:
        return status.ErrorCode == 0;
    case FS_USER_ABORT:
        return status.ErrorCode == ERROR_OPERATION_ABORTED;
    case FS_FATAL_ERROR:
        return status.ErrorCode != 0 && status.ErrorCode != ERROR_OPERATION_ABORTED;
    default:
        return false;
    }
}

// One job as the hooks see it from the sending thread.
struct JobContext {
    FaxServiceHost* host = nullptr;
    const RacePlan* plan = nullptr;
    HANDLE handle = nullptr;
    bool connected = false;
    DWORD connectTick = 0;   // when the control connection's connect() was called
    bool cancelFired = false;
    bool holdFired = false;
    HANDLE held = nullptr;
    HANDLE release = nullptr;
    std::atomic<bool> cancelled{false};
    std::atomic<int> lateEvents{0};
    // The last command line sent, the last reply bytes taken and the last error event, for the report of a
    // failed job.
    std::string lastCommand, lastReply, lastErrorEvent;

    void At(const char* data, int size)
    {
        if (size > 0 && data[0] >= 'A' && data[0] <= 'Z')
            lastCommand.assign(data, std::min(size, 60));
        if (!cancelFired && StartsWith(data, size, plan->cancelAt)) {
            cancelFired = true;
            if (host->AbortOperation(handle).ok)
                cancelled = true;
        }
        if (!holdFired && StartsWith(data, size, plan->holdAt)) {
            holdFired = true;
            ::SetEvent(held);
            ::WaitForSingleObject(release, kHoldLimitMs);
        }
    }
};

DWORD g_tls = TLS_OUT_OF_INDEXES;
using SendFn = int(WSAAPI*)(SOCKET, const char*, int, int);
using ConnectFn = int(WSAAPI*)(SOCKET, const sockaddr*, int);
using RecvFn = int(WSAAPI*)(SOCKET, char*, int, int);
SendFn g_send = nullptr;
RecvFn g_recv = nullptr;
ConnectFn g_connect = nullptr;

JobContext* Current()
{
    return static_cast<JobContext*>(::TlsGetValue(g_tls));
}

int WSAAPI RaceSend(SOCKET s, const char* data, int size, int flags)
{
    if (JobContext* job = Current())
        job->At(data, size);
    return g_send(s, data, size, flags);
}

int WSAAPI RaceConnect(SOCKET s, const sockaddr* address, int length)
{
    if (JobContext* job = Current(); job && !job->connected) {
        job->connected = true;
        job->connectTick = ::GetTickCount();
        job->At("CONNECT", 7);
    }
    return g_connect(s, address, length);
}

int WSAAPI RaceRecv(SOCKET s, char* data, int size, int flags)
{
    const int received = g_recv(s, data, size, flags);
    // The provider reads the error of its own call: the bookkeeping (TlsGetValue clears it) must not touch it.
    const int error = ::WSAGetLastError();
    if (JobContext* job = Current(); job && received > 0 && !(flags & MSG_PEEK)) {
        if (!job->lastReply.empty() && job->lastReply.back() == '\n')
            job->lastReply.clear();
        job->lastReply.append(data, static_cast<size_t>(std::min(received, 200)));
    }
    ::WSASetLastError(error);
    return received;
}

// Wine keeps no event log: the provider's entries are only counted here.
BOOL WINAPI RaceReportEvent(HANDLE, WORD type, WORD, DWORD, PSID, WORD count, DWORD, LPCSTR* strings, LPVOID)
{
    JobContext* job = Current();
    if (!job || !count || !strings || !strings[0])
        return TRUE;
    const std::string text(strings[0]);
    if (text.compare(0, sizeof kLateCancelText - 1, kLateCancelText) == 0)
        ++job->lateEvents;
    if (type == EVENTLOG_ERROR_TYPE)
        job->lastErrorEvent = text;
    return TRUE;
}

std::unique_ptr<test::ImportHook> g_hooks[4];

// Whether a failed job's time-out was the server's: only the connect and the greeting are the server's alone
// (hfaxd's listen backlog), and only once the provider's whole wait for them was over.
ServerTimeout ServerTimeoutOf(const JobContext& context, DWORD finalError, DWORD msSinceConnect)
{
    if (finalError != WSAETIMEDOUT || context.lastCommand != "CONNECT" ||
        context.lastReply.find('\n') != std::string::npos)
        return ServerTimeout::None;
    if (context.lastErrorEvent == kConnectFailedEvent && context.lastReply.empty() &&
        msSinceConnect >= kConnectWaitMs)
        return ServerTimeout::Connect;
    if (context.lastErrorEvent == kNotReadyEvent && msSinceConnect >= kReplyWaitMs)
        return ServerTimeout::Greeting;
    return ServerTimeout::None;
}

// number -> [job file name] for the job files of one queue folder with an id above `after`.
std::map<std::string, std::vector<std::string>> ReadQueue(const std::wstring& spool, const wchar_t* queue, int after,
                                                          const char* needLine = nullptr)
{
    std::map<std::string, std::vector<std::string>> found;
    WIN32_FIND_DATAW entry;
    const std::wstring folder = spool + L"\\" + queue + L"\\";
    HANDLE find = ::FindFirstFileW((folder + L"q*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return found;
    do {
        if (_wtoi(entry.cFileName + 1) <= after)
            continue;
        unique_file file(::CreateFileW((folder + entry.cFileName).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
        if (!file)
            continue;
        std::string text;
        char block[4096];
        DWORD read = 0;
        while (::ReadFile(file.get(), block, sizeof block, &read, nullptr) && read)
            text.append(block, read);
        if (needLine && text.find(needLine) == std::string::npos)
            continue;
        size_t at = text.find("\nnumber:");
        if (at == std::string::npos)
            continue;
        at += 8;
        found[text.substr(at, text.find('\n', at) - at)].push_back(Narrow(entry.cFileName));
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    return found;
}

std::wstring TempCopy(const std::wstring& source, size_t index)
{
    wchar_t folder[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, folder);
    std::wstring path = std::wstring(folder) + L"tolvane-race-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(index) + L".tif";
    ::CopyFileW(source.c_str(), path.c_str(), FALSE);
    return path;
}

template <typename... Args>
void Problem(RaceBatchReport& report, const char* format, Args... args)
{
    char text[600];
    std::snprintf(text, sizeof text, format, args...);
    report.problems.push_back(text);
}

std::string Printable(const std::string& text)
{
    std::string shown;
    for (char c : text)
        shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return shown;
}

std::string Describe(const RacePlan& plan, const RaceBatchOptions& options)
{
    std::string text;
    if (!plan.cancelAt.empty())
        text += "cancel at " + plan.cancelAt + ";";
    if (plan.cancelAfterMs != INFINITE)
        text += "cancel after " + std::to_string(plan.cancelAfterMs) + " ms;";
    if (!plan.holdAt.empty())
        text += "hold at " + plan.holdAt + ";";
    if (plan.endDuringSend)
        text += plan.endAfterMs == INFINITE ? std::string("ended at the hold;")
                                            : "ended after " + std::to_string(plan.endAfterMs) + " ms;";
    if (options.shutdownDuringSends)
        text += options.shutdownAfterMs == INFINITE ? std::string("shutdown at the holds")
                                                    : "shutdown after " + std::to_string(options.shutdownAfterMs) + " ms";
    return text;
}

// A fresh job started while another job's ended handle is still in flight: it must get a handle of its own
// and never see the old send's records.
struct Probe {
    std::unique_ptr<FaxJob> job;
    bool started = false;
    CallResult ended;
};

struct JobRun {
    const RacePlan* plan = nullptr;
    std::unique_ptr<FaxJob> job;
    std::unique_ptr<FaxSendRecord> record;
    std::wstring copy;
    JobContext context;
    unique_handle held = NewEvent();
    unique_handle began = NewEvent();
    unique_handle done = NewEvent();
    HANDLE handle = nullptr;
    RaceJobOutcome outcome;
    bool endedByService = false;   // FaxDevEndJob made during the send
    bool heldAtCalls = false;      // waiting at its hold while the batch's mid-send calls were made
    std::atomic<long> sendBeganSeq{0}, sendReturnedSeq{0}, endCalledSeq{0};
    DWORD sendReturnedTick = 0;
    // What the status queries made during the send saw that they must not: a failure other than the
    // E_UNEXPECTED of an ended job, or a status the provider never sets.
    std::atomic<DWORD> statusQueryError{0}, statusQueryStatusId{0}, statusQueryErrorCode{0};
    Probe probe;

    ~JobRun()
    {
        if (!copy.empty())
            ::DeleteFileW(copy.c_str());
    }
};

}  // namespace

int OpenServerConnections(unsigned short port)
{
    ULONG size = 0;
    if (::GetTcpTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER)
        return -1;
    std::vector<char> buffer(size + 4096);
    size = static_cast<ULONG>(buffer.size());
    auto* table = reinterpret_cast<MIB_TCPTABLE*>(buffer.data());
    if (::GetTcpTable(table, &size, FALSE) != NO_ERROR)
        return -1;
    int open = 0;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW& row = table->table[i];
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) == port && row.dwState != MIB_TCP_STATE_LISTEN &&
            row.dwState != MIB_TCP_STATE_TIME_WAIT)
            ++open;
    }
    return open;
}

RaceRunner::RaceRunner(FaxServiceHost& host) : host_(host)
{
    // The import hooks and the TLS slot are the whole process's: a second runner while one lives stays not
    // ready, and its end must leave the first one's alone.
    if (!host_.ready() || g_tls != TLS_OUT_OF_INDEXES)
        return;
    g_tls = ::TlsAlloc();
    if (g_tls == TLS_OUT_OF_INDEXES)
        return;
    owner_ = true;
    g_hooks[0] = std::make_unique<test::ImportHook>(host_.module(), "ws2_32.dll", "send",
                                                    reinterpret_cast<void*>(&RaceSend));
    g_hooks[1] = std::make_unique<test::ImportHook>(host_.module(), "ws2_32.dll", "connect",
                                                    reinterpret_cast<void*>(&RaceConnect));
    g_hooks[2] = std::make_unique<test::ImportHook>(host_.module(), "advapi32.dll", "ReportEventA",
                                                    reinterpret_cast<void*>(&RaceReportEvent));
    g_hooks[3] = std::make_unique<test::ImportHook>(host_.module(), "ws2_32.dll", "recv",
                                                    reinterpret_cast<void*>(&RaceRecv));
    g_send = reinterpret_cast<SendFn>(g_hooks[0]->original());
    g_recv = reinterpret_cast<RecvFn>(g_hooks[3]->original());
    g_connect = reinterpret_cast<ConnectFn>(g_hooks[1]->original());
    ready_ = g_hooks[0]->installed() && g_hooks[1]->installed() && g_hooks[2]->installed() &&
             g_hooks[3]->installed();
}

RaceRunner::~RaceRunner()
{
    if (!owner_)
        return;
    for (auto& hook : g_hooks)
        hook.reset();
    ::TlsFree(g_tls);
    g_tls = TLS_OUT_OF_INDEXES;
}

RaceBatchReport RaceRunner::RunBatch(const RaceBatchOptions& options, const std::vector<RacePlan>& plans)
{
    RaceBatchReport report;
    report.handlesBefore = HandleCount();
    const size_t heapBaseline = host_.BusyHeapBlocks();
    const int lastJobBefore = options.spool.empty() ? 0 : LastJobId(options.spool);

    std::vector<std::unique_ptr<JobRun>> runs;
    for (size_t i = 0; i < plans.size(); ++i) {
        auto run = std::make_unique<JobRun>();
        run->plan = &plans[i];
        run->outcome.number = options.numberPrefix + std::to_string(i);
        run->copy = TempCopy(options.tiff, i);
        run->job = std::make_unique<FaxJob>(host_.heap(), 1000 + i);
        run->record = std::make_unique<FaxSendRecord>(run->copy, Widen(run->outcome.number), L"Race Recipient");
        runs.push_back(std::move(run));
    }
    unique_handle release = NewEvent();

    std::atomic<long> sequence{0};
    std::atomic<long> shutdownBeganSeq{0}, shutdownEndedSeq{0};
    std::atomic<bool> shutdownDone{false};
    std::atomic<HRESULT> shutdownResult{S_OK};
    tolvane::Mutex shutdownLock;
    auto shutdown = [&] {
        std::lock_guard<tolvane::Mutex> lock(shutdownLock);
        if (shutdownDone)
            return;
        shutdownBeganSeq = ++sequence;
        shutdownResult = host_.Shutdown();
        shutdownEndedSeq = ++sequence;
        // What the ports hold now is all there may ever be: nothing of the provider runs any more.
        for (auto& run : runs)
            for (PostedStatus& posted : run->job->DrainStatuses(0))
                run->outcome.posted.push_back(posted);
        shutdownDone = true;
    };
    // FaxDevEndJob while the job's send may still run, then a new job that must not inherit anything.
    auto endDuringSend = [&](JobRun& run) {
        run.endCalledSeq = ++sequence;
        run.outcome.ended = host_.EndJob(run.handle);
        run.endedByService = true;
        run.probe.job = std::make_unique<FaxJob>(host_.heap(), 9000);
        run.probe.started = host_.StartJob(*run.probe.job).ok;
    };

    if (!host_.Initialize().ok) {
        Problem(report, "FaxDevInitialize failed");
        return report;
    }
    for (auto& run : runs) {
        if (!host_.StartJob(*run->job).ok) {
            Problem(report, "FaxDevStartJob failed");
            host_.Shutdown();
            return report;
        }
        run->handle = run->job->handle;
        run->context.host = &host_;
        run->context.plan = run->plan;
        run->context.handle = run->handle;
        run->context.held = run->held.get();
        run->context.release = release.get();
    }

    // The status queries run while this is set; it is cleared before the threads are joined, also when an
    // exception leaves early (the guard goes before the threads do).
    std::atomic<bool> sending{true};
    std::vector<tolvane::Thread> threads;
    struct StopQueries {
        std::atomic<bool>& sending;
        ~StopQueries() { sending = false; }
    } stopQueries{sending};
    for (auto& owned : runs) {
        JobRun* run = owned.get();
        threads.emplace_back([&, run] {
            ::TlsSetValue(g_tls, &run->context);
            run->sendBeganSeq = ++sequence;
            ::SetEvent(run->began.get());
            run->outcome.sent = host_.Send(run->handle, run->record->get());
            run->sendReturnedTick = ::GetTickCount();
            ::TlsSetValue(g_tls, nullptr);
            run->sendReturnedSeq = ++sequence;
            ::SetEvent(run->done.get());
            if (!run->plan->endDuringSend) {
                run->endCalledSeq = ++sequence;
                run->outcome.ended = host_.EndJob(run->handle);
            }
        });
        if (run->plan->cancelAfterMs != INFINITE) {
            threads.emplace_back([&, run] {
                ::WaitForSingleObject(run->began.get(), kSendLimitMs);
                if (::WaitForSingleObject(run->done.get(), run->plan->cancelAfterMs) == WAIT_TIMEOUT &&
                    host_.AbortOperation(run->handle).ok)
                    run->context.cancelled = true;
            });
        }
        if (run->plan->endDuringSend && run->plan->endAfterMs != INFINITE) {
            threads.emplace_back([&, run] {
                ::WaitForSingleObject(run->began.get(), kSendLimitMs);
                ::WaitForSingleObject(run->done.get(), run->plan->endAfterMs);
                endDuringSend(*run);
            });
        }
    }
    // The service asks for every job's status from threads of its own whenever it likes: all through the
    // batch, each query answers from the job's item, or fails with E_UNEXPECTED once the job or the
    // provider has ended.
    threads.emplace_back([&] {
        while (sending) {
            for (auto& run : runs) {
                FAX_DEV_STATUS status{};
                status.SizeOfStruct = sizeof status;
                DWORD required = 0;
                const CallResult queried = host_.ReportStatus(run->handle, &status, sizeof status, &required);
                if (!queried.ok && queried.error != static_cast<DWORD>(E_UNEXPECTED))
                    run->statusQueryError = queried.error;
                if (queried.ok && !ConsistentStatus(status)) {
                    run->statusQueryStatusId = status.StatusId;
                    run->statusQueryErrorCode = status.ErrorCode;
                }
            }
            ::Sleep(0);
        }
    });
    if (options.shutdownDuringSends && options.shutdownAfterMs != INFINITE) {
        threads.emplace_back([&] {
            for (auto& run : runs)
                ::WaitForSingleObject(run->began.get(), kSendLimitMs);
            ::Sleep(options.shutdownAfterMs);
            shutdown();
        });
    }

    // The holds: once every held job waits (or has ended without reaching its point), the calls that were
    // to land in the middle of the sends are made, and the sends go on.
    for (auto& run : runs) {
        if (run->plan->holdAt.empty())
            continue;
        HANDLE either[] = {run->held.get(), run->done.get()};
        const DWORD waited = ::WaitForMultipleObjects(2, either, FALSE, kHoldLimitMs);
        run->heldAtCalls = waited == WAIT_OBJECT_0;
        if (waited == WAIT_TIMEOUT)
            Problem(report, "job %s never reached its hold", run->outcome.number.c_str());
    }
    for (auto& run : runs) {
        if (run->plan->endDuringSend && run->plan->endAfterMs == INFINITE)
            endDuringSend(*run);
    }
    if (options.shutdownDuringSends && options.shutdownAfterMs == INFINITE) {
        // FaxDevShutdown waits for the held sends, which go on once it has begun.
        threads.emplace_back([&] { shutdown(); });
        for (int i = 0; i < 1000 && !shutdownBeganSeq; ++i)
            ::Sleep(1);
        ::Sleep(50);
    }
    ::SetEvent(release.get());

    for (auto& run : runs) {
        if (::WaitForSingleObject(run->done.get(), kSendLimitMs) != WAIT_OBJECT_0)
            Problem(report, "job %s: FaxDevSend did not return", run->outcome.number.c_str());
    }
    sending = false;
    threads.clear();
    for (auto& run : runs) {
        if (DWORD error = run->statusQueryError)
            Problem(report, "job %s: FaxDevReportStatus failed with 0x%lx", run->outcome.number.c_str(), error);
        if (DWORD statusId = run->statusQueryStatusId)
            Problem(report, "job %s: FaxDevReportStatus gave status 0x%lx with error 0x%lx",
                    run->outcome.number.c_str(), statusId, run->statusQueryErrorCode.load());
    }

    // The probes: a job of their own, untouched by the old send; ended now, in the service's order.
    for (auto& run : runs) {
        Probe& probe = run->probe;
        if (!probe.job)
            continue;
        if (probe.started) {
            if (probe.job->handle == run->handle)
                Problem(report, "job %s: a new job got the ended job's handle", run->outcome.number.c_str());
            if (probe.job->NextStatus(0))
                Problem(report, "job %s: the ended job's send posted to a new job", run->outcome.number.c_str());
            probe.ended = host_.EndJob(probe.job->handle);
        }
    }
    shutdown();
    if (shutdownResult != S_OK)
        Problem(report, "FaxDevShutdown returned 0x%lx", static_cast<unsigned long>(shutdownResult.load()));

    for (auto& run : runs) {
        std::vector<PostedStatus> late = run->job->DrainStatuses(0);
        if (!late.empty())
            Problem(report, "job %s: %zu records posted after FaxDevShutdown returned", run->outcome.number.c_str(),
                    late.size());
        run->outcome.posted.insert(run->outcome.posted.end(), late.begin(), late.end());
    }

    // Leaks the rules allow: a job that was neither ended nor sending when the provider shut down stays
    // (the service never ended it). Whether a send that returned around the shutdown was still running at
    // that moment is known only within the bounds of the two counts.
    for (auto& run : runs) {
        if (run->probe.started && !run->probe.ended.ok) {
            ++report.leaksAllowedMin;
            ++report.leaksAllowedMax;
        }
        if (run->outcome.ended.ok)
            continue;
        // Held in its send while the provider shut down: the send's end destroyed it.
        if (run->heldAtCalls && options.shutdownDuringSends && options.shutdownAfterMs == INFINITE)
            continue;
        const bool neverSent = run->outcome.posted.empty();
        if (run->sendReturnedSeq < shutdownBeganSeq || neverSent)
            ++report.leaksAllowedMin;
        ++report.leaksAllowedMax;
    }

    for (auto& run : runs) {
        RaceJobOutcome& out = run->outcome;
        const char* number = out.number.c_str();
        out.cancelled = run->context.cancelled;
        out.lateCancelEvents = run->context.lateEvents;
        // FaxDevSend that came together with or after FaxDevShutdown, or with or after FaxDevEndJob of its job,
        // finds no job: nothing to post, and nothing may be.
        const bool jobGoneFirst = run->sendReturnedSeq > shutdownBeganSeq ||
                                  (run->endedByService && run->endCalledSeq < run->sendReturnedSeq);
        if (out.posted.empty() && jobGoneFirst && !out.sent.ok && out.sent.error == static_cast<DWORD>(E_UNEXPECTED))
            continue;
        // Ended while its send ran: the job's port may already be another job's, so its final record may only
        // have come before the end.
        const bool endedDuringSend = run->endedByService && run->endCalledSeq < run->sendReturnedSeq;
        if (out.posted.size() != 2 && !(out.posted.size() == 1 && endedDuringSend)) {
            Problem(report, "job %s: %zu records posted, FaxDevSend %d/0x%lx (%s)", number, out.posted.size(),
                    out.sent.ok, out.sent.error, Describe(*run->plan, options).c_str());
            continue;
        }
        const FAX_DEV_STATUS& first = out.posted[0].record;
        if (first.StatusId != FS_INITIALIZING || first.ErrorCode || first.StringId)
            Problem(report, "job %s: first record 0x%lx/%lu", number, first.StatusId, first.ErrorCode);
        for (const PostedStatus& p : out.posted) {
            if (p.key != run->job->key() || p.bytes != sizeof(FAX_DEV_STATUS))
                Problem(report, "job %s: record with key %lu", number, static_cast<unsigned long>(p.key));
        }
        const DWORD finalStatus = out.finalStatus();
        const DWORD finalError = out.finalError();
        // Unknown for a job that posted no final record.
        const DWORD finalStringId = out.posted.size() == 2 ? out.posted[1].record.StringId : kSubmissionRejectedStringId;
        if ((out.sent.ok != FALSE) != (finalStatus == FS_COMPLETED) || out.sent.error != finalError)
            Problem(report, "job %s: FaxDevSend %d/0x%lx, final 0x%lx/0x%lx", number, out.sent.ok, out.sent.error,
                    finalStatus, finalError);
        // FaxDevShutdown stops every send it finds running, as a cancel does.
        const bool stoppedByShutdown = options.shutdownDuringSends && run->sendReturnedSeq > shutdownBeganSeq;
        switch (finalStatus) {
        case FS_COMPLETED:
            ++report.completed;
            break;
        case FS_USER_ABORT:
            ++report.userAborted;
            if (!out.cancelled && !stoppedByShutdown)
                Problem(report, "job %s: FS_USER_ABORT without a cancel or a shutdown", number);
            break;
        default:
            ++report.fatal;
            out.serverRefusedSubmit = run->context.lastCommand == "JSUBM\r\n" &&
                                      run->context.lastReply.compare(0, 4, "504 ") == 0 &&
                                      finalError == static_cast<DWORD>(E_UNEXPECTED) &&
                                      finalStringId == kSubmissionRejectedStringId;
            const DWORD msSinceConnect = run->context.connected ? run->sendReturnedTick - run->context.connectTick : 0;
            out.serverTimeout = out.serverRefusedSubmit ? ServerTimeout::None
                                                        : ServerTimeoutOf(run->context, finalError, msSinceConnect);
            if (out.serverRefusedSubmit) {
                ++report.serverRefusals;
                break;
            }
            if (out.serverTimeout != ServerTimeout::None) {
                ++report.serverTimeouts;
                ++(out.serverTimeout == ServerTimeout::Connect ? report.serverConnectTimeouts
                                                               : report.serverGreetingTimeouts);
                break;
            }
            Problem(report,
                    "job %s: final status 0x%lx error 0x%lx string %lu (%s) after \"%s\" got \"%s\", event \"%s\", "
                    "%lu ms after the connect",
                    number, finalStatus, finalError, finalStringId, Describe(*run->plan, options).c_str(),
                    Printable(run->context.lastCommand).c_str(), Printable(run->context.lastReply).c_str(),
                    run->context.lastErrorEvent.c_str(), static_cast<unsigned long>(msSinceConnect));
        }
        if (!run->plan->cancelAt.empty() && run->context.cancelFired && out.cancelled && !out.serverRefusedSubmit &&
            finalStatus != FS_USER_ABORT)
            Problem(report, "job %s: cancelled at %s but ended 0x%lx", number, run->plan->cancelAt.c_str(),
                    finalStatus);
        if (out.lateCancelEvents && finalStatus != FS_COMPLETED)
            Problem(report, "job %s: a too-late event for a job that did not complete", number);
        report.lateCancels += out.lateCancelEvents;
        if (!out.ended.ok && run->endCalledSeq < shutdownBeganSeq)
            Problem(report, "job %s: FaxDevEndJob before the shutdown failed", number);
        if (out.ended.ok) {
            // The ended handle is stale now and must stay so.
            FAX_DEV_STATUS status{};
            CallResult stale = host_.ReportStatus(run->handle, &status, sizeof status, nullptr);
            if (stale.ok || stale.error != static_cast<DWORD>(E_UNEXPECTED))
                Problem(report, "job %s: the ended handle still reports", number);
        }
    }

    // The server's side: every connection closed, and exactly one job waiting per fax reported completed.
    if (options.serverPort) {
        const DWORD start = ::GetTickCount();
        while ((report.serverConnectionsLeft = OpenServerConnections(options.serverPort)) != 0 &&
               ::GetTickCount() - start < kSettleLimitMs)
            ::Sleep(50);
        if (report.serverConnectionsLeft)
            Problem(report, "%d connections to the server left open", report.serverConnectionsLeft);
    }
    if (!options.spool.empty()) {
        const DWORD start = ::GetTickCount();
        for (;;) {
            auto waiting = ReadQueue(options.spool, L"sendq", lastJobBefore);
            bool agree = true;
            for (auto& run : runs) {
                RaceJobOutcome& out = run->outcome;
                auto found = waiting.find(out.number);
                out.queued = found == waiting.end() ? 0 : static_cast<int>(found->second.size());
                if (out.queued != (out.finalStatus() == FS_COMPLETED ? 1 : 0))
                    agree = false;
            }
            // A kill reaches the queue through faxq, a moment after hfaxd's reply.
            if (agree || ::GetTickCount() - start > kSettleLimitMs)
                break;
            ::Sleep(50);
        }
        auto withdrawn = ReadQueue(options.spool, L"doneq", lastJobBefore, "\nstatus:Job aborted by request");
        for (auto& run : runs) {
            RaceJobOutcome& out = run->outcome;
            auto found = withdrawn.find(out.number);
            out.killed = found == withdrawn.end() ? 0 : static_cast<int>(found->second.size());
            const bool completed = out.finalStatus() == FS_COMPLETED;
            if (out.queued != (completed ? 1 : 0))
                Problem(report, "job %s: %s, but %d jobs wait in the server's queue", out.number.c_str(),
                        completed ? "completed" : "not completed", out.queued);
        }
    }

    for (auto& run : runs)
        report.jobs.push_back(run->outcome);
    runs.clear();
    release.reset();
    report.heapBlocksLeft = host_.BusyHeapBlocks() - heapBaseline;
    if (report.heapBlocksLeft < report.leaksAllowedMin || report.heapBlocksLeft > report.leaksAllowedMax)
        Problem(report, "%zu blocks left in the service heap, %zu to %zu allowed", report.heapBlocksLeft,
                report.leaksAllowedMin, report.leaksAllowedMax);
    report.handlesAfter = HandleCount();
    return report;
}

int LastJobId(const std::wstring& spool)
{
    int last = 0;
    for (const wchar_t* queue : {L"sendq", L"doneq"}) {
        WIN32_FIND_DATAW entry;
        HANDLE find = ::FindFirstFileW((spool + L"\\" + queue + L"\\q*").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE)
            continue;
        do {
            last = std::max(last, _wtoi(entry.cFileName + 1));
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    return last;
}

}  // namespace tolvane::faxhost
