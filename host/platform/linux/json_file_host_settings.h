// The user's settings as one JSON object in $XDG_CONFIG_HOME/tellwind/settings.json.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "host/kit/host_logging.h"
#include "host/kit/stores/host_settings.h"

namespace tw::platform::linux_ {

// Every read goes to the file, so that the tray and a command-line call see each other's
// writes. A write is a read-modify-write under an advisory lock on the directory, replacing
// the file atomically (mode 0600) and keeping every key it does not change. A file that
// does not parse as a JSON object, cannot be read, or is a symbolic link (never followed)
// is logged once per problem, reads as empty and refuses writes with unreadable, so that no
// key in it is lost to a rewrite; problem() names it.
class JsonFileHostSettings final : public host::HostSettings {
 public:
  JsonFileHostSettings(std::filesystem::path file, std::shared_ptr<host::HostLogging> logger);

  std::optional<std::string> string(std::string_view key) override;
  std::optional<bool> boolean(std::string_view key) override;
  std::expected<void, host::HostSettingsError> setString(std::string_view key,
                                                         std::string_view value) override;
  std::expected<void, host::HostSettingsError> setBoolean(std::string_view key,
                                                          bool value) override;
  std::optional<std::string> problem() override;

 private:
  struct Value;
  std::optional<Value> readValue(std::string_view key);
  template <class T>
  std::expected<void, host::HostSettingsError> write(std::string_view key, const T& value);
  void reportUnreadable(const std::string& problem);

  std::filesystem::path file_;
  std::shared_ptr<host::HostLogging> logger_;
  std::mutex lock_;
  std::string reportedProblem_;  // the last problem logged; guarded by lock_
};

}  // namespace tw::platform::linux_
