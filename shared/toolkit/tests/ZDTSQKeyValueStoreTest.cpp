/*
 * Checks how ZDTSQKeyValueStore converts between types, when it gives a default, and which table
 * names it takes. A store keeps values only once it is added to a file, which the fixture does
 * with an in-memory one.
 */
#include "shared/toolkit/ZDTSQKeyValueStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace toolkit {
namespace {

class ZDTSQKeyValueStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<ZDTSQFile> file = ZDTSQFile::open(":memory:");
  // Initialised after the file, which it needs for addSchema.
  std::shared_ptr<ZDTSQKeyValueStore> store = [this] {
    auto made = std::make_shared<ZDTSQKeyValueStore>("settings");
    file->addSchema(made);
    return made;
  }();

  // Counts rows because reading a value cannot tell a replaced row from a second one.
  std::int64_t rowsFor(const std::string& key) {
    std::int64_t rows = 0;
    file->parseSql("select count(*) from settings where key = ?", [&](ZDTSQStatement& s) {
      s.bindString(key);
      s.step();
      rows = s.fetchInteger();
      return SQLITE_OK;
    });
    return rows;
  }
};

TEST_F(ZDTSQKeyValueStoreTest, ValuesReadBackByTypeWithDefaultsOnlyForMissingOrNonNumbers) {
  EXPECT_EQ(store->getInteger("none", 9), 9);
  EXPECT_EQ(store->getDouble("none", 2.5), 2.5);
  EXPECT_EQ(store->getString("none", "d"), "d");
  EXPECT_EQ(store->getData("none", platform::Data{1}), platform::Data{1});

  store->setInteger(42, "answer");
  EXPECT_EQ(store->getString("answer", std::nullopt), "42");
  EXPECT_EQ(store->getInteger("answer", 0), 42);
  EXPECT_EQ(store->getDouble("answer", 0), 42.0);

  store->setDouble(-1.25, "ratio");
  EXPECT_EQ(store->getDouble("ratio", 0), -1.25);
  // The fraction is cut off towards zero; rounding down would give -2.
  EXPECT_EQ(store->getInteger("ratio", 0), -1);

  // A text that holds no number is not a zero.
  store->setString("lunch", "title");
  EXPECT_EQ(store->getInteger("title", 7), 7);
  EXPECT_EQ(store->getDouble("title", 7.5), 7.5);

  store->setString(std::nullopt, "unset");
  EXPECT_EQ(store->getString("unset", "d"), std::nullopt) << "the row exists";
  store->setData(platform::Data{}, "empty");
  // The row exists, so the default is not used, and an empty blob reads as nothing.
  EXPECT_EQ(store->getData("empty", platform::Data{1}), std::nullopt);
  store->setData(platform::Data{0, 255}, "bytes");
  EXPECT_EQ(store->getData("bytes", std::nullopt), (platform::Data{0, 255}));

  store->setInteger(1, "twice");
  store->setInteger(2, "twice");
  EXPECT_EQ(rowsFor("twice"), 1);
  EXPECT_EQ(store->getInteger("twice", 0), 2);
}

TEST_F(ZDTSQKeyValueStoreTest, AStoreWithoutAFileKeepsNothing) {
  ZDTSQKeyValueStore loose("loose");
  loose.setInteger(5, "k");
  // The write was dropped without an exception, and the read falls back to its default.
  EXPECT_EQ(loose.getInteger("k", 3), 3);
  EXPECT_EQ(loose.getString("k", "d"), "d");
}

TEST_F(ZDTSQKeyValueStoreTest, OnlyPlainTableNamesAreAccepted) {
  // A table name cannot be bound as a parameter and has to stand in the SQL text itself, so
  // blanks, quotes, semicolons, non-ASCII letters and the empty name are refused on construction.
  for (const char* bad : {"", "a b", "x; drop table settings", "t\"", "名"}) {
    EXPECT_THROW(ZDTSQKeyValueStore{bad}, std::invalid_argument) << bad;
  }
  EXPECT_NO_THROW(ZDTSQKeyValueStore{"Record_Map2"});
}

}  // namespace
}  // namespace toolkit
