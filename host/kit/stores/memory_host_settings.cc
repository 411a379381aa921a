/*
 * Keeps each setting as a string or a boolean in one map under one mutex. Reads return nullopt
 * when the key is missing or holds the other type. Writes first check the error set by
 * failWritesWith, so a failing write leaves the map as it was.
 */
#include "host/kit/stores/memory_host_settings.h"

namespace tw::host {

std::optional<std::string> MemoryHostSettings::string(std::string_view key) {
  std::lock_guard guard(lock_);
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  // A key written by setBoolean reads back here as nullopt, not as text: the variant must hold a
  // string.
  if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
  return std::nullopt;
}

std::optional<bool> MemoryHostSettings::boolean(std::string_view key) {
  std::lock_guard guard(lock_);
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  if (const auto* value = std::get_if<bool>(&found->second)) return *value;
  return std::nullopt;
}

std::expected<void, HostSettingsError> MemoryHostSettings::setString(std::string_view key,
                                                                     std::string_view value) {
  std::lock_guard guard(lock_);
  if (writeFailure_) return std::unexpected(*writeFailure_);
  // insert_or_assign replaces a value of either type, so a string written over a boolean changes
  // the key's type, and boolean() then returns nullopt.
  values_.insert_or_assign(std::string(key), std::string(value));
  return {};
}

std::expected<void, HostSettingsError> MemoryHostSettings::setBoolean(std::string_view key,
                                                                      bool value) {
  std::lock_guard guard(lock_);
  if (writeFailure_) return std::unexpected(*writeFailure_);
  values_.insert_or_assign(std::string(key), value);
  return {};
}

void MemoryHostSettings::failWritesWith(std::optional<HostSettingsError> error) {
  std::lock_guard guard(lock_);
  writeFailure_ = error;
}

}  // namespace tw::host
