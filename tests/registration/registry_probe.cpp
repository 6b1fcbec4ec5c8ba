/*
 * Thin helpers over the registry API that tests use to seed and inspect the keys registration
 * writes. The readers return std::nullopt for a missing key, a missing value or a wrong type, so a
 * test can assert absence without failing. The writers create the key when needed and report
 * failure through gtest assertions. Every key handle sits in a unique_hkey and is closed when the
 * helper returns.
 */
#include "registry_probe.h"

#include <shlwapi.h>

#include <gtest/gtest.h>

#include "tolvane/unique_any.h"

namespace regtest {

bool KeyExists(HKEY root, const wchar_t* path)
{
    tolvane::unique_hkey key;
    return ::RegOpenKeyExW(root, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

std::optional<RegValue> ReadValue(HKEY root, const wchar_t* path, const wchar_t* name)
{
    tolvane::unique_hkey key;
    if (::RegOpenKeyExW(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    RegValue value;
    DWORD size = 0;
    // The first query passes no buffer and only learns the type and byte count. The second query
    // reads into a buffer of that size.
    if (::RegQueryValueExW(key.get(), name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.data.resize(size);
    if (::RegQueryValueExW(key.get(), name, nullptr, &value.type, value.data.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The second query stores the byte count it actually returned in size, so the data is trimmed
    // to that count.
    value.data.resize(size);
    return value;
}

std::optional<DWORD> ReadDword(HKEY root, const wchar_t* path, const wchar_t* name)
{
    auto value = ReadValue(root, path, name);
    // Only a REG_DWORD of exactly four bytes is read. A value of any other type or length gives
    // nullopt.
    if (!value || value->type != REG_DWORD || value->data.size() != sizeof(DWORD))
        return std::nullopt;
    DWORD number;
    memcpy(&number, value->data.data(), sizeof number);
    return number;
}

std::optional<std::wstring> ReadText(HKEY root, const wchar_t* path, const wchar_t* name)
{
    auto value = ReadValue(root, path, name);
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ))
        return std::nullopt;
    // Integer division drops an odd trailing byte, and trailing zeros are stripped. For example,
    // the 6 bytes of "ab\0" give "ab", and text stored without a terminator is still read whole.
    std::wstring text(value->data.size() / sizeof(wchar_t), L'\0');
    memcpy(text.data(), value->data.data(), text.size() * sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

void WriteDword(HKEY root, const wchar_t* path, const wchar_t* name, DWORD value)
{
    tolvane::unique_hkey key;
    // An ASSERT_EQ in a void helper returns only from this helper. The calling test goes on unless
    // it checks for a fatal failure.
    ASSERT_EQ(::RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr), ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
}

void WriteText(HKEY root, const wchar_t* path, const wchar_t* name, const std::wstring& text)
{
    tolvane::unique_hkey key;
    ASSERT_EQ(::RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr), ERROR_SUCCESS);
    auto bytes = WideBytesWithZero(text);
    ASSERT_EQ(::RegSetValueExW(key.get(), name, 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
}

void DeleteValue(HKEY root, const wchar_t* path, const wchar_t* name)
{
    tolvane::unique_hkey key;
    // A missing key or value is no error here, so Clean can run against an empty registry.
    if (::RegOpenKeyExW(root, path, 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
        ::RegDeleteValueW(key.get(), name);
}

// SHDeleteKeyW removes the key with all its subkeys. Its result is ignored, so a key that is not
// there is fine.
void DeleteTree(HKEY root, const wchar_t* path)
{
    ::SHDeleteKeyW(root, path);
}

std::vector<BYTE> WideBytesWithZero(const std::wstring& text)
{
    // The buffer is zero-filled with room for one more wchar_t than the text, so the copy leaves
    // the terminator in place. For example, "ab" gives 6 bytes whose last two are zero.
    std::vector<BYTE> bytes((text.size() + 1) * sizeof(wchar_t), 0);
    memcpy(bytes.data(), text.c_str(), text.size() * sizeof(wchar_t));
    return bytes;
}

}  // namespace regtest
