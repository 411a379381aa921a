/*
 * Tests three start-up helpers: CommandLine, which sorts the host's arguments into table options
 * with their values, help and version requests and unknown options; hasGraphicalSession, which
 * decides from an environment lookup whether a display or a display-free Qt platform is available;
 * and networkFailureCause, which names the failure shown to the user. Options match only exact
 * spellings, with no case folding and no "=value" form.
 */
#include "host/app/command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/app/graphical_session.h"
#include "host/app/network_failure_cause.h"

namespace tw::app {
namespace {

// Any exact table option anywhere in the list selects command-line mode, even after a bare word;
// altered case, missing dashes or a trailing "=" do not, and neither does --help alone.
TEST(CommandLineTest, OnlyExactSpellingsSelectTheCommandLineMode) {
  struct Case {
    std::vector<std::string> arguments;
    bool commandLine;
  };
  const Case cases[] = {
      {{}, false},
      {{"--Permission-Status"}, false},
      {{"permission-status"}, false},
      {{"--permission-status="}, false},
      {{"foo", "--smoke-test"}, true},
      {{"--readiness-status"}, true},
      {{"--help"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommandLine(c.arguments).isCommandLineMode(), c.commandLine)
        << (c.arguments.empty() ? "" : c.arguments.front());
  }
}

// The value is the argument after the first occurrence; an option with nothing after it has no
// value.
TEST(CommandLineTest, ValueIsTheArgumentAfterTheFirstOccurrence) {
  const CommandLine line({"--live-video-config", "a.json", "--live-video-config", "b.json"});
  EXPECT_EQ(line.value(HostOption::liveVideoConfig), "a.json");
  EXPECT_FALSE(CommandLine({"--live-video-config"}).value(HostOption::liveVideoConfig));
  EXPECT_FALSE(CommandLine({"--smoke-test"}).value(HostOption::liveVideoConfig));
  // The value may look like an option: it is still the following argument.
  EXPECT_EQ(CommandLine({"--window-discovery-manual", "--smoke-test"})
                .value(HostOption::windowDiscoveryManual),
            "--smoke-test");
}

// Help and version count only when no table option is present.
TEST(CommandLineTest, HelpAndVersionNeverOverrideATableOption) {
  EXPECT_TRUE(CommandLine({"--help"}).asksForHelp());
  EXPECT_TRUE(CommandLine({"-h"}).asksForHelp());
  EXPECT_TRUE(CommandLine({"--version"}).asksForVersion());
  EXPECT_FALSE(CommandLine({"--help", "--permission-status"}).asksForHelp());
  EXPECT_FALSE(CommandLine({"--version", "--smoke-test"}).asksForVersion());
}

// Unknown options are words starting with "--" that are neither table options nor --help or
// --version, kept in order; single-dash words, bare words and a lone "--" are skipped.
TEST(CommandLineTest, UnknownOptionsAreTheDoubleDashWordsOutsideTheTable) {
  EXPECT_EQ(CommandLine({"--frobnicate", "word", "-x", "--", "--help", "--version", "--Smoke-Test",
                         "--smoke-test=1"})
                .unknownOptions(),
            (std::vector<std::string>{"--frobnicate", "--Smoke-Test", "--smoke-test=1"}));
  EXPECT_TRUE(CommandLine({}).unknownOptions().empty());
}

TEST(GraphicalSessionTest, ADisplayOrAPlatformThatNeedsNone) {
  struct Case {
    std::map<std::string, std::string> variables;
    bool graphical;
  };
  // An empty DISPLAY counts as unset; a platform list counts when it holds a whole name needing no
  // display, even with ":" options, but not near misses such as "offscreenx".
  const Case cases[] = {
      {{}, false},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
      {{{"QT_QPA_PLATFORM", "wayland;minimal:enable_fonts"}}, true},
      // Platforms that need a display they cannot find.
      {{{"QT_QPA_PLATFORM", "xcb"}}, false},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}}, false},
      {{{"QT_QPA_PLATFORM", "offscreenx"}}, false},
  };
  for (const auto& c : cases) {
    // Stands in for getenv: unset names give null.
    const auto lookup = [&](const char* name) -> const char* {
      const auto found = c.variables.find(name);
      return found == c.variables.end() ? nullptr : found->second.c_str();
    };
    std::string description;
    // Lists the case's variables for the failure message.
    for (const auto& [name, value] : c.variables) description += name + "=" + value + " ";
    EXPECT_EQ(hasGraphicalSession(lookup), c.graphical) << description;
  }
}

TEST(NetworkFailureCauseTest, AMissingPrivateAddressIsNamedWithTheRangesThatCount) {
  // Only the missing private address gets its own message, naming the three private ranges; other
  // errors fall back to the given text.
  EXPECT_EQ(networkFailureCause(host::HostConfigurationStoreError::noPrivateAddress(), "other"),
            "Keine private Netzwerkadresse gefunden. Der Host braucht eine Adresse aus "
            "10.0.0.0/8, 172.16.0.0/12 oder 192.168.0.0/16 (LAN oder VPN).");
  EXPECT_EQ(networkFailureCause(host::HostConfigurationStoreError::generationFailed(), "other"),
            "other");
  EXPECT_EQ(networkFailureCause(host::TrustedDeviceStoreError::keychainFailure(-4), "other"),
            "other");
}

}  // namespace
}  // namespace tw::app
