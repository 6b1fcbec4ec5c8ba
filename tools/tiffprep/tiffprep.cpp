// Prepares fax TIFF files in place as the provider does before an upload, for tests, demos and timing:
//   tiffprep FILE...
// Prints one line per file: "FILE: fine=0|1 length=N width=N", or "FILE: failed error=N" (decimal).
// Exits 0 when every file was prepared, 1 when one failed, 2 without a file.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include <tolvane/unique_any.h>

#include "tiff_prep.h"

namespace {
constexpr WORD kTagT4Options = 292;
}

int main()
{
    int argc = 0;
    tolvane::unique_hlocal args(CommandLineToArgvW(GetCommandLineW(), &argc));
    if (!args || argc < 2) {
        std::fputs("usage: tiffprep FILE...\n", stderr);
        return 2;
    }
    wchar_t** argv = static_cast<wchar_t**>(args.get());
    int result = 0;
    for (int i = 1; i < argc; ++i) {
        bool fine = false;
        SHORT length = -1;
        SHORT width = -1;
        DWORD error = 0;
        if (StripTiffTag(argv[i], kTagT4Options, fine, length, width, error)) {
            std::printf("%ls: fine=%d length=%d width=%d\n", argv[i], fine ? 1 : 0, length, width);
        } else {
            std::printf("%ls: failed error=%lu\n", argv[i], static_cast<unsigned long>(error));
            result = 1;
        }
    }
    return result;
}
