// The provider's configuration as the applet stores it: the key, the value names, the defaults and limits.
#pragma once

namespace config {

constexpr const char kDeviceProviderKey[] = "SOFTWARE\\Microsoft\\Fax\\Device Providers\\Tolvane";

constexpr const char kIPAddr[] = "IPAddr";
constexpr const char kUserName[] = "UserName";
constexpr const char kPassword[] = "Password";
constexpr const char kNotifyEMail[] = "NotifyEMail";
constexpr const char kNotifyMode[] = "NotifyMode";
constexpr const char kHylafaxPort[] = "HylafaxPort";
constexpr const char kMaxTries[] = "MaxTries";
constexpr const char kMaxDials[] = "MaxDials";
constexpr const char kPriority[] = "Priority";
constexpr const char kBillcode[] = "Billcode";
constexpr const char kModem[] = "Modem";
constexpr const char kDebug[] = "Debug";

constexpr const char kDebugOn[] = "on";
constexpr const char kDebugOff[] = "off";

// The provider reads every text into 64 bytes, so no stored text may be longer.
constexpr int kMaxTextChars = 63;

constexpr int kDefaultNotifyMode = 1;
constexpr int kDefaultPort = 4559;
constexpr int kDefaultMaxTries = 3;
constexpr int kDefaultMaxDials = 6;
constexpr int kDefaultPriority = 127;

}  // namespace config
