// Each job starts and ends its own use of Windows Sockets. Windows counts those calls under a lock of its own;
// Wine 8 does not, so jobs starting and ending at the same moment can lose a count, the count reaches zero
// early, and Wine then closes every socket of the process under the other jobs (WSAENOTSOCK). The
// provider's own calls are therefore made one at a time.
#pragma once

#include <winsock2.h>

int StartWinsock(WORD version, WSADATA* data) noexcept;
void EndWinsock() noexcept;
