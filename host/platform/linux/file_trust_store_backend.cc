/*
 * Stores one secret blob per service and account as a file in one directory, mapping the
 * private-file helpers' errors onto keychain statuses. create checks the names and builds the
 * path. read, replace and add each check the directory's privacy before trusting or writing the
 * file; add refuses an existing file and replace overwrites it. describeFailure turns a status
 * into a German message, inspecting the directory and file again to name what is not private.
 */
#include "host/platform/linux/file_trust_store_backend.h"

namespace tw::platform::linux_ {
namespace {

using host::KeychainStatus;

// The leading-dot rule keeps hidden names and '..' out, and since '/' is not allowed a name cannot
// leave the directory. For example 'app.v2' passes, while '.x', 'a b' and '' fail.
bool isSafeName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

KeychainStatus status(PrivateFileError error) {
  switch (error) {
    case PrivateFileError::exists:
      return KeychainStatus::duplicateItem;
    case PrivateFileError::insecure:
      return KeychainStatus::insecureItem;
    case PrivateFileError::io:
      break;
  }
  return KeychainStatus::ioFailure;
}

}  // namespace

std::optional<FileTrustStoreBackend> FileTrustStoreBackend::create(std::filesystem::path directory,
                                                                   std::string_view service,
                                                                   std::string_view account,
                                                                   BeforeCommitHook beforeCommit) {
  if (!isSafeName(service) || !isSafeName(account) || !directory.is_absolute()) {
    return std::nullopt;
  }
  // With service 'app' and account 'host' the file is '<directory>/app--host'.
  auto file = directory / (std::string(service) + "--" + std::string(account));
  return FileTrustStoreBackend(std::move(directory), std::move(file), std::move(beforeCommit));
}

std::expected<std::optional<host::SecretBlob>, KeychainStatus> FileTrustStoreBackend::read() {
  auto content = readFile(file_, /*requirePrivate=*/true);
  if (!content) return std::unexpected(status(content.error()));
  // A private file in a directory others may change is not private either; a missing file
  // needs no directory to be trusted.
  if (*content) {
    if (auto checked = checkPrivateDirectory(directory_); !checked) {
      return std::unexpected(status(checked.error()));
    }
  }
  // A missing file is a success holding nullopt, so callers can tell an absent item from a
  // failure.
  return std::move(*content);
}

std::expected<void, KeychainStatus> FileTrustStoreBackend::replace(
    std::span<const std::uint8_t> blob) {
  // Any failure to create the directory reports unavailable whatever its cause. The privacy check
  // after it catches a directory that already existed but is shared.
  if (auto made = ensurePrivateDirectory(directory_); !made) {
    return std::unexpected(KeychainStatus::unavailable);
  }
  if (auto checked = checkPrivateDirectory(directory_); !checked) {
    return std::unexpected(status(checked.error()));
  }
  if (auto replaced = replaceFile(file_, blob, beforeCommit_); !replaced) {
    return std::unexpected(status(replaced.error()));
  }
  return {};
}

std::expected<void, KeychainStatus> FileTrustStoreBackend::add(std::span<const std::uint8_t> blob) {
  if (auto made = ensurePrivateDirectory(directory_); !made) {
    return std::unexpected(KeychainStatus::unavailable);
  }
  if (auto checked = checkPrivateDirectory(directory_); !checked) {
    return std::unexpected(status(checked.error()));
  }
  // createFileOnce fails with exists when the file is already there, which becomes duplicateItem.
  if (auto created = createFileOnce(file_, blob, beforeCommit_); !created) {
    return std::unexpected(status(created.error()));
  }
  return {};
}

std::string FileTrustStoreBackend::describeFailure(KeychainStatus failure) {
  // The numeric status ends every message except the default case.
  const auto code = " (Status " + std::to_string(host::statusCode(failure)) + ")";
  switch (failure) {
    case KeychainStatus::insecureItem:
      // Looked at afresh: the directory first, since a private file in a shared directory
      // is not private either.
      if (auto what = describeNotPrivate(directory_, /*isDirectory=*/true)) {
        return "Der Ordner " + directory_.string() + " " + *what + "; die Dateien darin werden " +
               "nicht verwendet" + code + ".";
      }
      if (auto what = describeNotPrivate(file_, /*isDirectory=*/false)) {
        return "Die Datei " + file_.string() + " " + *what + "; sie wird nicht verwendet" + code +
               ".";
      }
      return "Die Datei " + file_.string() + " ist nicht privat" + code + ".";
    case KeychainStatus::unavailable:
      return "Der Ordner " + directory_.string() + " konnte nicht angelegt werden" + code + ".";
    case KeychainStatus::ioFailure:
      return "Die Datei " + file_.string() + " konnte nicht gelesen oder geschrieben werden" +
             code + ".";
    default:
      return "Die Datei " + file_.string() + ": " + host::describeKeychainStatus(failure);
  }
}

}  // namespace tw::platform::linux_
