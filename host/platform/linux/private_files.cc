/*
 * Provides private file storage on Linux through POSIX calls: creating and checking owner-only
 * directories, reading files without following symbolic links, and replacing or creating files
 * atomically. replaceFile and createFileOnce both write the content into a synced temporary file
 * beside the target through writeTemporary. They then put it in place with rename or link and
 * fsync the parent directory, so the new name survives a crash. DirectoryLock keeps an exclusive
 * flock on a directory descriptor for callers that read, change and rewrite a file under it.
 * Failures come back as io (a system call failed), insecure (wrong type, owner or mode) or exists
 * (the name is taken).
 */
#include "host/platform/linux/private_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace tw::platform::linux_ {
namespace {

// Owns one descriptor, negative meaning none, and closes it on destruction unless close() already
// did so; copying is deleted so that the descriptor is closed only once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closes now and reports whether the close succeeded (a deferred write error shows here).
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// A single write may accept fewer bytes than asked: if the first call takes 16384 of 20000, the
// loop resumes at that offset with 3616 left. EINTR is retried and any other error gives false.
bool writeAll(int fd, std::span<const std::uint8_t> content) {
  std::size_t written = 0;
  while (written < content.size()) {
    const auto n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// fsync on the directory itself makes the new directory entry from a rename or link durable; a
// directory that cannot be opened counts as a failure.
bool syncDirectory(const std::filesystem::path& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() && ::fsync(fd.get()) == 0;
}

// A fully written and synced temporary file beside `file`; its path, or nullopt.
std::optional<std::string> writeTemporary(const std::filesystem::path& file,
                                          std::span<const std::uint8_t> content) {
  // For /d/settings.json this gives /d/.settings.json.XXXXXX, and mkostemp rewrites the six X's in
  // place, so the string must be mutable. Keeping the file in the same directory lets rename and
  // link stay within one filesystem.
  std::string path = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  FileDescriptor fd(::mkostemp(path.data(), O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  // The mode is set before any content is written. close() is checked as well because a deferred
  // write error only shows there; on any failure the partial file is unlinked.
  const bool ok = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), content) &&
                  ::fsync(fd.get()) == 0 && fd.close();
  if (!ok) {
    ::unlink(path.c_str());
    return std::nullopt;
  }
  return path;
}

}  // namespace

std::expected<void, PrivateFileError> ensurePrivateDirectory(
    const std::filesystem::path& directory) {
  // An empty path has no components to iterate, so it is rejected up front.
  if (directory.empty()) return std::unexpected(PrivateFileError::io);
  std::filesystem::path partial;
  // For a/b/c it tries mkdir on a, then a/b, then a/b/c; EEXIST is tolerated at each level, so
  // existing directories keep their mode.
  for (const auto& part : directory) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(PrivateFileError::io);
    }
  }
  struct stat info {};
  // EEXIST is also returned for a file of that name, so stat confirms that the final path really
  // is a directory.
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return std::unexpected(PrivateFileError::io);
  }
  return {};
}

std::expected<void, PrivateFileError> checkPrivateDirectory(
    const std::filesystem::path& directory) {
  struct stat info {};
  // lstat does not follow a symbolic link, so a link fails S_ISDIR and is reported as insecure.
  if (::lstat(directory.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(PrivateFileError::io);
  }
  // Any group or other bit fails: mode 0750 & 077 is 050, which is not zero.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return std::unexpected(PrivateFileError::insecure);
  }
  return {};
}

std::optional<std::string> describeNotPrivate(const std::filesystem::path& path, bool isDirectory) {
  struct stat info {};
  // Any lstat failure, not only a missing path, yields nullopt.
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISLNK(info.st_mode)) return "ist ein symbolischer Verweis";
  if (isDirectory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
    return isDirectory ? "ist kein Ordner" : "ist keine gewöhnliche Datei";
  }
  if (info.st_uid != ::geteuid()) {
    return "gehört nicht diesem Benutzer (Eigentümer " + std::to_string(info.st_uid) + ")";
  }
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    // Only the permission bits are printed, as four octal digits: st_mode 0100644 & 07777 gives
    // "0644".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string("ist für andere zugänglich (Modus ") + mode + ", erwartet " +
           (isDirectory ? "0700" : "0600") + ")";
  }
  return std::nullopt;
}

std::expected<std::optional<std::vector<std::uint8_t>>, PrivateFileError> readFile(
    const std::filesystem::path& file, bool requirePrivate) {
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, which is mapped to insecure even without
  // requirePrivate. fstat then checks the very file that was opened and will be read.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) return std::unexpected(PrivateFileError::insecure);
    return std::unexpected(PrivateFileError::io);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(PrivateFileError::io);
  if (!S_ISREG(info.st_mode)) return std::unexpected(PrivateFileError::insecure);
  if (requirePrivate && (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)) {
    return std::unexpected(PrivateFileError::insecure);
  }
  std::vector<std::uint8_t> content;
  std::uint8_t buffer[16384];
  // Reads in 16 KiB chunks until read returns 0, retrying on EINTR.
  while (true) {
    const auto n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PrivateFileError::io);
    }
    if (n == 0) break;
    content.insert(content.end(), buffer, buffer + n);
  }
  return content;
}

std::expected<void, PrivateFileError> replaceFile(const std::filesystem::path& file,
                                                  std::span<const std::uint8_t> content,
                                                  const BeforeCommitHook& beforeCommit) {
  const auto temporary = writeTemporary(file, content);
  if (!temporary) return std::unexpected(PrivateFileError::io);
  if (beforeCommit) beforeCommit();
  // rename swaps the name atomically. If only the directory sync fails afterwards, the new content
  // is already in place although io is returned.
  if (::rename(temporary->c_str(), file.c_str()) != 0) {
    ::unlink(temporary->c_str());
    return std::unexpected(PrivateFileError::io);
  }
  if (!syncDirectory(file.parent_path())) return std::unexpected(PrivateFileError::io);
  return {};
}

std::expected<void, PrivateFileError> createFileOnce(const std::filesystem::path& file,
                                                     std::span<const std::uint8_t> content,
                                                     const BeforeCommitHook& beforeCommit) {
  const auto temporary = writeTemporary(file, content);
  if (!temporary) return std::unexpected(PrivateFileError::io);
  if (beforeCommit) beforeCommit();
  // link() fails with EEXIST when the name is taken, atomically, unlike a check followed
  // by a rename.
  const int linked = ::link(temporary->c_str(), file.c_str());
  // errno is saved before unlink can overwrite it. The temporary name is removed in every case,
  // and after a successful link the content stays reachable under the new name.
  const int linkError = errno;
  ::unlink(temporary->c_str());
  if (linked != 0) {
    return std::unexpected(linkError == EEXIST ? PrivateFileError::exists : PrivateFileError::io);
  }
  if (!syncDirectory(file.parent_path())) return std::unexpected(PrivateFileError::io);
  return {};
}

std::expected<DirectoryLock, PrivateFileError> DirectoryLock::acquire(
    const std::filesystem::path& directory) {
  // flock blocks until every other holder lets go, retrying on EINTR. The descriptor is closed on
  // failure, and on success the returned lock owns it.
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(PrivateFileError::io);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return std::unexpected(PrivateFileError::io);
    }
  }
  return DirectoryLock(fd);
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace tw::platform::linux_
