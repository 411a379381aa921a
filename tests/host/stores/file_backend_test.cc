/*
 * Exercises the Linux file-backed trust store: which service and account names it accepts, how it
 * creates private directories and files, its replace that leaves the old blob if the process dies
 * before commit, its refusal of files and folders others can reach, add's create-once rule, and
 * the status codes for unusable paths. Each test builds its backend through backendIn, which fixes
 * the service and account so the file is directory/service--account. The last tests put
 * TrustedDeviceStore and DeviceIdentityStore over the backend. The final one races two processes
 * through raceIdentityCreation and compares their printed keys with what a fresh store loads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "host/kit/stores/device_identity_store.h"
#include "host/kit/stores/trusted_device_store.h"
#include "host/platform/linux/file_trust_store_backend.h"
#include "host/platform/linux/system_random_bytes_source.h"
#include "tests/host/stores/identity_race.h"
#include "tests/host/stores/store_test_values.h"
#include "tests/host/stores/temporary_directory.h"

namespace tw::platform::linux_ {
namespace {

using host::KeychainStatus;
using host::SecretBlob;
using host::test::bytesOf;
using host::test::TemporaryDirectory;

// Masks with 07777 so only permission bits remain and results compare directly with 0700 or 0600;
// if stat fails, the expectation records it and the zeroed struct yields 0.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// value() throws when create rejects the arguments, so a bad name fails the test instead of
// leaving it without a backend.
FileTrustStoreBackend backendIn(const std::filesystem::path& directory,
                                BeforeCommitHook hook = {}) {
  return FileTrustStoreBackend::create(directory, "com.morvik.tellwind.host.trusted-devices", "v1",
                                       std::move(hook))
      .value();
}

// Each pair is rejected: an empty service, a slash, "..", a leading dot, a space in the account,
// or an empty account.
TEST(FileTrustStoreBackendTest, NamesMustBePlainFileNames) {
  const std::pair<std::string, std::string> bad[] = {
      {"", "v1"}, {"a/b", "v1"}, {"..", "v1"}, {".hidden", "v1"}, {"svc", "v 1"}, {"svc", ""},
  };
  for (const auto& [service, account] : bad) {
    EXPECT_FALSE(FileTrustStoreBackend::create("/tmp/x", service, account)) << service << account;
  }
  // The directory must be absolute, even when the names are valid.
  EXPECT_FALSE(FileTrustStoreBackend::create("relative/dir", "svc", "v1"));
  // The file name joins service and account with two hyphens.
  EXPECT_EQ(backendIn("/tmp/x").file(), "/tmp/x/com.morvik.tellwind.host.trusted-devices--v1");
}

TEST(FileTrustStoreBackendTest, ReplaceCreatesPrivateDirectoryAndFile) {
  TemporaryDirectory temporary;
  // Two missing levels, so replace must create both parents, and both are checked for 0700.
  const auto directory = temporary.path() / "data" / "tellwind";
  auto backend = backendIn(directory);
  // Before any write, read succeeds with an empty optional rather than an error.
  EXPECT_EQ(backend.read().value(), std::nullopt);
  ASSERT_TRUE(backend.replace(bytesOf("first")));
  EXPECT_EQ(modeOf(directory), 0700u);
  EXPECT_EQ(modeOf(temporary.path() / "data"), 0700u);
  EXPECT_EQ(modeOf(backend.file()), 0600u);
  EXPECT_EQ(backend.read().value(), bytesOf("first"));
  ASSERT_TRUE(backend.replace(bytesOf("second, longer")));
  EXPECT_EQ(backend.read().value(), bytesOf("second, longer"));
  // Replacing with zero bytes still leaves a file, which reads back as an empty blob.
  ASSERT_TRUE(backend.replace({}));
  EXPECT_EQ(backend.read().value(), SecretBlob{}) << "an empty blob is stored, not absent";
}

TEST(FileTrustStoreBackendTest, CrashBeforeRenameLeavesTheOldBlob) {
  TemporaryDirectory temporary;
  ASSERT_TRUE(backendIn(temporary.path()).replace(bytesOf("old blob")));
  // The child's hook calls _exit(0) at the commit point. Exit status 0 therefore proves the hook
  // ran, while status 1 means replace returned without reaching it. _exit also skips destructors,
  // so nothing tidies up the half-done write.
  const pid_t child = ::fork();
  if (child == 0) {
    auto dying = backendIn(temporary.path(), [] { ::_exit(0); });
    (void)dying.replace(bytesOf("new blob that never lands"));
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child stopped at the commit point";
  auto backend = backendIn(temporary.path());
  // The parent still reads the old blob, so the new bytes were not yet at the file's path when the
  // hook ran.
  EXPECT_EQ(backend.read().value(), bytesOf("old blob"));
  // The next write goes through and the stray temporary file does not disturb it.
  ASSERT_TRUE(backend.replace(bytesOf("next")));
  EXPECT_EQ(backend.read().value(), bytesOf("next"));
}

TEST(FileTrustStoreBackendTest, RefusesFilesOthersCanReachOrThatAreNotRegular) {
  struct Case {
    const char* what;
    void (*prepare)(const std::filesystem::path& file);
  };
  // Each case starts from a fresh directory and a 0600 file written by replace, then changes
  // exactly one property.
  const Case cases[] = {
      {"world-readable", [](const std::filesystem::path& f) { ::chmod(f.c_str(), 0604); }},
      {"group-readable", [](const std::filesystem::path& f) { ::chmod(f.c_str(), 0640); }},
      {"group-writable", [](const std::filesystem::path& f) { ::chmod(f.c_str(), 0620); }},
      {"owned by another user",
       [](const std::filesystem::path& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); }},
      {"a symbolic link",
       [](const std::filesystem::path& f) {
         // The real file is moved aside and the link points to it. The target is still a private
         // regular file, so the refusal must come from the link itself.
         const auto target = f.parent_path() / "elsewhere";
         std::filesystem::rename(f, target);
         std::filesystem::create_symlink(target, f);
       }},
      {"a directory",
       [](const std::filesystem::path& f) {
         // The file is replaced by a directory of the same name.
         std::filesystem::remove(f);
         std::filesystem::create_directory(f);
       }},
  };
  for (const auto& c : cases) {
    TemporaryDirectory temporary;
    auto backend = backendIn(temporary.path());
    ASSERT_TRUE(backend.replace(bytesOf("secret")));
    c.prepare(backend.file());
    const auto result = backend.read();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), KeychainStatus::insecureItem) << c.what;
  }
}

// What is wrong is named with the path, so that the log line and the tray say what to fix;
// a private file in a directory others can reach is refused too, and nothing is written
// there.
TEST(FileTrustStoreBackendTest, NamesTheFileOrDirectoryThatIsNotPrivate) {
  {
    // A private folder with a 0644 file inside: the message names the file, its mode and the
    // expected 0600.
    TemporaryDirectory temporary;
    auto backend = backendIn(temporary.path() / "tellwind");
    ASSERT_TRUE(backend.replace(bytesOf("secret")));
    ::chmod(backend.file().c_str(), 0644);
    EXPECT_EQ(backend.read().error(), KeychainStatus::insecureItem);
    // describeFailure takes only the status, yet gives a file message here and a folder message
    // below, so it reports what the backend's last check found.
    EXPECT_EQ(backend.describeFailure(KeychainStatus::insecureItem),
              "Die Datei " + backend.file().string() +
                  " ist für andere zugänglich (Modus 0644, erwartet 0600); sie wird nicht "
                  "verwendet (Status -6).");
  }
  {
    TemporaryDirectory temporary;
    const auto directory = temporary.path() / "tellwind";
    // Here the folder is opened to 0755 while the file stays 0600. Both read and replace refuse,
    // and restoring 0700 shows the old bytes are intact.
    auto backend = backendIn(directory);
    ASSERT_TRUE(backend.replace(bytesOf("secret")));
    ::chmod(directory.c_str(), 0755);
    EXPECT_EQ(backend.read().error(), KeychainStatus::insecureItem);
    EXPECT_EQ(backend.replace(bytesOf("other")).error(), KeychainStatus::insecureItem);
    EXPECT_EQ(backend.describeFailure(KeychainStatus::insecureItem),
              "Der Ordner " + directory.string() +
                  " ist für andere zugänglich (Modus 0755, erwartet 0700); die Dateien darin "
                  "werden nicht verwendet (Status -6).");
    ::chmod(directory.c_str(), 0700);
    EXPECT_EQ(backend.read().value(), bytesOf("secret")) << "nothing was written meanwhile";
  }
}

TEST(FileTrustStoreBackendTest, AddCreatesOnlyOnce) {
  TemporaryDirectory temporary;
  auto backend = backendIn(temporary.path());
  // add creates the file with the same 0600 mode as replace.
  ASSERT_TRUE(backend.add(bytesOf("first")));
  EXPECT_EQ(modeOf(backend.file()), 0600u);
  // A second add fails with duplicateItem and keeps the first contents.
  EXPECT_EQ(backend.add(bytesOf("second")).error(), KeychainStatus::duplicateItem);
  EXPECT_EQ(backend.read().value(), bytesOf("first"));
  std::size_t entries = 0;
  // Only the store file may remain in the directory; any leftover temporary entry would raise the
  // count above 1.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temporary.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

TEST(FileTrustStoreBackendTest, UnwritableDirectoryIsAFailureNotAnAbsence) {
  TemporaryDirectory temporary;
  // A regular file sits where a parent directory would have to be, so blocker/tellwind can never
  // be created.
  const auto blocker = temporary.path() / "file";
  std::ofstream(blocker) << "x";
  auto backend = backendIn(blocker / "tellwind");
  // replace reports unavailable and read reports ioFailure, rather than the empty optional that a
  // merely missing file gives.
  EXPECT_EQ(backend.replace(bytesOf("x")).error(), KeychainStatus::unavailable);
  EXPECT_EQ(backend.read().error(), KeychainStatus::ioFailure);
}

TEST(FileTrustStoreBackendTest, StoresWorkOverIt) {
  TemporaryDirectory temporary;
  auto backend = std::make_shared<FileTrustStoreBackend>(backendIn(temporary.path()));
  host::TrustedDeviceStore store(backend);
  ASSERT_TRUE(store.upsert(host::test::deviceRecord('a')));
  // A second backend over the same directory sees the record, so upsert reached the file and was
  // not just kept in memory.
  host::TrustedDeviceStore reopened(
      std::make_shared<FileTrustStoreBackend>(backendIn(temporary.path())));
  EXPECT_EQ(reopened.list().value(), std::vector{host::test::deviceRecord('a')});
}

TEST(FileTrustStoreBackendTest, TwoProcessesRacingTheIdentityGetTheSameBytes) {
  // Five fresh rounds, because one race can pass by timing alone.
  for (int round = 0; round < 5; ++round) {
    TemporaryDirectory temporary;
    const auto lines = host::test::raceIdentityCreation("file", temporary.path().string());
    // 32 key bytes as hex are 64 characters, plus the newline, gives 65.
    ASSERT_EQ(lines[0].size(), 65u) << lines[0];
    EXPECT_EQ(lines[0], lines[1]);
    // A third store opened after the race must load the same key, not create another.
    auto backend = std::make_shared<FileTrustStoreBackend>(
        FileTrustStoreBackend::create(temporary.path(), "com.morvik.tellwind.host.device-identity",
                                      "primary")
            .value());
    const auto stored =
        host::DeviceIdentityStore(backend, std::make_shared<SystemRandomBytesSource>())
            .loadOrCreate()
            .value();
    char hex[65];
    // snprintf with size 3 writes two hex digits and a NUL per byte. The last NUL lands in
    // hex[64], so hex is a proper 64-character string.
    for (std::size_t i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", stored[i]);
    EXPECT_EQ(lines[0], std::string(hex) + "\n");
  }
}

}  // namespace
}  // namespace tw::platform::linux_
