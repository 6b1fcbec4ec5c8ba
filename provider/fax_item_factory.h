// The one place that knows which kind of job item the provider makes, so that the job item's base knows
// nothing of the kinds derived from it.
#pragma once

#include <windows.h>

#include "fax_item.h"

// The job item of the one kind the provider has, allocated from the service heap; null without memory.
// Reports "Creating new CHylaFaxItem" to the event log first, whatever follows.
CFaxItem* CreateFaxItem(HANDLE completionPort, ULONG_PTR completionKey);
