#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/base/DamagedDatabase.h"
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

// A damaged history goes aside once, whole, under its own name, and a fresh one takes the
// path: the calls that end afterwards are kept, every later open serves them, and the notice
// of what was set aside is there to be told once. A history an older run left refused (the
// file moved aside, its marker beside the path) opens fresh the same way.
TEST(CHCallHistoryTest, ADamagedFileIsSetAsideOnceAndAFreshHistoryKeepsTheCallsAfterIt) {
  const std::string junk(8192, 'x');
  for (const bool olderMarker : {false, true}) {
    SCOPED_TRACE(olderMarker ? "set aside by an older run" : "damaged file at the path");
    platform::testing::TemporaryDeviceRoot root("call-history-damaged");
    const auto path = root.path() / "CallHistory.storedata";
    const auto copy = root.path() / "CallHistory.storedata.damaged";
    if (olderMarker) {
      std::ofstream(copy) << junk;
      std::ofstream(path.string() + ".set-aside") << copy.string();
    } else {
      std::ofstream(path) << junk;
    }
    {
      auto store = CHCallHistoryStore::open(path);
      ASSERT_TRUE(store.ok()) << store.error().description();
      EXPECT_EQ((*store)->recentCalls()->size(), 0u);
      ASSERT_TRUE((*store)->addCall(call("after-1", 100)).ok());
    }
    auto notice = platform::files::damagedDatabaseNotice(path);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->setAsideAt, copy);
    {
      // The next open is of the fresh history, not a second set-aside of it.
      auto store = CHCallHistoryStore::open(path);
      ASSERT_TRUE(store.ok()) << store.error().description();
      ASSERT_TRUE((*store)->addCall(call("after-2", 200)).ok());
      EXPECT_EQ((*store)->recentCalls()->size(), 2u);
    }
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
      std::ifstream in(entry.path(), std::ios::binary);
      if (std::string(std::istreambuf_iterator<char>(in), {}) == junk) kept.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(kept, std::vector<std::string>{copy.filename().string()});
    EXPECT_TRUE(platform::files::takeDamagedDatabaseNotice(path).has_value());
    EXPECT_FALSE(platform::files::takeDamagedDatabaseNotice(path).has_value());
    EXPECT_EQ((*CHCallHistoryStore::open(path))->recentCalls()->size(), 2u);
  }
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
      // The back half: table pages the list reads, whatever index pages lie at the end.
      file.seekp(static_cast<std::streamoff>(size / 2));
      file << std::string(size - size / 2, 'x');
    }
    if (keepModificationTime) {
      std::filesystem::last_write_time(path, stamp);
      auto store = CHCallHistoryStore::open(path);  // looks like the file already checked
      ASSERT_TRUE(store.ok());
      auto calls = (*store)->recentCalls();
      ASSERT_FALSE(calls.ok());  // never an empty or short list
      EXPECT_EQ(calls.error().code(), kCHErrorDamaged);
    }
    // Set aside whole, and a fresh history in its place.
    auto store = CHCallHistoryStore::open(path);
    ASSERT_TRUE(store.ok()) << store.error().description();
    EXPECT_EQ((*store)->recentCalls()->size(), 0u);
    auto notice = platform::files::damagedDatabaseNotice(path);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(std::filesystem::file_size(notice->setAsideAt), size);
  }
}

TEST(CHCallHistoryTest, AFileOfTheFirstColumnsGainsTheCallersWithheldNameTTYKindMediaAndCountryAndKeepsItsCalls) {
  platform::testing::TemporaryDeviceRoot root("call-history-columns");
  const auto path = root.path() / "CallHistory.storedata";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE calls (id INTEGER PRIMARY KEY, unique_id TEXT NOT NULL UNIQUE, caller_id TEXT NOT NULL, "
                           "provider TEXT NOT NULL, date REAL NOT NULL, duration REAL NOT NULL, status INTEGER NOT NULL, "
                           "originated INTEGER NOT NULL, read INTEGER NOT NULL, disconnect_reason INTEGER NOT NULL, "
                           "data_usage INTEGER NOT NULL);"
                           "INSERT INTO calls VALUES (1, 'old-1', '5550100142', 'com.orvek.telephony', 100, 5, 1, 1, 1, 0, 0);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto store = CHCallHistoryStore::open(path);
  ASSERT_TRUE(store.ok()) << store.error().description();
  CHRecentCall withheld = call("new-1", 200, CHCallStatus::Missed, false);
  withheld.callerID.clear();
  withheld.callerIdIsBlocked = true;
  CHRecentCall elsewhere = call("new-2", 300, CHCallStatus::AnsweredElsewhere);
  elsewhere.originated = false;
  elsewhere.callerNetworkName = "Orrin Vale";
  elsewhere.ttyType = kCHTTYTypeRelay;
  elsewhere.mediaType = kCHMediaTypeVideo;
  elsewhere.bytesOfDataUsed = 4096;
  elsewhere.isoCountryCode = "GB";
  ASSERT_TRUE((*store)->addCall(withheld).ok());
  ASSERT_TRUE((*store)->addCall(elsewhere).ok());
  auto calls = (*store)->recentCalls();
  ASSERT_TRUE(calls.ok());
  ASSERT_EQ(calls->size(), 3u);
  EXPECT_EQ((*calls)[0].status, CHCallStatus::AnsweredElsewhere);
  EXPECT_EQ((*calls)[0].callerNetworkName, "Orrin Vale");
  EXPECT_EQ((*calls)[0].ttyType, kCHTTYTypeRelay);
  EXPECT_TRUE((*calls)[1].callerIdIsBlocked);
  EXPECT_EQ((*calls)[2].uniqueID, "old-1");
  EXPECT_FALSE((*calls)[2].callerIdIsBlocked);
  EXPECT_EQ((*calls)[2].ttyType, kCHTTYTypeNone);
  // The calls of before the media kind were audio calls.
  EXPECT_EQ((*calls)[2].mediaType, kCHMediaTypeAudio);
  EXPECT_EQ((*calls)[1].mediaType, kCHMediaTypeAudio);
  EXPECT_EQ((*calls)[0].mediaType, kCHMediaTypeVideo);
  EXPECT_EQ((*calls)[0].bytesOfDataUsed, 4096);
  // The calls of before the country name none.
  EXPECT_EQ((*calls)[0].isoCountryCode, "GB");
  EXPECT_EQ((*calls)[2].isoCountryCode, "");
  // Only the missed call counts as unread: one taken on another device raises no badge.
  EXPECT_EQ(*(*store)->unreadCallCount(), 1);
  auto back = CHRecentCall::fromDictionary((*calls)[0].dictionary());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->callerNetworkName, "Orrin Vale");
  EXPECT_EQ(back->status, CHCallStatus::AnsweredElsewhere);
  EXPECT_EQ(back->mediaType, kCHMediaTypeVideo);
  EXPECT_EQ(back->isoCountryCode, "GB");
  // A peer that names no media, or one that is no kind, sends an audio call.
  auto dictionary = (*calls)[0].dictionary();
  dictionary.set("mediaType", platform::Value(std::int64_t{7}));
  EXPECT_EQ(CHRecentCall::fromDictionary(dictionary)->mediaType, kCHMediaTypeAudio);
}

// A call crosses the bus as its dictionary, keys in one order (the order of its bytes); a
// peer's dictionary in another order, with a key more or without the later keys, reads the
// same, and one whose identity or status does not read refuses the call.
TEST(CHCallHistoryTest, ACallsDictionaryReadsBackInAnyKeyOrder) {
  CHRecentCall c = call("order-1", 1234.5, CHCallStatus::Missed, false);
  c.rowID = 77;
  c.duration = 3.25;
  c.disconnectReason = 9;
  c.bytesOfDataUsed = 2048;
  c.callerIdIsBlocked = true;
  c.callerNetworkName = "Tamsin Brook";
  c.ttyType = kCHTTYTypeDirect;
  c.mediaType = kCHMediaTypeVideo;
  c.isoCountryCode = "FR";
  const platform::Dictionary written = c.dictionary();
  EXPECT_EQ(written.keys(), (std::vector<std::string>{"rowID", "uniqueID", "callerID", "provider", "date", "duration", "status",
                                                      "originated", "read", "disconnectReason", "bytesOfDataUsed",
                                                      "callerIdIsBlocked", "callerNetworkName", "ttyType", "mediaType",
                                                      "isoCountryCode"}));
  auto rearranged = [&](auto&& fill) {
    platform::Dictionary d;
    fill(d);
    return d;
  };
  platform::Dictionary reversed = rearranged([&](platform::Dictionary& d) {
    for (auto it = written.end(); it != written.begin();) {
      --it;
      d.set(it->first, it->second);
    }
  });
  platform::Dictionary keyAhead = rearranged([&](platform::Dictionary& d) {
    d.set("ringtone", platform::Value("Harbor"));
    for (const auto& [key, value] : written) d.set(key, value);
  });
  platform::Dictionary olderPeer = written;
  olderPeer.erase("callerNetworkName");
  olderPeer.erase("ttyType");
  olderPeer.erase("mediaType");
  olderPeer.erase("isoCountryCode");
  CHRecentCall older = c;
  older.callerNetworkName.clear();
  older.ttyType = kCHTTYTypeNone;
  older.mediaType = kCHMediaTypeAudio;
  older.isoCountryCode.clear();
  struct Case {
    const char* name;
    platform::Dictionary dictionary;
    const CHRecentCall& expected;
  } cases[] = {
      {"as written", written, c},
      {"reversed", reversed, c},
      {"a key ahead of the rest", keyAhead, c},
      {"a peer of before the later keys", olderPeer, older},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto back = CHRecentCall::fromDictionary(k.dictionary);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->dictionary(), k.expected.dictionary());
  }
  for (const char* key : {"uniqueID", "callerID", "status"}) {
    SCOPED_TRACE(key);
    platform::Dictionary bad = written;
    bad.set(key, std::string(key) == "status" ? platform::Value(std::int64_t{0}) : platform::Value(std::int64_t{5}));
    EXPECT_FALSE(CHRecentCall::fromDictionary(bad).has_value());
    bad.erase(key);
    EXPECT_FALSE(CHRecentCall::fromDictionary(bad).has_value());
  }
}
