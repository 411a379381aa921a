// Configuration documents built around a freshly generated host identity.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tw::bridge::testing {

// Parts of a configuration document; members left empty are written as given in `extra`.
struct ConfigParts {
  std::string local_bind = "10.77.0.1:0";
  std::string codec = "h264";
  bool with_host_pin = true;
  bool with_client_pin = true;
  std::string client_pin = std::string(64, 'a');
  std::string trusted_clients;  // a JSON array, or empty for none
  std::string extra;            // more members, each with a leading comma
};

// The host's certificate and key (canonical Base64) and its pin, made once per process.
const std::string& host_certificate_base64();
const std::string& host_private_key_base64();
const std::string& host_pin_hex();

std::string config_document(const ConfigParts& parts = {});

inline std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tw::bridge::testing
