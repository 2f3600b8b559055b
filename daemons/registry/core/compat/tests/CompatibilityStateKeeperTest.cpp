#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/compat/ZRCompatibilityStateKeeper.h"
#include "daemons/registry/core/properties/ZRPropertyExchange.h"
#include "daemons/registry/seams/ZRLeastSeams.h"
#include "daemons/registry/seams/testing/ZRSeamFakes.h"
#include "daemons/registry/seams/ZRStateMachineState.h"
#include "daemons/registry/core/sync-status/ZRPrognelSyncNotifier.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/CaptureSink.h"
#include "platform/messaging/RVXTypes.h"

namespace quellind::testing {
namespace compatibility_state_keeper_test {
namespace {

using platform::Uuid;
namespace reg = platform::registry;
namespace proto = registry::protocol;
constexpr std::int64_t kAbsent = platform::messaging::kRVXVersionAbsent;

const Uuid kPairing = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kBluetooth = *Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const Uuid kOtherBluetooth = *Uuid::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");

// The active machine, with the state record the keeper reads and writes.
std::shared_ptr<FakeActiveMachine> makeMachine() {
  auto machine = std::make_shared<FakeActiveMachine>();
  machine->record.setDeviceID(kPairing);
  machine->record.setCompatibilityState(4);
  machine->record.setRemotePairingVersion(9);
  return machine;
}
void setPaired(FakeActiveMachine& machine, bool paired) {
  machine.record.setCurrentStateName(paired ? std::optional<std::string>(ZRStateMachineState::kPaired) : std::nullopt);
}

class FakeSyncAdvisor final : public ZRLeastSyncAdvisor {
 public:
  explicit FakeSyncAdvisor(std::vector<std::string>& calls) : calls_(calls) {}
  void setCompatibilityState(std::uint16_t state) override { calls_.push_back("advisor " + std::to_string(state)); }

 private:
  std::vector<std::string>& calls_;
};

class FakeSyncNotices final : public ZRLocalSyncNoticeSink {
 public:
  explicit FakeSyncNotices(std::vector<std::string>& calls) : calls_(calls) {}
  void initialLocalSyncStarted() override {}
  void initialLocalSyncCompleted() override { calls_.push_back("prognel"); }
  void localPairingReunionSyncStarted() override {}
  void localPairingReunionSyncCompleted() override {}

 private:
  std::vector<std::string>& calls_;
};

// The property exchange's side: what goes out over the class-C link.
class FakePropertyLink final : public ZRPropertyLink {
 public:
  struct Sent {
    proto::ZRPropertyDictionary properties;
    bool all;
  };
  bool hasConnectedDefaultPairedDevice() override { return true; }
  void sendPropertyChanges(const proto::ZRPropertyDictionary& properties, bool all, const Uuid&,
                           std::function<void(bool)> sentBlock) override {
    sent.push_back({properties, all});
    if (sentBlock) sentBlock(true);
  }
  void sendPropertyRequestWithTimeout(std::optional<double>, const Uuid&,
                                      std::function<void(const std::optional<proto::ZRPropertyDictionary>&)>) override {}
  void sendPropertyResponseWithTimeout(std::optional<double>, const proto::ZRPropertyDictionary&,
                                       const ZRRemoteObjectMessagePtr&, std::function<void(bool)>) override {}
  std::vector<Sent> sent;
};

class NoLocalProperties final : public ZRLocalPropertySource {
 public:
  void registerForNotifications() override {}
  void unregisterFromNotifications() override {}
  void refreshPropertyCache() override {}
  void pollProperties() override {}
  proto::ZRPropertyDictionary properties() override { return {}; }
};

class ExchangeHost final : public ZRPropertyExchangeDelegate {
 public:
  bool isDeviceUnlocked() override { return true; }
  void whenChangesSaved(std::function<void()> block) override { block(); }
};

class FakeLink final : public ZRClassDTrafficLink {
 public:
  std::shared_ptr<ZRImmutableRVXDevice> defaultPairedDevice() const override { return device; }
  void updateTrafficClassesWithClasses(std::shared_ptr<ZRRemoteObjectTrafficClasses> classes) override {
    installed.push_back(*classes);
  }
  void sendPairingModeRequest(ZRCompatibilityState mode, const Uuid& to) override {
    sent.push_back({mode, to, platform::Date::now().secondsSinceReferenceDate});
  }
  const void* identity() const override { return this; }

  struct Sent {
    ZRCompatibilityState mode;
    Uuid to;
    double at;
  };
  std::shared_ptr<ZRImmutableRVXDevice> device;
  std::vector<ZRRemoteObjectTrafficClasses> installed;
  std::vector<Sent> sent;
};

// The daemon's own settling state.
class FakeDelegate final : public ZRCompatibilityDelegate {
 public:
  explicit FakeDelegate(std::vector<std::string>& calls) : calls_(calls) {}
  void saveZRState() override { calls_.push_back("save"); }
  void queueOnIdleSettleState() override { calls_.push_back("settle"); }
  void holdNotIdleTransaction() override { calls_.push_back("notIdle"); }
  bool hasRecoveryStatusCodeVote() override { return recoveryVote; }
  void castRecoveryStatusCodeVote() override {
    recoveryVote = true;
    calls_.push_back("recoveryVote");
  }
  void dropPairingStatusCodeVoteAndTransaction() override { calls_.push_back("dropPairing"); }

  bool recoveryVote = false;

 private:
  std::vector<std::string>& calls_;
};

std::shared_ptr<ZRImmutableRVXDevice> peer(std::int64_t maxVersion, std::int64_t protocolVersion,
                                           std::optional<Uuid> uuid = kBluetooth) {
  platform::messaging::RVXDevice::Fields fields;
  fields.nsuuid = uuid;
  fields.isDefaultPairedDevice = true;
  fields.maxCompatibilityVersion = maxVersion;
  fields.pairingProtocolVersion = protocolVersion;
  return std::make_shared<ZRImmutableRVXDevice>(std::make_shared<platform::messaging::RVXDevice>(fields));
}

class CompatibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_->queue = queue_;
    context_->election = KXVeskRegistryStatusCodeElection::create(queue_, {});
    setStatus(2);
    context_->seams.activeMachine = machine_;
    context_->seams.activeRecoveryManager = recovery_;
    context_->seams.syncAdvisor = std::make_shared<FakeSyncAdvisor>(calls_);
    syncNotifier_ = std::make_shared<ZRPrognelSyncNotifier>(std::make_shared<FakeSyncNotices>(calls_));
    propertyExchange_ = ZRPropertyExchange::create(queue_, std::make_shared<NoLocalProperties>(), propertyLink_,
                                                            context_, exchangeHost_);
    freshHistory();
    addActiveRecord(kBluetooth);
    keeper_ = std::make_shared<ZRCompatibilityStateKeeper>(context_, versions_, delegate_);
    keeper_->setPeers({syncNotifier_, propertyExchange_});
    keeper_->setClassDLink(link_);
  }

  // Beside a standing Ready vote (the lowest rank), so that a lone Switching vote counts too.
  void setStatus(std::uint64_t status) {
    queue_->async([&] {
      if (!readyVote_) readyVote_ = context_->election->newStatusCodeVote(ZRPairedDeviceRegistryStatusCodeReady);
      statusVote_.reset();
      statusVote_ = context_->election->newStatusCodeVote(status);
    });
    clock_.runUntilIdle();
  }
  void freshHistory() { context_->history = reg::ZRDeviceCollectionHistory::create(); }
  // An active record, with a Bluetooth identifier when one is given.
  void addActiveRecord(std::optional<Uuid> bluetoothID) {
    reg::ZRDevicePropertyDiffs properties;
    properties.emplace(reg::ZRDevicePropertyIsActive, reg::ZRDevicePropertyDiffType::set(platform::Value(true)));
    if (bluetoothID) {
      properties.emplace(reg::ZRDevicePropertyBluetoothIdentifier,
                         reg::ZRDevicePropertyDiffType::set(platform::Value(*bluetoothID)));
    }
    reg::ZRDeviceDiffs devices;
    devices.emplace(kPairing, reg::ZRDeviceDiffType::set(std::move(properties)));
    context_->deviceCollection()->applyDiff(
        reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  }

  template <typename Fn>
  auto onQueue(Fn fn) {
    using R = decltype(fn());
    if constexpr (std::is_void_v<R>) {
      queue_->async(fn);
      clock_.runUntilIdle();
    } else {
      std::optional<R> result;
      queue_->async([&] { result = fn(); });
      clock_.runUntilIdle();
      return *result;
    }
  }

  platform::dispatch::testing::ManualClock clock_{1'000'000'000.0};
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("registry");
  std::shared_ptr<reg::ZRPairingCompatibilityVersionInfo> versions_ =
      std::make_shared<reg::ZRPairingCompatibilityVersionInfo>(9, 8, 6, false);
  std::vector<std::string> calls_;
  std::shared_ptr<ZRDaemonContext> context_ = std::make_shared<ZRDaemonContext>();
  std::shared_ptr<KXVeskRegistryStatusCodeVote> readyVote_;
  std::shared_ptr<KXVeskRegistryStatusCodeVote> statusVote_;
  std::shared_ptr<FakeActiveMachine> machine_ = makeMachine();
  std::shared_ptr<FakeActiveRecoveryManager> recovery_ = std::make_shared<FakeActiveRecoveryManager>();
  std::shared_ptr<FakeLink> link_ = std::make_shared<FakeLink>();
  std::shared_ptr<FakePropertyLink> propertyLink_ = std::make_shared<FakePropertyLink>();
  std::shared_ptr<ExchangeHost> exchangeHost_ = std::make_shared<ExchangeHost>();
  std::shared_ptr<FakeDelegate> delegate_ = std::make_shared<FakeDelegate>(calls_);
  std::shared_ptr<ZRPrognelSyncNotifier> syncNotifier_;
  std::shared_ptr<ZRPropertyExchange> propertyExchange_;
  std::shared_ptr<ZRCompatibilityStateKeeper> keeper_;
};

TEST_F(CompatibilityTest, DaemonStateFollowsTheStatusCodeAndTheMachine) {
  struct Case {
    const char* name;
    std::uint64_t status;
    bool machine, invalidated, device;
    ZRCompatibilityState machineState, expected;
  } cases[] = {
      {"ready, normal", 2, true, false, true, 4, 4},
      {"machine state 0 with a device", 2, true, false, true, 0, 1},
      {"pairing, configure", 1, true, false, true, 3, 3},
      {"switching", 3, true, false, true, 4, 0},
      {"unpairing", 5, true, false, true, 4, 0},
      {"invalidated machine", 2, true, true, true, 4, 0},
      {"no device", 2, true, false, false, 4, 0},
      {"no machine", 2, false, false, false, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setStatus(c.status);
    auto machine = c.machine ? makeMachine() : nullptr;
    if (c.machine) {
      machine->isInvalidated = c.invalidated;
      machine->record.setDeviceID(c.device ? std::optional<Uuid>(kPairing) : std::nullopt);
      machine->record.setCompatibilityState(c.machineState);
    }
    context_->seams.activeMachine = machine;
    EXPECT_EQ(onQueue([&] { return keeper_->compatibilityState(); }), c.expected);
  }
}

TEST_F(CompatibilityTest, VersionStateOfAPeer) {
  struct Case {
    const char* name;
    std::int64_t maxVersion, protocolVersion;
    std::optional<Uuid> peerUUID;
    bool activeHasBluetoothID;
    ZRCompatibilityState expected;
  } cases[] = {
      {"at the minimum", 8, kAbsent, kBluetooth, true, 4},
      {"at the maximum", 9, kAbsent, kBluetooth, true, 4},
      {"below the minimum", 7, kAbsent, kBluetooth, true, 2},
      {"above the maximum", 10, kAbsent, kBluetooth, true, 2},
      {"protocol version when the maximum is absent", kAbsent, 9, kBluetooth, true, 4},
      {"maximum wins over the protocol version", 7, 9, kBluetooth, true, 2},
      {"both absent", kAbsent, kAbsent, kBluetooth, true, 0},
      {"another device than the active one", 9, kAbsent, kOtherBluetooth, true, 1},
      {"peer without a UUID", 9, kAbsent, std::nullopt, true, 1},
      {"active record without a Bluetooth identifier", 9, kAbsent, kOtherBluetooth, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshHistory();
    addActiveRecord(c.activeHasBluetoothID ? std::optional<Uuid>(kBluetooth) : std::nullopt);
    auto device = peer(c.maxVersion, c.protocolVersion, c.peerUUID);
    EXPECT_EQ(onQueue([&] { return keeper_->compatibilityStateWithRVXDevice(device, false); }), c.expected);
  }
}

TEST_F(CompatibilityTest, VersionMismatchOfTheActivePeer) {
  const Uuid kOther = *Uuid::parse("33333333-3333-4333-8333-333333333333");
  const Uuid kArchived = *Uuid::parse("44444444-4444-4444-8444-444444444444");
  auto record = [&](const Uuid& id, bool paired, bool archived) {
    reg::ZRDevicePropertyDiffs properties;
    properties.emplace(reg::ZRDevicePropertyIsPaired, reg::ZRDevicePropertyDiffType::set(platform::Value(paired)));
    properties.emplace(reg::ZRDevicePropertyIsArchived, reg::ZRDevicePropertyDiffType::set(platform::Value(archived)));
    reg::ZRDeviceDiffs devices;
    devices.emplace(id, reg::ZRDeviceDiffType::set(std::move(properties)));
    context_->deviceCollection()->applyDiff(
        reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  };
  struct Case {
    const char* name;
    std::int64_t remote;
    bool secondPaired;
    bool archivedExtra;
    bool expected;
  } cases[] = {
      // Versions: max 9, min 6, quick-switch min 8; the active record is the one being paired.
      {"at the maximum", 9, false, false, false},
      {"at the minimum, alone", 6, false, false, false},
      {"above the maximum", 10, false, false, true},
      {"below the minimum", 5, false, false, true},
      {"below the quick-switch minimum, alone", 7, false, false, false},
      {"below the quick-switch minimum, second device", 7, true, false, true},
      {"an archived record does not count", 7, false, true, false},
      {"at the quick-switch minimum, second device", 8, true, false, false},
  };
  keeper_ = std::make_shared<ZRCompatibilityStateKeeper>(
      context_, std::make_shared<reg::ZRPairingCompatibilityVersionInfo>(9, 6, 8, false), delegate_);
  keeper_->setPeers({syncNotifier_, propertyExchange_});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshHistory();
    addActiveRecord(kBluetooth);
    if (c.secondPaired) record(kOther, true, false);
    if (c.archivedExtra) record(kArchived, true, true);
    machine_->record.setRemotePairingVersion(c.remote);
    EXPECT_EQ(onQueue([&] { return keeper_->isVersionMismatched(); }), c.expected);
  }
  // Without a machine the remote version is 0, below every minimum.
  context_->seams.activeMachine = nullptr;
  EXPECT_TRUE(onQueue([&] { return keeper_->isVersionMismatched(); }));
}

TEST_F(CompatibilityTest, CombinedStateTakesTheLowerAndARecoveryCapsAtConfigure) {
  struct Case {
    ZRCompatibilityState machineState;
    bool recovery;
    ZRCompatibilityState versionState, expected;
  } cases[] = {
      {4, false, 4, 4}, {4, false, 2, 2}, {2, false, 4, 2}, {0, false, 4, 1},
      {4, true, 4, 3},  {1, true, 4, 3},  {4, true, 2, 2},  {4, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.machineState << " " << c.recovery << " " << c.versionState);
    machine_->record.setCompatibilityState(c.machineState);
    recovery_->active = c.recovery;
    EXPECT_EQ(onQueue([&] { return keeper_->combinedCompatibilityStateWithVersionCompatibilityState(c.versionState); }),
              c.expected);
  }
}

TEST_F(CompatibilityTest, TrafficClassesOfEachState) {
  struct Case {
    std::uint64_t state;
    std::set<std::string> classes;
    bool drop;
  } cases[] = {
      {0, {}, false},
      {1, {"com.orvek.rvx.trafficclass.veskregistry.check"}, false},
      {2, {"com.orvek.rvx.trafficclass.veskregistry.update"}, true},
      {3, {"com.orvek.rvx.trafficclass.veskregistry.configure"}, false},
      {4, {"com.orvek.rvx.trafficclass.all"}, false},
      {5, {}, false},
      {65536 + 4, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    auto classes = ZRCompatibilityStateKeeper::trafficClassesWithCompatibilityState(c.state);
    ASSERT_TRUE(classes);
    EXPECT_EQ(classes->trafficClasses, c.classes);
    EXPECT_EQ(classes->shouldDropUnmatchingTraffic, c.drop);
    EXPECT_EQ(ZRCompatibilityStateKeeper::getCompatibilityStateString(c.state).has_value(), !c.classes.empty());
  }
}

TEST_F(CompatibilityTest, TrafficModeOfTheClassDLinkUsesItsDefaultPairedDevice) {
  // No default paired device: the link keeps what it has.
  onQueue([&] { keeper_->RVXSetTrafficMode(); });
  EXPECT_TRUE(link_->installed.empty());

  link_->device = peer(7, kAbsent);  // too old: update
  onQueue([&] { keeper_->RVXSetTrafficMode(); });
  recovery_->active = true;
  link_->device = peer(9, kAbsent);
  onQueue([&] { keeper_->RVXSetTrafficMode(); });

  ASSERT_EQ(link_->installed.size(), 2u);
  EXPECT_EQ(link_->installed[0].trafficClasses, std::set<std::string>{kZRTrafficClassUpdate});
  EXPECT_TRUE(link_->installed[0].shouldDropUnmatchingTraffic);
  EXPECT_EQ(link_->installed[1].trafficClasses, std::set<std::string>{kZRTrafficClassConfigure});
}

TEST_F(CompatibilityTest, OnlyTheClassDLinkIsAnsweredItsTrafficClasses) {
  FakeLink other;
  auto device = peer(9, kAbsent);
  auto answer = onQueue([&] { return keeper_->remoteObjectNeedsTrafficClasses(&other, device); });
  EXPECT_FALSE(answer);
  EXPECT_TRUE(calls_.empty());

  answer = onQueue([&] { return keeper_->remoteObjectNeedsTrafficClasses(link_.get(), device); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->trafficClasses, std::set<std::string>{kZRTrafficClassAll});
  EXPECT_EQ(calls_, std::vector<std::string>{"prognel"});
  // The answer is for the device asked about, not the link's stored one.
  EXPECT_TRUE(link_->installed.empty());
}

TEST_F(CompatibilityTest, PublishingWritesTheActiveRecordInOrder) {
  setStatus(1);
  machine_->record.setCompatibilityState(3);
  machine_->record.setRemotePairingVersion(4);
  setPaired(*machine_, true);
  link_->device = peer(9, kAbsent);
  onQueue([&] { keeper_->notifyStateChanged(); });

  EXPECT_EQ(calls_, (std::vector<std::string>{"save", "advisor 3"}));
  ASSERT_EQ(link_->installed.size(), 1u);
  // Written through the history, so it is saved and broadcast as every change is.
  EXPECT_EQ(context_->history->nextIndex(), 2u);
  auto record = (*context_->deviceCollection())[kPairing];
  ASSERT_TRUE(record);
  EXPECT_EQ(record->property(reg::ZRDevicePropertyStatusCode).valueOrNull().uint64Value(99), 1u);
  EXPECT_EQ(record->property(reg::ZRDevicePropertyCompatibilityState).valueOrNull().uint64Value(99), 3u);
  EXPECT_EQ(versions_->pairingCompatibilityVersion(), 0);  // the version-4 workaround is in force

  // Without an active record nothing is written, the rest still happens.
  freshHistory();
  calls_.clear();
  onQueue([&] { keeper_->notifyStateChanged(); });
  EXPECT_EQ(calls_, (std::vector<std::string>{"save", "advisor 3"}));
}

TEST_F(CompatibilityTest, TheSameStateWithinTwoSecondsIsSentOnceAndResentOnce) {
  auto& sent = link_->sent;
  onQueue([&] { keeper_->requestKivraTransitionToCompatibilityState(3); });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mode, 3);
  EXPECT_EQ(sent[0].to, kBluetooth);
  const double firstDate = machine_->record.lastCompatibilityStateDateSentToKivra();
  EXPECT_EQ(machine_->record.lastCompatibilityStateSentToKivra(), 3);
  EXPECT_FALSE(keeper_->hasResendTimer());

  clock_.advance(1.0);
  platform::log::CaptureSink capture;
  onQueue([&] { keeper_->requestKivraTransitionToCompatibilityState(3); });
  onQueue([&] { keeper_->requestKivraTransitionToCompatibilityState(3); });
  EXPECT_EQ(capture.countFormat("Scheduling to send compatibility state %d"), 2u);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_TRUE(keeper_->hasResendTimer());

  clock_.advance(1.999);
  EXPECT_EQ(sent.size(), 1u);  // never early
  clock_.advance(0.001);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].mode, 3);
  EXPECT_FALSE(keeper_->hasResendTimer());
  EXPECT_EQ(machine_->record.lastCompatibilityStateDateSentToKivra(), firstDate);  // a resend keeps the date
  clock_.advance(10.0);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(CompatibilityTest, ADifferentOrOlderStateIsSentAtOnceAndCancelsTheResend) {
  auto& sent = link_->sent;
  onQueue([&] { keeper_->requestKivraTransitionToCompatibilityState(1); });
  onQueue([&] { keeper_->requestKivraTransitionToCompatibilityState(1); });  // schedules a resend
  ASSERT_TRUE(keeper_->hasResendTimer());
  clock_.advance(0.5);
  onQueue([&] { keeper_->requestKivraTransitionToCompatibilityState(4); });
  EXPECT_FALSE(keeper_->hasResendTimer());
  clock_.advance(5.0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].mode, 4);

  // The same state again, more than 2.0 seconds after it was sent, goes at once.
  onQueue([&] { keeper_->requestKivraTransitionToCompatibilityState(4); });
  EXPECT_EQ(sent.size(), 3u);

  // State 0 is never sent and records nothing.
  onQueue([&] { keeper_->requestKivraTransitionToCompatibilityState(0); });
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_EQ(machine_->record.lastCompatibilityStateSentToKivra(), 4);

  // The state-machine form uses the machine's own state, not the combined one.
  recovery_->active = true;
  machine_->record.setCompatibilityState(2);
  onQueue([&] { keeper_->requestKivraTransitionToCompatibilityState(); });
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3].mode, 2);
}

TEST_F(CompatibilityTest, ARequestWithoutTheActiveBluetoothIdentifierIsRecordedAndLogged) {
  freshHistory();
  addActiveRecord(std::nullopt);
  platform::log::CaptureSink capture;
  onQueue([&] { keeper_->requestKivraTransitionToCompatibilityState(4); });
  EXPECT_TRUE(link_->sent.empty());
  EXPECT_EQ(machine_->record.lastCompatibilityStateSentToKivra(), 4);
  EXPECT_TRUE(capture.containsMessage("the active device has no Bluetooth identifier"));
}

TEST_F(CompatibilityTest, ElectionAndRecoveryDelegates) {
  onQueue([&] { keeper_->statusCodeManagerElectionOutcomeChanged(2); });
  EXPECT_EQ(calls_, (std::vector<std::string>{"save", "advisor 4", "settle"}));
  calls_.clear();
  setStatus(1);
  onQueue([&] { keeper_->statusCodeManagerElectionOutcomeChanged(1); });
  EXPECT_EQ(calls_.back(), "notIdle");

  struct Case {
    bool active, voteHeld;
    std::vector<std::string> calls;
  } cases[] = {
      {true, false, {"recoveryVote", "dropPairing"}},
      {true, true, {}},
      {false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.active << c.voteHeld);
    calls_.clear();
    delegate_->recoveryVote = c.voteHeld;
    onQueue([&] { keeper_->recoveryManagerActiveStateDidChange(c.active); });
    EXPECT_EQ(calls_, c.calls);
  }
}

TEST_F(CompatibilityTest, Version4WorkaroundSetsTheLegacyVersionAndPushesTheMaximum) {
  struct Case {
    std::int64_t remoteVersion;
    bool almostPaired, paired, allowConnection;
    bool inForce;
  } cases[] = {
      {4, false, false, false, false}, {4, true, false, false, true}, {4, false, true, false, true},
      {4, false, false, true, true},   {5, true, true, true, false},  {9, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.remoteVersion << c.almostPaired << c.paired << c.allowConnection);
    propertyLink_->sent.clear();
    auto& m = *machine_;
    m.record.setRemotePairingVersion(c.remoteVersion);
    m.almostPaired = c.almostPaired;
    setPaired(m, c.paired);
    m.allowConnection = c.allowConnection;
    onQueue([&] { keeper_->hlnTriggerVersion4Workaround(); });
    EXPECT_EQ(versions_->pairingCompatibilityVersion(), c.inForce ? 0 : 4);
    if (!c.inForce) {
      EXPECT_TRUE(propertyLink_->sent.empty());
      continue;
    }
    ASSERT_EQ(propertyLink_->sent.size(), 1u);
    const auto& sent = propertyLink_->sent[0];
    EXPECT_FALSE(sent.all);
    ASSERT_EQ(sent.properties.size(), 1u);
    EXPECT_EQ(sent.properties.at(reg::ZRDevicePropertyPairingCompatibilityVersion),
              proto::ZRPropertyValue(proto::ZRPropertyNumber::int64(9)));
  }
}

}  // namespace
}  // namespace compatibility_state_keeper_test
}  // namespace quellind::testing
