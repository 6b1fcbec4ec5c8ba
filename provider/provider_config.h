// The configuration of one submission, read afresh from the provider's key at the start of every fax and
// discarded when the fax ends. Names, limits and defaults: tolvane/config_values.h.
#pragma once

#include <windows.h>

#include <string>

class CProviderConfig {
public:
    enum class Outcome {
        Success,
        // IPAddr or UserName could not be read; the fax cannot go.
        ConfigurationMissing,
        // NotifyEMail could not be read; the fax cannot go. (Present but empty is a success.)
        NotificationAddressMissing,
    };
    struct Result {
        Outcome outcome;
        // The registry's code for the value that failed; ERROR_SUCCESS on success.
        LONG error;
    };

    CProviderConfig() = default;
    ~CProviderConfig();
    CProviderConfig(const CProviderConfig&) = delete;
    CProviderConfig& operator=(const CProviderConfig&) = delete;

    // Reads the values in their fixed order from the key, opened by the caller for reading. Stops at the
    // first value that must be present and is not; what was read before stays, and Debug (read first) is
    // always valid.
    Result Read(HKEY key);

    // The port of the control connection: 4559 unless HylafaxPort begins with a number.
    int PortNumber() const noexcept;
    // The notification mode: 1 unless NotifyMode begins with a number.
    int NotifyModeNumber() const noexcept;

    bool Debug = false;
    std::string IPAddr;
    std::string UserName;
    // Only ever sent in PASS; never traced, logged or shown.
    std::string Password;
    bool PasswordAvailable = false;
    std::string NotifyEMail;
    std::string NotifyMode;
    std::string Billcode;
    std::string Modem;
    std::string MaxDials;
    std::string MaxTries;
    std::string Priority;
    std::string HylafaxPort;
};

namespace tolvane {

// One text value as the provider reads it: data up to the first zero byte, at most 63 characters. Any
// registry failure is returned as its code (2 absent, 234 too long for the 64-byte area).
LONG ReadConfigText(HKEY key, const char* name, std::string& text);

// The Password value: REG_BINARY unprotected with the data-protection service, or REG_SZ read as a text.
// Anything else, a blob that cannot be unprotected, or a text over 63 characters counts as unreadable.
LONG ReadConfigPassword(HKEY key, std::string& password);

// Overwrites a secret before its memory is released.
void WipeString(std::string& text) noexcept;

}  // namespace tolvane
