// The pairing family of exported functions.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>  // before faultable_mutex.h, which uses std::exchange without it

#include "core/ffi/argument_checks.h"
#include "core/ffi/contain.h"
#include "core/ffi/status.h"
#include "core/pairing/device_id.h"
#include "core/pairing/network_host_pairing.h"
#include "core/security/host_credentials.h"
#include "core/support/faultable_mutex.h"
#include "core/support/output_buffer.h"
#include "tellwind/tellwind.h"

namespace tw::ffi {

using support::copy_out;
using support::CopyOutcome;
using support::FaultableMutex;
namespace {

using Status = PairingStatus;

constexpr std::uint32_t to_u32(Status status) { return static_cast<std::uint32_t>(status); }
constexpr std::uint32_t kOk = to_u32(Status::Ok);
constexpr std::uint32_t kInvalid = to_u32(Status::InvalidArgument);
constexpr std::uint32_t kFailed = to_u32(Status::Failed);
constexpr std::uint32_t kTooSmall = to_u32(Status::BufferTooSmall);
constexpr std::uint32_t kInternal = to_u32(Status::InternalFailure);

constexpr std::uint32_t kAbiVersion = 4;
constexpr std::size_t kMaxSpkiBytes = 16'384;
constexpr std::size_t kMaxBindAddressBytes = 253;
constexpr std::size_t kMaxCredentialBytes = 16'384;

// Sessions are shared: an accept keeps its session and runtime alive after a destroy removed
// them, and a destroy only removes and cancels.
struct NetworkHostEntry {
  std::shared_ptr<pairing::NetworkHostPairing> session;
  std::string qr_text;
  std::shared_ptr<pairing::PairingRuntime> runtime;
};

struct NetworkHostRegistry {
  FaultableMutex mutex;
  std::unordered_map<std::uint64_t, NetworkHostEntry> entries;
  // Handles run 1, 2, ... for every session whose begin succeeded; never reused.
  std::atomic<std::uint64_t> next_handle{1};
};

NetworkHostRegistry& network_hosts() {
  static auto* registry = new NetworkHostRegistry();
  return *registry;
}

// The counter's value before its increment; the space ends when the counter reads 2^64 - 1.
std::optional<std::uint64_t> draw_handle(NetworkHostRegistry& registry) {
  std::uint64_t current = registry.next_handle.load(std::memory_order_relaxed);
  do {
    if (current == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  } while (
      !registry.next_handle.compare_exchange_weak(current, current + 1, std::memory_order_relaxed));
  return current;
}

bool wraps(const void* pointer, std::size_t length) {
  return passes_address_space(reinterpret_cast<std::uintptr_t>(pointer), length);
}

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

struct ParsedAddress {
  sockaddr_storage address{};
  std::string host;  // the IP in text form, for the QR payload
};

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value > 65'535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// "a.b.c.d:port" or "[v6]:port".
std::optional<ParsedAddress> parse_socket_address(std::string_view text) {
  ParsedAddress parsed;
  char host[INET6_ADDRSTRLEN] = {};
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    const std::string ip(text.substr(1, close - 1));
    const auto port = parse_port(text.substr(close + 2));
    auto& in6 = reinterpret_cast<sockaddr_in6&>(parsed.address);
    if (!port || ::inet_pton(AF_INET6, ip.c_str(), &in6.sin6_addr) != 1) return std::nullopt;
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(*port);
    if (::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host) == nullptr) return std::nullopt;
  } else {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string ip(text.substr(0, colon));
    const auto port = parse_port(text.substr(colon + 1));
    auto& in = reinterpret_cast<sockaddr_in&>(parsed.address);
    if (!port || ::inet_pton(AF_INET, ip.c_str(), &in.sin_addr) != 1) return std::nullopt;
    in.sin_family = AF_INET;
    in.sin_port = htons(*port);
    if (::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host) == nullptr) return std::nullopt;
  }
  parsed.host = host;
  return parsed;
}

std::uint32_t device_id_from_spki(const std::uint8_t* spki, std::size_t spki_len, std::uint8_t* out,
                                  std::size_t out_capacity) {
  if (spki == nullptr || spki_len == 0 || spki_len > kMaxSpkiBytes || wraps(spki, spki_len)) {
    return kInvalid;
  }
  const auto id = pairing::device_id_from_spki({spki, spki_len});
  if (!id) return kFailed;
  if (out == nullptr) return kInvalid;
  if (out_capacity < id->bytes.size()) return kTooSmall;
  std::memcpy(out, id->bytes.data(), id->bytes.size());
  return kOk;
}

std::uint32_t credentials_generate(std::uint8_t* pin_out, std::size_t pin_capacity,
                                   std::uint8_t* cert_out, std::size_t cert_capacity,
                                   std::uint64_t* cert_len_out, std::uint8_t* key_out,
                                   std::size_t key_capacity, std::uint64_t* key_len_out,
                                   std::int64_t* validity_out) {
  if (cert_len_out == nullptr || key_len_out == nullptr) return kInvalid;
  auto credentials = security::generate_host_credentials();
  if (!credentials) return kInternal;
  if (pin_capacity < security::SpkiPin::kSize ||
      credentials->certificate_der.size() > cert_capacity ||
      credentials->private_key_der.size() > key_capacity) {
    *cert_len_out = security::kMaxHostCertificateBytes;
    *key_len_out = security::kMaxHostPrivateKeyBytes;
    return kTooSmall;
  }
  if (pin_out == nullptr || cert_out == nullptr || key_out == nullptr || validity_out == nullptr) {
    return kInvalid;
  }
  const auto fault = ArgumentChecks()
                         .buffer(pin_out, security::SpkiPin::kSize)
                         .buffer(cert_out, cert_capacity)
                         .buffer(key_out, key_capacity)
                         .finish();
  if (fault) return kInvalid;
  *cert_len_out = credentials->certificate_der.size();
  *key_len_out = credentials->private_key_der.size();
  std::memcpy(pin_out, credentials->pin.bytes().data(), security::SpkiPin::kSize);
  std::memcpy(cert_out, credentials->certificate_der.data(), credentials->certificate_der.size());
  std::memcpy(key_out, credentials->private_key_der.data(), credentials->private_key_der.size());
  const std::int64_t validity[2] = {credentials->not_before_unix_seconds,
                                    credentials->not_after_unix_seconds};
  std::memcpy(validity_out, validity, sizeof validity);
  return kOk;
}

bool valid_credential(const std::uint8_t* pointer, std::size_t length) {
  return pointer != nullptr && length != 0 && length <= kMaxCredentialBytes &&
         !wraps(pointer, length);
}

std::uint32_t network_host_create(const std::uint8_t* bind_address, std::size_t bind_address_len,
                                  std::uint32_t ttl_seconds, const std::uint8_t* host_device_id,
                                  const std::uint8_t* certificate_der, std::size_t certificate_len,
                                  const std::uint8_t* private_key_der, std::size_t private_key_len,
                                  std::uint64_t* out_handle) {
  if (out_handle == nullptr || bind_address == nullptr || bind_address_len == 0 ||
      bind_address_len > kMaxBindAddressBytes || wraps(bind_address, bind_address_len)) {
    return kInvalid;
  }
  const std::string_view text(reinterpret_cast<const char*>(bind_address), bind_address_len);
  if (!is_utf8(text)) return kInvalid;
  const auto parsed = parse_socket_address(text);
  if (!parsed) return kInvalid;
  if (host_device_id == nullptr) return kInvalid;
  if (!valid_credential(certificate_der, certificate_len) ||
      !valid_credential(private_key_der, private_key_len)) {
    return kInvalid;
  }
  const protocol::Bytes certificate(certificate_der, certificate_der + certificate_len);
  const protocol::Bytes private_key(private_key_der, private_key_der + private_key_len);
  security::DeviceId device_id;
  std::memcpy(device_id.bytes.data(), host_device_id, device_id.bytes.size());

  auto runtime = pairing::PairingRuntime::create();
  if (!runtime) return kInternal;
  auto session = pairing::NetworkHostPairing::begin(runtime, parsed->address, device_id,
                                                    parsed->host, certificate, private_key,
                                                    std::chrono::seconds(ttl_seconds));
  if (!session) return kFailed;

  NetworkHostRegistry& registry = network_hosts();
  const auto handle = draw_handle(registry);
  if (!handle) return kInternal;
  NetworkHostEntry entry{*session, (*session)->qr_text(), runtime};
  {
    auto guard = registry.mutex.lock();
    if (!guard) return kInternal;
    registry.entries.emplace(*handle, std::move(entry));
  }
  *out_handle = *handle;
  return kOk;
}

// A copy of the entry, taken under the registry lock.
std::optional<NetworkHostEntry> find_entry(std::uint64_t handle, std::uint32_t& status) {
  NetworkHostRegistry& registry = network_hosts();
  auto guard = registry.mutex.lock();
  if (!guard) {
    status = kInternal;
    return std::nullopt;
  }
  const auto it = registry.entries.find(handle);
  if (it == registry.entries.end()) {
    status = kInvalid;
    return std::nullopt;
  }
  return it->second;
}

std::uint32_t network_host_copy_qr(std::uint64_t handle, std::uint8_t* buffer, std::size_t capacity,
                                   std::uint64_t* out_len) {
  if (out_len == nullptr) return kInvalid;
  std::uint32_t status = kOk;
  const auto entry = find_entry(handle, status);
  if (!entry) return status;
  const std::string& text = entry->qr_text;
  *out_len = text.size();
  if (capacity < text.size()) return kTooSmall;
  if (buffer == nullptr) return kInvalid;
  std::memcpy(buffer, text.data(), text.size());
  return kOk;
}

std::uint32_t network_host_accept(std::uint64_t handle, std::uint8_t* buffer, std::size_t capacity,
                                  std::uint64_t* out_len) {
  if (out_len == nullptr) return kInvalid;
  std::uint32_t status = kOk;
  auto entry = find_entry(handle, status);
  if (!entry) return status;
  const auto record = entry->session->accept();
  if (!record) return kFailed;
  const auto json = record->encode();
  if (!json) return kFailed;
  *out_len = json->size();
  if (capacity < json->size()) return kTooSmall;
  if (buffer == nullptr) return kInvalid;
  std::memcpy(buffer, json->data(), json->size());
  return kOk;
}

std::uint32_t network_host_destroy(std::uint64_t handle) {
  NetworkHostRegistry& registry = network_hosts();
  std::optional<NetworkHostEntry> removed;
  {
    auto guard = registry.mutex.lock();
    if (!guard) return kInternal;
    const auto it = registry.entries.find(handle);
    if (it == registry.entries.end()) return kInvalid;
    removed = std::move(it->second);
    registry.entries.erase(it);
  }
  removed->session->cancel();
  return kOk;
}

}  // namespace
}  // namespace tw::ffi

extern "C" {

TW_EXPORT uint32_t tw_pairing_abi_version(void) { return tw::ffi::kAbiVersion; }

TW_EXPORT uint32_t tw_device_id_from_spki(const uint8_t* spki, size_t spki_len, uint8_t* out,
                                          size_t out_capacity) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] {
    return tw::ffi::device_id_from_spki(spki, spki_len, out, out_capacity);
  });
}

TW_EXPORT uint32_t tw_pairing_host_credentials_generate(uint8_t* pin_out, size_t pin_capacity,
                                                        uint8_t* cert_out, size_t cert_capacity,
                                                        uint64_t* cert_len_out, uint8_t* key_out,
                                                        size_t key_capacity, uint64_t* key_len_out,
                                                        int64_t* validity_out) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] {
    return tw::ffi::credentials_generate(pin_out, pin_capacity, cert_out, cert_capacity,
                                         cert_len_out, key_out, key_capacity, key_len_out,
                                         validity_out);
  });
}

TW_EXPORT uint32_t tw_pairing_network_host_create(
    const uint8_t* bind_address, size_t bind_address_len, uint32_t ttl_seconds,
    const uint8_t* host_device_id, const uint8_t* certificate_der, size_t certificate_len,
    const uint8_t* private_key_der, size_t private_key_len, uint64_t* out_handle) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] {
    return tw::ffi::network_host_create(bind_address, bind_address_len, ttl_seconds, host_device_id,
                                        certificate_der, certificate_len, private_key_der,
                                        private_key_len, out_handle);
  });
}

TW_EXPORT uint32_t tw_pairing_network_host_copy_qr(uint64_t handle, uint8_t* buffer,
                                                   size_t capacity, uint64_t* out_len) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] {
    return tw::ffi::network_host_copy_qr(handle, buffer, capacity, out_len);
  });
}

TW_EXPORT uint32_t tw_pairing_network_host_accept(uint64_t handle, uint8_t* buffer, size_t capacity,
                                                  uint64_t* out_len) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] {
    return tw::ffi::network_host_accept(handle, buffer, capacity, out_len);
  });
}

TW_EXPORT uint32_t tw_pairing_network_host_destroy(uint64_t handle) {
  return tw::ffi::contain(tw::ffi::kInternal,
                          [&] { return tw::ffi::network_host_destroy(handle); });
}

}  // extern "C"
