#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "client/identity/viewer_identity.h"
#include "core/pairing/device_id.h"
#include "core/security/certificate_check.h"
#include "core/security/spki_pin.h"

namespace tw::client {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kStart = 1'900'000'000;  // 2030-03-17
constexpr std::int64_t kDay = 86'400;

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (fs::temp_directory_path() / "tw-viewer-identity-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TemporaryDirectory() { fs::remove_all(path_); }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

bool verifiesWithIdentityKey(const ViewerIdentity& identity, const std::string& text,
                             const Bytes& signature) {
  gnutls_pubkey_t key = nullptr;
  if (gnutls_pubkey_init(&key) < 0) return false;
  const gnutls_datum_t x{const_cast<unsigned char*>(identity.identityPublicKey.data()), 32};
  bool ok = gnutls_pubkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_ED25519, &x, nullptr) >= 0;
  const gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                            static_cast<unsigned>(text.size())};
  const gnutls_datum_t sig{const_cast<unsigned char*>(signature.data()),
                           static_cast<unsigned>(signature.size())};
  ok = ok && gnutls_pubkey_verify_data2(key, GNUTLS_SIGN_EDDSA_ED25519, 0, &data, &sig) >= 0;
  gnutls_pubkey_deinit(key);
  return ok;
}

void expectAcceptedByHost(const ViewerIdentity& identity, std::int64_t now) {
  const auto pin = security::SpkiPin::from_bytes(identity.tlsPin);
  ASSERT_TRUE(pin.has_value());
  EXPECT_TRUE(security::check_certificate(identity.certificateDer, *pin,
                                          protocol::EndpointRole::Client, now)
                  .has_value());
}

TEST(IdentityStore, FirstStartCreatesAPrivateIdentityTheHostAccepts) {
  TemporaryDirectory home;
  const fs::path directory = home.path() / "data" / "tellwind-viewer";
  IdentityStore store(directory, [] { return kStart; });
  const auto identity = store.loadOrCreate();
  ASSERT_TRUE(identity.has_value()) << identity.error().message();

  EXPECT_EQ(modeOf(directory), 0700u);
  for (const char* name : {"identity-key.pem", "tls-key.pem", "tls-certificate.pem"}) {
    EXPECT_EQ(modeOf(directory / name), 0600u) << name;
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory)) ++entries;
  EXPECT_EQ(entries, 3u) << "no temporary file is left behind";

  // The device id is the hash of the identity key's SPKI, as a host computes it from the claim.
  const auto expectedId =
      pairing::device_id_from_spki(pairing::ed25519_spki(identity->identityPublicKey));
  ASSERT_TRUE(expectedId.has_value());
  EXPECT_EQ(identity->deviceId, expectedId->bytes);
  const auto pin = security::SpkiPin::from_certificate_der(identity->certificateDer);
  ASSERT_TRUE(pin.has_value());
  EXPECT_EQ(pin->bytes(), identity->tlsPin);
  EXPECT_EQ(identity->certificateNotAfter, kStart + IdentityStore::kCertificateLifetimeSeconds);
  expectAcceptedByHost(*identity, kStart);
  expectAcceptedByHost(*identity, kStart - 60);  // a host clock a minute behind

  const Bytes signature = signWithIdentityKey(
      *identity, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("proof"), 5));
  EXPECT_EQ(signature.size(), 64u);
  EXPECT_TRUE(verifiesWithIdentityKey(*identity, "proof", signature));
  EXPECT_FALSE(verifiesWithIdentityKey(*identity, "proof!", signature));
}

TEST(IdentityStore, LaterStartsReturnTheSameIdentityAndChangeNothing) {
  TemporaryDirectory home;
  std::int64_t now = kStart;
  IdentityStore store(home.path(), [&] { return now; });
  const auto first = store.loadOrCreate();
  ASSERT_TRUE(first.has_value());
  const std::string certificate = contentOf(home.path() / "tls-certificate.pem");

  now = kStart + 300 * kDay;  // 65 days left: more than the margin
  const auto again = store.loadOrCreate();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->identityKeyPkcs8, first->identityKeyPkcs8);
  EXPECT_EQ(again->certificateDer, first->certificateDer);
  EXPECT_EQ(contentOf(home.path() / "tls-certificate.pem"), certificate);
  const auto loaded = store.load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->certificateDer, first->certificateDer);
}

TEST(IdentityStore, ACertificateNearItsEndIsReissuedOnTheSameKeySoThePinHolds) {
  TemporaryDirectory home;
  std::int64_t now = kStart;
  IdentityStore store(home.path(), [&] { return now; });
  const auto first = store.loadOrCreate();
  ASSERT_TRUE(first.has_value());

  now = kStart + 340 * kDay;  // 25 days left
  const auto renewed = store.loadOrCreate();
  ASSERT_TRUE(renewed.has_value()) << renewed.error().message();
  EXPECT_NE(renewed->certificateDer, first->certificateDer);
  EXPECT_EQ(renewed->tlsPin, first->tlsPin);
  EXPECT_EQ(renewed->deviceId, first->deviceId);
  EXPECT_EQ(renewed->tlsKeyPkcs8, first->tlsKeyPkcs8);
  EXPECT_EQ(renewed->certificateNotAfter, now + IdentityStore::kCertificateLifetimeSeconds);
  EXPECT_EQ(modeOf(home.path() / "tls-certificate.pem"), 0600u);
  expectAcceptedByHost(*renewed, now + 300 * kDay);

  // An expired certificate, and one deleted, are re-issued the same way.
  now = renewed->certificateNotAfter + kDay;
  const auto afterExpiry = store.loadOrCreate();
  ASSERT_TRUE(afterExpiry.has_value());
  EXPECT_EQ(afterExpiry->tlsPin, first->tlsPin);
  expectAcceptedByHost(*afterExpiry, now);
  fs::remove(home.path() / "tls-certificate.pem");
  const auto afterLoss = store.loadOrCreate();
  ASSERT_TRUE(afterLoss.has_value());
  EXPECT_EQ(afterLoss->tlsPin, first->tlsPin);
}

TEST(IdentityStore, DamagedOrPartialIdentityIsReportedAndLeftAlone) {
  struct Case {
    const char* name;
    const char* file;  // the file the test damages
    bool remove;       // remove it instead of overwriting
    IdentityStoreError error;
  };
  const Case cases[] = {
      {"garbage identity key", "identity-key.pem", false, IdentityStoreError::corrupt},
      {"garbage TLS key", "tls-key.pem", false, IdentityStoreError::corrupt},
      {"garbage certificate", "tls-certificate.pem", false, IdentityStoreError::corrupt},
      {"certificate of another key", "tls-certificate.pem", false, IdentityStoreError::corrupt},
      {"identity key swapped for the TLS key", "identity-key.pem", false,
       IdentityStoreError::corrupt},
      {"identity key lost", "identity-key.pem", true, IdentityStoreError::incomplete},
      {"TLS key lost", "tls-key.pem", true, IdentityStoreError::incomplete},
  };
  TemporaryDirectory other;
  ASSERT_TRUE(IdentityStore(other.path(), [] { return kStart; }).loadOrCreate().has_value());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory home;
    IdentityStore store(home.path(), [] { return kStart; });
    ASSERT_TRUE(store.loadOrCreate().has_value());
    const fs::path damaged = home.path() / c.file;
    if (c.remove) {
      fs::remove(damaged);
    } else if (std::string(c.name) == "certificate of another key") {
      writeFile(damaged, contentOf(other.path() / "tls-certificate.pem"));
    } else if (std::string(c.name) == "identity key swapped for the TLS key") {
      writeFile(damaged, contentOf(home.path() / "tls-key.pem"));
    } else {
      writeFile(damaged, "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n");
    }
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(home.path())) {
      before[entry.path().filename()] = contentOf(entry.path());
    }

    const auto result = store.loadOrCreate();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().error, c.error);
    EXPECT_EQ(result.error().path, damaged);
    EXPECT_NE(result.error().message().find(damaged.string()), std::string::npos)
        << result.error().message();
    EXPECT_FALSE(store.load().has_value());

    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(home.path())) {
      after[entry.path().filename()] = contentOf(entry.path());
    }
    EXPECT_EQ(after, before) << "nothing is replaced or added";
  }
}

TEST(IdentityStore, LoadAloneCreatesNothing) {
  TemporaryDirectory home;
  const fs::path directory = home.path() / "viewer";
  const auto result = IdentityStore(directory).load();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().error, IdentityStoreError::incomplete);
  EXPECT_FALSE(fs::exists(directory));
}

TEST(IdentityStore, AnUnwritableDirectoryIsUnavailable) {
  TemporaryDirectory home;
  writeFile(home.path() / "file", "x");
  const auto result = IdentityStore(home.path() / "file" / "viewer").loadOrCreate();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().error, IdentityStoreError::unavailable);
}

TEST(IdentityStore, DefaultDirectoryFollowsXdgDataHome) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string restore = saved != nullptr ? saved : "";
  const char* savedHome = std::getenv("HOME");
  const std::string restoreHome = savedHome != nullptr ? savedHome : "";
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(IdentityStore::defaultDirectory(), fs::path("/srv/data/tellwind-viewer"));
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);  // the XDG rule: relative paths are invalid
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(IdentityStore::defaultDirectory(),
            fs::path("/home/someone/.local/share/tellwind-viewer"));
  if (savedHome != nullptr) ::setenv("HOME", restoreHome.c_str(), 1);
  if (saved != nullptr) {
    ::setenv("XDG_DATA_HOME", restore.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace tw::client
