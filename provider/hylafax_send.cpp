// The submission of one fax. Only the failure path stands so far: nothing is sent.
#include "hylafax_item.h"

bool CHylaFaxItem::Send(const FAX_SEND* faxSend)
{
    m_bWinsockStarted = false;
    if (IsAborted())
        return false;
    OnError(E_NOTIMPL);
    return false;
}
