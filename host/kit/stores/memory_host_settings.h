// Settings kept in memory, for tests and for hosts that run without a settings file.
#pragma once

#include <map>
#include <mutex>
#include <variant>

#include "host/kit/stores/host_settings.h"

namespace tw::host {

class MemoryHostSettings final : public HostSettings {
 public:
  std::optional<std::string> string(std::string_view key) override;
  std::optional<bool> boolean(std::string_view key) override;
  std::expected<void, HostSettingsError> setString(std::string_view key,
                                                   std::string_view value) override;
  std::expected<void, HostSettingsError> setBoolean(std::string_view key, bool value) override;

  // Makes every later write fail with this error (nullopt: work again).
  void failWritesWith(std::optional<HostSettingsError> error);

 private:
  std::mutex lock_;
  std::map<std::string, std::variant<std::string, bool>, std::less<>> values_;
  std::optional<HostSettingsError> writeFailure_;
};

}  // namespace tw::host
