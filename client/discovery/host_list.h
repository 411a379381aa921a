// The hosts the viewer can connect to: paired hosts that announce themselves on the network,
// the address each pairing code named, and addresses the user typed for a paired host. Only a
// paired host's pin is ever used; an announcement merely says where a paired host is now, so a
// forged one can at worst point the viewer at a peer that fails the pin check.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/identity/paired_host_store.h"

namespace tw::client {

// One resolved DNS-SD service of type "_tellwind._udp".
struct Announcement {
  std::string instanceName;  // "Tellwind-" and 12 digits of the host id
  std::string hostId;        // TXT "host_id"
  std::string address;       // TXT "address": where the host's listener is bound
  std::uint16_t port = 0;    // the service's port
  friend bool operator==(const Announcement&, const Announcement&) = default;
};

// The announcement a resolved service carries, from its TXT entries ("key=value" each) and port;
// nullopt unless "v" is "1", "host_id" is 64 lowercase hexadecimal digits, "address" is a
// private IPv4 address (10/8, 172.16/12, 192.168/16) and the port is not 0 - the only
// announcements a host makes.
[[nodiscard]] std::optional<Announcement> announcementFromTxt(
    const std::string& instanceName, const std::vector<std::string>& txtEntries,
    std::uint16_t port);

// Dotted IPv4 in one of the three private ranges, four plain decimal octets.
[[nodiscard]] bool isPrivateIpv4(const std::string& address);

struct HostEntry {
  enum class Source { announced, typed, pairingCode };
  Source source = Source::announced;
  std::string name;
  std::string hostId;
  std::string address;
  std::uint16_t port = 0;
  std::string tlsPin;  // from the paired host, never from the network
  friend bool operator==(const HostEntry&, const HostEntry&) = default;
};

// Not thread-safe: the viewer feeds it on its main thread.
class HostList {
 public:
  void setPairedHosts(std::vector<PairedHost> hosts);
  // `key` names one browse result (interface, protocol, instance name); a later call with the
  // same key replaces it.
  void announcementResolved(const std::string& key, Announcement announcement);
  void announcementRemoved(const std::string& key);
  // Every announcement gone (the daemon went away).
  void clearAnnouncements();
  // An address the user typed for a paired host. False when the host is not paired.
  bool addTypedAddress(const std::string& hostId, const std::string& address, std::uint16_t port);
  // Where the host's pairing code said it listens; an address the user also typed stays typed.
  bool addPairingCodeAddress(const std::string& hostId, const std::string& address,
                             std::uint16_t port);
  void removeTypedAddress(const std::string& hostId, const std::string& address,
                          std::uint16_t port);

  // Online paired hosts first (one entry per host, however many interfaces announce it), then
  // the typed and pairing-code addresses of hosts that are still paired; each group ordered by
  // name, then address.
  [[nodiscard]] std::vector<HostEntry> entries() const;

 private:
  struct Typed {
    std::string hostId;
    std::string address;
    std::uint16_t port = 0;
    HostEntry::Source source = HostEntry::Source::typed;
  };
  bool addAddress(Typed address);
  [[nodiscard]] const PairedHost* paired(const std::string& hostId) const;

  std::vector<PairedHost> paired_;
  std::map<std::string, Announcement> announcements_;
  std::vector<Typed> typed_;
};

}  // namespace tw::client
