/*
 * Exercises the search index through its public calls, in a device root set up for each test. The
 * first test stores, replaces and deletes items under two bundles and checks what a range of
 * queries finds. The second makes writes fail through a setting, then overwrites the database
 * file, and expects a different error code for each state.
 */
#include "platform/search/CSSearchableIndex.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace platform::search {
namespace {

CSSearchableItem Item(const std::string& id, const std::string& name) {
  CSSearchableItem item;
  item.uniqueIdentifier = id;
  item.contentType = kCSContentTypeAudio;
  item.displayName = name;
  item.duration = 2;
  item.keywords = {"Recording"};
  return item;
}

TEST(CSSearchableIndexTest, ItemsAreReplacedDeletedAndFoundByWordPrefixesPerBundle) {
  testing::TemporaryDeviceRoot root("search-index");
  auto index = CSSearchableIndex::defaultSearchableIndex();
  ASSERT_TRUE(index.ok());
  ASSERT_TRUE((*index)->indexSearchableItems("a", {Item("1", "Harbour bells"), Item("2", "Quarry echo")}));
  ASSERT_TRUE((*index)->indexSearchableItems("a", {Item("1", "Harbour gulls")}));
  // Identifier "1" is also in use under bundle "a"; this write must leave that item alone, so the
  // count for "a" stays at 2.
  ASSERT_TRUE((*index)->indexSearchableItems("b", {Item("1", "Harbour fog")}));
  EXPECT_EQ(*(*index)->count("a"), 2u);

  struct Case {
    const char* query;
    std::size_t hits;
  };
  // Three items are stored by now, so "harb" finds gulls and fog, "bells" nothing since its item
  // was replaced, and "gulls harbour" one, as both words must match in either order. The queries
  // with quotes, OR, a column name or NEAR expect 0 because they must not act as query syntax.
  for (const auto& c : {Case{"harb", 2}, Case{"bells", 0}, Case{"gulls harbour", 1}, Case{"recording", 3}, Case{"", 0},
                        Case{"\"", 0}, Case{"harbour\" OR \"quarry", 0}, Case{"display_name:quarry", 0}, Case{"NEAR(harbour)", 0}}) {
    auto hits = (*index)->search(c.query);
    ASSERT_TRUE(hits.ok()) << c.query;
    EXPECT_EQ(hits->size(), c.hits) << c.query;
  }
  // Identifier "9" was never indexed; naming it must not make the call fail.
  ASSERT_TRUE((*index)->deleteSearchableItemsWithIdentifiers("a", {"1", "9"}));
  EXPECT_EQ((*index)->search("harbour")->front().bundle, "b");
  ASSERT_TRUE((*index)->deleteAllSearchableItems("b"));
  EXPECT_TRUE((*index)->search("harbour")->empty());
  EXPECT_EQ((*index)->search("quarry")->front().item, Item("2", "Quarry echo"));
}

TEST(CSSearchableIndexTest, AnUnavailableOrDamagedIndexIsAnErrorNeverEmpty) {
  testing::TemporaryDeviceRoot root("search-index");
  {
    auto index = CSSearchableIndex::defaultSearchableIndex();
    ASSERT_TRUE((*index)->indexSearchableItems("a", {Item("1", "Harbour bells")}));
    ASSERT_TRUE(UserDefaults::shared().setAppValue("IndexFails", Value(true), kCSSettingsDomain));
    auto failed = (*index)->indexSearchableItems("a", {Item("2", "Quarry echo")});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), kCSErrorUnavailable);
    EXPECT_FALSE((*index)->deleteAllSearchableItems("a"));
    // Counting still works while writes fail, and 1 shows that neither refused call changed the
    // data.
    EXPECT_EQ(*(*index)->count("a"), 1u);
    ASSERT_TRUE(UserDefaults::shared().setAppValue("IndexFails", Value(false), kCSSettingsDomain));
  }
  const auto file = root.path() / "var/mobile/Library/Spotlight/index.db";
  std::ofstream(file, std::ios::trunc) << std::string(8192, 'x');
  // A write-ahead log left beside the database could supply pages that hide the overwritten ones.
  std::filesystem::remove(file.string() + "-wal");
  auto reopened = CSSearchableIndex::defaultSearchableIndex();
  ASSERT_FALSE(reopened.ok());
  EXPECT_EQ(reopened.error().code(), kCSErrorDamaged);
  EXPECT_TRUE(std::filesystem::exists(file.string() + ".damaged"));
}

}  // namespace
}  // namespace platform::search
