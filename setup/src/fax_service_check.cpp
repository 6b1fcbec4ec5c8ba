/*
 * Opens the active service database, then the Fax service for configuration queries; a failed
 * manager open gives ManagerUnavailable, and a failed service open, for any reason, gives Missing.
 */
#include "fax_service_check.h"

#include <windows.h>

#include "tolvane/unique_any.h"

namespace tolvane::setup {

FaxServiceState CheckFaxService()
{
    unique_schandle manager(::OpenSCManagerA(nullptr, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        return FaxServiceState::ManagerUnavailable;
    unique_schandle service(::OpenServiceA(manager.get(), "Fax", SERVICE_QUERY_CONFIG));
    return service ? FaxServiceState::Installed : FaxServiceState::Missing;
}

}  // namespace tolvane::setup
