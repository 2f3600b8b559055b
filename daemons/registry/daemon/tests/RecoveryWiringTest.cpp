// The recovery component as the daemon wires it.
#include "daemons/registry/daemon/tests/Fixture.h"

#include <algorithm>

#include "daemons/registry/core/recovery/ZRMigrationEntryPoints.h"
#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/core/recovery/ZRStepRecoveryManager.h"
#include "daemons/registry/recovery/ZRRecoveryManager.h"
#include "daemons/registry/core/switching/ZRSwitchingInterfaces.h"
#include "daemons/registry/daemon/wiring/ZRStandInSlotObjects.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "daemons/registry/foundation/transactions/ZRPowerAssertion.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind::testing::recovery_wiring {
namespace {

using namespace platform::registry;
using platform::Array;
using platform::Uuid;
using platform::Value;
namespace steps = ZRRecoverySteps;

const Uuid kA = *Uuid::parse("AAAAAAAA-0000-4000-8000-00000000000A");
const Uuid kB = *Uuid::parse("BBBBBBBB-0000-4000-8000-00000000000B");
const Uuid kBluetoothA = *Uuid::parse("AAAAAAAA-0000-4000-8000-0000000000BA");
const Uuid kBluetoothB = *Uuid::parse("BBBBBBBB-0000-4000-8000-0000000000BB");

// The messaging service's switch, done at once: a switch the daemon starts goes through.
class ImmediateRVXSwitching final : public ZRRVXSwitching {
 public:
  // Completes inside the call, with no error, so a switch does not stay pending on this service.
  void switchActivePairedDevice(const Uuid&, ZRSwitchCompletion completion) override { completion(std::nullopt); }
};

// A test chooses before the start where recovery state comes from: filling activeManager_ hands
// the daemon a manager through a seam, while useStepSlotStore() gives it slot files on disk. The
// migration consent test does neither.
class RecoveryWiringTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    configure_ = [this](ZRRegistryDaemonEnvironment& env) {
      env.seams.switcher = nullptr;  // the daemon's own switcher
      env.rvxSwitching = rvx_;
      // Looked at when the function runs, so a test must fill the member before it starts the
      // daemon. Left null, the environment keeps what it had.
      if (activeManager_) env.seams.activeRecoveryManager = activeManager_;
    };
  }

  // A request as a client's reaches the daemon; the answer stays empty while it waits.
  std::shared_ptr<std::optional<Array>> serve(const std::string& method, Array arguments) {
    // Shared with the reply function, because the answer may come long after serve() has returned.
    // The pointer is never null; the optional inside stays empty until the answer. A second answer
    // would overwrite the first, so this helper cannot show a double reply.
    auto answer = std::make_shared<std::optional<Array>>();
    onQueue([&] { daemon_->serve(method, arguments, [answer](Array values) { *answer = std::move(values); }); });
    return answer;
  }
  // None can mean unanswered, answered with nothing, or answered with a value that is not an
  // error. Where the difference matters, a test looks at the answer itself.
  static std::optional<platform::Error> errorOf(const std::shared_ptr<std::optional<Array>>& answer) {
    if (!*answer || (*answer)->empty()) return std::nullopt;
    return decodeError((**answer)[0]);
  }

  // Asks the process-wide instance, so a fragment that one test failed to release would still show
  // up in the next.
  static bool migrationFragmentHeld() {
    auto names = ZRPowerAssertion::sharedInstance()->snapshot().liveFragmentNames;
    return std::find(names.begin(), names.end(), kZRMigrationFragmentName) != names.end();
  }

  // The slot files live under the device root's state directory.
  void useStepSlotStore() {
    // The order matters: the root must exist before the state directory's path is resolved under
    // it, and that directory before files are stored there. All of it comes before the start, so
    // the launch finds what a test has written.
    deviceRoot_.emplace();
    ASSERT_TRUE(platform::files::createDirectory(ZRDataFilePaths::pathToVeskRegistryStateDirectory(),
                                                 platform::files::Intermediates::Create)
                    .ok());
    slotStore_ = ZRRegistryDaemon::ZRStepSlotStore();
  }
  // The manager the step slot store keeps at that file.
  static std::shared_ptr<ZRRecoveryManager> managerOnDisk(const std::optional<Uuid>& pairingID) {
    // No pairing ID selects the active slot's file; an ID selects the file of that watch's own
    // slot.
    return ZRRecoveryManager::getManagerWithStatePath(
        ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(pairingID), {});
  }
  // Two overloads, since one manager lists its work as steps() and the other as pendingSteps().
  // Both keep the manager's order, so comparisons cover sequence as well as content.
  static std::vector<std::string> classesOf(const ZRStepRecoveryManager& manager) {
    std::vector<std::string> names;
    for (const auto& step : manager.steps()) names.push_back(step->className());
    return names;
  }
  static std::vector<std::string> classesOf(const ZRRecoveryManager& manager) {
    std::vector<std::string> names;
    for (const auto& step : manager.pendingSteps()) names.push_back(step->className());
    return names;
  }

  std::shared_ptr<ZRStepRecoveryManager> activeManager_;
  std::shared_ptr<ImmediateRVXSwitching> rvx_ = std::make_shared<ImmediateRVXSwitching>();
  std::optional<platform::testing::TemporaryDeviceRoot> deviceRoot_;
};

TEST_F(RecoveryWiringTest, BeginMigrationNeedsConsentAndAMigrator) {
  start();
  onQueue([&] {
    // Watch A gets a name but no consent property, which must count as no consent. Watch B
    // consents, and is archived rather than paired.
    daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyAdvertisedName, Value("Watch A")}})));
    daemon_->hlnApplyDiff(setDevice(kB, props({{ZRDevicePropertyMigrationConsent, Value(true)},
                                               {ZRDevicePropertyIsArchived, Value(true)},
                                               {ZRDevicePropertyBluetoothIdentifier, Value(kBluetoothB)}})));
  });

  // Consent is checked before anything is queued or held: the answer is there when serve()
  // returns, and no fragment was taken.
  auto refused = serve("hlnBeginMigrationWithDeviceIDCompletion", {Value(kA)});
  auto error = errorOf(refused);
  ASSERT_TRUE(error) << "refused at once, before the first settle";
  EXPECT_EQ(error->domain(), kZRMigrationErrorDomain);
  EXPECT_EQ(error->code(), kZRMigrationErrorNoConsent);
  EXPECT_FALSE(migrationFragmentHeld());

  // Accepted: it waits for the first settle, holding the fragment and with it the phone awake.
  auto accepted = serve("hlnBeginMigrationWithDeviceIDCompletion", {Value(kB)});
  // Still empty, which tells a waiting request from a refused one.
  EXPECT_FALSE(*accepted);
  EXPECT_TRUE(migrationFragmentHeld());
  EXPECT_NE(ZRPowerAssertion::sharedInstance()->snapshot().assertion, platform::launch::kNoPowerAssertion)
      << "the migration fragment is a set of its own";
  // The first request has not run yet, but it already counts as a migration in progress, so a
  // repeat for the same watch is turned away at once.
  auto second = serve("hlnBeginMigrationWithDeviceIDCompletion", {Value(kB)});
  ASSERT_TRUE(errorOf(second));
  EXPECT_TRUE(errorOf(second)->is(kKXPhoneMigratorErrorDomain, kKXMigrationInProgressCode));

  reportBluetooth();
  keyBag_->unlock();
  clock_.runUntilIdle();
  // The same shared optional that was empty above now holds the outcome.
  error = errorOf(accepted);
  ASSERT_TRUE(error) << "answered once the delayed requests run";
  EXPECT_EQ(error->domain(), ZRPairingErrorDomain);
  EXPECT_EQ(error->code(), kZRPairingErrorInternal) << "no phone migrator: not available";
  // Failure must undo what acceptance took. A fragment left behind would keep the phone awake, and
  // a flag left set would have later migrations refused as already in progress.
  EXPECT_FALSE(migrationFragmentHeld());
  EXPECT_FALSE(daemon_->migrationEntryPoints()->isMigrationInProgress());
  EXPECT_NE(daemon_->deviceCollection()->activeDeviceID(), kB) << "no switch to a watch that no migrator will move";
}

TEST_F(RecoveryWiringTest, ToolStepRequestsReachTheActiveRecoveryManager) {
  activeManager_ = ZRStepRecoveryManager::getManagerWithStatePath(directory_ / "recovery" / "active.plist");
  start();
  const std::string statePath = stateDirectory().string();
  // The first argument is the remove flag: false adds the step, true takes it out, as at the end
  // of this test. Success is an answer with no values, which differs from no answer.
  EXPECT_EQ(*serve("hlnAddRemoveRecoveryStepResetNVRAMBlock", {Value(false)}), std::optional<Array>(Array{}));
  serve("hlnAddRemoveRecoveryStepBackupWithPairingDeviceIDBlock", {Value(false), Value(kA)});
  // The obliterate step only for the daemon's own state directory.
  serve("hlnAddRemoveRecoveryStepObliterateWithStatePathBlock", {Value(false), Value("/tmp/elsewhere")});
  // Of the two obliterate requests only this one matches the daemon's directory, so the list below
  // holds a single obliterate step, in the order of asking.
  serve("hlnAddRemoveRecoveryStepObliterateWithStatePathBlock", {Value(false), Value(statePath)});
  EXPECT_EQ(classesOf(*activeManager_),
            (std::vector<std::string>{steps::kResetNVRAM, steps::kBackup, steps::kObliterate}));
  auto obliterate = activeManager_->stepOfClass(steps::kObliterate);
  // Checks the path carried by the step as well, so the step cannot have come from the request
  // naming another directory.
  const std::string* erased = obliterate->arguments()[steps::kDeviceRegistryStatePathKey].asString();
  ASSERT_TRUE(erased);
  EXPECT_EQ(*erased, statePath);

  auto description = serve("hlnRecoveryDescription", {});
  ASSERT_TRUE(*description);
  const std::string* text = (**description)[0].asString();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(steps::kResetNVRAM), std::string::npos) << *text;
  // The backup step's device ID must appear in the text, not just the names of steps.
  EXPECT_NE(text->find(kA.string()), std::string::npos) << *text;

  // Removal goes by the kind of step; the other two stay, in their old order.
  serve("hlnAddRemoveRecoveryStepResetNVRAMBlock", {Value(true)});
  EXPECT_EQ(classesOf(*activeManager_), (std::vector<std::string>{steps::kBackup, steps::kObliterate}));
}

// A requested unpair of the active slot found at launch runs to its end before the daemon
// settles, and leaves a fresh active slot.
TEST_F(RecoveryWiringTest, StepSlotStoreRunsARequestedUnpairAtLaunchAndSettles) {
  useStepSlotStore();
  auto machine = slotStore_->newStateMachine();
  // The archived machine and the recovery file below both name watch A, and both belong to the
  // active slot.
  machine->state()->setDeviceID(kA);
  ASSERT_TRUE(slotStore_->archiveStateMachine(std::nullopt, *machine));
  auto written = managerOnDisk(std::nullopt);
  written->setDeviceID(kA);
  written->addRecoveryStep(steps::resetNVRAM());
  // Storing a step does not ask for it to be run; this flag does. The next test stores the same
  // reset step without it.
  written->setRecoveryRequested(true);
  ASSERT_TRUE(written->writeRecoveryDatabase());

  startAndSettle();
  auto active = daemon_->activeRecoveryManager();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->deviceID(), std::nullopt) << "the unpaired slot was replaced by a fresh one";
  EXPECT_FALSE(active->containsSteps());
  EXPECT_FALSE(daemon_->delayPairingRequestQueueSuspended()) << "settled";
  // The recovery file has to go with the finished unpair, so a later launch does not find the
  // request again.
  EXPECT_FALSE(platform::files::fileExists(ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(std::nullopt)));
}

TEST_F(RecoveryWiringTest, MigratedAwayNoticeLightensAndRequestsTheUnpairOfThatWatch) {
  useStepSlotStore();
  auto paired = managerOnDisk(kA);
  paired->setDeviceID(kA);
  // Two steps and no request: the stored plan is to ask the watch to unpair and then reset, should
  // an unpair ever be requested.
  paired->addRecoveryStep(steps::remoteUnpair(std::string("Watch A"), kBluetoothA));
  paired->addRecoveryStep(steps::resetNVRAM());
  ASSERT_TRUE(paired->writeRecoveryDatabase());

  startAndSettle();
  onQueue([&] {
    // The notice carries a name and a Bluetooth identifier but no pairing ID, so a record with the
    // same two values must exist to lead to watch A.
    daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyAdvertisedName, Value("Watch A")},
                                               {ZRDevicePropertyBluetoothIdentifier, Value(kBluetoothA)}})));
  });
  // As readiness hands over the link's notice.
  onQueue([&] {
    daemon_->components().migrationEntryPoints->remoteObjectReceivedMigratedAwayWithAdvertisedName(std::string("Watch A"),
                                                                                               kBluetoothA);
  });

  auto onDisk = managerOnDisk(kA);
  // The notice changed two things: the stored steps went from remote unpair plus reset to reset
  // alone, and the recovery is now requested.
  EXPECT_TRUE(onDisk->isRecoveryRequested());
  EXPECT_EQ(classesOf(*onDisk), std::vector<std::string>{steps::kResetNVRAM}) << "the watch is not asked to unpair";
  EXPECT_FALSE(daemon_->delayPairingRequestQueueSuspended()) << "no recovery started that could not end";

  // The cloud's migration request is answered by the daemon's entry points too.
  std::optional<std::int32_t> response;
  onQueue([&] {
    daemon_->components().migrationEntryPoints->remoteObjectReceivedMigrationRequestWithShouldCancel(
        true, [&](std::int32_t code) { response = code; });
  });
  // An empty optional does not equal 0, so this also shows that the callback ran before onQueue()
  // returned.
  EXPECT_EQ(response, 0);
}

}  // namespace
}  // namespace quellind::testing::recovery_wiring
