// My Watch's Sounds & Haptics pane and General's Background App Refresh list in the
// running app: what each change writes into the watch's synced domain, which keys each
// sync carries, and what the rows show.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <cairo.h>

#include "apps/Vazuda/settings-host/TRVBackgroundAppRefreshController.h"
#include "apps/Vazuda/settings-host/TRVDisplayAndBrightnessController.h"
#include "apps/Vazuda/settings-host/TRVGeneralSettingsController.h"
#include "apps/Vazuda/settings-host/TRVSoundsController.h"
#include "apps/Vazuda/settings-host/TRVWristRaiseController.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/media/ZACVolumeController.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/ui/Extras.h"

namespace vazuda {
namespace {

namespace ps = platform::settings;
namespace ac = platform::appcatalog;
namespace media = platform::media;
namespace ui = platform::ui;
using platform::Array;
using platform::Value;

// A blank image of the side given, as the icon fetcher could answer.
std::shared_ptr<ui::UIImage> blankImage(int side) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  auto image = std::make_shared<ui::UIImage>(surface, 1);
  // This drops only the reference that the create call returned, so the surface lives on just as
  // long as the image holds one of its own.
  cairo_surface_destroy(surface);
  return image;
}

// A null name leaves its key out of the plist altogether instead of storing an empty string. That
// is how the sorting test gets an app with no display name, only a bundle name.
ac::ZARApplication app(const std::string& id, const char* displayName, const char* bundleName = nullptr) {
  ac::ZARApplication a;
  a.infoPlist.set("CFBundleIdentifier", Value(id));
  if (displayName) a.infoPlist.set("CFBundleDisplayName", Value(displayName));
  if (bundleName) a.infoPlist.set("CFBundleName", Value(bundleName));
  return a;
}

// Shared base for both panes. Values are written and read back through accessors of its own, so a
// test compares what reached the domain with what the pane says, instead of asking the pane about
// itself.
class SettingsPanesTest : public testing::VazudaAppTest {
 protected:
  void SetUp() override {
    VazudaAppTest::SetUp();
    // A fatal assertion inside the base SetUp returns only from that function, so without this
    // check the set-up would carry on with a fixture that is half built.
    if (HasFatalFailure()) return;
    center_ = notifications_;
  }
  void TearDown() override {
    VazudaAppTest::TearDown();
  }
  // A fatal failure in here does not stop the calling test, which is why the tests check
  // HasFatalFailure() straight after launching.
  void launchWithWatch() { launchWithActiveWatch(id_, "Kestrel"); }

  // The assertions need a function returning void, and they end only this helper. Callers wrap it
  // in ASSERT_NO_FATAL_FAILURE so that a failed write ends the test as well.
  static void store(const char* domain, const char* key, Value value) {
    ps::ZPSDomainAccessor accessor(domain);
    ASSERT_TRUE(accessor.setObject(key, std::move(value)).ok());
    ASSERT_TRUE(accessor.synchronize().ok());
  }
  // Makes and synchronizes a new accessor for each read, so the answer does not come from an
  // accessor that the pane under test is holding.
  static Value stored(const char* domain, const char* key) {
    ps::ZPSDomainAccessor accessor(domain);
    (void)accessor.synchronize();
    return accessor.objectForKey(key);
  }
  // The keys of each keyed sync of the domain since the journal was last cleared.
  static std::vector<std::vector<std::string>> syncedKeys(const char* domain) {
    // Each request gives one inner list, so a comparison checks the number of syncs as well as
    // their keys. Clear the journal just before the action under test, or requests from launching
    // and opening are counted too.
    std::vector<std::vector<std::string>> out;
    for (const auto& entry : ps::ZPSSyncJournal::shared().entries()) {
      if (entry.kind == ps::ZPSJournalEntry::Kind::SyncRequest && entry.domain == domain) out.push_back(entry.keys);
    }
    return out;
  }
  static std::vector<std::string> rowIDs(ps::PSListController& list) {
    std::vector<std::string> out;
    for (const auto& row : list.specifiers()) out.push_back(row->identifier());
    return out;
  }
  // Keeps the app running until the condition holds or the limit of 10 is reached. The result has
  // to be asserted by the caller, since running out of time is not a failure by itself.
  bool waitFor(const std::function<bool()>& done) { return driver_->runUntil(done, 10.0); }
  // The pointer does not own the controller: it is good only while the navigation stack keeps that
  // page, so do not hold it across a pop.
  ui::UIViewController* top() { return app_->settingsController()->viewControllers().back().get(); }

  platform::Uuid id_ = platform::Uuid::random();
  std::shared_ptr<platform::notify::InProcessCenter> center_;
};

// ---- background app refresh

class BackgroundAppRefreshTest : public SettingsPanesTest {
 protected:
  // The page over a workspace that answers `apps` (counting its calls) and an icon
  // fetcher that answers `icon` (counting its calls).
  std::shared_ptr<TRVBackgroundAppRefreshController> page(std::vector<ac::ZARApplication> apps,
                                                          std::shared_ptr<ui::UIImage> icon = nullptr) {
    apps_ = std::move(apps);
    // Both callbacks capture the fixture, so the page must not call them once the fixture is gone.
    // The rows are built before the page is handed back, and tests count on exactly one list call
    // having been made by the time listed() succeeds.
    auto made = std::make_shared<TRVBackgroundAppRefreshController>(
        [this]() -> platform::Result<std::vector<ac::ZARApplication>> {
          ++listCalls_;
          // The list can be asked for on another thread while the test changes `apps_`. The
          // returned copy is made before the guard is released.
          std::lock_guard lock(mutex_);
          return apps_;
        },
        [this, icon](const std::string&, std::int32_t variant) {
          ++iconCalls_;
          variant_ = variant;
          return icon;
        });
    (void)made->specifiers();
    return made;
  }
  // Waits for an answer to have arrived, whatever it holds. Look up app rows only after this,
  // because until then the page has just its spinner.
  bool listed(TRVBackgroundAppRefreshController& page) {
    return waitFor([&] { return page.applicationList().has_value(); });
  }

  // Guards `apps_` between the test and the list callback. The counters are atomic instead, so
  // tests can read them without taking it.
  std::mutex mutex_;
  std::vector<ac::ZARApplication> apps_;
  std::atomic<int> listCalls_{0}, iconCalls_{0}, variant_{0};
};

TEST_F(BackgroundAppRefreshTest, GeneralOpensThePageAndBeforeTheFirstAnswerItShowsOneSpinnerRow) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  app_->processURL(std::string("vazuda:root=GENERAL_LINK&path=") + kTRVBackgroundAppRefreshSpecifierID, false);
  driver_->finishTransitions();
  ASSERT_TRUE(dynamic_cast<TRVBackgroundAppRefreshController*>(top()));

  // A workspace that has not answered yet.
  std::promise<void> release;
  // A shared future can be copied into the callback. A plain one could only be moved in, and the
  // resulting lambda would not fit a std::function, which needs a copyable target.
  std::shared_future<void> answered = release.get_future().share();
  auto waiting = std::make_shared<TRVBackgroundAppRefreshController>(
      [answered]() -> platform::Result<std::vector<ac::ZARApplication>> {
        // Holds the answer back until the test sets the promise, so the spinner state can be
        // examined without racing the fetch. This works only because the page does not wait for
        // the list while building its rows.
        answered.wait();
        return std::vector<ac::ZARApplication>{app("com.example.wrist.tide", "Tide")};
      },
      nullptr);
  const auto& rows = waiting->specifiers();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0]->isGroup());
  EXPECT_EQ(rows[1]->identifier(), kTRVInstalledAppGroupID);
  EXPECT_EQ(rows[2]->cellType(), ps::PSSpinnerCell);
  // From here the callback can return, and the app's row has to turn up without the page being
  // made again.
  release.set_value();
  ASSERT_TRUE(listed(*waiting));
  EXPECT_TRUE(waiting->specifierForID("com.example.wrist.tide"));
}

TEST_F(BackgroundAppRefreshTest, ThePageGeneralOpensListsTheAppsOfTheWorkspaceTheAppWasHanded) {
  {
    // The workspace is filled before launch so that the first list already has the app. The inner
    // block ends the lock there, as holding it through the launch could stall a reader that needs
    // the same mutex.
    std::lock_guard lock(workspaceApps_->mutex);
    workspaceApps_->applications = {app("com.example.wrist.lantern", "Lantern")};
  }
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  app_->processURL(std::string("vazuda:root=GENERAL_LINK&path=") + kTRVBackgroundAppRefreshSpecifierID, false);
  driver_->finishTransitions();
  auto* shown = dynamic_cast<TRVBackgroundAppRefreshController*>(top());
  ASSERT_TRUE(shown);
  ASSERT_TRUE(listed(*shown));
  EXPECT_TRUE(shown->specifierForID("com.example.wrist.lantern"));
}

TEST_F(BackgroundAppRefreshTest, AppsAreSortedByNameWithoutHiddenOrRemovedSystemAppsAndFallBackToTheBundleName) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  // Five apps go in, out of order, and three come out: Ghost is dropped for its tag and Gone for
  // its state. Ferry Times lands between Almanac and Tide, so the fallback name takes part in the
  // sort too.
  auto hidden = app("com.example.wrist.ghost", "Ghost");
  hidden.appTags.push_back(ac::kZARHiddenTag);
  auto removed = app("com.example.wrist.gone", "Gone");
  removed.appState.removedSystemApp = true;
  auto p = page({app("com.example.wrist.tide", "Tide"), hidden, app("com.example.wrist.ferry", nullptr, "Ferry Times"), removed,
                 app("com.example.wrist.almanac", "Almanac")});
  ASSERT_TRUE(listed(*p));
  std::vector<std::string> shown;
  for (const auto& row : p->specifiers()) {
    // The page's specifiers include group rows as well, so only the switch rows are compared with
    // the expected names.
    if (row->cellType() == ps::PSSwitchCell) shown.push_back(row->name());
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Almanac", "Ferry Times", "Tide"}));
  auto row = p->specifierForID("com.example.wrist.ferry");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->property(ps::PSCellClassKey), Value(kTRVBackgroundAppRefreshRowClass));
  EXPECT_EQ(row->property(ps::PSLazyIconAppID), Value("com.example.wrist.ferry"));
  EXPECT_TRUE(row->object<ac::ZARApplication>(kTRVApplicationKey));
}

TEST_F(BackgroundAppRefreshTest, EachSwitchWritesTheWholeListAndSendsOnlyThatKeyAndOnLeavesNoCopyBehind) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  // Read once, when the page is made.
  ASSERT_NO_FATAL_FAILURE(store(kTRVWendrilDomain, kTRVDisabledBackgroundAppUpdateBundleIDsKey,
                                Value(Array{Value("com.example.wrist.almanac")})));
  auto p = page({app("com.example.wrist.almanac", "Almanac"), app("com.example.wrist.tide", "Tide")});
  ASSERT_TRUE(listed(*p));
  auto almanac = p->specifierForID("com.example.wrist.almanac");
  auto tide = p->specifierForID("com.example.wrist.tide");
  // The domain lists the apps that are turned off, so the switch shows the opposite of membership:
  // Almanac is on the list and reads false, Tide is not and reads true.
  EXPECT_EQ(almanac->performGetter(), Value(false));
  EXPECT_EQ(tide->performGetter(), Value(true));

  // Cleared after the set-up write and the page's creation, so that the journal holds only what
  // the four switch changes send.
  ps::ZPSSyncJournal::shared().clear();
  struct Step {
    std::shared_ptr<ps::PSSpecifier> row;
    bool on;
    // The complete array expected in the domain after the step, order included: a newly disabled
    // app goes to the end.
    Array expected;
  };
  // Off twice (a switch may report the same state again), then on: the app is allowed
  // again, not held back by a second copy of its identifier.
  for (const Step& s : {Step{tide, false, {Value("com.example.wrist.almanac"), Value("com.example.wrist.tide")}},
                        Step{tide, false, {Value("com.example.wrist.almanac"), Value("com.example.wrist.tide")}},
                        Step{tide, true, {Value("com.example.wrist.almanac")}}, Step{almanac, true, {}}}) {
    // Each step starts from the list the one before it left: [almanac], then [almanac, tide], the
    // same again, [almanac], and finally an empty array, which is stored as such and not as a
    // missing value.
    s.row->performSetter(Value(s.on));
    EXPECT_EQ(stored(kTRVWendrilDomain, kTRVDisabledBackgroundAppUpdateBundleIDsKey), Value(s.expected));
    EXPECT_EQ(s.row->performGetter(), Value(s.on));
  }
  const std::vector<std::string> key{kTRVDisabledBackgroundAppUpdateBundleIDsKey};
  // Four requests for four steps: the repeated "off" leaves the list as it was but still sends its
  // key.
  EXPECT_EQ(syncedKeys(kTRVWendrilDomain), (std::vector<std::vector<std::string>>(4, key)));
}

TEST_F(BackgroundAppRefreshTest, WithRefreshOffForAllAppsTheRowsHaveNoVisibleSwitch) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  for (bool off : {false, true}) {
    SCOPED_TRACE(off);
    // Stored before the page is made, and a new page is made on each pass, so each row is built
    // with the setting already in place.
    ASSERT_NO_FATAL_FAILURE(store(kTRVWendrilDomain, kTRVDisableBackgroundAppUpdatesKey, Value(off)));
    auto p = page({app("com.example.wrist.tide", "Tide")});
    ASSERT_TRUE(listed(*p));
    auto row = p->specifierForID("com.example.wrist.tide");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->property(kTRVGlobalBARStateKey), Value(off));
    // The cast checks that the cell class named in the specifier really produces this row type.
    // The switch's visibility is then looked at only after the cell has been refreshed from the
    // row.
    auto cell = std::dynamic_pointer_cast<TRVBackgroundAppRefreshRow>(ps::PSTableCell::cellForSpecifier(row, "bar"));
    ASSERT_TRUE(cell);
    cell->refreshCellContentsWithSpecifier(row);
    EXPECT_EQ(cell->control().isHidden(), off);
  }
}

TEST_F(BackgroundAppRefreshTest, EitherSystemNotificationBringsANewListAndNothingElseDoes) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto p = page({app("com.example.wrist.tide", "Tide")});
  ASSERT_TRUE(listed(*p));
  EXPECT_EQ(listCalls_, 1);
  {
    // The page is already live and its callback may read the list on another thread, so the change
    // is made under the lock.
    std::lock_guard lock(mutex_);
    apps_.push_back(app("com.example.wrist.almanac", "Almanac"));
  }
  p->viewWillAppear(false);
  driver_->runUntilIdle();
  // Showing the page again must not fetch. The run before this gives a fetch queued by mistake the
  // chance to be counted.
  EXPECT_EQ(listCalls_, 1);
  int expected = 1;
  for (const char* name : {kTRVApplicationsChangedNotification, kTRVBackgroundAppRefreshStateChangedNotification}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(platform::notify::post(name), platform::notify::StatusCode::Ok);
    ++expected;
    // The counter goes up when the callback starts, before the rows change, so the first pass
    // waits for the new row too. On the second pass the row is already there and the count
    // decides. The count must match exactly, so a surplus call makes the wait fail.
    ASSERT_TRUE(waitFor([&] { return listCalls_ == expected && p->specifierForID("com.example.wrist.almanac"); }));
  }
}

TEST_F(BackgroundAppRefreshTest, AnIconIsFetchedOnceInTheScreensVariantAndAMissingOneIsAskedAgain) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto p = page({app("com.example.wrist.tide", "Tide")}, nullptr);
  ASSERT_TRUE(listed(*p));
  auto row = p->specifierForID("com.example.wrist.tide");
  const auto* loader = row->object<std::shared_ptr<ps::PSLazyIconLoader>>(ps::PSLazyIconLoading);
  // Two things can be missing here: the property on the row, and the loader inside the shared
  // pointer that the property holds.
  ASSERT_TRUE(loader && *loader);
  // Nothing came in time: the blank icon stays, and the next showing asks again.
  EXPECT_FALSE((*loader)->getLazyIcon("com.example.wrist.tide"));
  EXPECT_FALSE((*loader)->getLazyIcon("com.example.wrist.tide"));
  EXPECT_EQ(iconCalls_, 2);
  // The comparison is strict: a screen scale of exactly 2 expects variant 47, and only a larger
  // one 48.
  EXPECT_EQ(variant_, ui::UIScreen::mainScreen().scale() > 2.0 ? 48 : 47);

  auto icon = blankImage(4);
  // Counting starts over, so that the two failed fetches of the first page do not hide whether the
  // second page caches its icon.
  iconCalls_ = 0;
  auto q = page({app("com.example.wrist.tide", "Tide")}, icon);
  ASSERT_TRUE(listed(*q));
  // This points into the row's own storage. The page's list keeps the row alive after the
  // temporary returned by the lookup has gone.
  loader = q->specifierForID("com.example.wrist.tide")->object<std::shared_ptr<ps::PSLazyIconLoader>>(ps::PSLazyIconLoading);
  EXPECT_EQ((*loader)->getLazyIcon("com.example.wrist.tide"), icon);
  EXPECT_EQ((*loader)->getLazyIcon("com.example.wrist.tide"), icon);
  // The second request was answered from the page's cache, which holds one entry for the one app.
  EXPECT_EQ(iconCalls_, 1);
  EXPECT_EQ(q->iconCache().count(), 1u);
}

TEST(IconMemoryCacheTest, PastTheLimitTheOldestIconGoesFirst) {
  TRVIconMemoryCache cache(2);
  auto a = blankImage(1), b = blankImage(1), c = blankImage(1);
  cache.setIcon(a, "a");
  cache.setIcon(b, "b");
  // Setting "a" again neither adds an entry nor renews its age. With room for two, "c" therefore
  // pushes out "a", the first one in. A cache ordered by latest use would have dropped "b" here.
  cache.setIcon(a, "a");
  cache.setIcon(c, "c");
  EXPECT_EQ(cache.count(), 2u);
  EXPECT_FALSE(cache.iconForKey("a"));
  EXPECT_EQ(cache.iconForKey("b"), b);
  EXPECT_EQ(cache.iconForKey("c"), c);
}

// ---- sounds and haptics

TEST(SoundsGlyphTest, TheLeftGlyphsShowAsLoadedOnlyAboveTheirThresholds) {
  struct Case {
    bool available;
    float volume;
    bool highlighted;
  };
  // At 0.0635 the glyph is still plain and at 0.07 it is highlighted. A volume of 0.9 does not
  // help when volume control is unavailable.
  for (const Case& c : {Case{true, 0.0635f, false}, Case{true, 0.07f, true}, Case{false, 0.9f, false}, Case{true, 0.0f, false}}) {
    SCOPED_TRACE(::testing::Message() << c.available << " " << c.volume);
    EXPECT_EQ(TRVVolumeGlyphHighlighted(c.available, c.volume), c.highlighted);
  }
  EXPECT_FALSE(TRVHapticGlyphHighlighted(0.001f));
  EXPECT_TRUE(TRVHapticGlyphHighlighted(0.002f));
}

class SoundsPaneTest : public SettingsPanesTest {
 protected:
  void TearDown() override {
    // The voice table is static state that outlives a test. The language test ends with the en_US
    // voice switched off, which would hide the Tap to Speak rows from whichever test runs next.
    ui::UIAccessibilitySpeech::setCharacterVoiceSupported("en_US", true);
    SettingsPanesTest::TearDown();
  }
  // Held here too: the pane outlives its leaving the screen.
  std::shared_ptr<TRVSoundsController> open() {
    // Goes back to the top level first, so that a pane from an earlier call is no longer on the
    // stack when the URL is opened.
    app_->popToTopLevelSettingsAnimated(false);
    driver_->finishTransitions();
    app_->processURL(std::string("vazuda:root=") + kTRVSoundsSpecifierID, false);
    driver_->finishTransitions();
    // Gives null when the page on top is of another type, so callers assert the result before
    // using it.
    return std::dynamic_pointer_cast<TRVSoundsController>(app_->settingsController()->viewControllers().back());
  }
  // The row has to exist, as the lookup is not checked. A row without a left image gives null.
  static std::shared_ptr<ui::UIImage> leftGlyph(TRVSoundsController& pane, const char* row) {
    const auto* image = pane.specifierForID(row)->object<std::shared_ptr<ui::UIImage>>(kTRVSliderLeftImageKey);
    return image ? *image : nullptr;
  }
};

// A tap on the volume slider is one change of the watch's volume: one keyed sync.
TEST_F(SoundsPaneTest, ATapOnTheVolumeSliderSendsTheVolumeOnce) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NO_FATAL_FAILURE(store(media::kZACVolumeDomain, media::kZACAlertVolumeKey, Value(0.5)));
  auto pane = open();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->specifierForID(kTRVSoundsAudioSliderID)->isEnabled(); }));
  // Lets the work started by opening the pane finish before the journal is cleared, so that none
  // of its syncs is taken for the tap's.
  driver_->runUntilIdle();
  ps::ZPSSyncJournal::shared().clear();
  ASSERT_TRUE(driver_->setSliderValue(std::string("id:") + kTRVSoundsAudioSliderID + ".slider", 0.3f)) << driver_->dumpTree();
  driver_->runUntilIdle();
  EXPECT_EQ(syncedKeys(media::kZACVolumeDomain), (std::vector<std::vector<std::string>>{{media::kZACAlertVolumeKey}}));
  // The tolerance is wide because the value comes from a tap on the slider. Values handed straight
  // to a setter are held to 1e-6 in the next test.
  EXPECT_NEAR(stored(media::kZACVolumeDomain, media::kZACAlertVolumeKey).doubleValue(-1), 0.3, 0.05);
}

TEST_F(SoundsPaneTest, EachControlSetsTheWatchsValueAndSendsExactlyItsKey) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NO_FATAL_FAILURE(store(media::kZACVolumeDomain, media::kZACAlertVolumeKey, Value(0.5)));
  auto pane = open();
  ASSERT_TRUE(pane);
  EXPECT_TRUE(pane->volumeController().isObserving());
  // Observing tells the pane the watch's values: the volume slider is enabled.
  auto slider = pane->specifierForID(kTRVSoundsAudioSliderID);
  ASSERT_TRUE(waitFor([&] { return slider->isEnabled(); }));
  EXPECT_EQ(leftGlyph(*pane, kTRVSoundsAudioSliderID), pane->volumeSliderDownEnabled());
  // Without two distinct images, the glyph comparisons in these tests would pass in either state.
  EXPECT_NE(pane->volumeSliderDownEnabled(), pane->volumeSliderDownDisabled());

  struct Case {
    const char* row;
    Value value;
    const char* key;
    // Slider values are compared with a tolerance: 0.05 turned into a float and back is no longer
    // the same double. The switches must match exactly.
    bool number;
  };
  for (const Case& c : {Case{kTRVSoundsAudioSliderID, Value(0.05), media::kZACAlertVolumeKey, true},
                        Case{kTRVSoundsHapticSliderID, Value(0.75), media::kZACHapticIntensityKey, true},
                        Case{kTRVSoundsAudioMuteSwitchID, Value(true), media::kZACSystemMutedKey, false},
                        Case{kTRVSoundsProminentHapticSwitchID, Value(true), media::kZACProminentHapticKey, false},
                        Case{kTRVSoundsTapToSpeakSwitchID, Value(true), kTRVTapToSpeakKey, false}}) {
    SCOPED_TRACE(c.row);
    ps::ZPSSyncJournal::shared().clear();
    pane->specifierForID(c.row)->performSetter(c.value);
    // Tap to Speak is kept in the accessibility domain and the other four in the volume domain.
    // The std::string makes this compare the text, since two `const char*` would compare
    // addresses.
    const char* domain = std::string(c.key) == kTRVTapToSpeakKey ? kTRVAccessibilityDomain : media::kZACVolumeDomain;
    EXPECT_EQ(syncedKeys(domain), (std::vector<std::vector<std::string>>{{c.key}}));
    // Read once from the domain and once through the pane, so a setter that updates just one of
    // them fails.
    const Value held = stored(domain, c.key);
    const Value shown = pane->specifierForID(c.row)->performGetter();
    if (c.number) {
      EXPECT_NEAR(held.doubleValue(-1), c.value.doubleValue(), 1e-6);
      EXPECT_NEAR(shown.doubleValue(-1), c.value.doubleValue(), 1e-6);
    } else {
      EXPECT_EQ(held, c.value);
      EXPECT_EQ(shown, c.value);
    }
  }
  // 0.05 is under the volume's threshold, 0.75 over the haptic one.
  EXPECT_EQ(leftGlyph(*pane, kTRVSoundsAudioSliderID), pane->volumeSliderDownDisabled());
  EXPECT_EQ(leftGlyph(*pane, kTRVSoundsHapticSliderID), pane->hapticSliderDownEnabled());

  // Leaving the screen ends observing.
  app_->popToTopLevelSettingsAnimated(false);
  driver_->finishTransitions();
  EXPECT_FALSE(pane->volumeController().isObserving());
}

TEST_F(SoundsPaneTest, AChangeTheWatchMakesReachesTheSliderWhileThePaneIsOnScreen) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  auto pane = open();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitFor([&] { return pane->specifierForID(kTRVSoundsAudioSliderID)->isEnabled(); }));
  // Nothing has been stored for the haptic strength, yet its glyph starts out highlighted. That
  // starting point is what makes the later change visible.
  EXPECT_EQ(leftGlyph(*pane, kTRVSoundsHapticSliderID), pane->hapticSliderDownEnabled());
  // What the synced-preferences service does when the watch turns its haptics right down.
  ASSERT_NO_FATAL_FAILURE(store(media::kZACVolumeDomain, media::kZACHapticIntensityKey, Value(0.0)));
  // The write above goes to the domain behind the pane's back. This notification is what tells the
  // pane to read again, so it has to come second.
  ASSERT_EQ(platform::notify::post(media::kZACVolumeDomainChangedNotification), platform::notify::StatusCode::Ok);
  EXPECT_TRUE(waitFor([&] { return leftGlyph(*pane, kTRVSoundsHapticSliderID) == pane->hapticSliderDownDisabled(); }));
}

TEST_F(SoundsPaneTest, WithoutAWatchToSetTheSlidersAreDisabledAndAMoveChangesNothing) {
  launch();
  ASSERT_FALSE(HasFatalFailure());
  // With no watch launched, the pane is made directly and never put on screen, so the test itself
  // builds its rows and sends the appearance call.
  auto pane = std::make_shared<TRVSoundsController>();
  (void)pane->specifiers();
  pane->viewWillAppear(false);
  driver_->runUntilIdle();
  EXPECT_FALSE(pane->volumeController().volumeControlAvailable());
  EXPECT_FALSE(pane->specifierForID(kTRVSoundsAudioSliderID)->isEnabled());
  ps::ZPSSyncJournal::shared().clear();
  for (const char* row : {kTRVSoundsAudioSliderID, kTRVSoundsHapticSliderID}) {
    pane->specifierForID(row)->performSetter(Value(0.9));
  }
  // 0.9 is well over the threshold, so the plain glyph here comes from the missing volume control.
  // The journal is then checked whole, which rules out a sync in any domain.
  EXPECT_EQ(leftGlyph(*pane, kTRVSoundsAudioSliderID), pane->volumeSliderDownDisabled());
  EXPECT_TRUE(ps::ZPSSyncJournal::shared().entries().empty());
}

TEST_F(SoundsPaneTest, AWatchLanguageWithoutAVoiceHidesTheTapToSpeakRows) {
  launchWithWatch();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* locale;  // nullptr: none stored, which reads as en_US
    bool voiceForEnglish;
    bool shown;
  };
  ui::UIAccessibilitySpeech::setCharacterVoiceSupported("xx_YY", false);
  // fr_FR counts as having a voice without being set up. With xx_YY the rows stay hidden although
  // English has a voice, so there is no falling back to English. With no locale stored, the
  // English voice alone decides.
  for (const Case& c : {Case{"fr_FR", true, true}, Case{"xx_YY", true, false}, Case{nullptr, true, true},
                        Case{nullptr, false, false}}) {
    SCOPED_TRACE(c.locale ? c.locale : "none");
    ps::ZPSDomainAccessor global(".GlobalPreferences");
    // The null value clears the locale left by the round before. Without it, the third case would
    // still be reading xx_YY.
    ASSERT_TRUE(global.setObject("OrvekLocale", c.locale ? Value(c.locale) : Value()).ok());
    ASSERT_TRUE(global.synchronize().ok());
    ui::UIAccessibilitySpeech::setCharacterVoiceSupported("en_US", c.voiceForEnglish);
    // Opened anew in each round, after the locale and the voice are set, because the rows are
    // chosen for the state the pane finds.
    auto pane = open();
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->specifierForID(kTRVSoundsTapToSpeakGroupID) != nullptr, c.shown);
    EXPECT_EQ(pane->specifierForID(kTRVSoundsTapToSpeakSwitchID) != nullptr, c.shown);
  }
}

}  // namespace
}  // namespace vazuda
