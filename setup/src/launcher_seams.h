// Test builds of the launcher (never the shipped program) read these from their environment: a test can
// then take the path of a user who is not an administrator, which Wine cannot give, and see what the
// shell was asked to open without a browser or the Control Panel opening. In the shipped build each one
// is a constant that leaves the ordinary behaviour.
#pragma once

#include <windows.h>

namespace tolvane::setup {

struct ShellRequest;

namespace seam {

#ifdef TOLVANE_LAUNCHER_SEAMS
// TOLVANE_SEAM_ADMINISTRATORS_RID: the alias the token is searched for in place of Administrators.
DWORD AdministratorsRid(DWORD rid);
// TOLVANE_SEAM_SHELL_LOG: a file that receives each shell request, which then is not carried out.
bool DivertShellRequest(const ShellRequest& request);
#else
inline DWORD AdministratorsRid(DWORD rid) { return rid; }
inline bool DivertShellRequest(const ShellRequest&) { return false; }
#endif

}  // namespace seam
}  // namespace tolvane::setup
