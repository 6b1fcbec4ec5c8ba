// A request to the shell whose outcome the launcher does not look at: it exits as soon as it has asked.
#pragma once

#include <windows.h>

namespace tolvane::setup {

struct ShellRequest {
    const char* verb;  // nullptr: the file's default verb
    const char* file;
    const char* parameters;
    const char* directory;
    int show;
};

void OpenThroughShell(const ShellRequest& request);

}  // namespace tolvane::setup
