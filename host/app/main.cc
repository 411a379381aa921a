// tellwind-host: the menu-bar application without options, a command-line tool with one.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/app/command_line.h"
#include "host/app/command_line_mode.h"
#include "host/app/graphical_session.h"
#include "host/app/host_environment.h"
#include "host/app/menu_bar_mode.h"
#include "host/app/termination_signals.h"
#include "host/kit/stores/live_host_configuration.h"

int main(int argc, char** argv) {
  using namespace tw::app;
  const CommandLine commandLine = CommandLine::fromMain(argc, argv);
  if (commandLine.asksForHelp()) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (commandLine.asksForVersion()) {
    const auto bundle = tw::host::projectBundleInformation();
    std::printf("tellwind-host %s (Build %s)\n", bundle.shortVersion.value_or("?").c_str(),
                bundle.build.value_or("?").c_str());
    return 0;
  }

  auto logger = std::make_shared<tw::host::ConsoleHostLogger>();
  if (!commandLine.isCommandLineMode()) {
    if (const auto unknown = commandLine.unknownOptions(); !unknown.empty()) {
      std::string names;
      for (const auto& option : unknown) names += (names.empty() ? "" : ", ") + option;
      logger->info("Warnung: unbekannte Option ignoriert: " + names +
                   "; ohne eine Option aus tellwind-host --help startet die Menüleisten-App");
    }
    if (!hasGraphicalSession(std::getenv)) {
      logger->error(kNoGraphicalSessionMessage);
      return 1;
    }
  }
  if (!blockTerminationSignals()) {
    logger->error("Signalbehandlung konnte nicht eingerichtet werden");
    return 1;
  }
  // Frame buffers of a few MiB come and go at frame rate: keep them in the heap instead of
  // mapping, faulting and trimming fresh pages for every frame.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);

  HostEnvironment environment = makeHostEnvironment(logger);
  if (commandLine.isCommandLineMode()) return runCommandLineMode(commandLine, environment);
  return runMenuBarMode(argc, argv, environment);
}
