#include "system_message.h"

#include "tolvane/unique_any.h"

std::string WithSystemMessage(const char* prefix, DWORD code)
{
    char* text = nullptr;
    DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
    tolvane::unique_hlocal owner(text);
    std::string message = prefix;
    if (length != 0 && text)
        message.append(text, length);
    return message;
}
