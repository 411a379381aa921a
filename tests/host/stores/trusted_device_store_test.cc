/*
 * Tests the rules that a trusted-device record must meet, the store that keeps such records
 * through a trust-store backend, and the JSON document format they are saved in. Each store test
 * wires a TrustedDeviceStore to a MemoryTrustStoreBackend that it can inspect, and checks both the
 * result of each call and the backend's snapshot and write count, so it can prove that a rejected
 * or failing operation wrote nothing. Documents are often put into the backend directly with
 * replace, bypassing upsert, to drive decoding with exact bytes. The cases cover validation,
 * ordering, the 256-record limit, corrupt documents, rename, revoke, backend failures and a full
 * encode/decode round trip.
 */
#include "host/kit/stores/trusted_device_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/kit/stores/memory_trust_store_backend.h"
#include "host/kit/stores/trusted_devices_document.h"
#include "tests/host/stores/store_test_values.h"

namespace tw::host {
namespace {

using test::bytesOf;
using test::deviceRecord;
using Kind = TrustedDeviceStoreError::Kind;

// The store shares the backend pointer, so a test can seed and inspect the same bytes the store
// reads; backend is declared first because store is built from it.
struct StoreFixture {
  std::shared_ptr<MemoryTrustStoreBackend> backend = std::make_shared<MemoryTrustStoreBackend>();
  TrustedDeviceStore store{backend};
};

// Table-driven: each case applies one change to a fresh valid record and states whether validation
// should still pass.
TEST(TrustedDeviceRecordTest, ValidationRules) {
  struct Case {
    const char* what;
    // Captureless lambdas convert to this plain function pointer, which keeps the table a simple
    // aggregate.
    void (*change)(TrustedDeviceRecord&);
    bool valid;
  };
  const Case cases[] = {
      {"as built", [](TrustedDeviceRecord&) {}, true},
      {"uppercase hex digit in id", [](TrustedDeviceRecord& r) { r.id[10] = 'A'; }, false},
      {"63-digit id", [](TrustedDeviceRecord& r) { r.id.pop_back(); }, false},
      {"65-digit id", [](TrustedDeviceRecord& r) { r.id.push_back('0'); }, false},
      {"non-hex letter in id", [](TrustedDeviceRecord& r) { r.id[0] = 'g'; }, false},
      {"31-byte tlsSPKI", [](TrustedDeviceRecord& r) { r.tlsSPKI.pop_back(); }, false},
      {"33-byte identity key", [](TrustedDeviceRecord& r) { r.identityPublicKey.push_back(0); },
       false},
      {"empty name", [](TrustedDeviceRecord& r) { r.name.clear(); }, false},
      {"128-byte name", [](TrustedDeviceRecord& r) { r.name = std::string(128, 'x'); }, true},
      {"129-byte name", [](TrustedDeviceRecord& r) { r.name = std::string(129, 'x'); }, false},
      {"name of 64 two-byte letters (128 bytes)",
       [](TrustedDeviceRecord& r) {
         // Sixty-four copies of a two-byte UTF-8 letter give exactly 128 bytes, so the name limit
         // is counted in bytes, matching the 128-byte ASCII case above.
         r.name.clear();
         for (int i = 0; i < 64; ++i) r.name += "ä";
       },
       true},
      {"name with a tab (Cc)", [](TrustedDeviceRecord& r) { r.name = "iPad\tAnna"; }, false},
      {"name with DEL (Cc)", [](TrustedDeviceRecord& r) { r.name = "iPad\x7f"; }, false},
      {"name with U+200B zero width space (Cf)",
       [](TrustedDeviceRecord& r) { r.name = "iPad\u200b"; }, false},
      {"name with U+202E right-to-left override (Cf)",
       [](TrustedDeviceRecord& r) { r.name = "\u202eiPad"; }, false},
      {"name with an emoji", [](TrustedDeviceRecord& r) { r.name = "iPad 🦊"; }, true},
      {"name not in UTF-8", [](TrustedDeviceRecord& r) { r.name = "iPad\xff"; }, false},
      {"infinite pairedAt",
       [](TrustedDeviceRecord& r) { r.pairedAt.secondsSinceReferenceDate = INFINITY; }, false},
      {"NaN pairedAt", [](TrustedDeviceRecord& r) { r.pairedAt.secondsSinceReferenceDate = NAN; },
       false},
      {"lastSeen equal to pairedAt", [](TrustedDeviceRecord& r) { r.lastSeen = r.pairedAt; }, true},
      {"lastSeen before pairedAt",
       [](TrustedDeviceRecord& r) {
         // One second before pairedAt is rejected, while the case before allows lastSeen to equal
         // pairedAt.
         r.lastSeen = HostDate{r.pairedAt.secondsSinceReferenceDate - 1};
       },
       false},
      {"revokedAt before pairedAt",
       [](TrustedDeviceRecord& r) {
         // Even half a second earlier than pairedAt is enough for a revocation date to be
         // rejected.
         r.revokedAt = HostDate{r.pairedAt.secondsSinceReferenceDate - 0.5};
       },
       false},
      {"NaN revokedAt", [](TrustedDeviceRecord& r) { r.revokedAt = HostDate{NAN}; }, false},
  };
  // Every case starts again from record 'a', so no change carries over into the next case.
  for (const auto& c : cases) {
    auto record = deviceRecord('a');
    c.change(record);
    const auto result = validateTrustedDeviceRecord(record);
    EXPECT_EQ(result.has_value(), c.valid) << c.what;
    // The error kind is checked only when the case expects failure and the record did fail; a
    // mismatch in validity has already been reported above.
    if (!c.valid && !result) {
      EXPECT_EQ(result.error(), TrustedDeviceStoreError::invalidRecord()) << c.what;
    }
  }
}

TEST(TrustedDeviceRecordTest, DescriptionRedactsTheId) {
  auto record = deviceRecord('7');
  // The id is replaced by a marker; once revokedAt is set, the text switches to revoked: true and
  // still leaves out the id.
  EXPECT_EQ(record.description(),
            "TrustedDeviceRecord(id: [redacted], name: iPad von Anna, revoked: false)");
  record.revokedAt = HostDate{800'000'000.0};
  EXPECT_EQ(record.description().find(record.id), std::string::npos);
  EXPECT_NE(record.description().find("[redacted]"), std::string::npos);
  EXPECT_NE(record.description().find("revoked: true"), std::string::npos);
}

TEST(TrustedDeviceStoreTest, EmptyBackendListsNothing) {
  StoreFixture f;
  EXPECT_EQ(f.store.list().value(), std::vector<TrustedDeviceRecord>{});
  EXPECT_EQ(f.store.load(std::string(64, 'a')).value(), std::nullopt);
  // Reading from an empty backend gives an empty list and a nullopt load, and neither of them
  // writes anything.
  EXPECT_EQ(f.backend->writeCount(), 0u);
}

TEST(TrustedDeviceStoreTest, UpsertLoadAndReplaceInPlace) {
  StoreFixture f;
  // Fractional times such as .25 and .5 check that dates come back from the store exactly as they
  // were stored.
  auto first = deviceRecord('a', 700'000'000.25);
  first.lastSeen = HostDate{700'000'100.5};
  ASSERT_TRUE(f.store.upsert(first));
  ASSERT_TRUE(f.store.upsert(deviceRecord('b')));
  EXPECT_EQ(f.store.load(first.id).value(), first);

  auto renamed = first;
  renamed.name = "Küchen-iPad";
  // An upsert with an id that already exists replaces that record in place, so the count stays at
  // 2.
  ASSERT_TRUE(f.store.upsert(renamed));
  const auto records = f.store.list().value();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(f.store.load(first.id).value(), renamed);
}

TEST(TrustedDeviceStoreTest, ListSortsByPairedAtThenId) {
  StoreFixture f;
  ASSERT_TRUE(f.store.upsert(deviceRecord('c', 500.0)));
  ASSERT_TRUE(f.store.upsert(deviceRecord('b', 500.0)));
  ASSERT_TRUE(f.store.upsert(deviceRecord('a', 900.0)));
  ASSERT_TRUE(f.store.upsert(deviceRecord('d', 100.0)));
  std::string order;
  const auto records = f.store.list().value();
  for (const auto& record : records) order += record.id.front();
  // d has pairedAt 100; b and c tie at 500 and are ordered by id; a has 900, which gives "dbca".
  EXPECT_EQ(order, "dbca");
}

TEST(TrustedDeviceStoreTest, CapacityOf256Records) {
  StoreFixture f;
  std::vector<TrustedDeviceRecord> records;
  for (int i = 0; i < 256; ++i) {
    auto record = deviceRecord('0');
    char buffer[65];
    // "%064x" zero-pads i to 64 lowercase hex digits; 17, for example, becomes 62 zeros followed
    // by "11". That gives 256 distinct valid ids.
    std::snprintf(buffer, sizeof buffer, "%064x", i);
    record.id = buffer;
    records.push_back(record);
  }
  // The full set goes in through the encoder and replace, because the test needs a store already
  // holding 256 records.
  const auto document = encodeTrustedDevicesDocument(records).value();
  ASSERT_TRUE(f.backend->replace(bytesOf(document)));

  auto extra = deviceRecord('f');
  // A 257th new id is refused as capacityExceeded.
  EXPECT_EQ(f.store.upsert(extra).error(), TrustedDeviceStoreError::capacityExceeded());
  auto existing = records[17];
  existing.name = "umbenannt";
  // Changing a record that already exists still succeeds when the store is full, since the count
  // does not grow.
  EXPECT_TRUE(f.store.upsert(existing));
  EXPECT_EQ(f.store.list().value().size(), 256u);
}

TEST(TrustedDeviceStoreTest, CorruptDocumentsFailEveryOperationAndStayUntouched) {
  const auto valid = deviceRecord('a');
  // Each case below derives its document from this one valid object by a single textual change;
  // the object's id is record 'a'.
  const auto validObject =
      R"({"id":")" + valid.id +
      R"(","identityPublicKey":"ERERERERERERERERERERERERERERERERERERERERERE=",)"
      R"("tlsSPKI":"q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s=",)"
      R"("name":"iPad","pairedAt":700000000})";
  struct Case {
    const char* what;
    std::string document;
  };
  // Text edits: index 8 lies inside the id, so replacing it makes one digit uppercase; the 14
  // characters removed are exactly ,"name":"iPad"; the padding case appends 524,288 spaces to a
  // valid document; the truncated case keeps the first 60 characters.
  const Case cases[] = {
      {"not JSON", "[{"},
      {"an object, not an array", validObject},
      {"two records with one id", "[" + validObject + "," + validObject + "]"},
      {"a record failing validation (uppercase id)",
       "[" + std::string(validObject).replace(8, 1, "A") + "]"},
      {"a member of the wrong type", R"([{"id":5}])"},
      {"a missing member",
       "[" + std::string(validObject).replace(validObject.find(",\"name\""), 14, "") + "]"},
      {"Base64 without padding",
       "[" + std::string(validObject).replace(validObject.find("ERE="), 4, "ERE") + "]"},
      {"a date given as text",
       "[" + std::string(validObject).replace(validObject.find("700000000"), 9, "\"7\"") + "]"},
      {"above 524,288 bytes", "[" + validObject + "]" + std::string(524'288, ' ')},
      {"truncated", ("[" + validObject + "]").substr(0, 60)},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case, so the write count starts again from the single seeding write.
    StoreFixture f;
    ASSERT_TRUE(f.backend->replace(bytesOf(c.document)));
    const auto expected = TrustedDeviceStoreError::corruptStore();
    EXPECT_EQ(f.store.list().error(), expected) << c.what;
    EXPECT_EQ(f.store.load(valid.id).error(), expected) << c.what;
    EXPECT_EQ(f.store.upsert(deviceRecord('b')).error(), expected) << c.what;
    EXPECT_EQ(f.store.rename(valid.id, "x").error(), expected) << c.what;
    EXPECT_EQ(f.store.revoke(valid.id, HostDate{800'000'000.0}).error(), expected) << c.what;
    // The stored bytes are unchanged and the write count is still 1, so none of the five
    // operations rewrote a document it could not read.
    EXPECT_EQ(f.backend->snapshot(), bytesOf(c.document)) << c.what;
    EXPECT_EQ(f.backend->writeCount(), 1u) << c.what;
  }
}

TEST(TrustedDeviceStoreTest, StoredValidDocumentDecodes) {
  StoreFixture f;
  const auto id = std::string(64, 'a');
  // Members appear in a different order from the one the encoder uses, and an unknown "extra"
  // member is present; decoding accepts both.
  const std::string document =
      R"([{"name":"iPad","pairedAt":700000000.5,"id":")" + id +
      R"(","identityPublicKey":"ERERERERERERERERERERERERERERERERERERERERERE=",)"
      R"("tlsSPKI":"q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s=","extra":[1,2]}])";
  ASSERT_TRUE(f.backend->replace(bytesOf(document)));
  const auto record = f.store.load(id).value().value();
  EXPECT_EQ(record.pairedAt.secondsSinceReferenceDate, 700000000.5);
  EXPECT_EQ(record.identityPublicKey, std::vector<std::uint8_t>(32, 0x11));
  EXPECT_EQ(record.tlsSPKI, std::vector<std::uint8_t>(32, 0xab));
  // A lastSeen member that is absent decodes to an empty optional.
  EXPECT_FALSE(record.lastSeen);
}

TEST(TrustedDeviceStoreTest, RenameRules) {
  StoreFixture f;
  const auto record = deviceRecord('a');
  ASSERT_TRUE(f.store.upsert(record));
  // An id that is not stored gives notFound before the new name is looked at.
  EXPECT_EQ(f.store.rename(std::string(64, 'b'), "x").error(), TrustedDeviceStoreError::notFound());
  // The write count is taken here so the test can show that invalid names lead to no write.
  const auto writes = f.backend->writeCount();
  EXPECT_EQ(f.store.rename(record.id, "").error(), TrustedDeviceStoreError::invalidRecord());
  EXPECT_EQ(f.store.rename(record.id, "a\tb").error(), TrustedDeviceStoreError::invalidRecord());
  EXPECT_EQ(f.backend->writeCount(), writes);
  // Leading and trailing spaces are kept exactly; rename does not trim the name.
  ASSERT_TRUE(f.store.rename(record.id, " Wohnzimmer "));
  EXPECT_EQ(f.store.load(record.id).value()->name, " Wohnzimmer ");
}

TEST(TrustedDeviceStoreTest, RevokeKeepsTheRecordAndTheFirstDate) {
  StoreFixture f;
  const auto record = deviceRecord('a', 1000.0);
  ASSERT_TRUE(f.store.upsert(record));
  EXPECT_EQ(f.store.revoke(std::string(64, 'b'), HostDate{2000.0}).error(),
            TrustedDeviceStoreError::notFound());

  const auto writes = f.backend->writeCount();
  // 999 is before the pairedAt of 1000, so the revocation is rejected, nothing is written and the
  // record stays unrevoked.
  EXPECT_EQ(f.store.revoke(record.id, HostDate{999.0}).error(),
            TrustedDeviceStoreError::invalidRecord());
  EXPECT_EQ(f.backend->writeCount(), writes);
  EXPECT_FALSE(f.store.load(record.id).value()->revokedAt);

  const auto revoked = f.store.revoke(record.id, HostDate{2000.0}).value();
  EXPECT_EQ(revoked.revokedAt, HostDate{2000.0});
  // A second revoke succeeds but keeps the first date, 2000, instead of 3000.
  const auto again = f.store.revoke(record.id, HostDate{3000.0}).value();
  EXPECT_EQ(again.revokedAt, HostDate{2000.0});
  const auto listed = f.store.list().value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].revokedAt, HostDate{2000.0});
}

TEST(TrustedDeviceStoreTest, InvalidUpsertStoresNothing) {
  StoreFixture f;
  auto record = deviceRecord('a');
  // A 31-byte tlsSPKI fails validation before the backend is touched, so the write count stays 0.
  record.tlsSPKI.resize(31);
  EXPECT_EQ(f.store.upsert(record).error(), TrustedDeviceStoreError::invalidRecord());
  EXPECT_EQ(f.backend->writeCount(), 0u);
}

TEST(TrustedDeviceStoreTest, BackendFailuresCarryTheirStatus) {
  StoreFixture f;
  ASSERT_TRUE(f.store.upsert(deviceRecord('a')));
  const auto before = f.backend->snapshot();
  // From here on the backend fails every call with timedOut, which the store reports as
  // keychainFailure(-3).
  f.backend->failWith(KeychainStatus::timedOut);
  const auto expected = TrustedDeviceStoreError::keychainFailure(-3);
  EXPECT_EQ(f.store.list().error(), expected);
  EXPECT_EQ(f.store.upsert(deviceRecord('b')).error(), expected);
  EXPECT_EQ(f.store.revoke(std::string(64, 'a'), HostDate{1e9}).error(), expected);
  // The failure is cleared only so the snapshot can be read; it must equal the bytes from before
  // the failing calls.
  f.backend->failWith(std::nullopt);
  EXPECT_EQ(f.backend->snapshot(), before);
}

TEST(TrustedDevicesDocumentTest, RoundTripKeepsEveryField) {
  // Microsecond fractions, a name with a quote, a backslash and a non-ASCII letter, and a negative
  // pairedAt for b all have to survive encoding.
  auto a = deviceRecord('a', 700'000'000.123456);
  a.lastSeen = HostDate{700'000'001.5};
  a.revokedAt = HostDate{700'000'002.25};
  a.name = "iPad \"Pro\" \\ ä";
  const auto b = deviceRecord('b', -5.0);
  const std::vector<TrustedDeviceRecord> records = {a, b};
  const auto document = encodeTrustedDevicesDocument(records).value();
  // The search starts at b's id; b has no lastSeen, so no such key may follow it, while a's key
  // appears before it.
  EXPECT_EQ(document.find("lastSeen", document.find("bbbb")), std::string::npos)
      << "absent dates are omitted";
  const auto decoded = decodeTrustedDevicesDocument(bytesOf(document)).value();
  EXPECT_EQ(decoded, records);
}

}  // namespace
}  // namespace tw::host
