/*
 * Hands a ShellRequest to ShellExecuteA unless the test seam diverts it; the shell's result is
 * discarded.
 */
#include "shell_request.h"

#include <shellapi.h>

#include "launcher_seams.h"

namespace tolvane::setup {

void OpenThroughShell(const ShellRequest& request)
{
    if (seam::DivertShellRequest(request))
        return;
    ::ShellExecuteA(nullptr, request.verb, request.file, request.parameters, request.directory, request.show);
}

}  // namespace tolvane::setup
