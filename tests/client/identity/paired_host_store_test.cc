#include "client/identity/paired_host_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tw::client {
namespace {

namespace fs = std::filesystem;

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (fs::temp_directory_path() / "tw-viewer-hosts-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TemporaryDirectory() { fs::remove_all(path_); }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

PairedHost host(char digit, const std::string& address = "10.77.0.1") {
  const std::string id(64, digit);
  return PairedHost{id, defaultHostName(id), address, 47820, std::string(63, '0') + "1"};
}

TEST(PairedHostStore, RemembersReplacesAndForgetsByHostId) {
  TemporaryDirectory home;
  PairedHostStore store(home.path() / "viewer");
  ASSERT_TRUE(store.load().has_value());
  EXPECT_TRUE(store.load()->empty()) << "no file yet is an empty list";

  ASSERT_TRUE(store.remember(host('a')).has_value());
  ASSERT_TRUE(store.remember(host('b')).has_value());
  ASSERT_TRUE(store.remember(host('a', "192.168.1.20")).has_value());  // paired again elsewhere

  struct stat info {};
  ASSERT_EQ(::stat(store.file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto hosts = PairedHostStore(home.path() / "viewer").load();
  ASSERT_TRUE(hosts.has_value());
  ASSERT_EQ(hosts->size(), 2u);
  EXPECT_EQ((*hosts)[0], host('a', "192.168.1.20"));
  EXPECT_EQ((*hosts)[1], host('b'));
  EXPECT_EQ((*hosts)[0].name, "Tellwind-aaaaaaaaaaaa");

  ASSERT_TRUE(store.forget(std::string(64, 'a')).has_value());
  ASSERT_TRUE(store.forget(std::string(64, 'c')).has_value());  // unknown: nothing to do
  const auto left = store.load();
  ASSERT_TRUE(left.has_value());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().hostId, std::string(64, 'b'));
}

TEST(PairedHostStore, RefusesEntriesThatCouldNotBeUsedLater) {
  struct Case {
    const char* name;
    PairedHost entry;
  };
  PairedHost upper = host('a');
  upper.hostId = std::string(64, 'A');
  PairedHost shortId = host('a');
  shortId.hostId.pop_back();
  PairedHost zeroPin = host('a');
  zeroPin.tlsPin = std::string(64, '0');
  PairedHost badPin = host('a');
  badPin.tlsPin[10] = 'g';
  PairedHost noPort = host('a');
  noPort.port = 0;
  PairedHost noAddress = host('a', "");
  const Case cases[] = {{"upper-case host id", upper},
                        {"63-digit host id", shortId},
                        {"all-zero pin", zeroPin},
                        {"pin with a g", badPin},
                        {"port 0", noPort},
                        {"empty address", noAddress}};
  TemporaryDirectory home;
  PairedHostStore store(home.path());
  for (const Case& c : cases) {
    EXPECT_TRUE(pairedHostProblem(c.entry).has_value()) << c.name;
    const auto result = store.remember(c.entry);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().error, IdentityStoreError::corrupt);
  }
  EXPECT_FALSE(fs::exists(store.file()));
  EXPECT_FALSE(pairedHostProblem(host('0')).has_value()) << "an all-zero host id is allowed";
}

TEST(PairedHostStore, AFileThatDoesNotReadIsReportedAndNeverOverwritten) {
  const char* documents[] = {
      "{not json",
      "[]",
      R"({"version":2,"hosts":[]})",
      R"({"version":1,"hosts":[{"host_id":"x"}]})",
      R"({"version":1,"hosts":[{"host_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
      R"("name":"n","address":"10.0.0.1","port":70000,"tls_spki_sha256":)"
      R"("0000000000000000000000000000000000000000000000000000000000000001"}]})",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    TemporaryDirectory home;
    PairedHostStore store(home.path());
    std::ofstream(store.file()) << document;
    const auto loaded = store.load();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().error, IdentityStoreError::corrupt);
    EXPECT_EQ(loaded.error().path, store.file());
    EXPECT_FALSE(store.remember(host('a')).has_value());
    EXPECT_FALSE(store.forget(std::string(64, 'a')).has_value());
    EXPECT_EQ(contentOf(store.file()), document);
  }
}

}  // namespace
}  // namespace tw::client
