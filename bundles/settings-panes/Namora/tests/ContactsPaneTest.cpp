// The contacts pane as the host loads it: each row's change as the keys written and sent,
// for a current wrist device and for one older than 2.0 that reads the legacy keys; the
// mirroring switch's transfers; the short-name page; the summary of the phone's values.
#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/settings/testing/PaneTestHost.h"

namespace contacts_pane_test {
namespace {

namespace ps = platform::settings;
using platform::Value;
using Lines = std::vector<std::string>;

constexpr const char* kPN = "com.orvek.PersonNameDefaults";

// Keeps the list order, so comparing two results checks the position of the rows as well as their
// presence.
std::vector<std::string> rowIDs(ps::PSListController& list) {
  std::vector<std::string> out;
  for (const auto& row : list.specifiers()) out.push_back(row->identifier());
  return out;
}

// Changes one row of each kind and compares the journal of writes and of sends separately, since a
// legacy watch can have a key stored without having it sent.
TEST(ContactsPaneTest, EachRowWritesAndSendsItsKeysWithTheLegacyFormBelowTwo) {
  struct Case {
    const char* version;
    Lines displayWrites, displaySyncs, formatWrites, formatSyncs;
  };
  // With 1.2 the two name settings differ. The display order is a bound row, so its modern key is
  // written and sent before the legacy one follows. The short format comes from the short-name
  // page, which stores the modern key and sends ShortNameStyle alone.
  const std::vector<Case> cases = {
      {"6.0", {"com.orvek.PersonNameDefaults:PersonNameDisplayOrder"}, {"com.orvek.PersonNameDefaults:PersonNameDisplayOrder"},
       {"com.orvek.PersonNameDefaults:PersonNameShortNameFormat"}, {"com.orvek.PersonNameDefaults:PersonNameShortNameFormat"}},
      {"1.2",
       {"com.orvek.PersonNameDefaults:PersonNameDisplayOrder", "com.orvek.Kendrowe:NameDisplay"},
       {"com.orvek.PersonNameDefaults:PersonNameDisplayOrder", "com.orvek.Kendrowe:NameDisplay"},
       {"com.orvek.PersonNameDefaults:PersonNameShortNameFormat", "com.orvek.Kendrowe:ShortNameStyle"},
       {"com.orvek.Kendrowe:ShortNameStyle"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ps::testing::PaneTestHost host;
    // The version has to be set before the pane opens, because the controller decides on the
    // legacy form in its constructor.
    host.setWatch(c.version);
    auto pane = host.open("Namora");
    ASSERT_TRUE(pane);
    host.show(pane);
    auto sort = pane->specifierForID("contactsSortOrder");
    ASSERT_TRUE(sort);
    // Absent values read as the phone's: last-name sort, given name first.
    EXPECT_EQ(sort->performGetter(), Value(std::uint64_t{1}));
    EXPECT_EQ(pane->specifierForID("PersonNameDisplayOrder")->performGetter(), Value(std::int64_t{1}));

    sort->performSetter(Value(std::int64_t{0}));
    EXPECT_EQ(host.writes(), Lines{"com.orvek.Kendrowe:contactsSortOrder"});
    EXPECT_EQ(host.syncs(), Lines{"com.orvek.Kendrowe:contactsSortOrder"});
    // The setter was given a signed 0 and the store holds an unsigned one, which checks the row's
    // conversion.
    EXPECT_EQ(host.stored("com.orvek.Kendrowe", "contactsSortOrder"), Value(std::uint64_t{0}));

    // Emptying the journal leaves just the next change in it, so the lists can be compared whole.
    host.clearJournal();
    pane->specifierForID("PersonNameDisplayOrder")->performSetter(Value(std::int64_t{2}));
    EXPECT_EQ(host.writes(), c.displayWrites);
    EXPECT_EQ(host.syncs(), c.displaySyncs);

    host.clearJournal();
    ASSERT_TRUE(host.tap(*pane, "SHORT_NAME_LINK"));
    auto* page = host.top();
    // The top page must be a different one, or the tap below would act on the main pane.
    ASSERT_TRUE(page && page != pane.get());
    ASSERT_TRUE(host.tap(*page, "SHORT_NAME_FORMAT_LAST_ONLY"));
    EXPECT_EQ(host.writes(), c.formatWrites);
    EXPECT_EQ(host.syncs(), c.formatSyncs);
    // Last name only is the fourth format row, so 4 is stored under the modern key for both
    // versions.
    EXPECT_EQ(host.stored(kPN, "PersonNameShortNameFormat"), Value(std::int64_t{4}));
  }
}

// Turns mirroring off and then on, and compares what is sent in order: the sort order comes first,
// then the name preferences.
TEST(ContactsPaneTest, TheMirroringSwitchSendsThePhonesValuesOrTheWatchsOwn) {
  struct Case {
    const char* version;
    Lines off, on;
  };
  // The "phone:" prefix marks a transfer from the phone's defaults. For 1.2 the legacy line has no
  // prefix in either direction, because those values are computed and written through the accessor
  // even when they come from the phone.
  const std::vector<Case> cases = {
      {"6.0",
       {"com.orvek.Kendrowe:contactsSortOrder",
        "com.orvek.PersonNameDefaults:PersonNameDisplayOrder,PersonNamePreferNicknames,PersonNameShortNameEnabled,PersonNameShortNameFormat"},
       {"phone:com.orvek.Kendrowe:contactsSortOrder",
        "phone:com.orvek.PersonNameDefaults:PersonNameDisplayOrder,PersonNamePreferNicknames,PersonNameShortNameEnabled,"
        "PersonNameShortNameFormat"}},
      {"1.2",
       {"com.orvek.Kendrowe:contactsSortOrder", "com.orvek.Kendrowe:NameDisplay,ShortNameEnabled,ShortNameStyle,ShortNamePreferNicknames"},
       {"phone:com.orvek.Kendrowe:contactsSortOrder",
        "com.orvek.Kendrowe:NameDisplay,ShortNameEnabled,ShortNameStyle,ShortNamePreferNicknames"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ps::testing::PaneTestHost host;
    host.setWatch(c.version);
    auto pane = host.open("Namora");
    ASSERT_TRUE(pane);
    host.show(pane);
    // Drops lines that begin with the bulletin board domain, which are not part of the contacts
    // settings compared here. A result of 0 from rfind means the line starts with that text.
    auto syncsBut = [&] {
      Lines out;
      for (const auto& line : host.syncs()) {
        if (line.rfind("com.orvek.bulletinboard.apps:", 0) != 0) out.push_back(line);
      }
      return out;
    };
    pane->specifierForID("mirror")->performSetter(Value(false));
    EXPECT_EQ(syncsBut(), c.off);
    host.clearJournal();
    pane->specifierForID("mirror")->performSetter(Value(true));
    EXPECT_EQ(syncsBut(), c.on);
  }
}

// Checks that the same rows come back in the same place, and that the chosen format is still
// marked after the round trip.
TEST(ContactsPaneTest, TheShortNameSwitchTakesTheFormatsAwayAndBringsThemBackMarked) {
  ps::testing::PaneTestHost host;
  auto pane = host.open("Namora");
  ASSERT_TRUE(pane);
  host.show(pane);
  ASSERT_TRUE(host.tap(*pane, "SHORT_NAME_LINK"));
  auto* page = host.top();
  ASSERT_TRUE(page && page != pane.get());
  // The format is chosen before the list is recorded, so the mark checked at the end comes from
  // this tap.
  ASSERT_TRUE(host.tap(*page, "SHORT_NAME_FORMAT_FIRST_ONLY"));
  const std::vector<std::string> all = rowIDs(*page);
  page->specifierForID("SHORT_NAME")->performSetter(Value(false));
  host.settle();
  auto without = rowIDs(*page);
  // Five rows go: the radio group and its four formats.
  EXPECT_EQ(without.size(), all.size() - 5);
  EXPECT_FALSE(page->specifierForID("SHORT_NAME_FORMATS"));
  page->specifierForID("SHORT_NAME")->performSetter(Value(true));
  host.settle();
  // Equality of the whole list also proves that the rows return directly after the switch and are
  // not doubled.
  EXPECT_EQ(rowIDs(*page), all);
  auto group = page->specifierForID("SHORT_NAME_FORMATS");
  EXPECT_EQ(ps::PSCheckedRadioItem(page->specifiers(), *group)->identifier(), "SHORT_NAME_FORMAT_FIRST_ONLY");
}

// Sets the short-name values on the phone's side and reads the summary from the footer of the
// mirroring group.
TEST(ContactsPaneTest, TheSummaryNamesThePhonesValuesAndLeavesOutAShortNameThatIsOff) {
  struct Case {
    bool shortName;
    std::int64_t format;
    std::string summary;
  };
  // Format 7 is no known format and falls to first name only. In the third case the format is
  // still 2, but with short names off its line is missing altogether.
  const std::vector<Case> cases = {
      {true, 2, "Sort Order: Last, First\nDisplay Order: First, Last\nShort Name: First Name & Last Initial\nPrefer Nicknames: On"},
      {true, 7, "Sort Order: Last, First\nDisplay Order: First, Last\nShort Name: First Name Only\nPrefer Nicknames: On"},
      {false, 2, "Sort Order: Last, First\nDisplay Order: First, Last\nPrefer Nicknames: On"},
  };
  for (const Case& c : cases) {
    ps::testing::PaneTestHost host;
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue("PersonNameShortNameEnabled", Value(c.shortName), kPN).ok());
    ASSERT_TRUE(defaults.setAppValue("PersonNameShortNameFormat", Value(c.format), kPN).ok());
    // The values are set and synchronized before the pane opens, since the summary is read from
    // the opened pane without a reload in between.
    ASSERT_TRUE(defaults.synchronize(kPN).ok());
    auto pane = host.open("Namora");
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->specifierForID("mirrorGroup")->property(ps::PSFooterTextGroupKey), Value(c.summary));
  }
}

}  // namespace

}  // namespace contacts_pane_test
