/*
 * Resolves the config, data and runtime directories from the XDG variables, with $HOME as fallback
 * for the first two, and derives the host's settings file, data directory and lock directory from
 * them.
 */
#include "host/platform/linux/xdg_directories.h"

#include <cstdlib>

namespace tw::platform::linux_ {
namespace {

std::optional<std::filesystem::path> absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  // Unset and empty are treated alike, so XDG_DATA_HOME="" falls back to $HOME/.local/share.
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<XdgDirectories> XdgDirectories::fromEnvironment() {
  const auto home = absoluteVariable("HOME");
  auto config = absoluteVariable("XDG_CONFIG_HOME");
  auto data = absoluteVariable("XDG_DATA_HOME");
  if (!config && home) config = *home / ".config";
  if (!data && home) data = *home / ".local" / "share";
  // Config or data is missing only when its variable is unusable and HOME is too; the runtime
  // directory may stay empty.
  if (!config || !data) return std::nullopt;
  return XdgDirectories{*config, *data, absoluteVariable("XDG_RUNTIME_DIR")};
}

std::filesystem::path XdgDirectories::settingsFile() const {
  return configHome / "tellwind" / "settings.json";
}

std::filesystem::path XdgDirectories::dataDirectory() const { return dataHome / "tellwind"; }

std::filesystem::path XdgDirectories::lockDirectory() const {
  // Without XDG_RUNTIME_DIR, lock files go into the data directory itself.
  return runtimeDirectory ? *runtimeDirectory / "tellwind" : dataDirectory();
}

}  // namespace tw::platform::linux_
