// The working-directory protocol of the operator-guided probes: the person and the probe
// talk only through small files, polled 200 ms apart on a monotonic clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/kit/host_values.h"

namespace tw::app {

// The probes' own failures, in this order.
enum class ManualWindowProbeError {
  invalidArguments,
  captureFailed,
  windowStillAvailable,
  timeout,
};

// A probe fails with its own error or with a service's failure passed through unchanged;
// the executable only needs to know that it failed, the log line says what.
struct ProbeFailure {
  std::optional<ManualWindowProbeError> probeError;
  std::string description;
};

[[nodiscard]] ProbeFailure probeFailure(ManualWindowProbeError error);
[[nodiscard]] std::string_view describe(ManualWindowProbeError error);

inline constexpr std::chrono::milliseconds kProbePollInterval{200};
inline constexpr int kFileWaitAttempts = 1500;    // five minutes of polls
inline constexpr int kPictureWaitAttempts = 150;  // thirty seconds after the first check

// Sleeps on the monotonic clock; tests pass one that only records.
using ProbeSleep = std::function<void(std::chrono::milliseconds)>;
[[nodiscard]] ProbeSleep monotonicSleep();

// Returns when a file exists at path, checking up to attempts times with a poll interval
// between checks; timeout after the last sleep, or at once for zero attempts.
[[nodiscard]] std::expected<void, ManualWindowProbeError> waitForFile(
    const std::filesystem::path& path, int attempts, const ProbeSleep& sleep);

// The decimal integer of a selection file: white space and line breaks around it are
// ignored, one leading sign is accepted. nullopt for anything else.
[[nodiscard]] std::optional<long long> parseSelectionNumber(std::string_view text);
// The index it names when 0 <= number < count.
[[nodiscard]] std::optional<std::size_t> selectionIndex(std::string_view text, std::size_t count);

// Reads a whole file; nullopt when it cannot be read.
[[nodiscard]] std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Writes the whole file through a temporary file in the same directory and a rename, so
// a reader never sees half a line. Does not create the directory.
[[nodiscard]] std::expected<void, std::string> writeFileAtomically(
    const std::filesystem::path& path, std::string_view content);

// Appends to the file, creating it when absent. Failures are the caller's to ignore.
bool appendToFile(const std::filesystem::path& path, std::string_view content);

// "windows.tsv": index, tab, descriptor id, tab, title, line feed per window.
[[nodiscard]] std::string windowsTable(const std::vector<tw::host::HostWindowDescriptor>& windows);

}  // namespace tw::app
