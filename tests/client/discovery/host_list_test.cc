/*
 * Checks how announcements are read and how HostList merges paired hosts with what is heard and
 * typed. announcementFromTxt accepts only a version 1 TXT record with a well-formed host id, a
 * private IPv4 address and a nonzero port. HostList offers an entry only for a paired host that is
 * announced or given an address by hand or by pairing code. Each entry carries that host's stored
 * pin.
 */
#include "client/discovery/host_list.h"

#include <gtest/gtest.h>

namespace tw::client {
namespace {

// Host ids are 64 lowercase hex digits; kStranger is never paired.
const std::string kHostA = "0123456789ab" + std::string(52, 'a');
const std::string kHostB = "fedcba987654" + std::string(52, 'b');
const std::string kStranger = std::string(64, 'c');

// Each paired host gets a pin of 64 copies of pinDigit, so a test can tell whose pin an entry
// carries.
PairedHost paired(const std::string& id, char pinDigit) {
  return PairedHost{id, defaultHostName(id), "10.77.0.1", 47820, std::string(64, pinDigit)};
}

std::vector<std::string> txt(const std::string& id, const std::string& address,
                             const std::string& version = "1") {
  return {"v=" + version, "host_id=" + id, "address=" + address};
}

TEST(Announcement, OnlyAHostsOwnTxtRecordIsTaken) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::uint16_t port;
    bool taken;
  };
  // Entry order and unknown entries do not matter and the first v entry decides. The version must
  // be 1, the host id 64 lowercase hex digits, the address a private dotted IPv4 and the port
  // nonzero. Every entry needs an '='.
  const Case cases[] = {
      {"as a host announces", txt(kHostA, "10.77.0.1"), 47820, true},
      {"entries in another order", {"address=192.168.1.20", "host_id=" + kHostA, "v=1"}, 1, true},
      {"an extra entry", {"v=1", "host_id=" + kHostA, "address=172.16.0.1", "x=y"}, 9, true},
      {"first of two versions counts",
       {"v=1", "v=2", "host_id=" + kHostA, "address=10.0.0.1"},
       9,
       true},
      {"version 2", txt(kHostA, "10.77.0.1", "2"), 47820, false},
      {"no version", {"host_id=" + kHostA, "address=10.77.0.1"}, 47820, false},
      {"upper-case host id", txt(std::string(64, 'A'), "10.77.0.1"), 47820, false},
      {"63-digit host id", txt(std::string(63, 'a'), "10.77.0.1"), 47820, false},
      {"public address", txt(kHostA, "8.8.8.8"), 47820, false},
      {"three octets", txt(kHostA, "10.0.0"), 47820, false},
      {"octet 256", txt(kHostA, "10.0.0.256"), 47820, false},
      {"host name instead of address", txt(kHostA, "tellwind.local"), 47820, false},
      {"port 0", txt(kHostA, "10.77.0.1"), 0, false},
      {"key without value", {"v", "host_id=" + kHostA, "address=10.77.0.1"}, 47820, false},
  };
  for (const Case& c : cases) {
    const auto announcement = announcementFromTxt("Tellwind-0123456789ab", c.entries, c.port);
    EXPECT_EQ(announcement.has_value(), c.taken) << c.name;
    if (announcement) {
      EXPECT_EQ(announcement->hostId, kHostA);
      EXPECT_EQ(announcement->port, c.port);
    }
  }
}

TEST(Announcement, PrivateRangesOnly) {
  for (const char* address : {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.0.10"}) {
    EXPECT_TRUE(isPrivateIpv4(address)) << address;
  }
  for (const char* address :
       {"172.15.0.1", "172.32.0.1", "192.169.0.1", "100.64.0.1", "8.8.8.8", "10.0.0.256", "10.0.0",
        "10..0.1", "10.0.0.1.", " 10.0.0.1", "10.0.0.+1", "10.0.0.0001", ""}) {
    EXPECT_FALSE(isPrivateIpv4(address)) << address;
  }
}

TEST(HostList, ShowsPairedHostsThatAnnounceThemselvesWithTheStoredPin) {
  HostList list;
  list.setPairedHosts({paired(kHostA, '1'), paired(kHostB, '2')});
  // Pairing alone lists nothing; a host appears only once it is announced or given an address.
  EXPECT_TRUE(list.entries().empty()) << "paired but not seen: not online";

  // Two keys for one host collapse into one entry with the announced address and port and the pin
  // stored at pairing. The unpaired host's announcement is ignored.
  list.announcementResolved("3/0/Tellwind-0123456789ab",
                            {"Tellwind-0123456789ab", kHostA, "192.168.5.5", 47999});
  list.announcementResolved("2/0/Tellwind-0123456789ab",
                            {"Tellwind-0123456789ab", kHostA, "192.168.5.5", 47999});
  list.announcementResolved("2/0/Tellwind-cccccccccccc",
                            {"Tellwind-cccccccccccc", kStranger, "10.0.0.9", 47820});
  const auto entries = list.entries();
  ASSERT_EQ(entries.size(), 1u) << "one entry per host, strangers left out";
  EXPECT_EQ(entries[0], (HostEntry{HostEntry::Source::announced, "Tellwind-0123456789ab", kHostA,
                                   "192.168.5.5", 47999, std::string(64, '1')}));

  list.announcementResolved("2/0/Tellwind-fedcba987654",
                            {"Tellwind-fedcba987654", kHostB, "10.1.1.1", 47820});
  ASSERT_EQ(list.entries().size(), 2u);
  EXPECT_EQ(list.entries()[1].hostId, kHostB);

  // An entry stays while any of its keys is resolved and goes with the last one.
  list.announcementRemoved("2/0/Tellwind-0123456789ab");
  ASSERT_EQ(list.entries().size(), 2u) << "still announced on another interface";
  list.announcementRemoved("3/0/Tellwind-0123456789ab");
  ASSERT_EQ(list.entries().size(), 1u);
  EXPECT_EQ(list.entries()[0].hostId, kHostB);

  // Unpairing a host removes it even while it announces itself.
  list.setPairedHosts({paired(kHostA, '1')});
  EXPECT_TRUE(list.entries().empty());
  list.announcementResolved("1/0/x", {"x", kHostA, "10.2.2.2", 1});
  // clearAnnouncements drops every resolved key at once.
  list.clearAnnouncements();
  EXPECT_TRUE(list.entries().empty());
}

TEST(HostList, TypedAddressesBelongToAPairedHost) {
  HostList list;
  list.setPairedHosts({paired(kHostA, '1'), paired(kHostB, '2')});
  // A typed address is refused for an unpaired host, an empty address or port 0.
  EXPECT_FALSE(list.addTypedAddress(kStranger, "10.0.0.5", 47820)) << "no pin to check against";
  EXPECT_FALSE(list.addTypedAddress(kHostA, "", 47820));
  EXPECT_FALSE(list.addTypedAddress(kHostA, "10.0.0.5", 0));
  ASSERT_TRUE(list.addTypedAddress(kHostB, "10.0.0.7", 47820));
  ASSERT_TRUE(list.addTypedAddress(kHostA, "10.0.0.5", 47820));
  // Adding the same address again still succeeds but leaves one entry.
  ASSERT_TRUE(list.addTypedAddress(kHostA, "10.0.0.5", 47820));  // once only
  list.announcementResolved("2/0/a", {"a", kHostA, "192.168.5.5", 47820});

  const auto entries = list.entries();
  // Announced entries come first. kHostA's typed entry precedes kHostB's although kHostB's was
  // added first, and each typed entry takes the default name and the stored pin.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].source, HostEntry::Source::announced);
  EXPECT_EQ(entries[1], (HostEntry{HostEntry::Source::typed, defaultHostName(kHostA), kHostA,
                                   "10.0.0.5", 47820, std::string(64, '1')}));
  EXPECT_EQ(entries[2].hostId, kHostB);
  EXPECT_EQ(entries[2].tlsPin, std::string(64, '2'));

  list.removeTypedAddress(kHostA, "10.0.0.5", 47820);
  EXPECT_EQ(list.entries().size(), 2u);

  // The pairing code's address is told apart from a typed one; typing it makes it typed.
  ASSERT_TRUE(list.addPairingCodeAddress(kHostA, "10.0.0.9", 47820));
  EXPECT_FALSE(list.addPairingCodeAddress(kStranger, "10.0.0.9", 47820));
  EXPECT_EQ(list.entries()[1].source, HostEntry::Source::pairingCode);
  ASSERT_TRUE(list.addTypedAddress(kHostA, "10.0.0.9", 47820));
  ASSERT_TRUE(list.addPairingCodeAddress(kHostA, "10.0.0.9", 47820));
  ASSERT_EQ(list.entries().size(), 3u);
  EXPECT_EQ(list.entries()[1].source, HostEntry::Source::typed);
  // Removing the typed address drops the entry outright instead of turning it back into a
  // pairing-code entry.
  list.removeTypedAddress(kHostA, "10.0.0.9", 47820);
  EXPECT_EQ(list.entries().size(), 2u);
  list.setPairedHosts({paired(kHostA, '1')});
  // kHostB's typed entry goes once kHostB is unpaired.
  EXPECT_EQ(list.entries().size(), 1u) << "a typed address of an unpaired host is not offered";
}

}  // namespace
}  // namespace tw::client
