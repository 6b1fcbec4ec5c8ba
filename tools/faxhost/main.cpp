// faxhost: runs one fax through a provider DLL as the Windows Fax service would and prints the posted
// status records.
//   faxhost <provider.dll> <tiff file> <receiver number>
#include <cstdio>
#include <thread>

#include "fax_host.h"

using namespace tolvane::faxhost;

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: faxhost <provider.dll> <tiff file> <receiver number>\n");
        return 2;
    }
    FaxServiceHost host(argv[1]);
    if (!host.ready()) {
        std::fprintf(stderr, "cannot load %ls: %lu\n", argv[1], host.loadError());
        return 1;
    }
    host.Initialize();
    FaxJob job(host.heap(), 1);
    CallResult started = host.StartJob(job);
    if (!started.ok) {
        std::fprintf(stderr, "FaxDevStartJob failed: 0x%lx\n", started.error);
        return 1;
    }
    FaxSendRecord fax(argv[2], argv[3]);
    CallResult sent{};
    std::thread sender([&] { sent = host.Send(job.handle, fax.get()); });
    sender.join();
    for (const PostedStatus& posted : job.DrainStatuses(200))
        std::printf("status 0x%08lx error 0x%lx string %lu\n", posted.record.StatusId, posted.record.ErrorCode,
                    posted.record.StringId);
    std::printf("FaxDevSend %s, last error 0x%lx\n", sent.ok ? "TRUE" : "FALSE", sent.error);
    host.EndJob(job.handle);
    host.Shutdown();
    return sent.ok ? 0 : 1;
}
