/*
 * Converts between ANSI and wide text in two passes: a first call with no buffer measures the
 * result, and a second fills a buffer of that size.
 */
#include "ansi_text.h"

#include <windows.h>

#include "com_error.h"

namespace tolvane::applet {

unique_bstr BstrFromAnsi(const char* text)
{
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0)
        throw com_error(E_OUTOFMEMORY);
    // The count from the conversion includes the terminating zero, which SysAllocStringLen adds itself.
    unique_bstr result(::SysAllocStringLen(nullptr, static_cast<UINT>(length - 1)));
    if (!result)
        throw com_error(E_OUTOFMEMORY);
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, result.get(), length);
    return result;
}

std::string AnsiFromWide(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int wideLength = static_cast<int>(text.size());
    // With an explicit length, no terminating zero is counted, so the string gets exactly the
    // converted bytes. A failed measure gives an empty text.
    const int length = ::WideCharToMultiByte(CP_ACP, 0, text.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string result(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text.data(), wideLength, result.data(), length, nullptr, nullptr);
    return result;
}

}  // namespace tolvane::applet
