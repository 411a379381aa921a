/*
 * Tests MemoryTrustStore: putting entries, authorizing a device by id, role, identity key and TLS
 * pin, revoking and replacing entries, and rotating the pin under a signature from the stored
 * identity key. The generation counter rises by one on each successful put, revoke or rotation,
 * and the tests check it stays unchanged after refused calls. The fixture builds one Client entry
 * whose identity key is the test Ed25519 key, so signatures from that key match the stored entry.
 */
#include "core/pairing/trust_store.h"

#include <gtest/gtest.h>

#include "core/pairing/labels.h"
#include "tests/pairing/ed25519_test_key.h"

namespace tw::pairing {
namespace {

using protocol::EndpointRole;

std::array<std::uint8_t, 32> pin(std::uint8_t v) {
  std::array<std::uint8_t, 32> p;
  p.fill(v);
  return p;
}

class TrustStoreTest : public ::testing::Test {
 protected:
  TrustedDevice entry() const {
    const auto& key = identity.public_key();
    return TrustedDevice{.device_id = {pin(9)},
                         .role = EndpointRole::Client,
                         .identity_public_key = protocol::Bytes(key.begin(), key.end()),
                         .tls_spki_sha256 = pin(1)};
  }
  // The four checked fields are passed separately, so a test can vary one of them at a time.
  std::expected<void, TrustError> authorize(const TrustedDevice& e) const {
    return store.authorize(e.device_id, e.role, e.identity_public_key, e.tls_spki_sha256);
  }

  test::Ed25519TestKey identity;
  MemoryTrustStore store;
};

TEST_F(TrustStoreTest, PutAndAuthorize) {
  EXPECT_EQ(store.generation(), 0u);
  EXPECT_EQ(authorize(entry()).error(), TrustError::UnknownDevice);

  TrustedDevice empty_key = entry();
  empty_key.identity_public_key.clear();
  EXPECT_EQ(store.put(empty_key).error(), TrustError::InvalidEntry);
  TrustedDevice zero_pin = entry();
  zero_pin.tls_spki_sha256 = {};
  EXPECT_EQ(store.put(zero_pin).error(), TrustError::InvalidEntry);
  EXPECT_EQ(store.generation(), 0u);

  ASSERT_TRUE(store.put(entry()).has_value());
  EXPECT_EQ(store.generation(), 1u);
  EXPECT_TRUE(authorize(entry()).has_value());

  TrustedDevice other = entry();
  other.role = EndpointRole::Host;
  // All three stored credentials must match exactly; a key one byte shorter is a mismatch, not a
  // prefix match.
  EXPECT_EQ(authorize(other).error(), TrustError::CredentialMismatch);
  other = entry();
  other.identity_public_key.pop_back();
  EXPECT_EQ(authorize(other).error(), TrustError::CredentialMismatch);
  other = entry();
  other.tls_spki_sha256 = pin(2);
  EXPECT_EQ(authorize(other).error(), TrustError::CredentialMismatch);

  // Another identity key under the same device id is refused and changes nothing.
  other = entry();
  other.identity_public_key[0] ^= 1;
  EXPECT_EQ(store.put(other).error(), TrustError::CredentialMismatch);
  EXPECT_EQ(store.generation(), 1u);
}

TEST_F(TrustStoreTest, RevokeAndReplace) {
  ASSERT_TRUE(store.put(entry()).has_value());
  // Revoking an already revoked device still succeeds and still bumps the generation: 1 after the
  // put, then 2, then 3.
  EXPECT_EQ(store.revoke(entry().device_id).value(), 2u);
  EXPECT_EQ(store.revoke(entry().device_id).value(), 3u);
  EXPECT_EQ(store.revoke({pin(7)}).error(), TrustError::UnknownDevice);
  EXPECT_EQ(authorize(entry()).error(), TrustError::DeviceRevoked);

  // The same identity key replaces the entry completely, clearing the revoked flag.
  TrustedDevice renewed = entry();
  renewed.tls_spki_sha256 = pin(5);
  // A put with the same identity key overwrites the whole entry: the generation goes from 3 to 4
  // and the new pin authorizes.
  ASSERT_TRUE(store.put(renewed).has_value());
  EXPECT_EQ(store.generation(), 4u);
  EXPECT_TRUE(authorize(renewed).has_value());
}

TEST_F(TrustStoreTest, RotationNeedsTheIdentityKeysSignature) {
  ASSERT_TRUE(store.put(entry()).has_value());
  const DeviceId id = entry().device_id;
  // The layout is pinned by a zero byte at 29 after the label, byte 62 reading 1 and byte 94
  // reading 3, the fill of pin(3); neither value matches the all-9 device id.
  const auto message = spki_rotation_message(id, EndpointRole::Client, pin(3));
  EXPECT_TRUE(std::equal(kSpkiRotationLabel.begin(), kSpkiRotationLabel.end(), message.begin()));
  EXPECT_EQ(message[29], 0);
  EXPECT_EQ(message[62], 1);
  EXPECT_EQ(message[94], 3);

  const auto signed_as_host = identity.sign(spki_rotation_message(id, EndpointRole::Host, pin(3)));
  // The signature covers a Host message, so it fails against the Client message. With role Host it
  // verifies, but the stored role is Client, which gives CredentialMismatch.
  EXPECT_EQ(store.rotate_tls_spki(id, EndpointRole::Client, pin(3), signed_as_host).error(),
            TrustError::BadSignature);
  EXPECT_EQ(store.rotate_tls_spki(id, EndpointRole::Host, pin(3), signed_as_host).error(),
            TrustError::CredentialMismatch);
  // These two results show an order: a zero pin and an unknown id are refused before the signature
  // is checked, even though both messages differ from what was signed.
  EXPECT_EQ(store.rotate_tls_spki(id, EndpointRole::Client, {}, identity.sign(message)).error(),
            TrustError::InvalidEntry);
  EXPECT_EQ(
      store.rotate_tls_spki({pin(8)}, EndpointRole::Client, pin(3), identity.sign(message)).error(),
      TrustError::UnknownDevice);
  // None of the four refused rotations changed the store.
  EXPECT_EQ(store.generation(), 1u);

  EXPECT_EQ(store.rotate_tls_spki(id, EndpointRole::Client, pin(3), identity.sign(message)).value(),
            2u);
  // After rotation the old pin no longer authorizes; only the rotated one does.
  EXPECT_EQ(authorize(entry()).error(), TrustError::CredentialMismatch);
  TrustedDevice rotated = entry();
  rotated.tls_spki_sha256 = pin(3);
  EXPECT_TRUE(authorize(rotated).has_value());

  ASSERT_TRUE(store.revoke(id).has_value());
  // A revoked device cannot rotate, even with a valid signature.
  EXPECT_EQ(store.rotate_tls_spki(id, EndpointRole::Client, pin(3), identity.sign(message)).error(),
            TrustError::DeviceRevoked);
}

}  // namespace
}  // namespace tw::pairing
