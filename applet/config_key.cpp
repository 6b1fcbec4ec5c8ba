/*
 * Wraps the provider's registry key under HKEY_LOCAL_MACHINE. Open must succeed before any read or
 * write, and all of them use the one handle that Close releases. Texts are cut at their first zero
 * byte, and the password is kept as a blob protected for this machine. ParseLeadingNumber turns
 * stored texts into bounded ints.
 */
#include "config_key.h"

#include <wincrypt.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <tolvane/config_values.h>

namespace config = tolvane::config;

namespace {

// Stops at the first zero or at the end of the data, so "ab\0" of length 3 gives "ab", and data
// with no zero is taken whole.
std::string TextUpToZero(const BYTE* data, DWORD length)
{
    const char* text = reinterpret_cast<const char*>(data);
    DWORD end = 0;
    while (end < length && text[end] != '\0')
        ++end;
    return std::string(text, end);
}

}  // namespace

LONG CConfigKey::Open(REGSAM access)
{
    return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, config::kProviderKeyPath, 0, access, m_key.put());
}

bool CConfigKey::ReadText(const char* name, DWORD size, std::string& text) const
{
    std::vector<BYTE> buffer(size);
    DWORD length = size;
    if (::RegQueryValueExA(m_key.get(), name, nullptr, nullptr, buffer.data(), &length) != ERROR_SUCCESS)
        return false;
    text = TextUpToZero(buffer.data(), length);
    return true;
}

bool CConfigKey::ReadPassword(std::string& text) const
{
    // A first query with no buffer reports the value's type and the size it needs.
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExA(m_key.get(), config::kPassword, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    // A value that is not REG_BINARY is read as plain text of at most 256 bytes.
    if (type != REG_BINARY)
        return ReadText(config::kPassword, 256, text);

    std::vector<BYTE> blob(size);
    if (::RegQueryValueExA(m_key.get(), config::kPassword, nullptr, &type, blob.data(), &size) != ERROR_SUCCESS)
        return false;
    DATA_BLOB in = {size, blob.data()};
    DATA_BLOB out = {};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    // The unprotected bytes are copied into text and then wiped before the buffer goes.
    tolvane::unique_hlocal owner(out.pbData);
    text = TextUpToZero(out.pbData, out.cbData);
    ::SecureZeroMemory(out.pbData, out.cbData);
    return true;
}

LONG CConfigKey::WriteText(const char* name, const std::string& text) const
{
    return ::RegSetValueExA(m_key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.size() + 1));
}

DWORD CConfigKey::WritePassword(const std::string& text) const
{
    // An empty password is protected like any other; the platform wants a buffer even for no bytes.
    BYTE none = 0;
    DATA_BLOB in = {static_cast<DWORD>(text.size()),
                    text.empty() ? &none : reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
    DATA_BLOB out = {};
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                            CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out))
        return ::GetLastError();
    tolvane::unique_hlocal owner(out.pbData);
    return static_cast<DWORD>(
        ::RegSetValueExA(m_key.get(), config::kPassword, 0, REG_BINARY, out.pbData, out.cbData));
}

bool ParseLeadingNumber(const std::string& text, int& value)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    // start keeps the sign together with the digits, so "  -12x" hands "-12" to strtoll and gives
    // -12.
    std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    // A sign or blanks with no digits after them, as in "-" or " x", give no number.
    if (i == digits)
        return false;
    errno = 0;
    long long parsed = std::strtoll(text.substr(start, i - start).c_str(), nullptr, 10);
    // A number too long for an int lies outside every range the pages accept.
    if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}
