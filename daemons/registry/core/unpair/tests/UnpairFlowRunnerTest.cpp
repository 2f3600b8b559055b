#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "daemons/registry/core/dialogs/tests/DialogFakes.h"
#include "daemons/registry/election/tests/ElectedStatus.h"
#include "daemons/registry/core/slots/tests/SlotFakes.h"
#include "daemons/registry/core/unpair/ZRUnpairFlowRunner.h"
#include "daemons/registry/core/unpair/ZRUnpairOptions.h"
#include "platform/launch/Transaction.h"
#include "platform/log/CaptureSink.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing::unpair_flow_runner {
namespace {

using platform::Uuid;
namespace files = platform::files;
namespace reg = platform::registry;

const Uuid kActive = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kOther = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const Uuid kThird = *Uuid::parse("33333333-3333-4333-8333-333333333333");

// The flows' peers, put in the context: the active-device assertions, the switcher that
// waits for the test, the alerts, the election and the dialogs that keep the last unpair
// reason.
class FakeFlowPeers final : public ZRSwitcher {
 public:
  void switchActiveDevice(const std::optional<Uuid>& deviceID, bool force, std::uint64_t switchType,
                          std::function<void(const std::optional<platform::Error>&)> completion) override {
    switches.push_back({*deviceID, force, switchType});
    switchCompletions.push_back(std::move(completion));
  }

  // Fills the context the flows read.
  void attach(const std::shared_ptr<ZRDaemonContext>& context, std::shared_ptr<ZRSwitcher> self) {
    context_ = context.get();
    context->election = KXVeskRegistryStatusCodeElection::create(context->queue, {});
    context->seams.switcher = std::move(self);
    context->seams.alertEngine = alerts;
    context->seams.assertions = assertions;
    ZRRegistryDialogsEnvironment dialogs;
    dialogs.queue = context->queue;
    dialogs.context = context;
    dialogs.presenter = presenter;
    dialogs_ = ZRRegistryDialogs::create(std::move(dialogs));
    setStatus(2);
  }
  // The election's outcome.
  void setStatus(std::uint64_t code) { status_.set(*context_->election, code); }


  std::uint64_t lastUnpairReason() const { return dialogs_->lastUnpairReason(); }
  // Where the flows keep the reason of an unpair, as the daemon owns them.
  std::shared_ptr<ZRRegistryDialogs> dialogs_;

  void addRecord(const Uuid& id, bool paired, bool withStore = false) {
    reg::ZRDevicePropertyDiffs properties;
    properties.emplace(reg::ZRDevicePropertyPairingID, reg::ZRDevicePropertyDiffType::set(platform::Value(id)));
    properties.emplace(reg::ZRDevicePropertyIsPaired, reg::ZRDevicePropertyDiffType::set(platform::Value(paired)));
    if (withStore) {
      properties.emplace(reg::ZRDevicePropertyLocalPairingDataStorePath,
                         reg::ZRDevicePropertyDiffType::set(platform::Value(storePathValue)));
    }
    reg::ZRDeviceDiffs devices;
    devices.emplace(id, reg::ZRDeviceDiffType::set(std::move(properties)));
    context_->deviceCollection()->applyDiff(
        reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  }

  struct AssertionCall {
    std::optional<std::string> previous;
    Uuid deviceID;
    std::string processName;
  };
  struct Switch {
    Uuid deviceID;
    bool force;
    std::uint64_t type;
  };
  // The assertions: each take is recorded and answered "assertion-<n>".
  class Assertions final : public ZRLeastAssertions {
   public:
    explicit Assertions(FakeFlowPeers& daemon) : daemon_(daemon) {}
    bool hasActiveAssertion() const override { return daemon_.assertionHeld; }
    std::string takeAssertionForPairingID(const Uuid& deviceID, std::int64_t, const std::string& processName) override {
      daemon_.assertionCalls.push_back({std::exchange(daemon_.released, std::nullopt), deviceID, processName});
      return "assertion-" + std::to_string(daemon_.assertionCalls.size());
    }
    void releaseAssertionWithIdentifier(const std::string& identifier) override { daemon_.released = identifier; }
    void releaseAllAssertions() override {}

   private:
    FakeFlowPeers& daemon_;
  };
  class Alerts final : public ZRLeastAlertEngine {
   public:
    explicit Alerts(std::vector<std::string>& resets) : resets_(resets) {}
    void resetState(const std::string& name) override { resets_.push_back(name); }

   private:
    std::vector<std::string>& resets_;
  };

  std::string storePathValue;
  bool assertionHeld = false;
  // The identifier released before the latest take.
  std::optional<std::string> released;
  std::vector<std::string> resetAlerts;
  std::vector<AssertionCall> assertionCalls;
  std::vector<Switch> switches;
  std::vector<std::function<void(const std::optional<platform::Error>&)>> switchCompletions;
  std::shared_ptr<Assertions> assertions = std::make_shared<Assertions>(*this);
  std::shared_ptr<Alerts> alerts = std::make_shared<Alerts>(resetAlerts);
  std::shared_ptr<FakePresenter> presenter = std::make_shared<FakePresenter>();

 private:
  // The fixture's, which holds this fake as its switcher.
  ZRDaemonContext* context_ = nullptr;
  ElectedStatus status_;
};

std::size_t liveUnpairTransactions() {
  auto names = platform::launch::liveTransactionNames();
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), std::string(kZRUnpairTransactionName)));
}

class UnpairFlowTest : public SlotsTest {
 protected:
  void SetUp() override {
    SlotsTest::SetUp();
    daemon_->attach(context_, daemon_);
    flows_ = std::make_shared<ZRUnpairFlowRunner>(context_, slots_);
    flows_->setDialogs(daemon_->dialogs_);
    daemon_->addRecord(kActive, true);
    daemon_->addRecord(kOther, true);
    installActive(kActive, "paired", {"ZRRecoveryStepRemoteUnpair", "ZRRecoveryStepRVXUnpair"});
    FakeRecoveryManager::writeFile(managerFile(kOther), kOther, {"ZRRecoveryStepRemoteUnpair", "ZRRecoveryStepRVXUnpair"});
  }
  static std::shared_ptr<FakeRecoveryManager> pairedManager(const Uuid& id) {
    return FakeRecoveryManager::getManagerWithStatePath(managerFile(id));
  }
  // The recovery of the active slot has run to its end.
  void finishActiveRecovery() {
    activeManager()->setActive(false);
    activeManager()->setRecoveryRequested(false);
  }

  std::shared_ptr<FakeFlowPeers> daemon_ = std::make_shared<FakeFlowPeers>();
  std::shared_ptr<ZRUnpairFlowRunner> flows_;
};

TEST_F(UnpairFlowTest, ARequestPersistsTheMarkAndRecordsItsReason) {
  struct Case {
    std::uint64_t reason;
    const char* name;
    bool remoteUnpairKept;
  } cases[] = {
      {0, "unexpectedReason0", true},
      {2, "other", true},
      {3, "unpairTriggerFileMissing", false},
      {4, "deviceManagementRestriction", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRecoveryManager::writeFile(managerFile(kOther), kOther, {"ZRRecoveryStepRemoteUnpair", "ZRRecoveryStepRVXUnpair"});
    platform::log::CaptureSink capture;
    int completions = 0;

    onQueue([&] { flows_->unpairDevices({kOther}, c.reason, /*later=*/true, [&] { ++completions; }); });

    EXPECT_EQ(ZRUnpairFlowRunner::unpairReasonString(c.reason), c.name);
    EXPECT_TRUE(capture.containsFormat("Recovering because reason '%@'"));
    EXPECT_EQ(daemon_->lastUnpairReason(), c.reason);
    EXPECT_EQ(daemon_->resetAlerts.back(), "RepeatingAlertPairedWatchDidNotReset");
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(liveUnpairTransactions() == 0);
    EXPECT_TRUE(daemon_->switches.empty());
    // What a restart finds.
    auto persisted = pairedManager(kOther);
    EXPECT_TRUE(persisted->isRecoveryRequested());
    EXPECT_EQ(persisted->steps().front() == "ZRRecoveryStepRemoteUnpair", c.remoteUnpairKept);
    EXPECT_FALSE(flows_->nothingNeedsToBeUnpaired());
  }
  EXPECT_EQ(ZRUnpairFlowRunner::unpairReasonString(7), "unexpectedReason7");
}

// The switch fails (the device's slot cannot be loaded): the slot still active belongs to
// another device, which must not be unpaired in its place; nor is the same switch tried
// again and again.
TEST_F(UnpairFlowTest, AFailedSwitchUnpairsNothingAndIsNotRetriedUntilRequestedAgain) {
  int completions = 0;
  onQueue([&] { flows_->unpairDevices({kOther}, 2, /*later=*/false, [&] { ++completions; }); });
  ASSERT_EQ(daemon_->switchCompletions.size(), 1u);
  onQueue([&] { daemon_->switchCompletions[0](platform::Error("com.orvek.veskregistry.pairingerror", 12345)); });

  EXPECT_EQ(FakeRecoveryManager::recoverCalls, 0);
  EXPECT_FALSE(activeManager()->isRecoveryActive());
  EXPECT_EQ(completions, 1) << "nothing else to unpair: the waiting completion is called";
  EXPECT_FALSE(flows_->unpairAssertion()) << "the unpair's assertion is given back";
  EXPECT_TRUE(flows_->unpairDidNotFinishFor(kOther));
  EXPECT_TRUE(pairedManager(kOther)->isRecoveryRequested()) << "still wanted: the next start tries again";

  bool busy = true;
  onQueue([&] { busy = flows_->unpairIfNeededWithBlock(nullptr); });
  EXPECT_FALSE(busy);
  EXPECT_EQ(daemon_->switches.size(), 1u);
  onQueue([&] { EXPECT_FALSE(flows_->needToUnpairADevice()); });

  // Asked for again, it is tried again.
  onQueue([&] { flows_->unpairDevices({kOther}, 2, /*later=*/false, nullptr); });
  EXPECT_EQ(daemon_->switches.size(), 2u);
}

TEST_F(UnpairFlowTest, ARequestedUnpairRunsThroughAForcedSwitchAndTheActiveRecovery) {
  int completions = 0;
  bool busy = false;
  onQueue([&] { flows_->unpairDevices({kOther}, 2, /*later=*/false, [&] { ++completions; }); });

  ASSERT_EQ(daemon_->switches.size(), 1u);
  EXPECT_EQ(daemon_->switches[0].deviceID, kOther);
  EXPECT_TRUE(daemon_->switches[0].force);
  EXPECT_EQ(daemon_->switches[0].type, 5u);
  ASSERT_EQ(daemon_->assertionCalls.size(), 1u);
  EXPECT_FALSE(daemon_->assertionCalls[0].previous);
  EXPECT_EQ(daemon_->assertionCalls[0].deviceID, kOther);
  EXPECT_EQ(daemon_->assertionCalls[0].processName, "VeskRegistry.unpair");
  EXPECT_EQ(flows_->unpairAssertion(), "assertion-1");
  EXPECT_EQ(completions, 0);
  EXPECT_FALSE(liveUnpairTransactions() == 0);

  // The switch is made: the active slot's recovery runs.
  onQueue([&] { daemon_->switchCompletions[0](std::nullopt); });
  EXPECT_EQ(FakeRecoveryManager::recoverCalls, 1);
  EXPECT_TRUE(activeManager()->isRecoveryActive());

  // Called again while the recovery runs: busy, and the completion keeps waiting.
  platform::log::CaptureSink capture;
  int laterCompletions = 0;
  onQueue([&] { busy = flows_->unpairIfNeededWithBlock([&] { ++laterCompletions; }); });
  EXPECT_TRUE(busy);
  EXPECT_TRUE(capture.containsFormat("Skipping redundant call to unpairIfNeededWithBlock: because we're already unpairing"));
  EXPECT_EQ(flows_->waitingCompletionCount(), 2u);

  // The recovery ended (without a switch, the other device's mark is still set here, so
  // clear it as its recovery would have) and the daemon settles.
  finishActiveRecovery();
  auto other = pairedManager(kOther);
  other->setRecoveryRequested(false);
  ASSERT_TRUE(other->writeRecoveryDatabase());
  std::vector<int> order;
  bool calledBeforeReturn = false;
  onQueue([&] {
    busy = flows_->unpairIfNeededWithBlock([&] { order.push_back(3); });
    calledBeforeReturn = completions != 0;
  });
  EXPECT_FALSE(busy);
  EXPECT_FALSE(calledBeforeReturn);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(laterCompletions, 1);
  EXPECT_EQ(order, std::vector<int>{3});
  EXPECT_TRUE(liveUnpairTransactions() == 0);
  EXPECT_EQ(flows_->waitingCompletionCount(), 0u);
}

TEST_F(UnpairFlowTest, WaitingCompletionsAreCalledInTheOrderGiven) {
  std::vector<int> order;
  daemon_->setStatus(3);
  onQueue([&] {
    flows_->unpairIfNeededWithBlock([&] { order.push_back(1); });
    flows_->unpairIfNeededWithBlock([&] { order.push_back(2); });
  });
  EXPECT_TRUE(order.empty());
  daemon_->setStatus(2);
  onQueue([&] { flows_->unpairIfNeededWithBlock([&] { order.push_back(3); }); });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(UnpairFlowTest, AnEmptyRequestStillCompletesOnceNothingIsRequested) {
  bool completed = false;
  onQueue([&] { flows_->unpairDevices({}, 2, /*later=*/false, [&] { completed = true; }); });
  EXPECT_TRUE(completed);
  EXPECT_EQ(daemon_->lastUnpairReason(), 0u);
  EXPECT_TRUE(daemon_->switches.empty());
  EXPECT_TRUE(liveUnpairTransactions() == 0);
}

TEST_F(UnpairFlowTest, NoUnpairStartsWhileTheDaemonIsBusy) {
  struct Case {
    const char* name;
    std::uint64_t status;
    bool assertion;
    bool starts;
  } cases[] = {
      {"invalid", 0, false, true},   {"ready", 2, false, true},      {"unpairing", 5, false, true},
      {"pairing", 1, false, false},  {"switching", 3, false, false}, {"migrating", 4, false, false},
      {"assertion held", 2, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flows_ = std::make_shared<ZRUnpairFlowRunner>(context_, slots_);
    flows_->setDialogs(daemon_->dialogs_);
    daemon_->switches.clear();
    daemon_->setStatus(c.status);
    daemon_->assertionHeld = c.assertion;
    FakeRecoveryManager::writeFile(managerFile(kOther), kOther, {"step"}, /*requested=*/true);
    bool busy = false;
    int completions = 0;
    onQueue([&] { busy = flows_->unpairIfNeededWithBlock([&] { ++completions; }); });
    EXPECT_TRUE(busy);
    EXPECT_EQ(daemon_->switches.size(), c.starts ? 1u : 0u);
    EXPECT_EQ(completions, 0);
  }
}

TEST_F(UnpairFlowTest, AnActiveRequestWithoutADeviceRecoversAndAnswersNotBusy) {
  installActive(std::nullopt, "unpaired", {"step"});
  activeManager()->setRecoveryRequested(true);
  bool busy = true;
  bool completed = false;
  onQueue([&] { busy = flows_->unpairIfNeededWithBlock([&] { completed = true; }); });
  EXPECT_FALSE(busy);
  EXPECT_EQ(FakeRecoveryManager::recoverCalls, 1);
  EXPECT_TRUE(completed);
  EXPECT_TRUE(daemon_->switches.empty());
}

TEST_F(UnpairFlowTest, TheActiveDevicesRequestUnpairsItWithoutLookingFurther) {
  onQueue([&] { flows_->unpairDevices({kActive}, 0, /*later=*/true, {}); });
  EXPECT_TRUE(activeManager()->isRecoveryRequested());
  bool busy = false;
  onQueue([&] { busy = flows_->unpairIfNeededWithBlock({}); });
  EXPECT_TRUE(busy);
  ASSERT_EQ(daemon_->switches.size(), 1u);
  EXPECT_EQ(daemon_->switches[0].deviceID, kActive);
  // A second unpair replaces the assertion of the first.
  onQueue([&] { flows_->unpairIfNeededWithBlock({}); });
  ASSERT_EQ(daemon_->assertionCalls.size(), 2u);
  EXPECT_EQ(daemon_->assertionCalls[1].previous, "assertion-1");
  EXPECT_EQ(flows_->takeUnpairAssertion(), "assertion-2");
  EXPECT_FALSE(flows_->unpairAssertion());
}

TEST_F(UnpairFlowTest, NeedToUnpairCachesNothingUntilTheNextRequest) {
  bool need = true;
  onQueue([&] { need = flows_->needToUnpairADevice(); });
  EXPECT_FALSE(need);
  EXPECT_TRUE(flows_->nothingNeedsToBeUnpaired());

  // A mark written behind the flows' back is not seen while the cache holds...
  FakeRecoveryManager::writeFile(managerFile(kOther), kOther, {"step"}, /*requested=*/true);
  onQueue([&] { need = flows_->needToUnpairADevice(); });
  EXPECT_FALSE(need);
  // ...and a request clears it.
  onQueue([&] {
    flows_->unpairDevices({kThird}, 2, /*later=*/true, {});
    need = flows_->needToUnpairADevice();
  });
  EXPECT_TRUE(need);
}

TEST_F(UnpairFlowTest, UnpairingEverythingTakesThePairedRecordsInCollectionOrder) {
  daemon_->addRecord(kThird, false);
  daemon_->setStatus(3);  // hold the run so only the requests are seen
  onQueue([&] { flows_->unpairEverythingBecause(4, {}); });
  EXPECT_TRUE(activeManager()->isRecoveryRequested());
  EXPECT_TRUE(pairedManager(kOther)->isRecoveryRequested());
  EXPECT_FALSE(files::fileExists(managerFile(kThird)));
  EXPECT_EQ(daemon_->lastUnpairReason(), 4u);
}

TEST_F(UnpairFlowTest, SharingDataIsDeletedOnlyUnderTheFixedStoreDirectory) {
  // A record whose store path points elsewhere (a peer may set it) must not steer the removal.
  const auto elsewhere = ZRDataFilePaths::libraryDirectory() / "Elsewhere";
  const auto decoy = elsewhere / "com.orvek.sharing";
  ASSERT_TRUE(files::createDirectory(decoy, files::Intermediates::Create).ok());
  daemon_->storePathValue = elsewhere.string();
  daemon_->addRecord(kThird, true, /*withStore=*/true);
  const auto sharing = ZRUnpairFlowRunner::localPairingStorePath(kThird) / "com.orvek.sharing";
  ASSERT_TRUE(files::createDirectory(sharing, files::Intermediates::Create).ok());
  ASSERT_TRUE(files::createDirectory(ZRUnpairFlowRunner::localPairingStorePath(kOther) / "com.orvek.sharing",
                                     files::Intermediates::Create)
                  .ok());

  onQueue([&] {
    flows_->deleteSharingPathWithPairingID(kThird);
    flows_->deleteSharingPathWithPairingID(kOther);  // its record names no store
  });

  EXPECT_FALSE(files::fileExists(sharing));
  EXPECT_TRUE(files::fileExists(ZRUnpairFlowRunner::localPairingStorePath(kThird)));
  EXPECT_TRUE(files::fileExists(decoy));
  EXPECT_TRUE(files::fileExists(ZRUnpairFlowRunner::localPairingStorePath(kOther) / "com.orvek.sharing"));
  EXPECT_EQ(ZRUnpairFlowRunner::localPairingStorePath(kThird),
            files::devicePath("/var/mobile/Library/DeviceRegistry/33333333-3333-4333-8333-333333333333"));
}

// With no options, or an obliterate option that is not a number, the wrist device is
// erased: the default is destructive by design, and a client must ask to keep its data.
TEST(UnpairOptionsTest, FlagsFromOptionsAndEntitlements) {
  using platform::Dictionary;
  using platform::Value;
  auto dict = [](std::initializer_list<std::pair<const char*, Value>> entries) {
    Dictionary d;
    for (const auto& [k, v] : entries) d.set(k, v);
    return Value(d);
  };
  const char* esim = "BDE85C67-0FDD-4A95-A9B9-3CB5DD0C06A2";
  ZRUnpairEntitlements none;
  ZRUnpairEntitlements all{true, true};
  struct Case {
    const char* name;
    Value options;
    ZRUnpairEntitlements entitlements;
    ZRUnpairFlags expected;
    bool logsMissingEntitlement;
  } cases[] = {
      {"no options", Value(), none, {true, false, false}, false},
      {"empty options", dict({}), none, {true, false, false}, false},
      {"not a dictionary", Value("obliterate"), none, {true, false, false}, false},
      {"obliterate false", dict({{"obliterate", false}}), none, {false, false, false}, false},
      {"obliterate 0", dict({{"obliterate", 0}}), none, {false, false, false}, false},
      {"obliterate as text", dict({{"obliterate", "no"}}), none, {true, false, false}, false},
      {"other key only", dict({{"unrelated", 1}}), none, {true, false, false}, false},
      {"brick without entitlement", dict({{"brick", true}}), none, {true, false, false}, true},
      {"brick with entitlement", dict({{"brick", true}}), all, {true, true, false}, false},
      {"brick as text", dict({{"brick", "yes"}}), all, {true, false, false}, false},
      {"eSIM without entitlement", dict({{esim, 1}}), none, {true, false, false}, true},
      {"eSIM with entitlement", dict({{esim, 1}, {"obliterate", false}}), all, {false, false, true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::log::CaptureSink capture;
    EXPECT_EQ(ZRUnpairFlagsFromOptions(c.options, c.entitlements, "/Applications/Settings"), c.expected);
    EXPECT_EQ(capture.containsFormat("%{public}@ needs entitlement %@ to enable %@"), c.logsMissingEntitlement);
  }
}

}  // namespace
}  // namespace quellind::testing::unpair_flow_runner
