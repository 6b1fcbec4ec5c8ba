// Several jobs on several threads, with aborts and status reports arriving while they send: every job posts
// exactly its two records, and once all have ended and the provider has shut down, the service heap holds
// nothing of the provider's and no handle is left open.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <vector>

#include "tolvane/threads.h"

#include "fax_host.h"

using namespace tolvane::faxhost;

namespace {

constexpr int kJobs = 12;
constexpr int kRounds = 5;

DWORD HandleCount()
{
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return count;
}

TEST(Concurrency, EveryJobPostsItsTwoRecordsAndNothingIsLeftBehind)
{
    FaxServiceHost host(FaxServiceHost::BesideThisProgram(L"Tolvane.dll"));
    ASSERT_TRUE(host.ready()) << host.loadError();
    ASSERT_TRUE(host.Initialize().ok);
    ASSERT_EQ(host.BusyHeapBlocks(), 1u) << "the job registry";

    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<FaxJob>> jobs;
        for (int i = 0; i < kJobs; ++i) {
            jobs.push_back(std::make_unique<FaxJob>(host.heap(), 100 + i));
            ASSERT_TRUE(host.StartJob(*jobs.back()).ok);
        }
        DWORD handlesBefore = HandleCount();

        std::vector<CallResult> results(kJobs);
        std::atomic<bool> sending{true};
        std::vector<tolvane::Thread> senders;
        for (int i = 0; i < kJobs; ++i) {
            senders.emplace_back([&, i] {
                FaxSendRecord fax(L"C:\\none.tif", L"123");
                results[i] = host.Send(jobs[i]->handle, fax.get());
            });
        }
        // The service's other threads: reports for every job and aborts for every other one, while they send.
        tolvane::Thread reporter([&] {
            while (sending.load()) {
                for (int i = 0; i < kJobs; ++i) {
                    FAX_DEV_STATUS status{};
                    EXPECT_TRUE(host.ReportStatus(jobs[i]->handle, &status, sizeof status, nullptr).ok);
                    if (i % 2) {
                        EXPECT_TRUE(host.AbortOperation(jobs[i]->handle).ok);
                    }
                }
            }
        });
        for (tolvane::Thread& sender : senders)
            sender.join();
        sending.store(false);
        reporter.join();

        for (int i = 0; i < kJobs; ++i) {
            std::vector<PostedStatus> posted = jobs[i]->DrainStatuses(50);
            ASSERT_EQ(posted.size(), 2u) << "job " << i;
            EXPECT_EQ(posted[0].record.StatusId, FS_INITIALIZING);
            EXPECT_EQ(posted[0].key, jobs[i]->key());
            const FAX_DEV_STATUS& last = posted[1].record;
            EXPECT_EQ(posted[1].key, jobs[i]->key());
            EXPECT_EQ(last.ErrorCode, results[i].error) << "job " << i;
            EXPECT_EQ(last.StatusId, last.ErrorCode == ERROR_OPERATION_ABORTED ? FS_USER_ABORT : FS_FATAL_ERROR);
        }
        EXPECT_EQ(HandleCount(), handlesBefore) << "round " << round;
        for (auto& job : jobs)
            EXPECT_TRUE(host.EndJob(job->handle).ok);
    }
    EXPECT_EQ(host.Shutdown(), S_OK);
    EXPECT_EQ(host.BusyHeapBlocks(), 0u);
}

}  // namespace
