// What the launcher offers when the Fax service is missing: the installation instructions on the web
// (Windows 2000) or the Control Panel's Windows-components page (every other version).
#pragma once

namespace tolvane::setup {

// Asks the user and, on OK, opens the page or the Control Panel; returns the exit code of the answer.
int OfferFaxServiceInstallation();

}  // namespace tolvane::setup
