// The pairing family of exported functions.
#include "core/ffi/pairing_exports.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/ffi/argument_checks.h"
#include "core/ffi/contain.h"
#include "core/ffi/handle_counter.h"
#include "core/ffi/handle_table.h"
#include "core/ffi/status.h"
#include "core/pairing/device_id.h"
#include "core/pairing/network_host_pairing.h"
#include "core/protocol/codec.h"
#include "core/security/host_credentials.h"
#include "core/support/output_buffer.h"
#include "core/transport/socket_address.h"
#include "tellwind/tellwind.h"

namespace tw::ffi {
namespace {

using support::copy_out;
using support::CopyOutcome;

constexpr std::uint32_t kOk = to_u32(PairingStatus::Ok);
constexpr std::uint32_t kInvalid = to_u32(PairingStatus::InvalidArgument);
constexpr std::uint32_t kFailed = to_u32(PairingStatus::Failed);
constexpr std::uint32_t kTooSmall = to_u32(PairingStatus::BufferTooSmall);
constexpr std::uint32_t kInternal = to_u32(PairingStatus::InternalFailure);

static_assert(security::kMaxHostCertificateBytes == TW_PAIRING_MAX_CERTIFICATE_LEN);
static_assert(security::kMaxHostPrivateKeyBytes == TW_PAIRING_MAX_PRIVATE_KEY_LEN);

// An entry holds its session by reference count, with no lock and no destroyed flag of its
// own: an accept blocks for minutes and must hold up neither copy_qr nor destroy, and keeps
// the session and its runtime alive after a destroy removed and cancelled them.
struct NetworkHostEntry {
  std::shared_ptr<pairing::NetworkHostPairing> session;
  std::string qr_text;
  std::shared_ptr<pairing::PairingRuntime> runtime;
};

struct NetworkHosts {
  HandleCounter counter{{}};
  HandleTable<NetworkHostEntry> table;
};

// Created on first use, never torn down: handles stay unique for the life of the process.
NetworkHosts& network_hosts() {
  static auto* hosts = new NetworkHosts();
  return *hosts;
}

std::uint32_t registry_status(RegistryError error) {
  return error == RegistryError::InvalidHandle ? kPairingStatuses.invalid_handle : kInternal;
}

// A required input of 1 to `max` bytes inside the address space.
bool accepted_input(const std::uint8_t* pointer, std::size_t length, std::size_t max) {
  return length != 0 && length <= max && !ArgumentChecks().buffer(pointer, length).finish();
}

// A required pointer to `size` bytes; the family tests no alignment.
bool accepted_record(const void* pointer, std::size_t size) {
  return !ArgumentChecks().record(pointer, size, ArgumentChecks::Alignment::None).finish();
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The length first, then a buffer too small, and only then a null buffer: a caller probing
// with no buffer and capacity 0 learns the length.
std::uint32_t copy_result(std::span<const std::uint8_t> result, std::uint8_t* buffer,
                          std::size_t capacity, std::uint64_t* out_len) {
  if (buffer == nullptr && capacity >= result.size()) {
    *out_len = result.size();
    return kInvalid;
  }
  return copy_out(result, buffer, capacity, out_len) == CopyOutcome::Copied ? kOk : kTooSmall;
}

std::uint32_t device_id_from_spki(const std::uint8_t* spki, std::size_t spki_len, std::uint8_t* out,
                                  std::size_t out_capacity) {
  if (!accepted_input(spki, spki_len, kMaxSpkiBytes)) return kInvalid;
  const auto id = pairing::device_id_from_spki({spki, spki_len});
  if (!id) return kFailed;
  // The output is looked at only once the id exists, a null one before its capacity.
  if (!accepted_record(out, id->bytes.size())) return kInvalid;
  if (out_capacity < id->bytes.size()) return kTooSmall;
  std::ranges::copy(id->bytes, out);
  return kOk;
}

std::uint32_t credentials_generate(std::uint8_t* pin_out, std::size_t pin_capacity,
                                   std::uint8_t* cert_out, std::size_t cert_capacity,
                                   std::uint64_t* cert_len_out, std::uint8_t* key_out,
                                   std::size_t key_capacity, std::uint64_t* key_len_out,
                                   std::int64_t* validity_out) {
  if (!accepted_record(cert_len_out, sizeof(std::uint64_t)) ||
      !accepted_record(key_len_out, sizeof(std::uint64_t))) {
    return kInvalid;
  }
  auto credentials = security::generate_host_credentials();
  if (!credentials) return kInternal;
  // A size query learns the maxima, not the sizes of the credentials it threw away.
  if (pin_capacity < security::SpkiPin::kSize ||
      credentials->certificate_der.size() > cert_capacity ||
      credentials->private_key_der.size() > key_capacity) {
    *cert_len_out = security::kMaxHostCertificateBytes;
    *key_len_out = security::kMaxHostPrivateKeyBytes;
    return kTooSmall;
  }
  const std::int64_t validity[2] = {credentials->not_before_unix_seconds,
                                    credentials->not_after_unix_seconds};
  if (!accepted_record(validity_out, sizeof validity)) return kInvalid;
  const auto fault = ArgumentChecks()
                         .record(pin_out, security::SpkiPin::kSize, ArgumentChecks::Alignment::None)
                         .buffer(cert_out, cert_capacity)
                         .buffer(key_out, key_capacity)
                         .finish();
  if (fault) return kPairingStatuses.of(*fault);
  *cert_len_out = credentials->certificate_der.size();
  *key_len_out = credentials->private_key_der.size();
  std::ranges::copy(credentials->pin.bytes(), pin_out);
  std::ranges::copy(credentials->certificate_der, cert_out);
  std::ranges::copy(credentials->private_key_der, key_out);
  // The family tests no alignment, so the two values are copied as bytes.
  std::memcpy(validity_out, validity, sizeof validity);
  return kOk;
}

std::uint32_t network_host_copy_qr(std::uint64_t handle, std::uint8_t* buffer, std::size_t capacity,
                                   std::uint64_t* out_len) {
  if (!accepted_record(out_len, sizeof(std::uint64_t))) return kInvalid;
  const auto entry = network_hosts().table.find(handle);
  if (!entry) return registry_status(entry.error());
  return copy_result(bytes_of(entry->qr_text), buffer, capacity, out_len);
}

// Blocks on the session with the registry unlocked, so a destroy on another thread ends it.
std::uint32_t network_host_accept(std::uint64_t handle, std::uint8_t* buffer, std::size_t capacity,
                                  std::uint64_t* out_len) {
  if (!accepted_record(out_len, sizeof(std::uint64_t))) return kInvalid;
  const auto entry = network_hosts().table.find(handle);
  if (!entry) return registry_status(entry.error());
  const auto record = entry->session->accept();
  if (!record) return kFailed;
  const auto json = record->encode();
  if (!json) return kFailed;
  // A record that does not fit is lost: the exchange cannot be repeated.
  return copy_result(bytes_of(*json), buffer, capacity, out_len);
}

std::uint32_t network_host_destroy(std::uint64_t handle) {
  const auto removed = network_hosts().table.remove(handle);
  if (!removed) return registry_status(removed.error());
  removed->session->cancel();
  return kOk;
}

}  // namespace

std::uint32_t network_host_create(const std::uint8_t* bind_address, std::size_t bind_address_len,
                                  std::uint32_t ttl_seconds, const std::uint8_t* host_device_id,
                                  const std::uint8_t* certificate_der, std::size_t certificate_len,
                                  const std::uint8_t* private_key_der, std::size_t private_key_len,
                                  std::uint64_t* out_handle,
                                  const pairing::PairingTimings& timings) {
  // Every argument fault has the same status, so their order cannot be told apart.
  if (!accepted_input(bind_address, bind_address_len, kMaxBindAddressBytes)) return kInvalid;
  const auto text = std::span(bind_address, bind_address_len);
  if (!protocol::is_valid_utf8(text)) return kInvalid;
  const auto address = transport::parse_socket_address(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  if (!address) return kInvalid;
  security::DeviceId device_id;
  if (!accepted_record(host_device_id, device_id.bytes.size()) ||
      !accepted_input(certificate_der, certificate_len, kMaxCredentialBytes) ||
      !accepted_input(private_key_der, private_key_len, kMaxCredentialBytes) ||
      !accepted_record(out_handle, sizeof(std::uint64_t))) {
    return kInvalid;
  }
  std::copy_n(host_device_id, device_id.bytes.size(), device_id.bytes.begin());

  auto runtime = pairing::PairingRuntime::create();
  if (!runtime) return kInternal;
  // The QR text names the host by the address it binds, in the address's canonical form.
  auto session = pairing::NetworkHostPairing::begin(
      runtime, *address, device_id, transport::format_ip_address(*address),
      {certificate_der, certificate_len}, {private_key_der, private_key_len},
      std::chrono::seconds(ttl_seconds), timings);
  if (!session) return kFailed;

  NetworkHosts& hosts = network_hosts();
  // A session that began uses up its handle even if registering it then fails.
  const auto handle = hosts.counter.draw();
  if (!handle) return kInternal;
  NetworkHostEntry entry{*session, (*session)->qr_text(), std::move(runtime)};
  const auto registered = hosts.table.insert(
      std::move(entry),
      [&](std::size_t) -> std::expected<std::uint64_t, RegistryError> { return *handle; });
  if (!registered) return registry_status(registered.error());
  *out_handle = *registered;
  return kOk;
}

}  // namespace tw::ffi

extern "C" {

TW_EXPORT uint32_t tw_pairing_abi_version(void) { return tw::ffi::kPairingAbiVersion; }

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
                                        private_key_len, out_handle, {});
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
