/*
 * Gets the system's text for an error code through FormatMessage and returns it in one of three
 * forms. WithSystemMessage appends it unchanged to a prefix. SystemMessageText trims trailing
 * blanks and line breaks from it. HexCode gives the code itself in fixed-width hexadecimal.
 */
#include "system_message.h"

#include "tolvane/unique_any.h"

namespace {

std::string RawSystemMessage(DWORD code)
{
    char* text = nullptr;
    DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
    // The buffer that FormatMessage allocated is freed when owner goes out of scope, on every
    // return path.
    tolvane::unique_hlocal owner(text);
    if (length == 0 || !text)
        return {};
    return std::string(text, length);
}

}  // namespace

std::string WithSystemMessage(const char* prefix, DWORD code)
{
    return prefix + RawSystemMessage(code);
}

std::string SystemMessageText(DWORD code)
{
    std::string text = RawSystemMessage(code);
    const auto end = text.find_last_not_of(" \t\r\n");
    // npos means the text is empty or all blanks, so everything is erased.
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

std::string HexCode(DWORD code)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x00000000";
    // Digits are filled from the last position backwards, one nibble per step. The eight places
    // always fill, so 5 becomes "0x00000005".
    for (int i = 9; i >= 2; --i, code >>= 4)
        text[static_cast<std::size_t>(i)] = kDigits[code & 0xF];
    return text;
}
