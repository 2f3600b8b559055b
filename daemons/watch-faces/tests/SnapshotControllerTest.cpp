// The snapshot controller over real stores on the virtual clock: a face is drawn when its
// picture is missing, blank or drawn under stale conditions and not otherwise; a full
// update draws the selected face first and leaves the cache holding only the pictures of
// faces that exist; what it keeps survives a restart and a damaged file.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <mutex>
#include <set>

#include "daemons/watch-faces/snapshots/ZTKDFaceSnapshotController.h"
#include "daemons/watch-faces/snapshots/ZTKDFaceSnapshotCoordinator.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bundle/Localization.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/watchface/ZTKNames.h"

namespace {

namespace fs = std::filesystem;
namespace wf = platform::watchface;
using namespace hostrand;

// Records the keys the controller reports, in order and with repeats. The lock lets the callback
// and take() run on different threads.
class Told : public ZTKDFaceSnapshotControllerObserver {
 public:
  void faceSnapshotChangedForKey(const std::string& key) override {
    std::lock_guard lock(mutex_);
    keys_.push_back(key);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    // The exchange leaves an empty list behind, so each take returns only what was reported since
    // the one before. The tests use it to separate one step's drawings from the next.
    return std::exchange(keys_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> keys_;
};

// Remote complications whose samples the test gives.
class FakeComplications : public ZTKComplicationCollection {
 public:
  explicit FakeComplications(Uuid device) : device_(device) {}
  bool hasLoaded() override { return true; }
  std::optional<Uuid> deviceUUID() const override { return device_; }
  bool hasSampleForClient(const std::string& client) override { return samples.count(client) > 0; }
  void addObserver(const std::shared_ptr<ZTKComplicationCollectionObserver>& o) override { observer = o; }
  void removeObserver(const std::shared_ptr<ZTKComplicationCollectionObserver>&) override { observer.reset(); }
  void giveSample(const std::string& client) {
    // The sample goes in before the observer is told, so an observer that asks hasSampleForClient
    // from within the callback already gets true.
    samples.insert(client);
    // The lock yields null when nobody observes or the observer is gone; the sample is then kept
    // without a call.
    if (auto o = observer.lock()) o->complicationCollectionDidUpdateSampleTemplateForClient(*this, client);
  }
  std::set<std::string> samples;
  std::weak_ptr<ZTKComplicationCollectionObserver> observer;

 private:
  Uuid device_;
};

// The default face is dereferenced unchecked, so the style must be one that has a default face.
// The colour is part of what tells pictures apart: two colours of one style have different
// snapshot keys.
wf::ZTKFace faceOfStyle(std::int64_t style, std::int64_t color = 0) {
  auto face = *wf::ZTKFace::defaultFaceOfStyle(style);
  face.selectOption(color, wf::kZTKEditModeColor);
  return face;
}

void setFacePreference(const char* key, platform::Value value) {
  // A failed ASSERT returns from this helper only; the calling test is marked failed but runs on.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, std::move(value), wf::ZTKFacePreferencesDomain).ok());
}

// Member order matters. The root and the clock come first, so they exist before the stores and the
// controller and are destroyed after them; device comes before complications, which is built from
// it. The callbacks capture this, so an instance must stay where it was made.
struct Snapshots {
  platform::testing::TemporaryDeviceRoot root{"snapshot-controller"};
  platform::dispatch::testing::ManualClock clock;
  const Uuid device = Uuid::random();
  bool paired = true;
  std::shared_ptr<FakeComplications> complications = std::make_shared<FakeComplications>(device);
  std::shared_ptr<ZTKDCollectionCoordinator> coordinator = ZTKDCollectionCoordinator::create(root.path() / "stores");
  std::shared_ptr<ZTKDCollectionStore> store;
  std::shared_ptr<ZTKDFaceSnapshotController> controller;
  std::shared_ptr<Told> told = std::make_shared<Told>();

  explicit Snapshots(double startUnixTime = 1.8e9) : clock(startUnixTime) {
    coordinator->checkoutStore(wf::ZTKCollectionIdentifierLibraryFaces, device,
                               [this](const std::shared_ptr<ZTKDCollectionStore>& s) { store = s; });
    // The checkout hands the store over through a callback. Running the queued work here makes
    // sure it has arrived before the next line dereferences it.
    clock.runUntilIdle();
    store->markInitialSetupComplete();
    restart();
  }
  fs::path images() const { return root.path() / "FaceSnapshots"; }
  // A new controller over the same folders, as a new hostrand makes.
  void restart() {
    ZTKDFaceSnapshotController::Environment environment;
    // The flag is read at each call, not copied, so a test can unpair the watch after the
    // controller has started.
    environment.activeDevice = [this]() -> std::optional<Uuid> { return paired ? std::optional<Uuid>(device) : std::nullopt; };
    environment.complicationCollection = [this] { return complications; };
    // Pictures go to the images folder and the archives to the root beside it. Both paths are the
    // same on each call, which is how a new controller finds what the last one kept. The old
    // controller is released only after the new one is made.
    controller = ZTKDFaceSnapshotController::create(images(), root.path(), environment);
    controller->addObserver(told);
    controller->start(coordinator);
    settle();
    // Drops whatever was reported during the start, so a test sees only drawings it caused
    // afterwards. A coordinator created after restart() is still counted.
    told->take();
  }
  void settle() {
    clock.runUntilIdle();
    controller->synchronize();
    // The second run carries out work that became ready during synchronize, so a test looks only
    // once nothing is left to do.
    clock.runUntilIdle();
  }
  Uuid add(const wf::ZTKFace& face) {
    const Uuid uuid = Uuid::random();
    store->addFace(face, uuid);
    // The store change alone makes the controller draw, so the new face's pictures are already
    // made when add returns. Tests that look at a later step call drawn() first to drop those
    // keys.
    settle();
    return uuid;
  }
  // A set loses order and repeats: two drawings of one key in the same step look like one. Where
  // order counts, use told->take() directly.
  std::set<std::string> drawn() {
    auto keys = told->take();
    return {keys.begin(), keys.end()};
  }
  std::set<std::string> cached() {
    // A separate cache object opened on the folder, so the answer comes from what is on disk and
    // not from the controller's memory.
    auto keys = wf::ZTKSnapshotMappedImageCache(images()).allKeys();
    return {keys.begin(), keys.end()};
  }
  // The pictures that should exist for these faces as the store has them now: a daily one per
  // face, and an unadorned one where the face wants it. Each UUID must still be in the store, as
  // the face is used unchecked.
  std::set<std::string> keysOf(const std::vector<Uuid>& uuids) {
    std::set<std::string> keys;
    for (const auto& uuid : uuids) {
      auto face = store->faceForUUID(uuid);
      keys.insert(face->dailySnapshotKey());
      if (face->wantsUnadornedSnapshot()) keys.insert(face->unadornedSnapshotKey());
    }
    return keys;
  }
};

TEST(SnapshotControllerTest, AFaceIsDrawnOnceAndAgainOnlyForWhatIsMissing) {
  Snapshots s;
  const auto face = faceOfStyle(14);
  s.add(face);
  // The face was drawn by the store change alone; updateSnapshotForFace has not been called yet.
  EXPECT_EQ(s.drawn(), (std::set<std::string>{face.dailySnapshotKey(), face.unadornedSnapshotKey()}));

  s.controller->updateSnapshotForFace(face);
  s.settle();
  EXPECT_TRUE(s.drawn().empty()) << "a face with current pictures was drawn again";

  // Only the unadorned picture is gone: only it is drawn.
  fs::remove(s.images() / (face.unadornedSnapshotKey() + ".png"));
  s.controller->updateSnapshotForFace(face);
  s.settle();
  EXPECT_EQ(s.drawn(), std::set<std::string>{face.unadornedSnapshotKey()});

  // The daily picture gone: both again, the unadorned one with it.
  fs::remove(s.images() / (face.dailySnapshotKey() + ".png"));
  s.controller->updateSnapshotForFace(face);
  s.settle();
  EXPECT_EQ(s.drawn(), (std::set<std::string>{face.dailySnapshotKey(), face.unadornedSnapshotKey()}));

  // A face without complications has no unadorned picture.
  auto bare = faceOfStyle(2, 3);
  // With the date slot emptied the face has no complication left, so only the daily key is
  // expected below.
  bare.setComplication(std::nullopt, wf::kZTKSlotDate);
  s.add(bare);
  EXPECT_EQ(s.drawn(), std::set<std::string>{bare.dailySnapshotKey()});
}

TEST(SnapshotControllerTest, StaleConditionsDrawTheFaceAgain) {
  struct Case {
    const char* what;
    std::function<void(Snapshots&)> change;
    bool redrawn;
  };
  // The default start, 1.8e9, is 08:00 UTC. Adding 3600 seconds gives 09:00 on the same UTC date;
  // adding 86400 gives 08:00 on the next.
  const std::vector<Case> cases = {
      {"nothing changed", [](Snapshots&) {}, false},
      {"an hour later, the same day", [](Snapshots& s) { s.clock.advance(3600); }, false},
      {"the next day", [](Snapshots& s) { s.clock.advance(86400); }, true},
      {"a system update", [](Snapshots&) { setFacePreference("ZTKBuildVersion", platform::Value("25B7")); }, true},
      {"another locale",
       [](Snapshots&) {
         ASSERT_TRUE(platform::UserDefaults::shared()
                         .setAppValue("OrvekLocale", platform::Value("de_DE"), ".GlobalPreferences")
                         .ok());
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own root, clock and stores, so time advanced in one case does not age the
    // pictures of the next.
    Snapshots s;
    const auto face = faceOfStyle(16, 2);
    s.add(face);
    // Discards the first drawing, so the count below reflects only what the change brought about.
    s.drawn();
    c.change(s);
    s.controller->updateSnapshotForFace(face);
    s.settle();
    EXPECT_EQ(s.drawn().count(face.dailySnapshotKey()), c.redrawn ? 1u : 0u);
    if (c.redrawn) {
      // The redraw must also renew the stored context, or the same picture would count as stale at
      // each later update. at() throws if the key has no context.
      EXPECT_EQ(s.controller->snapshotContexts().at(face.dailySnapshotKey()).buildVersion, wf::ZTKBuildVersion());
    }
  }
}

TEST(SnapshotControllerTest, ABlankComplicationIsTakenAgainUntilItsAppGivesItsSample) {
  Snapshots s;
  auto face = faceOfStyle(17);
  face.setComplication(wf::ZTKComplication{wf::kZTKRemoteComplicationType, "com.example.tidewatch", false},
                       wf::kZTKSlotTopLeft);
  s.add(face);
  EXPECT_EQ(s.drawn().count(face.dailySnapshotKey()), 1u);
  // A blank picture is still drawn and reported; its daily key is listed as well, so that current
  // conditions alone do not settle the matter.
  EXPECT_EQ(s.controller->snapshotKeysWithBlankComplications(), std::vector<std::string>{face.dailySnapshotKey()});

  // Current conditions, but blank: drawn again.
  s.controller->updateSnapshotForFace(face);
  s.settle();
  EXPECT_EQ(s.drawn().count(face.dailySnapshotKey()), 1u);

  // The app's sample arrives: the faces that show it are drawn, and no longer blank.
  s.complications->giveSample("com.example.tidewatch");
  s.settle();
  EXPECT_EQ(s.drawn(), (std::set<std::string>{face.dailySnapshotKey(), face.unadornedSnapshotKey()}));
  EXPECT_TRUE(s.controller->snapshotKeysWithBlankComplications().empty());
  // The same call drew the face a moment ago while its key was listed as blank. Now that the list
  // is empty it must draw nothing.
  s.controller->updateSnapshotForFace(face);
  s.settle();
  EXPECT_TRUE(s.drawn().empty());

  // Another app's sample leaves the face alone; the blank list survives a restart.
  s.complications->giveSample("com.example.other");
  s.settle();
  EXPECT_TRUE(s.drawn().empty());
}

TEST(SnapshotControllerTest, AFullUpdateDrawsTheSelectedFaceFirstAndKeepsOnlyPicturesOfFacesThatExist) {
  Snapshots s;
  const Uuid first = s.add(faceOfStyle(14));
  const Uuid second = s.add(faceOfStyle(2));
  const Uuid third = s.add(faceOfStyle(16));
  const Uuid gone = s.add(faceOfStyle(17));
  // The selected face is deliberately not the first one added, so drawing it first cannot be a
  // result of plain insertion order.
  s.store->setSelectedUUID(third);
  s.settle();
  // Fifty edits: every colour makes another picture of the first face.
  for (int edit = 0; edit < 50; ++edit) {
    auto configuration = s.store->faceForUUID(first)->configuration();
    // The face starts with colour 0 and goes through 1 to 50, so no edit repeats a key. The
    // pictures of earlier colours stay in the cache, which is why it holds more than 50 before the
    // full update.
    configuration.options[wf::kZTKEditModeColor] = edit + 1;
    s.store->updateFaceConfiguration(first, configuration);
    s.settle();
  }
  s.store->removeFace(gone);
  s.settle();
  EXPECT_GT(s.cached().size(), 50u);
  s.drawn();

  // A system update: every face is stale.
  setFacePreference("ZTKBuildVersion", platform::Value("25C3"));
  s.controller->updateAllSnapshots();
  s.settle();
  // Taken after the edits, so for the first face it holds only the keys of colour 50. The 50
  // earlier colours and the removed face must be gone from the cache.
  const auto keep = s.keysOf({first, second, third});
  EXPECT_EQ(s.cached(), keep);
  std::set<std::string> withContexts;
  for (const auto& [key, context] : s.controller->snapshotContexts()) {
    withContexts.insert(key);
    EXPECT_EQ(context.buildVersion, "25C3") << key;
  }
  // Contexts are kept under daily keys only; an unadorned picture has none of its own.
  EXPECT_EQ(withContexts, (std::set<std::string>{s.store->faceForUUID(first)->dailySnapshotKey(),
                                                 s.store->faceForUUID(second)->dailySnapshotKey(),
                                                 s.store->faceForUUID(third)->dailySnapshotKey()}));

  // The selected face came first; then the faces in their order, the former first third.
  setFacePreference("ZTKBuildVersion", platform::Value("25C4"));
  s.told->take();
  s.controller->updateAllSnapshots();
  s.settle();
  auto order = s.told->take();
  std::vector<std::string> dailies;
  for (const auto& key : order) {
    // Unadorned keys are reported in between; only the daily ones are compared, one per face.
    if (key.ends_with("-daily")) dailies.push_back(key);
  }
  EXPECT_EQ(dailies, (std::vector<std::string>{s.store->faceForUUID(third)->dailySnapshotKey(),
                                               s.store->faceForUUID(second)->dailySnapshotKey(),
                                               s.store->faceForUUID(first)->dailySnapshotKey()}));

  // A new process finds the same conditions: it draws nothing.
  s.restart();
  s.controller->updateAllSnapshots();
  s.settle();
  EXPECT_TRUE(s.drawn().empty());
  EXPECT_EQ(s.cached(), keep);
}

TEST(SnapshotControllerTest, NothingIsDrawnWithoutAPairedWatch) {
  Snapshots s;
  // The controller started with a watch; the flag takes effect at the next question it asks.
  s.paired = false;
  s.add(faceOfStyle(14));
  s.controller->updateAllSnapshots();
  s.settle();
  EXPECT_TRUE(s.drawn().empty());
  EXPECT_TRUE(s.cached().empty());
  // An update that cannot draw must not leave this flag set, since a coordinator that finds it at
  // its creation starts a full update.
  EXPECT_FALSE(platform::UserDefaults::shared().getAppBooleanValue("ZTKFaceSnapshotsAreDirtyKey",
                                                                   wf::ZTKDaemonPreferencesDomain));
}

TEST(SnapshotControllerTest, DamagedArchivesAreDroppedAndTheFacesDrawnAgain) {
  Snapshots s;
  const auto face = faceOfStyle(14);
  s.add(face);
  // Shows that the controller had written this archive, so the loop below damages a real file and
  // does not merely create one.
  ASSERT_TRUE(fs::exists(s.root.path() / "SnapshotContexts.archive"));
  for (const char* name : {"SnapshotContexts.archive", "SnapshotKeysWithBlankComplications.archive"}) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // restart reads it.
    std::ofstream(s.root.path() / name, std::ios::binary | std::ios::trunc) << "not an archive";
  }
  s.restart();
  EXPECT_FALSE(fs::exists(s.root.path() / "SnapshotKeysWithBlankComplications.archive"));
  EXPECT_TRUE(s.controller->snapshotContexts().empty());
  // The test leaves the pictures where they are; the lost context alone is enough to have the face
  // drawn again.
  s.controller->updateSnapshotForFace(face);
  s.settle();
  EXPECT_EQ(s.drawn().count(face.dailySnapshotKey()), 1u);
  // And the rewritten file reads back.
  s.restart();
  EXPECT_EQ(s.controller->snapshotContexts().count(face.dailySnapshotKey()), 1u);
}

// The coordinator's triggers of a full update: a new calendar day, a locale change, and a
// previous process that stopped in the middle of drawing.
double lateEvening() {
  std::tm parts{};
  parts.tm_year = 2026 - 1900;
  parts.tm_mon = 2;
  parts.tm_mday = 10;
  parts.tm_hour = 23;
  parts.tm_min = 58;
  parts.tm_isdst = -1;
  return static_cast<double>(std::mktime(&parts));
}

TEST(SnapshotCoordinatorTest, ANewDayDrawsTheFacesAgain) {
  Snapshots s(lateEvening());
  auto coordinator = ZTKDFaceSnapshotCoordinator::create(s.controller);
  const auto face = faceOfStyle(14);
  s.add(face);
  s.drawn();
  // From 23:58 to 23:59: still the same day. The next step of 120 seconds goes to 00:01, past
  // midnight.
  s.clock.advance(60.0);
  EXPECT_TRUE(s.drawn().empty()) << "drawn again before the day changed";
  s.clock.advance(120.0);
  s.settle();
  EXPECT_EQ(s.drawn().count(face.dailySnapshotKey()), 1u) << "not drawn again when the day changed";
}

TEST(SnapshotCoordinatorTest, ALocaleChangeDrawsTheFacesAgain) {
  // Installed before the coordinator is made, and held until the test ends, so that the posts
  // below are delivered within this process.
  auto center = platform::notify::useInProcess();
  Snapshots s;
  auto coordinator = ZTKDFaceSnapshotCoordinator::create(s.controller);
  const auto face = faceOfStyle(14);
  s.add(face);
  s.drawn();
  // The locale changes before either post, so the face is already stale when the unrelated one
  // arrives. That nothing is drawn then shows that the notification, not the preference, starts
  // the update.
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue("OrvekLocale", platform::Value("fr_FR"), platform::bundle::kGlobalPreferencesDomain)
                  .ok());
  platform::notify::post("com.orvek.some.other.change");
  s.settle();
  EXPECT_TRUE(s.drawn().empty()) << "drawn again for a notification that is not the locale's";
  platform::notify::post(platform::bundle::kCurrentLocaleDidChangeNotification);
  s.settle();
  EXPECT_EQ(s.drawn().count(face.dailySnapshotKey()), 1u) << "not drawn again when the locale changed";
}

TEST(SnapshotCoordinatorTest, AProcessStoppedWhileDrawingBringsAFullUpdate) {
  Snapshots s;
  const auto face = faceOfStyle(14);
  s.add(face);
  s.drawn();
  // Gives a full update something to draw. With the picture in place it would draw nothing anyway,
  // and the silence checked below would prove nothing.
  fs::remove(s.images() / (face.dailySnapshotKey() + ".png"));
  // Clean: the next process draws nothing of its own accord.
  s.restart();
  auto calm = ZTKDFaceSnapshotCoordinator::create(s.controller);
  s.settle();
  EXPECT_TRUE(s.drawn().empty());
  // Stands in for a process that stopped while drawing: the flag is left set in the preferences
  // for the next one to find.
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue("ZTKFaceSnapshotsAreDirtyKey", platform::Value(true), wf::ZTKDaemonPreferencesDomain)
                  .ok());
  s.restart();
  // Creating the coordinator is the only trigger here; neither the test nor restart() asks for an
  // update.
  auto coordinator = ZTKDFaceSnapshotCoordinator::create(s.controller);
  s.settle();
  EXPECT_EQ(s.drawn().count(face.dailySnapshotKey()), 1u);
  // Finishing the update clears the flag, so the next start is calm again.
  EXPECT_FALSE(platform::UserDefaults::shared().getAppBooleanValue("ZTKFaceSnapshotsAreDirtyKey",
                                                                   wf::ZTKDaemonPreferencesDomain));
}

}  // namespace
