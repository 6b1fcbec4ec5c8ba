// Prepares fax TIFF files in place as the provider does before an upload, for tests, demos and timing:
//   tiffprep [--time | --look] FILE...
// Prints one line per file: "FILE: fine=0|1 length=N width=N", or "FILE: failed error=N" (decimal); with
// --time each line ends in " us=N", the microseconds StripTiffTag took (process start-up not counted).
// --look edits nothing: it prints the provider's look before the connection, "FILE: pages=some|none|cannot-tell".
// Exits 0 when every file was prepared (or looked at), 1 when one failed, 2 without a file.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

#include <tolvane/unique_any.h>

#include "tiff_prep.h"

namespace {

const char* PagesWord(TiffPages pages)
{
    switch (pages) {
    case TiffPages::Some:
        return "some";
    case TiffPages::None:
        return "none";
    case TiffPages::CannotTell:
        break;
    }
    return "cannot-tell";
}

}  // namespace

int main()
{
    int argc = 0;
    tolvane::unique_hlocal args(CommandLineToArgvW(GetCommandLineW(), &argc));
    if (!args || argc < 2) {
        std::fputs("usage: tiffprep [--time | --look] FILE...\n", stderr);
        return 2;
    }
    wchar_t** argv = static_cast<wchar_t**>(args.get());
    int result = 0;
    int first = 1;
    const bool timing = std::wcscmp(argv[1], L"--time") == 0;
    const bool looking = std::wcscmp(argv[1], L"--look") == 0;
    if (timing || looking)
        ++first;
    if (first >= argc) {
        std::fputs("usage: tiffprep [--time | --look] FILE...\n", stderr);
        return 2;
    }
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    for (int i = first; i < argc; ++i) {
        if (looking) {
            std::printf("%ls: pages=%s\n", argv[i], PagesWord(LookForPages(argv[i])));
            continue;
        }
        bool fine = false;
        SHORT length = -1;
        SHORT width = -1;
        DWORD error = 0;
        LARGE_INTEGER start, end;
        ::QueryPerformanceCounter(&start);
        const bool stripped = StripTiffTag(argv[i], kTagT4Options, fine, length, width, error);
        ::QueryPerformanceCounter(&end);
        char took[32] = "";
        if (timing)
            std::snprintf(took, sizeof took, " us=%lld", (end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart);
        if (stripped) {
            std::printf("%ls: fine=%d length=%d width=%d%s\n", argv[i], fine ? 1 : 0, length, width, took);
        } else {
            std::printf("%ls: failed error=%lu%s\n", argv[i], static_cast<unsigned long>(error), took);
            result = 1;
        }
    }
    return result;
}
