/*
 * Builds JSON configuration documents for bridge tests around one host identity generated on first
 * use. The three accessors cache the text forms of its certificate, key and pin, and
 * config_document splices those and the caller's ConfigParts into one object.
 */
#include "tests/bridge/test_config.h"

#include <cstdlib>

#include "core/bridge/base64.h"
#include "core/security/host_credentials.h"

namespace tw::bridge::testing {
namespace {

const security::HostCredentials& credentials() {
  // The function-local static is initialized once even under concurrent first calls; if generation
  // fails, the whole process aborts.
  static const security::HostCredentials kCredentials = [] {
    auto generated = security::generate_host_credentials();
    if (!generated) std::abort();
    return *generated;
  }();
  return kCredentials;
}

}  // namespace

const std::string& host_certificate_base64() {
  static const std::string kText = encode_base64(credentials().certificate_der);
  return kText;
}

const std::string& host_private_key_base64() {
  static const std::string kText = encode_base64(credentials().private_key_der);
  return kText;
}

const std::string& host_pin_hex() {
  static const std::string kText = credentials().pin.to_hex();
  return kText;
}

std::string config_document(const ConfigParts& parts) {
  std::string doc = "{\"local_bind\":\"" + parts.local_bind + "\",\"codec\":\"" + parts.codec +
                    "\",\"certificate_der_base64\":\"" + host_certificate_base64() +
                    "\",\"private_key_der_base64\":\"" + host_private_key_base64() + "\"";
  if (parts.with_host_pin) doc += ",\"host_pin\":\"" + host_pin_hex() + "\"";
  if (parts.with_client_pin) doc += ",\"client_pin\":\"" + parts.client_pin + "\"";
  if (!parts.trusted_clients.empty()) doc += ",\"trusted_clients\":" + parts.trusted_clients;
  // extra goes just before the closing brace, so its leading comma joins it to the member before.
  doc += parts.extra;
  doc += "}";
  return doc;
}

}  // namespace tw::bridge::testing
