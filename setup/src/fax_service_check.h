// Whether the Windows "Fax" service is installed, asked of the service control manager.
#pragma once

namespace tolvane::setup {

enum class FaxServiceState {
    Installed,
    Missing,           // also when the service exists but may not be queried
    ManagerUnavailable
};

FaxServiceState CheckFaxService();

}  // namespace tolvane::setup
