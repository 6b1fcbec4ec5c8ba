// A job's life ends when the Fax service says so. FaxDevShutdown stops the sends that still run and returns
// only once none does, so the service may destroy the heap and unload the library right after it; a job
// ended during its send posts nothing more to a port the service may have closed and given to another job;
// a cancel ends a send that waits on the server at once. All through the real Tolvane.dll.
#include <gtest/gtest.h>
#include <windows.h>

#include <tolvane/config_values.h>
#include <tolvane/threads.h>
#include <tolvane/unique_any.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config_writer.h"
#include "event_capture.h"
#include "fax_host.h"
#include "import_hook.h"
#include "scripted_server.h"

using namespace tolvane::faxhost;
using tolvane::test::ImportHook;
using tolvane::test::ScriptedServer;
using S = tolvane::test::ScriptStep;

namespace {

namespace cfg = tolvane::config;

constexpr DWORD kUnexpected = 0x8000FFFF;
// Far below the 10-second reply limit that a send would otherwise sit out: the send did not wait for the
// server. The measured figures are printed.
constexpr DWORD kWellBeforeTheReplyLimitMs = 5000;

// The provider's HeapFree calls, each checked against the heap it names before it is made.
using HeapFreeFn = BOOL(WINAPI*)(HANDLE, DWORD, LPVOID);
HeapFreeFn g_heapFree = nullptr;
std::atomic<int> g_foreignFrees{0};

BOOL WINAPI CheckedHeapFree(HANDLE heap, DWORD flags, LPVOID block)
{
    if (block && !::HeapValidate(heap, 0, block))
        ++g_foreignFrees;
    return g_heapFree(heap, flags, block);
}

size_t BusyBlocks(HANDLE heap)
{
    PROCESS_HEAP_ENTRY entry{};
    size_t busy = 0;
    while (::HeapWalk(heap, &entry))
        busy += (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0;
    return busy;
}

void Configure(u_short port, bool debug = false)
{
    ASSERT_EQ(cfg::DeleteProviderKey(), ERROR_SUCCESS);
    tolvane::unique_hkey key;
    ASSERT_EQ(cfg::OpenProviderKey(true, key.put()), ERROR_SUCCESS);
    ASSERT_EQ(cfg::WriteText(key.get(), cfg::kIPAddr, "127.0.0.1"), ERROR_SUCCESS);
    ASSERT_EQ(cfg::WriteText(key.get(), cfg::kHylafaxPort, std::to_string(port)), ERROR_SUCCESS);
    ASSERT_EQ(cfg::WriteText(key.get(), cfg::kUserName, "tolvane"), ERROR_SUCCESS);
    ASSERT_EQ(cfg::WriteText(key.get(), cfg::kNotifyEMail, "fax@example.invalid"), ERROR_SUCCESS);
    ASSERT_EQ(cfg::WriteText(key.get(), cfg::kDebug, debug ? cfg::kDebugOn : cfg::kDebugOff), ERROR_SUCCESS);
}

bool WaitForUser(const ScriptedServer& server)
{
    for (int i = 0; i < 1000 && server.Received().find("USER") == std::string::npos; ++i)
        ::Sleep(10);
    return server.Received().find("USER") != std::string::npos;
}

// A send of its own thread; `returned` is set the moment FaxDevSend gives control back.
struct BackgroundSend {
    BackgroundSend(FaxServiceHost& host, HANDLE job)
        : fax(L"C:\\none.tif", L"123"), returned(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        thread = tolvane::Thread([this, &host, job] {
            result = host.Send(job, fax.get());
            ::SetEvent(returned.get());
        });
    }
    // Milliseconds until FaxDevSend returned, or INFINITE when it had not within limitMs.
    DWORD ReturnedWithin(DWORD limitMs, DWORD since)
    {
        if (::WaitForSingleObject(returned.get(), limitMs) != WAIT_OBJECT_0)
            return INFINITE;
        return ::GetTickCount() - since;
    }

    FaxSendRecord fax;
    tolvane::unique_handle returned;
    CallResult result;
    tolvane::Thread thread;
};

// The two ways a server keeps a client waiting: it says nothing, or it trickles a reply that never ends.
struct StallCase {
    const char* name;
    S stall;
};
const StallCase kStalls[] = {
    {"silent server", S::Silent(9000)},
    {"dribbling server", S::Dribble(std::string(200, 'x'), 100)},
};

class Lifetime : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.ready()) << "Tolvane.dll: " << host.loadError();
        g_foreignFrees = 0;
        heapFree = std::make_unique<ImportHook>(host.module(), "kernel32.dll", "HeapFree",
                                                reinterpret_cast<void*>(&CheckedHeapFree));
        ASSERT_TRUE(heapFree->installed());
        g_heapFree = reinterpret_cast<HeapFreeFn>(heapFree->original());
    }
    void TearDown() override { cfg::DeleteProviderKey(); }

    FaxServiceHost host{FaxServiceHost::BesideThisProgram(L"Tolvane.dll")};
    std::unique_ptr<ImportHook> heapFree;
};

// The service restarts the provider in the same process with a new heap and destroys the old one at once:
// the stopped send has posted its records, into the old heap, before FaxDevShutdown returned, and nothing of
// it touches either heap afterwards.
TEST_F(Lifetime, ShutdownStopsARunningSendAndReturnsOnlyAfterIt)
{
    for (const StallCase& c : kStalls) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({S::Reply("220 ready\r\n"), S::Expect("USER tolvane"), c.stall});
        Configure(server.port());
        HANDLE firstHeap = ::HeapCreate(0, 0, 0);
        ASSERT_NE(firstHeap, nullptr);
        PFAX_LINECALLBACK callback = nullptr;
        ASSERT_TRUE(host.pInitialize(0, firstHeap, &callback, nullptr));
        FaxJob job(firstHeap, 0x71);
        ASSERT_TRUE(host.StartJob(job).ok);
        BackgroundSend send(host, job.handle);
        ASSERT_TRUE(WaitForUser(server));

        const DWORD start = ::GetTickCount();
        const HRESULT shutdown = host.Shutdown();
        const DWORD took = ::GetTickCount() - start;
        std::vector<PostedStatus> posted = job.DrainStatuses(0);
        ::HeapDestroy(firstHeap);
        std::printf("%s: FaxDevShutdown took %lu ms\n", c.name, took);

        EXPECT_EQ(shutdown, S_OK);
        EXPECT_LT(took, kWellBeforeTheReplyLimitMs);
        ASSERT_TRUE(send.thread.join_for(kWellBeforeTheReplyLimitMs));
        EXPECT_FALSE(send.result.ok);
        EXPECT_EQ(send.result.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
        ASSERT_EQ(posted.size(), 2u) << "both records were in the port when FaxDevShutdown returned";
        EXPECT_EQ(posted[0].record.StatusId, FS_INITIALIZING);
        EXPECT_EQ(posted[1].record.StatusId, FS_USER_ABORT);
        EXPECT_EQ(posted[1].record.ErrorCode, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
        EXPECT_TRUE(server.WaitDone(5000)) << "the connection was left open";

        // The provider again, with a heap of its own: a whole job through it, and nothing of the old heap.
        ScriptedServer next({S::Reply("220 ready\r\n"), S::Expect("USER tolvane"), S::Hangup()});
        Configure(next.port());
        HANDLE secondHeap = ::HeapCreate(0, 0, 0);
        ASSERT_NE(secondHeap, nullptr);
        ASSERT_TRUE(host.pInitialize(0, secondHeap, &callback, nullptr));
        FaxJob again(secondHeap, 0x72);
        ASSERT_TRUE(host.StartJob(again).ok);
        FaxSendRecord fax(L"C:\\none.tif", L"456");
        CallResult sent = host.Send(again.handle, fax.get());
        EXPECT_FALSE(sent.ok);
        EXPECT_EQ(sent.error, kUnexpected) << "the server hung up at USER";
        EXPECT_EQ(again.DrainStatuses(0).size(), 2u);
        EXPECT_TRUE(host.EndJob(again.handle).ok);
        EXPECT_EQ(host.Shutdown(), S_OK);
        EXPECT_EQ(BusyBlocks(secondHeap), 0u);
        ::HeapDestroy(secondHeap);
        EXPECT_EQ(g_foreignFrees, 0) << "a block was freed into a heap it did not come from";
    }
}

// The service ends a job whose send still runs, closes its port and opens one for its next job; Windows may
// give the new port the same handle value. The old send's end must not reach it.
TEST_F(Lifetime, AJobEndedDuringItsSendPostsNothingMore)
{
    ScriptedServer server({S::Reply("220 ready\r\n"), S::Expect("USER tolvane"), S::Silent(1000), S::Hangup()});
    Configure(server.port());
    ASSERT_TRUE(host.Initialize().ok);
    auto ended = std::make_unique<FaxJob>(host.heap(), 0x81);
    ASSERT_TRUE(host.StartJob(*ended).ok);
    const HANDLE handle = ended->handle;
    BackgroundSend send(host, handle);
    ASSERT_TRUE(WaitForUser(server));

    EXPECT_TRUE(host.EndJob(handle).ok);
    std::vector<PostedStatus> before = ended->DrainStatuses(0);
    const HANDLE oldPort = ended->port();
    ended.reset();
    FaxJob next(host.heap(), 0x82);
    ASSERT_TRUE(host.StartJob(next).ok);
    std::printf("the next job's port %s the ended job's handle value\n", next.port() == oldPort ? "reuses" : "differs from");
    send.thread.join();

    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].record.StatusId, FS_INITIALIZING);
    EXPECT_FALSE(send.result.ok);
    EXPECT_EQ(send.result.error, kUnexpected) << "FaxDevSend still says how it went: the server hung up";
    EXPECT_FALSE(next.NextStatus(200)) << "the ended job's record reached the next job's port";
    EXPECT_TRUE(server.WaitDone(5000));
    EXPECT_TRUE(host.EndJob(next.handle).ok);
    EXPECT_EQ(host.Shutdown(), S_OK);
    EXPECT_EQ(host.BusyHeapBlocks(), 0u) << "the ended item went with its send";
}

TEST_F(Lifetime, ACancelEndsASendThatWaitsOnTheServerAtOnce)
{
    for (const StallCase& c : kStalls) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({S::Reply("220 ready\r\n"), S::Expect("USER tolvane"), c.stall});
        Configure(server.port());
        ASSERT_TRUE(host.Initialize().ok);
        FaxJob job(host.heap(), 0x91);
        ASSERT_TRUE(host.StartJob(job).ok);
        BackgroundSend send(host, job.handle);
        ASSERT_TRUE(WaitForUser(server));

        const DWORD start = ::GetTickCount();
        EXPECT_TRUE(host.AbortOperation(job.handle).ok);
        const DWORD took = send.ReturnedWithin(kWellBeforeTheReplyLimitMs, start);
        std::printf("%s: the send ended %lu ms after the cancel\n", c.name, took);
        EXPECT_NE(took, INFINITE);
        send.thread.join();

        EXPECT_FALSE(send.result.ok);
        EXPECT_EQ(send.result.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
        std::vector<PostedStatus> posted = job.DrainStatuses(0);
        ASSERT_EQ(posted.size(), 2u);
        EXPECT_EQ(posted[1].record.StatusId, FS_USER_ABORT);
        EXPECT_TRUE(server.WaitDone(5000)) << "the connection was left open";
        EXPECT_TRUE(host.EndJob(job.handle).ok);
        EXPECT_EQ(host.Shutdown(), S_OK);
    }
}

// The provider's LeaveCriticalSection calls; on any thread but the one that shuts down, each is followed by
// a hold, as a pre-empted thread may be held right after it leaves a lock. Events are numbered in the
// order they happen.
using LeaveFn = void(WINAPI*)(LPCRITICAL_SECTION);
LeaveFn g_leave = nullptr;
std::atomic<DWORD> g_unheldThread{0};
std::atomic<bool> g_holding{false};
std::atomic<int> g_holds{0};
std::atomic<long> g_sequence{0};
std::atomic<long> g_lastHoldEnded{0};
// Set once FaxDevSend has returned: the runtime's own thread-exit work, which also leaves locks, is not a call
// into the provider.
std::atomic<HANDLE> g_sendReturned{nullptr};

void WINAPI HoldingLeave(LPCRITICAL_SECTION section)
{
    g_leave(section);
    if (g_holding && ::GetCurrentThreadId() != g_unheldThread &&
        ::WaitForSingleObject(g_sendReturned, 0) != WAIT_OBJECT_0) {
        ++g_holds;
        ::Sleep(300);
        g_lastHoldEnded = ++g_sequence;
    }
}

// A send thread held right after it leaves a lock on its way out is still inside the library: FaxDevShutdown
// may return only once it has let go of everything, or the service unloads the code it is running.
TEST_F(Lifetime, ShutdownWaitsForASendHeldAfterItLeavesALock)
{
    ScriptedServer server({S::Reply("220 ready\r\n"), S::Expect("USER tolvane"), S::Silent(9000)});
    Configure(server.port());
    ImportHook leave(host.module(), "kernel32.dll", "LeaveCriticalSection", reinterpret_cast<void*>(&HoldingLeave));
    ASSERT_TRUE(leave.installed());
    g_leave = reinterpret_cast<LeaveFn>(leave.original());
    ASSERT_TRUE(host.Initialize().ok);
    FaxJob job(host.heap(), 0xB1);
    ASSERT_TRUE(host.StartJob(job).ok);
    BackgroundSend send(host, job.handle);
    ASSERT_TRUE(WaitForUser(server));

    g_unheldThread = ::GetCurrentThreadId();
    g_sendReturned = send.returned.get();
    g_holds = 0;
    g_holding = true;
    const HRESULT shutdown = host.Shutdown();
    const long shutdownReturned = ++g_sequence;
    send.thread.join();
    g_holding = false;
    g_sendReturned = nullptr;

    EXPECT_EQ(shutdown, S_OK);
    EXPECT_GT(g_holds.load(), 0) << "the send left no lock on its way out";
    EXPECT_LT(g_lastHoldEnded.load(), shutdownReturned) << "FaxDevShutdown returned while the send was held";
    EXPECT_FALSE(send.result.ok);
    EXPECT_EQ(send.result.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_TRUE(server.WaitDone(5000));
}

// The service calls by mistake after FaxDevShutdown and after destroying the heap it had given: every job
// entry point refuses without touching that heap, and FaxDevInitialize with a new heap brings the provider
// back.
TEST_F(Lifetime, CallsAfterShutdownAreRefusedWithoutTouchingTheHeap)
{
    HANDLE heap = ::HeapCreate(0, 0, 0);
    ASSERT_NE(heap, nullptr);
    PFAX_LINECALLBACK callback = nullptr;
    ASSERT_TRUE(host.pInitialize(0, heap, &callback, nullptr));
    FaxJob before(heap, 0xC1);
    ASSERT_TRUE(host.StartJob(before).ok);
    ASSERT_EQ(host.Shutdown(), S_OK);
    ::HeapDestroy(heap);

    FaxJob after(host.heap(), 0xC2);
    CallResult started = host.StartJob(after);
    EXPECT_FALSE(started.ok);
    EXPECT_EQ(started.error, kUnexpected);
    EXPECT_EQ(after.handle, nullptr);
    FaxSendRecord fax(L"C:\\none.tif", L"123");
    FAX_DEV_STATUS status{};
    const struct {
        const char* call;
        CallResult result;
    } calls[] = {
        {"FaxDevSend", host.Send(before.handle, fax.get())},
        {"FaxDevReportStatus", host.ReportStatus(before.handle, &status, sizeof status, nullptr)},
        {"FaxDevAbortOperation", host.AbortOperation(before.handle)},
        {"FaxDevEndJob", host.EndJob(before.handle)},
    };
    for (const auto& c : calls) {
        EXPECT_FALSE(c.result.ok) << c.call;
        EXPECT_EQ(c.result.error, kUnexpected) << c.call;
    }
    EXPECT_FALSE(before.NextStatus(0));
    EXPECT_FALSE(after.NextStatus(0));

    ASSERT_TRUE(host.Initialize().ok);
    FaxJob again(host.heap(), 0xC3);
    EXPECT_TRUE(host.StartJob(again).ok);
    EXPECT_TRUE(host.EndJob(again.handle).ok);
    EXPECT_EQ(host.Shutdown(), S_OK);
    EXPECT_EQ(host.BusyHeapBlocks(), 0u);
}

// A job the service never ended keeps its item past the shutdown, but not the debug-log file, which the
// next job with debug logging on must be able to create.
TEST_F(Lifetime, ShutdownReleasesTheLogFileOfAJobNeverEnded)
{
    ScriptedServer server({S::Reply("220 ready\r\n"), S::Expect("USER tolvane"), S::Hangup()});
    Configure(server.port(), true);
    char windows[MAX_PATH + 1];
    ASSERT_GE(::GetWindowsDirectoryA(windows, sizeof windows), 3u);
    const std::string logPath = std::string(windows, 3) + "Tolvane.log";

    ASSERT_TRUE(host.Initialize().ok);
    FaxJob left(host.heap(), 0xA1);
    ASSERT_TRUE(host.StartJob(left).ok);
    FaxSendRecord fax(L"C:\\none.tif", L"123");
    EXPECT_FALSE(host.Send(left.handle, fax.get()).ok);
    left.DrainStatuses(0);
    tolvane::unique_file whileHeld(
        ::CreateFileA(logPath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(whileHeld) << "the job's log should be open until the job goes";
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    EXPECT_EQ(host.Shutdown(), S_OK);
    tolvane::unique_file afterShutdown(
        ::CreateFileA(logPath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(afterShutdown) << "error " << ::GetLastError();
}

}  // namespace
