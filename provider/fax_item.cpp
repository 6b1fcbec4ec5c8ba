#include "fax_item.h"

#include <new>

#include "hylafax_item.h"
#include "log_event.h"
#include "service_heap.h"

CFaxItem::CFaxItem(HANDLE completionPort, ULONG_PTR completionKey) noexcept
    : m_hCompletionPort(completionPort),
      m_completionKey(completionKey),
      m_bAbort(false),
      m_statusId(0),
      m_errorCode(0),
      m_stringId(0)
{
}

CFaxItem::~CFaxItem() = default;

bool CFaxItem::PostStatus()
{
    auto* status = static_cast<FAX_DEV_STATUS*>(ServiceHeapAlloc(sizeof(FAX_DEV_STATUS)));
    if (!status)
        return false;
    status->SizeOfStruct = sizeof(FAX_DEV_STATUS);
    status->StatusId = StatusId();
    status->StringId = StringId();
    status->ErrorCode = ErrorCode();
    if (!::PostQueuedCompletionStatus(m_hCompletionPort, sizeof(FAX_DEV_STATUS), m_completionKey,
                                      reinterpret_cast<OVERLAPPED*>(status))) {
        // Nobody will ever receive it, so it is still ours to free.
        DWORD error = ::GetLastError();
        ServiceHeapFree(status);
        ::SetLastError(error);
        return false;
    }
    return true;
}

void CFaxItem::OnAbort()
{
}

CFaxItem* CreateFaxItem(HANDLE completionPort, ULONG_PTR completionKey)
{
    LogEvent(EVENTLOG_INFORMATION_TYPE, "Creating new CHylaFaxItem");
    return new (std::nothrow) CHylaFaxItem(completionPort, completionKey);
}
