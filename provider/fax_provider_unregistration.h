// Removal of the provider's registration through the Fax service's client library, bound at run time because
// only Windows Server 2003 and later have the function.
#pragma once

#include <windows.h>

struct FaxUnregistration {
    enum Outcome { Unregistered, LibraryMissing, FunctionMissing, Failed };
    Outcome outcome;
    DWORD error;  // the call's last error when Failed
};

// Traces a library or function that cannot be found; the library is released again on every path.
FaxUnregistration UnregisterFaxProvider() noexcept;
