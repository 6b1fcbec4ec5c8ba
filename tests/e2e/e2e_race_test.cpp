// Many faxes at once through Tolvane.dll to the real HylaFAX server, with the Fax service's other calls
// landing in the middle of the sends: cancels at each point of a send, FaxDevEndJob and FaxDevShutdown while
// sends wait at chosen exchanges. Whatever lands where, every job posts its two records (a job ended during
// its send nothing after its end), nothing is posted once FaxDevShutdown has returned, the service heap and
// the handles come back, the server is left with no open connection, and its queue holds one job per fax
// reported completed and none per fax reported cancelled (faxhost --race runs the same with random timing,
// for thousands of jobs).
#include <gtest/gtest.h>

#include <windows.h>

#include <tolvane/config_values.h>
#include <tolvane/unique_any.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "config_writer.h"
#include "e2e_env.h"
#include "fax_race.h"
#include "scripted_server.h"
#include "winfax_standin.h"

namespace tolvane::faxhost {
void PrintTo(ServerTimeout timeout, std::ostream* out)
{
    *out << (timeout == ServerTimeout::Connect ? "Connect" : timeout == ServerTimeout::Greeting ? "Greeting" : "None");
}
}  // namespace tolvane::faxhost

using namespace tolvane::faxhost;
namespace cfg = tolvane::config;
using tolvane::e2e::Env;
using tolvane::e2e::ServerPort;
using S = tolvane::test::ScriptStep;

namespace {

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

class Race : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Env("TOLVANE_E2E_SPOOL").empty()) << "run through ctest (fixture e2e_server)";
        const std::string port = ServerPort();
        ASSERT_FALSE(port.empty()) << "no port in " << Env("TOLVANE_E2E_PORT_FILE");
        tolvane::test::winfax::Reset();
        ASSERT_EQ(cfg::DeleteProviderKey(), ERROR_SUCCESS);
        tolvane::unique_hkey key;
        ASSERT_EQ(cfg::OpenProviderKey(true, key.put()), ERROR_SUCCESS);
        for (auto [name, text] : {std::pair<const char*, std::string>{cfg::kIPAddr, "127.0.0.1"},
                                  {cfg::kHylafaxPort, port},
                                  {cfg::kUserName, "tolvane"},
                                  {cfg::kNotifyEMail, "fax@example.invalid"}})
            ASSERT_EQ(cfg::WriteText(key.get(), name, text), ERROR_SUCCESS);
        ASSERT_TRUE(host.ready()) << host.loadError();
        ASSERT_TRUE(runner.ready());
        options.tiff = Widen(Env("TOLVANE_E2E_TIFFS") + "\\normal-a4-1.tif");
        options.spool = Widen(Env("TOLVANE_E2E_SPOOL"));
        options.serverPort = static_cast<unsigned short>(std::atoi(port.c_str()));
    }
    void TearDown() override
    {
        cfg::DeleteProviderKey();
        tolvane::test::winfax::Reset();
    }

    // The rules every batch keeps, whatever its plan. A job of the batch may end with the server's connect or
    // greeting time-out: the batch's connects all come in one burst, and beyond hfaxd's listen backlog of 5
    // they wait for SYN retransmits, which on a loaded machine can now and then outlast the provider's 5 s
    // and 10 s. At most 1 in 10 of a batch's jobs may (kServerTimeoutShare, the bound of faxhost --race too),
    // so a batch of 15 to 18 may lose one to the backlog, while a provider whose connect or greeting wait
    // broke fails far more of them.
    void ExpectSound(const RaceBatchReport& report)
    {
        EXPECT_EQ(report.problems, std::vector<std::string>{});
        EXPECT_TRUE(ServerTimeoutsWithinShare(report.serverTimeouts, static_cast<int>(report.jobs.size())))
            << report.serverTimeouts << " of " << report.jobs.size() << " jobs ended with the server's time-out ("
            << report.serverConnectTimeouts << " at the connect, " << report.serverGreetingTimeouts
            << " at the greeting)";
        EXPECT_EQ(report.serverConnectionsLeft, 0);
        EXPECT_EQ(report.heapBlocksLeft, report.leaksAllowedMin);
        EXPECT_EQ(report.leaksAllowedMin, report.leaksAllowedMax);
        EXPECT_EQ(report.handlesAfter, report.handlesBefore);
    }

    FaxServiceHost host{FaxServiceHost::BesideThisProgram(L"Tolvane.dll")};
    RaceRunner runner{host};
    RaceBatchOptions options;
};

// A cancel at each point of a send, twice over, beside faxes that go through, all at once. Up to the
// document line the fax stops where it is; once JSUBM has gone out, the server withdraws the job.
TEST_F(Race, CancelsAtEveryPointOfASend)
{
    const char* points[] = {"CONNECT", "USER ", "II*", "JPARM MAXDIALS", "JPARM DOCUMENT", "JSUBM", "JOB DEFAULT"};
    std::vector<RacePlan> plans;
    for (int round = 0; round < 2; ++round) {
        for (const char* point : points) {
            RacePlan plan;
            plan.cancelAt = point;
            plans.push_back(plan);
        }
        plans.push_back({});
        plans.push_back({});
    }
    options.numberPrefix = "7001" + std::to_string(::GetCurrentProcessId() % 10000) + "0";
    for (int batch = 0; batch < 2; ++batch) {
        SCOPED_TRACE(batch);
        options.numberPrefix.back() = static_cast<char>('0' + batch);
        RaceBatchReport report = runner.RunBatch(options, plans);
        ExpectSound(report);
        ASSERT_EQ(report.jobs.size(), plans.size());
        EXPECT_EQ(report.lateCancels, 0);
        int completed = 0, aborted = 0;
        for (size_t i = 0; i < plans.size(); ++i) {
            const RaceJobOutcome& job = report.jobs[i];
            SCOPED_TRACE(plans[i].cancelAt);
            if (job.serverTimeout != ServerTimeout::None) {
                // Never past the greeting, so never at its cancel point: the server has nothing of it.
                EXPECT_EQ(job.queued + job.killed, 0);
                continue;
            }
            EXPECT_EQ(job.cancelled, !plans[i].cancelAt.empty());
            if (job.serverRefusedSubmit) {
                // hfaxd's own fault (fax_race.h): the fax failed, and the server keeps nothing of it.
                EXPECT_EQ(job.queued + job.killed, 0);
                continue;
            }
            (plans[i].cancelAt.empty() ? completed : aborted)++;
            ASSERT_EQ(job.posted.size(), 2u);
            EXPECT_EQ(job.finalStatus(), plans[i].cancelAt.empty() ? FS_COMPLETED : FS_USER_ABORT);
            // Only the jobs that JSUBM had reached exist on the server, withdrawn.
            const bool submitted = plans[i].cancelAt == "JSUBM" || plans[i].cancelAt == "JOB DEFAULT";
            EXPECT_EQ(job.killed, submitted ? 1 : 0);
            EXPECT_EQ(job.queued, plans[i].cancelAt.empty() ? 1 : 0);
        }
        EXPECT_EQ(report.completed, completed);
        EXPECT_EQ(report.userAborted, aborted);
        EXPECT_EQ(completed + aborted + report.serverRefusals + report.serverTimeouts, static_cast<int>(plans.size()));
    }
}

// FaxDevEndJob and FaxDevShutdown while the sends wait at chosen exchanges, some of them cancelled there too.
// An ended job's send still finishes and says through FaxDevSend how it went, but posts nothing to the ended
// job's port; a job started meanwhile gets a handle of its own. FaxDevShutdown stops every send as a cancel
// does (the jobs that JSUBM had reached are withdrawn from the server) and returns once they have ended.
TEST_F(Race, EndJobAndShutdownWhileSendsRun)
{
    const char* holds[] = {"USER ", "II*", "JPARM MAXDIALS", "JSUBM", "JOB DEFAULT"};
    struct Case {
        const char* name;
        bool shutdown;
    } cases[] = {{"end during send", false}, {"shutdown during send", true}};
    int batch = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RacePlan> plans;
        for (const char* hold : holds) {
            for (int variant = 0; variant < 3; ++variant) {
                RacePlan plan;
                plan.holdAt = hold;
                plan.endDuringSend = variant != 1;
                if (variant == 2)
                    plan.cancelAt = hold;
                plans.push_back(plan);
            }
        }
        options.shutdownDuringSends = c.shutdown;
        options.numberPrefix = "7002" + std::to_string(::GetCurrentProcessId() % 10000) + std::to_string(batch++);
        RaceBatchReport report = runner.RunBatch(options, plans);
        ExpectSound(report);
        EXPECT_EQ(report.completed + report.userAborted + report.serverRefusals + report.serverTimeouts,
                  static_cast<int>(plans.size()));
        size_t unended = 0;
        for (size_t i = 0; i < plans.size(); ++i) {
            const RaceJobOutcome& job = report.jobs[i];
            SCOPED_TRACE(plans[i].holdAt + (plans[i].cancelAt.empty() ? "" : " cancelled"));
            if (job.serverTimeout != ServerTimeout::None) {
                // It never reached its hold and ended before the calls were made; its own FaxDevEndJob may have
                // come after the shutdown, and then the job stays.
                EXPECT_EQ(job.queued + job.killed, 0);
                unended += !job.ended.ok;
                continue;
            }
            // Ended during the send: TRUE at once; the job's own FaxDevEndJob after a shutdown: E_UNEXPECTED.
            const bool endedFirst = plans[i].endDuringSend || !c.shutdown;
            EXPECT_EQ(job.ended.ok, endedFirst ? TRUE : FALSE);
            EXPECT_EQ(job.posted.size(), plans[i].endDuringSend ? 1u : 2u);
            if (job.serverRefusedSubmit)
                continue;
            const bool stopped = c.shutdown || !plans[i].cancelAt.empty();
            EXPECT_EQ(job.finalStatus(), stopped ? FS_USER_ABORT : FS_COMPLETED);
            const bool submitted = plans[i].holdAt == "JSUBM" || plans[i].holdAt == "JOB DEFAULT";
            EXPECT_EQ(job.killed, stopped && submitted ? 1 : 0);
            EXPECT_EQ(job.queued, stopped ? 0 : 1);
        }
        // The jobs started after an ended one are still registered when the provider shuts down: the
        // service never ended them, so they stay, as every unended job does.
        EXPECT_EQ(report.heapBlocksLeft, (c.shutdown ? 10u : 0u) + unended);
    }
}

// Which time-outs the runner sets apart as the server's: only a connect that never completes and a greeting
// that never comes, which hfaxd's backlog can cause. A server that stops answering later is no backlog's
// doing, so a provider that times out there breaks a rule. hfaxd cannot be made to stall on demand: a
// listener that never accepts and a scripted server stand in for it.
TEST_F(Race, OnlyConnectAndGreetingTimeOutsAreTheServers)
{
    struct Case {
        const char* name;
        bool stalledListener;
        std::vector<S> script;
        ServerTimeout expected;
        const char* problemNames;  // what the broken rule's text must name; empty: no broken rule
    } cases[] = {
        {"connect never completes", true, {}, ServerTimeout::Connect, ""},
        {"no greeting", false, {S::Silent(15000)}, ServerTimeout::Greeting, ""},
        {"no reply to USER", false, {S::Reply("220 ready\r\n"), S::Expect("USER tolvane"), S::Silent(15000)},
         ServerTimeout::None, "after \"USER tolvane\\r\\n\""},
    };
    int batch = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<tolvane::test::StalledListener> stalled;
        std::unique_ptr<tolvane::test::ScriptedServer> scripted;
        u_short port = 0;
        if (c.stalledListener) {
            stalled = std::make_unique<tolvane::test::StalledListener>();
            port = stalled->port();
        } else {
            scripted = std::make_unique<tolvane::test::ScriptedServer>(c.script);
            port = scripted->port();
        }
        tolvane::unique_hkey key;
        ASSERT_EQ(cfg::OpenProviderKey(true, key.put()), ERROR_SUCCESS);
        ASSERT_EQ(cfg::WriteText(key.get(), cfg::kHylafaxPort, std::to_string(port)), ERROR_SUCCESS);
        // No queue and no server connections of hfaxd's to check here.
        options.spool.clear();
        options.serverPort = 0;
        options.numberPrefix = "7003" + std::to_string(::GetCurrentProcessId() % 10000) + std::to_string(batch++);
        RaceBatchReport report = runner.RunBatch(options, {RacePlan{}});
        ASSERT_EQ(report.jobs.size(), 1u);
        EXPECT_EQ(report.jobs[0].finalStatus(), FS_FATAL_ERROR);
        EXPECT_EQ(report.jobs[0].finalError(), static_cast<DWORD>(WSAETIMEDOUT));
        EXPECT_EQ(report.jobs[0].serverTimeout, c.expected);
        EXPECT_EQ(report.serverConnectTimeouts, c.expected == ServerTimeout::Connect ? 1 : 0);
        EXPECT_EQ(report.serverGreetingTimeouts, c.expected == ServerTimeout::Greeting ? 1 : 0);
        if (*c.problemNames) {
            ASSERT_EQ(report.problems.size(), 1u);
            EXPECT_NE(report.problems[0].find(c.problemNames), std::string::npos) << report.problems[0];
        } else {
            EXPECT_EQ(report.problems, std::vector<std::string>{});
        }
        EXPECT_EQ(report.heapBlocksLeft, 0u);
    }
}

}  // namespace
