// The pairing exports' argument and buffer rules; nothing here binds a socket.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/pairing/crypto.h"
#include "core/pairing/device_id.h"
#include "core/security/spki_pin.h"
#include "tellwind/tellwind.h"
#include "tests/pairing/ed25519_test_key.h"
#include "tests/security/test_certificates.h"

namespace tw::pairing {
namespace {

// Eight bytes below 2^64, so any range of more than 8 bytes starting here ends past 2^64; the
// tests pair it with lengths of 16, 32 and 44, and each export must refuse it with 1 rather than
// read or write it.
const auto* kWrapping = reinterpret_cast<const std::uint8_t*>(UINTPTR_MAX - 7);
// A 64-bit slot that would end past 2^64.
auto* const kWrappingSlot = reinterpret_cast<std::uint64_t*>(UINTPTR_MAX - 3);

TEST(PairingExports, AbiVersion) { EXPECT_EQ(tw_pairing_abi_version(), 4u); }

TEST(PairingExports, DeviceIdFromSpki) {
  test::Ed25519TestKey key;
  // An Ed25519 SubjectPublicKeyInfo in DER is a 12-byte header followed by the 32-byte key, hence
  // the 44 checked here.
  const auto spki = ed25519_spki(key.public_key());
  ASSERT_EQ(spki.size(), 44u);
  std::array<std::uint8_t, 32> out{};
  ASSERT_EQ(tw_device_id_from_spki(spki.data(), spki.size(), out.data(), out.size()), 0u);
  // The device id is the SHA-256 of the SPKI bytes exactly as passed, written into the 32-byte
  // output.
  EXPECT_EQ(out, sha256(spki));

  // One byte over the 16384-byte SPKI limit. The same all-1 bytes succeed at 16384, so the export
  // hashes its input without parsing it as DER.
  const std::vector<std::uint8_t> big(16'385, 1);
  // Each case is one call's arguments and the status it must return: 0 on success, 1 for a refused
  // argument, 3 for an output that is too small.
  struct Case {
    const char* name;
    const std::uint8_t* spki;
    std::size_t length;
    std::uint8_t* out;
    std::size_t capacity;
    std::uint32_t status;
  };
  const Case cases[] = {
      {"null spki", nullptr, 44, out.data(), 32, 1},
      {"empty spki", spki.data(), 0, out.data(), 32, 1},
      {"spki above 16384", big.data(), big.size(), out.data(), 32, 1},
      {"spki of 16384", big.data(), 16'384, out.data(), 32, 0},
      {"wrapping spki", kWrapping, 44, out.data(), 32, 1},
      {"null output", spki.data(), spki.size(), nullptr, 32, 1},
      // A null output is refused before its capacity is looked at.
      {"null output of capacity 0", spki.data(), spki.size(), nullptr, 0, 1},
      {"wrapping output", spki.data(), spki.size(), const_cast<std::uint8_t*>(kWrapping), 32, 1},
      {"capacity 31", spki.data(), spki.size(), out.data(), 31, 3},
  };
  // SCOPED_TRACE tags a failure with the case name, since every case goes through the same EXPECT
  // line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tw_device_id_from_spki(c.spki, c.length, c.out, c.capacity), c.status);
  }
}

// Generates a host certificate and key into buffers sized at the reported maxima, then checks the
// lengths, the pin and the validity outputs.
TEST(PairingExports, CredentialsGenerate) {
  std::array<std::uint8_t, 32> pin{};
  std::vector<std::uint8_t> cert(16'384);
  std::vector<std::uint8_t> key(4'096);
  std::uint64_t cert_len = 0;
  std::uint64_t key_len = 0;
  std::array<std::int64_t, 2> validity{};
  ASSERT_EQ(tw_pairing_host_credentials_generate(pin.data(), pin.size(), cert.data(), cert.size(),
                                                 &cert_len, key.data(), key.size(), &key_len,
                                                 validity.data()),
            0u);
  ASSERT_GT(cert_len, 0u);
  ASSERT_GT(key_len, 0u);
  // Reparsing the certificate, bounded by cert_len and not by the 16384-byte buffer, shows that
  // the pin output is the pin of the key inside that certificate.
  const auto parsed = security::SpkiPin::from_certificate_der({cert.data(), cert_len});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->bytes(), pin);
  // Both validity values are fixed constants, the same on every run, so they are compared
  // directly.
  EXPECT_EQ(validity[0], 157'766'400);
  EXPECT_EQ(validity[1], 67'090'118'400);

  // A size query reports the maxima, not the sizes just generated.
  cert_len = key_len = 0;
  // With every buffer null and every capacity 0, the call returns 3 and still fills both length
  // outputs with the sizes a caller must allocate.
  EXPECT_EQ(tw_pairing_host_credentials_generate(nullptr, 0, nullptr, 0, &cert_len, nullptr, 0,
                                                 &key_len, nullptr),
            3u);
  EXPECT_EQ(cert_len, 16'384u);
  EXPECT_EQ(key_len, 4'096u);

  // A null certificate-length output is refused with 1, even though every buffer is large enough.
  EXPECT_EQ(tw_pairing_host_credentials_generate(pin.data(), 32, cert.data(), cert.size(), nullptr,
                                                 key.data(), key.size(), &key_len, validity.data()),
            1u);
  // A null validity output is refused the same way.
  EXPECT_EQ(
      tw_pairing_host_credentials_generate(pin.data(), 32, cert.data(), cert.size(), &cert_len,
                                           key.data(), key.size(), &key_len, nullptr),
      1u);
  // Length outputs are tested before anything is generated or written, a size query too.
  EXPECT_EQ(tw_pairing_host_credentials_generate(nullptr, 0, nullptr, 0, kWrappingSlot, nullptr, 0,
                                                 &key_len, nullptr),
            1u);
  // The key buffer lies inside the certificate buffer.
  EXPECT_EQ(
      tw_pairing_host_credentials_generate(pin.data(), 32, cert.data(), cert.size(), &cert_len,
                                           cert.data() + 8'000, 4'096, &key_len, validity.data()),
      1u);
}

TEST(PairingExports, CreateRefusesBadArgumentsBeforeBinding) {
  const auto host = security::testing::make_host_certificate();
  const std::array<std::uint8_t, 32> device_id{1};
  std::uint64_t handle = 0;
  // Only the address and TTL vary. The certificate, key and device id stay valid, so each status
  // below comes from the argument under test.
  const auto create = [&](const std::string& address, std::uint32_t ttl,
                          const std::uint8_t* id = nullptr) {
    return tw_pairing_network_host_create(
        reinterpret_cast<const std::uint8_t*>(address.data()), address.size(), ttl,
        id == nullptr ? device_id.data() : id, host.certificate_der.data(),
        host.certificate_der.size(), host.private_key_der.data(), host.private_key_der.size(),
        &handle);
  };
  struct Case {
    std::string address;
    std::uint32_t status;
  };
  // Each of these is refused with 1: a missing or empty port, a port above 65535, trailing
  // characters, an unbracketed IPv6 literal, a bracket not followed by a colon, a host name, a
  // non-UTF-8 byte and over-long text. The 254-character string fails on length, while 253
  // characters reach the parser, which then finds no address.
  const Case cases[] = {
      {"", 1},
      {"10.77.0.1", 1},  // no port
      {"10.77.0.1:", 1},
      {"10.77.0.1:65536", 1},
      {"10.77.0.1:47820x", 1},
      {"fd00::1:47820", 1},  // IPv6 without brackets
      {"[fd00::1]47820", 1},
      {"host.example:47820", 1},
      {std::string("10.77.0.1:4782\xff"), 1},  // not UTF-8
      {std::string(254, '1'), 1},
      {std::string(253, '1'), 1},  // parsed, and not an address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(create(c.address, 120), c.status);
  }
  // TTL rules are the grant's: 0 and 301 seconds fail the session, after parsing.
  EXPECT_EQ(create("10.77.0.1:47820", 0), 2u);
  // 301 s is one second past the 300-second ceiling that PairingGrant::issue enforces.
  EXPECT_EQ(create("10.77.0.1:47820", 301), 2u);
  // 192.0.2.1 (documentation range) is not on any interface here: the bind check refuses it.
  EXPECT_EQ(create("192.0.2.1:47820", 120), 2u);

  const std::string address = "10.77.0.1:47820";
  const auto* addr = reinterpret_cast<const std::uint8_t*>(address.data());
  const auto& cert = host.certificate_der;
  const auto& key = host.private_key_der;
  // Each call from here on changes one argument of an otherwise valid call, and each must return
  // 1: a null handle output, a null or wrapping address, a null device id, a null, empty or
  // oversized certificate, and an empty key.
  EXPECT_EQ(tw_pairing_network_host_create(addr, address.size(), 120, device_id.data(), cert.data(),
                                           cert.size(), key.data(), key.size(), nullptr),
            1u);
  EXPECT_EQ(
      tw_pairing_network_host_create(nullptr, address.size(), 120, device_id.data(), cert.data(),
                                     cert.size(), key.data(), key.size(), &handle),
      1u);
  EXPECT_EQ(tw_pairing_network_host_create(kWrapping, 16, 120, device_id.data(), cert.data(),
                                           cert.size(), key.data(), key.size(), &handle),
            1u);
  EXPECT_EQ(tw_pairing_network_host_create(addr, address.size(), 120, nullptr, cert.data(),
                                           cert.size(), key.data(), key.size(), &handle),
            1u);
  EXPECT_EQ(tw_pairing_network_host_create(addr, address.size(), 120, device_id.data(), nullptr,
                                           cert.size(), key.data(), key.size(), &handle),
            1u);
  EXPECT_EQ(tw_pairing_network_host_create(addr, address.size(), 120, device_id.data(), cert.data(),
                                           0, key.data(), key.size(), &handle),
            1u);
  // 16385 is one above the same 16384-byte bound the SPKI export applies; the call is refused with
  // 1 even though the real certificate is smaller.
  EXPECT_EQ(tw_pairing_network_host_create(addr, address.size(), 120, device_id.data(), cert.data(),
                                           16'385, key.data(), key.size(), &handle),
            1u);
  EXPECT_EQ(tw_pairing_network_host_create(addr, address.size(), 120, device_id.data(), cert.data(),
                                           cert.size(), key.data(), 0, &handle),
            1u);
  // A key that does not belong to the certificate fails the session.
  const auto other = security::testing::make_host_certificate();
  // Every argument is well formed here, so the key mismatch shows up as 2, not 1.
  EXPECT_EQ(tw_pairing_network_host_create(addr, address.size(), 120, device_id.data(), cert.data(),
                                           cert.size(), other.private_key_der.data(),
                                           other.private_key_der.size(), &handle),
            2u);
}

// Handles 0 and 999999 name no session, and every handle-taking export refuses them with 1.
TEST(PairingExports, UnknownHandles) {
  std::array<std::uint8_t, 16> buffer{};
  std::uint64_t length = 0;
  for (const std::uint64_t handle : {std::uint64_t{0}, std::uint64_t{999'999}}) {
    EXPECT_EQ(tw_pairing_network_host_copy_qr(handle, buffer.data(), buffer.size(), &length), 1u);
    EXPECT_EQ(tw_pairing_network_host_accept(handle, buffer.data(), buffer.size(), &length), 1u);
    EXPECT_EQ(tw_pairing_network_host_destroy(handle), 1u);
  }
  // A null length output is also refused with 1.
  EXPECT_EQ(tw_pairing_network_host_copy_qr(1, buffer.data(), buffer.size(), nullptr), 1u);
  EXPECT_EQ(tw_pairing_network_host_accept(1, buffer.data(), buffer.size(), nullptr), 1u);
}

}  // namespace
}  // namespace tw::pairing
