/*
 * Tests the credential generator that asks the engine core for a certificate, a private key and a
 * validity period. One test runs the real core. The others inject a fake version function and a
 * fake generate function, both reading a single global FakeAnswers, which each case resets and
 * then changes in one field. The fake's first call, with no certificate buffer, reports the buffer
 * sizes. Any bad answer must turn into generationFailed.
 */
#include "host/kit/stores/engine_host_credential_generator.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tellwind/tellwind.h"

namespace tw::host {
namespace {

// What the fake generator answers; one global because the exports are plain functions.
struct FakeAnswers {
  // The defaults form a good answer. The cases show that a size query answering 0 or 4 instead of
  // 3 is refused.
  std::uint32_t sizeStatus = 3;
  std::uint64_t maxCertificate = 16'384;
  std::uint64_t maxKey = 4'096;
  std::uint32_t status = 0;
  std::uint64_t certificateLength = 500;
  std::uint64_t keyLength = 138;
  std::int64_t notBefore = 157'766'400;
  std::int64_t notAfter = 67'090'118'400;
  int calls = 0;
};
FakeAnswers fake;

std::uint32_t fakeVersion4() { return 4; }
std::uint32_t fakeVersion3() { return 3; }

std::uint32_t fakeGenerate(std::uint8_t* pin, std::size_t, std::uint8_t* certificate,
                           std::size_t certificateCapacity, std::uint64_t* certificateLength,
                           std::uint8_t* key, std::size_t keyCapacity, std::uint64_t* keyLength,
                           std::int64_t* validity) {
  ++fake.calls;
  // With a null certificate buffer, the call is answered as a size query. It reports the maximum
  // lengths, and the buffers are left untouched.
  if (certificate == nullptr) {
    *certificateLength = fake.maxCertificate;
    *keyLength = fake.maxKey;
    return fake.sizeStatus;
  }
  // The bytes written stop at the real capacities, while the lengths reported come from the fake,
  // so a length beyond the buffer can be tested without writing past it.
  std::memset(pin, 1, 32);
  std::memset(certificate, 0x30, std::min<std::size_t>(certificateCapacity, 500));
  std::memset(key, 0x31, std::min<std::size_t>(keyCapacity, 138));
  *certificateLength = fake.certificateLength;
  *keyLength = fake.keyLength;
  // validity has two slots: not-before, then not-after.
  validity[0] = fake.notBefore;
  validity[1] = fake.notAfter;
  return fake.status;
}

TEST(EngineHostCredentialGeneratorTest, CoreGeneratesUsableCredentials) {
  EngineHostCredentialGenerator generator;
  const auto first = generator.generate().value();
  EXPECT_GE(first.certificateDER.size(), 100u);
  EXPECT_LE(first.certificateDER.size(), 16'384u);
  EXPECT_GE(first.privateKeyPKCS8.size(), 30u);
  EXPECT_EQ(first.certificateDER[0], 0x30) << "DER SEQUENCE";
  EXPECT_EQ(first.privateKeyPKCS8[0], 0x30) << "DER SEQUENCE";
  // 1975-01-01 and 4096-01-01 from 2001-01-01.
  EXPECT_EQ(first.notBefore, HostDate::fromUnixSeconds(157'766'400));
  EXPECT_EQ(first.notAfter, HostDate::fromUnixSeconds(67'090'118'400));
  const auto second = generator.generate().value();
  // Each call must make a new key pair, so two results never share a private key.
  EXPECT_NE(first.privateKeyPKCS8, second.privateKeyPKCS8) << "fresh key on every call";
}

TEST(EngineHostCredentialGeneratorTest, RefusesEveryBadAnswer) {
  struct Case {
    const char* what;
    void (*change)(FakeAnswers&);
    bool ok;
  };
  // The key limit is 16,384, so 16,385 is refused. Equal not-before and not-after is refused as an
  // empty validity period.
  const Case cases[] = {
      {"good answers", [](FakeAnswers&) {}, true},
      {"size query answers 0", [](FakeAnswers& a) { a.sizeStatus = 0; }, false},
      {"size query answers 4", [](FakeAnswers& a) { a.sizeStatus = 4; }, false},
      {"zero certificate size", [](FakeAnswers& a) { a.maxCertificate = 0; }, false},
      {"key size above 16,384", [](FakeAnswers& a) { a.maxKey = 16'385; }, false},
      {"generation fails", [](FakeAnswers& a) { a.status = 4; }, false},
      {"certificate longer than its buffer",
       [](FakeAnswers& a) { a.certificateLength = a.maxCertificate + 1; }, false},
      {"key longer than its buffer", [](FakeAnswers& a) { a.keyLength = a.maxKey + 1; }, false},
      {"not-before equals not-after", [](FakeAnswers& a) { a.notAfter = a.notBefore; }, false},
  };
  for (const auto& c : cases) {
    fake = FakeAnswers{};
    c.change(fake);
    // The fake functions are passed in place of the core's exports.
    EngineHostCredentialGenerator generator(&fakeVersion4, &fakeGenerate);
    const auto result = generator.generate();
    EXPECT_EQ(result.has_value(), c.ok) << c.what;
    if (result) {
      // The output is cut to the reported lengths: 500 certificate bytes and 138 key bytes.
      EXPECT_EQ(result->certificateDER, std::vector<std::uint8_t>(500, 0x30));
      EXPECT_EQ(result->privateKeyPKCS8, std::vector<std::uint8_t>(138, 0x31));
      EXPECT_EQ(result->notBefore, HostDate::fromUnixSeconds(157'766'400));
    } else {
      EXPECT_EQ(result.error(), HostConfigurationStoreError::generationFailed()) << c.what;
    }
  }
  fake = FakeAnswers{};
  // A core reporting version 3 is refused before generate is ever called, so calls stays 0.
  EngineHostCredentialGenerator old(&fakeVersion3, &fakeGenerate);
  EXPECT_EQ(old.generate().error(), HostConfigurationStoreError::generationFailed());
  EXPECT_EQ(fake.calls, 0);
}

}  // namespace
}  // namespace tw::host
