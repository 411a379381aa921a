/*
 * Obtains fresh TLS credentials from the core's exported pairing functions. generate() first
 * checks the ABI version. It then asks the generator once with null buffers to learn the
 * certificate and key sizes, calls it again with buffers of those sizes, and turns the reported
 * lengths and validity pair into GeneratedHostCredentials. Every failing step yields the same
 * generationFailed error.
 */
#include "host/kit/stores/engine_host_credential_generator.h"

#include <vector>

#include "tellwind/tellwind.h"

namespace tw::host {
namespace {

constexpr std::uint32_t kMinimumPairingABIVersion = 4;
constexpr std::uint32_t kStatusOK = 0;
constexpr std::uint32_t kStatusBufferTooSmall = 3;

bool isCredentialLength(std::uint64_t length) {
  return length >= 1 && length <= kHostCredentialMaxBytes;
}

}  // namespace

EngineHostCredentialGenerator::EngineHostCredentialGenerator(VersionFunction version,
                                                             GenerateFunction generate)
    : version_(version != nullptr ? version : &tw_pairing_abi_version),
      generate_(generate != nullptr ? generate : &tw_pairing_host_credentials_generate) {}

std::expected<GeneratedHostCredentials, HostConfigurationStoreError>
EngineHostCredentialGenerator::generate() {
  const auto failed = std::unexpected(HostConfigurationStoreError::generationFailed());
  // An engine reporting an ABI below 4 is refused before its generator is called at all.
  if (version_() < kMinimumPairingABIVersion) return failed;

  // The size query makes a throwaway certificate and reports the maximum sizes.
  std::uint64_t certificateCapacity = 0;
  std::uint64_t keyCapacity = 0;
  // With null buffers only kStatusBufferTooSmall is accepted; any other status, including OK,
  // means the reported sizes are not used.
  if (generate_(nullptr, 0, nullptr, 0, &certificateCapacity, nullptr, 0, &keyCapacity, nullptr) !=
      kStatusBufferTooSmall) {
    return failed;
  }
  // A capacity of 0 or above kHostCredentialMaxBytes fails here, so neither buffer below exceeds
  // 16,384 bytes.
  if (!isCredentialLength(certificateCapacity) || !isCredentialLength(keyCapacity)) return failed;

  std::vector<std::uint8_t> pin(32);
  std::vector<std::uint8_t> certificate(certificateCapacity);
  std::vector<std::uint8_t> key(keyCapacity);
  std::uint64_t certificateLength = 0;
  std::uint64_t keyLength = 0;
  std::int64_t validity[2] = {0, 0};
  if (generate_(pin.data(), pin.size(), certificate.data(), certificate.size(), &certificateLength,
                key.data(), key.size(), &keyLength, validity) != kStatusOK) {
    return failed;
  }
  // The reported lengths must fit the buffers; only then does resize shrink to the written bytes
  // instead of padding with zeros.
  if (certificateLength > certificate.size() || keyLength > key.size()) return failed;
  if (!(validity[0] < validity[1])) return failed;
  certificate.resize(certificateLength);
  key.resize(keyLength);
  // The validity pair is in Unix seconds, for example a notBefore of 978,307,200 becomes HostDate
  // 0, the reference date.
  return GeneratedHostCredentials{
      .certificateDER = std::move(certificate),
      .privateKeyPKCS8 = std::move(key),
      .notBefore = HostDate::fromUnixSeconds(validity[0]),
      .notAfter = HostDate::fromUnixSeconds(validity[1]),
  };
}

}  // namespace tw::host
