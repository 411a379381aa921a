// The announcement's fixed values, its instance name, TXT record and checks; the trusted
// device summary's JSON form.
#include <gtest/gtest.h>

#include <string>

#include "host/kit/pairing/trusted_device.h"
#include "host/kit/product/bonjour_host_discovery_contract.h"

namespace tw::host {
namespace {

using Contract = BonjourHostDiscoveryContract;

// Sixty-four characters whose first twelve are hex digits, so the instance name has a known suffix
// and the host ID entry a known length.
const std::string kHostID = "0123456789ab" + std::string(52, 'c');

// The raw bytes of the text with no length prefix, for comparing against the tail of a TXT record.
std::vector<std::uint8_t> text(std::string_view value) {
  return std::vector<std::uint8_t>(value.begin(), value.end());
}

TEST(BonjourHostDiscoveryContractTest, FixedValues) {
  EXPECT_EQ(Contract::serviceType, "_tellwind._udp.");
  EXPECT_EQ(Contract::domain, "local.");
  EXPECT_EQ(Contract::protocolVersion, "1");
  // The name is a fixed prefix plus the first twelve characters of the host ID, so nothing after
  // character twelve of kHostID reaches it.
  EXPECT_EQ(Contract::instanceName(kHostID), "Tellwind-0123456789ab");
  EXPECT_EQ(Contract::instanceName(kHostID).size(), 21u);
}

TEST(BonjourHostDiscoveryContractTest, TXTRecordBytes) {
  const auto record = Contract::txtRecord(kHostID, "10.77.0.1");
  ASSERT_TRUE(record.has_value());
  std::vector<std::uint8_t> expected;
  // Builds the expected wire form: each entry is one length byte followed by its text, in the
  // order version, host ID, address.
  for (const std::string& entry :
       std::vector<std::string>{"v=1", "host_id=" + kHostID, "address=10.77.0.1"}) {
    expected.push_back(static_cast<std::uint8_t>(entry.size()));
    expected.insert(expected.end(), entry.begin(), entry.end());
  }
  EXPECT_EQ(*record, expected);
  // expected[0] is the length byte of "v=1", so the next length byte sits at index 1 + 3 = 4.
  EXPECT_EQ(expected[0], 3u);
  EXPECT_EQ(expected[4], 72u);  // "host_id=" and 64 digits
}

TEST(BonjourHostDiscoveryContractTest, AddressGoesInAsPassed) {
  // Leading zeros and stray dots still read as four private octets; the text is kept.
  for (const std::string address : {"10.1.2.3", "010.1.2.3", "10..1.2.3", ".192.168.0.10."}) {
    SCOPED_TRACE(address);
    const auto record = Contract::txtRecord(kHostID, address);
    ASSERT_TRUE(record.has_value());
    const std::vector<std::uint8_t> tail = text("address=" + address);
    ASSERT_GE(record->size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), record->end() - tail.size()));
    EXPECT_EQ((*record)[record->size() - tail.size() - 1], tail.size());
  }
}

TEST(BonjourHostDiscoveryContractTest, HostIDAndAddressChecks) {
  struct Case {
    std::string hostID;
    std::string address;
    bool accepted;
  };
  // Accepted addresses lie in 10.x, 172.16 to 172.31 or 192.168; the neighbours of those ranges
  // and public ones are refused. The host ID must be exactly 64 lowercase hex digits.
  const Case cases[] = {
      {kHostID, "10.1.2.3", true},
      {kHostID, "172.16.0.1", true},
      {kHostID, "172.31.255.255", true},
      {kHostID, "192.168.0.10", true},
      {kHostID, "172.15.0.1", false},
      {kHostID, "172.32.0.1", false},
      {kHostID, "192.169.0.1", false},
      {kHostID, "100.64.0.1", false},
      {kHostID, "8.8.8.8", false},
      {kHostID, "10.0.0.256", false},  // 256 is dropped: three octets remain
      {kHostID, "10.0.0", false},
      {kHostID, "10.0.0.1.5", false},
      {kHostID, "10.0.0.x", false},
      {kHostID, "10.0.0.-1", false},
      {kHostID, "", false},
      {std::string(63, 'a'), "10.1.2.3", false},
      {std::string(65, 'a'), "10.1.2.3", false},
      {"0123456789AB" + std::string(52, 'c'), "10.1.2.3", false},
      {"0123456789ag" + std::string(52, 'c'), "10.1.2.3", false},
      {std::string(64, ' '), "10.1.2.3", false},
      {"", "10.1.2.3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostID + " " + c.address);
    const auto record = Contract::txtRecord(c.hostID, c.address);
    // Every refusal reports unavailable, whichever argument caused it.
    EXPECT_EQ(record.has_value(), c.accepted);
    if (!record) {
      EXPECT_EQ(record.error(), HostPairingCoreError::unavailable);
    }
  }
}

TEST(TrustedDeviceTest, JSONRoundTripOmitsAnAbsentRevocation) {
  // The fractional date here and the non-ASCII name below must survive the round trip unchanged.
  const TrustedDevice active{std::string(64, 'a'), "iPad", HostDate{700'000'000.5}, std::nullopt};
  const std::string encoded = encodeTrustedDevice(active);
  EXPECT_EQ(encoded.find("revokedAt"), std::string::npos);
  EXPECT_EQ(decodeTrustedDevice(encoded), active);

  const TrustedDevice revoked{std::string(64, 'b'), "Küche", HostDate{1}, HostDate{2.25}};
  EXPECT_EQ(decodeTrustedDevice(encodeTrustedDevice(revoked)), revoked);
  // An explicit null revocation decodes the same as an absent one.
  EXPECT_EQ(decodeTrustedDevice(R"({"id":"x","name":"n","pairedAt":3,"revokedAt":null})"),
            (TrustedDevice{"x", "n", HostDate{3}, std::nullopt}));
}

TEST(TrustedDeviceTest, DecodingRefusesMissingOrMistypedMembers) {
  // Each input lacks a required member, gives one the wrong JSON type, is not an object, or is cut
  // off.
  for (const char* json : {
           R"({"name":"n","pairedAt":1})",
           R"({"id":"x","pairedAt":1})",
           R"({"id":"x","name":"n"})",
           R"({"id":1,"name":"n","pairedAt":1})",
           R"({"id":"x","name":"n","pairedAt":"1"})",
           R"({"id":"x","name":"n","pairedAt":1,"revokedAt":"2"})",
           R"([])",
           "{",
       }) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(decodeTrustedDevice(json).has_value());
  }
}

}  // namespace
}  // namespace tw::host
