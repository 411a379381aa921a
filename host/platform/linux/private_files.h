// Files only this user may read, replaced atomically: the file store and the settings.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tw::platform::linux_ {

enum class PrivateFileError : std::uint8_t {
  io,        // a system call failed
  exists,    // createOnce: the file is there already
  insecure,  // not a regular file of ours, or readable or writable by others
};

// Creates the directory and any missing parents, each new one with mode 0700. An existing
// directory is left as it is.
[[nodiscard]] std::expected<void, PrivateFileError> ensurePrivateDirectory(
    const std::filesystem::path& directory);

// Whether an existing directory is private: owned by this user, no access for group or
// others, not a symbolic link. A missing directory passes (nothing is stored in it yet).
[[nodiscard]] std::expected<void, PrivateFileError> checkPrivateDirectory(
    const std::filesystem::path& directory);

// What makes `path` (a file, or with `isDirectory` a directory) not private, as German
// words after its name ("ist für andere zugänglich (Modus 0644)"); nullopt when it is private
// or missing.
[[nodiscard]] std::optional<std::string> describeNotPrivate(const std::filesystem::path& path,
                                                            bool isDirectory);

// nullopt when the file does not exist. With `requirePrivate`, a file that is not a regular
// file owned by this user, or that group or others may access, or a symbolic link, is
// refused with insecure and not read.
[[nodiscard]] std::expected<std::optional<std::vector<std::uint8_t>>, PrivateFileError> readFile(
    const std::filesystem::path& file, bool requirePrivate);

// Called after the new content is written and synced, just before it takes the file's
// place; tests use it to stop there as a crash would.
using BeforeCommitHook = std::function<void()>;

// Writes a temporary file (mode 0600) beside `file`, syncs it, renames it over `file` and
// syncs the directory: a reader sees the old content or the new one, never a mix, also
// after a crash.
[[nodiscard]] std::expected<void, PrivateFileError> replaceFile(
    const std::filesystem::path& file, std::span<const std::uint8_t> content,
    const BeforeCommitHook& beforeCommit = {});

// As replaceFile, but links the temporary file into place only when `file` does not exist
// (exists otherwise), so that of two processes exactly one creates it.
[[nodiscard]] std::expected<void, PrivateFileError> createFileOnce(
    const std::filesystem::path& file, std::span<const std::uint8_t> content,
    const BeforeCommitHook& beforeCommit = {});

// An exclusive advisory lock on a directory, held until destruction; serialises
// read-modify-write sequences of several processes.
class DirectoryLock {
 public:
  [[nodiscard]] static std::expected<DirectoryLock, PrivateFileError> acquire(
      const std::filesystem::path& directory);
  DirectoryLock(DirectoryLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DirectoryLock& operator=(DirectoryLock&&) = delete;
  ~DirectoryLock();

 private:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tw::platform::linux_
