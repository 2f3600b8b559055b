#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/telephony/CHCallHistory.h"

using namespace platform::telephony;

namespace {

CHRecentCall call(const std::string& id, double date, CHCallStatus status = CHCallStatus::Answered, bool read = true) {
  CHRecentCall c;
  c.uniqueID = id;
  c.callerID = "+15550100142";
  c.provider = "com.orvek.telephony";
  c.date = date;
  c.duration = 12;
  c.status = status;
  c.read = read;
  c.originated = status != CHCallStatus::Missed;
  return c;
}

}  // namespace

TEST(CHCallHistoryTest, ACallIsRecordedOnceAndReadBackNewestFirst) {
  platform::testing::TemporaryDeviceRoot root("call-history");
  const auto path = root.path() / "CallHistory.storedata";
  {
    auto store = CHCallHistoryStore::open(path);
    ASSERT_TRUE(store.ok()) << store.error().description();
    EXPECT_TRUE(*(*store)->addCall(call("a", 100)));
    EXPECT_FALSE(*(*store)->addCall(call("a", 100)));  // a restart writing it again
    EXPECT_TRUE(*(*store)->addCall(call("b", 200, CHCallStatus::Missed, false)));
    EXPECT_FALSE((*store)->addCall(call("", 1)).ok());
  }
  auto store = CHCallHistoryStore::open(path);
  ASSERT_TRUE(store.ok());
  auto all = (*store)->recentCalls();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].uniqueID, "b");
  EXPECT_EQ((*all)[1].duration, 12);
  EXPECT_EQ(*(*store)->unreadCallCount(), 1);

  CHFilter missed;
  missed.status = CHCallStatus::Missed;
  EXPECT_EQ((*store)->recentCalls(missed)->size(), 1u);
  CHFilter byCaller;
  byCaller.callerID = "' OR 1=1 --";
  EXPECT_TRUE((*store)->recentCalls(byCaller)->empty());
  ASSERT_TRUE((*store)->markAllCallsRead().ok());
  EXPECT_EQ(*(*store)->unreadCallCount(), 0);
  EXPECT_EQ(*(*store)->deleteCalls({"a", "nope"}), 1);
  EXPECT_EQ((*store)->recentCalls()->size(), 1u);
  // The dictionary form travels over the bus and back.
  auto back = CHRecentCall::fromDictionary((*all)[0].dictionary());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->uniqueID, "b");
  EXPECT_FALSE(CHRecentCall::fromDictionary({}).has_value());
}

TEST(CHCallHistoryTest, ADamagedFileIsSetAsideAndNeverServedAsEmpty) {
  platform::testing::TemporaryDeviceRoot root("call-history-damaged");
  const auto path = root.path() / "CallHistory.storedata";
  std::ofstream(path) << std::string(8192, 'x');
  auto store = CHCallHistoryStore::open(path);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().code(), kCHErrorDamaged);
  // The damaged bytes are kept beside it, and a second open still refuses.
  bool keptAside = false;
  for (const auto& entry : std::filesystem::directory_iterator(root.path()))
    if (entry.path().filename().string().find("CallHistory.storedata") != std::string::npos && entry.path() != path &&
        entry.path().extension() != ".set-aside" && std::filesystem::file_size(entry.path()) == 8192)
      keptAside = true;
  EXPECT_TRUE(keptAside);
  auto again = CHCallHistoryStore::open(path);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code(), kCHErrorDamaged);
}

// The whole-file check runs once per file and process; damage that comes later is still found,
// whether the file changed under the check (checked again) or looks unchanged and SQLite meets
// the damaged page while reading (the next open checks again and sets the file aside).
TEST(CHCallHistoryTest, DamageAfterTheFirstCheckIsStillFoundAndSetAside) {
  for (const bool keepModificationTime : {false, true}) {
    SCOPED_TRACE(keepModificationTime ? "damage with the old modification time" : "damage that rewrites the file");
    platform::testing::TemporaryDeviceRoot root("call-history-late-damage");
    const auto path = root.path() / "CallHistory.storedata";
    {
      auto store = CHCallHistoryStore::open(path);
      ASSERT_TRUE(store.ok()) << store.error().description();
      for (int i = 0; i < 300; ++i) ASSERT_TRUE((*store)->addCall(call("call-" + std::to_string(i), i)).ok());
    }  // the last connection's close moves the calls into the file itself
    {
      auto store = CHCallHistoryStore::open(path);  // checked once more: the file changed
      ASSERT_TRUE(store.ok());
      ASSERT_EQ((*store)->recentCalls()->size(), 300u);
    }
    const auto size = std::filesystem::file_size(path);
    ASSERT_GT(size, 4u * 4096);
    const auto stamp = std::filesystem::last_write_time(path);
    {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(size - 4096));
      file << std::string(4096, 'x');
    }
    if (keepModificationTime) {
      std::filesystem::last_write_time(path, stamp);
      auto store = CHCallHistoryStore::open(path);  // looks like the file already checked
      ASSERT_TRUE(store.ok());
      auto calls = (*store)->recentCalls();
      ASSERT_FALSE(calls.ok());  // never an empty or short list
      EXPECT_EQ(calls.error().code(), kCHErrorDamaged);
    }
    auto store = CHCallHistoryStore::open(path);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().code(), kCHErrorDamaged);
    EXPECT_TRUE(std::filesystem::exists(path.string() + ".set-aside"));
  }
}
