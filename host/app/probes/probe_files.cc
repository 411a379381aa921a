/*
 * Covers the file side of the operator-guided probes: waiting for files the person creates,
 * reading the index they write into a selection file, and writing or appending the probe's own
 * files. The first column of windowsTable is the same index that selectionIndex later accepts.
 * Both writers go through writeAll, so short writes and interrupted calls still deliver every
 * byte.
 */
#include "host/app/probes/probe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace tw::app {

ProbeFailure probeFailure(ManualWindowProbeError error) {
  return ProbeFailure{error, std::string(describe(error))};
}

std::string_view describe(ManualWindowProbeError error) {
  switch (error) {
    case ManualWindowProbeError::invalidArguments:
      return "ungültige Auswahl";
    case ManualWindowProbeError::captureFailed:
      return "Aufnahme fehlgeschlagen";
    case ManualWindowProbeError::windowStillAvailable:
      return "Fenster weiterhin verfügbar";
    case ManualWindowProbeError::timeout:
      return "Zeitüberschreitung beim Warten auf eine Datei";
  }
  // Reached only for a value outside the four enumerators, such as one cast from an integer.
  return "unbekannter Fehler";
}

ProbeSleep monotonicSleep() {
  return [](std::chrono::milliseconds duration) {
    // sleep_for measures on the steady clock.
    std::this_thread::sleep_for(duration);
  };
}

std::expected<void, ManualWindowProbeError> waitForFile(const std::filesystem::path& path,
                                                        int attempts, const ProbeSleep& sleep) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::error_code error;
    // The error_code overload keeps a failing check from throwing. Such a check counts as an
    // absent file, and the loop goes on.
    if (std::filesystem::exists(path, error)) return {};
    // A sleep follows every unsuccessful check, the last one included. So 1500 attempts take about
    // 1500 * 200 ms = 300 s before the timeout.
    sleep(kProbePollInterval);
  }
  return std::unexpected(ManualWindowProbeError::timeout);
}

std::optional<long long> parseSelectionNumber(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars itself accepts a leading minus, so a second sign, as in "+-3" or "--3", is rejected
  // here instead of parsed.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  long long magnitude = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // Trailing characters ("12a") or a magnitude beyond long long give nullopt. " -12\n" is trimmed
  // to "-12", parsed as 12 and negated to -12.
  if (status != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -magnitude : magnitude;
}

std::optional<std::size_t> selectionIndex(std::string_view text, std::size_t count) {
  const auto number = parseSelectionNumber(text);
  // With count 3, "2" gives index 2, while "3" and "-1" give nullopt. The sign test comes first,
  // so the unsigned cast only sees non-negative numbers.
  if (!number || *number < 0 || static_cast<unsigned long long>(*number) >= count) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(*number);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  std::ostringstream content;
  content << stream.rdbuf();
  if (stream.bad()) return std::nullopt;
  return std::move(content).str();
}

namespace {

bool writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    // write may take fewer bytes than asked; the loop drops what was written and retries with the
    // rest.
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& path,
                                                     std::string_view content) {
  // mkstemp replaces the six X in place. The temporary lies beside the target, so the rename stays
  // within one file system and swaps the file whole.
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return std::unexpected(path.string() + ": " + std::strerror(errno));
  // mkstemp creates 0600; the probe's files are for the person at the machine.
  (void)::fchmod(fd, 0644);
  const bool written = writeAll(fd, content);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // errno is read before unlink can overwrite it, so the message names the failed write, close
    // or rename.
    const std::string reason = std::strerror(errno);
    ::unlink(temporary.c_str());
    return std::unexpected(path.string() + ": " + reason);
  }
  return {};
}

bool appendToFile(const std::filesystem::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = writeAll(fd, content);
  // The descriptor is closed even after a failed write; true needs both the write and the close to
  // succeed.
  return ::close(fd) == 0 && written;
}

std::string windowsTable(const std::vector<tw::host::HostWindowDescriptor>& windows) {
  std::string table;
  for (std::size_t index = 0; index < windows.size(); ++index) {
    table += std::to_string(index);
    table += '\t';
    table += windows[index].id;
    table += '\t';
    table += windows[index].title;
    table += '\n';
  }
  return table;
}

}  // namespace tw::app
