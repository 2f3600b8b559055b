// The stocks pane as the host loads it: the default-stock chooser over the phone's list,
// the complication choice, the one key each change writes and sends, the stocks app told,
// and the wrist versions that keep the settings in the wrist app's extension.
#include <gtest/gtest.h>

#include "bundles/settings-panes/Bourselin/StocksNames.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/bundle/testing/BundleFiles.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/testing/PaneTestHost.h"

namespace stocks_pane_test {
namespace {

namespace ps = platform::settings;
using platform::Array;
using platform::Dictionary;
using platform::Value;

// The first two elements can't be used, one being a string and the other a dictionary without a
// symbol. A count of 3 thus writes five elements, of which stocksList should return TK1 to TK3.
void writeStockList(int count) {
  Array stocks{Value("not a stock"), Value(Dictionary{{"listName", Value("No Symbol")}})};
  for (int i = 1; i <= count; ++i) {
    stocks.push_back(Value(Dictionary{{"symbol", Value("TK" + std::to_string(i))}, {"listName", Value("Ticker " + std::to_string(i))}}));
  }
  platform::bundle::testing::writePropertyList(
      platform::files::devicePath(bourselin::StocksGroupContainer("group.com.orvek.stocks")) /
          "Library/Preferences/group.com.orvek.stocks.plist",
      Value(Dictionary{{"stocks", Value(std::move(stocks))}}));
}

std::vector<std::string> rowIDs(ps::PSListController& list) {
  std::vector<std::string> out;
  for (const auto& row : list.specifiers()) {
    if (!row->isGroup()) out.push_back(row->identifier());
  }
  return out;
}

// The service is one shared object and may still hold requests from an earlier case, so the test
// compares with a count taken before its own taps.
std::size_t opens() { return platform::apps::RHVSystemService::sharedService()->openRequests().size(); }

TEST(StocksPaneTest, RowsAndEachChangesKeysByWatchVersion) {
  struct Case {
    const char* version;
    std::vector<std::string> capabilities;
    const char* noteFooter;
    bool keptOnTheWatch;  // the wrist app's extension is woken instead of the stocks app started
  };
  // The versions lie on both sides of 2.0, with 2.0 itself as the first that starts the stocks
  // app. Only the last case has the new glance model, which changes the footer but not the way a
  // change is passed on.
  const std::vector<Case> cases = {
      {"1.2", {}, "The default stock is shown in the stocks glance.", true},
      {"2.0", {}, "The default stock is shown in the stocks glance.", false},
      {"4.1", {ps::BPSNewGlanceModelCapabilityKey}, "The default stock is shown in the stocks complication.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ps::testing::PaneTestHost host;
    // The watch is set before the pane is opened, because the rows and footers are chosen while
    // the pane loads.
    host.setWatch(c.version, c.capabilities);
    writeStockList(3);
    auto pane = host.open("Bourselin");
    ASSERT_TRUE(pane);
    host.show(pane);
    EXPECT_EQ(pane->specifierForID("DEFAULT_STOCK_NOTE_GROUP")->property(ps::PSFooterTextGroupKey), Value(c.noteFooter));
    EXPECT_EQ(pane->specifierForID("DEFAULT_STOCK")->performGetter(), Value("Same as Phone"));
    const std::size_t opensBefore = opens();

    ASSERT_TRUE(host.tap(*pane, "MARKET_CAP"));
    EXPECT_EQ(host.writes(), (std::vector<std::string>{"com.orvek.stocks.watch:complicationDisplayMode"}));
    EXPECT_EQ(host.syncs(), (std::vector<std::string>{"com.orvek.stocks.watch:complicationDisplayMode"}));
    // MARKET_CAP is the fourth mode and counting starts at 0, so 3 is stored.
    EXPECT_EQ(host.stored("com.orvek.stocks.watch", "complicationDisplayMode"), Value(std::int64_t{3}));
    EXPECT_EQ(host.center->postCount("com.orvek.stocks.vazudaprefs"), 1u);

    // This empties the writes and syncs, but the notification centre goes on counting: the post
    // expected after the second change is number 2, not 1.
    host.clearJournal();
    ASSERT_TRUE(host.tap(*pane, "DEFAULT_STOCK"));
    auto* chooser = host.top();
    ASSERT_TRUE(chooser && chooser != pane.get());
    // The mirror comes first, then the stocks in the list's order; neither of the two unusable
    // elements gets a row.
    EXPECT_EQ(rowIDs(*chooser), (std::vector<std::string>{"Mirror Handra", "TK1", "TK2", "TK3"}));
    ASSERT_TRUE(host.tap(*chooser, "TK2"));
    EXPECT_EQ(host.writes(), (std::vector<std::string>{"com.orvek.stocks.watch:defaultStockSymbol"}));
    EXPECT_EQ(host.syncs(), (std::vector<std::string>{"com.orvek.stocks.watch:defaultStockSymbol"}));
    EXPECT_EQ(host.stored("com.orvek.stocks.watch", "defaultStockSymbol"), Value("TK2"));
    EXPECT_EQ(host.center->postCount("com.orvek.stocks.vazudaprefs"), 2u);
    // The row shows the stock's list name although the symbol is what was stored.
    EXPECT_EQ(pane->specifierForID("DEFAULT_STOCK")->performGetter(), Value("Ticker 2"));

    // Two changes were made, each asking once for the stocks app from 2.0 on, which gives 2. On
    // 1.2 no start is asked for.
    EXPECT_EQ(opens() - opensBefore, c.keptOnTheWatch ? 0u : 2u);
  }
}

TEST(StocksPaneTest, TheChooserListsTwentyStocksAndAStoredSymbolNoLongerListedShowsTheMirror) {
  ps::testing::PaneTestHost host;
  writeStockList(25);
  ps::ZPSDomainAccessor accessor("com.orvek.stocks.watch");
  // "GONE" is in no list that writeStockList makes, so it stands for a stock the phone has dropped
  // since it was chosen.
  ASSERT_TRUE(accessor.setObject("defaultStockSymbol", Value("GONE")).ok());
  ASSERT_TRUE(accessor.synchronize().ok());
  auto pane = host.open("Bourselin");
  ASSERT_TRUE(pane);
  host.show(pane);
  EXPECT_EQ(pane->specifierForID("DEFAULT_STOCK")->performGetter(), Value("Same as Phone"));
  ASSERT_TRUE(host.tap(*pane, "DEFAULT_STOCK"));
  auto* chooser = host.top();
  ASSERT_TRUE(chooser && chooser != pane.get());
  // Of the 25 stocks 20 are listed, and the mirror row makes 21.
  EXPECT_EQ(rowIDs(*chooser).size(), 21u);
  auto group = chooser->specifierForID("DEFAULT_STOCK_GROUP");
  EXPECT_EQ(ps::PSCheckedRadioItem(chooser->specifiers(), *group)->identifier(), "Mirror Handra");
  // Choosing the phone's choice stores its marker.
  ASSERT_TRUE(host.tap(*chooser, "TK20"));
  // The mirror was already ticked when the chooser opened, so TK20, the last stock within the
  // limit, is picked first to make this a real change back.
  ASSERT_TRUE(host.tap(*chooser, "Mirror Handra"));
  EXPECT_EQ(host.stored("com.orvek.stocks.watch", "defaultStockSymbol"), Value("Mirror Handra"));

  // Without a stock list the chooser offers the mirror alone.
  std::filesystem::remove_all(platform::files::devicePath(bourselin::StocksGroupContainer("group.com.orvek.stocks")));
  // The stock file is read again on each load, so a reload is enough to notice that the container
  // is gone, and the missing folder gives an empty list.
  chooser->reloadSpecifiers();
  EXPECT_EQ(rowIDs(*chooser), (std::vector<std::string>{"Mirror Handra"}));
}

}  // namespace

}  // namespace stocks_pane_test
