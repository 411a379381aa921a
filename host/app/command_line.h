// The executable's options: which mode the process runs in, and the value of an option.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::app {

// In the order that decides what a command line does when several are given.
enum class HostOption {
  liveVideoConfig,
  windowDiscoveryManual,
  singleWindowCaptureManual,
  inputInjectionManual,
  smokeTest,
  requestScreenRecording,
  requestAccessibility,
  requestPermissions,
  permissionStatus,
  readinessStatus,
};

struct HostOptionSpelling {
  HostOption option;
  std::string_view text;
};

inline constexpr std::array<HostOptionSpelling, 10> kHostOptions{{
    {HostOption::liveVideoConfig, "--live-video-config"},
    {HostOption::windowDiscoveryManual, "--window-discovery-manual"},
    {HostOption::singleWindowCaptureManual, "--single-window-capture-manual"},
    {HostOption::inputInjectionManual, "--input-injection-manual"},
    {HostOption::smokeTest, "--smoke-test"},
    {HostOption::requestScreenRecording, "--request-screen-recording"},
    {HostOption::requestAccessibility, "--request-accessibility"},
    {HostOption::requestPermissions, "--request-permissions"},
    {HostOption::permissionStatus, "--permission-status"},
    {HostOption::readinessStatus, "--readiness-status"},
}};

// What the arguments after the program name ask for. Options match only by exact,
// case-sensitive equality; an option's value is the argument right after its first
// occurrence.
class CommandLine {
 public:
  explicit CommandLine(std::vector<std::string> arguments);
  static CommandLine fromMain(int argc, char** argv);

  [[nodiscard]] bool has(HostOption option) const;
  // nullopt when the option is absent or is the last argument.
  [[nodiscard]] std::optional<std::string> value(HostOption option) const;
  // True when any argument is one of the table's options; otherwise the menu-bar mode runs.
  [[nodiscard]] bool isCommandLineMode() const;

  // "--help"/"-h" and "--version" are answered only when no table option is given, so
  // they never change what a table option does.
  [[nodiscard]] bool asksForHelp() const;
  [[nodiscard]] bool asksForVersion() const;
  // The arguments that look like options ("--" and more) but are neither in the table nor
  // "--help" or "--version", in their order: the menu-bar mode starts anyway, with a warning.
  [[nodiscard]] std::vector<std::string> unknownOptions() const;

 private:
  [[nodiscard]] std::optional<std::size_t> firstIndex(std::string_view text) const;

  std::vector<std::string> arguments_;
};

[[nodiscard]] std::string_view spelling(HostOption option);

// The text of "--help".
[[nodiscard]] std::string usageText();

}  // namespace tw::app
