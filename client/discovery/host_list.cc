/*
 * Turns resolved service records into checked announcements and merges them with paired hosts and
 * stored addresses into the list the viewer shows. announcementFromTxt and isPrivateIpv4 check a
 * record; HostList holds paired hosts set wholesale, announcements keyed by browse result, and
 * addresses from typing or a pairing code. entries() joins the last two against the paired hosts
 * at call time, so a host that is later unpaired drops out without its announcements or addresses
 * being removed.
 */
#include "client/discovery/host_list.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <tuple>

namespace tw::client {
namespace {

// Exactly 64 characters from 0-9 and a-f; uppercase hex is rejected.
bool isLowerHex64(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Takes 1 to 3 characters that from_chars must consume whole, and rejects values above 255: "08"
// gives 8, while "1a" and "256" give nullopt.
std::optional<int> octet(std::string_view piece) {
  if (piece.empty() || piece.size() > 3) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size() || value > 255) {
    return std::nullopt;
  }
  return value;
}

bool byNameThenAddress(const HostEntry& a, const HostEntry& b) {
  return std::tie(a.name, a.address, a.port) < std::tie(b.name, b.address, b.port);
}

}  // namespace

bool isPrivateIpv4(const std::string& address) {
  std::vector<int> octets;
  std::string_view rest = address;
  for (;;) {
    const std::size_t dot = rest.find('.');
    const auto value = octet(rest.substr(0, dot));
    if (!value) return false;
    octets.push_back(*value);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (octets.size() != 4) return false;
  return octets[0] == 10 || (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) ||
         (octets[0] == 192 && octets[1] == 168);
}

std::optional<Announcement> announcementFromTxt(const std::string& instanceName,
                                                const std::vector<std::string>& txtEntries,
                                                std::uint16_t port) {
  std::map<std::string, std::string> values;
  for (const std::string& entry : txtEntries) {
    // Entries without '=' are skipped; with "v=1" then "v=2", v reads "1".
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    // RFC 6763: only the first occurrence of a key counts.
    values.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  // A missing key reads as an empty string, which fails every check below.
  const auto value = [&](const char* key) {
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
  };
  Announcement announcement{instanceName, value("host_id"), value("address"), port};
  if (value("v") != "1" || !isLowerHex64(announcement.hostId) ||
      !isPrivateIpv4(announcement.address) || port == 0) {
    return std::nullopt;
  }
  return announcement;
}

void HostList::setPairedHosts(std::vector<PairedHost> hosts) { paired_ = std::move(hosts); }

void HostList::announcementResolved(const std::string& key, Announcement announcement) {
  announcements_[key] = std::move(announcement);
}

void HostList::announcementRemoved(const std::string& key) { announcements_.erase(key); }

void HostList::clearAnnouncements() { announcements_.clear(); }

bool HostList::addTypedAddress(const std::string& hostId, const std::string& address,
                               std::uint16_t port) {
  return addAddress({hostId, address, port, HostEntry::Source::typed});
}

bool HostList::addPairingCodeAddress(const std::string& hostId, const std::string& address,
                                     std::uint16_t port) {
  return addAddress({hostId, address, port, HostEntry::Source::pairingCode});
}

// Rejects unpaired hosts, empty addresses and port 0. A repeat of the same host, address and port
// adds nothing yet returns true; a typed repeat turns a pairing-code entry into a typed one, never
// the reverse.
bool HostList::addAddress(Typed address) {
  if (paired(address.hostId) == nullptr || address.address.empty() || address.port == 0) {
    return false;
  }
  const auto known = std::find_if(typed_.begin(), typed_.end(), [&](const Typed& entry) {
    return entry.hostId == address.hostId && entry.address == address.address &&
           entry.port == address.port;
  });
  if (known == typed_.end()) {
    typed_.push_back(std::move(address));
  } else if (address.source == HostEntry::Source::typed) {
    known->source = HostEntry::Source::typed;
  }
  return true;
}

void HostList::removeTypedAddress(const std::string& hostId, const std::string& address,
                                  std::uint16_t port) {
  // Removes a match whatever its source, pairing-code entries included.
  std::erase_if(typed_, [&](const Typed& entry) {
    return entry.hostId == hostId && entry.address == address && entry.port == port;
  });
}

// Linear search; the pointer points into paired_ and stays valid only until setPairedHosts
// replaces it.
const PairedHost* HostList::paired(const std::string& hostId) const {
  const auto found = std::find_if(paired_.begin(), paired_.end(),
                                  [&](const PairedHost& host) { return host.hostId == hostId; });
  return found == paired_.end() ? nullptr : &*found;
}

std::vector<HostEntry> HostList::entries() const {
  std::vector<HostEntry> online;
  std::set<std::string> seen;
  // The map is ordered by key, so the entry a host keeps does not depend on arrival order.
  for (const auto& [key, announcement] : announcements_) {
    const PairedHost* host = paired(announcement.hostId);
    // seen keeps the first announcement per host in key order; announcements of unpaired hosts are
    // dropped.
    if (host == nullptr || !seen.insert(announcement.hostId).second) continue;
    online.push_back({HostEntry::Source::announced, host->name, host->hostId, announcement.address,
                      announcement.port, host->tlsPin});
  }
  std::sort(online.begin(), online.end(), byNameThenAddress);
  std::vector<HostEntry> typed;
  // Stored addresses are not compared with announced ones, so a host can appear both online and
  // under a stored address.
  for (const Typed& entry : typed_) {
    const PairedHost* host = paired(entry.hostId);
    if (host == nullptr) continue;
    typed.push_back(
        {entry.source, host->name, host->hostId, entry.address, entry.port, host->tlsPin});
  }
  std::sort(typed.begin(), typed.end(), byNameThenAddress);
  online.insert(online.end(), typed.begin(), typed.end());
  return online;
}

}  // namespace tw::client
