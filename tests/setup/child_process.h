// A program the test starts and must see end: every wait is bounded, and a program that outlives its test
// is ended so that it cannot disturb the next one.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "tolvane/unique_any.h"

namespace tolvane::test {

class ChildProcess {
public:
    // Starts the program with its quoted path as the whole command line, in the given folder.
    ChildProcess(const std::string& program, const std::string& folder);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    DWORD id() const { return id_; }
    bool running() const;
    // The exit code, or nothing if the program has not ended within the time.
    std::optional<DWORD> WaitForExit(DWORD milliseconds);

private:
    unique_handle process_;
    DWORD id_ = 0;
};

}  // namespace tolvane::test
