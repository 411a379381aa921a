/*
 * POSIX file helpers for the identity directory: creating it owner-only, reading a whole file
 * while telling absence apart from failure, and replacing a file through a synced temporary and a
 * rename. Every error becomes an unavailable IdentityStoreFailure carrying the path and the
 * strerror text.
 */
#include "client/identity/identity_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tw::client::files {
namespace {

IdentityStoreFailure failure(const std::filesystem::path& path, const std::string& what,
                             int error) {
  return {IdentityStoreError::unavailable, path, what + ": " + std::strerror(error)};
}

}  // namespace

std::expected<void, IdentityStoreFailure> ensurePrivateDirectory(
    const std::filesystem::path& directory) {
  std::error_code error;
  // An existing directory is not an error here, so the chmod below also tightens a directory
  // created earlier with wider permissions.
  std::filesystem::create_directories(directory, error);
  if (error) {
    return std::unexpected(IdentityStoreFailure{IdentityStoreError::unavailable, directory,
                                                "cannot create: " + error.message()});
  }
  // The directory holds private keys: nobody but the owner lists or opens it.
  if (::chmod(directory.c_str(), 0700) != 0) {
    return std::unexpected(failure(directory, "cannot restrict to 0700", errno));
  }
  return {};
}

std::expected<std::optional<std::string>, IdentityStoreFailure> readIfPresent(
    const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file yields an empty optional; an empty file yields an engaged empty string.
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(failure(file, "cannot open", errno));
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // Interrupted reads are retried; errno is saved before close can change it.
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(failure(file, "cannot read", error));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return std::optional<std::string>{std::move(content)};
}

std::expected<void, IdentityStoreFailure> writePrivateFile(const std::filesystem::path& file,
                                                           const std::string& content) {
  // The temporary sits in the target's own directory, so the rename below stays within one
  // filesystem; mkostemp replaces the six X characters in place.
  std::string temporary = file.string() + ".XXXXXX";
  // mkstemp creates the file 0600.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure(file, "cannot create a temporary file", errno));
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t put = ::write(fd, content.data() + written, content.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return std::unexpected(failure(file, "cannot write", error));
    }
    written += static_cast<std::size_t>(put);
  }
  // fchmod sets 0600 whatever the umask was, and fsync puts the content on disk before the rename
  // makes it visible under the target name.
  if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(failure(file, "cannot finish writing", error));
  }
  ::close(fd);
  // On any failure the temporary is unlinked and the target keeps its old content.
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(failure(file, "cannot replace", error));
  }
  return {};
}

}  // namespace tw::client::files
