/*
 * Drives the readiness object through its link callbacks, its messaging-link seam and the
 * switch-progress notices, and checks what reaches its peers. The fixture joins one ZRRVXReadiness
 * to real peers, such as the compatibility keeper and the property exchange, and to small fakes
 * that append to two shared logs: calls_ for the daemon's seams and linkLog_ for the four links.
 * Most tests create the links first, script the class-C and class-D devices, run one entry point
 * on the registry queue and compare logs and state record. Work moves only when the manual clock
 * is run, so queued effects can be told from immediate ones. The tables reset the shared state
 * that matters to them at the start of each row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/compat/ZRCompatibilityStateKeeper.h"
#include "daemons/registry/core/properties/ZRPeerRequestHandler.h"
#include "daemons/registry/core/properties/ZRPropertyExchange.h"
#include "daemons/registry/core/readiness/ZRRVXReadiness.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/seams/ZRLeastSeams.h"
#include "daemons/registry/seams/testing/ZRSeamFakes.h"
#include "daemons/registry/seams/ZRStateMachineState.h"
#include "daemons/registry/core/sync-status/ZRConnectivityPublisher.h"
#include "daemons/registry/core/sync-status/ZRSyncPowerAssertion.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/CaptureSink.h"
#include "platform/messaging/RVXTypes.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind::testing {
namespace rvx_readiness_test {
namespace {

using platform::Uuid;
namespace reg = platform::registry;
// Not the same as 0: a maximum version of 0 makes readiness fall back to the protocol version,
// while an absent maximum leaves the stored version alone. The version table below covers both.
constexpr std::int64_t kAbsent = platform::messaging::kRVXVersionAbsent;

// kPairing goes with kBluetooth, the active device of the fixture, and kOtherPairing with
// kOtherBluetooth, except where a test crosses them on purpose.
const Uuid kPairing = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kOtherPairing = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const Uuid kBluetooth = *Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const Uuid kOtherBluetooth = *Uuid::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
const Uuid kSwitch = *Uuid::parse("cccccccc-cccc-4ccc-8ccc-cccccccccccc");

// The defaults describe a ready peer: default paired, connected and at version 9, which the
// fixture's range of 8 to 9 accepts. A test names only the fields it changes, by designated
// initializers, so the order of the fields here must match the order in which the tests write
// them.
struct PeerFields {
  std::optional<Uuid> uuid = kBluetooth;
  bool isDefault = true;
  bool connected = true;
  std::int64_t maxVersion = 9;
  std::int64_t protocolVersion = kAbsent;
};

// Makes a fresh device object on each call, so equal snapshots on two links are never the same
// object and can agree only by their contents. The peer's minimum version is 8 for every snapshot;
// no test varies it.
std::shared_ptr<ZRImmutableRVXDevice> snapshot(PeerFields peer) {
  platform::messaging::RVXDevice::Fields fields;
  fields.nsuuid = peer.uuid;
  fields.isDefaultPairedDevice = peer.isDefault;
  fields.isConnected = peer.connected;
  fields.maxCompatibilityVersion = peer.maxVersion;
  fields.pairingProtocolVersion = peer.protocolVersion;
  fields.minCompatibilityVersion = 8;
  return std::make_shared<ZRImmutableRVXDevice>(std::make_shared<platform::messaging::RVXDevice>(fields));
}

// Records what is done to it in a log the test shares between all four links.
class FakeLink final : public ZRRVXClassDLink {
 public:
  // The log is shared rather than owned, so the order of calls across links can be checked, and
  // what a discarded link did stays readable after the link is gone.
  FakeLink(std::string name, std::shared_ptr<std::vector<std::string>> log) : name_(std::move(name)), log_(log) {}

  // Hands back whatever the test last put in `device`. Null until then, so newly created links
  // have no paired device.
  std::shared_ptr<ZRImmutableRVXDevice> defaultPairedDevice() const override { return device; }
  // Only logs. The fake keeps no connected state, and whether the peer counts as connected comes
  // from the snapshot's own field.
  void setDisconnected(bool disconnected) override {
    log_->push_back(name_ + (disconnected ? " disconnect" : " connect"));
  }
  // Leaves two traces: the flag serves a link the test can still reach, the log entry one that
  // readiness has already dropped.
  void invalidate() override {
    invalidated = true;
    log_->push_back(name_ + " invalidate");
  }
  // The object's own address, which is what the tests pass as `link` when they play a callback, so
  // readiness can tell which class of link is calling.
  const void* identity() const override { return this; }
  void updateTrafficClassesWithClasses(std::shared_ptr<ZRRemoteObjectTrafficClasses>) override {
    log_->push_back(name_ + " trafficClasses");
  }
  void sendPairingModeRequest(ZRCompatibilityState mode, const Uuid&) override {
    log_->push_back(name_ + " pairingMode " + std::to_string(mode));
  }
  // Keeps the response block instead of calling it. The test answers the ping itself, first as a
  // failure and then as a success, and sees the effect of each on its own.
  void sendPingRequestType(std::int32_t type, std::int64_t priority, std::uint64_t size, double timeout,
                           const Uuid& to, ZRRemoteObjectClassD::PingResponseBlock response) override {
    pings.push_back({type, priority, size, timeout, to, std::move(response)});
  }

  struct Ping {
    std::int32_t type;
    std::int64_t priority;
    std::uint64_t size;
    double timeout;
    Uuid to;
    ZRRemoteObjectClassD::PingResponseBlock response;
  };
  // Set by the tests between calls. Readiness asks for it again at each notice, so a change takes
  // effect at the next one without any callback of its own.
  std::shared_ptr<ZRImmutableRVXDevice> device;
  bool invalidated = false;
  std::vector<Ping> pings;

 private:
  std::string name_;
  std::shared_ptr<std::vector<std::string>> log_;
};

// The active machine with the state record readiness reads and writes; its events are
// logged.

class FakeCoordinator final : public ZRLeastCoordinator {
 public:
  // Keeps a reference to the fixture's log, as do the other fakes built this way, so the log has
  // to outlive them.
  explicit FakeCoordinator(std::vector<std::string>& calls) : calls_(calls) {}
  void accountAndDeviceReady() override { calls_.push_back("accountAndDeviceReady"); }

 private:
  std::vector<std::string>& calls_;
};

// Logs "advisor 1" or "advisor 0". In the connection table only the class-D rows expect such an
// entry.
class FakeSyncAdvisor final : public ZRLeastSyncAdvisor {
 public:
  explicit FakeSyncAdvisor(std::vector<std::string>& calls) : calls_(calls) {}
  void setIsConnected(bool c) override { calls_.push_back(std::string("advisor ") + (c ? "1" : "0")); }

 private:
  std::vector<std::string>& calls_;
};

// The phone's properties: each poll or full refresh is logged.
class FakeMonitor final : public ZRLocalPropertySource {
 public:
  explicit FakeMonitor(std::vector<std::string>& calls) : calls_(calls) {}
  void registerForNotifications() override {}
  // Logged because a not-ready outcome must stop the watch on the phone's properties; the NotReady
  // test looks for this entry.
  void unregisterFromNotifications() override { calls_.push_back("unregisterLocal"); }
  // Writes the same word as pollProperties, so a test sees that the phone's properties were polled
  // but not by which of the two calls.
  void refreshPropertyCache() override { calls_.push_back("poll"); }
  void pollProperties() override { calls_.push_back("poll"); }
  ZRPropertyDictionary properties() override { return {}; }

 private:
  std::vector<std::string>& calls_;
};

// Takes the place of the property traffic to the wrist device. It reports a connected device
// whatever the links' snapshots say, drops what it is given and never runs a completion, so no
// exchange started by a test goes beyond its first send.
class FakePropertyLink final : public ZRPropertyLink {
 public:
  bool hasConnectedDefaultPairedDevice() override { return true; }
  void sendPropertyChanges(const ZRPropertyDictionary&, bool, const Uuid&, std::function<void(bool)>) override {}
  void sendPropertyRequestWithTimeout(std::optional<double>, const Uuid&,
                                      std::function<void(const std::optional<ZRPropertyDictionary>&)>) override {}
  void sendPropertyResponseWithTimeout(std::optional<double>, const ZRPropertyDictionary&,
                                       const ZRRemoteObjectMessagePtr&, std::function<void(bool)>) override {
    // Counts the answers to property requests and leaves the completion uncalled. One request must
    // add exactly one.
    ++responses;
  }
  int responses = 0;
};

// Lets the exchange go ahead without waiting: the phone counts as unlocked, and a block that waits
// for changes to be saved runs inside the call.
class ExchangeHost final : public ZRPropertyExchangeDelegate {
 public:
  bool isDeviceUnlocked() override { return true; }
  void whenChangesSaved(std::function<void()> block) override { block(); }
};

// The keeper's delegate with nothing behind it. No vote is ever held, so the keeper's work in
// these tests has no effect on a recovery or on a saved state.
class NoSettling final : public ZRCompatibilityDelegate {
 public:
  void saveZRState() override {}
  void queueOnIdleSettleState() override {}
  void holdNotIdleTransaction() override {}
  bool hasRecoveryStatusCodeVote() override { return false; }
  void castRecoveryStatusCodeVote() override {}
  void dropPairingStatusCodeVoteAndTransaction() override {}
};

// Never answers. The completion is dropped, so the power assertion learns nothing of an initial
// sync and the tests see only its connected state.
class NoSyncState final : public ZRInitialSyncStateSource {
 public:
  void requestSyncStateForPairingIdentifier(const Uuid&, Completion) override {}
};

// The daemon's part in the peer requests: the start of a recovery.
class FakePeerRequests final : public ZRPeerRequestDelegate {
 public:
  explicit FakePeerRequests(std::vector<std::string>& calls) : calls_(calls) {}
  void startRecovery() override { calls_.push_back("startRecovery"); }

 private:
  std::vector<std::string>& calls_;
};

// The active slot's recovery manager with one pending remote-unpair step.

// The migration entry points as readiness hands them the links' notices; each arrival
// notes whether it came on the registry queue.
class FakeMigrationNotices final : public ZRMigrationLinkNotices {
 public:
  FakeMigrationNotices(std::vector<std::string>& calls, std::shared_ptr<platform::dispatch::Queue> queue)
      : calls_(calls), queue_(std::move(queue)) {}
  void remoteObjectReceivedMigrationRequestWithShouldCancel(bool shouldCancel,
                                                            std::function<void(std::int32_t)> response) override {
    calls_.push_back(std::string("migrationRequest cancel ") + (shouldCancel ? "1" : "0") + where());
    // Answers 5, which differs from the 0 readiness gives by itself when there are no entry
    // points. The answer therefore shows who replied.
    if (response) response(5);
  }
  void remoteObjectReceivedMigratedAwayWithAdvertisedName(const std::optional<std::string>& name,
                                                          const std::optional<Uuid>& from) override {
    calls_.push_back("migratedAway " + name.value_or("?") + (from == kBluetooth ? " bt" : " ?") + where());
  }
  void remoteObjectReceivedWatchMigrationCompletion(std::uint64_t status) override {
    calls_.push_back("migrationCompletion " + std::to_string(status) + where());
  }

 private:
  // Empty on the registry queue, so the plain strings the test expects match only if the notice
  // was moved to that queue first. A notice delivered elsewhere carries the suffix and fails the
  // comparison.
  std::string where() const { return queue_->isCurrent() ? "" : " (off the registry queue)"; }
  std::vector<std::string>& calls_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
};

// The phone migrator as readiness tells it of the account and device.
class FakeMigrationMessages final : public ZRMigrationMessages {
 public:
  explicit FakeMigrationMessages(std::vector<std::string>& calls) : calls_(calls) {}
  void rvxAccountPlusDeviceReceivedWithBTID(const Uuid& id) override {
    // Writes "bt" only for kBluetooth, so the entry also proves that the peer's Bluetooth UUID was
    // passed on and not the pairing ID.
    calls_.push_back(std::string("migrator ") + (id == kBluetooth ? "bt" : "?"));
  }
  void propertiesReceived() override {}
  void propertiesSent() override {}

 private:
  std::vector<std::string>& calls_;
};

// Readiness over a context of real peers (the keeper, the exchange and the peer-request
// handler, the records' Bluetooth map, the publishers) and small fakes of the seams. The
// active record is kPairing, known by kBluetooth.
class ReadinessTest : public ::testing::Test {
 protected:
  // The order matters. The queue, the history and the seams go into the context before the peers
  // that are built over it, and the active record is added before those peers as well. wire()
  // comes last because it hands readiness weak references to objects that must already exist.
  void SetUp() override {
    notify_ = platform::notify::useInProcess();
    context_->queue = queue_;
    context_->history = reg::ZRDeviceCollectionHistory::create();
    context_->seams.activeMachine = machine_;
    context_->seams.coordinator = std::make_shared<FakeCoordinator>(calls_);
    context_->seams.migrationMessages = std::make_shared<FakeMigrationMessages>(calls_);
    context_->seams.syncAdvisor = std::make_shared<FakeSyncAdvisor>(calls_);
    addRecord(kPairing, kBluetooth, true);
    parts_.records = ZRDeviceRecords::create(context_, {}, nullptr, nullptr);
    // Gives the records' map its only entry. Through it a link's device, known by its Bluetooth
    // UUID, is named by its pairing ID, which is what the switch-progress tracker compares.
    parts_.records->setPairingIDForBluetoothID(kPairing, kBluetooth);
    parts_.compatibilityKeeper = std::make_shared<ZRCompatibilityStateKeeper>(context_, versions_, settling_);
    parts_.propertyExchange =
        ZRPropertyExchange::create(queue_, monitor_, propertyLink_, context_, exchangeHost_);
    // Starts with the flag clear, so the tests that depend on a waiting property exchange set it
    // themselves.
    parts_.propertyExchange->setInitRemoteProperties(false);
    context_->seams.activeRecoveryManager = recovery_;
    parts_.peerRequestHandler = std::make_shared<ZRPeerRequestHandler>(parts_.propertyExchange, monitor_,
                                                                          propertyLink_, context_, peerRequests_);
    parts_.connectivity = std::make_shared<ZRConnectivityPublisher>();
    parts_.switchProgress = ZRSwitchProgressTracker::create();
    readiness_->setMigrationLinkNotices(notices_);
    readiness_->setCloudDevicesChangedHandler([this] { calls_.push_back("migrationRetry"); });
    // The power assertion is made on the registry queue, unlike the other parts. onQueue drains
    // the queue before it returns, so the pointer is filled by the time wire() reads it.
    onQueue([&] {
      parts_.syncPowerAssertion =
          ZRSyncPowerAssertion::create(context_->deviceCollection(), queue_, std::make_shared<NoSyncState>());
    });
    wire();
  }
  // Readiness holds its peers weakly; the fixture owns them, as the daemon does.
  void wire() {
    readiness_->setPeers({parts_.records, parts_.compatibilityKeeper, parts_.propertyExchange, parts_.peerRequestHandler,
                          parts_.connectivity, parts_.syncPowerAssertion, parts_.switchProgress});
  }
  // The center was installed for the whole process in SetUp, so it is taken out again here;
  // otherwise it would still be in place for whatever test runs next.
  void TearDown() override { platform::notify::setCenter(nullptr); }

  // Applies a diff that sets four properties of one record. Calling it again for the same ID
  // rewrites them, which the version-range test uses to switch a second device between paired and
  // unpaired. That test passes `active` as false, so kPairing stays the active record.
  void addRecord(const Uuid& id, const Uuid& bluetooth, bool paired, bool active = true) {
    reg::ZRDevicePropertyDiffs properties;
    auto set = [&](const char* key, platform::Value value) {
      properties.emplace(key, reg::ZRDevicePropertyDiffType::set(std::move(value)));
    };
    set(reg::ZRDevicePropertyPairingID, id);
    set(reg::ZRDevicePropertyIsPaired, paired);
    set(reg::ZRDevicePropertyIsActive, active);
    set(reg::ZRDevicePropertyBluetoothIdentifier, bluetooth);
    reg::ZRDeviceDiffs devices;
    devices.emplace(id, reg::ZRDeviceDiffType::set(std::move(properties)));
    context_->deviceCollection()->applyDiff(
        reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  }
  // Gives nothing for an unknown record, so comparing the result with a value fails cleanly
  // instead of reading through an empty record.
  std::optional<platform::Value> recordValue(const Uuid& id, std::string_view key) {
    auto record = (*context_->deviceCollection())[id];
    return record ? record->property(key).value() : std::nullopt;
  }

  ZRRVXLinkSet makeLinks() {
    ++factoryCalls_;
    // Stays true once set, so a single creation on the registry queue is enough to fail the check,
    // whichever of several calls made it.
    factoryOnRegistryQueue_ = factoryOnRegistryQueue_ || queue_->isCurrent();
    ZRRVXLinkSet links;
    links.cloud = std::make_shared<FakeLink>("cloud", linkLog_);
    links.classA = std::make_shared<FakeLink>("A", linkLog_);
    links.classC = std::make_shared<FakeLink>("C", linkLog_);
    links.classD = std::make_shared<FakeLink>("D", linkLog_);
    return links;
  }
  // Queues the block and then runs the clock until nothing is left, including work the block
  // queued in turn. After it returns a test can check delayed effects, and blocks that capture
  // locals by reference have finished with them.
  void onQueue(const std::function<void()>& fn) {
    queue_->async(fn);
    clock_.runUntilIdle();
  }
  // Links created and stored, the logs cleared.
  void createLinks() {
    // A null block is accepted here. The ASSERT below leaves only this helper when it fails, not
    // the test that called it. The logs are cleared last, so what creation wrote does not count in
    // the test.
    onQueue([&] { readiness_->initRVXAsyncWithBlock(nullptr); });
    ASSERT_TRUE(readiness_->links().complete());
    linkLog_->clear();
    calls_.clear();
  }
  // The cast holds because makeLinks fills all four places with FakeLink. The links must have been
  // stored before, as the pointer is dereferenced without a check.
  FakeLink& link(const std::shared_ptr<ZRRVXLink>& l) { return static_cast<FakeLink&>(*l); }
  FakeLink& classC() { return link(readiness_->links().classC); }
  FakeLink& classD() { return static_cast<FakeLink&>(*readiness_->links().classD); }
  bool called(const std::string& call) const { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); }
  bool linkDid(const std::string& what) const {
    return std::find(linkLog_->begin(), linkLog_->end(), what) != linkLog_->end();
  }
  bool initRemote() const { return parts_.propertyExchange->initRemoteProperties(); }
  // Before createLinks(), which hands the keeper the class-D link.
  void useVersions(std::int64_t max, std::int64_t min, std::int64_t quickSwitchMin) {
    // The range is `min` to `max`, both included. `quickSwitchMin` is a further lower bound that
    // counts only when another device is paired as well.
    versions_ = std::make_shared<reg::ZRPairingCompatibilityVersionInfo>(max, min, quickSwitchMin, false);
    parts_.compatibilityKeeper = std::make_shared<ZRCompatibilityStateKeeper>(context_, versions_, settling_);
    // Readiness still refers weakly to the keeper just replaced, so it must be given the new one.
    // Without this the new range would never be consulted.
    wire();
  }
  ZRStateMachineState& record() { return machine_->record; }

  // The internal-install switch lives in the preferences under the device root.
  platform::testing::TemporaryDeviceRoot root_{"readiness"};
  // Drives the queues by hand: nothing queued runs until a test runs this clock, which makes the
  // order of effects the same on every run.
  platform::dispatch::testing::ManualClock clock_{1'000'000'000.0};
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("registry");
  std::shared_ptr<platform::notify::InProcessCenter> notify_;
  // Stands before the fakes that refer to it, since members are built in the order of declaration
  // and destroyed in reverse. Moving it below them would leave them with a reference to a dead
  // log.
  std::vector<std::string> calls_;
  std::shared_ptr<std::vector<std::string>> linkLog_ = std::make_shared<std::vector<std::string>>();
  int factoryCalls_ = 0;
  bool factoryOnRegistryQueue_ = false;
  std::shared_ptr<ZRDaemonContext> context_ = std::make_shared<ZRDaemonContext>();
  struct {
    std::shared_ptr<ZRDeviceRecords> records;
    std::shared_ptr<ZRCompatibilityStateKeeper> compatibilityKeeper;
    std::shared_ptr<ZRPropertyExchange> propertyExchange;
    std::shared_ptr<ZRPeerRequestHandler> peerRequestHandler;
    std::shared_ptr<ZRConnectivityPublisher> connectivity;
    std::shared_ptr<ZRSwitchProgressTracker> switchProgress;
    std::shared_ptr<ZRSyncPowerAssertion> syncPowerAssertion;
  } parts_;
  // Paired, with its record filled; each event it hears also goes to the calls.
  std::shared_ptr<FakeActiveMachine> machine_ = [this] {
    auto machine = std::make_shared<FakeActiveMachine>();
    machine->record.setDeviceID(kPairing);
    // The same number turns up in the class-D link's log as "pairingMode 4" when the device first
    // becomes ready.
    machine->record.setCompatibilityState(4);
    machine->record.setAdvertisedName("A1B2C3D4");
    machine->record.setCurrentStateName(ZRStateMachineState::kPaired);
    // Puts events into the same list as the fakes' calls, so a test can check where an event falls
    // among them. The machine's own `events` list holds the events alone.
    machine->onEvent = [this](const std::string& event) { calls_.push_back("event " + event); };
    return machine;
  }();
  // A range of 8 to 9 with a quick-switch minimum of 6. A default snapshot, at version 9, is in
  // range and raises no mismatch.
  std::shared_ptr<reg::ZRPairingCompatibilityVersionInfo> versions_ =
      std::make_shared<reg::ZRPairingCompatibilityVersionInfo>(9, 8, 6, false);
  std::shared_ptr<NoSettling> settling_ = std::make_shared<NoSettling>();
  std::shared_ptr<FakeMonitor> monitor_ = std::make_shared<FakeMonitor>(calls_);
  std::shared_ptr<FakePropertyLink> propertyLink_ = std::make_shared<FakePropertyLink>();
  std::shared_ptr<ExchangeHost> exchangeHost_ = std::make_shared<ExchangeHost>();
  std::shared_ptr<FakePeerRequests> peerRequests_ = std::make_shared<FakePeerRequests>(calls_);
  // With the remote unpair step a pairing leaves.
  std::shared_ptr<FakeActiveRecoveryManager> recovery_ = [] {
    auto manager = std::make_shared<FakeActiveRecoveryManager>();
    manager->addStep(kZRRecoveryStepRemoteUnpair);
    return manager;
  }();
  std::shared_ptr<FakeMigrationNotices> notices_ = std::make_shared<FakeMigrationNotices>(calls_, queue_);
  // Comes last because it needs the queue and the context, and so goes first at destruction. The
  // factory ignores the owner it is offered: the fake links never call back by themselves, the
  // tests do that for them.
  std::shared_ptr<ZRRVXReadiness> readiness_ = std::make_shared<ZRRVXReadiness>(
      queue_, [this](std::weak_ptr<ZRRVXReadiness>) { return makeLinks(); }, context_);
};

// The first call has to create the set, the second must find it and reuse it. The block runs once
// per call, on the registry queue in both cases.
TEST_F(ReadinessTest, LinksAreCreatedOffTheRegistryQueueAndLaterOnlyDisconnected) {
  int blocks = 0;
  bool blockOnQueue = true;
  auto block = [&] {
    ++blocks;
    blockOnQueue = blockOnQueue && queue_->isCurrent();
  };
  onQueue([&] { readiness_->initRVXAsyncWithBlock(block); });
  EXPECT_EQ(factoryCalls_, 1);
  EXPECT_FALSE(factoryOnRegistryQueue_);
  ASSERT_TRUE(readiness_->links().complete());
  // The keeper was handed the class-D link: it answers that link's traffic-class question.
  std::shared_ptr<ZRRemoteObjectTrafficClasses> classes;
  onQueue([&] {
    classes = parts_.compatibilityKeeper->remoteObjectNeedsTrafficClasses(readiness_->links().classD->identity(),
                                                                            snapshot({}));
  });
  EXPECT_TRUE(classes);
  EXPECT_EQ(blocks, 1);

  linkLog_->clear();
  // Starts at -1, a value the count can never have, so the check further down also proves that the
  // lambda ran.
  int blocksWhenReturned = -1;
  onQueue([&] {
    readiness_->initRVXAsyncWithBlock(block);
    blocksWhenReturned = blocks;
  });
  EXPECT_EQ(factoryCalls_, 1);
  // Holding the links disconnected goes from class D down to cloud, the reverse of the order in
  // which pairing releases them below.
  EXPECT_EQ(*linkLog_, (std::vector<std::string>{"D disconnect", "C disconnect", "A disconnect", "cloud disconnect"}));
  EXPECT_EQ(blocksWhenReturned, 1);  // queued, not run inside the call
  EXPECT_EQ(blocks, 2);
  EXPECT_TRUE(blockOnQueue);

  linkLog_->clear();
  onQueue([&] { readiness_->connectRVXDuringPairing(); });
  EXPECT_EQ(*linkLog_, (std::vector<std::string>{"cloud connect", "A connect", "C connect", "D connect"}));
}

// Both calls are made within one block of the registry queue. The first set can be stored only
// after that block ends, so the second call finds no links and starts a creation of its own.
TEST_F(ReadinessTest, TheSecondOfTwoConcurrentCreationsIsInvalidated) {
  int blocks = 0;
  platform::log::CaptureSink capture;
  onQueue([&] {
    readiness_->initRVXAsyncWithBlock([&] { ++blocks; });
    readiness_->initRVXAsyncWithBlock([&] { ++blocks; });
  });
  EXPECT_EQ(factoryCalls_, 2);
  // The losing call still gets its block run, although its links were thrown away, because by then
  // a stored set exists.
  EXPECT_EQ(blocks, 2);
  EXPECT_TRUE(capture.containsFormat("Init race lost"));
  EXPECT_EQ(capture.countFormat("Messaging links stored"), 1u);
  EXPECT_FALSE(classD().invalidated);
  // Exactly four entries, one for each link of the losing set. Those links can no longer be
  // reached, so the shared log is the only witness.
  EXPECT_EQ(std::count_if(linkLog_->begin(), linkLog_->end(),
                          [](const std::string& s) { return s.ends_with("invalidate"); }),
            4);
}

// The first snapshot sets the UUID the others are compared with. Two snapshots without a UUID
// would compare equal, yet they must not count as consistent; the same holds for an empty list.
TEST_F(ReadinessTest, ConsistencyOfDefaultPairedDevices) {
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<ZRImmutableRVXDevice>> devices;
    bool expected;
  } cases[] = {
      {"same UUID, both default", {snapshot({}), snapshot({})}, true},
      {"different UUIDs", {snapshot({}), snapshot({.uuid = kOtherBluetooth})}, false},
      {"one not the default", {snapshot({}), snapshot({.isDefault = false})}, false},
      {"first without UUID", {snapshot({.uuid = std::nullopt}), snapshot({.uuid = std::nullopt})}, false},
      {"first not the default", {snapshot({.isDefault = false})}, false},
      {"none", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZRRVXReadiness::_isRVXPairedAndConsistentWithRVXDevices(c.devices), c.expected);
  }
}

TEST_F(ReadinessTest, ReadinessRunsItsStepsInOrderAndFeedsTheAccountEventOnce) {
  createLinks();
  classC().device = snapshot({});
  classD().device = snapshot({});
  platform::log::CaptureSink capture;
  // A single notice, from the class-D link. Readiness reads the class-C device from its link, so
  // both must be scripted before the call.
  onQueue([&] { readiness_->remoteObjectRVXServiceAvailable(&classD(), classD().device); });
  // The whole list is compared, so the order is part of the test: the coordinator hears first,
  // then the state machine, then the migrator, and the poll comes last.
  EXPECT_EQ(calls_, (std::vector<std::string>{"accountAndDeviceReady", "event RVXAccountAndDevicePresent",
                                              "migrator bt", "poll"}));
  EXPECT_EQ(capture.countFormat("Trace milestone 0x%x"), 1u);
  // The messaging description reached the record, the keeper asked for the peer's state and
  // set the traffic classes.
  EXPECT_EQ(recordValue(kPairing, reg::ZRDevicePropertyMaxPairingCompatibilityVersion), platform::Value(9));
  EXPECT_EQ(*linkLog_, (std::vector<std::string>{"D pairingMode 4", "D trafficClasses"}));
  EXPECT_TRUE(record().RVXAccountAndDevicePresent());
  EXPECT_EQ(record().remotePairingVersion(), 9);

  // A second notice: no second account event; a poll only with initRemoteProperties set
  // and both devices connected.
  struct Case {
    // Read the rows as flag, class C connected, class D connected, poll expected. With the flag
    // set, {true, false, true} has only class C disconnected, and that alone is enough to prevent
    // the poll.
    bool initRemote, cConnected, dConnected, polls;
  } cases[] = {{false, true, true, false}, {true, true, true, true}, {true, false, true, false},
               {true, true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.initRemote << c.cConnected << c.dConnected);
    calls_.clear();
    parts_.propertyExchange->setInitRemoteProperties(c.initRemote);
    classC().device = snapshot({.connected = c.cConnected});
    classD().device = snapshot({.connected = c.dConnected});
    onQueue([&] { readiness_->remoteObjectRVXServiceAvailable(&classC(), classC().device); });
    EXPECT_FALSE(called("accountAndDeviceReady"));
    EXPECT_EQ(called("poll"), c.polls);
  }
  // Five notices have been given by now, the first and one per row, and the machine heard one
  // event. Every snapshot is at version 9, inside the range, so no version event adds to the
  // count.
  EXPECT_EQ(machine_->events.size(), 1u);
}

TEST_F(ReadinessTest, RemotePairingVersionFromThePeer) {
  struct Case {
    const char* name;
    // The last two fields are the version the record should hold afterwards, starting from 3, and
    // whether the keeper should have been asked for a compatibility state. For a maximum of 0 and
    // a protocol version of 6 that gives 6 and true.
    std::int64_t maxVersion, protocolVersion;
    std::int64_t expected;
    bool compatibilityRequested;
  } cases[] = {
      {"maximum", 9, 6, 9, true},
      {"maximum 0 falls back to the protocol version", 0, 6, 6, true},
      {"maximum 0 without a protocol version keeps the stored one", 0, kAbsent, 3, true},
      {"only a protocol version keeps the stored one", kAbsent, 6, 3, true},
      {"no versions keep the stored one and request nothing", kAbsent, kAbsent, 3, false},
  };
  // With a maximum of 2, the versions 9 and 6 and also the stored 3 are out of range. The mismatch
  // flag therefore shows whether the test was made at all, whichever version it was made with.
  useVersions(2, 1, 1);  // every version of the table is above the range
  createLinks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    linkLog_->clear();
    // Restores the starting point for each row. Without it, the 9 stored by the first row would
    // hide whether a later row kept the old version or wrote a new one.
    record().setRemotePairingVersion(3);
    record().setIsPairingVersionMismatched(false);
    classC().device = snapshot({.maxVersion = c.maxVersion, .protocolVersion = c.protocolVersion});
    // The class-D device stays at version 9 in every row, yet three rows expect the stored 3. The
    // versions must therefore come from the class-C device alone.
    classD().device = snapshot({});
    platform::log::CaptureSink capture;
    onQueue([&] { readiness_->_isRVXReady(); });
    EXPECT_EQ(record().remotePairingVersion(), c.expected);
    // The keeper is a real one, so its log line is what shows that the request reached it.
    EXPECT_EQ(capture.countFormat("requestKivraTransitionToCompatibilityState: %d") != 0, c.compatibilityRequested);
    EXPECT_EQ(linkDid("D trafficClasses"), c.compatibilityRequested);
    // The mismatch test is made only for a peer with a version.
    EXPECT_EQ(record().isPairingVersionMismatched(), c.compatibilityRequested);
  }
}

TEST_F(ReadinessTest, VersionEventsAreFedOnEdgesOnlyAndQueued) {
  createLinks();
  classC().device = snapshot({});
  classD().device = snapshot({});
  // Marks the account event as already fed, so that the machine's list holds version events only.
  record().setRVXAccountAndDevicePresent(true);

  // The keeper's range is 8 to 9.
  struct Step {
    // `events` is the whole list so far, not the step's own share. At 10 the flag goes up and the
    // list grows to one; the second 10 adds nothing. The first 9 brings the matched event, and the
    // second 9 leaves the list at two.
    std::int64_t peerVersion;
    bool mismatched;
    std::vector<std::string> events;
  } steps[] = {
      {10, true, {"pairingVersionMismatch"}},
      {10, true, {"pairingVersionMismatch"}},
      {9, false, {"pairingVersionMismatch", "pairingVersionMatched"}},
      {9, false, {"pairingVersionMismatch", "pairingVersionMatched"}},
  };
  for (const auto& step : steps) {
    classC().device = snapshot({.maxVersion = step.peerVersion});
    const std::size_t before = machine_->events.size();
    // The list never holds more than two events, so 99 cannot be mistaken for a real count if the
    // block does not run.
    std::size_t eventsInsideTheCall = 99;
    onQueue([&] {
      readiness_->_isRVXReady();
      // Read inside the same block, right after the call. An event fed directly would already be
      // counted here; a queued one appears only once onQueue has drained the queue.
      eventsInsideTheCall = machine_->events.size();
    });
    EXPECT_EQ(record().isPairingVersionMismatched(), step.mismatched);
    EXPECT_EQ(machine_->events, step.events);
    EXPECT_EQ(eventsInsideTheCall, before);  // fed behind the current work, not from inside it
  }
}

// The keeper's test of the peer's version: the range, and the quick-switch minimum that
// refuses an old peer only as a second paired device.
TEST_F(ReadinessTest, APeerVersionOutOfRangeFlagsTheMachineUntilItIsBackInRange) {
  // The range is 6 to 9 and the quick-switch minimum 8. Version 7 lies between the two lower
  // bounds: it passes for the only paired device and is refused when a second one is paired, while
  // 8 passes in both cases.
  useVersions(9, 6, 8);
  createLinks();
  struct Case {
    const char* name;
    std::int64_t peerVersion;
    bool secondPaired;
    bool mismatched;
  } cases[] = {
      {"in range", 9, false, false},
      {"above the maximum", 10, false, true},
      {"below the minimum", 5, false, true},
      {"below the quick-switch minimum, the only device", 7, false, false},
      {"below the quick-switch minimum, a second paired device", 7, true, true},
      {"at the quick-switch minimum, a second paired device", 8, true, false},
  };
  record().setRVXAccountAndDevicePresent(true);
  classD().device = snapshot({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewrites the second record in each round, so the pairing left by one row does not reach the
    // next. The record exists in every round; only its paired property decides.
    addRecord(kOtherPairing, kOtherBluetooth, c.secondPaired, false);
    machine_->events.clear();
    classC().device = snapshot({.maxVersion = c.peerVersion});
    platform::log::CaptureSink capture;
    onQueue([&] { readiness_->_isRVXReady(); });
    EXPECT_EQ(record().isPairingVersionMismatched(), c.mismatched);
    EXPECT_EQ(capture.containsFormat("pairing version mismatch detected"), c.mismatched);
    EXPECT_EQ(machine_->events,
              c.mismatched ? std::vector<std::string>{"pairingVersionMismatch"} : std::vector<std::string>{});
    // Rows without a mismatch have no flag to clear. The others go on to bring it down again, so
    // each round begins with the flag clear.
    if (!c.mismatched) continue;

    // Back in range, the flag clears with its own event.
    machine_->events.clear();
    // Version 9 is in range and above the quick-switch minimum of 8, so it clears the flag even in
    // the row with a second paired device.
    classC().device = snapshot({.maxVersion = 9});
    onQueue([&] { readiness_->_isRVXReady(); });
    EXPECT_FALSE(record().isPairingVersionMismatched());
    EXPECT_EQ(machine_->events, std::vector<std::string>{"pairingVersionMatched"});
  }
}

TEST_F(ReadinessTest, NotReady) {
  struct Case {
    const char* name;
    bool c, d;
    std::optional<Uuid> dUUID;
    // `presentAfter` tells whether the account-and-device flag survives. It is cleared only in the
    // row where neither link has a device, the same row in which the publisher is told of the
    // disconnection.
    bool presentAfter, publisherTold;
  } cases[] = {
      {"class C only", true, false, kBluetooth, true, false},
      {"class D only", false, true, kBluetooth, true, false},
      {"different UUIDs", true, true, kOtherBluetooth, true, false},
      {"no device", false, false, kBluetooth, false, true},
  };
  createLinks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    // Set to the opposite of what is expected at the end. Each row must turn it on, since a peer
    // that is not ready has to send its properties again later.
    parts_.propertyExchange->setInitRemoteProperties(false);
    // Starts connected, so a publisher that was left alone can be told from one that was told "not
    // connected".
    parts_.connectivity->setConnected(true);
    record().setRVXAccountAndDevicePresent(true);
    classC().device = c.c ? snapshot({}) : nullptr;
    classD().device = c.d ? snapshot({.uuid = c.dUUID}) : nullptr;
    platform::log::CaptureSink capture;
    onQueue([&] { readiness_->remoteObjectRVXServiceUnavailable(&classD()); });
    EXPECT_EQ(record().RVXAccountAndDevicePresent(), c.presentAfter);
    EXPECT_EQ(!parts_.connectivity->isConnected(), c.publisherTold);
    // One device without the other, or two that disagree, is logged and changes neither the
    // publisher nor the flag. Only the complete absence of devices counts as a disconnection.
    EXPECT_EQ(capture.containsFormat("RVX state is indeterminate (C=%@ D=%@); ignoring it"), !c.publisherTold);
    EXPECT_TRUE(initRemote());
    EXPECT_TRUE(called("unregisterLocal"));
    EXPECT_FALSE(called("accountAndDeviceReady"));
  }
}

TEST_F(ReadinessTest, ConnectionCallbacks) {
  createLinks();
  classD().device = snapshot({});
  struct Case {
    const char* name;
    // A function rather than a pointer, so the link is looked up when the row runs.
    std::function<const void*()> link;
    bool connected;
    std::vector<std::string> calls;
    bool isClassD;
  } cases[] = {
      {"class D up", [&] { return &classD(); }, true, {"advisor 1"}, true},
      {"class D down", [&] { return &classD(); }, false, {"advisor 0"}, true},
      {"class C with initRemoteProperties", [&] { return &classC(); }, true, {"poll"}, false},
      {"class A", [&] { return readiness_->links().classA.get(); }, true, {}, false},
      {"cloud", [&] { return readiness_->links().cloud.get(); }, false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    // Set for every row, though only the class-C row expects a poll. A class-D or class-A link
    // coming up does not start one, even with the flag waiting.
    parts_.propertyExchange->setInitRemoteProperties(true);
    // Both the publisher and the power assertion begin at the opposite of the reported state. A
    // row that passes the report on flips them, and a row that must not touch them leaves them as
    // they are.
    parts_.connectivity->setConnected(!c.connected);
    onQueue([&] { parts_.syncPowerAssertion->setIsConnected(!c.connected); });
    // -1 means no baseline yet. The class-D rows replace it with the publisher's dropout count,
    // whether the link went up or down; the other rows keep it.
    record().setRvxDisconnectCounter(-1);
    onQueue([&] { readiness_->remoteObjectIsConnected(c.link(), c.connected); });
    EXPECT_EQ(calls_, c.calls);
    // Only the class-D link tells the publisher and the power assertion, and takes the
    // baseline of the publisher's dropouts.
    EXPECT_EQ(parts_.connectivity->isConnected(), c.isClassD ? c.connected : !c.connected);
    EXPECT_EQ(parts_.syncPowerAssertion->holdsConnected(), c.isClassD ? c.connected : !c.connected);
    EXPECT_EQ(record().rvxDisconnectCounter(), c.isClassD ? parts_.connectivity->dropoutCounter() : -1);
  }
  // A baseline already taken stays.
  record().setRvxDisconnectCounter(2);
  onQueue([&] { readiness_->remoteObjectIsConnected(&classD(), true); });
  EXPECT_EQ(record().rvxDisconnectCounter(), 2);

  // Only the cloud link's device changes matter.
  calls_.clear();
  onQueue([&] { readiness_->remoteObjectDevicesChanged(&classD()); });
  EXPECT_TRUE(calls_.empty());
  onQueue([&] { readiness_->remoteObjectDevicesChanged(readiness_->links().cloud.get()); });
  EXPECT_EQ(calls_, std::vector<std::string>{"migrationRetry"});
}

TEST_F(ReadinessTest, TheSwitchProgressHearsOfTheSwitchedToDeviceByItsPairingID) {
  createLinks();
  auto tracker = parts_.switchProgress;
  // Drains the pending work first, because the tracker's progress may still depend on notices that
  // are queued.
  auto progress = [&] {
    clock_.runUntilIdle();
    return tracker->snapshot().progress;
  };
  struct Case {
    const char* name;
    // The links' device maps to kPairing. If the switch was asked for that device, it moves on to
    // connecting and then to pending unlock. If it was asked for kOtherPairing, the same two
    // notices name the wrong device and the progress stays at switching.
    Uuid requested;
    std::uint64_t afterDevicesChanged, afterConnected;
  } cases[] = {
      {"the records' device", kPairing, ZRSwitchProgressConnecting, ZRSwitchProgressPendingUnlock},
      {"another device", kOtherPairing, ZRSwitchProgressSwitching, ZRSwitchProgressSwitching},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tracker->receivedUserSwitchRequest(c.requested, std::nullopt, 0);
    tracker->calledRVXSwitchWithDeviceID(c.requested);
    tracker->receivedRVXSwitchCompletion();
    ASSERT_EQ(progress(), ZRSwitchProgressSwitching);
    // Both devices are given as not connected, so that the connection is reported only by the
    // callback further down and the two steps can be checked apart.
    classC().device = snapshot({.connected = false});
    classD().device = snapshot({.connected = false});
    onQueue([&] { readiness_->_isRVXReady(); });
    EXPECT_EQ(progress(), c.afterDevicesChanged);
    onQueue([&] { readiness_->remoteObjectIsConnected(&classD(), true); });
    EXPECT_EQ(progress(), c.afterConnected);
  }
}

TEST_F(ReadinessTest, SyncingProgressPingsTheNewlyActiveDevice) {
  createLinks();
  const auto becameActive = reg::ZRPairedDeviceRegistryWatchDidBecomeActiveKarstNotification;

  // No switch target and no mark: the urgent ping goes out.
  onQueue([&] { readiness_->switchProgressTrackerDidChangeProgressTo(ZRSwitchProgressSyncing, kSwitch, std::nullopt); });
  ASSERT_EQ(classD().pings.size(), 1u);
  // A reference into the link's list of pings. It ends with the clear() further down, so both
  // responses are given before that.
  const auto& ping = classD().pings[0];
  EXPECT_EQ(ping.type, 1);
  EXPECT_EQ(ping.priority, 300);
  EXPECT_EQ(ping.size, 0u);
  EXPECT_EQ(ping.timeout, 120.0);
  // No link has a device in this test, so the address cannot come from a snapshot; it is the
  // Bluetooth identifier of the active record.
  EXPECT_EQ(ping.to, kBluetooth);

  platform::log::CaptureSink capture;
  // A ping without an answer announces nothing. The answered one below posts the notification once
  // and tries for a bulletin, which is seen by its log line because the context has no bulletin
  // service.
  ping.response(false, 0, 0);
  EXPECT_EQ(notify_->postCount(becameActive), 0u);
  EXPECT_EQ(capture.countFormat("No bulletin service for %{public}@"), 0u);
  ping.response(true, 0.01, 0.02);
  EXPECT_EQ(notify_->postCount(becameActive), 1u);
  EXPECT_EQ(capture.countFormat("No bulletin service for %{public}@"), 1u);

  // The device marked after an unpair switch-back is not pinged urgently, and the mark goes;
  // an internal install still sends its default ping.
  classD().pings.clear();
  // Written under the fixture's temporary device root. It stays on for the rest of this test,
  // which is why the last part expects two pings.
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(reg::ZRInternalInstallDefaultsKey, platform::Value(true), reg::ZRDiagnosticsDefaultsDomain)
                  .ok());
  onQueue([&] { readiness_->setUnpairSwitchbackWatchBecameActiveAlertSkipDeviceID(kOtherPairing); });
  onQueue([&] {
    // The target equals the mark, so the urgent ping is left out and the mark is used up. The one
    // ping that remains is the internal install's.
    readiness_->switchProgressTrackerDidChangeProgressTo(ZRSwitchProgressSyncing, kSwitch, kOtherPairing);
  });
  EXPECT_FALSE(readiness_->unpairSwitchbackWatchBecameActiveAlertSkipDeviceID());
  ASSERT_EQ(classD().pings.size(), 1u);
  EXPECT_EQ(classD().pings[0].type, 0);
  EXPECT_EQ(classD().pings[0].priority, 200);

  // Once the mark is gone the next syncing pings urgently again (and internally).
  classD().pings.clear();
  onQueue([&] { readiness_->switchProgressTrackerDidChangeProgressTo(ZRSwitchProgressSyncing, kSwitch, std::nullopt); });
  // Both kinds go out again, the urgent one first.
  ASSERT_EQ(classD().pings.size(), 2u);
  EXPECT_EQ(classD().pings[0].type, 1);
  EXPECT_EQ(classD().pings[1].type, 0);
}

// The tracker's syncing notice names the device the switch went to, which is what the mark
// is compared with; a mark for another device pings as usual and stays.
TEST_F(ReadinessTest, TheTrackersSyncingNoticeSkipsTheMarkedSwitchTarget) {
  createLinks();
  auto tracker = parts_.switchProgress;
  // Here readiness hears the progress from the tracker itself, so the target it compares is the
  // one the tracker reports and not one supplied by the test.
  tracker->addObserver(readiness_, queue_);
  // Without the first unlock the switch would have to wait at pending unlock and would not reach
  // syncing.
  tracker->setFirstUnlocked();
  struct Case {
    const char* name;
    // kPairing is the device being switched away from, so the first row also shows that the mark
    // is compared with the target and not with the source of the switch.
    Uuid mark;
    bool urgentPing;
  } cases[] = {
      {"a mark for another device", kPairing, true},
      {"the switch target marked", kOtherPairing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    classD().pings.clear();
    onQueue([&] { readiness_->setUnpairSwitchbackWatchBecameActiveAlertSkipDeviceID(c.mark); });
    // The notices of a complete switch, in the order the tracker goes through them. All of them
    // name kOtherPairing, the target; the last one, for the normal compatibility state, brings the
    // progress to syncing.
    tracker->receivedUserSwitchRequest(kOtherPairing, kPairing, 0);
    tracker->calledRVXSwitchWithDeviceID(kOtherPairing);
    tracker->receivedRVXSwitchCompletion();
    tracker->receivedRVXDevicesChangedNotification(kOtherPairing);
    tracker->receivedRVXConnectedNotification(kOtherPairing);
    tracker->receivedCompatibilityStateNormalNotification(kOtherPairing);
    clock_.runUntilIdle();
    ASSERT_EQ(tracker->snapshot().progress, ZRSwitchProgressSyncing);
    // The internal-install setting is off in this test, so there is no default ping and a skipped
    // urgent ping leaves the list empty.
    ASSERT_EQ(classD().pings.size(), c.urgentPing ? 1u : 0u);
    if (c.urgentPing) {
      EXPECT_EQ(classD().pings[0].type, kZRUrgentPingType);
    }
    EXPECT_EQ(readiness_->unpairSwitchbackWatchBecameActiveAlertSkipDeviceID(),
              c.urgentPing ? std::optional<Uuid>(c.mark) : std::nullopt);
    tracker->initialSyncDidCompleteForPairingIdentifier(kOtherPairing);  // closes the switch
    clock_.runUntilIdle();
  }
}

TEST_F(ReadinessTest, OtherSwitchProgressTellsThePublisher) {
  createLinks();
  struct Case {
    std::uint64_t progress;
    bool dConnected;
    // Empty means the publisher must not be told anything. While connecting it is told whether the
    // class-D device is connected; at the start of a switch it is told false even if the device
    // still is.
    std::optional<bool> told;
  } cases[] = {
      {ZRSwitchProgressConnecting, true, true},      {ZRSwitchProgressConnecting, false, false},
      {ZRSwitchProgressStartingSwitch, true, false}, {ZRSwitchProgressIdle, true, std::nullopt},
      {ZRSwitchProgressSwitching, true, std::nullopt}, {ZRSwitchProgressPendingUnlock, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each row runs from both starting values, since a single one could hide a difference. Being
    // told false while already false looks like not being told at all; starting from true shows
    // which it was.
    for (bool before : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.progress << c.dConnected << before);
      parts_.connectivity->setConnected(before);
      classD().device = snapshot({.connected = c.dConnected});
      onQueue([&] { readiness_->switchProgressTrackerDidChangeProgressTo(c.progress, kSwitch, std::nullopt); });
      EXPECT_EQ(parts_.connectivity->isConnected(), c.told.value_or(before));
      EXPECT_TRUE(classD().pings.empty());
    }
  }
}

TEST_F(ReadinessTest, PairedPairingIDForBluetoothIDTakesThePairedRecord) {
  auto add = [&](const Uuid& id, bool paired, const Uuid& bluetooth) {
    reg::ZRDevicePropertyDiffs properties;
    properties.emplace(reg::ZRDevicePropertyIsPaired, reg::ZRDevicePropertyDiffType::set(platform::Value(paired)));
    properties.emplace(reg::ZRDevicePropertyBluetoothIdentifier,
                       reg::ZRDevicePropertyDiffType::set(platform::Value(bluetooth)));
    reg::ZRDeviceDiffs devices;
    devices.emplace(id, reg::ZRDeviceDiffType::set(std::move(properties)));
    context_->deviceCollection()->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(devices));
  };
  // Turns the fixture's own record into an unpaired one that shares its Bluetooth identifier with
  // a paired one. A lookup that ignored the paired property could return either.
  add(kPairing, false, kBluetooth);
  add(kOtherPairing, true, kBluetooth);
  EXPECT_EQ(readiness_->pairedPairingIDForBluetoothID(kBluetooth), kOtherPairing);
  EXPECT_EQ(readiness_->pairedPairingIDForBluetoothID(kOtherBluetooth), std::nullopt);
}

TEST_F(ReadinessTest, TheMessagingLinkSeamActsOnTheStoredLinksOnly) {
  ZRMessagingLinks& links = *readiness_;
  // Before any links exist these calls must simply have no effect. The same goes for the query
  // below, which still answers with four entries, all false.
  onQueue([&] {
    links.setCloudDisconnected(false);
    links.setPeerLinksDisconnected(false);
  });
  EXPECT_EQ(links.defaultPairedDevices(), (std::vector<bool>{false, false, false, false}));
  createLinks();
  onQueue([&] {
    links.setPeerLinksDisconnected(true);
    links.setCloudDisconnected(false);
  });
  // The cloud link is absent from the first call's entries: the peer links are classes A, C and D
  // only, and cloud is switched on its own.
  EXPECT_EQ(*linkLog_, (std::vector<std::string>{"A disconnect", "C disconnect", "D disconnect", "cloud connect"}));
  classD().device = snapshot({});
  // The order is cloud, class A, class C, class D, so a device on the class-D link alone sets the
  // last entry.
  EXPECT_EQ(links.defaultPairedDevices(), (std::vector<bool>{false, false, false, true}));
  // Stand-in links have no messaging service to name a cloud identifier.
  EXPECT_EQ(links.cloudDeviceIdentifierForBTUUID(kBluetooth), std::nullopt);
  // Only the class-D link's device is the one the messaging service routes to.
  int reports = 0;
  links.setActivePairedDeviceReportedHandler([&] { ++reports; });
  classC().device = snapshot({});
  onQueue([&] { readiness_->remoteObjectRVXServiceAvailable(&classC(), classC().device); });
  EXPECT_EQ(reports, 0);
  onQueue([&] { readiness_->remoteObjectRVXServiceAvailable(&classD(), classD().device); });
  EXPECT_EQ(reports, 1);
}

TEST_F(ReadinessTest, TheWristDevicesRequestsReachTheirOwners) {
  createLinks();
  // Properties from the active device are written to its record.
  onQueue([&] {
    // The link is given as null; the sender is identified by its Bluetooth UUID, which belongs to
    // the active record, and that is where the value must arrive.
    readiness_->remoteObjectReceivedPropertyChanges(nullptr, {{reg::ZRDevicePropertySystemVersion, "11.2"}}, false,
                                                    kBluetooth);
  });
  EXPECT_EQ(recordValue(kPairing, reg::ZRDevicePropertySystemVersion), platform::Value("11.2"));
  onQueue([&] { readiness_->remoteObjectReceivedPropertyRequestWithRequestIdentifier(nullptr, nullptr, kBluetooth); });
  EXPECT_EQ(propertyLink_->responses, 1);

  // A will-unpair request prepares the active recovery manager's remote-unpair step, which
  // answers it, and starts the recovery.
  const Uuid requestID = *Uuid::parse("dddddddd-dddd-4ddd-8ddd-dddddddddddd");
  auto protobuf = std::make_shared<platform::messaging::RVXProtobuf>(platform::Data{}, 1, false);
  platform::messaging::RVXMessageContext messageContext;
  // The request's identity travels in the message context. The recovery step must end up with this
  // same ID in its options, because it is the step that later answers the request.
  messageContext.outgoingResponseIdentifier = requestID.string();
  protobuf->setContext(messageContext);
  ZRWillUnpairRequest request;
  request.advertisedName = "A1B2C3D4";
  onQueue([&] {
    readiness_->remoteObjectReceivedUnpairRequest(
        nullptr, request, std::make_shared<ZRRemoteObjectMessage>(protobuf, kBluetooth), kBluetooth);
  });
  EXPECT_EQ(recovery_->steps.front()->options()[kZRRemoteUnpairRequestIDOption].asUuid(), requestID);
  EXPECT_TRUE(recovery_->steps.front()->options()[kZRRemoteUnpairShouldObliterateOption].boolValue());
  // The complete list, so it also shows that the property change and the property request before
  // it caused no poll and no event.
  EXPECT_EQ(calls_, std::vector<std::string>{"startRecovery"});

  // The class-D link's version bounds are the keeper's.
  EXPECT_EQ(readiness_->maxPairingCompatibilityVersion(), 9);
  EXPECT_EQ(readiness_->minPairingCompatibilityVersion(), 8);
}

// A link may call from any queue; the entry points hear each notice on the registry queue.
// Without them each notice is logged and the request is still answered.
TEST_F(ReadinessTest, MigrationNoticesReachTheEntryPointsOnTheRegistryQueueAndAreAnsweredWithoutThem) {
  createLinks();
  std::vector<std::int32_t> answers;
  // Sends the three kinds of notice in a fixed order, so each delivery adds three entries to the
  // log and one answer.
  auto deliver = [&](bool cancel) {
    readiness_->remoteObjectReceivedMigrationRequestWithShouldCancel(
        nullptr, cancel, [&](std::int32_t code) { answers.push_back(code); });
    readiness_->remoteObjectReceivedMigratedAwayWithAdvertisedName(nullptr, "A1B2C3D4", kBluetooth);
    readiness_->remoteObjectReceivedWatchMigrationCompletion(3);
  };
  onQueue([&] { deliver(true); });
  // These wait on the registry queue until the clock runs, and they arrive in the order in which
  // they were sent.
  deliver(false);  // from the test's own thread
  clock_.runUntilIdle();
  EXPECT_EQ(calls_, (std::vector<std::string>{"migrationRequest cancel 1", "migratedAway A1B2C3D4 bt",
                                              "migrationCompletion 3", "migrationRequest cancel 0",
                                              "migratedAway A1B2C3D4 bt", "migrationCompletion 3"}));
  EXPECT_EQ(answers, (std::vector<std::int32_t>{5, 5}));

  // Readiness holds the entry points weakly, so dropping the fixture's pointer is enough to take
  // them away.
  notices_.reset();
  calls_.clear();
  platform::log::CaptureSink capture;
  onQueue([&] { deliver(false); });
  EXPECT_TRUE(calls_.empty());
  // The third answer is readiness's own 0. The request must be answered even with nobody to act on
  // it, or the asking device would be left waiting.
  EXPECT_EQ(answers, (std::vector<std::int32_t>{5, 5, 0}));
  EXPECT_TRUE(capture.containsFormat("Migration request (cancel %{public}@); no migration entry points to act on it"));
  EXPECT_TRUE(capture.containsFormat("A wrist device migrated away; no migration entry points to act on it"));
  EXPECT_TRUE(capture.containsFormat("Watch migration completion (%llu); no migration entry points to act on it"));
}

}  // namespace
}  // namespace rvx_readiness_test
}  // namespace quellind::testing
