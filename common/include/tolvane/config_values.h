// The provider's configuration as it is stored under HKLM: the key, the value names, their defaults and
// limits. The applet writes these values and the provider reads them at the start of every fax, so both
// take every name and number from here.
#pragma once

#include <cstddef>

namespace tolvane::config {

// HKLM. Created when the provider registers itself; the applet never creates it.
inline constexpr char kProviderKeyPath[] = "SOFTWARE\\Microsoft\\Fax\\Device Providers\\Tolvane";

inline constexpr char kIPAddr[] = "IPAddr";
inline constexpr char kUserName[] = "UserName";
// REG_BINARY: CryptProtectData output (machine scope, no entropy) over the password's text without its zero.
// A REG_SZ value is the plain password of an older configuration and is still read.
inline constexpr char kPassword[] = "Password";
inline constexpr char kNotifyEMail[] = "NotifyEMail";
inline constexpr char kNotifyMode[] = "NotifyMode";
inline constexpr char kHylafaxPort[] = "HylafaxPort";
inline constexpr char kMaxTries[] = "MaxTries";
inline constexpr char kMaxDials[] = "MaxDials";
inline constexpr char kPriority[] = "Priority";
inline constexpr char kBillcode[] = "Billcode";
inline constexpr char kModem[] = "Modem";
inline constexpr char kDebug[] = "Debug";

// Every text, the password included, holds at most this many characters. The provider reads each value into
// a buffer of kValueBufferSize bytes; a value that does not fit counts as missing, never as cut short.
inline constexpr std::size_t kMaxTextLength = 63;
inline constexpr std::size_t kValueBufferSize = kMaxTextLength + 1;

// Debug is exactly one of these; only kDebugOn (case-sensitive) switches the debug log on.
inline constexpr char kDebugOn[] = "on";
inline constexpr char kDebugOff[] = "off";

// NotifyMode: when the server mails a notice.
inline constexpr int kNotifyOnFailure = 0;
inline constexpr int kNotifyOnDelivery = 1;  // delivery and failure
inline constexpr int kNotifyOnRetry = 2;     // also every retry

// Numbers are stored as the decimal text that "%d" gives. Defaults, and the ranges the applet accepts.
struct IntRange {
    int min;
    int max;
    int def;
};
inline constexpr IntRange kNotifyModeRange{0, 2, kNotifyOnDelivery};
inline constexpr IntRange kHylafaxPortRange{0, 65535, 4559};
inline constexpr IntRange kMaxTriesRange{1, 6, 3};
inline constexpr IntRange kMaxDialsRange{2, 12, 6};
inline constexpr IntRange kPriorityRange{1, 255, 127};

// The provider's fallback texts for missing number values.
inline constexpr char kDefaultHylafaxPortText[] = "4559";
inline constexpr char kDefaultMaxTriesText[] = "3";
inline constexpr char kDefaultMaxDialsText[] = "6";
inline constexpr char kDefaultPriorityText[] = "127";

}  // namespace tolvane::config
