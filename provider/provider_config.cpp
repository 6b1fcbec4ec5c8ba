/*
 * Reads the provider's settings from a registry key into CProviderConfig and wipes every buffer
 * that held their text. Each text value goes through ReadConfigText, which reads into a fixed
 * stack buffer, cuts it at the first zero, caps its length and zeroes its copies. The password may
 * be stored as plain text or as a binary blob that CryptUnprotectData decrypts. Read stops with
 * its outcome at the first required value that fails, while optional values are cleared or keep
 * their defaults.
 */
#include "provider_config.h"

#include <wincrypt.h>

#include <tolvane/config_values.h>
#include <tolvane/unique_any.h>

#include <cstring>
#include <utility>
#include <vector>

#include "scan_int.h"

namespace tolvane {

namespace {

// Registry text may or may not carry its terminator: "abc\0" with a length of 4 gives 3, and "abc"
// with a length of 3 gives 3 as well.
size_t TextLength(const char* data, DWORD length)
{
    const void* zero = std::memchr(data, 0, length);
    return zero ? static_cast<size_t>(static_cast<const char*>(zero) - data) : length;
}

// CryptUnprotectData hands out its result in LocalAlloc memory; wipe it before it goes back.
struct ProtectedBlobTraits {
    using type = BYTE*;
    static type invalid() noexcept { return nullptr; }
    static void close(type p) noexcept { ::LocalFree(p); }
};

}  // namespace

void WipeString(std::string& text) noexcept
{
    // The whole buffer, not only the text: a string that was moved from or shortened keeps its old
    // characters there, inside the object itself for a short one.
    ::SecureZeroMemory(const_cast<char*>(text.data()), text.capacity());
    text.clear();
}

LONG ReadConfigText(HKEY key, const char* name, std::string& text)
{
    char data[config::kValueBufferSize];
    DWORD size = sizeof(data);
    // A value larger than the buffer fails here with ERROR_MORE_DATA, and that code is returned as
    // it is.
    LONG rc = ::RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    std::string value;
    if (rc == ERROR_SUCCESS)
        value.assign(data, TextLength(data, size));
    // A password stored as text passes through here.
    ::SecureZeroMemory(data, sizeof data);
    if (rc != ERROR_SUCCESS)
        return rc;
    // 64 bytes without a zero among them: a 64-character text stored without its terminator.
    if (value.size() > config::kMaxTextLength) {
        WipeString(value);
        return ERROR_MORE_DATA;
    }
    // Copied, not moved: a move would leave a short text behind in this frame's string.
    text.assign(value);
    WipeString(value);
    return ERROR_SUCCESS;
}

LONG ReadConfigPassword(HKEY key, std::string& password)
{
    DWORD type = 0;
    DWORD size = 0;
    // With no buffer this call only reports the value's type and size, so the path can be chosen
    // before any data is read.
    LONG rc = ::RegQueryValueExA(key, config::kPassword, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (type == REG_SZ) {
        std::string text;
        rc = ReadConfigText(key, config::kPassword, text);
        if (rc == ERROR_SUCCESS)
            password.assign(text);
        WipeString(text);
        return rc;
    }
    if (type != REG_BINARY)
        return ERROR_INVALID_DATA;

    std::vector<BYTE> blob(size);
    // The value can change between the two calls, so the type is checked again, and a value grown
    // past the size fails the read.
    rc = ::RegQueryValueExA(key, config::kPassword, nullptr, &type, blob.data(), &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (type != REG_BINARY)
        return ERROR_INVALID_DATA;
    DATA_BLOB in{size, blob.data()};
    DATA_BLOB out{};
    // With UI forbidden, a decryption that would need a prompt fails instead, and its error is
    // returned as the result.
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return static_cast<LONG>(::GetLastError());
    // Freed with LocalFree at scope end, after the wipe below.
    unique_any<ProtectedBlobTraits> clear(out.pbData);
    LONG result = ERROR_SUCCESS;
    // The cap checks the decrypted size before the cut at a zero, so an oversized blob is refused
    // even if it holds an early zero.
    if (out.cbData > config::kMaxTextLength)
        result = ERROR_MORE_DATA;
    else
        password.assign(reinterpret_cast<const char*>(out.pbData),
                        TextLength(reinterpret_cast<const char*>(out.pbData), out.cbData));
    if (out.cbData)
        ::SecureZeroMemory(out.pbData, out.cbData);
    return result;
}

}  // namespace tolvane

CProviderConfig::~CProviderConfig()
{
    tolvane::WipeString(Password);
}

CProviderConfig::Result CProviderConfig::Read(HKEY key)
{
    namespace cfg = tolvane::config;
    using tolvane::ReadConfigText;

    std::string debug;
    // Debug is on only when the value reads and equals kDebugOn exactly.
    Debug = ReadConfigText(key, cfg::kDebug, debug) == ERROR_SUCCESS && debug == cfg::kDebugOn;

    if (LONG rc = ReadConfigText(key, cfg::kIPAddr, IPAddr); rc != ERROR_SUCCESS)
        return {Outcome::ConfigurationMissing, rc};
    if (LONG rc = ReadConfigText(key, cfg::kUserName, UserName); rc != ERROR_SUCCESS)
        return {Outcome::ConfigurationMissing, rc};

    // A missing or unreadable password does not fail Read: PasswordAvailable records that, and any
    // partial text is wiped.
    PasswordAvailable = tolvane::ReadConfigPassword(key, Password) == ERROR_SUCCESS;
    if (!PasswordAvailable)
        tolvane::WipeString(Password);

    if (LONG rc = ReadConfigText(key, cfg::kNotifyEMail, NotifyEMail); rc != ERROR_SUCCESS)
        return {Outcome::NotificationAddressMissing, rc};

    // ReadConfigText leaves its target untouched on failure, so a value from an earlier read would
    // otherwise remain.
    if (ReadConfigText(key, cfg::kNotifyMode, NotifyMode) != ERROR_SUCCESS)
        NotifyMode.clear();
    if (ReadConfigText(key, cfg::kBillcode, Billcode) != ERROR_SUCCESS)
        Billcode.clear();
    if (ReadConfigText(key, cfg::kModem, Modem) != ERROR_SUCCESS)
        Modem.clear();

    // The default is set first and the result is ignored: a failed read leaves the default in
    // place.
    MaxDials = cfg::kDefaultMaxDialsText;
    ReadConfigText(key, cfg::kMaxDials, MaxDials);
    MaxTries = cfg::kDefaultMaxTriesText;
    ReadConfigText(key, cfg::kMaxTries, MaxTries);
    Priority = cfg::kDefaultPriorityText;
    ReadConfigText(key, cfg::kPriority, Priority);
    HylafaxPort = cfg::kDefaultHylafaxPortText;
    ReadConfigText(key, cfg::kHylafaxPort, HylafaxPort);

    return {Outcome::Success, ERROR_SUCCESS};
}

int CProviderConfig::PortNumber() const noexcept
{
    // The range's default is the starting value handed to ScanLeadingInt.
    int port = tolvane::config::kHylafaxPortRange.def;
    tolvane::ScanLeadingInt(HylafaxPort, port);
    return port;
}

int CProviderConfig::NotifyModeNumber() const noexcept
{
    int mode = tolvane::config::kNotifyModeRange.def;
    tolvane::ScanLeadingInt(NotifyMode, mode);
    return mode;
}
