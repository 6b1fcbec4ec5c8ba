// Whether the user may install: the process token must hold the built-in Administrators group.
#pragma once

namespace tolvane::setup {

// Every failure inside the test reads as "not an administrator". Windows 95, 98 and Me have no token and
// count as administrator.
bool IsUserAdministrator();

}  // namespace tolvane::setup
