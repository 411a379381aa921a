// "--readiness-status" over stores in memory, addresses and credentials as told, and
// permissions faked through the probes: "ready", each failure code, and two private
// addresses without a stored choice.
#include "host/app/readiness.h"

#include <gtest/gtest.h>

#include "host/app/network_failure_cause.h"
#include "host/kit/stores/engine_host_credential_generator.h"
#include "host/kit/stores/host_configuration_document.h"
#include "host/kit/stores/memory_trust_store_backend.h"
#include "host/platform/linux/system_random_bytes_source.h"
#include "tests/host/app/app_fakes.h"
#include "tests/host/stores/store_test_values.h"

namespace tw::app::testing {
namespace {

// Every call returns the list it was built with and never an error, so an empty list gives
// "no_private_address" and two entries give the case with no stored choice.
class FakeAddresses final : public host::HostAddressDiscovering {
 public:
  explicit FakeAddresses(std::vector<std::string> addresses) : addresses_(std::move(addresses)) {}
  std::expected<std::vector<std::string>, host::HostConfigurationStoreError>
  privateUnicastAddresses() override {
    return addresses_;
  }

 private:
  std::vector<std::string> addresses_;
};

// Each generate call fails with generationFailed, which the table expects to surface as
// "host_credentials_unavailable".
class FailingCredentials final : public host::HostCredentialGenerating {
 public:
  std::expected<host::GeneratedHostCredentials, host::HostConfigurationStoreError> generate()
      override {
    return std::unexpected(host::HostConfigurationStoreError::generationFailed());
  }
};

// The defaults describe a host that is ready: permissions granted, stores open, one private
// address, credentials generated, nothing stored, no failing backend and the core's own pairing
// ABI. Each case changes one field through a designated initializer.
struct Situation {
  bool permissionsGranted = true;
  bool storesOpen = true;
  std::vector<std::string> addresses = {"10.77.0.1"};
  bool credentialsFail = false;
  std::optional<host::SecretBlob> identity;       // stored before the check
  std::optional<host::SecretBlob> configuration;  // stored before the check
  std::optional<host::SecretBlob> devices;        // stored before the check
  // Which store's backend fails: "identity", "configuration" or "devices".
  std::string failingBackend;
  std::uint32_t pairingABI = 0;  // 0: the core's own
};

// Builds stores and collaborators from the situation and returns readiness's answer. The logger
// defaults to a fresh one, so only a test that reads the log passes its own.
std::string readinessIn(const Situation& situation, std::shared_ptr<RecordingLogger> logger =
                                                        std::make_shared<RecordingLogger>()) {
  // Each store over its own backend in memory, chosen as start-up chooses one.
  const auto backend = [&](const char* name, const std::optional<host::SecretBlob>& blob) {
    // A stored blob seeds the memory backend, and without one it starts empty.
    auto made = blob ? std::make_shared<host::MemoryTrustStoreBackend>(*blob)
                     : std::make_shared<host::MemoryTrustStoreBackend>();
    // The empty default of failingBackend matches none of the three names, so no backend fails
    // unless a case names one.
    if (situation.failingBackend == name) made->failWith(host::KeychainStatus::unavailable);
    auto switching = std::make_shared<SwitchingTrustStoreBackend>();
    switching->switchTo(made);
    return switching;
  };
  auto identityBackend = backend("identity", situation.identity);
  auto devicesBackend = backend("devices", situation.devices);
  auto configurationBackend = backend("configuration", situation.configuration);
  // The identity store also takes a system random byte source besides its backend.
  HostStores stores{
      .identityBackend = identityBackend,
      .trustedDevicesBackend = devicesBackend,
      .configurationBackend = configurationBackend,
      .identity = std::make_shared<host::DeviceIdentityStore>(
          identityBackend, std::make_shared<platform::linux_::SystemRandomBytesSource>()),
      .trustedDevices = std::make_shared<host::TrustedDeviceStore>(devicesBackend),
      .configuration = std::make_shared<host::HostConfigurationStore>(configurationBackend),
  };
  FakePermissions permissions(situation.permissionsGranted);
  host::EngineHostPairingCoreOptions pairing;
  // 0 leaves the core's abiVersion export untouched. Any other value replaces it with a lambda
  // returning that value; for example 1 gives "pairing_core_unavailable" in the table.
  if (situation.pairingABI != 0) {
    pairing.exports.abiVersion = [abi = situation.pairingABI] { return abi; };
  }
  // The failing branch is cast to the interface pointer so both arms of the conditional have one
  // type.
  std::shared_ptr<host::HostCredentialGenerating> credentials =
      situation.credentialsFail
          ? std::shared_ptr<host::HostCredentialGenerating>(std::make_shared<FailingCredentials>())
          : std::make_shared<host::EngineHostCredentialGenerator>();
  return readiness(ReadinessCollaborators{
      .permissions = permissions.coordinator,
      .openStores = [&]() -> std::expected<HostStores, std::string> {
        // The error text is what the log test expects after "error: ".
        if (!situation.storesOpen) return std::unexpected(std::string("kein Speicher"));
        return stores;
      },
      .addresses = std::make_shared<FakeAddresses>(situation.addresses),
      .credentials = credentials,
      .logger = logger,
      .pairing = pairing,
  });
}

// Copies the characters without a terminator, so "short" becomes 5 bytes.
host::SecretBlob bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ReadinessTest, ReadyOrTheFirstReasonWhyNot) {
  // A configuration document that is valid except for port 0; value() requires encoding to succeed
  // even so.
  auto portZero = host::test::networkConfiguration("10.77.0.1");
  portZero.port = 0;
  const std::string portZeroDocument = host::encodeHostConfigurationDocument(portZero).value();
  struct Case {
    const char* name;
    Situation situation;
    std::string answer;
  };
  // Each row changes one thing from the ready defaults and names the code readiness must answer.
  const Case cases[] = {
      {"everything there", {}, "ready"},
      {"a permission missing", {.permissionsGranted = false}, "permissions_required"},
      {"no private address", {.addresses = {}}, "no_private_address"},
      // The Part's edge case: two private addresses and no stored choice; nobody is asked.
      {"two private addresses",
       {.addresses = {"10.1.2.3", "192.168.0.5"}},
       "network_selection_required"},
      {"credentials not generated", {.credentialsFail = true}, "host_credentials_unavailable"},
      {"no store can be opened", {.storesOpen = false}, "trust_store_unavailable"},
      {"configuration keychain fails",
       {.failingBackend = "configuration"},
       "trust_store_unavailable"},
      {"stored configuration with port 0",
       {.configuration = bytes(portZeroDocument)},
       "trust_store_invalid"},
      {"identity keychain fails",
       {.failingBackend = "identity"},
       "device_identity_keychain_unavailable"},
      {"identity of 5 bytes", {.identity = bytes("short")}, "device_identity_invalid"},
      {"pairing core of an old ABI", {.pairingABI = 1}, "pairing_core_unavailable"},
      // The live host could never admit a tablet: not ready.
      {"trusted devices keychain fails", {.failingBackend = "devices"}, "trust_store_unavailable"},
      {"trusted devices damaged", {.devices = bytes("{not json")}, "trust_store_corrupt"},
  };
  // The case name goes into the failure message so a failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(readinessIn(c.situation), c.answer) << c.name;
}

// The answer's cause is logged once, in the words the tray uses.
TEST(ReadinessTest, LogsTheCauseOfTheFirstFailure) {
  // One logger serves three calls, and each take is expected to return only the lines of the call
  // just made.
  const auto logger = std::make_shared<RecordingLogger>();
  EXPECT_EQ(readinessIn({.addresses = {}}, logger), "no_private_address");
  EXPECT_EQ(logger->take(),
            std::vector<std::string>{"error: " + std::string(kNoPrivateAddressMessage)});
  EXPECT_EQ(readinessIn({.storesOpen = false}, logger), "trust_store_unavailable");
  EXPECT_EQ(logger->take(), std::vector<std::string>{"error: kein Speicher"});
  // A ready host logs nothing.
  EXPECT_EQ(readinessIn({}, logger), "ready");
  EXPECT_EQ(logger->take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tw::app::testing
