// The viewer pairs with a real pairing session of the core, inside a private network namespace:
// its stored identity is what the host ends up trusting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "client/viewer/viewer_pairing.h"
#include "tellwind/tellwind.h"
#include "tests/security/test_certificates.h"
#include "tests/support/network_namespace.h"

namespace tw::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Renders bytes as a JSON array of decimal numbers, the form the host's trust record uses: the
// bytes {1, 255} give "[1,255]" and an empty span gives "[]".
std::string byteArray(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

struct AcceptOutcome {
  std::uint32_t status = 0;
  std::string record;
};

class ViewerPairingNetworkTest : public ::testing::Test {
 protected:
  // Enters a private network namespace, makes a unique temporary directory holding a fresh viewer
  // identity, starts a pairing host on the test host address and copies its QR code into code_.
  void SetUp() override {
    auto entered = tw::test::enter_private_network();
    // A skip here leaves handle_ at 0 and directory_ empty, so TearDown has nothing to undo.
    if (!entered) GTEST_SKIP() << entered.error();
    std::string pattern = (fs::temp_directory_path() / "tw-viewer-pair-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why the pattern is passed as a writable
    // buffer.
    directory_ = ::mkdtemp(pattern.data());
    auto identity = IdentityStore(directory_ / "identity").loadOrCreate();
    ASSERT_TRUE(identity.has_value()) << identity.error().message();
    identity_ = std::move(*identity);

    // The viewer learns this port from the QR code; the first test expects 47820 back.
    const std::string address = std::string(tw::test::kHostAddress) + ":47820";
    hostDeviceId_.fill(0x42);
    ASSERT_EQ(tw_pairing_network_host_create(
                  reinterpret_cast<const std::uint8_t*>(address.data()), address.size(), 300,
                  hostDeviceId_.data(), host_.certificate_der.data(), host_.certificate_der.size(),
                  host_.private_key_der.data(), host_.private_key_der.size(), &handle_),
              0u);
    std::uint64_t length = 0;
    // Two-step copy: with no buffer the call returns status 3 and writes the needed length, then a
    // buffer of exactly that size is filled.
    ASSERT_EQ(tw_pairing_network_host_copy_qr(handle_, nullptr, 0, &length), 3u);
    code_.assign(length, '\0');
    ASSERT_EQ(tw_pairing_network_host_copy_qr(
                  handle_, reinterpret_cast<std::uint8_t*>(code_.data()), code_.size(), &length),
              0u);
  }
  void TearDown() override {
    if (handle_ != 0) (void)tw_pairing_network_host_destroy(handle_);
    if (!directory_.empty()) fs::remove_all(directory_);
  }

  // Accept blocks until a viewer finishes pairing, so it runs on its own thread while the test
  // thread drives the viewer; the handle is captured by value.
  std::future<AcceptOutcome> acceptAsync() {
    return std::async(std::launch::async, [handle = handle_] {
      AcceptOutcome outcome;
      std::string buffer(4'096, '\0');
      std::uint64_t length = 0;
      outcome.status = tw_pairing_network_host_accept(
          handle, reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size(), &length);
      if (outcome.status == 0) outcome.record = buffer.substr(0, length);
      return outcome;
    });
  }

  static AcceptOutcome finished(std::future<AcceptOutcome>& pending) {
    // On timeout the failure is recorded and the process aborted, because get() or the future's
    // destructor would otherwise wait on the hung accept forever.
    if (pending.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "accept did not return";
      std::abort();  // a blocked accept would hang the binary
    }
    return pending.get();
  }

  fs::path directory_;
  ViewerIdentity identity_;
  security::testing::TestCertificate host_ = security::testing::make_host_certificate();
  std::array<std::uint8_t, 32> hostDeviceId_{};
  // Zero means no pairing host was created.
  std::uint64_t handle_ = 0;
  std::string code_;
};

TEST_F(ViewerPairingNetworkTest, TheHostTrustsTheStoredIdentityAndTheViewerRemembersTheHost) {
  PairedHostStore store(directory_ / "identity");
  // Accept is started before pairing so the host is already waiting when the viewer connects from
  // the client address.
  auto pending = acceptAsync();
  const auto paired = pairAndRemember(code_, identity_, store, tw::test::kClientAddress);
  const AcceptOutcome outcome = finished(pending);

  ASSERT_TRUE(paired.has_value()) << paired.error();
  ASSERT_EQ(outcome.status, 0u);
  // The host's record must carry exactly the viewer's stored device id, public key and TLS pin,
  // with role 1 and not revoked.
  EXPECT_EQ(outcome.record,
            "{\"device_id\":" + byteArray(identity_.deviceId) +
                ",\"role\":1,\"identity_public_key\":" + byteArray(identity_.identityPublicKey) +
                ",\"tls_spki_sha256\":" + byteArray(identity_.tlsPin) + ",\"revoked\":false}");

  // The viewer keeps the host's device id and certificate pin as hex strings.
  EXPECT_EQ(paired->hostId, hexOf(hostDeviceId_));
  EXPECT_EQ(paired->tlsPin, hexOf(host_.pin.bytes()));
  EXPECT_EQ(paired->address, tw::test::kHostAddress);
  EXPECT_EQ(paired->port, 47820);
  const auto remembered = store.load();
  ASSERT_TRUE(remembered.has_value());
  // The store holds exactly one host, equal to the one pairing returned.
  EXPECT_EQ(*remembered, std::vector<PairedHost>{*paired});
}

// The first pairing runs in its own scope with a separate store; the same QR code is then reused
// against the same host.
TEST_F(ViewerPairingNetworkTest, AUsedCodeFailsAndNothingIsRemembered) {
  {
    PairedHostStore first(directory_ / "first");
    auto pending = acceptAsync();
    ASSERT_TRUE(pairAndRemember(code_, identity_, first, tw::test::kClientAddress).has_value());
    ASSERT_EQ(finished(pending).status, 0u);
  }
  PairedHostStore second(directory_ / "second");
  auto pending = acceptAsync();
  const auto again = pairAndRemember(code_, identity_, second, tw::test::kClientAddress);
  // The host refuses a code that already completed a pairing.
  EXPECT_NE(finished(pending).status, 0u);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Der Host hat die Kopplung abgelehnt.");
  // A refused pairing writes no paired-host file.
  EXPECT_FALSE(fs::exists(second.file()));
}

}  // namespace
}  // namespace tw::client
