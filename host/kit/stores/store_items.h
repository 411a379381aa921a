// The service and account names of the host's three secret items.
#pragma once

#include <string_view>

namespace tw::host {

// Both views point at string literals, so every name lives for the whole program.
struct StoreItemName {
  std::string_view service;
  std::string_view account;
};

inline constexpr std::string_view kReverseDomainPrefix = "com.morvik.tellwind";
inline constexpr StoreItemName kDeviceIdentityItem{"com.morvik.tellwind.host.device-identity",
                                                   "primary"};
// This item and the network configuration share the account name and differ only in their service.
inline constexpr StoreItemName kTrustedDevicesItem{"com.morvik.tellwind.host.trusted-devices",
                                                   "v1"};
inline constexpr StoreItemName kNetworkConfigurationItem{
    "com.morvik.tellwind.host.network-configuration", "v1"};

}  // namespace tw::host
