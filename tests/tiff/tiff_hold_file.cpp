// Holds a file open without sharing until told to let go: tiff_hold_file PATH READY_EVENT RELEASE_EVENT.
// Exits 0 after holding, 1 when the file could not be opened, 2 on bad arguments or a missing event.
#include <windows.h>
#include <shellapi.h>

#include <tolvane/unique_any.h>

int main()
{
    int argc = 0;
    tolvane::unique_hlocal args(CommandLineToArgvW(GetCommandLineW(), &argc));
    if (!args || argc != 4)
        return 2;
    wchar_t** argv = static_cast<wchar_t**>(args.get());
    tolvane::unique_file file(CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return 1;
    tolvane::unique_handle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]));
    tolvane::unique_handle release(OpenEventW(SYNCHRONIZE, FALSE, argv[3]));
    if (!ready || !release)
        return 2;
    SetEvent(ready.get());
    // Bounded, so that a test that dies before releasing leaves no holder behind.
    WaitForSingleObject(release.get(), 30000);
    return 0;
}
