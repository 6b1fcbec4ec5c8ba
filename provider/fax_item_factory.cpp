/*
 * Each new job item is a CHylaFaxItem, logged before it is allocated.
 */
#include "fax_item_factory.h"

#include <new>

#include "hylafax_item.h"
#include "log_event.h"

CFaxItem* CreateFaxItem(HANDLE completionPort, ULONG_PTR completionKey)
{
    LogEvent(EVENTLOG_INFORMATION_TYPE, "Creating new CHylaFaxItem");
    return new (std::nothrow) CHylaFaxItem(completionPort, completionKey);
}
