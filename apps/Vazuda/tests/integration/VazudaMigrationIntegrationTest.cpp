// Moving a wrist device from another phone, from the companion app, against real processes
// on a private bus: quellind, the messaging link service and a simulated wrist device that
// holds the account's migration key. The phone's registry keeps the device's record as a
// restore brings it (archived, no consent yet). With nothing paired, the start page offers
// its move; the move gives the registry the user's consent, on which it moves the watch; the app
// follows the move through its migration pages to the set-up's last page, and My Watch
// then shows the watch paired and active here. The app runs in-process on the
// testing driver's virtual clock; the daemons run on real time.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/setup/pages/TRVSetupPages.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "daemons/registry/migration/KXKeychain.h"
#include "platform/base/Files.h"
#include "platform/camera/Capture.h"
#include "platform/crypto/Random.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/History.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/SecurePropertyStore.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/testing/Driver.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedStateHelpers.h"
#include "tests/integration/RunProcess.h"
#include "tools/wrist-sim/Identity.h"
#include "tools/wrist-sim/control/ControlSocket.h"

namespace vazuda {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;
namespace reg = platform::registry;
using platform::Uuid;
using platform::Value;

constexpr const char* kWatchName = "Osprey";
// The whole move (its Bluetooth pairing, the messaging pairing and the wrist's report) on
// a loaded machine.
constexpr double kMoveWait = 240;
constexpr double kWait = 60;

class VazudaMigrationIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.start().ok());
    ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH}));
    const auto key = platform::crypto::randomBytes(32).value();
    if (watchNearby()) {
      ASSERT_TRUE(wrist_.start({WRIST_SIM_PATH, "--host-name", "osprey", "--name", kWatchName}));
      control_ = wrist_.readyField("control");
      auto bluetooth = Uuid::parse(wrist_.readyField("uuid"));
      ASSERT_TRUE(bluetooth);
      bluetoothID_ = *bluetooth;
      ASSERT_EQ(command("migration key " + platform::hexString(key)).rfind("ok", 0), 0u);
    } else {
      bluetoothID_ = Uuid::random();
    }
    writeTheRecordOfTheWatch(key);
    if (HasFatalFailure()) return;
    platform::messaging::LinkConnection::setCurrent(platform::messaging::LinkConnection::current());
    ZRAppRegistry::resetSharedInstance();
    if (appInThisProcess()) driver_ = std::make_unique<platform::ui::testing::AppDriver>();
  }

  void TearDown() override {
    driver_.reset();
    platform::camera::CaptureDevice::setDefaultVideoDevice(nullptr);
    ZRAppRegistry::resetSharedInstance();
    if (wrist_.running()) wrist_.stop();
    if (linkd_.running()) linkd_.stop();
    platform::messaging::LinkConnection::setCurrent(nullptr);
    bus_.stop();
  }

  // The phone's state as a restore from the account's backup leaves it, written before
  // quellind first starts (the bus starts it when the app asks): the watch's record
  // archived, taking and holding the migration key, with its messaging identifier among
  // the secure properties, and the key in the keychain.
  void writeTheRecordOfTheWatch(const platform::Data& key) {
    wristsim::Identity identity;
    identity.bluetoothUUID = bluetoothID_;
    reg::ZRSecureDevicePropertyStore secure;
    auto reference = secure.storeSecureProperty(Value(identity.uniqueIDOverride()));
    ASSERT_TRUE(reference);
    reg::ZRDevicePropertyDiffs properties = {
        {reg::ZRDevicePropertyPairingID, reg::ZRDevicePropertyDiffType::set(Value(pairingID_))},
        {reg::ZRDevicePropertyBluetoothIdentifier, reg::ZRDevicePropertyDiffType::set(Value(bluetoothID_))},
        {reg::ZRDevicePropertyName, reg::ZRDevicePropertyDiffType::set(Value(kWatchName))},
        {reg::ZRDevicePropertyIsArchived, reg::ZRDevicePropertyDiffType::set(Value(true))},
        {reg::ZRDevicePropertyLastInactiveDate, reg::ZRDevicePropertyDiffType::set(Value(platform::Date::now()))},
        {reg::ZRDevicePropertyCapabilities,
         reg::ZRDevicePropertyDiffType::set(Value(platform::Array{Value(reg::ZRDeviceCapabilityMigrationKey)}))},
        {reg::ZRDevicePropertyMigrationKeyRevision, reg::ZRDevicePropertyDiffType::set(Value(1))},
        {reg::ZRDevicePropertyMigrationCount, reg::ZRDevicePropertyDiffType::set(Value(1))},
        {reg::ZRDevicePropertyMigrationRVXCloudIdentifier, reg::ZRDevicePropertyDiffType::set(reference->value())},
    };
    if (consentGiven()) {
      properties[reg::ZRDevicePropertyMigrationConsent] = reg::ZRDevicePropertyDiffType::set(Value(true));
      properties[reg::ZRDevicePropertyMigrationConsentDate] =
          reg::ZRDevicePropertyDiffType::set(Value(platform::Date::now()));
    }
    auto history = reg::ZRDeviceCollectionHistory::create();
    history->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{pairingID_, reg::ZRDeviceDiffType::set(std::move(properties))}}));
    const fs::path state = fs::path(bus_.deviceRoot()) / "var/mobile/Library/DeviceRegistry.state";
    fs::create_directories(state);
    auto write = [&](const platform::archive::Codable& root, const char* name) {
      auto data = platform::archive::KeyedArchiver::archivedData(root);
      return data.ok() && files::writeAtomically(state / name, *data, files::DataProtection::None).ok();
    };
    ASSERT_TRUE(write(*history, "history.plist"));
    ASSERT_TRUE(write(secure, "historySecureProperties.plist"));
    ASSERT_TRUE(quellind::migration::KXKeychain::storeKeyWithData(key, "migration"));
  }

  // Whether the watch is near the phone (wrist-sim runs) and whether the user already
  // agreed to move it here (on the other phone, before the restore).
  virtual bool watchNearby() const { return true; }
  virtual bool consentGiven() const { return false; }
  // Whether the app runs here, on the driver's own device root, or as a process of its own
  // on the bus's.
  virtual bool appInThisProcess() const { return true; }

  std::string command(const std::string& line) const {
    auto answer = wristsim::sendControlCommand(control_, line);
    return answer.ok() ? *answer : "error " + answer.error().description();
  }

  void launch() {
    TRVPreferencesAppController::registerClass();
    driver_->launch(kTRVPreferencesAppControllerClass, kTRVPreferencesAppControllerClass);
    app_ = TRVPreferencesAppController::shared();
    ASSERT_TRUE(app_);
    // The first screen comes once the registry's first read has landed.
    ASSERT_TRUE(driver_->runUntil([&] { return app_->hasFinishedLaunching(); }, kWait)) << "the launch never ended";
    driver_->runUntilIdle();
  }

  // Waits, in real time, for the daemons' word to reach the app.
  bool waitFor(const std::function<bool()>& done, double seconds = kWait) {
    return driver_->runUntil(
        [&] {
          driver_->finishTransitions();
          return done();
        },
        seconds);
  }

  bool pairedHere() {
    auto watch = ZRAppRegistry::sharedInstance()->deviceForPairingID(pairingID_);
    return watch && watch->isPaired() && watch->isActive() && !watch->isArchived();
  }

  platform::ipc::testing::PrivateBus bus_;
  platform::testing::ChildProcess linkd_, wrist_;
  std::string control_;
  Uuid pairingID_ = Uuid::random(), bluetoothID_;
  std::unique_ptr<platform::ui::testing::AppDriver> driver_;
  std::shared_ptr<TRVPreferencesAppController> app_;
};

TEST_F(VazudaMigrationIntegrationTest, AWatchOnAnotherPhoneIsMovedHereFromMyWatchAndTheAppFollowsTheMove) {
  launch();
  // Nothing is paired here: the start page offers the move of the watch the registry
  // keeps from the restore.
  ASSERT_FALSE(ZRAppRegistry::sharedInstance()->getMigrationDevices().empty())
      << "the app never heard of the archived watch";
  ASSERT_TRUE(waitFor([&] { return driver_->find("id:getStarted.migrate") != nullptr; })) << driver_->dumpTree();
  ASSERT_TRUE(driver_->tap("id:getStarted.migrate"));
  driver_->runUntilIdle();
  driver_->finishTransitions();
  EXPECT_TRUE(app_->isInSetupFlow());
  EXPECT_TRUE(driver_->find("text:Moving Your Watch")) << driver_->dumpTree();

  // The registry took the consent; the migration pages follow the move to the set-up's last
  // page, which comes once the registry reports the move under way.
  ASSERT_TRUE(waitFor([&] { return driver_->find("id:setup.syncing") || driver_->find("id:setup.finished"); },
                      kMoveWait))
      << driver_->dumpTree();
  ASSERT_TRUE(waitFor([&] { return pairedHere(); }, kMoveWait)) << "the move did not end with the watch paired here";
  const auto status = command("migration status");
  EXPECT_NE(status.find("challenge=verified"), std::string::npos) << status;
  EXPECT_NE(status.find("former-phone=forgotten"), std::string::npos) << status;
  EXPECT_NE(status.find("completion=0"), std::string::npos) << status;
  EXPECT_TRUE(waitFor([&] { return quellind::testing::stateMachineOnDisk(bus_.deviceRoot()) == "paired"; }))
      << quellind::testing::stateMachineOnDisk(bus_.deviceRoot());

  // No sync service runs here: the last page's bound ends the wait, and Continue ends the
  // flow with the moved watch on My Watch.
  driver_->advance(kTRVFinishSyncWait);
  ASSERT_TRUE(waitFor([&] { return driver_->find("id:setup.finished") != nullptr; })) << driver_->dumpTree();
  // Continue comes once the page has heard whether wrist apps are still on their way.
  ASSERT_TRUE(waitFor([&] { return driver_->find("id:setup.continue") != nullptr; })) << driver_->dumpTree();
  ASSERT_TRUE(driver_->tap("id:setup.continue")) << driver_->dumpTree();
  driver_->runUntilIdle();
  driver_->finishTransitions();
  EXPECT_FALSE(app_->isInSetupFlow());
  EXPECT_EQ(app_->myWatchViewController(), app_->settingsSplitViewController());
  ASSERT_TRUE(app_->activeWatch());
  EXPECT_EQ(app_->activeWatch()->pairingID(), pairingID_);
  EXPECT_TRUE(ZRAppRegistry::sharedInstance()->getMigrationDevices().empty());
  EXPECT_TRUE(ZRAppRegistry::sharedInstance()->getPendingMigrationDevices().empty());
}

// The move the user agreed to comes while the set-up waits at its pairing page: the flow
// leaves the pairing page for the move's last page, and the watch ends paired here.
TEST_F(VazudaMigrationIntegrationTest, AMoveThatBeginsWhileThePairingPageWaitsTurnsTheFlowToItsLastPage) {
  // A back camera that films nothing: the pairing page waits for a code.
  platform::camera::CaptureDevice::setDefaultVideoDevice(std::make_shared<platform::camera::CaptureDevice>(
      platform::camera::DevicePosition::Back,
      std::make_shared<platform::camera::GeneratedFrameSource>([](std::uint64_t) { return nullptr; })));
  launch();
  ASSERT_TRUE(waitFor([&] { return driver_->find("id:getStarted.start") != nullptr; })) << driver_->dumpTree();
  ASSERT_TRUE(driver_->tap("id:getStarted.start"));
  driver_->runUntilIdle();
  driver_->finishTransitions();
  ASSERT_TRUE(app_->isInSetupFlow());
  ASSERT_FALSE(app_->setupController()->hasStartedPairing());
  // The consent given on the settings' migration pane, not through the flow on screen.
  platform::settings::BPSMigrateDevices(platform::settings::BPSMigrationDevices());
  ASSERT_TRUE(waitFor([&] { return app_->setupController() && app_->setupController()->mode() == TRVSetupModeMigrationSync; },
                      kMoveWait))
      << driver_->dumpTree();
  EXPECT_TRUE(waitFor([&] { return driver_->find("id:setup.syncing") || driver_->find("id:setup.finished"); }))
      << driver_->dumpTree();
  EXPECT_EQ(app_->setupController()->navigationController()->viewControllers().size(), 1u)
      << "the pairing page stays behind the move's last page";
  ASSERT_TRUE(waitFor([&] { return pairedHere(); }, kMoveWait)) << "the move did not end with the watch paired here";
}

// A watch the user agreed to move here before the restore, not near the phone yet: with
// nothing paired the app opens on the move's waiting page, and again each time the user
// comes back to the app while that holds.
class VazudaMigrationWaitingIntegrationTest : public VazudaMigrationIntegrationTest {
 protected:
  bool watchNearby() const override { return false; }
  bool consentGiven() const override { return true; }
};

TEST_F(VazudaMigrationWaitingIntegrationTest, AConsentedWatchWithNothingPairedOpensTheWaitingPageAtLaunchAndOnReturn) {
  launch();
  ASSERT_EQ(ZRAppRegistry::sharedInstance()->getPendingMigrationDevices().size(), 1u)
      << "the app never heard of the consented watch";
  ASSERT_TRUE(waitFor([&] { return driver_->find("text:Moving Your Watch") != nullptr; })) << driver_->dumpTree();
  ASSERT_TRUE(app_->isInSetupFlow());
  EXPECT_EQ(app_->setupController()->mode(), TRVSetupModeMigration);

  // The user leaves the waiting page; the watch is still on its way.
  ASSERT_TRUE(driver_->tap("id:okay"));
  ASSERT_TRUE(waitFor([&] { return !app_->isInSetupFlow(); })) << driver_->dumpTree();
  EXPECT_FALSE(driver_->find("text:Moving Your Watch")) << driver_->dumpTree();

  // Away and back: the waiting page comes again.
  driver_->application().resignActive();
  driver_->runUntilIdle();
  EXPECT_FALSE(app_->isInSetupFlow());
  driver_->application().becomeActive();
  ASSERT_TRUE(waitFor([&] { return driver_->find("text:Moving Your Watch") != nullptr; })) << driver_->dumpTree();
  EXPECT_EQ(app_->setupController()->mode(), TRVSetupModeMigration);
  EXPECT_FALSE(ZRAppRegistry::sharedInstance()->getPendingMigrationDevices().empty());
}

// A watch is paired and active here, and a second one of the account, still paired with
// another phone, can move here. The app is its own process, driven by its runner's script
// as the user goes: My Watch's list shows the second watch after the paired one, its
// screen's move row gives the registry the user's consent, the app follows the move to the
// set-up's last page, and the list then shows both watches paired, the moved one active.
class VazudaSecondWatchMigrationProcessTest : public VazudaMigrationIntegrationTest {
 protected:
  bool appInThisProcess() const override { return false; }

  void SetUp() override {
    VazudaMigrationIntegrationTest::SetUp();
    if (HasFatalFailure()) return;
    // The first call starts quellind, which reads the second watch's record from the restore.
    registry_ = platform::registry::ZRPairedDeviceRegistry::create();
    ASSERT_TRUE(first_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "kestrel", "--name", "Kestrel"}))
        << first_.process.readyLine();
    auto applied = quellind::testing::applyDiff(
        *registry_, quellind::testing::pairedRecord(first_.pairingID, first_.bluetoothID, "Kestrel", true, true));
    ASSERT_TRUE(applied.ok()) << applied.error().description();
    ASSERT_TRUE(quellind::testing::eventually([&] { return pairedAndActive(first_.pairingID) == std::pair{true, true}; },
                                              kWait))
        << "the first watch never became the active one";
  }

  void TearDown() override {
    { integration::RunProcess gone = std::move(app_process_); }
    registry_.reset();
    if (first_.process.running()) first_.process.stop();
    VazudaMigrationIntegrationTest::TearDown();
  }

  // Whether the registry daemon holds the device paired (and not archived), and active.
  std::pair<bool, bool> pairedAndActive(const Uuid& pairingID) const {
    auto collection = registry_->getDeviceCollection();
    if (!collection.ok()) return {false, false};
    auto device = (*collection.value().collection)[pairingID];
    if (!device || device->property(reg::ZRDevicePropertyIsArchived).valueOrNull().boolValue()) return {false, false};
    return {device->property(reg::ZRDevicePropertyIsPaired).valueOrNull().boolValue(),
            device->property(reg::ZRDevicePropertyIsActive).valueOrNull().boolValue()};
  }

  // For each dump of the transcript, in order, the identifiers of its table cells in order
  // ("...TableCell (frame) ... #ID").
  static std::vector<std::vector<std::string>> rowsOfTheDumps(const std::string& transcript) {
    std::vector<std::vector<std::string>> dumps;
    constexpr std::string_view kDump = ": dump -> ok\n";
    for (auto at = transcript.find(kDump); at != std::string::npos; at = transcript.find(kDump, at + 1)) {
      const auto end = transcript.find("\nstep ", at);
      auto& rows = dumps.emplace_back();
      for (auto cell = transcript.find("TableCell (", at); cell != std::string::npos && cell < end;
           cell = transcript.find("TableCell (", cell + 1)) {
        const std::string line = transcript.substr(cell, transcript.find('\n', cell) - cell);
        if (const auto hash = line.rfind(" #"); hash != std::string::npos) rows.push_back(line.substr(hash + 2));
      }
    }
    return dumps;
  }

  std::string readFile(const fs::path& file) const {
    auto data = files::readFile(file);
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }

  std::shared_ptr<platform::registry::ZRPairedDeviceRegistry> registry_;
  quellind::testing::Wrist first_;
  integration::RunProcess app_process_;
};

TEST_F(VazudaSecondWatchMigrationProcessTest, MyWatchListsTheSecondWatchAndItsMoveRowMovesItHere) {
  const fs::path work = fs::path(bus_.deviceRoot()) / "test-work";
  fs::create_directories(work);
  const fs::path script = work / "move.txt", errors = work / "move.err";
  std::ofstream(script) << "await text:Kestrel 120\n"
                           "await \"text:Turn On Bluetooth\" 60\n"
                           "alert \"Turn On\"\n"
                           "url vazuda:root=ActiveWatch\n"
                           "await text:Osprey 60\n"
                           "idle\n"
                           "dump\n"
                           "row Osprey\n"
                           "await \"text:Move Watch to This Phone\" 60\n"
                           "row \"Move Watch to This Phone\"\n"
                           "await \"text:Moving Your Watch\" 60\n"
                           "await id:setup.continue 300\n"
                           "tap id:setup.continue\n"
                           "url vazuda:root=ActiveWatch\n"
                           "await text:Osprey 60\n"
                           "idle\n"
                           "dump\n";
  app_process_ = integration::RunProcess::start({VAZUDA_APP_PATH, bus_.deviceRoot(), "--script", script.string()},
                                                {.env = {}, .cwd = {}, .errors = errors, .keepFd = -1});
  ASSERT_GT(app_process_.pid, 0);
  const int status = app_process_.wait(kMoveWait + 3 * kWait);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << "\n" << app_process_.buffer << "\n" << readFile(errors);

  // Offered after the paired watch, and moved at the user's word: the registry paired it
  // here and made it active, and the first watch stays paired.
  const auto dumps = rowsOfTheDumps(app_process_.buffer);
  ASSERT_EQ(dumps.size(), 2u) << app_process_.buffer;
  EXPECT_EQ(dumps[0], (std::vector<std::string>{"ACTIVE_WATCH_ITEM", "MIGRATION_WATCH_ITEM", "PAIR_NEW_WATCH"}))
      << app_process_.buffer;
  EXPECT_EQ(pairedAndActive(pairingID_), (std::pair{true, true}));
  EXPECT_EQ(pairedAndActive(first_.pairingID), (std::pair{true, false})) << "the first watch was let go";
  const auto moved = command("migration status");
  EXPECT_NE(moved.find("challenge=verified"), std::string::npos) << moved;
  EXPECT_NE(moved.find("former-phone=forgotten"), std::string::npos) << moved;
  EXPECT_NE(moved.find("completion=0"), std::string::npos) << moved;
  // The list after the move: both watches paired (so the automatic switch is offered), the
  // first (paired earlier) first, the moved one active, none left to move.
  EXPECT_EQ(dumps[1],
            (std::vector<std::string>{"HOPVANE", "INACTIVE_WATCH_ITEM", "ACTIVE_WATCH_ITEM", "PAIR_NEW_WATCH"}))
      << app_process_.buffer;
}

}  // namespace
}  // namespace vazuda
