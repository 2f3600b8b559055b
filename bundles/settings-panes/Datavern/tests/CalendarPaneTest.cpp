// The calendar pane as the host loads it: the calendar group by the watch's version, the
// mirror and custom choices and the one key they write, the custom page's selection kept
// as the hashes of the calendars not shown, and the alert kinds' policies.
#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/calendar/CalendarPreferences.h"
#include "platform/calendar/CalendarSyncHash.h"
#include "platform/settings/companion/BPSNotificationAppController.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/settings/testing/PaneTestHost.h"
#include "platform/tones/TLWatchAlertPolicy.h"
#include "platform/ui/Bars.h"

namespace calendar_pane_test {
namespace {

namespace ps = platform::settings;
namespace cal = platform::calendar;
using platform::Array;
using platform::Dictionary;
using platform::Value;

// The domain names the phone's calendar settings in setPhoneDeselected, the watch's settings in
// host.stored, and the section's key in the alert settings written by the last test.
constexpr const char* kDomain = "com.orvek.datebrook";
// Form in which the host's journal names a write or a sync: domain, a colon, then the key.
constexpr const char* kKey = "com.orvek.datebrook:CustomDeselectedCalendarHashes";

// The four named calendars are read back from the store after being added, so they hold what the
// store keeps and can be passed to calendarSyncHash as they are.
struct Calendars {
  std::vector<std::string> builtIn;  // the event calendars a new store comes with
  cal::Calendar home, work, work2, reminders;
};

// Two calendars named and coloured alike, and one that takes no events.
Calendars makeCalendars() {
  auto store = cal::CalendarDatabase::openDefault();
  EXPECT_TRUE(store);
  Calendars out;
  // This loop has to run before anything is added, so that builtIn holds just what the store came
  // with. Calendars that take no events are left out, because the custom page does not list them.
  for (const auto& calendar : (*store)->calendars()) {
    if (calendar.allowsEvents) out.builtIn.push_back(calendar.uuid);
  }
  // Adds one calendar to the local store and fetches it again by its row. A calendar takes either
  // events or tasks here, never both.
  auto add = [&](const char* uuid, const char* title, bool events) {
    cal::Calendar calendar;
    calendar.storeRowID = (*store)->localStore()->rowID;
    calendar.uuid = uuid;
    calendar.title = title;
    calendar.color = "#3366FF";
    calendar.allowsEvents = events;
    calendar.allowsTasks = !events;
    auto row = (*store)->addCalendar(calendar);
    EXPECT_TRUE(row);
    return *(*store)->calendar(*row);
  };
  out.home = add("8B1F0C2A-0000-4000-8000-00000000A001", "Home", true);
  out.work = add("8B1F0C2A-0000-4000-8000-00000000A002", "Shifts", true);
  // Differs from the one before only in the uuid passed in. Title, colour and store are the same,
  // so a hash made from those alone would be equal for both.
  out.work2 = add("8B1F0C2A-0000-4000-8000-00000000A003", "Shifts", true);
  out.reminders = add("8B1F0C2A-0000-4000-8000-00000000A004", "Chores", false);
  return out;
}

// Writes the phone's own list of calendars not shown. An empty vector stores an empty array rather
// than leaving the key out. The ASSERT macros need a function returning void, and a failure here
// ends only this helper, not the test that called it.
void setPhoneDeselected(const std::vector<std::int64_t>& hashes) {
  Array list;
  for (auto h : hashes) list.push_back(Value(h));
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(cal::kDeselectedCalendarSyncHashesKey, Value(std::move(list)), kDomain).ok());
  ASSERT_TRUE(defaults.synchronize(kDomain).ok());
}

// Identifiers of all specifiers in page order, group rows included, which is why a group without
// an identifier shows up as an empty string.
std::vector<std::string> ids(ps::PSListController& list) {
  std::vector<std::string> out;
  for (const auto& row : list.specifiers()) out.push_back(row->identifier());
  return out;
}

bool has(const std::vector<std::string>& list, const char* id) { return std::find(list.begin(), list.end(), id) != list.end(); }

TEST(CalendarPaneTest, TheCalendarChoiceIsOfferedFromThreeZeroAndEachChoiceWritesOnlyItsKey) {
  struct Case {
    const char* version;
    bool offered;
  };
  // 2.9.9 lies just under the limit and 3.0 exactly on it, so a comparison that is off by one step
  // or that looks at the wrong part of the version fails here.
  for (const Case& c : {Case{"2.0", false}, Case{"2.9.9", false}, Case{"3.0", true}, Case{"4.0", true}}) {
    SCOPED_TRACE(c.version);
    // Each version gets its own host. Version, calendars and phone choice are all in place before
    // the pane opens, so its first rows are already built from them.
    ps::testing::PaneTestHost host;
    host.setWatch(c.version);
    auto calendars = makeCalendars();
    setPhoneDeselected({cal::calendarSyncHash(calendars.home)});
    auto pane = host.open("Datavern");
    ASSERT_TRUE(pane);
    host.show(pane);
    // The phone's alert settings are mirrored until the user sets the watch's own.
    pane->specifierForID("mirror")->performSetter(Value(false));
    host.settle();
    const auto rows = ids(*pane);
    EXPECT_TRUE(has(rows, "Upcoming Events") && has(rows, "Shared Calendar Alerts"));
    EXPECT_EQ(has(rows, "CALENDARS_CUSTOM_ID"), c.offered);
    if (!c.offered) continue;
    // Turning mirroring off may write keys of its own. Clearing the journal here leaves only what
    // the tap causes, and the comparisons below are with whole lists, so one extra key fails them.
    host.clearJournal();
    // Custom starts as a copy of the phone's choice.
    ASSERT_TRUE(host.tap(*pane, "CALENDARS_CUSTOM_ID"));
    EXPECT_EQ(host.writes(), (std::vector<std::string>{kKey}));
    EXPECT_EQ(host.syncs(), (std::vector<std::string>{kKey}));
    EXPECT_EQ(host.stored(kDomain, "CustomDeselectedCalendarHashes"), Value(Array{Value(cal::calendarSyncHash(calendars.home))}));
    // The tap on the custom row also opened its page. Going back makes the pane the top page again
    // before its rows are tapped.
    host.navigation->popToViewController(pane.get(), false);
    host.settle();
    // Choosing it again writes nothing; mirror removes the key.
    host.clearJournal();
    ASSERT_TRUE(host.tap(*pane, "CALENDARS_MIRROR_MY_COMPANION_ID"));
    // The key is synced although its value is gone, since the watch has to learn of the removal
    // too.
    EXPECT_EQ(host.syncs(), (std::vector<std::string>{kKey}));
    EXPECT_TRUE(host.stored(kDomain, "CustomDeselectedCalendarHashes").isNull());
    host.clearJournal();
    ASSERT_TRUE(host.tap(*pane, "CALENDARS_MIRROR_MY_COMPANION_ID"));
    EXPECT_TRUE(host.writes().empty());
  }
}

// Goes once round the custom page: start with every calendar shown, uncheck one, save with the bar
// button, then open the page again and compare the checks with what was stored.
TEST(CalendarPaneTest, TheCustomPageHidesExactlyTheCalendarsLeftUncheckedEvenWhenTwoLookAlike) {
  ps::testing::PaneTestHost host;
  auto calendars = makeCalendars();
  setPhoneDeselected({});
  auto pane = host.open("Datavern");
  ASSERT_TRUE(pane);
  host.show(pane);
  pane->specifierForID("mirror")->performSetter(Value(false));
  host.settle();
  ASSERT_TRUE(host.tap(*pane, "CALENDARS_CUSTOM_ID"));
  // No phone choice: custom with an empty list, every calendar shown.
  EXPECT_EQ(host.stored(kDomain, "CustomDeselectedCalendarHashes"), Value(Array{}));
  auto* page = host.top();
  ASSERT_TRUE(page && page != pane.get());
  std::vector<std::string> rows = ids(*page);
  // The leading empty string is the page's group row. After it come the event calendars in the
  // order they were added; the reminders calendar must be missing because it takes no events.
  std::vector<std::string> expected{""};
  expected.insert(expected.end(), calendars.builtIn.begin(), calendars.builtIn.end());
  for (const auto* calendar : {&calendars.home, &calendars.work, &calendars.work2}) expected.push_back(calendar->uuid);
  EXPECT_EQ(rows, expected);
  // The second of the two alike is left out.
  ASSERT_TRUE(host.tap(*page, calendars.work2.uuid));
  // Cleared between the tap and the button press, so the one sync expected below belongs to the
  // press.
  host.clearJournal();
  page->navigationItem().rightBarButtonItem()->press();
  host.settle();
  EXPECT_EQ(host.top(), pane.get());
  EXPECT_EQ(host.syncs(), (std::vector<std::string>{kKey}));
  const Value stored = host.stored(kDomain, "CustomDeselectedCalendarHashes");
  EXPECT_EQ(stored, Value(Array{Value(cal::calendarSyncHash(calendars.work2))}));
  // Without this check the comparison above would prove little: with equal hashes it would pass
  // whichever of the two had been unchecked.
  EXPECT_NE(cal::calendarSyncHash(calendars.work), cal::calendarSyncHash(calendars.work2));
  // Opened again, the page checks what the watch shows: the first of the two alike too.
  ASSERT_TRUE(host.tap(*pane, "CALENDARS_CUSTOM_ID"));
  // Saving closed the first page, so the pointer is fetched anew.
  page = host.top();
  ASSERT_TRUE(page && page != pane.get());
  std::vector<std::string> checked;
  for (const auto& cell : page->table()->visibleCells()) {
    auto row = std::dynamic_pointer_cast<ps::PSTableCell>(cell);
    if (row && row->isChecked()) checked.push_back(row->specifier()->identifier());
  }
  // Built-in calendars, then home and the first of the two alike. The second, whose hash is
  // stored, must not be among the checked rows.
  expected = calendars.builtIn;
  expected.push_back(calendars.home.uuid);
  expected.push_back(calendars.work.uuid);
  EXPECT_EQ(checked, expected);
}

// Follows the alert kinds from the stored section to the tone and vibration policies, first
// through one kind's own page and then through the mirror switch.
TEST(CalendarPaneTest, AnAlertKindsSwitchesSetItsPoliciesAndMirroringResetsThemAll) {
  ps::testing::PaneTestHost host;
  // The watch keeps two of the four alert kinds.
  {
    // The block ends before the pane is opened, so the pane starts from the stored section. It
    // holds one kind that shows alerts and one that does not.
    ps::ZPSDomainAccessor bulletins(ps::BPSBulletinBoardAppsSettingsDomain);
    Array subsections{
        Value(Dictionary{{"subsectionID", Value("com.orvek.datebrook.bulletin-subsection.upcomingEvents")},
                         {"showsAlerts", Value(true)}}),
        Value(Dictionary{{"subsectionID", Value("com.orvek.datebrook.bulletin-subsection.invitations")},
                         {"showsAlerts", Value(false)}})};
    // With custom settings on, the pane opens unmirrored, so the kinds' rows are there without
    // touching the mirror switch as the other tests do.
    ASSERT_TRUE(bulletins.setObject(kDomain, Value(Dictionary{{"showsCustomSettings", Value(true)},
                                                              {"subsections", Value(std::move(subsections))}}))
                    .ok());
    ASSERT_TRUE(bulletins.synchronize().ok());
  }
  auto pane = host.open("Datavern");
  ASSERT_TRUE(pane);
  host.show(pane);
  EXPECT_EQ(pane->specifierForID("Upcoming Events")->performGetter(), Value("On"));
  EXPECT_EQ(pane->specifierForID("Invitations")->performGetter(), Value("Off"));
  // This kind has no entry in the stored section and reads the same as one whose alerts are off.
  EXPECT_EQ(pane->specifierForID("Invitee Responses")->performGetter(), Value("Off"));

  ASSERT_TRUE(host.tap(*pane, "Upcoming Events"));
  auto* page = host.top();
  ASSERT_TRUE(page && page != pane.get());
  ASSERT_TRUE(page->specifierForID("SOUND"));
  auto& tones = platform::tones::TLToneManager::sharedToneManager();
  auto& taps = platform::tones::TLVibrationManager::sharedVibrationManager();
  const std::string upcoming = "com.orvek.datebrook.bulletin-subsection.upcomingEvents";
  host.clearJournal();
  page->specifierForID("SOUND")->performSetter(Value(false));
  // Policies are kept per alert type, 10 here, and kind. Switching the sound off gives 2, and
  // switching the taps on gives 1 below.
  EXPECT_EQ(tones.currentWatchAlertPolicyForAlertType(10, upcoming), 2);
  EXPECT_EQ(host.syncs(), (std::vector<std::string>{"com.orvek.ToneLibrary:WatchToneAlertPolicies"}));
  page->specifierForID("VIBRATION")->performSetter(Value(true));
  EXPECT_EQ(taps.currentWatchAlertPolicyForAlertType(10, upcoming), 1);
  EXPECT_EQ(page->specifierForID("VIBRATION")->performGetter(), Value(true));
  // Alerts off: the sound and tap switches go at once.
  page->specifierForID("SHOW_ALERTS")->performSetter(Value(false));
  EXPECT_FALSE(page->specifierForID("SOUND"));
  EXPECT_FALSE(page->specifierForID("VIBRATION"));
  host.navigation->popToViewController(pane.get(), false);
  host.settle();
  // A kind the watch does not keep reads off and its switch changes nothing.
  ASSERT_TRUE(host.tap(*pane, "Invitee Responses"));
  page = host.top();
  ASSERT_TRUE(page && page != pane.get());
  host.clearJournal();
  page->specifierForID("SHOW_ALERTS")->performSetter(Value(true));
  EXPECT_TRUE(host.writes().empty());
  host.navigation->popToViewController(pane.get(), false);
  host.settle();

  // Mirroring on sets every kept kind's policies to 0, off to 3.
  for (const auto& [mirror, policy] : {std::pair{true, 0}, std::pair{false, 3}}) {
    pane->specifierForID("mirror")->performSetter(Value(mirror));
    host.settle();
    for (const char* kind : {"com.orvek.datebrook.bulletin-subsection.upcomingEvents",
                             "com.orvek.datebrook.bulletin-subsection.invitations"}) {
      EXPECT_EQ(tones.currentWatchAlertPolicyForAlertType(10, kind), policy) << kind;
      EXPECT_EQ(taps.currentWatchAlertPolicyForAlertType(10, kind), policy) << kind;
    }
    // The kind without an entry stays at 0 in both passes, also when the two kept kinds go to 3.
    EXPECT_EQ(tones.currentWatchAlertPolicyForAlertType(10, "com.orvek.datebrook.bulletin-subsection.Responses"), 0);
  }
}

}  // namespace

}  // namespace calendar_pane_test
