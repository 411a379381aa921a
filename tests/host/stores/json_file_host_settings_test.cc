/*
 * Tests JsonFileHostSettings, which keeps string and boolean values by key in one JSON object
 * file, and XdgDirectories, which derives the settings file and lock directory from the
 * environment. A write reads the whole object, sets one key and writes the object back with mode
 * 0600 in 0700 folders, keeping keys it does not know. A symbolic link or a file that is not a
 * JSON object reads as empty, is never written, and is logged once through HostLogging. Separate
 * instances over one file act like separate processes, and concurrent writers must not lose each
 * other's keys.
 */
#include "host/platform/linux/json_file_host_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "host/platform/linux/xdg_directories.h"
#include "tests/host/stores/temporary_directory.h"

namespace tw::platform::linux_ {
namespace {

using host::HostSettingsError;
using host::test::TemporaryDirectory;

// Records error messages under a mutex so several threads may report at once; info messages are
// ignored.
class CountingLogger final : public host::HostLogging {
 public:
  void info(std::string_view) override {}
  void error(std::string_view message) override {
    std::lock_guard guard(lock_);
    errors.emplace_back(message);
  }
  std::mutex lock_;
  std::vector<std::string> errors;
};

// A missing file yields an empty string.
std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(JsonFileHostSettingsTest, MissingFileReadsEmptyAndFirstWriteCreatesIt) {
  TemporaryDirectory temporary;
  const auto file = temporary.path() / "config" / "tellwind" / "settings.json";
  auto logger = std::make_shared<CountingLogger>();
  JsonFileHostSettings settings(file, logger);
  // Reading a missing file gives no value and must not create the file or its folders.
  EXPECT_EQ(settings.string("tellwind.store.backend"), std::nullopt);
  EXPECT_EQ(settings.boolean("tellwind.permission.requested.accessibility"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file)) << "reading creates nothing";

  // The first write creates both missing folders and the file.
  ASSERT_TRUE(settings.setString("tellwind.store.backend", "file"));
  ASSERT_TRUE(settings.setBoolean("tellwind.permission.requested.accessibility", true));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const auto document = nlohmann::json::parse(contents(file));
  EXPECT_EQ(document, nlohmann::json({{"tellwind.store.backend", "file"},
                                      {"tellwind.permission.requested.accessibility", true}}));
  // Another instance, as in another process, sees the values.
  JsonFileHostSettings other(file, logger);
  EXPECT_EQ(other.string("tellwind.store.backend"), "file");
  EXPECT_EQ(other.boolean("tellwind.permission.requested.accessibility"), true);
  EXPECT_EQ(other.string("tellwind.permission.requested.accessibility"), std::nullopt)
      << "a value of another type reads as absent";
  EXPECT_TRUE(logger->errors.empty());
}

TEST(JsonFileHostSettingsTest, WritesKeepKeysTheyDoNotKnow) {
  TemporaryDirectory temporary;
  const auto file = temporary.path() / "settings.json";
  // The file already has one known key and one foreign key with a nested value.
  std::ofstream(file) << R"({"tellwind.encoder.backend":"vaapi","someone.else":{"nested":[1,2]}})";
  JsonFileHostSettings settings(file, std::make_shared<CountingLogger>());
  EXPECT_EQ(settings.string("tellwind.encoder.backend"), "vaapi");
  // A value that is not a string reads as absent.
  EXPECT_EQ(settings.string("someone.else"), std::nullopt);
  ASSERT_TRUE(settings.setString("tellwind.live.codec", "h264"));
  const auto document = nlohmann::json::parse(contents(file));
  EXPECT_EQ(document["tellwind.encoder.backend"], "vaapi");
  EXPECT_EQ(document["someone.else"]["nested"], nlohmann::json::array({1, 2}));
  EXPECT_EQ(document["tellwind.live.codec"], "h264");
}

TEST(JsonFileHostSettingsTest, UnparsableFileIsReportedOnceAndNeverOverwritten) {
  // A truncated object, an array, a plain string and bytes that are not valid UTF-8 all fail to
  // parse as an object.
  const char* broken[] = {"{\"tellwind.store.backend\": \"file\",", "[]", "\"text\"", "\xff\xfe"};
  for (const char* text : broken) {
    TemporaryDirectory temporary;
    const auto file = temporary.path() / "settings.json";
    std::ofstream(file) << text;
    auto logger = std::make_shared<CountingLogger>();
    JsonFileHostSettings settings(file, logger);
    EXPECT_EQ(settings.string("tellwind.store.backend"), std::nullopt) << text;
    EXPECT_EQ(settings.setBoolean("tellwind.permission.requested.accessibility", true).error(),
              HostSettingsError::unreadable)
        << text;
    EXPECT_EQ(settings.setString("tellwind.store.backend", "auto").error(),
              HostSettingsError::unreadable)
        << text;
    // Both refused writes leave the file byte for byte as it was.
    EXPECT_EQ(contents(file), text);
    // One read and two refused writes produce exactly one log line, and it names the file.
    ASSERT_EQ(logger->errors.size(), 1u) << text;
    EXPECT_NE(logger->errors[0].find("settings.json"), std::string::npos);
  }
}

// Unreadable settings are told apart from missing ones and named, and never replaced: a
// symbolic link (never followed) stays a link, a damaged file keeps its bytes.
TEST(JsonFileHostSettingsTest, ProblemNamesUnreadableSettingsAndKeepsThem) {
  TemporaryDirectory temporary;
  const auto file = temporary.path() / "settings.json";
  auto logger = std::make_shared<CountingLogger>();
  JsonFileHostSettings settings(file, logger);
  // A settings file that does not exist is no problem.
  EXPECT_EQ(settings.problem(), std::nullopt) << "missing settings are no problem";

  const auto target = temporary.path() / "real.json";
  std::ofstream(target) << R"({"tellwind.store.backend": "file"})";
  // The link points to a valid settings file, but it is never followed, so the key still reads as
  // absent.
  std::filesystem::create_symlink(target, file);
  EXPECT_EQ(settings.string("tellwind.store.backend"), std::nullopt);
  EXPECT_EQ(settings.problem(), "Die Einstellungsdatei " + file.string() +
                                    " ist ein symbolischer Verweis oder keine gewöhnliche Datei; "
                                    "sie wird nicht überschrieben und gilt als leer.");
  // Writing through the link is refused, and the link and its target stay as they were.
  EXPECT_EQ(settings.setString("tellwind.store.backend", "auto").error(),
            HostSettingsError::unreadable);
  EXPECT_TRUE(std::filesystem::is_symlink(file));
  EXPECT_EQ(contents(target), R"({"tellwind.store.backend": "file"})");

  std::filesystem::remove(file);
  std::ofstream(file) << "{";
  // Replacing the link with a damaged file changes the problem text on the next call without a new
  // instance.
  EXPECT_EQ(settings.problem(), "Die Einstellungsdatei " + file.string() +
                                    " ist kein gültiges JSON-Objekt; sie wird nicht überschrieben "
                                    "und gilt als leer.");
  EXPECT_EQ(contents(file), "{");
  // Each distinct problem is logged once, although problem() and the accessors were called several
  // times.
  EXPECT_EQ(logger->errors.size(), 2u) << "one line per problem";
}

TEST(JsonFileHostSettingsTest, ConcurrentWritersLoseNoKey) {
  TemporaryDirectory temporary;
  const auto file = temporary.path() / "settings.json";
  std::vector<std::thread> writers;
  // Four writers with their own instances set 10 distinct keys each. 40 keys at the end means no
  // read-modify-write overwrote another's key.
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      // Each writer has its own instance, as separate processes would.
      JsonFileHostSettings settings(file, std::make_shared<CountingLogger>());
      for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(
            settings.setBoolean("key." + std::to_string(w) + "." + std::to_string(i), true));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(nlohmann::json::parse(contents(file)).size(), 40u);
}

TEST(XdgDirectoriesTest, EnvironmentRules) {
  struct Case {
    const char* home;
    const char* config;
    const char* data;
    const char* runtime;
    std::optional<std::string> settings;
    std::string lockDirectory;
  };
  // With XDG variables unset, the paths fall back to HOME/.config and HOME/.local/share. Absolute
  // XDG values are used as given, and relative or empty ones are ignored. An absolute
  // XDG_RUNTIME_DIR holds the lock directory. Without HOME or XDG variables there is no result.
  const Case cases[] = {
      {"/home/u", nullptr, nullptr, nullptr, "/home/u/.config/tellwind/settings.json",
       "/home/u/.local/share/tellwind"},
      {"/home/u", "/cfg", "/data", "/run/user/1", "/cfg/tellwind/settings.json",
       "/run/user/1/tellwind"},
      {"/home/u", "relative", "", "relative", "/home/u/.config/tellwind/settings.json",
       "/home/u/.local/share/tellwind"},
      {nullptr, nullptr, nullptr, nullptr, std::nullopt, ""},
  };
  const auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  };
  // Only HOME is restored afterwards; the three XDG variables are simply unset at the end.
  const std::string savedHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  for (const auto& c : cases) {
    set("HOME", c.home);
    set("XDG_CONFIG_HOME", c.config);
    set("XDG_DATA_HOME", c.data);
    set("XDG_RUNTIME_DIR", c.runtime);
    const auto directories = XdgDirectories::fromEnvironment();
    // A result exists exactly when the case expects a settings path.
    ASSERT_EQ(directories.has_value(), c.settings.has_value()) << c.home;
    if (directories) {
      EXPECT_EQ(directories->settingsFile(), *c.settings);
      EXPECT_EQ(directories->lockDirectory(), c.lockDirectory);
    }
  }
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
    set(name, nullptr);
  set("HOME", savedHome.empty() ? nullptr : savedHome.c_str());
}

}  // namespace
}  // namespace tw::platform::linux_
