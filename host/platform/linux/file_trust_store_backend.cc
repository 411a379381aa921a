#include "host/platform/linux/file_trust_store_backend.h"

namespace tw::platform::linux_ {
namespace {

using host::KeychainStatus;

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
  auto file = directory / (std::string(service) + "--" + std::string(account));
  return FileTrustStoreBackend(std::move(directory), std::move(file), std::move(beforeCommit));
}

std::expected<std::optional<host::SecretBlob>, KeychainStatus> FileTrustStoreBackend::read() {
  auto content = readFile(file_, /*requirePrivate=*/true);
  if (!content) return std::unexpected(status(content.error()));
  return std::move(*content);
}

std::expected<void, KeychainStatus> FileTrustStoreBackend::replace(
    std::span<const std::uint8_t> blob) {
  if (auto made = ensurePrivateDirectory(directory_); !made) {
    return std::unexpected(KeychainStatus::unavailable);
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
  if (auto created = createFileOnce(file_, blob, beforeCommit_); !created) {
    return std::unexpected(status(created.error()));
  }
  return {};
}

}  // namespace tw::platform::linux_
