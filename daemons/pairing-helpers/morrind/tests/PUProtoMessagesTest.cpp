#include <gtest/gtest.h>

#include <vector>

#include "daemons/pairing-helpers/morrind/wire/PUProtoMessages.h"

namespace {

using namespace morrind;
using Bytes = std::vector<std::uint8_t>;

TEST(PUProtoMessagesTest, PasscodeStatesWriteTheirAlwaysFieldsAndTheOptionalOneOnlyWhenPresent) {
  PUProtoPasscodeState state;
  EXPECT_EQ(state.data(), (Bytes{0x08, 0x00, 0x10, 0x00, 0x18, 0x00}));
  state.isWristDetectionEnabled.set(false);
  EXPECT_EQ(state.data(), (Bytes{0x08, 0x00, 0x10, 0x00, 0x18, 0x00, 0x20, 0x00}));

  auto read = pb::Codable::initWithData<PUProtoPasscodeState>(Bytes{0x08, 0x01, 0x18, 0x01});
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->hasPasscode);
  EXPECT_FALSE(read->isLocked);
  EXPECT_TRUE(read->isUnlockOnly);
  EXPECT_FALSE(read->isWristDetectionEnabled.has());

  // Field 9 of wire type 0 is skipped.
  auto skipped = pb::Codable::initWithData<PUProtoPasscodeState>(Bytes{0x48, 0x05, 0x10, 0x01});
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->isLocked);
  // A truncated varint fails the record.
  EXPECT_FALSE(pb::Codable::initWithData<PUProtoPasscodeState>(Bytes{0x08, 0x80}));
}

TEST(PUProtoMessagesTest, RequestResultsCarryTheirStateAndErrorOnlyWhenSet) {
  PUProtoRequestCompleted result;
  result.messageID = 100;
  result.success = true;
  EXPECT_EQ(result.data(), (Bytes{0x08, 0x64, 0x10, 0x01}));
  result.passcodeState = std::make_shared<PUProtoPasscodeState>();
  result.passcodeState->isLocked = true;
  result.errorData = platform::Data{0xAB};
  auto back = pb::Codable::initWithData<PUProtoRequestCompleted>(result.data());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(result));
  ASSERT_TRUE(back->hasPasscodeState());
  EXPECT_TRUE(back->passcodeState->isLocked);
  EXPECT_EQ(back->errorData, (platform::Data{0xAB}));

  auto copy = std::static_pointer_cast<PUProtoRequestCompleted>(result.copy());
  EXPECT_NE(copy->passcodeState, result.passcodeState) << "a deep copy";
  EXPECT_EQ(copy->hash(), result.hash());
}

TEST(PUProtoMessagesTest, PresenceCountsInEqualityAndRecordsWithoutFieldsAreAllAlike) {
  PUProtoStartRemoteAction with, without;
  with.actionID = without.actionID = 6;
  with.passcodeType.set(0);
  EXPECT_FALSE(with.isEqual(without));
  EXPECT_NE(with.data(), without.data());

  PUProtoDidUnlock a, b;
  EXPECT_TRUE(a.data().empty());
  EXPECT_EQ(a.hash(), 0u);
  EXPECT_TRUE(a.isEqual(b));
  EXPECT_FALSE(a.isEqual(PUProtoRemoveLockout()));
  EXPECT_TRUE(pb::Codable::initWithData<PUProtoGetPasscodeState>(Bytes{0x08, 0x01, 0x12, 0x00}));
  EXPECT_FALSE(pb::Codable::initWithData<PUProtoGetPasscodeState>(Bytes{0x0F}));
}

}  // namespace
