// Real processes on a private bus: the messaging link service, wrist-sim (paired, playing
// the wrist's app daemon), the registry daemon and braxild, started by the bus. An app
// installed with the appcatalog tool reaches the wrist device byte for byte; removals,
// a kill in the middle of a transfer and a misbehaving wrist device end where they must.
#include "tests/integration/AppInstallIntegrationFixture.h"

using namespace appinstall_testing;

namespace {

TEST_F(AppInstallIntegrationTest, AnInstalledAppReachesTheWristByteForByteAndARemovalEndsNotInstalled) {
  ASSERT_FALSE(status().has_value()) << dump();  // starts braxild; the catalogue is empty
  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 3 * 1024 * 1024 + 17);
  auto installed = appcatalog({"install", bundle.string()});
  ASSERT_EQ(installed.first, 0) << installed.second;
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();
  EXPECT_EQ(treeOf(wristApp()), treeOf(bundle / "Watch/Wrist.app"));
  EXPECT_NE(wrist_.command("apps").find(kWatch), std::string::npos);
  // Its placeholder went first, and the app replaced it.
  EXPECT_EQ(wrist_.command("apps history"), std::string("ok ") + kWatch + ":placeholder " + kWatch);
  EXPECT_EQ(wrist_.command("apps placeholders"), "ok count=0");
  {
    std::lock_guard lock(mutex_);
    // Pending statuses are the sync protocol's business; observers hear where an app ends.
    EXPECT_EQ(statuses_, (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(phases_, (std::set<std::uint64_t>{0, 1, 2}));
  }

  auto removed = appcatalog({"remove", "com.example.Tallyo"});
  ASSERT_EQ(removed.first, 0) << removed.second;
  // Observers hear it end not installed; then, the phone app being gone as well, its
  // record goes once the wrist reports the deletion.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex_);
    return statuses_ == std::vector<std::uint64_t>{2, 5};
  }, kWait)) << dump();
  EXPECT_TRUE(eventually([&] { return !fs::exists(wristApp()); }, kWait));
  EXPECT_TRUE(eventually([&] { return !status().has_value(); }, kWait)) << dump();
  std::lock_guard lock(mutex_);
  EXPECT_EQ(statuses_, (std::vector<std::uint64_t>{2, 5}));
}

// Files named in Greek, Japanese and emoji travel in the install stream under their own
// names and land on the wrist byte for byte.
TEST_F(AppInstallIntegrationTest, AnAppWithFilesNamedBeyondAsciiReachesTheWristByteForByte) {
  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 64 * 1024);
  const fs::path wrist = bundle / "Watch/Wrist.app";
  for (const auto& [name, contents] : std::vector<std::pair<std::string, std::string>>{
           {"Ελληνικά/αρχείο.txt", "γειά σου"}, {"日本語/ファイル.txt", "こんにちは"}, {"😀.png", "smile"}}) {
    fs::create_directories((wrist / name).parent_path());
    std::ofstream(wrist / name, std::ios::binary) << contents;
  }
  ASSERT_TRUE(platform::codesign::sealBundle(bundle).ok());  // signed as it is now
  auto installed = appcatalog({"install", bundle.string()});
  ASSERT_EQ(installed.first, 0) << installed.second;
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();
  EXPECT_EQ(treeOf(wristApp()), treeOf(wrist));
  EXPECT_TRUE(fs::exists(wristApp() / "日本語/ファイル.txt"));
}

TEST_F(AppInstallIntegrationTest, WithoutAlwaysInstallANewAppStaysOffTheWristUntilEverythingIsToBeInstalled) {
  ASSERT_FALSE(status().has_value()) << dump();
  auto off = runTool({BRAXILCTL_PATH, "always-install", "off"});
  ASSERT_EQ(off.first, 0) << off.second;
  auto always = client_->call(BXLDeviceConnectionService::kGetAlwaysInstall, std::string());
  ASSERT_TRUE(always.ok()) << always.error().description();
  EXPECT_FALSE(*always);
  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 64 * 1024);
  ASSERT_EQ(appcatalog({"install", bundle.string()}).first, 0);
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusNotInstalled)) << dump();
  EXPECT_FALSE(fs::exists(wristApp()));
  auto found = client_->call(BXLDeviceConnectionService::kFetchWatchAppBundleIDForCompanionAppBundleID,
                             std::string("com.example.Tallyo"));
  ASSERT_TRUE(found.ok()) << found.error().description();
  EXPECT_EQ(*found, kWatch);
  EXPECT_FALSE(client_->call(BXLDeviceConnectionService::kFetchWatchAppBundleIDForCompanionAppBundleID,
                             std::string("com.example.Nothing"))
                   .ok());

  auto all = runTool({BRAXILCTL_PATH, "install-all"});
  ASSERT_EQ(all.first, 0) << all.second;
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();
  EXPECT_EQ(treeOf(wristApp()), treeOf(bundle / "Watch/Wrist.app"));
}

TEST_F(AppInstallIntegrationTest, AnUnpairedWristLeavesNoActiveDeviceAndPairedAgainItIsFollowedAsANewOne) {
  namespace msg = platform::messaging;
  constexpr std::int64_t kNoSuchDevice = 28;  // the service's error for a device it has no state of
  ASSERT_FALSE(status().has_value()) << dump();
  fs::path first = makeApp("Tallyo", "com.example.Tallyo", kWatch, 16 * 1024);
  ASSERT_EQ(appcatalog({"install", first.string()}).first, 0);
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();

  // The messaging service forgets the wrist: braxild's record of it becomes a tombstone and
  // there is no active device to answer for.
  ASSERT_FALSE(quellind::testing::awaitRVX(
      [&](auto done) { msg::RVXLocalPairingDeletePairedDevice(wrist_.bluetoothID, done, nullptr); }, kWait));
  ASSERT_TRUE(eventually([&] {
    auto apps = client_->call(BXLDeviceConnectionService::kFetchInstalledApplications, std::string());
    return !apps.ok() && apps.error().code() == kNoSuchDevice;
  }, kWait)) << dump();
  EXPECT_NE(log("braxild").find("0 new devices, 1 removed devices"), std::string::npos) << dump();

  // Paired again, it comes back under a new identifier on the messaging service: a new
  // record, the active one, with the install state kept for its pairing.
  ASSERT_FALSE(wrist_.addToLinkService(kWait));
  ASSERT_FALSE(quellind::testing::awaitRVX(
      [&](auto done) { msg::RVXLocalPairingSetupCompletedForPairedDevice(wrist_.bluetoothID, done, nullptr); }, kWait));
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();
  constexpr const char* kQuill = "com.example.Quill.wrist";
  fs::path second = makeApp("Quill", "com.example.Quill", kQuill, 16 * 1024);
  ASSERT_EQ(appcatalog({"install", second.string()}).first, 0);
  ASSERT_TRUE(eventually([&] { return status(kQuill) == braxil::kBXLInstallStatusInstalled; }, kWait)) << dump();
  EXPECT_EQ(treeOf(wristApp(kQuill)), treeOf(second / "Watch/Wrist.app"));
  EXPECT_EQ(count(log("braxild"), "0 new devices, 1 removed devices"), 1u) << dump();
}

TEST_F(AppInstallIntegrationTest, TheWristsOwnSetUpJoinsOnlyWhileItIsTheActiveDeviceAndTheDaemonKeepsServing) {
  ASSERT_FALSE(status().has_value()) << dump();
  ASSERT_EQ(wrist_.command("apps setup").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return wrist_.command("apps setup-status").find("joined") != std::string::npos; }, kWait))
      << wrist_.command("apps setup-status") << "\n" << dump();

  // The link has no active device any more: the wrist is paired, but not the active one.
  std::mutex mutex;
  std::optional<std::optional<platform::Error>> switched;
  platform::messaging::RVXLocalPairingSwitchActivePairedDevice(
      std::nullopt,
      [&](const std::optional<platform::Error>& error) {
        std::lock_guard lock(mutex);
        switched = error;
      },
      platform::dispatch::Queue::serial("test.switch"));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return switched.has_value();
  }, kWait));
  ASSERT_EQ(wrist_.command("apps setup").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return wrist_.command("apps setup-status").find("failed") != std::string::npos; }, kWait))
      << wrist_.command("apps setup-status") << "\n" << dump();
  EXPECT_NE(log("braxild").find("Ignoring connection request"), std::string::npos) << dump();
  auto apps = client_->call(BXLDeviceConnectionService::kFetchInstalledApplications, std::string());
  EXPECT_TRUE(apps.ok()) << "the daemon keeps serving";
}

TEST_F(AppInstallIntegrationTest, AKillInTheMiddleOfATransferResumesFromTheSentinelAndInstallsOnce) {
  ASSERT_FALSE(status().has_value());
  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 48 * 1024 * 1024);
  ASSERT_EQ(appcatalog({"install", bundle.string()}).first, 0);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex_);
    return phases_.count(1) > 0;
  }, kWait)) << dump();
  pid_t first = braxild();
  ASSERT_GT(first, 0);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  EXPECT_TRUE(fs::exists(platform::files::devicePath("/var/mobile/Library/Braxil/install_in_progress")));
  EXPECT_FALSE(fs::exists(wristApp())) << "no half-unpacked app";

  connect();  // starts braxild again
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();
  EXPECT_NE(braxild(), first);
  EXPECT_EQ(treeOf(wristApp()), treeOf(bundle / "Watch/Wrist.app"));
  std::string wristLog = log("wrist-sim");
  std::size_t installs = 0;
  for (auto at = wristLog.find("Installed com.example.Tallyo.wrist"); at != std::string::npos;
       at = wristLog.find("Installed com.example.Tallyo.wrist", at + 1)) {
    ++installs;
  }
  EXPECT_EQ(installs, 1u) << wristLog;
  EXPECT_FALSE(fs::exists(platform::files::devicePath("/var/mobile/Library/Braxil/install_in_progress")));
}

TEST_F(AppInstallIntegrationTest, AMisbehavingWristOrAnUnsafeIdentifierFailsTheInstallAndTheDaemonKeepsServing) {
  ASSERT_FALSE(status().has_value());
  // Identifiers that would name a folder outside their own are refused by the catalogue.
  for (const char* id : {"..", "../escape"}) {
    fs::path bad = makeApp("Bad", "com.example.Bad", id, 10);
    auto refused = appcatalog({"install", bad.string()});
    EXPECT_NE(refused.first, 0) << id << ": " << refused.second;
    fs::remove_all(bad);
  }
  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 64 * 1024);
  for (const char* fault : {"xml", "oversize", "refuse-hello", "reset"}) {
    ASSERT_EQ(wrist_.command(std::string("apps fault ") + fault).rfind("ok", 0), 0u);
    {
      std::lock_guard lock(mutex_);
      statuses_.clear();
    }
    if (fault == std::string("xml")) {
      ASSERT_EQ(appcatalog({"install", bundle.string()}).first, 0);
    } else {
      auto result = client_->call(BXLDeviceConnectionService::kInstallApplication, std::string(kWatch), Dictionary{},
                                  std::string());
      ASSERT_FALSE(result.ok()) << fault;
    }
    ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstallFailed)) << fault << "\n" << dump();
    EXPECT_FALSE(fs::exists(wristApp())) << fault;
    if (fault == std::string("xml")) {
      // Nobody asked for that install: its failure is not the user's business.
      EXPECT_TRUE(notices().empty());
    }
  }
  // Of the installs the user asked for, only the wrist's "installation unavailable" (13)
  // has a notice of its own; the others would prompt for a bug report on internal builds.
  EXPECT_TRUE(eventually([&] { return notices() == std::multiset<std::string>{"Installation Unavailable"}; },
                         kWait))
      << dump();
  ASSERT_EQ(wrist_.command("apps fault none").rfind("ok", 0), 0u);
  auto result = client_->call(BXLDeviceConnectionService::kInstallApplication, std::string(kWatch), Dictionary{}, std::string());
  ASSERT_TRUE(result.ok()) << result.error().description() << "\n" << dump();
  EXPECT_EQ(*result, 1u);
  EXPECT_EQ(status(), braxil::kBXLInstallStatusInstalled);
  EXPECT_EQ(treeOf(wristApp()), treeOf(bundle / "Watch/Wrist.app"));
}

TEST_F(AppInstallIntegrationTest, AReunionSyncCorrectsTheStatusOfAnAppTheWristNoLongerHolds) {
  ASSERT_FALSE(status().has_value());
  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 128 * 1024);
  ASSERT_EQ(appcatalog({"install", bundle.string()}).first, 0);
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();
  // The observer hears of that install after braxild answers for it: heard first, so that
  // its news is not taken for the reunion's.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex_);
    return !statuses_.empty() && statuses_.back() == braxil::kBXLInstallStatusInstalled;
  }, kWait)) << dump();
  // The wrist device loses the app behind the phone's back; a reunion finds out, and the
  // phone counts it not installed (the user installs it again when they want it).
  fs::remove_all(wristApp());
  {
    std::lock_guard lock(mutex_);
    statuses_.clear();
  }
  ASSERT_EQ(::kill(braxild(), SIGUSR1), 0);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex_);
    return statuses_ == std::vector<std::uint64_t>{5};
  }, kWait)) << dump();
  EXPECT_EQ(status(), braxil::kBXLInstallStatusNotInstalled);
  EXPECT_FALSE(fs::exists(wristApp()));
  EXPECT_NE(log("braxild").find("Reunion: the wrist device holds 0 apps"), std::string::npos);

  // SIGUSR2 writes the install state to the daemon's own log file as well.
  ASSERT_EQ(::kill(braxild(), SIGUSR2), 0);
  auto own = platform::files::devicePath("/var/mobile/Library/Logs/Braxil/Braxil.log");
  EXPECT_TRUE(eventually([&] {
    auto data = platform::files::readFile(own);
    std::string text = data.ok() ? std::string(data->begin(), data->end()) : std::string();
    // The app's own line: its identifier (shown or not, as the log's privacy says) and 5.
    return text.find("InstallAllApps: Yes") != std::string::npos && text.find("NeedsReunionSync: No") != std::string::npos &&
           text.find(" : 5\n") != std::string::npos;
  }, kWait)) << dump();
}

// A pairing whose initial sync has still to run in gorvand's session.
class AppInstallBeforeInitialSyncTest : public AppInstallIntegrationTest {
 protected:
  void SetUp() override {
    initialSyncDone_ = false;
    AppInstallIntegrationTest::SetUp();
  }
  void startInitialSession() {
    ASSERT_TRUE(eventually(
        [] { return fs::exists(platform::pairedsync::PSYGetClientListDirectory() / "com.orvek.pairedsync.braxild.plist"); },
        kWait));
    auto advice = platform::notify::registerCheck(
        platform::registry::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
    ASSERT_TRUE(advice.ok());
    platform::notify::setState(advice.token, 1);
    platform::notify::post(platform::registry::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
  }
};

TEST_F(AppInstallBeforeInitialSyncTest, AnAppWaitsForTheWristsInitialSyncAndGoesOnceItEnds) {
  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 16 * 1024);
  ASSERT_EQ(appcatalog({"install", bundle.string()}).first, 0);
  // The first look at the catalogue is a rebuild, whose apps the reunion decides: that
  // waits for the initial sync as well, so the app has no status yet, or a pending one.
  ASSERT_TRUE(eventually([&] { return log("braxild").find("has not completed its initial sync.") != std::string::npos; },
                         kWait))
      << dump();
  EXPECT_FALSE(fs::exists(wristApp()));
  EXPECT_NE(status().value_or(0), braxil::kBXLInstallStatusInstalled);

  // The user asked at set-up for every app to come to the new watch.
  auto state = platform::SyncedDomainAccessor::make("com.orvek.braxild.kivrastate", wrist_.pairingID.string(), store_);
  ASSERT_TRUE(state.has_value());
  ASSERT_TRUE(state->setValue("InitiallyInstallAllExistingApps", platform::Value(true)));
  ASSERT_TRUE(state->synchronize());
  ASSERT_NO_FATAL_FAILURE(startInitialSession());
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump() << log("gorvand");
  EXPECT_EQ(treeOf(wristApp()), treeOf(bundle / "Watch/Wrist.app"));
  EXPECT_NE(log("braxild").find("syncDidComplete for UUID"), std::string::npos) << dump();
}

// Killed after the session's end while it sends the apps it held back, braxild is started
// again by the notification service (the session's end was not taken yet) and sends the
// rest: nothing here calls it, and the wrist ends up with every app.
TEST_F(AppInstallBeforeInitialSyncTest, ABraxildKilledWhileItSendsTheAppsItHeldBackIsStartedAgainAndSendsTheRest) {
  std::vector<std::pair<std::string, fs::path>> apps;
  for (const std::string name : {"Tallyo", "Quorrel", "Vintle"}) {
    const std::string id = "com.example." + name;
    apps.emplace_back(id + ".wrist", makeApp(name, id, id + ".wrist", 16 * 1024 * 1024));
    ASSERT_EQ(appcatalog({"install", apps.back().second.string()}).first, 0);
  }
  ASSERT_TRUE(eventually([&] { return log("braxild").find("has not completed its initial sync.") != std::string::npos; },
                         kWait))
      << dump();
  auto state = platform::SyncedDomainAccessor::make("com.orvek.braxild.kivrastate", wrist_.pairingID.string(), store_);
  ASSERT_TRUE(state.has_value());
  ASSERT_TRUE(state->setValue("InitiallyInstallAllExistingApps", platform::Value(true)));
  ASSERT_TRUE(state->synchronize());
  ASSERT_NO_FATAL_FAILURE(startInitialSession());

  // The first held-back app is on its way: the session has ended.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex_);
    return phases_.count(1) > 0;
  }, kWait)) << dump();
  EXPECT_NE(log("braxild").find("syncDidComplete for UUID"), std::string::npos) << dump();
  // No client of the test starts it again.
  client_.reset();
  connection_->invalidate();
  connection_.reset();
  const pid_t first = braxild();
  ASSERT_GT(first, 0);
  ASSERT_EQ(::kill(first, SIGKILL), 0);

  for (const auto& [watch, bundle] : apps) {
    EXPECT_TRUE(eventually([&] { return treeOf(wristApp(watch)) == treeOf(bundle / "Watch/Wrist.app"); }, 2 * kWait))
        << watch << "\n" << dump();
  }
  EXPECT_NE(braxild(), first);
  EXPECT_TRUE(eventually([&] { return log("braxild").find("the session's end is taken") != std::string::npos; }, kWait))
      << dump();
}

TEST_F(AppInstallBeforeInitialSyncTest, GorvandsInitialSessionInstallsTheBuiltInAppsAndCompletes) {
  constexpr const char* kBuiltIn = "com.example.Clock.wrist";
  fs::path clock = makeApp("Clock", "com.example.Clock", kBuiltIn, 32 * 1024);
  // The wrist's own system carries the same app; the session has the wrist install it.
  fs::path system = platform::files::devicePath("/wrist-sim/app-daemon/system") / kBuiltIn;
  fs::create_directories(system.parent_path());
  fs::copy(clock / "Watch/Wrist.app", system, fs::copy_options::recursive);
  ASSERT_EQ(appcatalog({"install", "--system", clock.string()}).first, 0);
  EXPECT_EQ(status(kBuiltIn).value_or(0), 0u) << "a built-in app waits for the session";
  ASSERT_TRUE(eventually(
      [] { return fs::exists(platform::pairedsync::PSYGetClientListDirectory() / "com.orvek.pairedsync.braxild.plist"); },
      kWait));

  auto advice = platform::notify::registerCheck(
      platform::registry::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
  ASSERT_TRUE(advice.ok());
  platform::notify::setState(advice.token, 1);
  platform::notify::post(platform::registry::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);

  ASSERT_TRUE(eventually([&] { return status(kBuiltIn) == braxil::kBXLInstallStatusInstalled; }, kWait))
      << dump() << log("gorvand");
  EXPECT_EQ(treeOf(wristApp(kBuiltIn)), treeOf(clock / "Watch/Wrist.app"));
  EXPECT_TRUE(eventually([&] { return log("braxild").find("no more apps to install, completing sync") != std::string::npos; },
                         kWait));
}

// The daemon's debug lines, which say what it does with each trust notice.
class AppInstallDebugLogTest : public AppInstallIntegrationTest {
 protected:
  void SetUp() override {
    setenv("LOG_LEVEL", "debug", 1);
    AppInstallIntegrationTest::SetUp();
  }
  void TearDown() override {
    AppInstallIntegrationTest::TearDown();
    unsetenv("LOG_LEVEL");
  }
};

TEST_F(AppInstallDebugLogTest, ABurstOfTrustNoticesIsEvaluatedOnceNotOncePerNotice) {
  constexpr const char* kScheduled = "Trust change evaluation pending";
  constexpr const char* kDeflected = "Deflected trust changed notification since one is already pending";
  constexpr const char* kEvaluated = "Re-evaluating trusted apps";
  constexpr std::size_t kNotices = 10;
  ASSERT_FALSE(status().has_value()) << dump();  // braxild runs and follows the notices
  for (std::size_t i = 0; i < kNotices; ++i) {
    const char* name = i % 2 ? platform::codesign::kProfileTrustRevokedNotification
                             : platform::codesign::kProfileTrustSetNotification;
    ASSERT_EQ(platform::notify::post(name), platform::notify::StatusCode::Ok);
  }
  // Each notice either schedules an evaluation or is dropped for the one scheduled.
  ASSERT_TRUE(eventually([&] {
    std::string text = log("braxild");
    return count(text, kScheduled) + count(text, kDeflected) == kNotices;
  }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] {
    std::string text = log("braxild");
    return count(text, kEvaluated) == count(text, kScheduled);
  }, kWait)) << dump();
  std::string text = log("braxild");
  EXPECT_GT(count(text, kDeflected), 0u) << "notices that came together were evaluated together";
  EXPECT_LT(count(text, kEvaluated), kNotices);
}

TEST_F(AppInstallIntegrationTest, AnAppTheWristAsksForIsRecordedAndInstalledAndAnUnknownOneIsNotAnswered) {
  ASSERT_EQ(runTool({BRAXILCTL_PATH, "always-install", "off"}).first, 0);
  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 48 * 1024);
  ASSERT_EQ(appcatalog({"install", bundle.string()}).first, 0);
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusNotInstalled)) << dump();
  ASSERT_EQ(wrist_.command(std::string("apps request com.example.Unheard.wrist ") + kWatch).rfind("ok", 0), 0u);
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();
  EXPECT_EQ(treeOf(wristApp()), treeOf(bundle / "Watch/Wrist.app"));
  ASSERT_TRUE(eventually([&] { return wrist_.command("apps recorded") == std::string("ok count=1 ") + kWatch; }, kWait))
      << wrist_.command("apps recorded") << "\n" << dump();
  EXPECT_EQ(status("com.example.Unheard.wrist"), std::nullopt);
}

TEST_F(AppInstallIntegrationTest, AnUntrustedAppIsRefusedWithANotice) {
  ASSERT_EQ(runTool({BRAXILCTL_PATH, "always-install", "off"}).first, 0);
  // Only an app installed under a provisioning profile can lose the phone's trust.
  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 16 * 1024, {"--profile"});
  ASSERT_EQ(appcatalog({"install", bundle.string()}).first, 0);
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusNotInstalled)) << dump();
  ASSERT_EQ(appcatalog({"trust", "com.example.Tallyo", "no"}).first, 0);
  auto result = client_->call(BXLDeviceConnectionService::kInstallApplication, std::string(kWatch), Dictionary{}, std::string());
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().is("BXLErrorDomain", 22)) << result.error().description();
  // Worded by the daemon's own string table, with the app's name.
  EXPECT_TRUE(eventually([&] {
    auto shown = notices();
    return shown.size() == 1 && shown.begin()->find("Is Not Trusted") != std::string::npos &&
           shown.begin()->find("Tallyo") != std::string::npos;
  }, kWait)) << dump();
  EXPECT_FALSE(fs::exists(wristApp()));
}

TEST_F(AppInstallIntegrationTest, AnInstallWaitsWhileTheWristIsAwayAndGoesOnWhenItIsBack) {
  constexpr const char* kAway = "Not processing pending state because device";
  constexpr const char* kQuill = "com.example.Quill.wrist";
  // A first app, so that the catalogue's database is known and the next app is decided
  // on its own.
  fs::path first = makeApp("Tallyo", "com.example.Tallyo", kWatch, 16 * 1024);
  ASSERT_EQ(appcatalog({"install", first.string()}).first, 0);
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();

  ASSERT_EQ(wrist_.command("disconnect").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return count(log("braxild"), kAway) > 0; }, kWait)) << dump();
  std::size_t before = count(log("braxild"), kAway);
  // Every processing of the pending state asks for a key-bag sync to the wrist, and only a
  // processing does; those asked for so far have all been made.
  constexpr const char* kKeyBag = "Requested a key-bag sync to the paired device";
  auto processings = [&](const std::string& text) {
    return count(text, "Processing pending state") - count(text, "Processing pending state because");
  };
  std::size_t keyBags = 0;
  ASSERT_TRUE(eventually([&] {
    std::string text = log("braxild");
    keyBags = count(text, kKeyBag);
    return keyBags > 0 && keyBags == processings(text);
  }, kWait)) << dump();
  fs::path bundle = makeApp("Quill", "com.example.Quill", kQuill, 32 * 1024);
  ASSERT_EQ(appcatalog({"install", bundle.string()}).first, 0);
  // Decided while the wrist is away: it waits as install pending, rather than failing.
  ASSERT_TRUE(eventually([&] {
    return status(kQuill) == braxil::kBXLInstallStatusInstallPending && count(log("braxild"), kAway) > before;
  }, kWait)) << dump();
  EXPECT_EQ(status(kQuill), braxil::kBXLInstallStatusInstallPending);
  EXPECT_FALSE(fs::exists(wristApp(kQuill)));
  EXPECT_EQ(count(log("braxild"), kKeyBag), keyBags) << "nothing was processed while the wrist was away";
  ASSERT_EQ(wrist_.command("connect").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return status(kQuill) == braxil::kBXLInstallStatusInstalled; }, kWait)) << dump();
  EXPECT_EQ(treeOf(wristApp(kQuill)), treeOf(bundle / "Watch/Wrist.app"));
  EXPECT_GT(count(log("braxild"), kKeyBag), keyBags);
}

// The install queue follows the wrist's reachability: an install already under way goes
// on, the one waiting behind it does not start while the wrist is unreachable, and runs
// once the wrist is the active device again.
TEST_F(AppInstallIntegrationTest, AQueuedInstallWaitsWhileTheWristIsUnreachableAndRunsWhenItIsBack) {
  constexpr const char* kHeld = "com.example.Quill.wrist";
  constexpr const char* kWaiting = "com.example.Plume.wrist";
  const std::string socketService = "com.orvek.private.velmet.braxil";
  auto switchActive = [](const std::optional<platform::Uuid>& bluetoothID) {
    std::mutex mutex;
    std::optional<std::optional<platform::Error>> switched;
    platform::messaging::RVXLocalPairingSwitchActivePairedDevice(
        bluetoothID,
        [&](const std::optional<platform::Error>& error) {
          std::lock_guard lock(mutex);
          switched = error;
        },
        platform::dispatch::Queue::serial("test.switch"));
    return eventually([&] {
      std::lock_guard lock(mutex);
      return switched.has_value();
    }, kWait);
  };
  ASSERT_FALSE(status().has_value()) << dump();
  // The wrist holds back the socket set-up of the first install: that install holds the
  // queue, and the next app waits behind it.
  ASSERT_EQ(wrist_.command("stall " + socketService).rfind("ok", 0), 0u);
  fs::path held = makeApp("Quill", "com.example.Quill", kHeld, 16 * 1024);
  ASSERT_EQ(appcatalog({"install", held.string()}).first, 0);
  ASSERT_TRUE(eventually([&] {
    std::string text = log("wrist-sim");
    return text.find("Stalling") != std::string::npos && text.find("of " + socketService) != std::string::npos;
  }, kWait)) << dump();
  fs::path waiting = makeApp("Plume", "com.example.Plume", kWaiting, 48 * 1024);
  ASSERT_EQ(appcatalog({"install", waiting.string()}).first, 0);
  ASSERT_TRUE(eventually([&] {
    // The daemon's log keeps identifiers private; the held install was the queue's first.
    return log("braxild").find("Enqueueing install operation for") != std::string::npos;
  }, kWait)) << dump();

  // The link has no active device: the wrist is unreachable. The held install (the first
  // app's placeholder) goes on, its socket set up with the device the daemon's records
  // still hold to be the active paired one, and ends on the wrist; what comes after it,
  // the first app's actual install and all of the second app, waits.
  ASSERT_TRUE(switchActive(std::nullopt));
  ASSERT_TRUE(eventually([&] { return count(log("braxild"), "Suspending because") >= 1; }, kWait)) << dump();
  ASSERT_EQ(wrist_.command("accept " + socketService).rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return wrist_.command("apps placeholders") == std::string("ok count=1 ") + kHeld; }, kWait))
      << dump();
  ASSERT_TRUE(eventually([&] {
    std::string text = log("braxild");
    return count(text, "Suspending") > count(text, "Suspending because");
  }, kWait)) << dump();
  EXPECT_EQ(status(kHeld), braxil::kBXLInstallStatusInstallPending);
  EXPECT_EQ(status(kWaiting), braxil::kBXLInstallStatusInstallPending);
  EXPECT_FALSE(fs::exists(wristApp(kHeld)));
  EXPECT_FALSE(fs::exists(wristApp(kWaiting)));
  EXPECT_EQ(count(log("wrist-sim"), std::string("Hello for ") + kWaiting), 0u) << "nothing of it went out";

  // The active device again, the wrist gets both apps, and no placeholder is left.
  ASSERT_TRUE(switchActive(wrist_.bluetoothID));
  ASSERT_TRUE(eventually([&] { return status(kWaiting) == braxil::kBXLInstallStatusInstalled; }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return status(kHeld) == braxil::kBXLInstallStatusInstalled; }, kWait)) << dump();
  EXPECT_EQ(treeOf(wristApp(kHeld)), treeOf(held / "Watch/Wrist.app"));
  EXPECT_EQ(treeOf(wristApp(kWaiting)), treeOf(waiting / "Watch/Wrist.app"));
  EXPECT_EQ(wrist_.command("apps placeholders"), "ok count=0");
  EXPECT_NE(log("braxild").find("Resuming because"), std::string::npos) << dump();
}

TEST_F(AppInstallIntegrationTest, ClientsReadOneAppsInfoItsWristBundleTheCompatibleAppsAndTheActiveComplications) {
  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 8 * 1024);
  ASSERT_EQ(appcatalog({"install", bundle.string()}).first, 0);
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();

  auto info = client_->call(BXLDeviceConnectionService::kFetchInfoForApplication, std::string(kWatch), std::string());
  ASSERT_TRUE(info.ok()) << info.error().description();
  EXPECT_EQ((*info)[braxil::kBXLInstallStatusKey].asUInt64(), std::optional<std::uint64_t>(2));
  EXPECT_EQ((*info)[braxil::kBXLCompanionAppKey].asString() ? *(*info)[braxil::kBXLCompanionAppKey].asString() : "",
            "com.example.Tallyo");
  auto unknown = client_->call(BXLDeviceConnectionService::kFetchInfoForApplication, std::string("com.example.None.wrist"),
                               std::string());
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.error().is("BXLErrorDomain", 19));

  auto url = client_->call(BXLDeviceConnectionService::kFetchWatchAppBundleURL, std::string(kWatch));
  ASSERT_TRUE(url.ok()) << url.error().description();
  EXPECT_EQ(treeOf(*url), treeOf(bundle / "Watch/Wrist.app"));

  auto compatible = client_->call(BXLDeviceConnectionService::kFetchInstalledCompatibleApplications, std::string());
  ASSERT_TRUE(compatible.ok()) << compatible.error().description();
  EXPECT_NE(compatible->find(kWatch), nullptr);
  auto noDevice = client_->call(BXLDeviceConnectionService::kFetchInstalledCompatibleApplications,
                                std::string("00000000-0000-0000-0000-000000000001"));
  ASSERT_FALSE(noDevice.ok());
  EXPECT_TRUE(noDevice.error().is("BXLErrorDomain", 28));

  EXPECT_TRUE(client_->call(BXLDeviceConnectionService::kActiveComplications, std::string())->empty());
  auto faces = platform::SyncedDomainAccessor::make(braxil::kBXLActiveComplicationsDomain, wrist_.pairingID.string(), store_);
  ASSERT_TRUE(faces.has_value());
  const platform::Array active{platform::Value(kWatch)};
  ASSERT_TRUE(faces->setValue(braxil::kBXLActiveComplicationsKey, platform::Value(active)));
  ASSERT_TRUE(faces->synchronize());
  EXPECT_EQ(*client_->call(BXLDeviceConnectionService::kActiveComplications, wrist_.pairingID.string()), active);
}

}  // namespace

namespace {

TEST_F(AppInstallIntegrationTest, ABetaAppGoesToTheDistributionAppWhichInstallsItWithItsOwnRequest) {
  fs::path bundle;
  ASSERT_NO_FATAL_FAILURE(installTheDistributionAppAndABetaApp(bundle));

  // A plain request is answered at once and hands the app over; nothing reaches the wrist.
  auto handed = client_->call(BXLDeviceConnectionService::kInstallApplication, std::string(kWatch), Dictionary{}, std::string());
  ASSERT_TRUE(handed.ok()) << handed.error().description();
  EXPECT_EQ(*handed, 1u);
  ASSERT_TRUE(eventually([&] { return log("braxild").find("Notifying Quillet about beta app") !=
                                      std::string::npos; },
                         kWait))
      << dump();
  auto again = client_->call(BXLDeviceConnectionService::kInstallApplication, std::string(kWatch), Dictionary{}, std::string());
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(eventually([&] { return log("braxild").find("is already outstanding.") != std::string::npos; }, kWait))
      << dump();
  EXPECT_FALSE(fs::exists(wristApp()));

  // The distribution app's own request installs it and clears the hand-over.
  auto installed = client_->call(BXLDeviceConnectionService::kInstallApplicationForQuillet, std::string(kWatch),
                                 Dictionary{}, std::string());
  ASSERT_TRUE(installed.ok()) << installed.error().description() << dump();
  EXPECT_EQ(*installed, 1u);
  EXPECT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();
  EXPECT_EQ(treeOf(wristApp()), treeOf(bundle / "Watch/Wrist.app"));
  EXPECT_TRUE(eventually([&] { return log("braxild").find("Removed pending Quillet install for") !=
                                      std::string::npos; },
                         kWait))
      << dump();
}

}  // namespace

namespace {

TEST_F(AppInstallIntegrationTest, ProfilesPreferencesIconsAndTheCompatibleAppsTravelBetweenClientsTheDaemonAndTheWrist) {
  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 4 * 1024);
  // The wrist's icon variant 2 is the phone's variant 39.
  const platform::Data png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 39};
  ASSERT_TRUE(platform::files::writeAtomically(bundle / "Watch/Wrist.app/Icon-39.png", png,
                                               platform::files::DataProtection::None));
  ASSERT_EQ(appcatalog({"install", bundle.string()}).first, 0);
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();

  // Profiles: installed, listed and removed on the wrist; its own refusals come back with
  // their codes, and only the active device is reached.
  const std::string text = "profile-A\nfor the Tallyo beta";
  const platform::Data profile(text.begin(), text.end());
  auto installed = client_->call(BXLDeviceConnectionService::kInstallProvisioningProfile, profile, std::string());
  ASSERT_TRUE(installed.ok()) << installed.error().description() << dump();
  EXPECT_TRUE(*installed);
  EXPECT_EQ(wrist_.command("apps profiles"), "ok count=1 profile-A");
  auto listed = client_->call(BXLDeviceConnectionService::kFetchProvisioningProfiles, std::string());
  ASSERT_TRUE(listed.ok()) << listed.error().description();
  ASSERT_TRUE(listed->has_value());
  EXPECT_NE((**listed).find("profile-A"), nullptr);
  auto forApp = client_->call(BXLDeviceConnectionService::kFetchProvisioningProfilesForApplication, std::string(kWatch),
                              wrist_.pairingID.string());
  ASSERT_TRUE(forApp.ok()) << forApp.error().description();
  auto removed = client_->call(BXLDeviceConnectionService::kRemoveProvisioningProfile, std::string("profile-A"), std::string());
  ASSERT_TRUE(removed.ok()) << removed.error().description();
  EXPECT_EQ(wrist_.command("apps profiles"), "ok count=0");
  auto again = client_->call(BXLDeviceConnectionService::kRemoveProvisioningProfile, std::string("profile-A"), std::string());
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().is("BXLErrorDomain", 19)) << again.error().description();
  ASSERT_EQ(wrist_.command("apps fault refuse-profile"), "ok");
  auto refused = client_->call(BXLDeviceConnectionService::kInstallProvisioningProfile, profile, std::string());
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is("BXLErrorDomain", 5)) << refused.error().description();
  EXPECT_NE(refused.error().description().find("0x10"), std::string::npos) << refused.error().description();
  ASSERT_EQ(wrist_.command("apps fault none"), "ok");
  auto elsewhere = client_->call(BXLDeviceConnectionService::kInstallProvisioningProfile, profile,
                                 std::string("00000000-0000-0000-0000-000000000001"));
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_TRUE(elsewhere.error().is("BXLErrorDomain", 28));

  auto preferences = client_->call(BXLDeviceConnectionService::kUpdatePreferences, std::string(kWatch),
                                   Dictionary{{"units", platform::Value("metric")}}, std::string());
  ASSERT_TRUE(preferences.ok()) << preferences.error().description();
  EXPECT_EQ(wrist_.command("apps prefs " + std::string(kWatch)), "ok units=metric");

  auto complications = client_->call(BXLDeviceConnectionService::kFetchInstalledComplications, std::string());
  ASSERT_TRUE(complications.ok()) << complications.error().description();
  EXPECT_TRUE(complications->empty()) << "the fixture app declares no complication";

  // The wrist's own requests are always answered.
  ASSERT_EQ(wrist_.command("apps compatible"), "ok requested");
  ASSERT_TRUE(eventually([&] { return wrist_.command("apps compatible-answer") != "ok none"; }, kWait)) << dump();
  EXPECT_EQ(wrist_.command("apps compatible-answer"), "ok count=1 " + std::string(kWatch) + ".extension=" + kWatch);
  const std::pair<std::string, std::string> icons[] = {
      {std::string(kWatch) + " 2", "ok bytes=9 variant=39"},
      {std::string(kWatch) + " 16", "ok error=34"},
      {std::string(kWatch) + " 3", "ok error=34"},
      {"com.example.None.wrist 2", "ok error=34"},
  };
  for (const auto& [request, answer] : icons) {
    ASSERT_EQ(wrist_.command("apps icon " + request), "ok requested");
    ASSERT_TRUE(eventually([&] { return wrist_.command("apps icon-answer") != "ok none"; }, kWait)) << request << dump();
    EXPECT_EQ(wrist_.command("apps icon-answer"), answer) << request;
  }

  // The profiles-changed notice goes to the distribution app once it is there.
  ASSERT_EQ(wrist_.command("apps profiles-changed"), "ok sent");
  ASSERT_TRUE(eventually([&] { return log("braxild").find("The wrist device's provisioning profiles changed") !=
                                      std::string::npos; },
                         kWait))
      << dump();
  fs::path distribution = makeApp("Quillet", "com.orvek.Quillet", "com.orvek.Quillet.wrist", 1024);
  ASSERT_EQ(appcatalog({"install", distribution.string()}).first, 0);
  ASSERT_EQ(wrist_.command("apps profiles-changed"), "ok sent");
  EXPECT_TRUE(eventually([&] { return log("braxild").find("Notifying Quillet that profiles changed on watch") !=
                                      std::string::npos; },
                         kWait))
      << dump();
}

}  // namespace

namespace {

// The distribution app, signed as itself, installs a beta app with a plain request; the
// same request from any other client only hands the app over to it.
TEST_F(AppInstallIntegrationTest, ABetaAppRequestedByTheDistributionAppItselfGoesStraightToTheWrist) {
  fs::path bundle;
  ASSERT_NO_FATAL_FAILURE(installTheDistributionAppAndABetaApp(bundle));

  auto run = runTool({QUILLET_SIM_PATH, "install", kWatch});
  ASSERT_EQ(run.first, 0) << run.second << dump();
  EXPECT_NE(run.second.find("result=1"), std::string::npos) << run.second;
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();
  EXPECT_EQ(treeOf(wristApp()), treeOf(bundle / "Watch/Wrist.app"));
  EXPECT_EQ(log("braxild").find("Notifying Quillet about beta app"), std::string::npos) << dump();

  // braxilctl is not signed as the distribution app: its request is handed over.
  run = runTool({BRAXILCTL_PATH, "install", kWatch});
  ASSERT_EQ(run.first, 0) << run.second;
  EXPECT_TRUE(eventually([&] { return log("braxild").find("Notifying Quillet about beta app") != std::string::npos; },
                         kWait))
      << dump();
}

// A profile-signed app lives on the wrist while the user trusts its developer: withdrawing
// that trust removes it, giving it back installs it again.
TEST_F(AppInstallIntegrationTest, WithdrawingTrustInAProfilesDeveloperRemovesItsAppAndGivingItBackReinstallsIt) {
  constexpr const char* kQuill = "com.example.Quill.wrist";
  // A first app, so that the catalogue's database is known and the next app is decided
  // on its own.
  fs::path first = makeApp("Quill", "com.example.Quill", kQuill, 8 * 1024);
  ASSERT_EQ(appcatalog({"install", first.string()}).first, 0);
  ASSERT_TRUE(eventually([&] { return status(kQuill) == braxil::kBXLInstallStatusInstalled; }, kWait)) << dump();

  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 16 * 1024, {"--profile-team", "EXAMPLETM5"});
  ASSERT_EQ(appcatalog({"install", bundle.string()}).first, 0);
  // Signed under a team the user has not trusted: nothing goes to the wrist.
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusNotInstalled)) << dump();
  EXPECT_FALSE(fs::exists(wristApp()));

  ASSERT_EQ(appcatalog({"trust-team", "EXAMPLETM5", "yes"}).first, 0);
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();
  EXPECT_EQ(treeOf(wristApp()), treeOf(bundle / "Watch/Wrist.app"));

  ASSERT_EQ(appcatalog({"trust-team", "EXAMPLETM5", "no"}).first, 0);
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusNotInstalled)) << dump();
  EXPECT_TRUE(eventually([&] { return !fs::exists(wristApp()); }, kWait)) << dump();
  auto refused = client_->call(BXLDeviceConnectionService::kInstallApplication, std::string(kWatch), Dictionary{}, std::string());
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is("BXLErrorDomain", 22)) << refused.error().description();
}

}  // namespace

// The wrist loses one app and gains one the phone never had while it is out of reach;
// back in reach, its own reunion counts the first not installed and removes the second,
// and a later install of the first goes through.
TEST_F(AppInstallIntegrationTest, BackInReachAfterTheWristChangedItsAppsBothSidesAgreeAgain) {
  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 64 * 1024);
  ASSERT_EQ(appcatalog({"install", bundle.string()}).first, 0);
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();
  ASSERT_EQ(wrist_.command("disconnect").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return count(log("braxild"), "is no longer reachable") > 0; }, kWait)) << dump();
  constexpr const char* kAsked = "Sending reunion sync message (retry count 0)";
  std::size_t reunions = count(log("braxild"), kAsked);
  fs::remove_all(wristApp());
  constexpr const char* kStray = "com.example.Stray.wrist";
  fs::create_directories(wristApp(kStray));
  ASSERT_EQ(wrist_.command("connect").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return count(log("braxild"), kAsked) > reunions; }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return !fs::exists(wristApp(kStray)); }, kWait)) << dump();
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusNotInstalled)) << dump();
  EXPECT_EQ(wrist_.command("apps"), "ok count=0");
  // The record the reunion made to remove it goes with the wrist's report of its deletion.
  EXPECT_TRUE(eventually([&] { return !status(kStray).has_value(); }, kWait)) << "the phone keeps no record of an app it never had";
  auto again = client_->call(BXLDeviceConnectionService::kInstallApplication, std::string(kWatch), Dictionary{}, std::string());
  ASSERT_TRUE(again.ok()) << again.error().description();
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();
  EXPECT_EQ(treeOf(wristApp()), treeOf(bundle / "Watch/Wrist.app"));
  EXPECT_EQ(wrist_.command("apps"), std::string("ok count=1 ") + kWatch);
}

// Answers to the reunion request that cannot be the wrist's list of apps change nothing:
// the app stays installed, nothing is reinstalled, and a sound answer later is applied.
TEST_F(AppInstallIntegrationTest, AMalformedOrUnexpectedReunionAnswerChangesNothingAndTheDaemonServesOn) {
  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 64 * 1024);
  ASSERT_EQ(appcatalog({"install", bundle.string()}).first, 0);
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex_);
    return !statuses_.empty() && statuses_.back() == braxil::kBXLInstallStatusInstalled;
  }, kWait)) << dump();
  std::size_t hellos = count(log("wrist-sim"), std::string("Hello for ") + kWatch);
  {
    std::lock_guard lock(mutex_);
    statuses_.clear();
  }
  std::size_t discarded = 0;
  for (const char* fault : {"wrong-type", "no-list", "strings"}) {
    ASSERT_EQ(wrist_.command(std::string("apps reunion-fault ") + fault), "ok");
    ASSERT_EQ(::kill(braxild(), SIGUSR1), 0);
    ASSERT_TRUE(eventually([&] { return count(log("braxild"), "Discarded the reunion response") > discarded; }, kWait))
        << fault << "\n" << dump();
    discarded = count(log("braxild"), "Discarded the reunion response");
    EXPECT_EQ(status(), braxil::kBXLInstallStatusInstalled) << fault;
  }
  // A wrist that never answers: the daemon goes on serving meanwhile.
  ASSERT_EQ(wrist_.command("apps reunion-fault silent"), "ok");
  ASSERT_EQ(::kill(braxild(), SIGUSR1), 0);
  ASSERT_TRUE(eventually([&] { return log("wrist-sim").find("leaving the request unanswered") != std::string::npos; }, kWait));
  EXPECT_EQ(status(), braxil::kBXLInstallStatusInstalled);
  EXPECT_TRUE(fs::exists(wristApp()));
  EXPECT_EQ(count(log("wrist-sim"), std::string("Hello for ") + kWatch), hellos) << "nothing was reinstalled";
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(statuses_.empty());
}

// A reunion cut short by kill -9 of braxild is still due at its next start, where it runs
// and ends as it would have: the app the wrist lost counts not installed.
TEST_F(AppInstallIntegrationTest, AReunionCutShortByAKillRunsOnceAtTheNextStart) {
  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 64 * 1024);
  ASSERT_EQ(appcatalog({"install", bundle.string()}).first, 0);
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();
  ASSERT_EQ(wrist_.command("apps reunion-fault silent"), "ok");
  fs::remove_all(wristApp());
  std::size_t asked = count(log("wrist-sim"), "leaving the request unanswered");
  ASSERT_EQ(::kill(braxild(), SIGUSR1), 0);
  ASSERT_TRUE(eventually([&] { return count(log("wrist-sim"), "leaving the request unanswered") > asked; }, kWait));
  pid_t before = braxild();
  ASSERT_EQ(::kill(before, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return braxild() != before; }, kWait));
  ASSERT_EQ(wrist_.command("apps reunion-fault none"), "ok");
  std::size_t applied = count(log("braxild"), "Reunion: the wrist device holds");
  connect();  // starts braxild again
  ASSERT_TRUE(eventually([&] { return status() == braxil::kBXLInstallStatusNotInstalled; }, kWait)) << dump();
  EXPECT_GT(count(log("braxild"), "Reunion: the wrist device holds"), applied) << dump();
  EXPECT_FALSE(fs::exists(wristApp()));
}

// The app's own settings on this device and the profile information of a client's request
// reach the wrist with the install.
TEST_F(AppInstallIntegrationTest, AnInstallCarriesTheAppsSettingsAndProfileInfoToTheWrist) {
  ASSERT_EQ(runTool({BRAXILCTL_PATH, "always-install", "off"}).first, 0);
  auto settings = platform::SyncedDomainAccessor::make(std::string(".") + kWatch, wrist_.pairingID.string(), store_);
  ASSERT_TRUE(settings.has_value());
  ASSERT_TRUE(settings->setValue("Units", platform::Value("metric")).ok());
  ASSERT_TRUE(settings->synchronize().ok());
  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 32 * 1024);
  ASSERT_EQ(appcatalog({"install", bundle.string()}).first, 0);
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusNotInstalled)) << dump();
  Dictionary profiles{{"EXAMPLE-PROFILE-7", platform::Value(platform::Data{1, 2, 3})}};
  auto result = client_->call(BXLDeviceConnectionService::kInstallApplication, std::string(kWatch), profiles, std::string());
  ASSERT_TRUE(result.ok()) << result.error().description() << dump();
  EXPECT_EQ(*result, 1u);
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();
  EXPECT_EQ(wrist_.command(std::string("apps install-info ") + kWatch), "ok SE=[Units=metric] PD=[EXAMPLE-PROFILE-7]");
}

// The wrist's request for an app is answered "recorded" only once its install pending
// status is on disk: braxild killed -9 between the request's receipt and the answer never
// answered it, or the link hands the request to its next start; killed just after the
// answer, it installs the app at its next start all the same.
TEST_F(AppInstallIntegrationTest, AWristsInstallRequestIsAnsweredOnlyOnceOnDiskAndAKillOnEitherSideLosesNothing) {
  ASSERT_EQ(runTool({BRAXILCTL_PATH, "always-install", "off"}).first, 0);
  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 32 * 1024);
  ASSERT_EQ(appcatalog({"install", bundle.string()}).first, 0);
  constexpr const char* kOther = "com.example.Ravel.wrist";
  fs::path other = makeApp("Ravel", "com.example.Ravel", kOther, 16 * 1024);
  ASSERT_EQ(appcatalog({"install", other.string()}).first, 0);
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusNotInstalled)) << dump();
  ASSERT_TRUE(eventually([&] { return status(kOther) == braxil::kBXLInstallStatusNotInstalled; }, kWait)) << dump();
  auto recorded = [&](const std::string& watch) {
    return wrist_.command("apps recorded").find(" " + watch) != std::string::npos;
  };
  auto restartAfterKill = [&](pid_t pid) {
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return braxild() != pid; }, kWait));
    connect();  // starts braxild again
    ASSERT_TRUE(eventually([&] { return status().has_value(); }, kWait)) << dump();
  };

  // Received, not yet answered: killed while it cannot run.
  pid_t stopped = braxild();
  ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
  ASSERT_EQ(wrist_.command(std::string("apps request ") + kWatch), "ok requested");
  ASSERT_NO_FATAL_FAILURE(restartAfterKill(stopped));
  ASSERT_TRUE(eventually([&] { return recorded(kWatch) || status() == braxil::kBXLInstallStatusNotInstalled; }, kWait));
  if (recorded(kWatch)) {
    ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << "what was answered goes out" << dump();
  } else {
    EXPECT_EQ(status(), braxil::kBXLInstallStatusNotInstalled);
  }

  // Answered, then killed at once: the answer stood for a status on disk.
  ASSERT_EQ(wrist_.command(std::string("apps request ") + kOther), "ok requested");
  ASSERT_TRUE(eventually([&] { return recorded(kOther); }, kWait)) << dump();
  ASSERT_NO_FATAL_FAILURE(restartAfterKill(braxild()));
  ASSERT_TRUE(eventually([&] { return status(kOther) == braxil::kBXLInstallStatusInstalled; }, kWait)) << dump();
  EXPECT_EQ(treeOf(wristApp(kOther)), treeOf(other / "Watch/Wrist.app"));
}
