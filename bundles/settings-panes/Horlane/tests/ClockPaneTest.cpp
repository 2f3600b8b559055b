// The clock pane as the host loads it: the clock rows after the base's, the keys each row
// writes and sends, the repair of the clock's alert section, and the world-city
// abbreviations list and entry screen.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/base/UserDefaults.h"
#include "platform/settings/companion/BPSNotificationAppController.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/settings/testing/PaneTestHost.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UITextField.h"
#include "platform/watchface/clock/ZTKClockSettings.h"
#include "platform/watchface/clock/ZTKWorldClock.h"

namespace clock_pane_test {
namespace {

namespace ps = platform::settings;
namespace wf = platform::watchface;
using platform::Array;
using platform::Dictionary;
using platform::Value;

// The application's bundle identifier doubles as the key of its section in the bulletin settings
// domain.
constexpr const char* kSection = "com.orvek.ticklane";

// The data source is fetched by its registered class name, as a shared instance, so the rows under
// test come from the bundle's own registration. A pane that did not load comes back null, and the
// callers assert on it before use.
std::shared_ptr<ps::PSListController> openClock(ps::testing::PaneTestHost& host) {
  auto pane = host.open("Horlane");
  if (pane) pane->setDataSource(ps::PSSpecifierDataSource::sharedInstanceForClassName("ZCBSMainMenuDataSource"));
  return pane;
}

// A fatal assertion leaves this helper, not the test that called it: after a failed write the test
// is marked failed but runs on.
void setGlobal(const char* key, Value value) {
  ps::ZPSDomainAccessor global(".GlobalPreferences");
  ASSERT_TRUE(global.setObject(key, std::move(value)).ok());
  ASSERT_TRUE(global.synchronize().ok());
}

struct TimeCase {
  const char* name;
  Value locale;  // null: none stored
  bool shownBefore;
  bool turnOn;
  Value force12, force24;  // null: removed
};

TEST(ClockPaneTest, TheTwentyFourHourSwitchWritesBothForceKeysByTheLocaleAndSendsThemAsOneSet) {
  // A force key is stored only where the choice departs from the locale. With de_DE the row
  // already shows 24 hours, so turning it on leaves both keys null, while turning it off stores
  // true under the 12-hour key. With no locale the row starts off, and turning it on stores the
  // 24-hour key.
  const std::vector<TimeCase> cases = {
      {"24-hour locale, on", Value("de_DE"), true, true, Value(), Value()},
      {"24-hour locale, off", Value("de_DE"), true, false, Value(true), Value()},
      {"no locale is en_US, on", Value(), false, true, Value(), Value(true)},
      {"12-hour locale, off", Value("en_US"), false, false, Value(), Value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ps::testing::PaneTestHost host;
    // A null locale is left unwritten, so that case reaches the fallback for a missing key and not
    // a stored null.
    if (!c.locale.isNull()) setGlobal("OrvekLocale", c.locale);
    // What an earlier choice left must go.
    setGlobal("OrvekICUForce12HourTime", Value(!c.turnOn));
    setGlobal("OrvekICUForce24HourTime", Value(c.turnOn));
    setGlobal("OrvekICUForce12HourTime", Value());
    setGlobal("OrvekICUForce24HourTime", Value());
    auto pane = openClock(host);
    ASSERT_TRUE(pane);
    auto row = pane->specifierForID("TWENTY_FOUR_HOUR_TIME");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name(), "24-Hour Time");
    EXPECT_EQ(row->performGetter(), Value(c.shownBefore));
    // Whatever opening and reading the pane journaled is dropped, so the syncs checked below come
    // from the setter.
    host.clearJournal();
    row->performSetter(Value(c.turnOn));
    EXPECT_EQ(host.stored(".GlobalPreferences", "OrvekICUForce12HourTime"), c.force12);
    EXPECT_EQ(host.stored(".GlobalPreferences", "OrvekICUForce24HourTime"), c.force24);
    // One entry naming both keys is expected. Two syncs of one key each would fail here, even with
    // the right values stored.
    EXPECT_EQ(host.syncs(),
              (std::vector<std::string>{".GlobalPreferences:OrvekICUForce12HourTime,OrvekICUForce24HourTime"}));
    // The row is read back through the keys: for de_DE turned off, the stored 12-hour key has to
    // win over the locale.
    EXPECT_EQ(row->performGetter(), Value(c.turnOn));
  }
}

TEST(ClockPaneTest, TheWatchFaceRowsWriteAndSendTheirOneKey) {
  struct Case {
    const char* row;
    Value value;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"NOTIFICATIONS_INDICATOR", Value(false), wf::ZTKNotificationsIndicatorKey},
      {"TIME_TRAVEL", Value(false), wf::ZTKTimeTravelKey},
  };
  ps::testing::PaneTestHost host;
  auto pane = openClock(host);
  ASSERT_TRUE(pane);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    auto row = pane->specifierForID(c.row);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->performGetter(), Value(true));
    host.clearJournal();
    row->performSetter(c.value);
    // A journal entry reads domain:key; the 24-hour test shows the form with several keys, joined
    // by commas.
    const std::string key = std::string(wf::ZTKClockSettingsDomain) + ":" + c.key;
    // Comparing the whole list also catches a second write, or a write to a neighbouring key.
    EXPECT_EQ(host.writes(), (std::vector<std::string>{key}));
    EXPECT_EQ(host.syncs(), (std::vector<std::string>{key}));
    EXPECT_EQ(row->performGetter(), c.value);
  }
  // The monogram row shows what the entry screen stored, reloaded on its notice.
  auto monogram = pane->specifierForID("MONOGRAM_ID");
  ASSERT_TRUE(monogram);
  EXPECT_EQ(monogram->detailControllerClass(), "ZTKCompanionMonogramEntryViewController");
  // With no monogram stored the row gives an empty string, not null.
  EXPECT_EQ(monogram->performGetter(), Value(""));
  EXPECT_TRUE(wf::ZTKMonogram::setCustomMonogram("QW"));
  // The refused text must leave the store alone, which the next line proves by still reading QW.
  EXPECT_FALSE(wf::ZTKMonogram::setCustomMonogram("TOOLONG"));
  EXPECT_EQ(monogram->performGetter(), Value("QW"));
}

// No setter runs in this test, so a write to the section can come only from opening the pane and
// building its rows.
TEST(ClockPaneTest, TheAlertSectionIsRepairedOnlyWhenItNeedsIt) {
  struct Case {
    const char* name;
    Value stored;  // null: none
    bool written;
  };
  // A section in order has previews off and custom settings on. The second case breaks the first
  // half of that, the third breaks neither, so the third alone must stay untouched.
  const std::vector<Case> cases = {
      {"none stored", Value(), true},
      {"previews on, custom on", Value(Dictionary{{"showsAlerts", Value(false)}, {"showsPreview", Value(true)},
                                                  {"showsCustomSettings", Value(true)}}),
       true},
      {"nothing to repair", Value(Dictionary{{"showsAlerts", Value(false)}, {"showsPreview", Value(false)},
                                             {"showsCustomSettings", Value(true)}}),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ps::testing::PaneTestHost host;
    if (!c.stored.isNull()) {
      ps::ZPSDomainAccessor bulletins(ps::BPSBulletinBoardAppsSettingsDomain);
      ASSERT_TRUE(bulletins.setObject(kSection, c.stored).ok());
      ASSERT_TRUE(bulletins.synchronize().ok());
    }
    // The seeding above was itself a write and a sync, and must not be counted as a repair.
    host.clearJournal();
    auto& center = *host.center;
    // Posts are compared as a difference, so any made while the host was set up do not count.
    const std::size_t postsBefore = center.postCount(ps::BPSBulletinDistributorBBSectionsDidChangeNotification);
    auto pane = openClock(host);
    ASSERT_TRUE(pane);
    ASSERT_TRUE(pane->specifierForID("MIRROR_ALERTS"));
    const Value section = host.stored(ps::BPSBulletinBoardAppsSettingsDomain, kSection);
    const auto writes = host.writes();
    // Only the section's own key is counted; other keys written while the pane opens do not decide
    // the case.
    const auto sectionWrites = std::count(writes.begin(), writes.end(),
                                                 std::string(ps::BPSBulletinBoardAppsSettingsDomain) + ":" + kSection);
    EXPECT_EQ(center.postCount(ps::BPSBulletinDistributorBBSectionsDidChangeNotification) - postsBefore,
              c.written ? 1u : 0u);
    // The repair may take more than one write, but the notice and the sync are held to exactly one
    // each.
    EXPECT_EQ(sectionWrites > 0, c.written);
    const auto syncs = host.syncs();
    EXPECT_EQ(std::count(syncs.begin(), syncs.end(), std::string(ps::BPSBulletinBoardAppsSettingsDomain) + ":" + kSection),
              c.written ? 1 : 0);
    EXPECT_EQ(section["showsPreview"], Value(false));
    EXPECT_EQ(section["showsCustomSettings"], Value(true));
    // A repair keeps the user's choice: both stored cases have alerts off and must still have them
    // off, while a section made from nothing starts with alerts on.
    EXPECT_EQ(section["showsAlerts"], c.stored.isNull() ? Value(true) : Value(false));
    // None of the seeded sections carries a timestamp, so finding one means the section was
    // written again.
    EXPECT_EQ(section["updateTimestamp"].isNull(), !c.written);
  }
}

TEST(ClockPaneTest, ARebuildKeepsOneCopyOfTheClockRowsAfterTheBaseRows) {
  ps::testing::PaneTestHost host;
  auto pane = openClock(host);
  ASSERT_TRUE(pane);
  auto identifiers = [&] {
    std::vector<std::string> out;
    for (const auto& row : pane->specifiers()) out.push_back(row->identifier());
    return out;
  };
  const auto first = identifiers();
  // Guards the iterator arithmetic below, since end() - 12 on a shorter vector is undefined. The
  // number of base rows in front is left open.
  ASSERT_GE(first.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(first.end() - 12, first.end()),
            (std::vector<std::string>{"TWENTY_FOUR_HOUR_TIME_GROUP", "TWENTY_FOUR_HOUR_TIME", "MIRROR_ALERTS_GROUP",
                                      "MIRROR_ALERTS", "NOTIFICATIONS_INDICATOR_GROUP", "NOTIFICATIONS_INDICATOR",
                                      "TIME_TRAVEL_GROUP", "TIME_TRAVEL", "MONOGRAM_GROUP", "MONOGRAM_ID",
                                      "CITY_ABBREVIATIONS_GROUP", "CITY_ABBREVIATIONS"}));
  EXPECT_EQ(first.front(), "mirrorGroup");
  // The data source is rebuilt before the pane takes its rows again. A load that added to the rows
  // it already had would end with twelve rows too many.
  pane->dataSource()->reloadSpecifiers();
  pane->reloadSpecifiers();
  EXPECT_EQ(identifiers(), first);
}

// The city list lives in the clock application's own defaults, so it is written through
// UserDefaults and not through a ZPSDomainAccessor.
void saveCities(const Array& cities) {
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(wf::TicklaneCitiesKey, Value(cities), wf::TicklaneAppID).ok());
  ASSERT_TRUE(defaults.synchronize(wf::TicklaneAppID).ok());
}

// The id is stored as a number, while the map of custom abbreviations is keyed by its decimal
// text: 41 here is read back as "41" by stored().
Value city(const char* name, const char* abbreviation, std::int64_t id) {
  return Value(Dictionary{{"name", Value(name)}, {"abbreviation", Value(abbreviation)}, {"alCityId", Value(id)}});
}

// Opens the list screen over two cities whose ids, 41 and 7, differ from their positions. Rows are
// addressed by position (CITY_0, CITY_1) and stored abbreviations by id, so mixing the two up
// would show.
class CityAbbreviationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the pane opens, so that the list finds the cities on its first load.
    saveCities({city("Harbourton", "HBT", 41), city("Millbrook", "MIL", 7)});
    pane_ = openClock(host_);
    ASSERT_TRUE(pane_);
    host_.show(pane_);
    ASSERT_TRUE(host_.tap(*pane_, "CITY_ABBREVIATIONS"));
    list_ = host_.top();
    // If the tap pushed nothing, the pane itself would still be on top, so the list must be a
    // different controller. The pointer is borrowed, not owned.
    ASSERT_TRUE(list_ && list_ != pane_.get());
  }
  // The entry screen of the list's row, with its field.
  ps::PSListController* entry(const char* row) {
    if (!host_.tap(*list_, row)) return nullptr;
    return host_.top();
  }
  // What the row shows, which may be the clock application's own abbreviation; stored() reads only
  // the custom map.
  std::string abbreviationOf(const char* row) { return list_->specifierForID(row)->performGetter().stringValue(); }
  Value stored(const char* cityID) {
    auto map = host_.stored(wf::ZTKClockSettingsDomain, wf::ZTKCustomWorldCityAbbreviationsKey);
    return map[cityID];
  }

  ps::testing::PaneTestHost host_;
  std::shared_ptr<ps::PSListController> pane_;
  ps::PSListController* list_ = nullptr;
};

TEST_F(CityAbbreviationsTest, TheListShowsEachCityWithItsAbbreviationAndFollowsTheClockApp) {
  std::vector<std::string> names;
  for (const auto& row : list_->specifiers()) names.push_back(row->name());
  EXPECT_EQ(names, (std::vector<std::string>{"Harbourton", "Millbrook"}));
  EXPECT_EQ(abbreviationOf("CITY_1"), "MIL");
  // The clock app changes its list elsewhere and says so on the system centre.
  saveCities({city("Dunmere", "DUN", 9)});
  ASSERT_EQ(platform::notify::post(wf::TicklaneUserPreferencesChanged), platform::notify::StatusCode::Ok);
  // The list is read only once the host has worked off what the notice set going.
  host_.settle();
  // One row is left, so the new list replaces the old rows and is not merged with them.
  ASSERT_EQ(list_->specifiers().size(), 1u);
  EXPECT_EQ(list_->specifiers().front()->name(), "Dunmere");
}

TEST_F(CityAbbreviationsTest, EditingEndsInUpperCaseCutToWholeCharactersAndOnlyValidTextIsStored) {
  struct Case {
    const char* name;
    const char* typed;
    const char* field;  // after editing ends
    Value stored;       // null: the city keeps what it had
  };
  // Results longer than five units are shown but not stored. The sharp s turns five typed letters
  // into the six of STRASS. U+1D400 takes two UTF-16 units, so a cut after five would split it; it
  // is kept whole, which makes six.
  const std::vector<Case> cases = {
      {"lower case", "hbr", "HBR", Value("HBR")},
      {"cut at the maximum", "harbourton", "HARBO", Value("HARBO")},
      {"sharp s past the maximum", "stra\u00df", "STRASS", Value()},
      {"a pair cut in the middle stays whole", "abcd\U0001D400x", "ABCD\U0001D400", Value()},
      {"an emoji is refused at the field", "a\U0001F600b", "AB", Value("AB")},
      {"cleared", "", "", Value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one list, so a refused text is compared with what the case before it left.
    const Value before = stored("41");
    auto* screen = entry("CITY_0");
    ASSERT_TRUE(screen && screen != list_);
    auto cell = std::dynamic_pointer_cast<ps::PSEditableTableCell>(screen->table()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    auto& field = cell->textField();
    EXPECT_TRUE(field.isFirstResponder());
    EXPECT_EQ(field.text(), abbreviationOf("CITY_0"));
    EXPECT_EQ(field.clearButtonMode, platform::ui::UITextFieldViewMode::Always);
    // Without this the typed text would be added to the abbreviation the field opens with.
    ASSERT_TRUE(field.clear());
    field.insertText(c.typed);
    // Cleared after typing, so the journal holds what ending the edit causes.
    host_.clearJournal();
    ASSERT_TRUE(field.pressReturn());
    EXPECT_FALSE(field.isFirstResponder());
    EXPECT_EQ(field.text(), c.field);
    if (c.stored.isNull()) {
      EXPECT_TRUE(host_.writes().empty());
      EXPECT_EQ(stored("41"), before);
    } else {
      const std::string key = std::string(wf::ZTKClockSettingsDomain) + ":" + wf::ZTKCustomWorldCityAbbreviationsKey;
      EXPECT_EQ(host_.writes(), (std::vector<std::string>{key}));
      EXPECT_EQ(host_.syncs(), (std::vector<std::string>{key}));
      EXPECT_EQ(stored("41"), c.stored);
      // The list follows the store at once; the other city keeps its own.
      EXPECT_EQ(abbreviationOf("CITY_0"), c.stored.stringValue());
    }
    EXPECT_EQ(abbreviationOf("CITY_1"), "MIL");
    // The next case taps a row of the list again, so the entry screen has to be off the stack
    // first.
    host_.navigation->popViewControllerAnimated(false);
    host_.settle();
  }
}

}  // namespace

}  // namespace clock_pane_test
