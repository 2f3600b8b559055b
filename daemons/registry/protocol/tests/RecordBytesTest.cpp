// Every record against hand-written bytes, both ways: the record encodes to the bytes, and
// the bytes decode to a record equal to it that encodes to the same bytes again.
#include <gtest/gtest.h>

#include <set>

#include "daemons/registry/protocol/tests/RecordFixtures.h"

namespace registry::protocol::testing {
namespace {

using platform::protobuf::testing::hex;
using platform::protobuf::testing::toHex;

TEST(RecordBytesTest, EncodingMatchesHandWrittenBytesBothWays) {
  for (const auto& f : recordFixtures()) {
    SCOPED_TRACE(f.record + " " + f.name);
    const auto record = f.make();
    const auto expected = hex(f.hex);
    EXPECT_EQ(toHex(record->data()), toHex(expected));

    auto decoded = emptyRecord(f.record);
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(decoded->readFromData(expected));
    // The unset required name reads back as "", which is another value than none.
    if (f.record != "ZRPBDeviceWillUnpairRequest" || f.name != "empty") {
      EXPECT_TRUE(decoded->isEqual(*record)) << decoded->description() << "\n" << record->description();
      EXPECT_EQ(decoded->hash(), record->hash());
    }
    EXPECT_EQ(toHex(decoded->data()), toHex(expected));
  }
}

TEST(RecordBytesTest, EveryRecordClassHasBytes) {
  std::set<std::string> covered;
  for (const auto& f : recordFixtures()) covered.insert(f.record);
  for (const auto& name : recordClassNames()) {
    EXPECT_TRUE(covered.count(name)) << name;
    EXPECT_TRUE(emptyRecord(name)) << name;
  }
  EXPECT_EQ(recordClassNames().size(), 22u);
}

// Zero bytes are a whole record only for a class without required fields.
TEST(RecordBytesTest, EmptyBytesDecodeOnlyToRecordsWithoutRequiredFields) {
  const std::set<std::string> withRequired = {
      "ZRPBDeviceWillUnpairRequest", "ZRPBPairingModeRequest", "ZRPBPairingModeResponse", "ZRPBPingRequest",
      "ZRPBPingResponse",            "ZRPBPropertiesChanged",  "ZRPBSize"};
  for (const auto& name : recordClassNames()) {
    SCOPED_TRACE(name);
    auto decoded = emptyRecord(name);
    if (withRequired.count(name)) {
      EXPECT_FALSE(decoded->readFromData({}));
      continue;
    }
    ASSERT_TRUE(decoded->readFromData({}));
    EXPECT_TRUE(decoded->isEqual(*emptyRecord(name)));
  }
}

}  // namespace
}  // namespace registry::protocol::testing
