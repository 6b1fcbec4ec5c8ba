// Stopping the Windows Fax service, so that it loads the provider afresh (or no longer) at its next start.
#pragma once

// True when the service accepted the stop request; does not wait for it to stop.
bool StopFaxService() noexcept;
