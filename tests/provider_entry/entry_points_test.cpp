// The entry points of Tolvane.dll as the Fax service sees them: results, last errors, posted records and the
// always-on trace lines. Each test loads the library afresh, so no state carries over.
#include <gtest/gtest.h>
#include <windows.h>

#include <tolvane/config_values.h>
#include <tolvane/threads.h>
#include <tolvane/unique_any.h>

#include <cstring>
#include <set>
#include <vector>

#include "config_writer.h"
#include "debug_capture.h"
#include "event_capture.h"
#include "fax_host.h"
#include "heap_squeeze.h"
#include "scripted_server.h"

using namespace tolvane::faxhost;
using tolvane::test::DebugCapture;
using tolvane::test::EventCapture;
using tolvane::test::HeapSqueeze;

namespace {

// E_UNEXPECTED, the last error every refused call below reports; the out-of-memory test tells it
// apart from E_OUTOFMEMORY on the next line.
constexpr DWORD kUnexpected = 0x8000FFFF;
constexpr DWORD kOutOfMemory = 0x8007000E;
// An arbitrary last error set before a call: finding it unchanged afterwards shows the call left
// the last error alone, and finding 0 shows the call cleared it.
constexpr DWORD kSentinelError = 0x1234;

class EntryPoints : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A load failure stops the test here, before any entry point is called through a library
        // that is not there.
        ASSERT_TRUE(host.ready()) << "Tolvane.dll: " << host.loadError();
    }

    // Starts a job on a fresh completion port.
    FaxJob& Start()
    {
        // Each job gets its own number, 0x5000 plus its index (0x5000, 0x5001, ...). unique_ptr
        // keeps every FaxJob at a fixed address while the vector grows, so the returned reference
        // stays valid.
        jobs.push_back(std::make_unique<FaxJob>(host.heap(), 0x5000 + jobs.size()));
        FaxJob& job = *jobs.back();
        // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
        // returning void; a failed start still returns the job.
        CallResult started = host.StartJob(job);
        EXPECT_TRUE(started.ok);
        EXPECT_EQ(started.error, 0u);
        return job;
    }

    // trace is declared before host, so it is constructed first and destroyed last, around the
    // whole life of the loaded library; jobs is destroyed before host.
    DebugCapture trace;
    FaxServiceHost host{FaxServiceHost::BesideThisProgram(L"Tolvane.dll")};
    std::vector<std::unique_ptr<FaxJob>> jobs;
};

TEST_F(EntryPoints, InitializeAndDeviceCreationReportTheOneVirtualDevice)
{
    PFAX_LINECALLBACK callback = nullptr;
    CallResult init = host.Initialize(&callback);
    EXPECT_TRUE(init.ok);
    EXPECT_EQ(init.error, 0u);
    ASSERT_NE(callback, nullptr);
    // The returned line callback is called with all-null arguments; the test only requires that it
    // returns.
    callback(nullptr, 0, 0, 0, 0, 0, 0);

    DWORD count = 0, idPrefix = 0;
    std::wstring prefix;
    ::SetLastError(kSentinelError);
    // With the sentinel set beforehand, a last error of 0 afterwards shows that the call clears it
    // on success.
    CallResult created = host.VirtualDeviceCreation(&count, &prefix, &idPrefix);
    EXPECT_TRUE(created.ok);
    EXPECT_EQ(created.error, 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(idPrefix, 0x3000u);
    EXPECT_EQ(prefix, L"Tolvane");

    // Each element is one debug write, not one line: the version banner arrives as three writes,
    // the text, the version macro and a newline.
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{
                                 "\nTolvane - FaxDevInitialize\n",
                                 "\nTolvane - exit - FaxDevInitialize\n",
                                 "\nTolvane ver.",
                                 TOLVANE_VERSION_TEXT,
                                 "\n",
                                 "FaxDevVirtualDeviceCreation\n",
                                 "\nTolvane - exit - FaxDevVirtualDeviceCreation\n",
                             }));
}

TEST_F(EntryPoints, HandlesNeverStartedFailWithUnexpected)
{
    ASSERT_TRUE(host.Initialize().ok);
    FaxJob& job = Start();
    // A handle the registry never gave out, next to a real one: it must never be used as an item.
    HANDLE bogus = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(job.handle) + 8);
    FAX_DEV_STATUS status{};
    // required starts at 77 so that any write by ReportStatus would show.
    DWORD required = 77;
    FaxSendRecord fax(L"C:\\none.tif", L"123");

    // The braced initialiser makes all four calls in order, before any result is checked.
    struct Case {
        const char* name;
        CallResult result;
    } cases[] = {
        {"ReportStatus", host.ReportStatus(bogus, &status, sizeof status, &required)},
        {"AbortOperation", host.AbortOperation(bogus)},
        {"EndJob", host.EndJob(bogus)},
        {"Send", host.Send(bogus, fax.get())},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.result.ok) << c.name;
        EXPECT_EQ(c.result.error, kUnexpected) << c.name;
    }
    EXPECT_EQ(required, 77u) << "nothing is written for an unregistered handle";
    EXPECT_FALSE(job.NextStatus(0)) << "nothing is posted for an unregistered handle";
    // Only Send's refusal is checked in the trace: its begin line is followed directly by the
    // FAILED line, with the HRESULT in lower-case hex.
    EXPECT_NE(trace.text().find("\nTolvane - begin - FaxDevSend\n\nTolvane - exit FAILED - 0x8000ffff FaxDevSend\n"),
              std::string::npos)
        << trace.text();
    // The real job is still registered after the four refusals, so ending it succeeds.
    EXPECT_TRUE(host.EndJob(job.handle).ok);
}

TEST_F(EntryPoints, ReportStatusProbesSizesAndKeepsTheCallersSize)
{
    ASSERT_TRUE(host.Initialize().ok);
    FaxJob& job = Start();

    DWORD required = 0;
    // A null record with size 0 is a size probe: it succeeds and writes only the required size.
    CallResult probe = host.ReportStatus(job.handle, nullptr, 0, &required);
    EXPECT_TRUE(probe.ok);
    EXPECT_EQ(required, sizeof(FAX_DEV_STATUS));

    // Per case: buffer size, the SizeOfStruct the caller left, and the expected outcome. One byte
    // short fails; an exact fit with 0 gets the record size; a larger buffer with 0x99 keeps 0x99.
    struct Case {
        DWORD size;
        DWORD callerSizeOfStruct;
        bool ok;
        DWORD sizeOfStruct;
    } cases[] = {
        {sizeof(FAX_DEV_STATUS) - 1, 0, false, 0},
        {sizeof(FAX_DEV_STATUS), 0, true, sizeof(FAX_DEV_STATUS)},
        {sizeof(FAX_DEV_STATUS) + 20, 0x99, true, 0x99},
    };
    for (const Case& c : cases) {
        // 32 spare bytes, all 0xCC: a field left unwritten fails the memcmp against a zeroed
        // record, and a write past the record changes the first spare byte.
        std::vector<unsigned char> buffer(sizeof(FAX_DEV_STATUS) + 32, 0xCC);
        auto* status = reinterpret_cast<FAX_DEV_STATUS*>(buffer.data());
        status->SizeOfStruct = c.callerSizeOfStruct;
        required = 0;
        CallResult result = host.ReportStatus(job.handle, status, c.size, &required);
        EXPECT_EQ(result.ok, c.ok ? TRUE : FALSE) << c.size;
        EXPECT_EQ(result.error, c.ok ? 0u : kUnexpected) << c.size;
        // required is set on every case, including the one whose buffer is too small.
        EXPECT_EQ(required, sizeof(FAX_DEV_STATUS)) << c.size;
        if (!c.ok)
            continue;
        FAX_DEV_STATUS expected{};
        expected.SizeOfStruct = c.sizeOfStruct;
        EXPECT_EQ(std::memcmp(status, &expected, sizeof expected), 0) << "before the send: (0, 0, 0), rest zero";
        EXPECT_EQ(buffer[sizeof(FAX_DEV_STATUS)], 0xCC) << "nothing beyond the record is written";
    }
    // A full-size buffer length with a null record is refused.
    EXPECT_FALSE(host.ReportStatus(job.handle, nullptr, sizeof(FAX_DEV_STATUS), nullptr).ok);
    EXPECT_TRUE(host.EndJob(job.handle).ok);
}

TEST_F(EntryPoints, SentJobPostsExactlyTwoRecordsAndReportsItsError)
{
    ASSERT_TRUE(host.Initialize().ok);
    FaxJob& job = Start();
    FaxSendRecord fax(L"C:\\none.tif", L"123");
    // Clearing here leaves only Send's lines, so its begin line can be required at the very start.
    trace.clear();

    CallResult sent = host.Send(job.handle, fax.get());
    std::vector<PostedStatus> posted = job.DrainStatuses(100);

    // Exactly two records: the FS_INITIALIZING one first, then the final outcome.
    ASSERT_EQ(posted.size(), 2u);
    for (const PostedStatus& p : posted) {
        EXPECT_EQ(p.bytes, sizeof(FAX_DEV_STATUS));
        EXPECT_EQ(p.key, job.key());
        EXPECT_EQ(p.record.SizeOfStruct, sizeof(FAX_DEV_STATUS));
        EXPECT_EQ(p.record.PageCount, 0u);
        EXPECT_EQ(p.record.CSI, nullptr);
        EXPECT_EQ(p.record.CallerId, nullptr);
        EXPECT_EQ(p.record.RoutingInfo, nullptr);
    }
    EXPECT_EQ(posted[0].record.StatusId, FS_INITIALIZING);
    EXPECT_EQ(posted[0].record.ErrorCode, 0u);
    EXPECT_EQ(posted[0].record.StringId, 0u);

    // No server is configured, so the job fails; what counts here is that the failure arrives whole.
    const FAX_DEV_STATUS& last = posted[1].record;
    EXPECT_FALSE(sent.ok);
    // The send's last error equals the final record's ErrorCode, and the StatusId follows from it:
    // ERROR_OPERATION_ABORTED gives FS_USER_ABORT, any other error FS_FATAL_ERROR.
    EXPECT_EQ(sent.error, last.ErrorCode);
    EXPECT_NE(last.ErrorCode, 0u);
    EXPECT_EQ(last.StatusId, last.ErrorCode == ERROR_OPERATION_ABORTED ? FS_USER_ABORT : FS_FATAL_ERROR);

    FAX_DEV_STATUS reported{};
    // After the send, ReportStatus returns the last posted state rather than the zeros seen before
    // a send.
    EXPECT_TRUE(host.ReportStatus(job.handle, &reported, sizeof reported, nullptr).ok);
    EXPECT_EQ(reported.StatusId, last.StatusId);
    EXPECT_EQ(reported.ErrorCode, last.ErrorCode);

    char failed[80];
    // %lx prints lower-case hex without padding, the same form as the 0x8000ffff line in the
    // refusal test.
    snprintf(failed, sizeof failed, "\nTolvane - exit FAILED - 0x%lx FaxDevSend\n", last.ErrorCode);
    std::string text = trace.text();
    // rfind from position 0 can only match at offset 0, so this is a prefix test.
    EXPECT_EQ(text.rfind("\nTolvane - begin - FaxDevSend\n", 0), 0u) << text;
    // The FAILED line must be the last text written: nothing is logged after the send gives its
    // result.
    EXPECT_EQ(text.substr(text.size() - strlen(failed)), failed) << text;

    EXPECT_TRUE(host.EndJob(job.handle).ok);
    EXPECT_FALSE(job.NextStatus(0)) << "ending a job posts nothing";
}

TEST_F(EntryPoints, EndJobTwiceAndReceiveKeepsTheLastError)
{
    ASSERT_TRUE(host.Initialize().ok);
    FaxJob& job = Start();

    ::SetLastError(kSentinelError);
    // Receive fails and posts nothing, and it leaves the sentinel as the last error instead of
    // setting one of its own.
    CallResult received = host.Receive(job.handle);
    EXPECT_FALSE(received.ok);
    EXPECT_EQ(received.error, kSentinelError);
    EXPECT_FALSE(job.NextStatus(0));

    CallResult first = host.EndJob(job.handle);
    // The second EndJob of the same handle is refused like an unknown handle, because the first
    // has already removed it.
    CallResult second = host.EndJob(job.handle);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.error, 0u);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.error, kUnexpected);
}

TEST_F(EntryPoints, StartJobReportsTheNewItemToTheEventLog)
{
    // The capture is installed before Initialize, so the single event expected means Initialize
    // reports none and StartJob reports one.
    EventCapture events(host.module());
    ASSERT_TRUE(events.installed());
    ASSERT_TRUE(host.Initialize().ok);
    FaxJob& job = Start();

    std::vector<tolvane::test::ReportedEvent> reported = events.events();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(reported[0].category, 0);
    EXPECT_EQ(reported[0].id, 100u);
    EXPECT_FALSE(reported[0].hasUserSid);
    EXPECT_EQ(reported[0].rawDataSize, 0u);
    EXPECT_EQ(reported[0].strings, std::vector<std::string>{"Creating new CHylaFaxItem"});
    EXPECT_TRUE(host.EndJob(job.handle).ok);
}

TEST_F(EntryPoints, WithoutInitializeJobsCannotStartAndShutdownSaysSo)
{
    // Initialize is never called; the job is built on the host's heap directly, and StartJob must
    // refuse it.
    FaxJob job(host.heap(), 1);
    CallResult started = host.StartJob(job);
    EXPECT_FALSE(started.ok);
    EXPECT_EQ(started.error, kUnexpected);
    EXPECT_EQ(trace.text().find("heap not initialised"), std::string::npos) << "an item was allocated";

    trace.clear();
    // Shutdown without Initialize still returns S_OK and only writes one warning line.
    EXPECT_EQ(host.Shutdown(), S_OK);
    EXPECT_EQ(trace.lines(), std::vector<std::string>{"\nTolvane - FaxDevShutdown() without FaxDevInitialize()\n"});
}

TEST_F(EntryPoints, ShutdownTwiceLeavesUnendedJobsAloneAndTheHeapClean)
{
    ASSERT_TRUE(host.Initialize().ok);
    FaxJob& ended = Start();
    FaxSendRecord fax(L"C:\\none.tif", L"123");
    // The ended job goes through a full send and drain before EndJob; the send's result does not
    // matter here.
    host.Send(ended.handle, fax.get());
    ended.DrainStatuses(50);
    EXPECT_TRUE(host.EndJob(ended.handle).ok);
    FaxJob& left = Start();

    trace.clear();
    DWORD lastError = kSentinelError;
    // The last error reported after the shutdown is 0, not the sentinel it started as.
    EXPECT_EQ(host.Shutdown(&lastError), S_OK);
    EXPECT_EQ(lastError, 0u);
    EXPECT_EQ(trace.text(), "\nTolvane - begin - FaxDevShutdown\n\nTolvane - exit - FaxDevShutdown\n");
    // Only the job that was never ended is still there: shutdown neither told nor destroyed it.
    EXPECT_EQ(host.BusyHeapBlocks(), 1u);

    trace.clear();
    // A second Shutdown finds no registry and only warns, as if the provider had never been
    // initialised.
    EXPECT_EQ(host.Shutdown(), S_OK);
    EXPECT_EQ(trace.text(), "\nTolvane - FaxDevShutdown() without FaxDevInitialize()\n");

    // left's item still exists, but its handle is refused once the registry is gone.
    CallResult afterShutdown = host.EndJob(left.handle);
    EXPECT_FALSE(afterShutdown.ok);
    EXPECT_EQ(afterShutdown.error, kUnexpected);
    // The service may initialise the provider again: a new registry takes jobs.
    ASSERT_TRUE(host.Initialize().ok);
    FaxJob& again = Start();
    EXPECT_TRUE(host.EndJob(again.handle).ok);
    EXPECT_EQ(host.Shutdown(), S_OK);
    // The one busy block is still left's item; the new registry and the job again left nothing
    // behind.
    EXPECT_EQ(host.BusyHeapBlocks(), 1u);
}

// An ended handle stays dead: no later job is ever given it, however many come and go, and every call with it
// fails as for a handle never handed out.
TEST_F(EntryPoints, EndedHandlesAreNeverGivenToALaterJob)
{
    ASSERT_TRUE(host.Initialize().ok);
    std::set<HANDLE> seen;
    HANDLE first = nullptr;
    // Each job ends before the next starts, so any handle freed in one round is available for
    // reuse in the next; the set catches any repeat across the 200 rounds.
    for (int i = 0; i < 200; ++i) {
        FaxJob& job = Start();
        ASSERT_NE(job.handle, nullptr);
        ASSERT_NE(job.handle, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(seen.insert(job.handle).second) << "handle " << job.handle << " given twice";
        if (!first)
            first = job.handle;
        EXPECT_TRUE(host.EndJob(job.handle).ok);
    }
    FAX_DEV_STATUS status{};
    // The first handle, ended 199 rounds ago, is refused by each job entry point.
    EXPECT_EQ(host.ReportStatus(first, &status, sizeof status, nullptr).error, kUnexpected);
    EXPECT_EQ(host.AbortOperation(first).error, kUnexpected);
    EXPECT_EQ(host.EndJob(first).error, kUnexpected);
    EXPECT_EQ(host.Shutdown(), S_OK);
    // No busy blocks: each ended item and the registry were freed by the shutdown.
    EXPECT_EQ(host.BusyHeapBlocks(), 0u);
}

// The service initialises the provider a second time without shutting it down, even with another heap: the
// registry and its jobs stay, with the heap they came from, and nothing is left behind in either heap.
TEST_F(EntryPoints, InitializeTwiceKeepsTheRegistryAndItsJobs)
{
    ASSERT_TRUE(host.Initialize().ok);
    FaxJob& before = Start();
    // The baseline includes the running job and the registry.
    const size_t blocks = host.BusyHeapBlocks();
    HANDLE otherHeap = ::HeapCreate(0, 0, 0);
    ASSERT_NE(otherHeap, nullptr);
    PFAX_LINECALLBACK callback = nullptr;
    ::SetLastError(kSentinelError);
    // The raw entry point is called with a second heap; it succeeds and clears the sentinel last
    // error.
    EXPECT_TRUE(host.pInitialize(0, otherHeap, &callback, nullptr));
    EXPECT_EQ(::GetLastError(), 0u);
    EXPECT_EQ(host.BusyHeapBlocks(), blocks) << "a second registry";
    FAX_DEV_STATUS status{};
    EXPECT_TRUE(host.ReportStatus(before.handle, &status, sizeof status, nullptr).ok);
    // This job is started after the second Initialize; the two heap checks at the end show its
    // item went back to the heap it came from.
    FaxJob& after = Start();
    EXPECT_TRUE(host.EndJob(before.handle).ok);
    EXPECT_TRUE(host.EndJob(after.handle).ok);
    EXPECT_EQ(host.Shutdown(), S_OK);
    EXPECT_EQ(host.BusyHeapBlocks(), 0u);
    trace.clear();
    // One shutdown ended the provider and the second finds nothing, so the two Initialize calls
    // did not stack.
    EXPECT_EQ(host.Shutdown(), S_OK);
    EXPECT_EQ(trace.text(), "\nTolvane - FaxDevShutdown() without FaxDevInitialize()\n");

    PROCESS_HEAP_ENTRY entry{};
    size_t otherBusy = 0;
    // HeapWalk starts at the heap's first entry only when entry begins zeroed, as it does here.
    while (::HeapWalk(otherHeap, &entry))
        otherBusy += (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0;
    EXPECT_EQ(otherBusy, 0u) << "blocks of the first heap's jobs in the second, or the other way round";
    ::HeapDestroy(otherHeap);
}

// While a job's send waits for the server, a second FaxDevSend of the same job is refused at once (two sends
// would share one connection), FaxDevEndJob ends the job and FaxDevShutdown the provider, which stops the
// send and waits for it: the ended job hears nothing more, and then the item and the registry are gone.
TEST_F(EntryPoints, CallsDuringASendLeaveItWhole)
{
    namespace cfg = tolvane::config;
    using S = tolvane::test::ScriptStep;
    // The server greets, waits for the USER line, then stays silent before hanging up, which keeps
    // the send blocked while the calls below are made.
    tolvane::test::ScriptedServer server(
        {S::Reply("220 fake server ready.\r\n"), S::Expect("USER tolvane"), S::Silent(1500), S::Hangup()});
    {
        // The provider settings start from a deleted key, then point at the scripted server on the
        // loopback address.
        ASSERT_EQ(cfg::DeleteProviderKey(), ERROR_SUCCESS);
        tolvane::unique_hkey key;
        ASSERT_EQ(cfg::OpenProviderKey(true, key.put()), ERROR_SUCCESS);
        ASSERT_EQ(cfg::WriteText(key.get(), cfg::kIPAddr, "127.0.0.1"), ERROR_SUCCESS);
        ASSERT_EQ(cfg::WriteText(key.get(), cfg::kHylafaxPort, std::to_string(server.port())), ERROR_SUCCESS);
        ASSERT_EQ(cfg::WriteText(key.get(), cfg::kUserName, "tolvane"), ERROR_SUCCESS);
        ASSERT_EQ(cfg::WriteText(key.get(), cfg::kNotifyEMail, "fax@example.invalid"), ERROR_SUCCESS);
    }
    ASSERT_TRUE(host.Initialize().ok);
    FaxJob& job = Start();
    const HANDLE handle = job.handle;
    FaxSendRecord fax(L"C:\\none.tif", L"123");
    CallResult sent;
    // The send runs on its own thread, so this thread can call into the provider while the send
    // waits.
    tolvane::Thread sender([&] { sent = host.Send(handle, fax.get()); });
    // The send is under way once the server has its USER line.
    for (int i = 0; i < 200 && server.Received().find("USER") == std::string::npos; ++i)
        ::Sleep(10);
    ASSERT_NE(server.Received().find("USER"), std::string::npos);

    FaxSendRecord second(L"C:\\none.tif", L"456");
    CallResult twice = host.Send(handle, second.get());
    CallResult ended = host.EndJob(handle);
    DWORD shutdownError = kSentinelError;
    // Shutdown is called with the send still blocked; the sender is joined only later, so the
    // shutdown cannot rely on this thread joining.
    HRESULT shutdown = host.Shutdown(&shutdownError);
    // This start comes after the shutdown but before the sender is joined.
    FaxJob late(host.heap(), 9);
    CallResult startedLate = host.StartJob(late);
    sender.join();

    EXPECT_FALSE(twice.ok);
    EXPECT_EQ(twice.error, kUnexpected);
    EXPECT_TRUE(ended.ok);
    EXPECT_EQ(shutdown, S_OK);
    EXPECT_EQ(shutdownError, 0u);
    EXPECT_FALSE(startedLate.ok) << "no registry after the shutdown";
    // By now the sender has been joined, so everything it posted is already in the port.
    std::vector<PostedStatus> posted = job.DrainStatuses(0);
    ASSERT_EQ(posted.size(), 1u) << "the second send posted nothing, the first nothing after its job ended";
    EXPECT_EQ(posted[0].record.StatusId, FS_INITIALIZING);
    EXPECT_FALSE(sent.ok);
    EXPECT_EQ(sent.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED)) << "the shutdown stopped it";
    EXPECT_TRUE(server.WaitDone(5000)) << "the connection was left open";
    EXPECT_EQ(host.BusyHeapBlocks(), 0u) << "the ended item and the registry went with the send";
    EXPECT_EQ(host.EndJob(handle).error, kUnexpected);
    cfg::DeleteProviderKey();
}

TEST_F(EntryPoints, RecordsThatCannotBePostedAreNotLeft)
{
    ASSERT_TRUE(host.Initialize().ok);
    // The baseline is taken after Initialize, so only blocks from the job are counted against it.
    const size_t baseline = host.BusyHeapBlocks();
    HANDLE job = nullptr;
    // A port that is no port: both posts fail, and the records go back to the heap instead of being lost.
    ASSERT_TRUE(host.pStartJob(0, 0, &job, nullptr, 7));
    FaxSendRecord fax(L"C:\\none.tif", L"123");
    // Only that the send fails with some error is checked, not which step failed.
    CallResult sent = host.Send(job, fax.get());
    EXPECT_FALSE(sent.ok);
    EXPECT_NE(sent.error, 0u);
    EXPECT_TRUE(host.EndJob(job).ok);
    // The block count is back at the baseline once the job ends.
    EXPECT_EQ(host.BusyHeapBlocks(), baseline);
}

// A job item fits but the registry's node for it does not: the container's allocation failure reaches the
// entry point as an exception, which fails the call and releases the item.
TEST(EntryPointsOutOfMemory, StartJobFailsCleanlyWhenTheRegistryCannotGrow)
{
    DebugCapture trace;
    FaxServiceHost host(FaxServiceHost::BesideThisProgram(L"Tolvane.dll"), 256 * 1024);
    ASSERT_TRUE(host.ready()) << host.loadError();
    ASSERT_TRUE(host.Initialize().ok);
    const size_t baseline = host.BusyHeapBlocks();

    bool sawOutOfMemory = false, sawException = false;
    // The hole grows in 8-byte steps. Holes too small for the item give E_OUTOFMEMORY; the first
    // hole that fits the item but not the registry node takes the exception path and ends the
    // loop.
    for (SIZE_T hole = 1024; hole < 16384 && !sawException; hole += 8) {
        CallResult started;
        FaxJob job(host.heap(), 1);
        // The handle is preset to 1 so the two failures can be told apart: it stays 1 when no item
        // was made, and becomes null when an item was made and then released.
        job.handle = reinterpret_cast<HANDLE>(1);
        {
            // The squeeze lasts only for the StartJob call, so EndJob and the later checks run
            // with the heap free again.
            HeapSqueeze squeeze(host.heap(), hole);
            ASSERT_TRUE(squeeze.ok());
            trace.clear();
            started = host.StartJob(job);
        }
        // A hole that fits both is a failure; the job is ended so its item does not upset the
        // baseline check.
        if (started.ok) {
            ADD_FAILURE() << "the hole of " << hole << " bytes held the item and its node";
            host.EndJob(job.handle);
            break;
        }
        if (started.error == kOutOfMemory) {
            sawOutOfMemory = true;
            EXPECT_EQ(job.handle, reinterpret_cast<HANDLE>(1)) << "no handle for an item never made";
            continue;
        }
        sawException = true;
        EXPECT_EQ(started.error, kUnexpected);
        EXPECT_EQ(job.handle, nullptr);
        // On the exception path exactly this one line is written.
        EXPECT_EQ(trace.text(), "\nTolvane - exceptiion - FaxDevStartJob\n");
    }
    EXPECT_TRUE(sawOutOfMemory) << "a hole too small for the item fails with E_OUTOFMEMORY";
    EXPECT_TRUE(sawException);
    EXPECT_EQ(host.BusyHeapBlocks(), baseline) << "the item made for the failed start was released";
    EXPECT_EQ(host.Shutdown(), S_OK);
}

}  // namespace
