// Small file helpers of the viewer's data directory: whole-file reads, and writes that replace a
// file atomically with owner-only permissions.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "client/identity/viewer_identity.h"

namespace tw::client::files {

// Creates the directory (and its parents) and leaves it 0700.
[[nodiscard]] std::expected<void, IdentityStoreFailure> ensurePrivateDirectory(
    const std::filesystem::path& directory);

// nullopt when the file does not exist; a failure when it exists but cannot be read.
[[nodiscard]] std::expected<std::optional<std::string>, IdentityStoreFailure> readIfPresent(
    const std::filesystem::path& file);

// Writes a temporary file beside the target (0600), flushes it to disk and renames it over the
// target, so a reader sees either the old or the new content.
[[nodiscard]] std::expected<void, IdentityStoreFailure> writePrivateFile(
    const std::filesystem::path& file, const std::string& content);

}  // namespace tw::client::files
