// Calls one export of Tolvane.dll in a process of its own, so that the export sees the Windows version that
// Wine reports for this program (set per program name before the start).
//   registration_host <register|unregister> <output file>
// The output file holds "major minor result" on the first line, then every debugger string of the call,
// each followed by a record separator (0x1E).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debug_capture.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    HMODULE library = ::LoadLibraryA("Tolvane.dll");
    if (!library)
        return 3;
    const char* exportName = std::strcmp(argv[1], "register") == 0 ? "DllRegisterServer" : "DllUnregisterServer";
    auto call = reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void (*)()>(::GetProcAddress(library, exportName)));
    if (!call)
        return 4;

    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    ::GetVersionExA(&version);

    HRESULT result;
    std::vector<std::string> lines;
    {
        tolvane::test::DebugCapture capture;
        result = call();
        lines = capture.lines();
    }
    ::FreeLibrary(library);

    FILE* out = std::fopen(argv[2], "wb");
    if (!out)
        return 5;
    std::fprintf(out, "%lu %lu %08lx\n", version.dwMajorVersion, version.dwMinorVersion,
                 static_cast<unsigned long>(result));
    for (const auto& line : lines) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc(0x1E, out);
    }
    std::fclose(out);
    return 0;
}
