// The Fax service's threads keep their floating-point settings: loading the provider, calling its entry
// points and unloading it change neither the calling thread's x87 control word and SSE control/status
// register nor those that new threads start with. (A runtime that resets the x87 unit on every thread it
// sees would silently change how the service's own double arithmetic rounds.)
#include <gtest/gtest.h>
#include <windows.h>

#include "config_writer.h"
#include "fax_host.h"
#include "tolvane/threads.h"

using namespace tolvane::faxhost;

namespace {

struct FpState {
    unsigned short x87 = 0;
    unsigned int sse = 0;
    bool operator==(const FpState& other) const { return x87 == other.x87 && sse == other.sse; }
};

std::ostream& operator<<(std::ostream& out, const FpState& s)
{
    return out << std::hex << "x87 0x" << s.x87 << ", mxcsr 0x" << s.sse << std::dec;
}

FpState Current()
{
    FpState s;
    __asm__ volatile("fnstcw %0" : "=m"(s.x87));
    __asm__ volatile("stmxcsr %0" : "=m"(s.sse));
    return s;
}

void Set(const FpState& s)
{
    __asm__ volatile("fldcw %0" : : "m"(s.x87));
    __asm__ volatile("ldmxcsr %0" : : "m"(s.sse));
}

FpState OfNewThread()
{
    FpState seen;
    tolvane::Thread thread([&] { seen = Current(); });
    thread.join();
    return seen;
}

TEST(FloatingPointState, TheProviderLeavesTheServiceThreadsAsItFoundThem)
{
    // Not the defaults: 53-bit precision rounding upwards, and SSE rounding toward zero, so that a reset
    // to any default shows.
    const FpState mine{0x0a7f, 0x7f80};
    Set(mine);
    ASSERT_EQ(Current(), mine);
    const FpState newThreadBefore = OfNewThread();

    HKEY key = nullptr;
    ASSERT_EQ(tolvane::config::OpenProviderKey(true, &key), ERROR_SUCCESS);
    // A name that fails to resolve at once: the send runs its configuration read, branding query, Winsock
    // start and name lookup, and the debug log.
    for (const char* name : {"UserName", "NotifyEMail"})
        EXPECT_EQ(tolvane::config::WriteText(key, name, "fax"), ERROR_SUCCESS);
    EXPECT_EQ(tolvane::config::WriteText(key, "IPAddr", "nohost..invalid"), ERROR_SUCCESS);
    EXPECT_EQ(tolvane::config::WriteText(key, "Debug", "on"), ERROR_SUCCESS);
    ::RegCloseKey(key);

    {
        FaxServiceHost host(FaxServiceHost::BesideThisProgram(L"Tolvane.dll"));
        ASSERT_TRUE(host.ready()) << host.loadError();
        EXPECT_EQ(Current(), mine) << "after loading";
        EXPECT_EQ(OfNewThread(), newThreadBefore) << "a thread started after loading";

        EXPECT_TRUE(host.Initialize().ok);
        EXPECT_EQ(Current(), mine) << "after FaxDevInitialize";
        FaxJob job(host.heap(), 7);
        EXPECT_TRUE(host.StartJob(job).ok);
        FaxSendRecord fax(L"C:\\none.tif", L"123");
        CallResult sent = host.Send(job.handle, fax.get());
        EXPECT_FALSE(sent.ok);
        EXPECT_EQ(sent.error, static_cast<DWORD>(WSAHOST_NOT_FOUND));
        EXPECT_EQ(Current(), mine) << "after FaxDevSend";
        EXPECT_TRUE(host.EndJob(job.handle).ok);
        EXPECT_EQ(host.Shutdown(), S_OK);
        EXPECT_EQ(Current(), mine) << "after FaxDevShutdown";
        EXPECT_EQ(OfNewThread(), newThreadBefore) << "a thread started after the calls";
    }
    EXPECT_EQ(Current(), mine) << "after unloading";
    EXPECT_EQ(OfNewThread(), newThreadBefore) << "a thread started after unloading";
    tolvane::config::DeleteProviderKey();
}

}  // namespace
