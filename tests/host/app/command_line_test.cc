#include "host/app/command_line.h"

#include <gtest/gtest.h>

namespace tw::app {
namespace {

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

TEST(CommandLineTest, HelpAndVersionNeverOverrideATableOption) {
  EXPECT_TRUE(CommandLine({"--help"}).asksForHelp());
  EXPECT_TRUE(CommandLine({"-h"}).asksForHelp());
  EXPECT_TRUE(CommandLine({"--version"}).asksForVersion());
  EXPECT_FALSE(CommandLine({"--help", "--permission-status"}).asksForHelp());
  EXPECT_FALSE(CommandLine({"--version", "--smoke-test"}).asksForVersion());
}

}  // namespace
}  // namespace tw::app
