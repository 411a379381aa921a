/*
 * Keeps the paired-host list as a versioned JSON document in one file under the store's directory.
 * load parses and validates the whole file, failing as corrupt on the first bad entry instead of
 * returning part of the list; remember and forget each load, edit the list in memory and save it
 * back through an atomic owner-only write, so a file that cannot be parsed is never overwritten.
 */
#include "client/identity/paired_host_store.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "client/identity/identity_files.h"

namespace tw::client {
namespace {

constexpr int kFileVersion = 1;

// Exactly 64 characters, each 0-9 or a-f; uppercase digits are rejected.
bool isLowerHex64(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::unexpected<IdentityStoreFailure> corrupt(const std::filesystem::path& file,
                                              std::string detail) {
  return std::unexpected(
      IdentityStoreFailure{IdentityStoreError::corrupt, file, std::move(detail)});
}

// The directory is ensured on every save, so the first remember works even before any identity
// files exist; the JSON is indented by two and ends with a newline.
std::expected<void, IdentityStoreFailure> save(const std::filesystem::path& directory,
                                               const std::filesystem::path& file,
                                               const std::vector<PairedHost>& hosts) {
  nlohmann::json list = nlohmann::json::array();
  for (const PairedHost& host : hosts) {
    list.push_back({{"host_id", host.hostId},
                    {"name", host.name},
                    {"address", host.address},
                    {"port", host.port},
                    {"tls_spki_sha256", host.tlsPin}});
  }
  const nlohmann::json document = {{"version", kFileVersion}, {"hosts", std::move(list)}};
  if (auto made = files::ensurePrivateDirectory(directory); !made) return made;
  return files::writePrivateFile(file, document.dump(2) + "\n");
}

}  // namespace

std::string defaultHostName(const std::string& hostId) {
  // substr stops at the end of the string, so an id shorter than 12 characters is used whole.
  return "Tellwind-" + hostId.substr(0, 12);
}

// Checks run in this order and only the first problem is reported; the address may be at most 253
// characters and a port of 0 is refused.
std::optional<std::string> pairedHostProblem(const PairedHost& host) {
  if (!isLowerHex64(host.hostId)) return "host_id is not 64 lowercase hexadecimal digits";
  if (!isLowerHex64(host.tlsPin)) return "tls_spki_sha256 is not 64 lowercase hexadecimal digits";
  if (host.tlsPin == std::string(64, '0')) return "tls_spki_sha256 is all zeros";
  if (host.address.empty() || host.address.size() > 253) return "address is empty or too long";
  if (host.port == 0) return "port is 0";
  return std::nullopt;
}

PairedHostStore::PairedHostStore(std::filesystem::path directory)
    : directory_(std::move(directory)) {}

std::expected<std::vector<PairedHost>, IdentityStoreFailure> PairedHostStore::load() const {
  const auto content = files::readIfPresent(file());
  if (!content) return std::unexpected(content.error());
  if (!*content) return std::vector<PairedHost>{};
  // Parsing runs without exceptions: malformed text gives a discarded value, reported as "not
  // JSON".
  const nlohmann::json document = nlohmann::json::parse(**content, nullptr, false);
  if (document.is_discarded()) return corrupt(file(), "not JSON");
  // A missing version reads as 0, so it fails the version check like any other wrong number.
  if (!document.is_object() || document.value("version", 0) != kFileVersion ||
      !document.contains("hosts") || !document["hosts"].is_array()) {
    return corrupt(file(), "not a version 1 list of hosts");
  }
  std::vector<PairedHost> hosts;
  for (const nlohmann::json& entry : document["hosts"]) {
    if (!entry.is_object()) return corrupt(file(), "a host entry is not an object");
    const auto text = [&](const char* key) -> std::optional<std::string> {
      const auto member = entry.find(key);
      if (member == entry.end() || !member->is_string()) return std::nullopt;
      return member->get<std::string>();
    };
    const auto port = entry.find("port");
    const auto hostId = text("host_id");
    const auto name = text("name");
    const auto address = text("address");
    const auto pin = text("tls_spki_sha256");
    // The port must be a non-negative integer no larger than 65535 before the cast to uint16_t, so
    // 70000, -1 or 80.5 is refused instead of wrapping.
    if (!hostId || !name || !address || !pin || port == entry.end() ||
        !port->is_number_unsigned() || port->get<std::uint64_t>() > 65535) {
      return corrupt(file(), "a host entry lacks a member or has one of the wrong type");
    }
    PairedHost host{*hostId, *name, *address,
                    static_cast<std::uint16_t>(port->get<std::uint64_t>()), *pin};
    if (const auto problem = pairedHostProblem(host)) return corrupt(file(), *problem);
    hosts.push_back(std::move(host));
  }
  return hosts;
}

std::expected<void, IdentityStoreFailure> PairedHostStore::remember(const PairedHost& host) {
  // The entry is validated before the file is read, so a bad entry is refused without touching the
  // file.
  if (const auto problem = pairedHostProblem(host)) {
    return corrupt(file(), "refused entry: " + *problem);
  }
  auto hosts = load();
  if (!hosts) return std::unexpected(hosts.error());
  const auto same = std::find_if(hosts->begin(), hosts->end(), [&](const PairedHost& known) {
    return known.hostId == host.hostId;
  });
  // Replacing in place keeps the host's position in the list; a new host goes at the end.
  if (same != hosts->end()) {
    *same = host;
  } else {
    hosts->push_back(host);
  }
  return save(directory_, file(), *hosts);
}

std::expected<void, IdentityStoreFailure> PairedHostStore::forget(const std::string& hostId) {
  auto hosts = load();
  if (!hosts) return std::unexpected(hosts.error());
  const auto before = hosts->size();
  std::erase_if(*hosts, [&](const PairedHost& known) { return known.hostId == hostId; });
  // When no entry matched nothing is written, so forgetting with no file present does not create
  // one.
  if (hosts->size() == before) return {};
  return save(directory_, file(), *hosts);
}

}  // namespace tw::client
