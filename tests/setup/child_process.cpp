/*
 * Starts a program with CreateProcessA, keeps its process handle and id, and bounds each wait on
 * it; a program still running when the object is destroyed is terminated.
 */
#include "child_process.h"

#include <stdexcept>
#include <vector>

namespace tolvane::test {

ChildProcess::ChildProcess(const std::string& program, const std::string& folder)
{
    std::string commandLine = "\"" + program + "\"";
    // CreateProcessA may write into its command line, so it gets a writable copy with a
    // terminating zero.
    std::vector<char> writable(commandLine.begin(), commandLine.end());
    writable.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(program.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &started))
        throw std::runtime_error("cannot start " + program + ": error " + std::to_string(GetLastError()));
    process_.reset(started.hProcess);
    // Only the process handle is kept; the thread handle is not needed for waits.
    unique_handle thread(started.hThread);
    id_ = started.dwProcessId;
}

ChildProcess::~ChildProcess()
{
    // After terminating, waits at most five seconds for the program to end.
    if (running()) {
        TerminateProcess(process_.get(), 0xDEAD);
        WaitForSingleObject(process_.get(), 5000);
    }
}

bool ChildProcess::running() const
{
    // A zero-timeout wait that has not been signalled means the process is still running.
    return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> ChildProcess::WaitForExit(DWORD milliseconds)
{
    if (WaitForSingleObject(process_.get(), milliseconds) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

}  // namespace tolvane::test
