// The daemon with its real slots, unpair flow runner and unpair trigger file, over slot
// files in a temporary device root.
#include "daemons/registry/core/slots/tests/SlotFakes.h"
#include "daemons/registry/daemon/tests/Fixture.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "platform/base/UserDefaults.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind::testing::component_wiring {
namespace {

using namespace platform::registry;
using platform::Uuid;
using platform::Value;

const Uuid kA = *Uuid::parse("AAAAAAAA-0000-4000-8000-000000000001");

// Only the leaves are fakes here: state machines, recovery managers and the switcher. The paths
// and the trigger file are real files under `deviceRoot_`, so a test can check the daemon's work
// by reading the same paths.
class ComponentWiringTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    freshDeviceRoot();
    // The store makes a machine from the first factory and finds a recovery manager by its file
    // path with the second. `unpairRequested` uses the same path lookup, which is how it sees the
    // managers the daemon marked.
    slotStore_ = std::make_shared<ZRDataFileSlotStore<FakeStateMachine>>(
        [] { return std::make_shared<FakeStateMachine>(); },
        [](const std::filesystem::path& path) { return FakeRecoveryManager::getManagerWithStatePath(path); });
    assertionQueue_ = platform::dispatch::Queue::serial("assertions");
  }

  void freshDeviceRoot() {
    // The counter is static and outlives each test, so it is zeroed with every new root; exact
    // counts such as `recoverCalls == 1` depend on that.
    FakeRecoveryManager::recoverCalls = 0;
    deviceRoot_.reset();
    deviceRoot_.emplace();
    // The slot files live in the device root's state directory, which the daemon makes
    // only where its environment says.
    ASSERT_TRUE(platform::files::createDirectory(ZRDataFilePaths::pathToVeskRegistryStateDirectory(),
                                                 platform::files::Intermediates::Create)
                    .ok());
  }

  static bool unpairRequested(const Uuid& id) {
    auto manager =
        FakeRecoveryManager::getManagerWithStatePath(ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(id));
    return manager->isRecoveryRequested();
  }
  // The id, the force flag and the type must all match, so a switch to the same device for another
  // reason does not count.
  bool switchedForUnpair(const Uuid& id) const {
    return std::any_of(switcher_->calls.begin(), switcher_->calls.end(), [&](const RecordingSwitcher::Call& call) {
      return call.id == id && call.force && call.type == kZRSwitchTypeForcedBeforeUnpair;
    });
  }
  std::string unpairAssertionFor(const Uuid& id) const { return std::string(kZRUnpairAssertionProcessName) + ":" + id.string(); }

  // A paired, non-migratable device with a trigger file written under `writtenHash`, then a
  // start whose helper answers `hashAtStart` (nothing: no answer).
  void startPairedWithTriggerFile(platform::Data writtenHash, std::optional<platform::Data> hashAtStart) {
    startWithRecords({{kA, props({{ZRDevicePropertyIsPaired, Value(true)}})}},
                     [&] { root_->hash = writtenHash; });
    onQueue([&] { daemon_->unpairTriggerFile()->createUnpairTriggerFile(true); });
    // Read before the restart, because the restore check of the second start may rewrite the file.
    writtenTriggerFile_ = *platform::files::readFile(ZRDataFilePaths::_pathToUnpairTriggerFile());
    // The device root is left alone, so the second start finds the trigger file of the first and
    // judges it against the new hash.
    restartWith([&] { root_->hash = hashAtStart; });
    reportBluetooth();
  }

  // Optional so that one test can drop its root and start on an empty one, as the restore cases
  // do.
  std::optional<TemporaryDeviceRoot> deviceRoot_;
  platform::Data writtenTriggerFile_;
};

TEST_F(ComponentWiringTest, RestoreCheckActsOnlyOnAMissingTriggerFile) {
  // The other restore's hash is also 32 bytes long, so the second case differs from this one in
  // content and not in length.
  const platform::Data marker(32, 7);
  struct Case {
    const char* name;
    std::optional<platform::Data> hashAtStart;
    bool expectUnpair;
  };
  const Case cases[] = {
      {"same restore: present", marker, false},
      {"another restore: missing", platform::Data(32, 9), true},
      {"helper gives no answer: unknown, devices kept", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second case leaves an unpair request under its root; without a new root the third case
    // could find that request and fail.
    freshDeviceRoot();
    startPairedWithTriggerFile(marker, c.hashAtStart);
    // Proves that the helper was asked, which separates "asked, no answer" in the third case from
    // a check that never ran.
    EXPECT_GT(root_->backupHashCalls, 0);
    EXPECT_EQ(unpairRequested(kA), c.expectUnpair);
    EXPECT_EQ(switchedForUnpair(kA), c.expectUnpair);
    EXPECT_TRUE((*daemon_->deviceCollection())[kA]->isPaired()) << "the record goes only when the recovery ends";
    auto triggerFile = platform::files::readFile(ZRDataFilePaths::_pathToUnpairTriggerFile());
    ASSERT_TRUE(triggerFile.ok());
    // Without an answer the file is neither rewritten nor deleted on a guess.
    if (!c.hashAtStart) {
      EXPECT_EQ(*triggerFile, writtenTriggerFile_);
    }
  }
}

TEST_F(ComponentWiringTest, RequestedUnpairRunsAtTheNextSettleAndItsAssertionGoesWithTheRecovery) {
  // An empty hash is still an answer, unlike `std::nullopt`. Both starts give the same one, so the
  // file matches and the launch unpairs nothing.
  startPairedWithTriggerFile(platform::Data{}, platform::Data{});
  auto runner = daemon_->unpairFlowRunner();
  ASSERT_TRUE(runner);
  EXPECT_TRUE(runner->nothingNeedsToBeUnpaired()) << "the first settle found nothing to unpair";
  EXPECT_FALSE(switchedForUnpair(kA));

  // A later unpair only marks the device's recovery manager, on disk.
  onQueue([&] { daemon_->context()->seams.unpairFlows->unpairDevices({kA}, 0, true); });
  EXPECT_TRUE(unpairRequested(kA));
  EXPECT_FALSE(switchedForUnpair(kA));

  // The settle is what acts on the mark: it switches to the device by force, starts the recovery
  // and takes the assertion.
  onQueue([&] { daemon_->onIdleSettleState(); });
  EXPECT_TRUE(switchedForUnpair(kA));
  EXPECT_EQ(FakeRecoveryManager::recoverCalls, 1);
  ASSERT_EQ(runner->unpairAssertion(), unpairAssertionFor(kA));
  // The runner's own note and the list of live assertions are checked separately, so an assertion
  // that is noted but not held, or held twice, fails.
  EXPECT_EQ(assertions_->live, std::vector<std::string>{unpairAssertionFor(kA)});

  onQueue([&] { daemon_->recoveryManagerDidEndRecovery(); });
  EXPECT_FALSE(runner->unpairAssertion().has_value());
  EXPECT_TRUE(assertions_->live.empty());
}

TEST_F(ComponentWiringTest, InstalledSlotsBecomeTheActiveObjectsAndARecoveryRunsTheUnpairCheckAgain) {
  startAndSettle();
  EXPECT_NE(daemon_->activeMachine(), machine_) << "the slot's machine replaced the start-up one";
  ASSERT_TRUE(daemon_->activeMachine());
  EXPECT_TRUE(daemon_->activeMachine()->isUnpaired());
  ASSERT_TRUE(daemon_->activeRecoveryManager());
  EXPECT_FALSE(daemon_->activeRecoveryManager()->containsSteps());

  auto runner = daemon_->unpairFlowRunner();
  // (A client's unpair reopens it too: the pairing component's test shows it.)
  ASSERT_TRUE(runner->nothingNeedsToBeUnpaired());
  // Counted as a difference, so recoveries run during the launch do not matter.
  const int recoversBefore = FakeRecoveryManager::recoverCalls;
  // No settle follows here, unlike the unpair of a listed device in the test above; the recovery
  // has to start from this call alone.
  onQueue([&] { daemon_->startRecovery(); });
  // The check looks again at once: the active slot's requested recovery starts.
  EXPECT_TRUE(daemon_->activeRecoveryManager()->isRecoveryRequested());
  EXPECT_EQ(FakeRecoveryManager::recoverCalls, recoversBefore + 1) << "startRecovery";
}

// Shows nothing; records each dialog and lets the test answer it.
class RecordingPresenter final : public ZRDialogPresenter {
 public:
  struct Shown final : ZRShownDialog {
    void cancel() override {}
  };
  // Handlers are kept in order of creation, so their number is the number of dialogs made and
  // `handlers[0]` answers the first.
  Creation createDialog(const platform::alerts::AlertRequest&, ZRDialogResponseHandler handler) override {
    handlers.push_back(std::move(handler));
    return Creation{std::make_shared<Shown>(), 0};
  }
  std::vector<ZRDialogResponseHandler> handlers;
};

class NoLauncher final : public ZRApplicationLauncher {
 public:
  void openApplication(const std::string&, const std::string&, bool) override {}
};

TEST_F(ComponentWiringTest, DialogsRestoreTheLastUnpairAlertAndTakeTheDialogOperations) {
  {
    // The values must be stored before the daemon starts, since it restores them during the
    // launch. The writer is gone by then, and a second object serves the daemon.
    platform::UserDefaults writer;
    ASSERT_TRUE(writer.setAppValue(kZRLastUnpairReasonKey, Value(std::uint64_t{4}), kZRDialogsDefaultsDomain).ok());
    // An alert already dismissed would not be shown again, so the flag is stored as false to get
    // the dialog checked below.
    ASSERT_TRUE(writer.setAppValue(kZRLastUnpairAlertDismissedKey, Value(false), kZRDialogsDefaultsDomain).ok());
  }
  platform::UserDefaults defaults;
  auto presenter = std::make_shared<RecordingPresenter>();
  dialogsEnv_.emplace();
  dialogsEnv_->presenter = presenter;
  dialogsEnv_->launcher = std::make_shared<NoLauncher>();
  dialogsEnv_->defaults = &defaults;
  startAndSettle();

  auto dialogs = daemon_->dialogs();
  ASSERT_TRUE(dialogs);
  EXPECT_EQ(dialogs->lastUnpairReason(), 4u) << "restored when the state machine was initialised";
  EXPECT_EQ(dialogs->shownDialogKind(), std::optional<std::uint64_t>(ZRRunVazudaDialogKindManagedConfigurationUnpaired));
  ASSERT_EQ(presenter->handlers.size(), 1u);
  ASSERT_TRUE(daemon_->pairingReports());
  EXPECT_TRUE(daemon_->pairingReports()->isPairedCounterTimerStarted()) << "is-paired counters set at start-up";

  // The answer dismisses the alert, so the set-up-done reminder shows nothing more, and the
  // dialog operations no longer reach the operations the daemon was given.
  presenter->handlers[0](ZRDialogResponseDefault);
  // The handler's effect is queued, so the dismissal can be read only after the queues have run.
  clock_.runUntilIdle();
  EXPECT_TRUE(dialogs->lastUnpairAlertDismissed());
  onQueue([&] { daemon_->handleNotifyEvent(ZRRegistryDaemon::kSetupDoneNotification); });
  // One second past the reminder's delay, so a reminder still pending would have fired before the
  // counts are read.
  clock_.advance(ZRRegistryDaemon::kLastUnpairAlertDelaySeconds + 1);
  EXPECT_EQ(presenter->handlers.size(), 1u);
  EXPECT_EQ(std::count(journal_->begin(), journal_->end(), "lastUnpairAlert"), 0);
  EXPECT_EQ(std::count(journal_->begin(), journal_->end(), "redisplayDialog"), 0);
}

}  // namespace
}  // namespace quellind::testing::component_wiring
