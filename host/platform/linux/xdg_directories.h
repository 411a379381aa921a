// Where the host keeps its files, after the XDG base directory rules.
#pragma once

#include <filesystem>
#include <optional>

namespace tw::platform::linux_ {

struct XdgDirectories {
  std::filesystem::path configHome;                       // $XDG_CONFIG_HOME, else ~/.config
  std::filesystem::path dataHome;                         // $XDG_DATA_HOME, else ~/.local/share
  std::optional<std::filesystem::path> runtimeDirectory;  // $XDG_RUNTIME_DIR when set

  // Relative values are ignored, as the XDG rules ask. nullopt when neither the variable
  // nor $HOME gives an absolute directory.
  [[nodiscard]] static std::optional<XdgDirectories> fromEnvironment();

  // $XDG_CONFIG_HOME/tellwind/settings.json
  [[nodiscard]] std::filesystem::path settingsFile() const;
  // $XDG_DATA_HOME/tellwind, the file store's directory.
  [[nodiscard]] std::filesystem::path dataDirectory() const;
  // Where create-once locks live: $XDG_RUNTIME_DIR/tellwind, else the data directory.
  [[nodiscard]] std::filesystem::path lockDirectory() const;
};

}  // namespace tw::platform::linux_
