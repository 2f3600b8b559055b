// The application's shared services and its life cycle: one services object whose reads
// wait for its writes, which the tabs and the car read; the in-app notices of the life
// cycle; the contacts store opened ahead; one call-history controller; the suspension image
// named by the tab shown, with the screens presented over the root closed after it.
#include <gtest/gtest.h>

#include <filesystem>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/common/PHApplicationServices.h"
#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/drivane/PHDrivaneManager.h"
#include "apps/Dralven/drivane/PHDrivaneVoicemail.h"
#include "apps/Dralven/incall/PHLocalVideoViewController.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/base/UserDefaults.h"
#include "platform/contacts/TPFavoritesController.h"
#include "platform/messaging/RVXIDQuery.h"
#include "platform/messaging/RVXServiceAvailability.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CTCallCenter.h"
#include "platform/telephony/VMVoicemailClient.h"
#include "platform/ui/testing/Driver.h"
#include "platform/ui/testing/Runner.h"

using namespace dralven;
namespace ui = platform::ui;
namespace tel = platform::telephony;

// The voicemail client the services hold is replaced after the process moved to another
// notification centre (a test's next one): the client that goes cancels its registration in
// the centre that made it, and leaves alone the one the new centre handed out under the same
// number.
TEST(DralvenServicesTest, AVoicemailClientThatGoesLeavesAnotherCentresRegistrationsAlone) {
  platform::ipc::testing::FakeService<tel::VMServerHLNInterface> mailbox;
  auto first = platform::notify::useInProcess();
  auto client = tel::VMVoicemailClient::create(mailbox.client());
  auto second = platform::notify::useInProcess();
  const char* kCleared = "com.example.dralven.cleared";
  auto cleared = platform::notify::registerCheck(kCleared);
  ASSERT_TRUE(cleared.ok());
  (void)platform::notify::check(cleared.token);
  client.reset();
  ASSERT_EQ(platform::notify::post(kCleared), platform::notify::StatusCode::Ok);
  EXPECT_TRUE(platform::notify::check(cleared.token));
  platform::notify::setCenter(nullptr);
}

TEST(DralvenServicesTest, ReadsWaitForTheWritesBeforeThemAndAReadInsideAWriteRunsAtOnce) {
  ui::testing::AppDriver d;
  auto services = DVApplicationServices::sharedInstance();
  ASSERT_EQ(services, DVApplicationServices::sharedInstance());
  EXPECT_EQ(services->dispatchQueue()->label(), "com.orvek.dralven.DVApplicationServices");
  // The first read, right after the object was made, finds everything made.
  EXPECT_TRUE(services->callProviderManager());
  ASSERT_TRUE(services->metadataCache());
  EXPECT_TRUE(services->favoritesController());
  EXPECT_TRUE(services->voicemailManager());
  EXPECT_TRUE(services->contactStore());
  EXPECT_TRUE(services->suggestedContactStore());
  EXPECT_EQ(services->metadataCache()->dataProviders(),
            (std::vector<tel::TUMetadataProvider>{tel::TUMetadataProvider::CallDirectory, tel::TUMetadataProvider::Maps,
                                                  tel::TUMetadataProvider::Suggestions, tel::TUMetadataProvider::GeoLocation}));
  ASSERT_TRUE(services->callProviderManager()->telephonyProvider());
  // The base keeps a singleton of its own.
  EXPECT_NE(static_cast<void*>(PHApplicationServices::sharedInstance().get()), static_cast<void*>(services.get()));

  // A write still queued: a read asked after it waits for it, and the read the write makes
  // of its own object answers without waiting for itself.
  std::shared_ptr<tel::TUMetadataCache> readInside;
  int order = 0, writeRanAt = 0, readRanAt = 0;
  services->performAsynchronousWriteBlock([&] {
    readInside = services->metadataCache();
    writeRanAt = ++order;
  });
  EXPECT_EQ(services->pendingWrites(), 1u);
  services->performSynchronousReadBlock([&] { readRanAt = ++order; });
  EXPECT_EQ(writeRanAt, 1);
  EXPECT_EQ(readRanAt, 2);
  EXPECT_EQ(readInside, services->metadataCache());
  EXPECT_EQ(services->pendingWrites(), 0u);
}

// A process that moves to another device root (a test's next one) gets services made
// there: the favorites are that root's file, never the list of the root before.
TEST(DralvenServicesTest, TheServicesFollowTheDeviceRootTheProcessMovesTo) {
  std::shared_ptr<DVApplicationServices> before;
  std::shared_ptr<PHApplicationServices> baseBefore;
  {
    ui::testing::AppDriver first;
    before = DVApplicationServices::sharedInstance();
    baseBefore = PHApplicationServices::sharedInstance();
    ASSERT_TRUE(before->favoritesController());
    EXPECT_TRUE(before->favoritesController()->entries().empty());
  }
  ui::testing::AppDriver second;
  platform::contacts::TPFavoritesEntry entry;
  entry.name = "Ilse Marn";
  entry.value = "(201) 555-0142";
  ASSERT_TRUE(platform::contacts::TPFavoritesController().addEntry(entry).ok());
  auto services = DVApplicationServices::sharedInstance();
  EXPECT_NE(services, before);
  EXPECT_NE(PHApplicationServices::sharedInstance(), baseBefore);
  // On the same root it stays the one object.
  EXPECT_EQ(services, DVApplicationServices::sharedInstance());
  ASSERT_TRUE(services->favoritesController());
  ASSERT_EQ(services->favoritesController()->entries().size(), 1u);
  EXPECT_EQ(services->favoritesController()->entries()[0].name, "Ilse Marn");
}

// The contacts store the keypad and the lists name numbers from is the device root's the
// process runs on now, opened again after a move to another.
TEST(DralvenServicesTest, TheContactsStoreFollowsTheDeviceRootTheProcessMovesTo) {
  std::shared_ptr<platform::contacts::ContactStore> before;
  {
    ui::testing::AppDriver first;
    PhoneApplication::preloadContactStoreIfNecessary();
    before = PhoneApplication::contactStore();
    ASSERT_TRUE(before);
  }
  ui::testing::AppDriver second;
  PhoneApplication::preloadContactStoreIfNecessary();
  auto store = PhoneApplication::contactStore();
  ASSERT_TRUE(store);
  EXPECT_NE(store, before);
  EXPECT_EQ(store, PhoneApplication::contactStore());
}

TEST(DralvenServicesTest, AProviderTheCacheDoesNotAskLeavesItsTextUnknown) {
  ui::testing::AppDriver d;
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(tel::kTUCallerMetadataKey,
                                   platform::Value(platform::Dictionary{{"2015550177", platform::Value(platform::Dictionary{
                                                                                        {"CallDirectory", platform::Value("Quillon Dental")},
                                                                                        {"Maps", platform::Value("Quillon Dental Clinic")},
                                                                                        {"GeoLocation", platform::Value("Brindle, NJ")}})}}),
                                   tel::kTUMetadataSettingsDomain));
  const auto id = tel::TUMetadataDestinationID::destinationIDWithDestinationID("(201) 555-0177", "us");
  auto all = DVApplicationServices::sharedInstance()->metadataCache();
  auto onlyPlaces = tel::TUMetadataCache::createWithDataProviders({tel::TUMetadataProvider::Maps});
  for (const auto& cache : {all, onlyPlaces}) {
    const auto before = cache->finishedUpdates();
    cache->updateCacheWithDestinationIDs({id});
    ASSERT_TRUE(ui::testing::awaitUntil(d, [&] { return cache->finishedUpdates() > before; }, 10));
  }
  EXPECT_EQ(all->metadataForDestinationID(id)->metadataForProvider(tel::TUMetadataProvider::CallDirectory), "Quillon Dental");
  EXPECT_EQ(all->metadataForDestinationID(id)->metadataForProvider(tel::TUMetadataProvider::GeoLocation), "Brindle, NJ");
  const auto places = onlyPlaces->metadataForDestinationID(id);
  ASSERT_TRUE(places);
  EXPECT_EQ(places->metadataForProvider(tel::TUMetadataProvider::Maps), "Quillon Dental Clinic");
  EXPECT_FALSE(places->metadataForProvider(tel::TUMetadataProvider::CallDirectory));
  EXPECT_FALSE(places->metadataForProvider(tel::TUMetadataProvider::GeoLocation));
  ASSERT_TRUE(places->mapItem);
}

namespace {

class DralvenLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DralvenApplication::registerClass();
    d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
    for (const char* name : {kPhoneApplicationActivatedNotification, kPhoneApplicationDeactivatedNotification,
                             kPhoneApplicationLocaleChangedNotification}) {
      const std::string notice = name;
      tokens.push_back(ui::NSNotificationCenter::defaultCenter().addObserverForName(
          notice, nullptr, [this, notice](const ui::NSNotification& n) { heard.push_back(notice + (n.object ? " (object)" : "")); }));
    }
  }
  void TearDown() override {
    for (auto t : tokens) ui::NSNotificationCenter::defaultCenter().removeObserver(t);
  }
  DralvenApplication& app() { return *DralvenApplication::shared(); }
  PhoneTabBarController& tabs() { return *app().rootViewController()->baseViewController(); }
  ui::testing::AppDriver d;
  std::vector<ui::NSNotificationCenter::Token> tokens;
  std::vector<std::string> heard;
};

}  // namespace

TEST_F(DralvenLifecycleTest, EachLifeCycleChangePostsItsNoticeOnceWithoutObject) {
  auto& application = ui::UIApplication::sharedApplication();
  const struct {
    const char* what;
    std::function<void()> act;
    const char* notice;
  } cases[] = {
      {"background", [&] { application.enterBackground(); }, kPhoneApplicationDeactivatedNotification},
      {"foreground", [&] { application.enterForeground(); }, kPhoneApplicationActivatedNotification},
      {"events only", [&] { application.suspendForEventsOnly(true); }, kPhoneApplicationDeactivatedNotification},
      {"resumed", [&] { application.resumeForEventsOnly(); }, kPhoneApplicationActivatedNotification},
      {"locale", [] { ui::NSNotificationCenter::defaultCenter().postNotificationName(ui::NSCurrentLocaleDidChangeNotification); },
       kPhoneApplicationLocaleChangedNotification},
  };
  for (const auto& c : cases) {
    heard.clear();
    c.act();
    d.runUntilIdle();
    EXPECT_EQ(heard, std::vector<std::string>{c.notice}) << c.what;
  }
}

TEST_F(DralvenLifecycleTest, TheContactsStoreAndTheCallHistoryControllerAreTheProcesssOwn) {
  auto store = PhoneApplication::contactStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(store, PhoneApplication::contactStore());
  EXPECT_EQ(PhoneApplication::contactStoreQueue()->label(), "com.orvek.dralven.contactStoreQueue");
  // A read from the store's own queue answers at once.
  std::shared_ptr<platform::contacts::ContactStore> inside;
  PhoneApplication::contactStoreQueue()->sync([&] { inside = PhoneApplication::contactStore(); });
  EXPECT_EQ(inside, store);
  // The first strategy asked makes the controller; a later one gets the same controller.
  auto first = app().callHistoryControllerWithCoalescingStrategy(1);
  auto later = app().callHistoryControllerWithCoalescingStrategy(2);
  EXPECT_EQ(first, later);
  EXPECT_EQ(later->coalescingStrategy, 1);
  EXPECT_EQ(first->options & kPHCallHistoryTelephony, kPHCallHistoryTelephony);
}

TEST_F(DralvenLifecycleTest, TheTabsAndTheCarReadTheOneServicesObject) {
  auto services = DVApplicationServices::sharedInstance();
  EXPECT_EQ(tabs().metadataCache(), services->metadataCache());
  EXPECT_EQ(&tabs().favorites()->favoritesController(), services->favoritesController().get());
  EXPECT_EQ(tabs().recents()->recentsController()->metadataCache(), services->metadataCache());
  PHDrivaneFavoritesViewController carFavorites(app().services());
  EXPECT_EQ(&carFavorites.favoritesController(), services->favoritesController().get());
  PHDrivaneRecentsViewController carRecents(app().services());
  EXPECT_EQ(carRecents.model()->metadataCache(), services->metadataCache());
  // The car's voicemail is the application's one, over the voicemail tab's model and player.
  auto carVoicemail = PHDrivaneVoicemailManagerForServices(app().services());
  EXPECT_EQ(carVoicemail, PHDrivaneManager::sharedDrivaneManager().voicemailManager());
  ASSERT_TRUE(tabs().voicemail());
  EXPECT_EQ(carVoicemail->model(), tabs().voicemail()->voicemailController());
  EXPECT_EQ(carVoicemail->player(), tabs().voicemail()->player());
  // The voicemail tab plays through the process's one player, over the process's one set of
  // audio routes, both handed in the app's services, and the screens write the
  // application's preferences.
  ASSERT_TRUE(app().services().voicemailPlayer);
  EXPECT_EQ(app().services().voicemailPlayer, DralvenApplication::voicemailPlayerController());
  EXPECT_EQ(app().services().audioDeviceController, DralvenApplication::audioDeviceController());
  EXPECT_EQ(tabs().voicemail()->player(), app().services().voicemailPlayer->player());
  EXPECT_EQ(app().services().preferences, &DVPreferences::sharedPreferences());
  // Made without the app's services, the car's voicemail finds no tab.
  EXPECT_FALSE(PHDrivaneVoicemailManagerForServices({})->model());
}

TEST_F(DralvenLifecycleTest, BecomingActiveStartsTheInCallScreenWhenItIsNotRunning) {
  // The launch made the application active once.
  ASSERT_TRUE(ui::testing::awaitUntil(d, [] { return DralvenApplication::inCallChecks() >= 1; }, 10));
  const auto opens = platform::apps::RHVSystemService::sharedService()->openRequests();
  ASSERT_FALSE(opens.empty());
  EXPECT_EQ(opens.front().bundleIdentifier, kPHInCallServiceApplicationIdentifier);
}

TEST_F(DralvenLifecycleTest, VisualVoicemailFollowsATestLaunchOverTheDevicesStandIn) {
  ASSERT_TRUE(PHPreferencesSetValue(kPHFakeCallVoicemailKey, platform::Value(true)));
  EXPECT_FALSE(app().hasEnhancedVoicemail());
  app().setLaunchedToTest(true);
  EXPECT_TRUE(app().hasEnhancedVoicemail());
  app().setLaunchedToTest(false);
  ASSERT_TRUE(PHPreferencesSetValue(kPHFakeCallVoicemailKey, platform::Value(false)));
  EXPECT_TRUE(app().hasEnhancedVoicemail());
}

TEST_F(DralvenLifecycleTest, TheSuspensionImageIsTheTabsAndTheSheetsOverTheRootCloseAfterIt) {
  auto& application = ui::UIApplication::sharedApplication();
  enum Sheet { kNone, kSheet, kAlert };
  const struct {
    std::int64_t tab;
    Sheet sheet;
    const char* image;  // empty: none drawn
  } cases[] = {{DVKeypadViewController::kTabViewType, kNone, "DefaultNumericOnlyDialer"},
               // A sheet over the keypad keeps it from being drawn; the sheet goes all the same.
               {DVKeypadViewController::kTabViewType, kSheet, ""},
               {DVRecentsTableViewController::kTabViewType, kSheet, "Default"},
               {DVFavoritesViewController::kTabViewType, kAlert, "Default"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(tabs().switchToTab(c.tab));
    for (const char* name : {"Default", "DefaultNumericOnlyDialer"})
      std::filesystem::remove(ui::UIApplication::defaultImagePath(kPHApplicationDomain, name));
    std::shared_ptr<ui::UIViewController> sheet;
    if (c.sheet == kAlert) sheet = ui::UIAlertController::alertControllerWithTitle("Kept", "Up", ui::UIAlertControllerStyle::Alert);
    else if (c.sheet == kSheet) sheet = std::make_shared<ui::UIViewController>();
    if (sheet) app().rootViewController()->presentViewController(sheet, false);
    d.finishTransitions();
    ASSERT_EQ(app().rootViewController()->presentedViewController(), sheet);
    EXPECT_EQ(app().nameOfDefaultImageToUpdateAtSuspension(), c.image);
    application.enterBackground();
    d.runUntilIdle();
    d.finishTransitions();
    for (const char* name : {"Default", "DefaultNumericOnlyDialer"})
      EXPECT_EQ(std::filesystem::exists(ui::UIApplication::defaultImagePath(kPHApplicationDomain, name)), std::string(name) == c.image)
          << c.tab << " " << name;
    // An alert stays up for the user; any other sheet goes.
    EXPECT_EQ(app().rootViewController()->presentedViewController() != nullptr, c.sheet == kAlert) << c.tab;
    if (c.sheet == kAlert) app().rootViewController()->dismissViewControllerAnimated(false);
    d.finishTransitions();
    application.enterForeground();
    d.runUntilIdle();
  }
}

TEST_F(DralvenLifecycleTest, TheKeypadShowsNoCalledNumberInTheSuspensionImage) {
  ASSERT_TRUE(tabs().switchToTab(DVKeypadViewController::kTabViewType));
  auto& keypad = *tabs().keypad();
  keypad.paste("2015550177");
  // Not called yet: the number stays for the user to come back to.
  app().prepareForDefaultImageSnapshotForScreen(ui::UIScreen::mainScreen());
  EXPECT_EQ(keypad.text(), "2015550177");
  // While a call is up it goes.
  tel::CTCallCenter::setCallsInProgress(1);
  app().prepareForDefaultImageSnapshotForScreen(ui::UIScreen::mainScreen());
  tel::CTCallCenter::setCallsInProgress(0);
  EXPECT_EQ(keypad.text(), "");
  // A keypad that presents a sheet is not drawn at all.
  keypad.presentViewController(std::make_shared<ui::UIViewController>(), false);
  d.finishTransitions();
  EXPECT_EQ(app().nameOfDefaultImageToUpdateAtSuspension(), "");
}

TEST_F(DralvenLifecycleTest, AfterTheLastCallTheApplicationAsksToGoBack) {
  const auto before = app().suspendRequests();
  app().requestSuspendAfterLastCall();
  d.runUntilIdle();
  EXPECT_EQ(app().suspendRequests(), before + 1);
  EXPECT_TRUE(app().isSuspended());
  EXPECT_EQ(heard, std::vector<std::string>{kPhoneApplicationDeactivatedNotification});
  app().enterForeground();
  d.runUntilIdle();
  app().requestSuspendWithTransparencyAfterLastCall();
  d.runUntilIdle();
  EXPECT_TRUE(app().isSuspended());
  EXPECT_EQ(app().window()->backgroundColor(), ui::UIColor::clearColor());
}

namespace {

std::int64_t addPerson(const std::string& given, const std::string& family) {
  auto store = platform::contacts::ContactStore::openDefault();
  EXPECT_TRUE(store.ok());
  platform::contacts::SaveRequest request;
  platform::contacts::CNContact c;
  c.givenName = given;
  c.familyName = family;
  request.addContact(c);
  EXPECT_TRUE((*store)->executeSaveRequest(request).ok());
  auto saved = (*store)->contactWithIdentifier(request.addedIdentifiers().at(0));
  return saved.ok() && *saved ? (*saved)->legacyIdentifier : 0;
}

// Renames the person through a connection of its own: one that announces its save, as the
// device's contacts do, or a quiet one.
void renamePerson(std::int64_t recordID, const std::string& given, bool announced) {
  auto store = announced ? platform::contacts::ContactStore::openDefault()
                         : platform::contacts::ContactStore::open((*platform::contacts::ContactStore::openDefault())->path());
  ASSERT_TRUE(store.ok());
  auto person = (*store)->contactWithLegacyIdentifier(recordID);
  ASSERT_TRUE(person.ok() && *person);
  auto renamed = **person;
  renamed.givenName = given;
  platform::contacts::SaveRequest request;
  request.updateContact(renamed);
  ASSERT_TRUE((*store)->executeSaveRequest(request).ok());
}

std::string givenNameOf(PhoneApplication& app, std::int64_t recordID) {
  const auto person = DQNamefoldGetPersonWithRecordID(app.namefold(), recordID);
  return person ? person->givenName : "(none)";
}

}  // namespace

// The legacy contacts database keeps the people it read until the store changes: each
// announced change reverts it, and the contacts tab's "search:" card shows the new name.
TEST_F(DralvenLifecycleTest, TheLegacyContactsDatabaseIsRevertedAtEachChangeOfTheStore) {
  // The store's change notices go round this process.
  auto center = platform::notify::useInProcess();
  const auto id = addPerson("Ilka", "Brandtner");
  ASSERT_GT(id, 0);
  ASSERT_EQ(givenNameOf(app(), id), "Ilka");
  EXPECT_EQ(app().namefold(), app().namefold());
  renamePerson(id, "Ilse", true);
  ASSERT_TRUE(ui::testing::awaitUntil(d, [&] { return givenNameOf(app(), id) == "Ilse"; }, 10)) << givenNameOf(app(), id);
  ASSERT_TRUE(d.application().deliverURL("search:" + std::to_string(id)));
  d.runUntilIdle();
  d.finishTransitions();
  EXPECT_TRUE(d.find("text:Ilse Brandtner")) << d.dumpTree();
  // The legacy contacts screens keep still on a phone.
  EXPECT_FALSE(DQNamefoldAutorotationEnabled());
}

// A memory warning gives up the legacy handle (reverted first) only while the application
// is in the background proper; in front, or suspended only for events, the handle stays.
TEST_F(DralvenLifecycleTest, AMemoryWarningInTheBackgroundGivesUpTheLegacyHandle) {
  const auto id = addPerson("Orla", "Venkat");
  ASSERT_EQ(givenNameOf(app(), id), "Orla");
  // A save nobody announces: the handle still holds what it read.
  renamePerson(id, "Oriel", false);
  ASSERT_EQ(givenNameOf(app(), id), "Orla");
  std::vector<std::string> changes;
  auto token = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kPhoneApplicationNamefoldChangedNotification, nullptr, [&](const ui::NSNotification&) { changes.push_back("changed"); });
  auto& application = ui::UIApplication::sharedApplication();
  const struct {
    const char* where;
    std::function<void()> go, back;
    bool released;
  } cases[] = {
      {"in front", [] {}, [] {}, false},
      {"events only", [&] { application.suspendForEventsOnly(true); }, [&] { application.resumeForEventsOnly(); }, false},
      {"background", [&] { application.enterBackground(); }, [&] { application.enterForeground(); }, true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(app().namefold()) << c.where;
    c.go();
    d.runUntilIdle();
    application.receiveMemoryWarning();
    d.runUntilIdle();
    EXPECT_EQ(app().holdsNamefold(), !c.released) << c.where;
    c.back();
    d.runUntilIdle();
  }
  // The revert before the release found the quiet save and said so; the handle made anew
  // reads the store as it is.
  EXPECT_EQ(changes, std::vector<std::string>{"changed"});
  EXPECT_EQ(givenNameOf(app(), id), "Oriel");
  ui::NSNotificationCenter::defaultCenter().removeObserver(token);
}

// Reduce motion or transparency changed while in the background: new root screens in the
// same window; in front or suspended for events, the screens stay.
TEST_F(DralvenLifecycleTest, AnAccessibilityChangeInTheBackgroundMakesTheRootScreensAnew) {
  auto& application = ui::UIApplication::sharedApplication();
  auto* window = app().window().get();
  const struct {
    const char* what;
    std::function<void()> go, change, back;
    bool renewed;
  } cases[] = {
      {"motion in front", [] {}, [&] { application.setReduceMotionEnabled(true); }, [] {}, false},
      {"motion, events only", [&] { application.suspendForEventsOnly(false); }, [&] { application.setReduceMotionEnabled(false); },
       [&] { application.resumeForEventsOnly(); }, false},
      {"motion in the background", [&] { application.enterBackground(); }, [&] { application.setReduceMotionEnabled(true); },
       [&] { application.enterForeground(); }, true},
      {"transparency in the background", [&] { application.enterBackground(); },
       [&] { application.setReduceTransparencyEnabled(true); }, [&] { application.enterForeground(); }, true},
  };
  for (const auto& c : cases) {
    c.go();
    d.runUntilIdle();
    const auto before = app().rootViewController();
    const auto oldView = before->viewIfLoaded();
    c.change();
    d.runUntilIdle();
    const auto after = app().rootViewController();
    EXPECT_EQ(after != before, c.renewed) << c.what;
    EXPECT_EQ(app().window().get(), window) << c.what;
    EXPECT_EQ(window->rootViewController(), after) << c.what;
    if (c.renewed) {
      EXPECT_FALSE(before->isViewLoaded()) << c.what;
      EXPECT_TRUE(!oldView || !oldView->superview()) << c.what;
    }
    c.back();
    d.runUntilIdle();
  }
  // The new screens serve: the keypad takes a key.
  tabs().keypad()->paste("2015550123");
  EXPECT_EQ(tabs().keypad()->text(), "2015550123");
}

// Typed reads take a value of another type as absent; the application's preferences tell
// of each write, and the recents list writes its filter through them.
TEST_F(DralvenLifecycleTest, TypedPreferencesReadOtherTypesAsAbsentAndTheApplicationsTellOfEachWrite) {
  auto& prefs = DVPreferences::sharedPreferences();
  EXPECT_EQ(prefs.domain(), kPHApplicationDomain);
  ASSERT_TRUE(prefs.setString("Tamsin", "TestName"));
  ASSERT_TRUE(prefs.setInteger(-7, "TestCount"));
  ASSERT_TRUE(prefs.setBool(false, "TestFlag"));
  EXPECT_EQ(prefs.stringForKey("TestName", "none"), "Tamsin");
  EXPECT_EQ(prefs.stringForKey("TestCount", "none"), "none");
  EXPECT_TRUE(prefs.numberForKey("TestName", platform::Value(3)) == platform::Value(3));
  EXPECT_EQ(prefs.integerForKey("TestName", 9), 9);
  EXPECT_EQ(prefs.integerForKey("TestCount", 9), -7);
  EXPECT_EQ(prefs.unsignedIntegerForKey("TestMissing", 4u), 4u);
  EXPECT_TRUE(prefs.boolForKey("TestMissing", true));
  EXPECT_FALSE(prefs.boolForKey("TestFlag", true));
  EXPECT_TRUE(prefs.boolForKey("TestName", true));
  // Nothing read or written for an empty key.
  EXPECT_FALSE(prefs.setString("x", ""));
  EXPECT_TRUE(prefs.preferencesValueForKey("").isNull());

  std::vector<std::pair<const void*, platform::Dictionary>> told;
  auto token = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kDVPreferencesDidChangeNotification, nullptr, [&](const ui::NSNotification& n) { told.emplace_back(n.object, n.userInfo); });
  ASSERT_TRUE(prefs.setPreferencesValue(platform::Value(), "TestName"));
  EXPECT_TRUE(prefs.preferencesValueForKey("TestName").isNull());
  tabs().recents()->savePreferences();
  ui::NSNotificationCenter::defaultCenter().removeObserver(token);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].first, &prefs);
  EXPECT_TRUE(told[0].second.empty());  // a removal has no value to carry
  EXPECT_TRUE(told[1].second[kPHRecentsListFilterKey] == platform::Value(std::int64_t{0}));

  // The home screen's proximity switch: on unless it turned it off.
  auto& home = PHDashmerePreferences::sharedPreferences();
  EXPECT_EQ(home.domain(), kPHHomeScreenDomain);
  EXPECT_TRUE(home.isProximitySensorAvailable());
  ASSERT_TRUE(PHPreferencesSetValueInDomain(kDMDisableProximityKey, platform::Value(true), kPHHomeScreenDomain));
  EXPECT_FALSE(home.isProximitySensorAvailable());
}

// The keypad's display: a number too long for it shrinks the font (not below 25 points)
// instead of being cut; the insertion point shows while the cursor stands inside the number.
TEST_F(DralvenLifecycleTest, TheKeypadsDisplayShrinksALongNumberAndShowsItsCursorInside) {
  ASSERT_TRUE(tabs().switchToTab(DVKeypadViewController::kTabViewType));
  d.runUntilIdle();
  auto& keypad = *tabs().keypad();
  auto* view = keypad.handsetDialerView();
  ASSERT_TRUE(view);
  keypad.paste("2015550177");
  d.runUntilIdle();
  EXPECT_EQ(view->numberLabel->effectiveFontSize(), 36);
  EXPECT_TRUE(view->cursorView->isHidden());
  keypad.setCursorAtDisplayedOffset(6);
  EXPECT_FALSE(view->cursorView->isHidden());
  // Inside the number, between the brackets' close and the first 5: right of the label's
  // middle-left, left of its end.
  const auto caret = view->cursorView->frame();
  const auto label = view->numberLabel->frame();
  EXPECT_GT(caret.origin.x, label.origin.x + label.size.width * 0.2);
  EXPECT_LT(caret.origin.x, label.origin.x + label.size.width * 0.6);
  keypad.setCursorAtDisplayedOffset(99);  // back at the end: appending again
  EXPECT_TRUE(view->cursorView->isHidden());
  keypad.paste("2015550177201555017720155501");
  d.runUntilIdle();
  const double size = view->numberLabel->effectiveFontSize();
  EXPECT_LT(size, 36) << keypad.text();
  EXPECT_GE(size, 25) << keypad.text();
}

// The registration query answers once on its queue: as the settings say, 0 when it fails,
// later when it lags, never when silent.
TEST(DralvenIDQueryTest, TheRegistrationQueryAnswersAsItsSettingsSay) {
  ui::testing::AppDriver d;
  namespace msg = platform::messaging;
  auto& query = msg::RVXIDQueryController::sharedInstance();
  auto& defaults = platform::UserDefaults::shared();
  const auto behave = [&](const std::string& b) {
    ASSERT_TRUE(defaults.setAppValue(msg::kRVXIDQueryBehaviorKey, platform::Value(b), msg::kRVXAvailabilitySettingsDomain).ok());
  };
  ASSERT_TRUE(msg::RVXIDQueryController::setIDStatus(msg::RVXServiceNameVideoCall, "+12015550199", msg::kRVXIDStatusInvalid));
  const struct {
    const char* behavior;
    const char* destination;
    const char* service;
    const char* listener;
    std::int64_t status;
  } cases[] = {
      {"plain", "+12015550123", msg::RVXServiceNameVideoCall, kLVCServiceAvailabilityListenerID, msg::kRVXIDStatusValid},
      {"plain", "+12015550199", msg::RVXServiceNameVideoCall, kLVCServiceAvailabilityListenerID, msg::kRVXIDStatusInvalid},
      {"plain", "+12015550199", msg::RVXServiceNameCalling, kLVCServiceAvailabilityListenerID, msg::kRVXIDStatusValid},
      {"plain", "", msg::RVXServiceNameCalling, kLVCServiceAvailabilityListenerID, msg::kRVXIDStatusUnknown},
      {"plain", "+12015550123", msg::RVXServiceNameCalling, "", msg::kRVXIDStatusUnknown},
      {"fail", "+12015550123", msg::RVXServiceNameCalling, kLVCServiceAvailabilityListenerID, msg::kRVXIDStatusUnknown},
      {"lag:0.05", "+12015550199", msg::RVXServiceNameVideoCall, kLVCServiceAvailabilityListenerID, msg::kRVXIDStatusInvalid},
  };
  for (const auto& c : cases) {
    behave(c.behavior);
    std::optional<std::int64_t> answer;
    query.currentIDStatusForDestination(c.destination, c.service, c.listener, platform::dispatch::Queue::main(),
                                        [&](std::int64_t status) { answer = status; });
    ASSERT_TRUE(ui::testing::awaitUntil(d, [&] { return answer.has_value(); }, 10)) << c.behavior << " " << c.destination;
    EXPECT_EQ(*answer, c.status) << c.behavior << " " << c.destination << " " << c.service;
  }
  // Silent: a query asked after it, once the service speaks again, is answered; it is not.
  behave("silent");
  bool silentAnswered = false;
  query.currentIDStatusForDestination("+12015550123", msg::RVXServiceNameCalling, kLVCServiceAvailabilityListenerID,
                                      platform::dispatch::Queue::main(), [&](std::int64_t) { silentAnswered = true; });
  behave("plain");
  bool laterAnswered = false;
  query.currentIDStatusForDestination("+12015550123", msg::RVXServiceNameCalling, kLVCServiceAvailabilityListenerID,
                                      platform::dispatch::Queue::main(), [&](std::int64_t) { laterAnswered = true; });
  ASSERT_TRUE(ui::testing::awaitUntil(d, [&] { return laterAnswered; }, 10));
  d.runUntilIdle();
  EXPECT_FALSE(silentAnswered);
}

// The contacts tab tapped again while it shows a card goes back to its list; from another
// tab the tap only selects it.
TEST_F(DralvenLifecycleTest, ASecondTapOnTheContactsTabGoesBackToTheList) {
  const auto id = addPerson("Wenna", "Castor");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(d.selectTab("Contacts"));
  d.finishTransitions();
  auto& contacts = *tabs().contacts();
  auto* list = contacts.topViewController();
  ASSERT_TRUE(d.application().deliverURL("search:" + std::to_string(id)));
  d.runUntilIdle();
  d.finishTransitions();
  ASSERT_NE(contacts.topViewController(), list);
  // From the keypad the tap selects the tab and leaves its card.
  ASSERT_TRUE(d.selectTab("Keypad"));
  d.finishTransitions();
  ASSERT_TRUE(d.selectTab("Contacts"));
  d.finishTransitions();
  EXPECT_EQ(tabs().selectedViewController(), &contacts);
  EXPECT_NE(contacts.topViewController(), list);
  // Again, on the tab itself: the list.
  ASSERT_TRUE(d.selectTab("Contacts"));
  d.finishTransitions();
  EXPECT_EQ(contacts.topViewController(), list);
  EXPECT_EQ(tabs().selectedViewController(), &contacts);
}
