/*
 * Test-build hooks driven by environment variables. One replaces the alias RID searched for in the
 * token; the other writes shell requests to a log file instead of carrying them out. An unset or
 * empty variable leaves the given rid and the real shell call in place.
 */
#include "launcher_seams.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell_request.h"

namespace tolvane::setup::seam {

DWORD AdministratorsRid(DWORD rid)
{
    const char* text = std::getenv("TOLVANE_SEAM_ADMINISTRATORS_RID");
    // Decimal only; text that is not a number gives 0 rather than falling back to rid.
    return text && *text ? static_cast<DWORD>(std::strtoul(text, nullptr, 10)) : rid;
}

bool DivertShellRequest(const ShellRequest& request)
{
    const char* path = std::getenv("TOLVANE_SEAM_SHELL_LOG");
    if (!path || !*path)
        return false;
    // Append mode, so the requests of successive runs pile up in one file.
    std::FILE* log = std::fopen(path, "ab");
    if (!log)
        return true;  // never fall through to the real shell in a run that asked for diversion
    // A null field is logged as "<null>"; for example, a default-verb request writes
    // "verb=<null>".
    auto text = [](const char* s) { return s ? std::string(s) : std::string("<null>"); };
    std::fprintf(log, "verb=%s\nfile=%s\nparameters=%s\ndirectory=%s\nshow=%d\n", text(request.verb).c_str(),
                 text(request.file).c_str(), text(request.parameters).c_str(), text(request.directory).c_str(),
                 request.show);
    std::fclose(log);
    return true;
}

}  // namespace tolvane::setup::seam
