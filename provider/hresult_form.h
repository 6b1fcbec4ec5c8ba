// The registration exports report a failed Windows call as an HRESULT of the Win32 facility. A code of 0 means
// the call failed without saying why, which must not read as success.
#pragma once

#include <windows.h>

constexpr HRESULT HResultFromError(DWORD code) noexcept
{
    return code == 0 ? static_cast<HRESULT>(0x8000FFFFul)
                     : static_cast<HRESULT>((code & 0xFFFFul) | 0x80070000ul);
}

static_assert(HResultFromError(0) == E_UNEXPECTED);
static_assert(HResultFromError(ERROR_FILE_NOT_FOUND) == static_cast<HRESULT>(0x80070002ul));
