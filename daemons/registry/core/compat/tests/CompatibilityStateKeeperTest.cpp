#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/compat/ZRCompatibilityStateKeeper.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/CaptureSink.h"
#include "platform/messaging/RVXTypes.h"

namespace quellind::testing {
namespace {

using platform::Uuid;
namespace reg = platform::registry;
namespace proto = registry::protocol;
constexpr std::int64_t kAbsent = platform::messaging::kRVXVersionAbsent;

const Uuid kPairing = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kBluetooth = *Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const Uuid kOtherBluetooth = *Uuid::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");

class FakeMachine final : public ZRCompatibilityMachine {
 public:
  bool invalidated() const override { return isInvalidated; }
  bool isAlmostPaired() const override { return almostPaired; }
  std::optional<Uuid> deviceID() const override { return device; }
  bool isPaired() const override { return paired; }
  bool shouldAllowConnectionDuringPairing() const override { return allowConnection; }
  ZRCompatibilityState compatibilityState() const override { return state; }
  std::int64_t remotePairingVersion() const override { return remoteVersion; }
  ZRCompatibilityState lastCompatibilityStateSentToKivra() const override { return lastSent; }
  void setLastCompatibilityStateSentToKivra(ZRCompatibilityState s) override { lastSent = s; }
  double lastCompatibilityStateDateSentToKivra() const override { return lastDate; }
  void setLastCompatibilityStateDateSentToKivra(double seconds) override { lastDate = seconds; }

  bool isInvalidated = false, almostPaired = false, paired = false, allowConnection = false;
  std::optional<Uuid> device = kPairing;
  ZRCompatibilityState state = 4;
  std::int64_t remoteVersion = 9;
  ZRCompatibilityState lastSent = 0;
  double lastDate = 0;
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

class FakeDelegate final : public ZRCompatibilityDelegate {
 public:
  std::uint64_t statusCode() override { return status; }
  std::shared_ptr<ZRCompatibilityMachine> activeMachine() override { return machine; }
  bool isRecoveryActive() override { return recoveryActive; }
  std::shared_ptr<const reg::ZRMutableDeviceCollection> deviceCollection() override { return collection; }
  std::shared_ptr<ZRClassDTrafficLink> classDLink() override { return link; }
  void saveZRState() override { calls.push_back("save"); }
  void applyDiffToDeviceCollection(const std::shared_ptr<const reg::ZRDeviceCollectionDiff>& diff) override {
    calls.push_back("diff");
    collection->applyDiff(diff);
  }
  void setSyncAdvisorCompatibilityState(ZRCompatibilityState state) override {
    calls.push_back("advisor " + std::to_string(state));
  }
  void refreshPrognelState() override { calls.push_back("prognel"); }
  void rvxSendProperties(const proto::ZRPropertyDictionary& properties, bool all) override {
    sentProperties.push_back({properties, all});
  }
  void queueOnIdleSettleState() override { calls.push_back("settle"); }
  void holdNotIdleTransaction() override { calls.push_back("notIdle"); }
  bool hasRecoveryStatusCodeVote() override { return recoveryVote; }
  void castRecoveryStatusCodeVote() override {
    recoveryVote = true;
    calls.push_back("recoveryVote");
  }
  void dropPairingStatusCodeVoteAndTransaction() override { calls.push_back("dropPairing"); }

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
    collection->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  }

  struct SentProperties {
    proto::ZRPropertyDictionary properties;
    bool all;
  };
  std::uint64_t status = 2;
  bool recoveryActive = false;
  bool recoveryVote = false;
  std::shared_ptr<FakeMachine> machine = std::make_shared<FakeMachine>();
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  std::shared_ptr<reg::ZRMutableDeviceCollection> collection = reg::ZRMutableDeviceCollection::create();
  std::vector<std::string> calls;
  std::vector<SentProperties> sentProperties;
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
  void SetUp() override { delegate_->addActiveRecord(kBluetooth); }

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
  std::shared_ptr<FakeDelegate> delegate_ = std::make_shared<FakeDelegate>();
  std::shared_ptr<ZRCompatibilityStateKeeper> keeper_ =
      std::make_shared<ZRCompatibilityStateKeeper>(queue_, versions_, delegate_);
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
    delegate_->status = c.status;
    delegate_->machine = c.machine ? std::make_shared<FakeMachine>() : nullptr;
    if (c.machine) {
      delegate_->machine->isInvalidated = c.invalidated;
      delegate_->machine->device = c.device ? std::optional<Uuid>(kPairing) : std::nullopt;
      delegate_->machine->state = c.machineState;
    }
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
    delegate_->collection = reg::ZRMutableDeviceCollection::create();
    delegate_->addActiveRecord(c.activeHasBluetoothID ? std::optional<Uuid>(kBluetooth) : std::nullopt);
    auto device = peer(c.maxVersion, c.protocolVersion, c.peerUUID);
    EXPECT_EQ(onQueue([&] { return keeper_->compatibilityStateWithRVXDevice(device, false); }), c.expected);
  }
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
    delegate_->machine->state = c.machineState;
    delegate_->recoveryActive = c.recovery;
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
  EXPECT_TRUE(delegate_->link->installed.empty());

  delegate_->link->device = peer(7, kAbsent);  // too old: update
  onQueue([&] { keeper_->RVXSetTrafficMode(); });
  delegate_->recoveryActive = true;
  delegate_->link->device = peer(9, kAbsent);
  onQueue([&] { keeper_->RVXSetTrafficMode(); });

  ASSERT_EQ(delegate_->link->installed.size(), 2u);
  EXPECT_EQ(delegate_->link->installed[0].trafficClasses, std::set<std::string>{kZRTrafficClassUpdate});
  EXPECT_TRUE(delegate_->link->installed[0].shouldDropUnmatchingTraffic);
  EXPECT_EQ(delegate_->link->installed[1].trafficClasses, std::set<std::string>{kZRTrafficClassConfigure});
}

TEST_F(CompatibilityTest, OnlyTheClassDLinkIsAnsweredItsTrafficClasses) {
  FakeLink other;
  auto device = peer(9, kAbsent);
  auto answer = onQueue([&] { return keeper_->remoteObjectNeedsTrafficClasses(&other, device); });
  EXPECT_FALSE(answer);
  EXPECT_TRUE(delegate_->calls.empty());

  answer = onQueue([&] { return keeper_->remoteObjectNeedsTrafficClasses(delegate_->link.get(), device); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->trafficClasses, std::set<std::string>{kZRTrafficClassAll});
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"prognel"});
  // The answer is for the device asked about, not the link's stored one.
  EXPECT_TRUE(delegate_->link->installed.empty());
}

TEST_F(CompatibilityTest, PublishingWritesTheActiveRecordInOrder) {
  delegate_->status = 1;
  delegate_->machine->state = 3;
  delegate_->machine->remoteVersion = 4;
  delegate_->machine->paired = true;
  delegate_->link->device = peer(9, kAbsent);
  onQueue([&] { keeper_->notifyStateChanged(); });

  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"save", "diff", "advisor 3"}));
  ASSERT_EQ(delegate_->link->installed.size(), 1u);
  auto record = (*delegate_->collection)[kPairing];
  ASSERT_TRUE(record);
  EXPECT_EQ(record->property(reg::ZRDevicePropertyStatusCode).valueOrNull().uint64Value(99), 1u);
  EXPECT_EQ(record->property(reg::ZRDevicePropertyCompatibilityState).valueOrNull().uint64Value(99), 3u);
  EXPECT_EQ(versions_->pairingCompatibilityVersion(), 0);  // the version-4 workaround is in force

  // Without an active record nothing is written, the rest still happens.
  delegate_->collection = reg::ZRMutableDeviceCollection::create();
  delegate_->calls.clear();
  onQueue([&] { keeper_->notifyStateChanged(); });
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"save", "advisor 3"}));
}

TEST_F(CompatibilityTest, TheSameStateWithinTwoSecondsIsSentOnceAndResentOnce) {
  auto& sent = delegate_->link->sent;
  onQueue([&] { keeper_->requestKivraTransitionToCompatibilityState(3); });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mode, 3);
  EXPECT_EQ(sent[0].to, kBluetooth);
  const double firstDate = delegate_->machine->lastDate;
  EXPECT_EQ(delegate_->machine->lastSent, 3);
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
  EXPECT_EQ(delegate_->machine->lastDate, firstDate);  // a resend keeps the date
  clock_.advance(10.0);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(CompatibilityTest, ADifferentOrOlderStateIsSentAtOnceAndCancelsTheResend) {
  auto& sent = delegate_->link->sent;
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
  EXPECT_EQ(delegate_->machine->lastSent, 4);

  // The state-machine form uses the machine's own state, not the combined one.
  delegate_->recoveryActive = true;
  delegate_->machine->state = 2;
  onQueue([&] { keeper_->requestKivraTransitionToCompatibilityState(); });
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3].mode, 2);
}

TEST_F(CompatibilityTest, ARequestWithoutTheActiveBluetoothIdentifierIsRecordedAndLogged) {
  delegate_->collection = reg::ZRMutableDeviceCollection::create();
  delegate_->addActiveRecord(std::nullopt);
  platform::log::CaptureSink capture;
  onQueue([&] { keeper_->requestKivraTransitionToCompatibilityState(4); });
  EXPECT_TRUE(delegate_->link->sent.empty());
  EXPECT_EQ(delegate_->machine->lastSent, 4);
  EXPECT_TRUE(capture.containsMessage("the active device has no Bluetooth identifier"));
}

TEST_F(CompatibilityTest, ElectionAndRecoveryDelegates) {
  onQueue([&] { keeper_->statusCodeManagerElectionOutcomeChanged(2); });
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"save", "diff", "advisor 4", "settle"}));
  delegate_->calls.clear();
  delegate_->status = 1;
  onQueue([&] { keeper_->statusCodeManagerElectionOutcomeChanged(1); });
  EXPECT_EQ(delegate_->calls.back(), "notIdle");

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
    delegate_->calls.clear();
    delegate_->recoveryVote = c.voteHeld;
    onQueue([&] { keeper_->recoveryManagerActiveStateDidChange(c.active); });
    EXPECT_EQ(delegate_->calls, c.calls);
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
    delegate_->sentProperties.clear();
    auto& m = *delegate_->machine;
    m.remoteVersion = c.remoteVersion;
    m.almostPaired = c.almostPaired;
    m.paired = c.paired;
    m.allowConnection = c.allowConnection;
    onQueue([&] { keeper_->hlnTriggerVersion4Workaround(); });
    EXPECT_EQ(versions_->pairingCompatibilityVersion(), c.inForce ? 0 : 4);
    if (!c.inForce) {
      EXPECT_TRUE(delegate_->sentProperties.empty());
      continue;
    }
    ASSERT_EQ(delegate_->sentProperties.size(), 1u);
    const auto& sent = delegate_->sentProperties[0];
    EXPECT_FALSE(sent.all);
    ASSERT_EQ(sent.properties.size(), 1u);
    EXPECT_EQ(sent.properties.at(reg::ZRDevicePropertyPairingCompatibilityVersion),
              proto::ZRPropertyValue(proto::ZRPropertyNumber::int64(9)));
  }
}

}  // namespace
}  // namespace quellind::testing
