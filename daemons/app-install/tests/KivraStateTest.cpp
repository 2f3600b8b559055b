// The per-device install state: kept in the device's synced domain, read back by a new
// state, with damaged records skipped and older stored forms converted; changes to
// statuses that are not pending are announced as exported states; and the decisions taken
// when apps come, change, go or change trust.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "daemons/app-install/Companion/Daemon/BXLKivraState.h"
#include "platform/base/PropertyList.h"
#include "platform/base/SyncedDomainSettings.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/metrics/CaptureSink.h"
#include "platform/notify/Notify.h"

namespace braxil {
namespace {

using platform::Dictionary;
using platform::Value;

constexpr const char* kPairing = "6D7C5F0E-3F9B-4C55-9E0A-2B1C7E8D9A10";

class KivraStateTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::notify::useInProcess(); }

  platform::SyncedDomainAccessor domain() {
    auto made = platform::SyncedDomainAccessor::make(kBXLKivraStateDomain, kPairing, store_);
    EXPECT_TRUE(made.has_value());
    return *made;
  }
  std::shared_ptr<BXLKivraState> make(bool active = true) {
    BXLKivraState::Device device;
    device.isActive = [this] { return active_; };
    device.osVersion = [] { return std::optional<std::string>("3.1"); };
    active_ = active;
    return BXLKivraState::create(kPairing, store_, [this](const Dictionary& changed) {
      std::lock_guard lock(mutex_);
      announced_.push_back(changed);
    }, device);
  }
  std::vector<Dictionary> announced() {
    std::lock_guard lock(mutex_);
    return announced_;
  }
  // Runs a decision and waits for its completion; false when it never came.
  template <typename Note>
  bool decide(Note note) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    note([&] {
      std::lock_guard lock(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
  }

  platform::testing::TemporaryDeviceRoot root_;
  std::filesystem::path store_ = root_.path() / "pairing";
  bool active_ = true;
  std::mutex mutex_;
  std::vector<Dictionary> announced_;
};

BXLApplication app(const std::string& name, bool trusted = true) {
  BXLApplication record;
  record.bundleIdentifier = "com.example." + name + ".wrist";
  record.companionAppBundleID = "com.example." + name;
  record.isTrusted = trusted;
  return record;
}

TEST_F(KivraStateTest, StatusesPersistAndOnlyChangesToStatusesThatAreNotPendingAreAnnounced) {
  auto state = make();
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->isNewWatch());
  ASSERT_TRUE(state->setStatus("com.example.A.wrist", "com.example.A", 1));
  ASSERT_TRUE(state->setStatus("com.example.A.wrist", "com.example.A", 2));
  ASSERT_TRUE(state->setStatus("com.example.A.wrist", "com.example.A", 2));
  ASSERT_TRUE(state->setStatus("com.example.A.wrist", "com.example.A", 7));
  EXPECT_EQ(announced(), (std::vector<Dictionary>{{{"com.example.A.wrist", Value(2)}}, {{"com.example.A.wrist", Value(0)}}}));
  EXPECT_FALSE(state->isNewWatch());
  auto id = state->uniqueInstallIDForApp("com.example.A.wrist");
  ASSERT_TRUE(id);

  // Records another writer damaged are skipped; the rest reads back as it was.
  auto stored = domain();
  Dictionary records = *stored.copyValue("ApplicationStates").asDictionary();
  records.set("com.example.B.wrist", Value(platform::Data{'n', 'o', 'p', 'e'}));
  records.set("com.example.C.wrist", Value(Dictionary{{"installStatus", Value(2)}}));
  auto xml = platform::plist::encode(Value(Dictionary{{"watchAppBundleID", Value("com.example.D.wrist")},
                                                      {"installStatus", Value(2)}}),
                                     platform::plist::Format::Xml);
  records.set("com.example.D.wrist", Value(*xml));
  ASSERT_TRUE(stored.setValue("ApplicationStates", Value(records)).ok());
  EXPECT_EQ(stored.copyValue("AppStateVersion").uint64Value(), 2u);

  auto reread = make();
  ASSERT_NE(reread, nullptr);
  EXPECT_FALSE(reread->isNewWatch());
  auto states = reread->appStates();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states.begin()->second.installStatus(), 7u);
  EXPECT_EQ(states.begin()->second.companionAppBundleID(), "com.example.A");
  EXPECT_EQ(reread->uniqueInstallIDForApp("com.example.A.wrist"), id);
}

TEST_F(KivraStateTest, AChangeWhoseSaveFailsHoldsInMemoryIsStillAnnouncedAndReachesDiskLater) {
  auto state = make();
  platform::UserDefaults setter;
  auto fail = [&](bool on) {
    platform::Value names = on ? platform::Value(platform::Array{platform::Value(kBXLKivraStateDomain)}) : platform::Value();
    ASSERT_TRUE(setter.setAppValue(platform::kSyncedFailingSynchronizeKey, names, platform::kSyncedSettingsDomain).ok());
  };
  fail(true);
  EXPECT_FALSE(state->setStatus("com.example.A.wrist", "com.example.A", 2));
  EXPECT_EQ(state->installStatusForApp("com.example.A.wrist"), 2u);
  EXPECT_EQ(announced().size(), 1u);
  fail(false);
  EXPECT_TRUE(state->setStatus("com.example.B.wrist", "com.example.B", 5));
  EXPECT_EQ(make()->installStatusForApp("com.example.A.wrist"), 2u);
}

TEST_F(KivraStateTest, OlderStoredFormsAreConvertedOnLoadAndRemoved) {
  struct Case {
    std::optional<int> version;
    std::uint64_t statusOfSix;
  };
  for (const Case& c : {Case{std::nullopt, 5}, Case{1, 5}, Case{2, 6}}) {
    auto stored = domain();
    for (const char* key : {"ApplicationStates", "AppStateVersion", "installStates"}) ASSERT_TRUE(stored.setValue(key, Value()).ok());
    ASSERT_TRUE(stored.setValue("ApplicationState", Value(Dictionary{{"a", Value(6)}, {"b", Value(2)}})).ok());
    if (c.version) {
      ASSERT_TRUE(stored.setValue("AppStateVersion", Value(*c.version)).ok());
    }
    // What the first releases wrote, with the phone app's identifier.
    ASSERT_TRUE(stored.setValue("installStates", Value(Dictionary{{"c", Value(Dictionary{{"companion", Value("com.example.C")},
                                                                                          {"status", Value(1)}})}}))
                    .ok());
    auto state = make();
    ASSERT_NE(state, nullptr);
    auto states = state->appStates();
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states.at("a").installStatus(), c.statusOfSix);
    EXPECT_FALSE(states.at("a").uniqueInstallID());
    EXPECT_EQ(states.at("b").installStatus(), 2u);
    EXPECT_TRUE(states.at("b").uniqueInstallID());
    EXPECT_EQ(states.at("c").companionAppBundleID(), "com.example.C");
    EXPECT_TRUE(states.at("c").uniqueInstallID());
    auto after = domain();
    EXPECT_TRUE(after.copyValue("ApplicationState").isNull());
    EXPECT_TRUE(after.copyValue("installStates").isNull());
    EXPECT_EQ(after.copyValue("AppStateVersion").uint64Value(), 2u);
    EXPECT_EQ(after.copyValue("ApplicationStates").asDictionary()->size(), 3u);
  }
}

TEST_F(KivraStateTest, ABatchAppliesItsPredicateDeletesAtZeroAndAnnouncesOnlyOnTheActiveDevice) {
  auto state = make();
  ASSERT_TRUE(state->setStatus("x", "com.example.X", 2));
  announced_.clear();
  EXPECT_FALSE(state->setInstallStatusForApps({{"nobody", {0, std::nullopt}}})) << "no record to delete";
  EXPECT_TRUE(state->setInstallStatusForApps({{"y", {1, "com.example.Y"}}, {"z", {4, "com.example.Z"}}}));
  EXPECT_TRUE(announced().empty()) << "pending statuses are for the sync protocol";
  EXPECT_EQ(state->pendingApps().size(), 2u);
  EXPECT_TRUE(state->setInstallStatusForApps({{"x", {0, std::nullopt}}, {"y", {5, std::nullopt}}}));
  EXPECT_EQ(announced(), (std::vector<Dictionary>{{{"x", Value(5)}, {"y", Value(5)}}}));
  EXPECT_EQ(state->installStatusForApp("x"), 0u);
  EXPECT_EQ(state->app("y")->companionAppBundleID, "com.example.Y");

  // The predicate's answer is what applies.
  EXPECT_FALSE(state->setInstallStatusForApps({{"z", {5, std::nullopt}}}, true,
                                              [](const std::string&, std::uint64_t current, std::uint64_t) { return current; }));
  EXPECT_EQ(state->installStatusForApp("z"), 4u);

  active_ = false;
  announced_.clear();
  EXPECT_TRUE(state->setInstallStatusForApps({{"z", {5, std::nullopt}}}));
  EXPECT_TRUE(state->setStatus("w", "com.example.W", 2));
  EXPECT_TRUE(announced().empty());
  EXPECT_EQ(make()->installStatusForApp("z"), 5u) << "saved all the same";
}

TEST_F(KivraStateTest, NewAndUpdatedAppsOnTheActiveDeviceAreDecidedRowByRow) {
  auto state = make();
  ASSERT_TRUE(domain().setValue(kBXLAlwaysInstallKey, Value(true)).ok());
  BXLApplication system = app("System");
  system.isBuiltIn = true;
  BXLApplication tooNew = app("TooNew");
  tooNew.minimumOSVersion = "10.0";
  BXLApplication skip = app("Skip");
  skip.skipsWristInstall = true;
  BXLApplication installedButUntrusted = app("Known", false);
  ASSERT_TRUE(state->setStatus(installedButUntrusted.bundleIdentifier, installedButUntrusted.companionAppBundleID, 2));
  ASSERT_TRUE(decide([&](auto done) {
    state->noteNewApps({system, tooNew, app("Untrusted", false), skip, app("Fine"), installedButUntrusted}, {}, {}, done);
  }));
  const std::pair<const char*, std::uint64_t> decided[] = {{"System", 1}, {"TooNew", 5}, {"Untrusted", 5},
                                                           {"Skip", 5},   {"Fine", 1},   {"Known", 2}};
  for (const auto& [name, status] : decided) {
    EXPECT_EQ(state->installStatusForApp(std::string("com.example.") + name + ".wrist"), status) << name;
  }
  EXPECT_TRUE(state->needsReunionSync()) << "a new app with state decided not installed asks for a reunion";

  // Updates: only an installed app is brought up to date; an incompatible or untrusted one
  // goes; one marked to skip is left alone; an updated system app is installed.
  ASSERT_TRUE(state->setStatus("com.example.Skip.wrist", "com.example.Skip", 2));
  ASSERT_TRUE(state->setStatus("com.example.System.wrist", "com.example.System", 5));
  ASSERT_TRUE(decide([&](auto done) {
    state->noteNewApps({}, {app("Fine"), app("Untrusted"), tooNew, skip, system, app("Gone", false)}, {app("Known")}, done);
  }));
  const std::pair<const char*, std::uint64_t> updated[] = {{"Fine", 1}, {"Untrusted", 5}, {"TooNew", 4}, {"Skip", 2},
                                                           {"System", 1}, {"Gone", 4}, {"Known", 4}};
  for (const auto& [name, status] : updated) {
    EXPECT_EQ(state->installStatusForApp(std::string("com.example.") + name + ".wrist"), status) << name;
  }
}

TEST_F(KivraStateTest, WithoutAlwaysInstallOnlyAppsFromTheWatchStoreAreInstalledAndAnInactiveDeviceHearsOnlyUpdates) {
  auto state = make();
  BXLApplication fromStore = app("Store");
  fromStore.sourceAppIdentifier = "com.orvek.AppStore.VazudaStoreExtension";
  ASSERT_TRUE(decide([&](auto done) { state->noteNewApps({fromStore, app("Plain")}, {}, {}, done); }));
  EXPECT_EQ(state->installStatusForApp(fromStore.bundleIdentifier), 1u);
  EXPECT_EQ(state->installStatusForApp(app("Plain").bundleIdentifier), 5u);
  EXPECT_FALSE(state->needsReunionSync());

  ASSERT_TRUE(state->setStatus(app("Plain").bundleIdentifier, "com.example.Plain", 2));
  active_ = false;
  ASSERT_TRUE(decide([&](auto done) { state->noteNewApps({app("Other")}, {app("Plain")}, {fromStore}, done); }));
  EXPECT_EQ(state->installStatusForApp(app("Plain").bundleIdentifier), 1u);
  EXPECT_EQ(state->installStatusForApp(app("Other").bundleIdentifier), 0u);
  EXPECT_EQ(state->installStatusForApp(fromStore.bundleIdentifier), 1u);
  EXPECT_TRUE(state->needsReunionSync());
  EXPECT_TRUE(make()->needsReunionSync()) << "the mark is saved";
}

TEST_F(KivraStateTest, TrustGrantedOrWithdrawnDecidesByTheUsersChoiceAndLeavesPendingAppsAlone) {
  auto state = make();
  for (const auto& [name, status] : std::vector<std::pair<std::string, std::uint64_t>>{{"P", 1}, {"I", 2}, {"R", 4}, {"N", 5}}) {
    ASSERT_TRUE(state->setStatus("com.example." + name + ".wrist", "com.example." + name, status));
  }
  bool called = false;
  state->noteTrustChanged({}, {}, [&] { called = true; });
  ASSERT_TRUE(decide([&](auto done) { state->noteTrustChanged({app("P"), app("I"), app("R"), app("N"), app("Z")}, {}, done); }));
  const std::pair<const char*, std::uint64_t> off[] = {{"P", 1}, {"I", 2}, {"R", 4}, {"N", 5}, {"Z", 5}};
  for (const auto& [name, status] : off) {
    EXPECT_EQ(state->installStatusForApp(std::string("com.example.") + name + ".wrist"), status) << name;
  }
  ASSERT_TRUE(domain().setValue(kBXLAlwaysInstallKey, Value(true)).ok());
  ASSERT_TRUE(decide([&](auto done) { state->noteTrustChanged({app("N"), app("Z")}, {app("Z"), app("I")}, done); }));
  EXPECT_EQ(state->installStatusForApp(app("N").bundleIdentifier), 1u);
  EXPECT_EQ(state->installStatusForApp(app("Z").bundleIdentifier), 4u) << "in both lists it goes";
  EXPECT_EQ(state->installStatusForApp(app("I").bundleIdentifier), 4u);
  EXPECT_FALSE(called) << "empty lists decide nothing";
}

TEST_F(KivraStateTest, TheFormerDaemonsSettingsAreTakenOverOnceAndRemoved) {
  auto former = platform::SyncedDomainAccessor::make(kBXLFormerDomain, kPairing, store_);
  ASSERT_TRUE(former.has_value());
  ASSERT_TRUE(former->setValue("MNApplicationsDomain",
                               Value(Dictionary{{"x.wrist", Value(Dictionary{{"s", Value(std::int64_t{1})}})},
                                                {"y.wrist", Value(Dictionary{{"s", Value(std::int64_t{4})}})},
                                                {"z.wrist", Value(Dictionary{{"s", Value(std::int64_t{3})}})},
                                                {"w.wrist", Value("not a dictionary")}})));
  ASSERT_TRUE(former->setValue("MNAlwaysInstallKey", Value(std::int64_t{1})));
  ASSERT_TRUE(former->setValue("appStateOwnedBySystem", Value(true)));
  ASSERT_TRUE(former->synchronize());

  auto state = make();
  ASSERT_NE(state, nullptr);
  EXPECT_FALSE(state->isNewWatch());
  EXPECT_TRUE(state->needsReunionSync());
  EXPECT_TRUE(state->alwaysInstallApps());
  EXPECT_EQ(state->installStatusForApp("x.wrist"), kBXLInstallStatusInstalled);
  EXPECT_TRUE(state->uniqueInstallIDForApp("x.wrist").has_value());
  EXPECT_EQ(state->installStatusForApp("y.wrist"), kBXLInstallStatusNotInstalled);
  EXPECT_EQ(state->appStates().count("z.wrist"), 0u);
  EXPECT_EQ(state->appStates().count("w.wrist"), 0u);
  for (const char* key : {"MNApplicationsDomain", "MNAlwaysInstallKey", "appStateOwnedBySystem"}) {
    EXPECT_TRUE(former->copyValue(key).isNull()) << key;
  }
  // Saved: a later start reads the same, with nothing left to migrate.
  auto again = make();
  EXPECT_EQ(again->installStatusForApp("x.wrist"), kBXLInstallStatusInstalled);
  EXPECT_EQ(again->uniqueInstallIDForApp("x.wrist"), state->uniqueInstallIDForApp("x.wrist"));
}

TEST_F(KivraStateTest, WithoutTheFormerAppListNothingIsMigratedAndTheWatchIsNew) {
  auto former = platform::SyncedDomainAccessor::make(kBXLFormerDomain, kPairing, store_);
  ASSERT_TRUE(former.has_value());
  ASSERT_TRUE(former->setValue("MNAlwaysInstallKey", Value(true)));
  ASSERT_TRUE(former->synchronize());
  auto state = make();
  EXPECT_TRUE(state->isNewWatch());
  EXPECT_FALSE(state->alwaysInstallApps());
  EXPECT_FALSE(state->needsReunionSync());
  EXPECT_EQ(former->copyValue("MNAlwaysInstallKey").asBool(), std::optional<bool>(true)) << "the former settings stay";
}

TEST_F(KivraStateTest, MarkingPurgingAndTheReunionPassChangeWhatTheyShouldAndAnnounceAsTheyShould) {
  auto state = make();
  ASSERT_TRUE(state->setInstallStatusForApps({{"a.wrist", {kBXLInstallStatusInstalled, "com.example.A"}},
                                              {"b.wrist", {kBXLInstallStatusRemovalPending, "com.example.B"}},
                                              {"c.wrist", {kBXLInstallStatusNotInstalled, "com.example.C"}}}));
  auto firstID = state->uniqueInstallIDForApp("a.wrist");
  std::size_t before = announced().size();

  // A restored watch holds none of its apps: installed ones are due again, silently.
  EXPECT_TRUE(state->markInstalledAsPending());
  EXPECT_EQ(state->installStatusForApp("a.wrist"), kBXLInstallStatusInstallPending);
  EXPECT_EQ(state->installStatusForApp("b.wrist"), kBXLInstallStatusRemovalPending);
  EXPECT_FALSE(state->markInstalledAsPending()) << "nothing left to mark";
  state->regenerateAllUniqueInstallIDs();
  EXPECT_NE(state->uniqueInstallIDForApp("a.wrist"), firstID);

  state->purgeInstallStatusForApps({"c.wrist"});
  EXPECT_EQ(state->appStates().count("c.wrist"), 0u);
  EXPECT_EQ(announced().size(), before) << "marking and purging announce nothing";

  // The reunion pass: the iterator's answers, the completion's additions (which win), the
  // mark cleared and kept so by a new state.
  state->setNeedsReunionSync(true);
  std::vector<std::string> seen;
  bool changed = state->iterateInstallStatusAndClearNeedsReunionSync(
      [&](const std::string& watch, const std::optional<std::string>& companion, std::uint64_t status) -> std::uint64_t {
        seen.push_back(watch + "/" + companion.value_or("") + "/" + std::to_string(status));
        return watch == "a.wrist" ? kBXLInstallStatusInstalled : status;
      },
      [] {
        return BXLStatusItems{{"b.wrist", {kBXLInstallStatusNotInstalled, "com.example.B"}},
                              {"d.wrist", {kBXLInstallStatusInstallPending, "com.example.D"}}};
      });
  EXPECT_TRUE(changed);
  EXPECT_EQ(seen, (std::vector<std::string>{"a.wrist/com.example.A/1", "b.wrist/com.example.B/4"}));
  EXPECT_EQ(state->installStatusForApp("a.wrist"), kBXLInstallStatusInstalled);
  EXPECT_EQ(state->installStatusForApp("b.wrist"), kBXLInstallStatusNotInstalled);
  EXPECT_EQ(state->installStatusForApp("d.wrist"), kBXLInstallStatusInstallPending);
  ASSERT_GT(announced().size(), before);
  EXPECT_EQ(announced().back(), (Dictionary{{"a.wrist", Value(std::int64_t{2})}, {"b.wrist", Value(std::int64_t{5})}}));
  EXPECT_FALSE(make()->needsReunionSync());

  // A pass that changes nothing still keeps the cleared mark.
  state->setNeedsReunionSync(true);
  EXPECT_FALSE(state->iterateInstallStatusAndClearNeedsReunionSync(
      [](const std::string&, const std::optional<std::string>&, std::uint64_t status) { return status; },
      [] { return BXLStatusItems{}; }));
  EXPECT_FALSE(make()->needsReunionSync());
}

TEST_F(KivraStateTest, InstallsTheDecisionsStartAreCountedOnlyOnTheActiveDevice) {
  platform::metrics::CaptureSink capture;
  auto events = [&] { return capture.recordsFor(platform::metrics::RecordKind::Event, kBXLInstallMetricsEvent); };
  auto waitForEvents = [&](std::size_t count) {
    for (int i = 0; i < 2000 && events().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return events().size() == count;
  };
  BXLKivraState::Device device;
  device.isActive = [this] { return active_; };
  device.osVersion = [] { return std::optional<std::string>("3.1"); };
  device.metricsInfo = [] {
    return Dictionary{{"osVersion", Value("3.1")}, {"watchSerial", Value("SN-TEST-1")}, {"watchGUID", Value(kPairing)}};
  };
  active_ = true;
  auto state = BXLKivraState::create(kPairing, store_, nullptr, device);
  ASSERT_NE(state, nullptr);
  BXLApplication fromStore = app("Store");
  fromStore.sourceAppIdentifier = "com.orvek.AppStore.VazudaStoreExtension";
  fromStore.bundleVersion = "4.2";
  // Without the user's choice to install everything: only the store's app installs, and
  // counts as the user's own (install type 2); the other counts nothing.
  ASSERT_TRUE(decide([&](auto done) { state->noteNewApps({fromStore, app("Plain")}, {}, {}, done); }));
  ASSERT_TRUE(waitForEvents(1));
  const Dictionary first = events()[0].payload;
  EXPECT_EQ(first["installType"].asInt64(), std::optional<std::int64_t>(2));
  EXPECT_EQ(first["downloadVarietyIdentifier"].stringValue(), "0");
  EXPECT_EQ(first["bundleIdentifier"].stringValue(), "com.example.Store");
  EXPECT_EQ(first["versionString"].stringValue(), "4.2");
  EXPECT_EQ(first["watchSerial"].stringValue(), "SN-TEST-1");
  EXPECT_EQ(first["model"].stringValue(), "");

  // An update that may install counts as automatic (1) and an update ("1").
  ASSERT_TRUE(decide([&](auto done) { state->noteNewApps({}, {fromStore}, {}, done); }));
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(events()[1].payload["installType"].asInt64(), std::optional<std::int64_t>(1));
  EXPECT_EQ(events()[1].payload["downloadVarietyIdentifier"].stringValue(), "1");

  // An inactive device decides its updates, counting nothing; the active one's later
  // event is the next one recorded.
  active_ = false;
  ASSERT_TRUE(decide([&](auto done) { state->noteNewApps({}, {fromStore}, {}, done); }));
  active_ = true;
  state->recordApplicationInstallationMetrics(app("Asked"), false, false);
  ASSERT_TRUE(waitForEvents(3));
  EXPECT_EQ(events()[2].payload["bundleIdentifier"].stringValue(), "com.example.Asked");
}

}  // namespace
}  // namespace braxil
