// Stands in for a program the setup launcher starts. It writes down how it was started - its process id,
// command line, current folder and own path, one to a line - into the file named by TOLVANE_RECORDER_LOG,
// which appears complete or not at all. With TOLVANE_RECORDER_HOLD naming an event it then stays alive
// until that event is set (at most 30 s), so that a test can see that its starter did not wait for it.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Environment(const char* name)
{
    char value[MAX_PATH] = "";
    const DWORD length = GetEnvironmentVariableA(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::string(value, length) : std::string();
}

bool WriteRecord(const std::string& path)
{
    char folder[MAX_PATH] = "";
    GetCurrentDirectoryA(MAX_PATH, folder);
    char self[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, self, MAX_PATH);

    const std::string partial = path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return false;
    std::fprintf(file, "%lu\n%s\n%s\n%s\n", GetCurrentProcessId(), GetCommandLineA(), folder, self);
    const bool written = std::fclose(file) == 0;
    return written && MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const std::string log = Environment("TOLVANE_RECORDER_LOG");
    if (log.empty() || !WriteRecord(log))
        return 1;
    const std::string hold = Environment("TOLVANE_RECORDER_HOLD");
    if (!hold.empty()) {
        if (HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, hold.c_str())) {
            WaitForSingleObject(release, 30000);
            CloseHandle(release);
        }
    }
    return 0;
}
