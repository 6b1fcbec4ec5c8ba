// The device-provider name: event source, configuration key's last component, device name prefix, debug-log
// file name and the prefix of the trace lines.
#pragma once

constexpr char kProviderName[] = "Tolvane";
constexpr wchar_t kProviderNameW[] = L"Tolvane";
