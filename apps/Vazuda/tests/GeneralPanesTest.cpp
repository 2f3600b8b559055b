// General's language and region, privacy, legal and reset pages in the running app, with
// the watch's settings service held back so that each test hands the pages the watch's
// answers itself.
#include <gtest/gtest.h>

#include "apps/Vazuda/accounts/TRVOrvekIDController.h"
#include "apps/Vazuda/accounts/TRVOrvekIDSilentSignInController.h"
#include "apps/Vazuda/settings-host/TRVAboutDataSource.h"
#include "apps/Vazuda/settings-host/TRVGeneralSettingsController.h"
#include "apps/Vazuda/settings-host/TRVInternationalController.h"
#include "apps/Vazuda/settings-host/TRVLegalController.h"
#include "apps/Vazuda/settings-host/TRVPrivacyController.h"
#include "apps/Vazuda/settings-host/TRVResetController.h"
#include "apps/Vazuda/settings-host/TRVSOSSettingsController.h"
#include "platform/settings/list/PSHeaderFooterView.h"
#include "platform/sos/SOSService.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/LocaleIdentifier.h"
#include "platform/health/HKHealthStore.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/ui/Application.h"

namespace vazuda {
namespace {

namespace ps = platform::settings;
namespace reg = platform::registry;
namespace zss = platform::watchsettings;
namespace ui = platform::ui;
using platform::Array;
using platform::Dictionary;
using platform::Value;

// Each literal is wrapped in a Value in the order given, so the result compares equal to an array
// read back from the settings domain only when the order matches as well.
Array strings(std::initializer_list<const char*> items) {
  Array out;
  for (const char* item : items) out.push_back(Value(item));
  return out;
}

// Shared ground for the page tests. A test launches with a watch, stores what the page should
// find, opens the page by URL, and then plays the watch by calling the page's handler directly.
// Everything runs through the driver, so transitions have to be finished before the top page is
// looked at.
class GeneralPanesTest : public testing::VazudaAppTest {
 protected:
  void SetUp() override {
    VazudaAppTest::SetUp();
    // A fatal failure in the base returns only from the base's SetUp. Stopping here leaves held_
    // null, which TearDown allows for.
    if (HasFatalFailure()) return;
    // The watch's answers wait on a queue that never runs until the test ends.
    held_ = platform::dispatch::Queue::serial("com.example.test.heldanswers", platform::dispatch::QoS::Default,
                                              platform::dispatch::Queue::main(), platform::dispatch::InitialState::Suspended);
    // The lambda keeps its own reference to the queue, and each manager it makes gets that same
    // suspended queue. It is installed before any test launches the app, so no page can get a
    // manager that answers by itself.
    TRVSetWatchSettingsFactory([held = held_] { return zss::ZSSManager::initWithQueue(held); });
    center_ = notifications_;
  }
  // The order matters. The held work is released and drained while the app and driver still exist,
  // then the factory is put back on the main queue, and only then does the base take the app down.
  // Held answers left until later would reach pages that are gone, and the factory would otherwise
  // outlast this fixture.
  void TearDown() override {
    if (held_) {
      held_->resume();
      if (driver_) driver_->runUntilIdle();
    }
    TRVSetWatchSettingsFactory([] { return zss::ZSSManager::initWithQueue(platform::dispatch::Queue::main()); });
    VazudaAppTest::TearDown();
  }

  // Launches with one active watch and then writes its properties in a single update. The
  // capabilities argument replaces any capabilities in extra, and an empty list is written as an
  // empty array. Fatal failures here return only from this helper, so callers check
  // HasFatalFailure() themselves.
  void launchWithWatch(const std::vector<std::string>& capabilities = {}, reg::ZRDevicePropertyDiffs extra = {}) {
    launchWithActiveWatch(id_, "Kestrel");
    if (HasFatalFailure()) return;
    Array list;
    for (const auto& c : capabilities) list.push_back(Value(c));
    extra[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(Value(std::move(list)));
    // The system version is filled in only when the caller gave none. The warranty test passes a
    // marketing version and the warranty years, and so still runs with system version 6.0.
    if (!extra.count(reg::ZRDevicePropertySystemVersion)) {
      extra[reg::ZRDevicePropertySystemVersion] = reg::ZRDevicePropertyDiffType::set(Value("6.0"));
    }
    update(id_, std::move(extra));
  }
  // Goes back to the root list first, so that each call starts from the same place and gets a
  // newly opened page that reads the stored values again. The result is null when the page on top
  // is of another type. The pointer owns nothing, and the next call pops the page it points to, so
  // fetch it again after each open.
  template <class Page>
  Page* open(const std::string& path) {
    app_->popToTopLevelSettingsAnimated(false);
    driver_->finishTransitions();
    // The path is the identifier of a row in General, so a page is reached by the same name the
    // list knows it by.
    app_->processURL("vazuda:root=GENERAL_LINK&path=" + path, false);
    driver_->finishTransitions();
    return dynamic_cast<Page*>(top());
  }
  // Needs at least one controller on the stack, since back() of an empty list is undefined. The
  // pointer is good only while that page stays on the stack.
  ui::UIViewController* top() { return app_->settingsController()->viewControllers().back().get(); }
  // Groups are left out and the list's order is kept, so a comparison checks both which rows there
  // are and where they stand.
  static std::vector<std::string> rowIDs(ps::PSListController& list) {
    std::vector<std::string> out;
    for (const auto& row : list.specifiers()) {
      if (!row->isGroup()) out.push_back(row->identifier());
    }
    return out;
  }
  // Selects the row through the table's own callback, as a finger would, and waits for whatever
  // that pushes. A missing row is a failure, but it ends only this helper and the test goes on.
  void tap(ps::PSListController& list, const std::string& identifier) {
    auto row = list.specifierForID(identifier);
    ASSERT_TRUE(row) << identifier;
    auto path = list.indexPathForSpecifier(*row);
    ASSERT_TRUE(path) << identifier;
    list.tableViewDidSelectRowAtIndexPath(*list.table(), *path);
    driver_->finishTransitions();
  }
  // Writes and synchronises at once, so a page opened afterwards finds the value. A null Value
  // stands for nothing stored. Tests that look at the journal clear it after their last store, so
  // that these writes cannot be taken for the page's.
  static void store(const char* key, Value value) {
    ps::ZPSDomainAccessor domain(kTRVGlobalDomain);
    ASSERT_TRUE(domain.setObject(key, std::move(value)).ok());
    ASSERT_TRUE(domain.synchronize().ok());
  }
  // Reads through a new accessor that is synchronised first, so the answer comes from the domain
  // and not from anything the page under test holds.
  static Value stored(const char* key) {
    ps::ZPSDomainAccessor domain(kTRVGlobalDomain);
    (void)domain.synchronize();
    return domain.objectForKey(key);
  }
  // The keys of each keyed sync since the journal was last cleared.
  static std::vector<std::vector<std::string>> syncedKeys() {
    std::vector<std::vector<std::string>> out;
    for (const auto& entry : ps::ZPSSyncJournal::shared().entries()) {
      // One inner list is one sync. Two keys sent together are therefore told apart from two syncs
      // of one key each, and syncs of other domains are left out.
      if (entry.kind == ps::ZPSJournalEntry::Kind::SyncRequest && entry.domain == kTRVGlobalDomain) out.push_back(entry.keys);
    }
    return out;
  }
  // Gives the latest alert's title, or nothing when there is none, so a missing alert shows up as
  // a failed comparison instead of a read from an empty list.
  std::optional<std::string> alertTitle() {
    auto alerts = driver_->alerts();
    return alerts.empty() ? std::nullopt : alerts.back().title;
  }

  // The pairing ID of the watch each test launches with. Later updates name the same ID, so they
  // change that watch and do not add another.
  platform::Uuid id_ = platform::Uuid::random();
  std::shared_ptr<platform::dispatch::Queue> held_;
  std::shared_ptr<platform::notify::InProcessCenter> center_;
};

TEST_F(GeneralPanesTest, GeneralOpensEachPageFromItsRowAndItsURL) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* path;
    const char* page;
  };
  for (const Case& c : {Case{kTRVInternationalSpecifierID, "TRVInternationalController"},
                        Case{kTRVPrivacySpecifierID, "TRVPrivacyController"}, Case{kTRVLegalSpecifierID, "TRVLegalController"},
                        Case{kTRVResetSpecifierID, "TRVResetController"}}) {
    SCOPED_TRACE(c.path);
    // Asked for as the base type, so the cast succeeds whichever page opens, and the class name
    // below shows which one it was.
    auto* page = open<ui::UIViewController>(c.path);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->className(), c.page);
  }
}

// General's row makes the account settings by their class name, with nothing: the watch
// they are for is the active watch of the registry the root list was handed, and what it
// takes decides their rows.
TEST_F(GeneralPanesTest, TheAccountSettingsAreForTheActiveWatchOfTheAppsRegistry) {
  launchWithWatch({kTRVLorviCapability});
  ASSERT_FALSE(HasFatalFailure());
  auto* page = open<TRVOrvekIDController>(kTRVOrvekIDSpecifierID);
  ASSERT_TRUE(page) << "General did not open the account settings";
  ASSERT_TRUE(page->pairedWatch()) << "the page found no watch";
  EXPECT_EQ(page->pairedWatch()->pairingID(), std::optional<platform::Uuid>(id_));
}

// ---- emergency SOS

TEST_F(GeneralPanesTest, EmergencySOSListsTheOlderContactsUnlessTheWatchTakesMedicalOnesAndTheSwitchSendsItsOneKey) {
  auto& defaults = platform::UserDefaults::shared();
  Array legacy{Value(platform::Dictionary{{"name", Value("Odile Brack")}, {"phone", Value("+44 20 7946 0321")},
                                          {"relationship", Value("Sister")}})};
  // Stored before the launch, so the older contacts are already there when the pane first builds
  // its rows.
  ASSERT_TRUE(defaults.setAppValue("LegacyContacts", Value(std::move(legacy)), platform::sos::kSOSSettingsDomain).ok());
  // The phone may message the contacts, but this watch does not take the Medical ID's.
  ASSERT_TRUE(platform::sos::SOSUtilities::setAllowedToMessageSOSContacts(true));
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = open<TRVSOSVazudaSettingsAddContactViewController>(kTRVSOSSpecifierID);
  ASSERT_TRUE(pane);
  // Two things must hold for the Medical ID's contacts to be used: the phone's permission and the
  // watch's capability. Here only the permission is given, so the pane stays with the older list.
  EXPECT_FALSE(pane->useMedicalEmergencyContacts());
  auto group = pane->specifierForID("SOS_CONTACTS_GROUP_ID");
  ASSERT_TRUE(group);
  EXPECT_EQ(group->name(), "SOS Contacts");
  auto contact = pane->specifierForID("SOS_CONTACT_0");
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->name(), "Odile Brack");
  EXPECT_EQ(contact->performGetter(), Value("+44 20 7946 0321"));
  // One contact was stored, so the numbering from zero must stop at SOS_CONTACT_0.
  EXPECT_FALSE(pane->specifierForID("SOS_CONTACT_1"));

  // Holding the button is on until the user says otherwise; switching it off sends the
  // watch that one key and the footer follows.
  auto press = pane->specifierForID("LONG_PRESS_TRIGGERS_SOS_ID");
  ASSERT_TRUE(press);
  EXPECT_EQ(press->performGetter(), Value(true));
  // Cleared after the pane has opened, so that whatever the journal holds from here on was caused
  // by the switch.
  ps::ZPSSyncJournal::shared().clear();
  press->performSetter(Value(false));
  std::vector<std::vector<std::string>> synced;
  for (const auto& entry : ps::ZPSSyncJournal::shared().entries()) {
    if (entry.kind == ps::ZPSJournalEntry::Kind::SyncRequest && entry.domain == kTRVSOSDomain) synced.push_back(entry.keys);
  }
  // Exactly one sync with exactly one key. A second sync, or another key sent along with it, would
  // fail here.
  EXPECT_EQ(synced, (std::vector<std::vector<std::string>>{{kTRVLongPressTriggersSOSKey}}));
  ps::ZPSDomainAccessor watch(kTRVSOSDomain);
  (void)watch.synchronize();
  EXPECT_EQ(watch.objectForKey(kTRVLongPressTriggersSOSKey), Value(false));
  EXPECT_EQ(pane->specifierForID("LONG_PRESS_TRIGGERS_SOS_GROUP_ID")->property(ps::PSFooterTextGroupKey).stringValue(),
            "Holding the side button shows the emergency call slider; slide it to call.");
}

TEST_F(GeneralPanesTest, EmergencySOSWithMedicalContactsShowsThemAndWithoutAnyTheGroupHasNoHeader) {
  ASSERT_TRUE(platform::sos::SOSUtilities::setAllowedToMessageSOSContacts(true));
  launchWithWatch({kTRVMedicalContactsCapability});
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = open<TRVSOSVazudaSettingsAddContactViewController>(kTRVSOSSpecifierID);
  ASSERT_TRUE(pane);
  EXPECT_TRUE(pane->useMedicalEmergencyContacts());
  // Hands the pane an empty list directly, without going through the health service. The group
  // itself stays, because the rows after it still need their place; only its title goes.
  pane->setEmergencyContacts({});
  auto group = pane->specifierForID("SOS_CONTACTS_GROUP_ID");
  ASSERT_TRUE(group);
  EXPECT_EQ(group->name(), "");
  EXPECT_FALSE(pane->specifierForID("SOS_CONTACT_0"));
  // The footer's link is where "%@" stood in the format.
  const std::string footer = group->property(ps::PSFooterHyperlinkViewTitleKey).stringValue();
  // The range is an array of two numbers, location and length. substr counts bytes, so the check
  // relies on the text up to the end of the link being plain ASCII.
  const Array* range = group->property(ps::PSFooterHyperlinkViewLinkRangeKey).asArray();
  ASSERT_TRUE(range && range->size() == 2);
  EXPECT_EQ(footer.substr(static_cast<std::size_t>((*range)[0].int64Value()), static_cast<std::size_t>((*range)[1].int64Value())),
            "About Emergency SOS");
  pane->setEmergencyContacts({{"Anselm Quay", "Friend", "+1 555 0142"}});
  // The rows are looked up again because new contacts can rebuild the list, and the group fetched
  // earlier could then be a row that is no longer shown.
  EXPECT_EQ(pane->specifierForID("SOS_CONTACTS_GROUP_ID")->name(), "Emergency Contacts");
  EXPECT_EQ(pane->specifierForID("SOS_CONTACT_0")->name(), "Anselm Quay");
}

// The rows are the pane's property list with the contacts placed after their group: a
// contact added after the list was read lands there, not at the end, and each row the
// list names still reaches the pane by its accessor or action.
TEST_F(GeneralPanesTest, EmergencySOSRowsFollowTheirListWithEachContactAfterItsGroupAndReachThePane) {
  ASSERT_TRUE(platform::sos::SOSUtilities::setAllowedToMessageSOSContacts(true));
  launchWithWatch({kTRVMedicalContactsCapability});
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = open<TRVSOSVazudaSettingsAddContactViewController>(kTRVSOSSpecifierID);
  ASSERT_TRUE(pane);
  pane->setEmergencyContacts({{"Anselm Quay", "Friend", "+1 555 0142"}, {"Brisa Tollan", "Partner", "+1 555 0199"}});
  // Groups are kept in this list, unlike in rowIDs(), because the contacts' place relative to
  // their group is what is being checked.
  std::vector<std::string> ids;
  for (const auto& row : pane->specifiers()) ids.push_back(row->identifier());
  EXPECT_EQ(ids, (std::vector<std::string>{"SOS_CONTACTS_GROUP_ID", "SOS_CONTACT_0", "SOS_CONTACT_1", "SOS_EDIT_CONTACTS_ID",
                                           "LONG_PRESS_TRIGGERS_SOS_GROUP_ID", "LONG_PRESS_TRIGGERS_SOS_ID"}));

  // Texts are the table's, never its keys.
  EXPECT_EQ(pane->specifierForID("LONG_PRESS_TRIGGERS_SOS_ID")->name(), "Hold Side Button");
  EXPECT_EQ(pane->specifierForID("SOS_EDIT_CONTACTS_ID")->name(), "Edit Emergency Contacts in Health");

  auto second = pane->specifierForID("SOS_CONTACT_1");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->performGetter(), Value("+1 555 0199"));
  // The row carries the contact itself as well as its texts, so code that is handed the row can
  // get at the whole record.
  const auto* contact = second->object<platform::health::SMEmergencyContact>(kTRVEmergencyContactObjectKey);
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->name, "Brisa Tollan");

  auto press = pane->specifierForID("LONG_PRESS_TRIGGERS_SOS_ID");
  EXPECT_EQ(press->performGetter(), Value(true));
  press->performSetter(Value(false));
  EXPECT_EQ(pane->specifierForID("LONG_PRESS_TRIGGERS_SOS_ID")->performGetter(), Value(false));

  // Counted beforehand, since the launch or an earlier step may already have opened URLs. Only the
  // one added by the button is judged.
  const auto before = driver_->application().openedURLs().size();
  pane->specifierForID("SOS_EDIT_CONTACTS_ID")->performButtonAction();
  const auto& opened = driver_->application().openedURLs();
  ASSERT_EQ(opened.size(), before + 1);
  EXPECT_EQ(opened.back(), "x-orvek-health:MedicalID");
}

// The Medical ID's contacts come from the health service the app was handed, in its order.
TEST_F(GeneralPanesTest, EmergencySOSListsTheMedicalIDsContactsTheHealthServiceKeeps) {
  platform::health::SMMedicalIDData record;
  record.name = "Ilse Varga";
  record.emergencyContacts = {{"Anselm Quay", "Friend", "+1 555 0142"}, {"Brisa Tollan", "Partner", "+1 555 0199"}};
  // The record has to be in the store before the launch, because the pane asks for it when it
  // opens. No contacts are handed to the pane in this test.
  health_->setMedicalID(record);
  ASSERT_TRUE(platform::sos::SOSUtilities::setAllowedToMessageSOSContacts(true));
  launchWithWatch({kTRVMedicalContactsCapability});
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = open<TRVSOSVazudaSettingsAddContactViewController>(kTRVSOSSpecifierID);
  ASSERT_TRUE(pane);
  // The rows are asked for as the pane shows them; the contacts follow once the service answers.
  ASSERT_TRUE(driver_->runUntil([&] { return pane->specifierForID("SOS_CONTACT_1") != nullptr; }, 20)) << "the contacts never came";
  EXPECT_EQ(pane->specifierForID("SOS_CONTACTS_GROUP_ID")->name(), "Emergency Contacts");
  EXPECT_EQ(pane->specifierForID("SOS_CONTACT_0")->name(), "Anselm Quay");
  EXPECT_EQ(pane->specifierForID("SOS_CONTACT_1")->performGetter(), Value("+1 555 0199"));
}

TEST(SOSFooterLinkTest, TheLinkRangeStartsWherePlaceholderStandsCountedInUTF16) {
  struct Case {
    const char* format;
    std::size_t location;
  };
  // The location counts UTF-16 units ahead of the placeholder. "Told: " is six, so 6. In the last
  // format the two accented letters take one unit each, and with the t and the space that makes 4,
  // where a count of UTF-8 bytes would give 6. The length is that of "Link", 4.
  for (const Case& c : {Case{"%@ tells them", 0}, Case{"Told: %@", 6}, Case{"\u00C9t\u00E9 %@", 4}}) {
    SCOPED_TRACE(c.format);
    auto range = TRVRangeOfReplacementString("Link", c.format);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, c.location);
    EXPECT_EQ(range->second, 4u);
  }
  // Without a placeholder there is no range at all, which callers must tell apart from a range
  // starting at 0.
  EXPECT_FALSE(TRVRangeOfReplacementString("Link", "No place for it"));
}

// ---- language and region

class InternationalPaneTest : public GeneralPanesTest {
 protected:
  // EXPECT is used because ASSERT cannot return from a function that gives back a value. Callers
  // still have to assert on the pointer before using it.
  TRVInternationalController* openPane() {
    auto* pane = open<TRVInternationalController>(kTRVInternationalSpecifierID);
    EXPECT_TRUE(pane);
    return pane;
  }
  // The answer a watch would give, shared by the tests below. Several results rest on its details:
  // German is a system language but has no locale in the list, and the only calendar default is
  // the pattern for Thailand, so the other regions used here fall back to the Gregorian calendar.
  // The numbering systems are empty unless a test gives some.
  static Dictionary localesInfo(Dictionary numbering = {}) {
    return {{zss::kZSSLocalesInfoSystemLanguagesKey, Value(strings({"en", "fr", "de", "ar"}))},
            {zss::kZSSLocalesInfoAvailableLocaleIdentifiers, Value(strings({"en_GB", "fr_FR", "ar_EG", "th_TH"}))},
            {zss::kZSSLocalesInfoSupportedCalendars, Value(strings({"gregorian", "buddhist", "islamic"}))},
            {zss::kZSSLocalesInfoDefaultCalendars, Value(Dictionary{{"*_TH", Value("buddhist")}})},
            {zss::kZSSLocalesInfoDefaultNumberingSystems, Value(std::move(numbering))}};
  }
};

TEST_F(InternationalPaneTest, StoredValuesThatAreMissingOrOfTheWrongKindReadAsTheDefaults) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* what;
    Value languages, locale;
    std::vector<std::string> readLanguages;
    std::string readLocale;
  };
  // The two values are judged separately, so a bad language leaves a good locale alone. Missing
  // and wrong are not the same for the locale: with nothing stored it reads as en_US, but with the
  // number 7 stored it reads as an empty string.
  const Case cases[] = {
      {"nothing stored", Value(), Value(), {"en"}, "en_US"},
      {"a language that is no array", Value("fr"), Value("fr_FR"), {"en"}, "fr_FR"},
      {"a locale that is no string", Value(strings({"de-CH", "fr"})), Value(std::int64_t{7}), {"de-CH", "fr"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store(kTRVOrvekLanguagesKey, c.languages);
    store(kTRVOrvekLocaleKey, c.locale);
    // Opened again for each case, after the stores, so the page cannot carry values over from the
    // case before.
    auto* pane = openPane();
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->languageSelector().orvekLanguages(), c.readLanguages);
    EXPECT_EQ(pane->localeSelector().currentLocaleIdentifier(), c.readLocale);
  }
}

TEST_F(InternationalPaneTest, ANewRegionRewritesTheLanguageOnlyWhenItFollowedTheOldRegion) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* language;
    const char* locale;
    const char* language_after;
  };
  // A language without a region counts as following the locale, so "en" in en_US becomes "en-GB".
  // "en-US" in en_US names the same region and moves too. "en-US" in en_CA already differed from
  // the region, which makes it the user's own choice, and it stays.
  for (const Case& c : {Case{"en", "en_US", "en-GB"}, Case{"en-US", "en_US", "en-GB"}, Case{"en-US", "en_CA", "en-US"}}) {
    SCOPED_TRACE(std::string(c.language) + " in " + c.locale);
    store(kTRVOrvekLanguagesKey, Value(strings({c.language})));
    store(kTRVOrvekLocaleKey, Value(c.locale));
    auto* pane = openPane();
    ASSERT_TRUE(pane);
    // The accepted locales have to be known before a region is chosen. en_GB is among them, which
    // is what makes GB a choice the watch takes.
    pane->handleLocalesInfo(localesInfo(), std::nullopt);
    ASSERT_TRUE(pane->localeSelector().setLocaleFromRegionCode("GB").ok());
    EXPECT_EQ(stored(kTRVOrvekLanguagesKey).asArray()->front(), Value(c.language_after));
    EXPECT_EQ(pane->localeSelector().currentRegionCode(), "GB");
  }
}

TEST_F(InternationalPaneTest, ACalendarChoiceStoresOnlyWhatDiffersFromTheLocalesDefaultAndSendsTheKeysWritten) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* locale;
    const char* calendar;
    const char* after;
  };
  // The first locale matches "*_TH", whose default is buddhist, so choosing buddhist removes the
  // component and leaves th_TH. For en_GB the default is gregorian: islamic has to be written out,
  // and going back to gregorian takes it away again.
  const Case cases[] = {
      {"th_TH@calendar=gregorian", "buddhist", "th_TH"},
      {"en_GB", "islamic", "en_GB@calendar=islamic"},
      {"en_GB@calendar=islamic", "gregorian", "en_GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    store(kTRVOrvekLocaleKey, Value(c.locale));
    // A clock key is stored so that its removal by the calendar choice can be seen.
    store(kTRVForce24HourKey, Value(true));
    auto* pane = openPane();
    ASSERT_TRUE(pane);
    pane->handleLocalesInfo(localesInfo(), std::nullopt);
    ps::ZPSSyncJournal::shared().clear();
    // The center counts over the whole test, so each case compares with the count taken just
    // before its own choice.
    const std::size_t announced = center_->postCount(kTRVWatchLocaleChangedNotification);
    pane->specifierForID("CALENDAR")->performSetter(Value(c.calendar));
    EXPECT_EQ(stored(kTRVOrvekLocaleKey), Value(c.after));
    // The pane reports the calendar in effect even when it is the default and therefore appears
    // nowhere in the stored locale.
    EXPECT_EQ(pane->calendar(), c.calendar);
    // The locale, then both clock keys (removed) in one sync.
    EXPECT_EQ(syncedKeys(), (std::vector<std::vector<std::string>>{{kTRVOrvekLocaleKey}, {kTRVForce12HourKey, kTRVForce24HourKey}}));
    EXPECT_TRUE(stored(kTRVForce24HourKey).isNull());
    EXPECT_EQ(center_->postCount(kTRVWatchLocaleChangedNotification), announced + 1);
  }
}

TEST_F(InternationalPaneTest, TheNumberingRowStandsAfterTheRegionOnlyWhenTheLocalesChainOffersTwoSystems) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* what;
    const char* locale;
    Dictionary numbering;
    bool row;
  };
  // The lookup climbs from ar_EG to its parent ar. Two systems there make a choice and so a row,
  // while a single one leaves nothing to choose. fr_FR has no ar above it, so that entry does not
  // count. Two systems listed for root itself give no row either.
  const Case cases[] = {
      {"the parent offers two", "ar_EG", {{"ar", Value(strings({"arab", "latn"}))}}, true},
      {"only one", "ar_EG", {{"ar", Value(strings({"arab"}))}}, false},
      {"nothing on the chain", "fr_FR", {{"ar", Value(strings({"arab", "latn"}))}}, false},
      {"the root locale", "root", {{"root", Value(strings({"arab", "latn"}))}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store(kTRVOrvekLocaleKey, Value(c.locale));
    auto* pane = openPane();
    ASSERT_TRUE(pane);
    pane->handleLocalesInfo(localesInfo(c.numbering), std::nullopt);
    const auto rows = rowIDs(*pane);
    auto numbering = std::find(rows.begin(), rows.end(), "NUMBERING_SYSTEM");
    // Fatal on purpose: the line that reads the row before this one must not run with the end
    // iterator.
    ASSERT_EQ(numbering != rows.end(), c.row);
    if (c.row) {
      EXPECT_EQ(*(numbering - 1), "LOCALE");
    }
  }

  // A system other than the locale's default is kept in the locale; the clock keys stay.
  store(kTRVOrvekLocaleKey, Value("ar_EG"));
  auto* pane = openPane();
  ASSERT_TRUE(pane);
  pane->handleLocalesInfo(localesInfo({{"ar", Value(strings({"arab", "latn"}))}}), std::nullopt);
  ps::ZPSSyncJournal::shared().clear();
  // Which system is the default comes from the platform's locale data, so the test asks for it and
  // takes the other one. Choosing the default would write no component and prove nothing.
  const std::string other = platform::bundle::defaultNumberingSystemForLocale("ar_EG") == "latn" ? "arab" : "latn";
  auto numbering = pane->specifierForID("NUMBERING_SYSTEM");
  ASSERT_TRUE(numbering);
  numbering->performSetter(Value(other));
  EXPECT_EQ(stored(kTRVOrvekLocaleKey), Value("ar_EG@numbers=" + other));
  EXPECT_EQ(syncedKeys(), (std::vector<std::vector<std::string>>{{kTRVOrvekLocaleKey}}));
  // The getter is read from the same row object, so the row must look up the current system each
  // time and not keep the one it was made with.
  EXPECT_EQ(numbering->performGetter(), Value(other));
  // Going back to the default takes the component out again.
  numbering->performSetter(Value(platform::bundle::defaultNumberingSystemForLocale("ar_EG")));
  EXPECT_EQ(stored(kTRVOrvekLocaleKey), Value("ar_EG"));
}

TEST_F(InternationalPaneTest, ALanguageTheWatchDoesNotAcceptKeepsTheFirstAcceptedStoredLanguageInTheLocale) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  store(kTRVOrvekLanguagesKey, Value(strings({"de", "fr"})));
  auto* pane = openPane();
  ASSERT_TRUE(pane);
  pane->handleLocalesInfo(localesInfo(), std::nullopt);
  // No accepted locale uses German, so the stored languages are tried in order; de fails again, fr
  // has fr_FR, and the region CH is kept. en_AU passes although it is not in the list itself,
  // because en_GB shows that English is accepted.
  EXPECT_EQ(pane->validateLocale("de_CH"), "fr_CH");
  EXPECT_EQ(pane->validateLocale("en_AU"), "en_AU");

  // Choosing a language writes it alone and moves the locale with it.
  store(kTRVOrvekLocaleKey, Value("en_GB"));
  ps::ZPSSyncJournal::shared().clear();
  pane->setKivraLanguage("fr");
  EXPECT_EQ(stored(kTRVOrvekLanguagesKey), Value(strings({"fr"})));
  // en_GB was stored while the page was already open, so fr_GB shows that the region is read when
  // the language is chosen and not kept from the opening.
  EXPECT_EQ(stored(kTRVOrvekLocaleKey), Value("fr_GB"));
  ASSERT_FALSE(syncedKeys().empty());
  // Only the first sync is fixed: the languages go out before the locale that follows from them.
  EXPECT_EQ(syncedKeys().front(), std::vector<std::string>{kTRVOrvekLanguagesKey});
  EXPECT_EQ(center_->postCount(kTRVWatchLanguageChangedNotification), 1u);
  EXPECT_EQ(pane->specifierForID("LANGUAGE")->performGetter(), Value("French"));
}

TEST_F(InternationalPaneTest, ATapBeforeTheAnswerWaitsAndOpensWhenItComesAndAFailureAlertsAndLeavesTheListsEmpty) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* pane = openPane();
  ASSERT_TRUE(pane);
  // The service's queue is suspended, so no answer can slip in between the tap and the checks. The
  // page remembers the tapped row as the one it is loading for and pushes nothing yet.
  tap(*pane, "LOCALE");
  EXPECT_EQ(top(), pane);
  ASSERT_TRUE(pane->remoteLoadingSpecifier());
  EXPECT_EQ(pane->remoteLoadingSpecifier()->identifier(), "LOCALE");
  pane->handleLocalesInfo(localesInfo(), std::nullopt);
  driver_->finishTransitions();
  EXPECT_FALSE(pane->remoteLoadingSpecifier());
  // The answer alone opens the waiting row, with no second tap. The list below is in the order of
  // the regions' English names, Egypt, France, Thailand, United Kingdom, which is neither the
  // order of the answer nor that of the codes.
  auto* regions = dynamic_cast<TRVLocaleController*>(top());
  ASSERT_TRUE(regions);
  // The regions the watch accepts.
  EXPECT_EQ(rowIDs(*regions), (std::vector<std::string>{"EG", "FR", "TH", "GB"}));

  pane = openPane();
  ASSERT_TRUE(pane);
  // A failure comes as an error without any data. The page is new and no row is waiting, so the
  // alert does not depend on a tap.
  pane->handleLocalesInfo(std::nullopt, platform::Error::withDescription(zss::kZSSErrorDomain, zss::kZSSErrorUnreachable, "gone"));
  driver_->finishTransitions();
  EXPECT_TRUE(pane->errorHasOccurred());
  EXPECT_TRUE(pane->systemLanguages().empty() && pane->availableLocaleIdentifiers().empty() &&
              pane->supportedCalendars().empty() && pane->numberingSystems().empty());
  ASSERT_EQ(alertTitle(), std::optional<std::string>("Cannot Reach Watch"));
  // The alert has to be gone before the next tap, so that the page is on top again.
  ASSERT_TRUE(driver_->pickAlertAction("OK"));
  driver_->finishTransitions();
  // After a failure a tap waits for an answer once more and does not open an empty list, so a
  // watch that comes back into reach can still fill it.
  tap(*pane, "CALENDAR");
  EXPECT_EQ(top(), pane);
  EXPECT_TRUE(pane->remoteLoadingSpecifier());
}

TEST(InternationalTextsTest, LanguageNamesAreCapitalisedByTheTableOrByTheAppsOwnLanguageName) {
  struct Case {
    const char* tableValue;
    const char* ownName;
    bool capitalize;
  };
  // Two table values mean yes whatever the second argument is. For "0" and an empty value the
  // first letter of the app's own language name decides: "English" gives true, "english" false.
  // The accented capital shows that the test is not limited to ASCII, and an empty name gives
  // false and must not be indexed.
  for (const Case& c : {Case{"1", "english", true}, Case{"ForceCapitalizationInLanguageLists", "english", true},
                        Case{"0", "english", false}, Case{"0", "English", true}, Case{"", "\u00c9lvish", true},
                        Case{"", "", false}}) {
    EXPECT_EQ(TRVInternationalController::capitalizeLanguageNamesFor(c.tableValue, c.ownName), c.capitalize)
        << c.tableValue << " / " << c.ownName;
  }
}

// ---- privacy

TEST(PrivacyFooterTest, TheLinkIsTheLastOccurrenceInAnyCaseOrIsAppended) {
  struct Case {
    const char* what;
    std::string description;
    std::string text;
    std::size_t location, length;
  };
  const Case cases[] = {
      {"a tail in other letters", "Shared with the phone: privacy settings", "Shared with the phone: privacy settings", 23, 16},
      {"twice", "Privacy Settings apply; see Privacy Settings", "Privacy Settings apply; see Privacy Settings", 28, 16},
      {"absent", "Shared with the phone.", "Shared with the phone. Privacy Settings", 23, 16},
      {"wide letters before it", "R\u00e9glages \U0001F512 Privacy Settings", "R\u00e9glages \U0001F512 Privacy Settings", 12, 16},
  };
  for (const Case& c : cases) {
    const TRVLinkedFooter footer = TRVLinkedFooterForDescription(c.description, "Privacy Settings");
    EXPECT_EQ(footer.text, c.text) << c.what;
    EXPECT_EQ(footer.location, c.location) << c.what;
    EXPECT_EQ(footer.length, c.length) << c.what;
  }
}

TEST_F(GeneralPanesTest, ThePrivacyFootersFollowTheEnergyUnitAndTheLinkOpensThePhonesPrivacyPage) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* unit;
    const char* footer;
  };
  for (const Case& c : {Case{"kilojoule", "Resetting makes the watch learn your stride and the kilojoules you burn again."},
                        Case{"kilocalorie", "Resetting makes the watch learn your stride and the calories you burn again."}}) {
    SCOPED_TRACE(c.unit);
    // The unit belongs to the health settings' domain and must be written and synchronised before
    // the page opens, since the footer is composed from it. Note that "kilocalorie" is shown to
    // the user as calories.
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("EnergyUnit", Value(c.unit), platform::health::kHKSettingsDomain).ok());
    ASSERT_TRUE(platform::UserDefaults::shared().synchronize(platform::health::kHKSettingsDomain).ok());
    auto* pane = open<TRVPrivacyController>(kTRVPrivacySpecifierID);
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->specifierForID("FITNESS_GROUP_ID")->property(ps::PSFooterTextGroupKey), Value(c.footer));
    auto shared = pane->specifierForID("SHARED_SETTINGS_GROUP_ID");
    ASSERT_TRUE(shared);
    EXPECT_EQ(pane->specifiers().front(), shared);
    EXPECT_EQ(shared->property(ps::PSFooterHyperlinkViewActionKey), Value("showSettingsPrivacyPane"));
  }
  auto& workspace = platform::appcatalog::LSApplicationWorkspace::defaultWorkspace();
  // The default workspace is shared by the whole process, so requests left by earlier steps are
  // cleared before the one under test.
  workspace.clearRequestedURLs();
  auto* pane = dynamic_cast<TRVPrivacyController*>(top());
  ASSERT_TRUE(pane);
  // The action is called by name, the same string the group holds as its link action. Renaming the
  // method without changing that string would leave the footer's link dead.
  pane->performAction("showSettingsPrivacyPane", *pane->specifierForID("SHARED_SETTINGS_GROUP_ID"));
  EXPECT_EQ(workspace.requestedURLs(), std::vector<std::string>{kTRVPhonePrivacySettingsURL});
}

// ---- legal texts

class LegalPaneTest : public GeneralPanesTest {
 protected:
  // As with the language page, a page that does not open is only recorded here, so callers assert
  // on the result.
  TRVLegalController* openLegal() {
    auto* list = open<TRVLegalController>(kTRVLegalSpecifierID);
    EXPECT_TRUE(list);
    return list;
  }
  // Each text is different, so the markup on screen tells which document was opened. The flag says
  // whether the watch has already put the link paragraph into its RF statement.
  static Dictionary documents(bool sarURLAdded) {
    return {{zss::kZSSLegalDocumentsLegalNoticesKey, Value("<p>Notices of Kestrel.</p>")},
            {zss::kZSSLegalDocumentsLicenseKey, Value("<p>License of Kestrel.</p>")},
            {zss::kZSSLegalDocumentsSarStatementKey, Value("<p>Statement of Kestrel.</p>")},
            {zss::kZSSLegalDocumentsSarUrlAddedKey, Value(sarURLAdded)}};
  }
  std::string pageMarkup() {
    auto* page = dynamic_cast<TRVLegalMessagePane*>(top());
    // The fallback text makes a failed comparison say that no page opened, which an empty string
    // would not.
    return page ? page->webView().html() : "(no legal page on top)";
  }
};

TEST_F(LegalPaneTest, TheBuiltinAppsRowNeedsTheRegionalEditionFromVersionFour) {
  struct Case {
    bool regional;
    const char* version;
    std::vector<std::string> rows;
  };
  const std::vector<std::string> plain = {"LEGAL_NOTICES", "LICENSE", "WARRANTY_POINTER", "RF_EXPOSURE"};
  // Both conditions are needed: the regional edition at 3.2 is too old, and 5.1 without the
  // regional edition is new enough but still gets no row. When the row does appear, it stands
  // before the RF statement and not at the end.
  const Case cases[] = {
      {true, "3.2", plain},
      {true, "4.0.0", {"LEGAL_NOTICES", "LICENSE", "WARRANTY_POINTER", "BUILTIN_APPS", "RF_EXPOSURE"}},
      {false, "5.1", plain},
  };
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    reg::ZRDevicePropertyDiffs properties;
    properties[ZRDevicePropertyVerdalDevice] = reg::ZRDevicePropertyDiffType::set(Value(c.regional));
    properties[reg::ZRDevicePropertySystemVersion] = reg::ZRDevicePropertyDiffType::set(Value(c.version));
    update(id_, std::move(properties));
    // Opened after the update, so the rows are built from the properties of this case.
    auto* list = openLegal();
    ASSERT_TRUE(list);
    EXPECT_EQ(rowIDs(*list), c.rows);
  }
}

TEST_F(LegalPaneTest, TheWarrantyOpensAtOnceOtherRowsWaitForTheDocumentsAndAFailureStillOpensTheLicense) {
  reg::ZRDevicePropertyDiffs properties;
  properties[reg::ZRDevicePropertyMarketingVersion] = reg::ZRDevicePropertyDiffType::set(Value("6.0.1"));
  // The page spells this number out, so 2 has to appear as "two years" in the text.
  properties[kTRVWatchWarrantyYearsProperty] = reg::ZRDevicePropertyDiffType::set(Value(std::int64_t{2}));
  launchWithWatch({}, std::move(properties));
  ASSERT_FALSE(HasFatalFailure());
  auto* list = openLegal();
  ASSERT_TRUE(list);
  // No documents have been handed over at this point. The text must therefore come from the app
  // itself and the watch's properties, which is why this row need not wait.
  tap(*list, "WARRANTY_POINTER");
  EXPECT_EQ(pageMarkup(), "<p>Your watch is covered for two years from the day you bought it.</p>");
  EXPECT_EQ(top()->title(), "Warranty");

  list = openLegal();
  ASSERT_TRUE(list);
  tap(*list, "LEGAL_NOTICES");
  EXPECT_EQ(top(), list);
  ASSERT_TRUE(list->remoteLoadingSpecifier());
  // The documents reach the list while it has a row waiting, and that row's page opens by itself.
  list->handleLegalDocuments(documents(true), std::nullopt);
  driver_->finishTransitions();
  EXPECT_EQ(pageMarkup(), "<p>Notices of Kestrel.</p>");

  list = openLegal();
  ASSERT_TRUE(list);
  tap(*list, "LICENSE");
  // A new list again, because the one before already had its documents. The license is the row
  // that still has something to show without them: a text made from the watch's marketing version,
  // 6.0.1, and a link. The alert appears as well.
  list->handleLegalDocuments(std::nullopt, platform::Error::withDescription(zss::kZSSErrorDomain, zss::kZSSErrorRefused, "no"));
  driver_->finishTransitions();
  EXPECT_TRUE(list->errorHasOccurred());
  EXPECT_EQ(pageMarkup(),
            "<p>The license of watch software 6.0.1 is available at <a href=\"https://www.orvek.example/legal/\">"
            "https://www.orvek.example/legal/</a>.</p>");
  EXPECT_EQ(alertTitle(), std::optional<std::string>("Cannot Reach Watch"));
}

TEST_F(LegalPaneTest, TheRFStatementGetsTheLinkParagraphOnlyWhenTheWatchLeftItOut) {
  launchWithWatch({ps::BPSCellularDataCapabilityKey});
  ASSERT_FALSE(HasFatalFailure());
  for (bool added : {true, false}) {
    SCOPED_TRACE(added);
    auto* list = openLegal();
    ASSERT_TRUE(list);
    // Handed over before the tap, so the row finds its documents and opens at once.
    list->handleLegalDocuments(documents(added), std::nullopt);
    tap(*list, "RF_EXPOSURE");
    const std::string markup = pageMarkup();
    // Searching backwards from position 0 can match only there, so this checks that the page
    // begins with the watch's own statement and that the additions come after it.
    EXPECT_EQ(markup.rfind("<p>Statement of Kestrel.</p>", 0), 0u) << markup;
    EXPECT_EQ(markup.find("More about RF exposure") != std::string::npos, !added) << markup;
    if (!added) {
      // Only the beginning of the address is compared; what follows it in the link is left open
      // here.
      EXPECT_NE(markup.find("href=\"https://www.orvek.example/legal/rfexposure/"), std::string::npos) << markup;
    }
    EXPECT_NE(markup.find("tested at its highest power"), std::string::npos) << markup;
  }
}

TEST_F(LegalPaneTest, TheWatchsMarkupNavigatesNowhereAndOnlyATappedWebLinkIsOpened) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto* list = openLegal();
  ASSERT_TRUE(list);
  list->handleLegalDocuments(documents(true), std::nullopt);
  tap(*list, "LEGAL_NOTICES");
  auto* page = dynamic_cast<TRVLegalMessagePane*>(top());
  ASSERT_TRUE(page);
  struct Case {
    const char* url;
    ui::UIWebViewNavigationType type;
    bool opened;
  };
  // A link is opened only if it was tapped and its scheme is http or https, in any letter case.
  // The vazuda case matters because such a link could otherwise steer the app itself from the
  // watch's text, here to the reset page. The last two have a web address, but a redirect and a
  // form are not taps.
  const Case cases[] = {
      {"https://notices.example/kestrel", ui::UIWebViewNavigationType::LinkClicked, true},
      {"HTTP://notices.example/plain", ui::UIWebViewNavigationType::LinkClicked, true},
      {"javascript:alert(1)", ui::UIWebViewNavigationType::LinkClicked, false},
      {"vazuda:root=GENERAL_LINK&path=RESET", ui::UIWebViewNavigationType::LinkClicked, false},
      {"https://notices.example/redirect", ui::UIWebViewNavigationType::Other, false},
      {"https://notices.example/form", ui::UIWebViewNavigationType::FormSubmitted, false},
  };
  auto& application = ui::UIApplication::sharedApplication();
  for (const Case& c : cases) {
    const std::size_t before = application.openedURLs().size();
    // Refused in every case, even for links that are opened: those go to the application, so the
    // legal page never loads anything in place of its text.
    EXPECT_FALSE(page->shouldStartLoad(c.url, c.type)) << c.url;
    EXPECT_EQ(application.openedURLs().size(), before + (c.opened ? 1 : 0)) << c.url;
    if (c.opened) {
      EXPECT_EQ(application.openedURLs().back(), c.url);
    }
  }
  // A tap in the page goes the same way: the page itself stays where it is.
  const std::size_t before = application.openedURLs().size();
  EXPECT_FALSE(page->webView().tapLink("file:///etc/hosts"));
  EXPECT_EQ(application.openedURLs().size(), before);
}

TEST(LegalTextsTest, VersionsPackAndInsertedTextIsEscaped) {
  struct Case {
    const char* version;
    std::uint32_t packed;
  };
  // Each part takes one byte position: 2.2.1 becomes 0x20201 and 3.2 becomes 0x30200, so versions
  // compare as plain numbers. Missing parts are 0, which makes "4" equal to "4.0.0". A part that
  // is no number also counts as 0 but keeps its place, so "x.1" is 0x100.
  for (const Case& c : {Case{"4.0.0", 0x40000}, Case{"3.2", 0x30200}, Case{"4", 0x40000}, Case{"2.2.1", 0x20201}, Case{"", 0},
                        Case{"x.1", 0x100}}) {
    EXPECT_EQ(TRVPackedVersion(c.version), c.packed) << c.version;
  }
  // The ampersands made by the escaping must not be escaped again: "<" has to end as "&lt;" and
  // not as "&amp;lt;".
  EXPECT_EQ(TRVEscapeHTML("6.0 <b>\"beta\"</b> & 'x'"), "6.0 &lt;b&gt;&quot;beta&quot;&lt;/b&gt; &amp; &#39;x&#39;");
}

// ---- reset

TEST_F(GeneralPanesTest, CellularRowsNeedTheCapabilityAndSyncResetAsksBothDaemons) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  // The watch without cellular comes first, so the second round also shows that the rows appear
  // when the capability is added later. The page with the cellular rows is then the one left on
  // top for the tap.
  for (bool cellular : {false, true}) {
    SCOPED_TRACE(cellular);
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(
        Value(cellular ? Array{Value(kTRVCellularPlansCapability)} : Array{}));
    update(id_, std::move(properties));
    auto* reset = open<TRVResetController>(kTRVResetSpecifierID);
    ASSERT_TRUE(reset);
    std::vector<std::string> rows = {kTRVFullEraseSpecifierID, kTRVResetSyncDataID, kTRVResetLayoutID};
    if (cellular) rows.push_back(kTRVResetCellularPlansID);
    EXPECT_EQ(rowIDs(*reset), rows);
    EXPECT_EQ(reset->specifierForID(kTRVResetCellularGroupID) != nullptr, cellular);
  }
  auto* reset = dynamic_cast<TRVResetController*>(top());
  ASSERT_TRUE(reset);
  tap(*reset, kTRVResetSyncDataID);
  // Exactly one notification for each of the two daemons. The absolute count works because nothing
  // earlier in this test posts them.
  EXPECT_EQ(center_->postCount(kTRVContactsFullSyncNotification), 1u);
  EXPECT_EQ(center_->postCount(kTRVCalendarFullSyncNotification), 1u);
}

TEST_F(GeneralPanesTest, EraseIsRefusedWhenAnotherWatchBecameActiveWhileThePageWasOpen) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(open<TRVResetController>(kTRVResetSpecifierID));
  // Held here: the app leaves the page when the active watch changes, but a chain of
  // questions under way still holds on to it.
  auto reset = std::dynamic_pointer_cast<TRVResetController>(app_->settingsController()->viewControllers().back());
  ASSERT_TRUE(reset && reset->device());
  // The first watch is made inactive before the second is recorded as active, and with a later
  // time, so the registry has one clear answer. The assertion below makes sure of that, since the
  // refusals would otherwise prove nothing.
  update(id_, reg::ZRMutableDevice::diffsToActivate(false, platform::Date::fromUnixTime(1'700'000'100)));
  const platform::Uuid other = platform::Uuid::random();
  record(other, "Heron", true, 1'700'000'200);
  ASSERT_EQ(app_->registry()->getActivePairedDevice()->pairingID(), std::optional<platform::Uuid>(other));

  // Neither the start of the chain nor its last step sends the erase to the new watch.
  reset->checkWetherToPreserveCellPlansBeforeErasingSettingsAndContent();
  driver_->finishTransitions();
  EXPECT_FALSE(reset->isErasing());
  // Called directly, as the last answer in the chain would call it. The watch may change between
  // the questions, so a check at the start of the chain is not enough by itself.
  reset->eraseSettingsAndContent();
  driver_->finishTransitions();
  EXPECT_FALSE(reset->isErasing());
  // A refusal leaves the page usable: the erase row is enabled and not stuck as if an erase were
  // running.
  EXPECT_TRUE(reset->specifierForID(kTRVFullEraseSpecifierID)->isEnabled());
  // The page stays bound to the watch it was opened for and does not switch to the new active one,
  // which is what lets it notice the change.
  EXPECT_EQ(*reset->device()->pairingID(), id_);
}

}  // namespace
}  // namespace vazuda
