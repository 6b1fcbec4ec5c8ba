// Where the provider's configuration lives: the key that the Fax service's client library creates when the
// provider registers under its device-provider name.
#pragma once

constexpr char kDeviceProviderKeyPath[] = "SOFTWARE\\Microsoft\\Fax\\Device Providers\\Tolvane";
