/*
 * Tests the host configuration layer: the private IPv4 rule, validation of a network
 * configuration, save and load of HostConfigurationStore, how loadOrCreate reuses a stored
 * configuration or builds a new one from discovered addresses, and the JSON text from
 * liveHostConfiguration. FakeDiscovery and FakeGenerator give fixed answers with switches to fail,
 * and the generator counts its calls. ConfigurationFixture shares one MemoryTrustStoreBackend with
 * the store. Tests can therefore write raw bytes under the store, check writeCount and snapshot,
 * or make the backend fail. Undecodable or oversized documents read as absent and get replaced,
 * while decodable but invalid ones are errors that stop loadOrCreate.
 */
#include "host/kit/stores/host_configuration_store.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/kit/stores/base64.h"
#include "host/kit/stores/host_configuration_document.h"
#include "host/kit/stores/live_host_configuration.h"
#include "host/kit/stores/memory_trust_store_backend.h"
#include "tests/host/stores/store_test_values.h"

namespace tw::host {
namespace {

using test::bytesOf;
using test::deviceRecord;
using test::networkConfiguration;

// Returns the fixed list, or noPrivateAddress when fail_ is set. The fields are public so a test
// can add addresses or flip failure between calls.
class FakeDiscovery final : public HostAddressDiscovering {
 public:
  explicit FakeDiscovery(std::vector<std::string> addresses) : addresses_(std::move(addresses)) {}
  std::expected<std::vector<std::string>, HostConfigurationStoreError> privateUnicastAddresses()
      override {
    if (fail_) return std::unexpected(HostConfigurationStoreError::noPrivateAddress());
    return addresses_;
  }
  std::vector<std::string> addresses_;
  bool fail_ = false;
};

class FakeGenerator final : public HostCredentialGenerating {
 public:
  // Each call fills the certificate with its own call number (the first call gives 400 bytes of
  // 0x01), so a regenerated configuration differs from a stored one.
  std::expected<GeneratedHostCredentials, HostConfigurationStoreError> generate() override {
    ++calls;
    if (fail) return std::unexpected(HostConfigurationStoreError::generationFailed());
    return GeneratedHostCredentials{
        .certificateDER = std::vector<std::uint8_t>(400, static_cast<std::uint8_t>(calls)),
        .privateKeyPKCS8 = std::vector<std::uint8_t>(138, 0x42),
        .notBefore = notBefore,
        .notAfter = notAfter,
    };
  }
  // Tests check this stays 0 to prove nothing was generated.
  int calls = 0;
  bool fail = false;
  // The core's window: 1975-01-01 to 4096-01-01.
  HostDate notBefore = HostDate::fromUnixSeconds(157'766'400);
  HostDate notAfter = HostDate::fromUnixSeconds(67'090'118'400);
};

// One fixed "now" for all loadOrCreate calls; the expiry cases use this exact value as a
// certificate's end.
const HostDate kNow{787'000'000.0};

// backend is declared before store, so it is initialised first and store receives the same backend
// the tests reach through f.backend.
struct ConfigurationFixture {
  std::shared_ptr<MemoryTrustStoreBackend> backend = std::make_shared<MemoryTrustStoreBackend>();
  HostConfigurationStore store{backend};
  FakeGenerator generator;
};

TEST(PrivateAddressRuleTest, Table) {
  // Only 10/8, 172.16/12 and 192.168/16 count as private. Their neighbours 172.15, 172.32 and
  // 192.169 are out, as are 169.254 and 100.64. The text must be exactly four decimal parts of
  // 0–255, with no leading zero, space, port or trailing dot.
  const std::pair<const char*, bool> cases[] = {
      {"10.0.0.0", true},        {"10.255.255.255", true},
      {"172.16.0.1", true},      {"172.31.255.255", true},
      {"192.168.0.5", true},     {"172.15.0.1", false},
      {"172.32.0.1", false},     {"169.254.1.1", false},
      {"100.64.0.1", false},     {"192.169.0.1", false},
      {"11.0.0.1", false},       {"10.0.0", false},
      {"10.0.0.1.5", false},     {"10.0.0.256", false},
      {"10.1.2.3.x", false},     {"10..1.2", false},
      {"010.0.0.1", false},      {" 10.0.0.1", false},
      {"10.0.0.1:47820", false}, {"", false},
      {"10.0.0.-1", false},      {"10.0.0.1.", false},
  };
  for (const auto& [text, isPrivate] : cases) {
    EXPECT_EQ(isPrivateIPv4Address(text), isPrivate) << text;
  }
}

TEST(HostConfigurationTest, ValidationRules) {
  struct Case {
    const char* what;
    void (*change)(HostNetworkConfiguration&);
    bool valid;
  };
  // Each case changes one field of the valid default. 16,384 bytes pass and 16,385 fail, so the
  // size limit includes 16,384. notBefore must be strictly before notAfter.
  const Case cases[] = {
      {"as built", [](HostNetworkConfiguration&) {}, true},
      {"public address", [](HostNetworkConfiguration& c) { c.bindAddress = "8.8.8.8"; }, false},
      {"port 0", [](HostNetworkConfiguration& c) { c.port = 0; }, false},
      {"empty certificate", [](HostNetworkConfiguration& c) { c.certificateDER.clear(); }, false},
      {"16,384-byte key", [](HostNetworkConfiguration& c) { c.privateKeyPKCS8.resize(16'384); },
       true},
      {"16,385-byte certificate",
       [](HostNetworkConfiguration& c) { c.certificateDER.resize(16'385); }, false},
      {"notBefore equal to notAfter", [](HostNetworkConfiguration& c) { c.notBefore = c.notAfter; },
       false},
  };
  for (const auto& c : cases) {
    auto configuration = networkConfiguration();
    c.change(configuration);
    EXPECT_EQ(validateHostNetworkConfiguration(configuration).has_value(), c.valid) << c.what;
  }
  EXPECT_EQ(networkConfiguration().socketAddress(), "10.77.0.1:47820");
}

TEST(HostConfigurationStoreTest, SaveAndLoadRoundTrip) {
  ConfigurationFixture f;
  EXPECT_EQ(f.store.load().value(), std::nullopt);
  const auto configuration = networkConfiguration("192.168.1.10");
  ASSERT_TRUE(f.store.save(configuration));
  EXPECT_EQ(f.store.load().value(), configuration);

  auto invalid = configuration;
  invalid.port = 0;
  // An invalid configuration is refused with invalidRecord and the configuration saved earlier
  // stays in place.
  EXPECT_EQ(f.store.save(invalid).error(), TrustedDeviceStoreError::invalidRecord());
  EXPECT_EQ(f.store.load().value(), configuration);
}

TEST(HostConfigurationStoreTest, LoadIgnoresLargeOrUndecodableDocuments) {
  const auto valid = encodeHostConfigurationDocument(networkConfiguration()).value();
  // Each document goes to the backend raw, and load must answer with an empty optional, not an
  // error. The port edits replace the five characters of 47820 in the valid encoding.
  const std::pair<const char*, std::string> cases[] = {
      {"not JSON", "{\"bindAddress\""},
      {"an array", "[]"},
      {"port as text", std::string(valid).replace(valid.find("47820"), 5, "\"47820\"")},
      {"port above 16 bits", std::string(valid).replace(valid.find("47820"), 5, "70000")},
      {"negative port", std::string(valid).replace(valid.find("47820"), 5, "-1")},
      {"fractional port", std::string(valid).replace(valid.find("47820"), 5, "47820.5")},
      {"missing member", std::string(valid).replace(valid.find("\"port\""), 14, "")},
      {"bad Base64", std::string(valid).replace(valid.find("MDAw"), 1, "*")},
      {"40,961 bytes", valid + std::string(40'961 - valid.size(), ' ')},
  };
  for (const auto& [what, document] : cases) {
    ConfigurationFixture f;
    ASSERT_TRUE(f.backend->replace(bytesOf(document)));
    EXPECT_EQ(f.store.load().value(), std::nullopt) << what;
  }
  // Exactly 40,960 bytes with trailing spaces still decodes.
  ConfigurationFixture f;
  // Padding the valid document to exactly 40,960 bytes still decodes; one more byte, as in the
  // last case above, makes it read as absent.
  ASSERT_TRUE(f.backend->replace(bytesOf(valid + std::string(40'960 - valid.size(), ' '))));
  EXPECT_EQ(f.store.load().value(), networkConfiguration());
}

TEST(HostConfigurationStoreTest, DecodableButInvalidIsAnError) {
  ConfigurationFixture f;
  auto configuration = networkConfiguration();
  configuration.port = 0;
  const auto document = encodeHostConfigurationDocument(configuration).value();
  ASSERT_TRUE(f.backend->replace(bytesOf(document)));
  // Port 0 decodes but fails validation, and load reports invalidRecord instead of treating it as
  // absent.
  EXPECT_EQ(f.store.load().error(), TrustedDeviceStoreError::invalidRecord());

  FakeDiscovery discovery({"10.77.0.1"});
  const auto result = f.store.loadOrCreate(discovery, f.generator, std::nullopt, kNow);
  ASSERT_FALSE(result);
  // loadOrCreate passes the load error through before generating anything. The generator stays
  // uncalled and the stored bytes stay unchanged.
  EXPECT_EQ(std::get<TrustedDeviceStoreError>(result.error()),
            TrustedDeviceStoreError::invalidRecord());
  EXPECT_EQ(f.generator.calls, 0);
  EXPECT_EQ(f.backend->snapshot(), bytesOf(document));
}

TEST(HostConfigurationStoreTest, LoadOrCreateChoosesTheAddress) {
  struct Case {
    const char* what;
    std::vector<std::string> discovered;
    std::optional<std::string> selected;
    std::expected<std::string, HostConfigurationStoreError> expected;
  };
  const Case cases[] = {
      {"one address", {"192.168.0.5"}, std::nullopt, "192.168.0.5"},
      {"none", {}, std::nullopt, std::unexpected(HostConfigurationStoreError::noPrivateAddress())},
      {"two, none selected",
       {"10.1.2.3", "192.168.0.5"},
       std::nullopt,
       std::unexpected(
           HostConfigurationStoreError::ambiguousAddresses({"10.1.2.3", "192.168.0.5"}))},
      {"two, one selected", {"10.1.2.3", "192.168.0.5"}, "192.168.0.5", "192.168.0.5"},
      {"selected address not present",
       {"10.1.2.3"},
       "10.9.9.9",
       std::unexpected(HostConfigurationStoreError::noPrivateAddress())},
  };
  for (const auto& c : cases) {
    ConfigurationFixture f;
    FakeDiscovery discovery(c.discovered);
    const auto result = f.store.loadOrCreate(discovery, f.generator, c.selected, kNow);
    if (c.expected) {
      ASSERT_TRUE(result) << c.what;
      EXPECT_EQ(result->bindAddress, *c.expected) << c.what;
      // A newly built configuration always uses port 47820 and is saved, so load returns it.
      EXPECT_EQ(result->port, 47820) << c.what;
      EXPECT_EQ(f.store.load().value(), *result) << c.what;
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(std::get<HostConfigurationStoreError>(result.error()), c.expected.error())
          << c.what;
      // Every failing choice happens before any write to the backend.
      EXPECT_EQ(f.backend->writeCount(), 0u) << c.what;
    }
  }
}

TEST(HostConfigurationStoreTest, LoadOrCreateReusesOrReplaces) {
  struct Case {
    const char* what;
    std::string storedAddress;
    double storedNotAfter;
    std::optional<std::string> selected;
    bool reused;
  };
  // A stored configuration is kept while its address is still discovered and it has not expired,
  // even if another address is selected. A notAfter equal to kNow already counts as expired. A
  // stored address missing from discovery forces a new one.
  const Case cases[] = {
      {"valid and present", "10.77.0.1", 4e9, std::nullopt, true},
      {"valid and present, another address selected", "10.77.0.1", 4e9, "10.77.0.2", true},
      {"expired although present", "10.77.0.1", kNow.secondsSinceReferenceDate, std::nullopt,
       false},
      {"address gone", "10.1.1.1", 4e9, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ConfigurationFixture f;
    const auto stored = networkConfiguration(c.storedAddress, c.storedNotAfter);
    ASSERT_TRUE(f.store.save(stored));
    FakeDiscovery discovery({"10.77.0.1"});
    // The selected address is added to discovery, so selecting it is a valid choice and not the
    // cause of a replacement.
    if (c.selected) discovery.addresses_.push_back(*c.selected);
    const auto result = f.store.loadOrCreate(discovery, f.generator, c.selected, kNow);
    ASSERT_TRUE(result) << c.what;
    // The generator fills the certificate differently, so equality with the stored configuration
    // shows whether it was reused.
    EXPECT_EQ(*result == stored, c.reused) << c.what;
    EXPECT_EQ(f.generator.calls, c.reused ? 0 : 1) << c.what;
    EXPECT_EQ(f.store.load().value(), *result) << c.what;
  }
}

TEST(HostConfigurationStoreTest, OversizedDocumentIsReplaced) {
  ConfigurationFixture f;
  // 40,961 bytes is over the size limit, so load sees no document. loadOrCreate then builds and
  // saves a new one, unlike the invalid-but-decodable case.
  ASSERT_TRUE(f.backend->replace(std::vector<std::uint8_t>(40'961, ' ')));
  FakeDiscovery discovery({"10.77.0.1"});
  const auto result = f.store.loadOrCreate(discovery, f.generator, std::nullopt, kNow);
  ASSERT_TRUE(result);
  EXPECT_EQ(f.store.load().value(), *result);
}

TEST(HostConfigurationStoreTest, GenerationFailures) {
  struct Case {
    const char* what;
    bool fail;
    HostDate notBefore;
    HostDate notAfter;
  };
  // A generator error, a certificate starting one second after now, and one ending exactly now all
  // count as generationFailed.
  const Case cases[] = {
      {"generator fails", true, HostDate{0}, HostDate{1e10}},
      {"not yet valid", false, HostDate{kNow.secondsSinceReferenceDate + 1}, HostDate{1e10}},
      {"expires now", false, HostDate{0}, kNow},
  };
  for (const auto& c : cases) {
    ConfigurationFixture f;
    f.generator.fail = c.fail;
    f.generator.notBefore = c.notBefore;
    f.generator.notAfter = c.notAfter;
    FakeDiscovery discovery({"10.77.0.1"});
    const auto result = f.store.loadOrCreate(discovery, f.generator, std::nullopt, kNow);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(std::get<HostConfigurationStoreError>(result.error()),
              HostConfigurationStoreError::generationFailed())
        << c.what;
    // A rejected certificate is never saved.
    EXPECT_EQ(f.backend->writeCount(), 0u) << c.what;
  }
}

TEST(HostConfigurationStoreTest, FailuresOfDiscoveryAndBackendPropagate) {
  ConfigurationFixture f;
  FakeDiscovery discovery({"10.77.0.1"});
  discovery.fail_ = true;
  auto result = f.store.loadOrCreate(discovery, f.generator, std::nullopt, kNow);
  // A discovery failure comes back as that same error.
  EXPECT_EQ(std::get<HostConfigurationStoreError>(result.error()),
            HostConfigurationStoreError::noPrivateAddress());

  discovery.fail_ = false;
  f.backend->failWith(KeychainStatus::unavailable);
  result = f.store.loadOrCreate(discovery, f.generator, std::nullopt, kNow);
  // With the backend failing as unavailable, loadOrCreate stops at the load step and reports
  // keychainFailure(-4), so the generator is never reached.
  EXPECT_EQ(std::get<TrustedDeviceStoreError>(result.error()),
            TrustedDeviceStoreError::keychainFailure(-4));
  EXPECT_EQ(f.generator.calls, 0);
}

TEST(LiveHostConfigurationTest, DocumentMembers) {
  auto active = deviceRecord('a');
  active.tlsSPKI = std::vector<std::uint8_t>(32);
  // SPKI byte i is i*8, so the bytes run 0x00, 0x08, 0x10 up to 31*8 = 0xf8, and the expected hex
  // below is those bytes in order.
  for (int i = 0; i < 32; ++i) active.tlsSPKI[i] = static_cast<std::uint8_t>(i * 8);
  auto revoked = deviceRecord('b');
  revoked.revokedAt = HostDate{800'000'000.0};
  // The revoked record comes first, yet only the active one may reach trusted_clients.
  const std::vector<TrustedDeviceRecord> devices = {revoked, active};
  const auto configuration = networkConfiguration("192.168.1.9");

  const auto text =
      liveHostConfiguration(configuration, devices, "hevc", HostBundleInformation{"1.2.0", "45"})
          .value();
  const auto document = nlohmann::json::parse(text);
  // Re-dumping the parsed object gives the same text only if the output is compact with keys in
  // sorted order.
  EXPECT_EQ(document.dump(), text) << "compact, keys sorted";
  EXPECT_EQ(document["local_bind"], "192.168.1.9:47820");
  EXPECT_EQ(document["codec"], "hevc");
  EXPECT_EQ(document["certificate_der_base64"], encodeBase64(configuration.certificateDER));
  EXPECT_EQ(document["private_key_der_base64"], encodeBase64(configuration.privateKeyPKCS8));
  EXPECT_EQ(document["host_version"], "1.2.0");
  EXPECT_EQ(document["host_build"], "45");
  ASSERT_EQ(document["trusted_clients"].size(), 1u);
  const auto& client = document["trusted_clients"][0];
  EXPECT_EQ(client["device_id"], active.id);
  EXPECT_EQ(client["identity_public_key_base64"], "ERERERERERERERERERERERERERERERERERERERERERE=");
  EXPECT_EQ(client["tls_spki_sha256"],
            "0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8");
  EXPECT_EQ(client["revoked"], false);
  // certificate_der_base64 sorts first among the keys, so the text opens with it.
  EXPECT_EQ(text.substr(0, 25), R"({"certificate_der_base64")");
}

TEST(LiveHostConfigurationTest, CodecAndVersionRules) {
  const auto configuration = networkConfiguration();
  // An upper-case H264 and av1 are both refused as invalidRecord.
  EXPECT_EQ(liveHostConfiguration(configuration, {}, "H264", {}).error(),
            TrustedDeviceStoreError::invalidRecord());
  EXPECT_EQ(liveHostConfiguration(configuration, {}, "av1", {}).error(),
            TrustedDeviceStoreError::invalidRecord());
  const auto empty =
      nlohmann::json::parse(liveHostConfiguration(configuration, {}, "h264", {}).value());
  // With no devices, trusted_clients is still written as an empty array.
  EXPECT_TRUE(empty["trusted_clients"].is_array());
  EXPECT_TRUE(empty["trusted_clients"].empty());

  // host_version and host_build appear together or not at all. Both values must be present. The
  // version may carry a suffix such as -beta+7 and be up to 64 characters. A leading v, a space,
  // 65 characters or an empty build drops both keys.
  const std::tuple<std::optional<std::string>, std::optional<std::string>, bool> versions[] = {
      {"1.2.0", "45", true},
      {"v1.2", "45", false},
      {"1.2.0", std::nullopt, false},
      {std::nullopt, "45", false},
      {"1.2.0-beta+7", "2024.1", true},
      {"1.2 0", "45", false},
      {std::string(64, '1'), "1", true},
      {std::string(65, '1'), "1", false},
      {"1.2", "", false},
  };
  for (const auto& [shortVersion, build, present] : versions) {
    const auto document = nlohmann::json::parse(
        liveHostConfiguration(configuration, {}, "h264", {shortVersion, build}).value());
    EXPECT_EQ(document.contains("host_version"), present) << shortVersion.value_or("-");
    EXPECT_EQ(document.contains("host_build"), present) << shortVersion.value_or("-");
  }
}

TEST(LiveHostConfigurationTest, ProjectBundleInformationIsAVersion) {
  const auto bundle = projectBundleInformation();
  const auto document = nlohmann::json::parse(
      liveHostConfiguration(networkConfiguration(), {}, "h264", bundle).value());
  // value() throws if projectBundleInformation lacks either field, so this also requires both to
  // be set and to pass the rules above.
  EXPECT_EQ(document["host_version"], bundle.shortVersion.value());
  EXPECT_EQ(document["host_build"], bundle.build.value());
}

}  // namespace
}  // namespace tw::host
