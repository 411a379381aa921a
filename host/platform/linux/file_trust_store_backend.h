// Secret items as private files, for hosts without a Secret Service.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "host/kit/stores/trust_store_data_backend.h"
#include "host/platform/linux/private_files.h"

namespace tw::platform::linux_ {

// One file per service and account, "<service>--<account>", in a directory created with
// mode 0700; files are 0600 and replaced atomically. A file or a directory that is not ours,
// or that group or others may access, is refused with insecureItem rather than trusted, and
// describeFailure() names it and what is wrong with it. Safe from any
// thread and any number of processes: each write is one rename or link.
class FileTrustStoreBackend final : public host::TrustStoreDataBackend {
 public:
  // nullopt when service or account is empty or holds characters other than letters,
  // digits, '.', '-' and '_', or starts with '.'.
  [[nodiscard]] static std::optional<FileTrustStoreBackend> create(
      std::filesystem::path directory, std::string_view service, std::string_view account,
      BeforeCommitHook beforeCommit = {});

  std::expected<std::optional<host::SecretBlob>, host::KeychainStatus> read() override;
  std::expected<void, host::KeychainStatus> replace(std::span<const std::uint8_t> blob) override;
  std::expected<void, host::KeychainStatus> add(std::span<const std::uint8_t> blob) override;
  std::string describeFailure(host::KeychainStatus status) override;

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  FileTrustStoreBackend(std::filesystem::path directory, std::filesystem::path file,
                        BeforeCommitHook beforeCommit)
      : directory_(std::move(directory)),
        file_(std::move(file)),
        beforeCommit_(std::move(beforeCommit)) {}

  std::filesystem::path directory_;
  std::filesystem::path file_;
  BeforeCommitHook beforeCommit_;
};

}  // namespace tw::platform::linux_
