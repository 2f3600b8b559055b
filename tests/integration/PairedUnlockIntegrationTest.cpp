// morrind as the bus starts it for the passcode pane's clients, against wrist-sim playing
// the wrist device's paired-unlock daemon over the messaging link service.
#include <gtest/gtest.h>

#include <signal.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/PropertyList.h"
#include "platform/device/ProfileConnection.h"
#include "platform/device/UnlockManager.h"
#include "platform/keychain/Keychain.h"
#include "platform/notify/Notify.h"
#include "platform/pairedunlock/PUConnection.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"

namespace paired_unlock_test {
namespace {

namespace pu = platform::pairedunlock;
using platform::device::ProfileConnection;
using platform::device::UnlockManager;
using quellind::testing::eventually;

constexpr double kWait = 40.0;

// One passcode-pane client: what it heard, in order.
class Recorder : public pu::PUConnectionDelegate {
 public:
  void didPairForUnlock(bool success, const pu::ErrorOrNone& error) override { add("pair", success, error); }
  void didUnpairForUnlock(bool success, const pu::ErrorOrNone& error) override { add("unpair", success, error); }
  void didEnableOnlyRemoteUnlock(bool success, const pu::ErrorOrNone& error) override { add("enable", success, error); }
  void didDisableOnlyRemoteUnlock(bool success, const pu::ErrorOrNone& error) override {
    add("disable", success, error);
  }
  void remoteDeviceDidCompleteRemoteAction(bool success, const pu::StateOrNone&, const pu::ErrorOrNone& error) override {
    add("action", success, error);
  }
  void remoteDeviceDidRemoveLockout(bool success, const pu::ErrorOrNone& error) override {
    add("lockout", success, error);
  }
  void didGetRemoteDeviceState(const pu::StateOrNone& state, const pu::ErrorOrNone& error) override {
    add("state", state.has_value(), error);
  }
  void remoteDeviceDidUnlock() override { add("unlocked", true, std::nullopt); }

  std::vector<std::string> heard() const {
    std::lock_guard lock(mutex_);
    return heard_;
  }
  std::size_t count(const std::string& event) const {
    std::size_t n = 0;
    for (const auto& e : heard()) n += e == event;
    return n;
  }

 private:
  void add(const std::string& what, bool success, const pu::ErrorOrNone& error) {
    std::lock_guard lock(mutex_);
    heard_.push_back(what + (success ? ":ok" : ":fail") + (error ? ":" + std::to_string(error->code()) : ""));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> heard_;
};

class PairedUnlockIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wrist_.startPaired(
        {WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Testwrist", "--os-version", "9.0"}, kWait))
        << wrist_.process.readyLine();
    ASSERT_TRUE(ProfileConnection::sharedConnection().changePasscodeFrom("", kPasscode).ok());
    for (auto& recorder : recorders_) recorder = std::make_shared<Recorder>();
    for (std::size_t i = 0; i < 2; ++i) clients_[i] = pu::PUConnection::create(recorders_[i]);
    // The first request starts morrind; the check-in makes sure both are connected.
    for (auto& client : clients_) client->checkIn();
    ASSERT_TRUE(eventually([] { return count(logOf(), "Client connection checked in") == 2; }, kWait)) << logOf();
  }
  void TearDown() override {
    for (auto& client : clients_) client.reset();
    if (auto pid = platform::testing::findProcessOnThisBus(MORRIND_PATH); pid > 0) ::kill(pid, SIGTERM);
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  static std::string logOf() {
    auto data = platform::files::readFile(platform::files::devicePath("/var/log/morrind.log"));
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Both clients heard `event` `times` times.
  bool everyoneHeard(const std::string& event, std::size_t times = 1) const {
    return eventually([&] { return recorders_[0]->count(event) == times && recorders_[1]->count(event) == times; },
                      kWait);
  }
  std::string wristState() const { return wrist_.command("unlock state"); }
  std::string dump() const {
    std::string out = "--- wrist: " + wristState() + "\n";
    for (const auto& r : recorders_) {
      out += "--- client:";
      for (const auto& e : r->heard()) out += " " + e;
      out += "\n";
    }
    const std::string log = logOf();
    // The end of the log is where a failure shows.
    return out + "--- morrind\n" + (log.size() > 30000 ? log.substr(log.size() - 30000) : log);
  }
  // kill -9 of the running morrind; both clients connect again to the next one, which the
  // bus starts for them. A synchronous request of each shows both connected to the new
  // process (a request made while the bus still takes the old one for gone may fail).
  void killMorrindAndReconnect() {
    const pid_t morrind = platform::testing::findProcessOnThisBus(MORRIND_PATH);
    ASSERT_GT(morrind, 0);
    ASSERT_EQ(::kill(morrind, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return platform::testing::findProcessOnThisBus(MORRIND_PATH) != morrind; }, kWait));
    for (auto& client : clients_) client.reset();
    for (std::size_t i = 0; i < 2; ++i) clients_[i] = pu::PUConnection::create(recorders_[i]);
    for (auto& client : clients_) {
      ASSERT_TRUE(eventually([&] { return client->queryRemoteDeviceState().ok(); }, kWait)) << dump();
    }
  }
  static bool passcodeBlobStored() {
    platform::keychain::Query query;
    query.service = "Morrin";
    query.accessGroup = "com.orvek.paired-unlock";
    query.label = "passcode";
    return platform::keychain::Keychain::forDeviceRoot().copyMatching(query).ok();
  }

  static constexpr const char* kPasscode = "258025";
  quellind::testing::Wrist wrist_;
  std::shared_ptr<Recorder> recorders_[2];
  std::shared_ptr<pu::PUConnection> clients_[2];
};

TEST_F(PairedUnlockIntegrationTest, PairingOnlyRemoteUnlockAndRemoteActionsReachEveryClient) {
  // A wrong passcode never reaches the unlock manager.
  clients_[0]->pairForUnlockWithPasscode("000000");
  ASSERT_TRUE(everyoneHeard("pair:fail:1")) << dump();
  EXPECT_EQ(UnlockManager::record().enableCount, 0);

  clients_[0]->pairForUnlockWithPasscode(kPasscode);
  ASSERT_TRUE(everyoneHeard("pair:ok")) << dump();
  EXPECT_TRUE(UnlockManager::sharedInstance().isUnlockingEnabled());

  // The query's answer goes to its caller alone.
  auto state = clients_[1]->queryRemoteDeviceState();
  ASSERT_TRUE(state.ok()) << state.error().description();
  ASSERT_TRUE(std::get<0>(*state)) << dump();
  EXPECT_TRUE(std::get<0>(*state)->passcodeSet);
  EXPECT_TRUE(std::get<0>(*state)->wristDetectEnabled);
  EXPECT_FALSE(std::get<1>(*state));

  // Only-remote-unlock: the passcode is replaced by a random one kept in the keychain, and
  // the wrist device hears the new state.
  clients_[0]->enableOnlyRemoteUnlockWithPasscode(kPasscode);
  ASSERT_TRUE(everyoneHeard("enable:ok")) << dump();
  EXPECT_TRUE(passcodeBlobStored());
  EXPECT_FALSE(ProfileConnection::sharedConnection().unlockDeviceWithPasscode(kPasscode).ok());
  EXPECT_TRUE(ProfileConnection::sharedConnection().isPasscodeSet());
  // The phone now reports unlock-only: to the wrist device, and in its own refusals.
  EXPECT_TRUE(eventually([&] { return wristState().find(" phone=1,0,1,1 ") != std::string::npos; }, kWait)) << dump();
  EXPECT_EQ(logOf().find(kPasscode), std::string::npos) << "a passcode reached the log";
  auto refused = clients_[0]->setWristDetectionDisabled(true);
  ASSERT_TRUE(refused.ok()) << refused.error().description();
  ASSERT_TRUE(*refused);
  EXPECT_EQ((*refused)->code(), pu::kPUErrorWristDetectUnlockOnly);

  clients_[1]->disableOnlyRemoteUnlock();
  ASSERT_TRUE(everyoneHeard("disable:ok")) << dump();
  EXPECT_FALSE(passcodeBlobStored());
  EXPECT_FALSE(ProfileConnection::sharedConnection().isPasscodeSet());
  EXPECT_FALSE(UnlockManager::sharedInstance().isUnlockingEnabled());
  EXPECT_TRUE(eventually([&] { return wristState().find(" phone=0,0,0,0 ") != std::string::npos; }, kWait)) << dump();
  // With a passcode again the phone is no longer unlock-only.
  ASSERT_TRUE(ProfileConnection::sharedConnection().changePasscodeFrom("", kPasscode).ok());
  EXPECT_EQ(wrist_.command("unlock ask-state").rfind("ok", 0), 0u);
  EXPECT_TRUE(eventually([&] { return wristState().find(" phone=1,0,0,1 ") != std::string::npos; }, kWait)) << dump();
  ASSERT_TRUE(ProfileConnection::sharedConnection().changePasscodeFrom(kPasscode, "").ok());

  // A wrist-detection action on the wrist device, and its result to every client.
  clients_[0]->requestRemoteDeviceRemoteAction(5, 1);
  ASSERT_TRUE(everyoneHeard("action:ok")) << dump();
  EXPECT_NE(wristState().find(" wrist=0 "), std::string::npos) << dump();
  clients_[1]->requestRemoteDeviceRemoteAction(6, 1);
  ASSERT_TRUE(everyoneHeard("action:ok", 2)) << dump();
  EXPECT_NE(wristState().find(" actions=5,6 "), std::string::npos) << dump();

  // The wrist device's lockout, removed at the phone's request.
  EXPECT_EQ(wrist_.command("unlock set lockout 1"), "ok");
  clients_[1]->requestRemoteDeviceRemoveLockout();
  ASSERT_TRUE(everyoneHeard("lockout:ok")) << dump();
  EXPECT_NE(wristState().find(" lockout=0 "), std::string::npos) << dump();
}

TEST_F(PairedUnlockIntegrationTest, AClientWithoutTheEntitlementIsRefusedAndGuessesNothing) {
  platform::testing::ChildProcess unentitled;
  ASSERT_TRUE(unentitled.start({UNENTITLED_CLIENT_PATH}, kWait));
  EXPECT_EQ(unentitled.readyLine(), "ready query=refused");
  EXPECT_NE(logOf().find("No entitlement com.orvek.paired-unlock.client"), std::string::npos) << logOf();
  EXPECT_EQ(count(logOf(), "Attempted to pair with incorrect passcode"), 0u);
  EXPECT_EQ(recorders_[0]->count("pair:fail:1"), 0u);

  clients_[0]->pairForUnlockWithPasscode(kPasscode);
  EXPECT_TRUE(everyoneHeard("pair:ok")) << dump();
}

TEST_F(PairedUnlockIntegrationTest, WrongPasscodesBlockAcrossAKillAndTheWristDevicesRemovalLiftsTheBlock) {
  for (int i = 1; i <= 6; ++i) {
    clients_[0]->pairForUnlockWithPasscode("11111" + std::to_string(i));
    ASSERT_TRUE(everyoneHeard("pair:fail:1", i)) << dump();
  }
  // Blocked now: even the right passcode is not tried.
  clients_[0]->pairForUnlockWithPasscode(kPasscode);
  ASSERT_TRUE(everyoneHeard("pair:fail:5")) << dump();

  // The count and the block are on disk before each answer: a kill loses nothing.
  ASSERT_NO_FATAL_FAILURE(killMorrindAndReconnect());
  clients_[1]->pairForUnlockWithPasscode(kPasscode);
  ASSERT_TRUE(everyoneHeard("pair:fail:5", 2)) << dump();
  EXPECT_FALSE(UnlockManager::sharedInstance().isUnlockingEnabled());

  // The paired device removes the lockout that is in force, and says so truthfully.
  EXPECT_EQ(wrist_.command("unlock ask-remove-lockout").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return wristState().find("results=102:ok") != std::string::npos; }, kWait)) << dump();
  // The removal is on disk too: a kill now brings back none of the old failures, so one
  // wrong passcode after the restart is tried and charged, not refused as blocked.
  ASSERT_NO_FATAL_FAILURE(killMorrindAndReconnect());
  clients_[0]->pairForUnlockWithPasscode("111117");
  ASSERT_TRUE(everyoneHeard("pair:fail:1", 7)) << dump();
  EXPECT_EQ(recorders_[0]->count("pair:fail:5"), 2u) << dump();
  clients_[1]->pairForUnlockWithPasscode(kPasscode);
  ASSERT_TRUE(everyoneHeard("pair:ok")) << dump();
}

TEST_F(PairedUnlockIntegrationTest, AKillWhileEnteringOnlyRemoteUnlockIsRepairedAtTheNextStart) {
  if (!platform::files::testing::killPointsAvailable()) GTEST_SKIP() << "no kill points in this build";
  const auto once = std::filesystem::temp_directory_path() / ("morrind-kill-" + platform::Uuid::random().string());
  // The running morrind ends; the bus starts the next one with the kill point. The kill
  // point is set first: the clients still connected may have the bus start the next
  // morrind as soon as the first is gone.
  ASSERT_TRUE(quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointVariable,
                                                             "morrind.passcode.changed"));
  ASSERT_TRUE(quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointOnceVariable,
                                                             once.string()));
  const pid_t first = platform::testing::findProcessOnThisBus(MORRIND_PATH);
  ASSERT_GT(first, 0);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return platform::testing::findProcessOnThisBus(MORRIND_PATH) != first; }, kWait));
  for (auto& client : clients_) client.reset();
  clients_[0] = pu::PUConnection::create(recorders_[0]);
  // A one-way request sent while the bus still takes the killed process for the service's
  // owner is lost with it: a synchronous one first shows the next process serving.
  ASSERT_TRUE(eventually([&] { return clients_[0]->queryRemoteDeviceState().ok(); }, kWait)) << dump();
  clients_[0]->enableOnlyRemoteUnlockWithPasscode(kPasscode);
  // It dies with the random passcode in force and stored, before unlock pairing took it.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(once); }, kWait)) << dump();
  EXPECT_TRUE(passcodeBlobStored());
  // Unlock pairing holds the user's passcode, which is no longer in force.
  const auto enables = UnlockManager::record().enableCount;
  EXPECT_EQ(enables, 1);

  // The next start pairs the passcode in force and tells the wrist device.
  clients_[0] = pu::PUConnection::create(recorders_[0]);
  ASSERT_TRUE(eventually([&] { return clients_[0]->queryRemoteDeviceState().ok(); }, kWait)) << dump();
  EXPECT_TRUE(eventually([&] { return UnlockManager::record().enableCount == enables + 1; }, kWait)) << dump();
  EXPECT_TRUE(UnlockManager::sharedInstance().isUnlockingEnabled());
  EXPECT_TRUE(eventually([&] { return wristState().find(" phone=1,0,") != std::string::npos; }, kWait)) << dump();
  EXPECT_FALSE(ProfileConnection::sharedConnection().unlockDeviceWithPasscode(kPasscode).ok());
  clients_[0]->disableOnlyRemoteUnlock();
  EXPECT_TRUE(eventually([&] { return recorders_[0]->count("disable:ok") == 1; }, kWait)) << dump();
  EXPECT_FALSE(ProfileConnection::sharedConnection().isPasscodeSet());
  std::error_code ignored;
  std::filesystem::remove(once, ignored);
}

TEST_F(PairedUnlockIntegrationTest, TheWristDeviceHearsOfTheNextUnlockOnceAndALeaveAskedWhileLockedWaitsForIt) {
  clients_[0]->enableOnlyRemoteUnlockWithPasscode(kPasscode);
  ASSERT_TRUE(everyoneHeard("enable:ok")) << dump();
  const auto setLock = [](platform::keybag::LockState state) {
    ASSERT_TRUE(platform::keybag::setLockState(state).ok());
    platform::notify::post(platform::keybag::kLockStatusNotification);
  };
  ASSERT_NO_FATAL_FAILURE(setLock(platform::keybag::LockState::Locked));
  EXPECT_EQ(wrist_.command("unlock ask-notify").rfind("ok", 0), 0u);
  EXPECT_EQ(wrist_.command("unlock ask-leave-only-remote-unlock").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([] { return count(logOf(), "waiting until next unlock to do so") == 1; }, kWait)) << dump();
  EXPECT_NE(wristState().find("unlocked-notices=0"), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(setLock(platform::keybag::LockState::Unlocked));
  EXPECT_TRUE(eventually([&] { return wristState().find("unlocked-notices=1") != std::string::npos; }, kWait)) << dump();
  // The leave asked for while locked ran at the unlock.
  EXPECT_TRUE(eventually([] { return !ProfileConnection::sharedConnection().isPasscodeSet(); }, kWait)) << dump();
  EXPECT_TRUE(eventually([&] { return !passcodeBlobStored(); }, kWait));

  // Only once: the next unlocked state tells the wrist device nothing.
  const std::size_t quiet = count(logOf(), "not bothering");
  ASSERT_TRUE(ProfileConnection::sharedConnection().changePasscodeFrom("", kPasscode).ok());
  EXPECT_TRUE(eventually([&] { return count(logOf(), "not bothering") > quiet; }, kWait)) << dump();
  EXPECT_NE(wristState().find("unlocked-notices=1"), std::string::npos) << dump();
}

TEST_F(PairedUnlockIntegrationTest, RemovingThePasscodeUndoesTheUnlockPairing) {
  clients_[0]->pairForUnlockWithPasscode(kPasscode);
  ASSERT_TRUE(everyoneHeard("pair:ok")) << dump();
  ASSERT_TRUE(UnlockManager::sharedInstance().isUnlockingEnabled());
  ASSERT_TRUE(ProfileConnection::sharedConnection().changePasscodeFrom(kPasscode, "").ok());
  EXPECT_TRUE(eventually([] { return !UnlockManager::sharedInstance().isUnlockingEnabled(); }, kWait)) << dump();
  EXPECT_EQ(count(wristState(), "disable-requests=0"), 1u) << "nothing to ask of the wrist device";
}

TEST_F(PairedUnlockIntegrationTest, TheWristDevicesActionsAreAnsweredAndALockedPhoneRefusesThem) {
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("DisableWristDetection", platform::Value(true),
                                                          "com.orvek.Wendril").ok());
  ASSERT_TRUE(platform::UserDefaults::shared().synchronize("com.orvek.Wendril").ok());
  // A locked phone refuses and changes nothing.
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Locked).ok());
  EXPECT_EQ(wrist_.command("unlock ask-action 6").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return wristState().find("results=100:fail") != std::string::npos; }, kWait)) << dump();
  EXPECT_TRUE(platform::UserDefaults::shared().getAppBooleanValue("DisableWristDetection", "com.orvek.Wendril"));
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());

  // An action that needs the passcode screen is answered, not left waiting.
  EXPECT_EQ(wrist_.command("unlock ask-action 1").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return wristState().find("results=100:fail,100:fail") != std::string::npos; }, kWait))
      << dump();

  // Last, as the change it makes is copied to the active paired device: finding that device
  // starts the registry, which does not know this test's wrist and takes it off the link.
  EXPECT_EQ(wrist_.command("unlock ask-action 6").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return wristState().find("results=100:fail,100:fail,100:ok") != std::string::npos; },
                         kWait))
      << dump();
  EXPECT_TRUE(eventually([] {
    (void)platform::UserDefaults::shared().synchronize("com.orvek.Wendril");
    return !platform::UserDefaults::shared().getAppBooleanValue("DisableWristDetection", "com.orvek.Wendril");
  }, kWait));
}

TEST_F(PairedUnlockIntegrationTest, GarbageAndMismatchedAnswersFailTheRequestAndTheDaemonKeepsServing) {
  // Bytes that decode as no record, in a request and in an answer.
  EXPECT_EQ(wrist_.command("unlock ask-garbage 100").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return wristState().find("results=100:fail") != std::string::npos; }, kWait)) << dump();
  EXPECT_EQ(wrist_.command("answer garbage com.orvek.private.velmet.morrin").rfind("ok", 0), 0u);
  auto state = clients_[0]->queryRemoteDeviceState();
  ASSERT_TRUE(state.ok()) << state.error().description();
  EXPECT_FALSE(std::get<0>(*state));
  EXPECT_TRUE(std::get<1>(*state)) << dump();
  EXPECT_EQ(wrist_.command("answer normal").rfind("ok", 0), 0u);

  // A result of another type fails the request it answers instead of closing another.
  EXPECT_EQ(wrist_.command("unlock fault stale").rfind("ok", 0), 0u);
  clients_[0]->requestRemoteDeviceRemoteAction(6, 1);
  ASSERT_TRUE(everyoneHeard("action:fail:0")) << dump();
  // One that names no open request closes nothing: the request ends by its time-out.
  EXPECT_EQ(wrist_.command("unlock fault out-of-order").rfind("ok", 0), 0u);
  clients_[0]->requestRemoteDeviceRemoteAction(6, 1);
  ASSERT_TRUE(everyoneHeard("action:fail:" + std::to_string(platform::messaging::kRVXErrorResponseTimedOut))) << dump();
  EXPECT_EQ(wrist_.command("unlock fault none").rfind("ok", 0), 0u);

  clients_[1]->requestRemoteDeviceRemoteAction(6, 1);
  ASSERT_TRUE(everyoneHeard("action:ok")) << dump();
  EXPECT_NE(wristState().find(" actions=6,6,6 "), std::string::npos) << dump();
}

TEST_F(PairedUnlockIntegrationTest, AWipeTheWrongPasscodesMakeDueIsCarriedOutByTheDeviceLayer) {
  auto policy = ProfileConnection::settings();
  ASSERT_TRUE(policy.ok());
  policy->maximumFailedAttempts = 4;
  ASSERT_TRUE(ProfileConnection::setSettings(*policy).ok());
  for (int i = 1; i <= 4; ++i) {
    clients_[0]->pairForUnlockWithPasscode("99999" + std::to_string(i));
    ASSERT_TRUE(everyoneHeard("pair:fail:1", i)) << dump();
  }
  EXPECT_TRUE(eventually([] { return ProfileConnection::eraseCount() == 1; }, kWait)) << dump();
  // Still due: the passcode is not tried.
  clients_[0]->pairForUnlockWithPasscode(kPasscode);
  ASSERT_TRUE(everyoneHeard("pair:fail:5")) << dump();
  EXPECT_FALSE(UnlockManager::sharedInstance().isUnlockingEnabled());
}

// morrind with the registry daemon and the synced-preferences service: the wrist device
// the registry holds active gets the phone's wrist-detection setting, and an older wrist
// device's setting is read from its synced preferences.
class PairedUnlockSyncedPrefsIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
  }
  // The wrist device runs `version`; it is paired with the registry, which holds it active.
  void start(const std::string& version) {
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Testwrist",
                                    "--os-version", version},
                                   kWait))
        << wrist_.process.readyLine();
    store_ = platform::files::deviceRoot() / "pairings" / wrist_.pairingID.string();
    std::filesystem::create_directories(store_);
    ASSERT_NO_FATAL_FAILURE(
        quellind::testing::pairForSync(registry_, wrist_.pairingID, wrist_.bluetoothID, "Testwrist", store_));
    auto switched = quellind::testing::switchActiveDevice(*registry_, wrist_.pairingID);
    ASSERT_FALSE(switched) << switched->description();
    ASSERT_TRUE(eventually([&] {
      auto active = registry_->getActivePairedDevice();
      return active.ok() && active.value() && active.value()->pairingID() == wrist_.pairingID;
    }, kWait));
    ASSERT_TRUE(ProfileConnection::sharedConnection().changePasscodeFrom("", "258025").ok());
    client_ = pu::PUConnection::create(recorder_);
    ASSERT_TRUE(eventually([&] { return client_->queryRemoteDeviceState().ok(); }, kWait)) << log("morrind");
  }
  void TearDown() override {
    client_.reset();
    for (const char* path : {MORRIND_PATH, VESKPREFSYNCD_PATH}) {
      if (auto pid = platform::testing::findProcessOnThisBus(path); pid > 0) ::kill(pid, SIGKILL);
    }
    registry_.reset();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }
  static std::string log(const std::string& name) {
    auto data = platform::files::readFile(platform::files::devicePath("/var/log/" + name + ".log"));
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  bool wristHas(const std::string& json) const {
    return wrist_.command("prefs com.orvek.Wendril").find(" DisableWristDetection=" + json) != std::string::npos;
  }
  std::string dump() const {
    return "--- wrist: " + wrist_.command("prefs com.orvek.Wendril") + "\n--- " + wrist_.command("unlock state") +
           "\n--- morrind\n" + log("morrind").substr(0, 20000) + "\n--- veskprefsyncd\n" + log("veskprefsyncd");
  }
  // The wrist-detection flag of the state the client's query brings back.
  std::optional<bool> queriedWristDetection() {
    auto state = client_->queryRemoteDeviceState();
    if (!state.ok() || !std::get<0>(*state)) return std::nullopt;
    return std::get<0>(*state)->wristDetectEnabled;
  }

  quellind::testing::Wrist wrist_;
  std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry_;
  std::filesystem::path store_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<pu::PUConnection> client_;
};

TEST_F(PairedUnlockSyncedPrefsIntegrationTest, TheWristDeviceGetsThePhonesWristDetectionSettingAfterEachChange) {
  ASSERT_NO_FATAL_FAILURE(start("9.0"));
  // Changed by the passcode pane on the phone...
  auto set = client_->setWristDetectionDisabled(true);
  ASSERT_TRUE(set.ok()) << set.error().description();
  EXPECT_FALSE(*set);
  EXPECT_TRUE(eventually([&] { return wristHas("true"); }, kWait)) << dump();
  // ...and by the wrist device's action.
  EXPECT_EQ(wrist_.command("unlock ask-action 6").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return wrist_.command("unlock state").find("results=100:ok") != std::string::npos; },
                         kWait))
      << dump();
  EXPECT_TRUE(eventually([&] { return wristHas("false"); }, kWait)) << dump();

  // A current wrist device that leaves the setting out is not second-guessed.
  EXPECT_EQ(wrist_.command("unlock set wrist-field 0"), "ok");
  EXPECT_EQ(queriedWristDetection(), false) << dump();
  EXPECT_NE(log("morrind").find("Wrist detect setting wasn't returned from remote device"), std::string::npos);
}

TEST_F(PairedUnlockSyncedPrefsIntegrationTest, AnOlderWristDevicesStateTakesWristDetectionFromItsSyncedPreferences) {
  ASSERT_NO_FATAL_FAILURE(start("3.2"));
  EXPECT_EQ(wrist_.command("unlock set wrist-field 0"), "ok");
  EXPECT_EQ(wrist_.command("unlock set wrist 0"), "ok") << "what the record would say, were it sent";
  namespace settings = platform::settings;
  settings::ZPSDomainAccessor synced("com.orvek.Wendril", settings::ZPSDevice{wrist_.pairingID, store_.string()});
  for (bool disabled : {false, true, false}) {
    SCOPED_TRACE(disabled);
    ASSERT_TRUE(synced.setBool("DisableWristDetection", disabled).ok());
    ASSERT_TRUE(synced.synchronize().ok());
    EXPECT_EQ(queriedWristDetection(), !disabled) << dump();
  }
  EXPECT_EQ(log("morrind").find("Wrist detect setting wasn't returned"), std::string::npos);
}

}  // namespace

namespace {

// The passcode pane's Erase Data switch, as the pane keeps it: in the active wrist
// device's synced copy of the system-settings domain. With it on the tenth wrong passcode
// asks for the wipe, where it would otherwise block for an hour. Blocks between the sixth
// and the ninth last hours of real time, so the journal is left as nine failures whose
// last block has run out.
TEST_F(PairedUnlockSyncedPrefsIntegrationTest, TheErasePanesSwitchMakesTheTenthWrongPasscodeAskForTheWipe) {
  platform::Dictionary nine;
  nine.set("PUDefaultKeyNumberOfFailedPasscodeAttempts", platform::Value(std::int64_t{9}));
  nine.set("PUDefaultKeyBlockedForPasscode", platform::Value(false));
  nine.set("PUDefaultKeyUnblockTimeIntervalSinceReferenceDate", platform::Value(1000.0));
  nine.set("PUDefaultKeyDeviceLockBlockStateGeneration", platform::Value(std::int64_t{50}));
  auto journal = platform::files::devicePath("/var/mobile/Library/Morrin/LockoutStateJournal.plist");
  std::filesystem::create_directories(journal.parent_path());
  auto bytes = platform::plist::encode(platform::Value(nine), platform::plist::Format::Xml);
  ASSERT_TRUE(bytes.ok());
  ASSERT_TRUE(platform::files::writeAtomically(journal, *bytes, platform::files::DataProtection::None).ok());

  ASSERT_NO_FATAL_FAILURE(start("9.0"));
  namespace settings = platform::settings;
  settings::ZPSDomainAccessor synced("com.orvek.vesksystemsettings", settings::ZPSDevice{wrist_.pairingID, store_.string()});
  ASSERT_TRUE(synced.setBool("erase-data-enabled", true).ok());
  ASSERT_TRUE(synced.synchronize().ok());
  EXPECT_EQ(ProfileConnection::eraseCount(), 0);

  client_->pairForUnlockWithPasscode("777777");
  ASSERT_TRUE(eventually([&] { return recorder_->count("pair:fail:1") == 1; }, kWait)) << dump();
  EXPECT_TRUE(eventually([] { return ProfileConnection::eraseCount() == 1; }, kWait)) << dump();
  EXPECT_NE(log("morrind").find("set failed passcode attempts 10 (secondsToBlock=0)"), std::string::npos);
  EXPECT_NE(log("morrind").find("Wiping device"), std::string::npos);
}

}  // namespace
}  // namespace paired_unlock_test
