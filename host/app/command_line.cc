/*
 * Stores the process arguments and answers every question about them by exact string search.
 * fromMain drops the program name. Every query goes through firstIndex, and options are found by
 * their spelling in kHostOptions, so has, value and isCommandLineMode all use the same text. The
 * help and version checks first rule out command-line mode. unknownOptions checks the arguments
 * that start with "--" against the same table.
 */
#include "host/app/command_line.h"

#include <algorithm>

namespace tw::app {

CommandLine::CommandLine(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

CommandLine CommandLine::fromMain(int argc, char** argv) {
  std::vector<std::string> arguments;
  // Starts at 1 so argv[0], the program name, never becomes an argument; an argc of 1 yields an
  // empty list.
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return CommandLine(std::move(arguments));
}

// Linear scan of the table; an option missing from it yields an empty view.
std::string_view spelling(HostOption option) {
  for (const auto& entry : kHostOptions) {
    if (entry.option == option) return entry.text;
  }
  return {};
}

// Only the first equal argument counts, so a repeated option is found, and takes its value, at its
// first occurrence.
std::optional<std::size_t> CommandLine::firstIndex(std::string_view text) const {
  const auto found = std::find(arguments_.begin(), arguments_.end(), text);
  if (found == arguments_.end()) return std::nullopt;
  return static_cast<std::size_t>(found - arguments_.begin());
}

bool CommandLine::has(HostOption option) const { return firstIndex(spelling(option)).has_value(); }

std::optional<std::string> CommandLine::value(HostOption option) const {
  const auto index = firstIndex(spelling(option));
  // The bound check covers an option that is the last argument: for {"--live-video-config"} the
  // index is 0 and 0 + 1 >= 1, so the result is nullopt.
  if (!index || *index + 1 >= arguments_.size()) return std::nullopt;
  return arguments_[*index + 1];
}

bool CommandLine::isCommandLineMode() const {
  return std::any_of(kHostOptions.begin(), kHostOptions.end(),
                     [this](const HostOptionSpelling& entry) { return has(entry.option); });
}

bool CommandLine::asksForHelp() const {
  // Each optional converts to bool, so either spelling anywhere counts; for {"--smoke-test",
  // "--help"} the line is in command-line mode and help is not answered.
  return !isCommandLineMode() && (firstIndex("--help") || firstIndex("-h"));
}

bool CommandLine::asksForVersion() const {
  return !isCommandLineMode() && firstIndex("--version").has_value();
}

std::vector<std::string> CommandLine::unknownOptions() const {
  std::vector<std::string> unknown;
  for (const auto& argument : arguments_) {
    // Skips arguments of two characters or fewer (so "--" and "-h"), anything without a leading
    // "--", and the two options answered outside the table.
    if (argument.size() <= 2 || !argument.starts_with("--") || argument == "--help" ||
        argument == "--version") {
      continue;
    }
    // Exact comparison, so "--smoke-test=1" is reported as unknown.
    const bool known =
        std::any_of(kHostOptions.begin(), kHostOptions.end(),
                    [&](const HostOptionSpelling& entry) { return entry.text == argument; });
    // An unknown option given twice is reported twice.
    if (!known) unknown.push_back(argument);
  }
  return unknown;
}

std::string usageText() {
  return "Aufruf: tellwind-host [OPTION]\n"
         "Ohne Option startet morvik Tellwind Host als Anwendung im Infobereich der Leiste.\n"
         "\n"
         "  --live-video-config DATEI         Live-Videohost ohne Oberfläche mit dieser "
         "Konfiguration\n"
         "  --window-discovery-manual VERZ    geführte Prüfung der Fensterliste\n"
         "  --single-window-capture-manual VERZ  geführte Prüfung der Einzelfensteraufnahme\n"
         "  --input-injection-manual VERZ     geführte Prüfung der Eingabeeinspeisung\n"
         "  --smoke-test                      Kern-Laufzeit starten und wieder beenden\n"
         "  --request-screen-recording        Bildschirmaufnahme-Berechtigung anfragen\n"
         "  --request-accessibility           Bedienungshilfen-Berechtigung anfragen\n"
         "  --request-permissions             beide Berechtigungen anfragen\n"
         "  --permission-status               Stand der Berechtigungen ausgeben\n"
         "  --readiness-status                ausgeben, ob der Host starten könnte\n"
         "  --help                            diese Hilfe\n"
         "  --version                         Version ausgeben\n"
         "\n"
         "Exit-Status: 0 bei Erfolg, 1 bei einem Fehler.\n";
}

}  // namespace tw::app
