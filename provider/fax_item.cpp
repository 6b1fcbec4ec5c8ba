/*
 * Base behaviour of a fax job item: it keeps the completion port and key from job start and posts
 * the current status triple there. Its abort and abandon hooks do nothing unless a derived kind
 * overrides them.
 */
#include "fax_item.h"

#include "service_heap.h"

CFaxItem::CFaxItem(HANDLE completionPort, ULONG_PTR completionKey) noexcept
    : m_hCompletionPort(completionPort), m_completionKey(completionKey), m_bAbort(false)
{
}

CFaxItem::~CFaxItem() = default;

bool CFaxItem::PostStatus()
{
    auto* status = static_cast<FAX_DEV_STATUS*>(ServiceHeapAlloc(sizeof(FAX_DEV_STATUS)));
    if (!status)
        return false;
    const FaxStatusTriple now = Status();
    status->SizeOfStruct = sizeof(FAX_DEV_STATUS);
    status->StatusId = now.statusId;
    status->StringId = now.stringId;
    status->ErrorCode = now.errorCode;
    // The block's address travels as the OVERLAPPED pointer.
    if (!::PostQueuedCompletionStatus(m_hCompletionPort, sizeof(FAX_DEV_STATUS), m_completionKey,
                                      reinterpret_cast<OVERLAPPED*>(status))) {
        // Nobody will ever receive it, so it is still ours to free.
        DWORD error = ::GetLastError();
        // The post's error is kept across the free for the caller to read.
        ServiceHeapFree(status);
        ::SetLastError(error);
        return false;
    }
    return true;
}

void CFaxItem::OnAbort()
{
}

void CFaxItem::OnAbandon()
{
}
