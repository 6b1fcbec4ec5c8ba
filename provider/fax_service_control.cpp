/*
 * Opens the service control manager, then the Fax service with stop rights only, then sends the
 * stop control, tracing and returning false at the first step that fails.
 */
#include "fax_service_control.h"

#include <windows.h>

#include "tolvane/unique_any.h"
#include "trace.h"

bool StopFaxService() noexcept
{
    tolvane::unique_schandle manager(::OpenSCManagerA(nullptr, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        Trace("StopFaxService() - Failed to open service control manager\n");
        return false;
    }
    tolvane::unique_schandle service(::OpenServiceA(manager.get(), "Fax", SERVICE_STOP));
    // The manager is needed only to open the service, so its handle is released at once.
    manager.reset();
    if (!service) {
        Trace("StopFaxService() - Failed to open Fax service\n");
        return false;
    }
    SERVICE_STATUS status = {};
    if (!::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        Trace("StopFaxService() - Failed to stop Fax service\n");
        return false;
    }
    return true;
}
