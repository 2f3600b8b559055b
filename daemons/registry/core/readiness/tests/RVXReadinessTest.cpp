#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/readiness/ZRRVXReadiness.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/CaptureSink.h"
#include "platform/messaging/RVXTypes.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing {
namespace {

using platform::Uuid;
namespace reg = platform::registry;
constexpr std::int64_t kAbsent = platform::messaging::kRVXVersionAbsent;

const Uuid kPairing = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kOtherPairing = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const Uuid kBluetooth = *Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const Uuid kOtherBluetooth = *Uuid::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
const Uuid kSwitch = *Uuid::parse("cccccccc-cccc-4ccc-8ccc-cccccccccccc");

struct PeerFields {
  std::optional<Uuid> uuid = kBluetooth;
  bool isDefault = true;
  bool connected = true;
  std::int64_t maxVersion = 9;
  std::int64_t protocolVersion = kAbsent;
};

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
  FakeLink(std::string name, std::shared_ptr<std::vector<std::string>> log) : name_(std::move(name)), log_(log) {}

  std::shared_ptr<ZRImmutableRVXDevice> defaultPairedDevice() const override { return device; }
  void setDisconnected(bool disconnected) override {
    log_->push_back(name_ + (disconnected ? " disconnect" : " connect"));
  }
  void invalidate() override {
    invalidated = true;
    log_->push_back(name_ + " invalidate");
  }
  const void* identity() const override { return this; }
  void updateTrafficClassesWithClasses(std::shared_ptr<ZRRemoteObjectTrafficClasses>) override {}
  void sendPairingModeRequest(ZRCompatibilityState, const Uuid&) override {}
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
  std::shared_ptr<ZRImmutableRVXDevice> device;
  bool invalidated = false;
  std::vector<Ping> pings;

 private:
  std::string name_;
  std::shared_ptr<std::vector<std::string>> log_;
};

class FakeMachine final : public ZRReadinessMachine {
 public:
  std::int64_t remotePairingVersion() const override { return remoteVersion; }
  void setRemotePairingVersion(std::int64_t v) override { remoteVersion = v; }
  bool isPairingVersionMismatched() const override { return mismatched; }
  void setIsPairingVersionMismatched(bool m) override { mismatched = m; }
  bool RVXAccountAndDevicePresent() const override { return present; }
  void setRVXAccountAndDevicePresent(bool p) override { present = p; }
  std::int64_t rvxDisconnectCounter() const override { return disconnectCounter; }
  void setRvxDisconnectCounter(std::int64_t c) override { disconnectCounter = c; }
  void processEvent(const std::string& event) override { events.push_back(event); }

  std::int64_t remoteVersion = 0;
  bool mismatched = false, present = false;
  std::int64_t disconnectCounter = -1;
  std::vector<std::string> events;
};

class FakeDelegate final : public ZRRVXReadinessDelegate {
 public:
  std::shared_ptr<ZRReadinessMachine> activeMachine() override { return machine; }
  std::shared_ptr<const reg::ZRMutableDeviceCollection> deviceCollection() override { return collection; }
  std::optional<Uuid> pairingIDForBluetoothID(const Uuid& id) override {
    return id == kBluetooth ? std::optional<Uuid>(kPairing) : std::nullopt;
  }
  bool isInternalInstall() override { return internal; }
  void traceMilestone(std::uint32_t code) override { calls.push_back("trace " + std::to_string(code)); }
  void didStoreLinks(const ZRRVXLinkSet& links) override {
    stored = links;
    calls.push_back("stored");
  }
  void checkIfShouldRetryMigrationWhenRVXDevicesChange() override { calls.push_back("migrationRetry"); }
  std::int64_t minPairingCompatibilityVersion() override { return 8; }
  std::int64_t maxPairingCompatibilityVersion() override { return 9; }
  void logIfVersionsAreOverridden() override { calls.push_back("logOverrides"); }
  bool isVersionMismatched() override { return versionMismatched; }
  void updateLegacyPairingCompatibilityVersion() override { calls.push_back("legacy"); }
  void requestKivraTransitionToCompatibilityState() override { calls.push_back("requestKivra"); }
  void RVXSetTrafficMode() override { calls.push_back("trafficMode"); }
  void updatePairedDevicePropertiesFromRVXDevice(const std::shared_ptr<ZRImmutableRVXDevice>&) override {
    calls.push_back("updateProperties");
  }
  void accountAndDeviceReady() override { calls.push_back("accountAndDeviceReady"); }
  void rvxAccountPlusDeviceReceivedWithBTID(const std::optional<Uuid>& id) override {
    calls.push_back(std::string("migrator ") + (id == kBluetooth ? "bt" : "?"));
  }
  void pollProperties() override { calls.push_back("poll"); }
  bool initRemoteProperties() override { return initRemote; }
  void setInitRemoteProperties(bool v) override {
    initRemote = v;
    calls.push_back(std::string("initRemote ") + (v ? "1" : "0"));
  }
  void unregisterLocalPropertiesFromNotifications() override { calls.push_back("unregisterLocal"); }
  void setConnectivityPublisherConnected(bool c) override { calls.push_back(std::string("publisher ") + (c ? "1" : "0")); }
  std::int64_t connectivityPublisherDropoutCounter() override { return 7; }
  void setSyncAdvisorIsConnected(bool c) override { calls.push_back(std::string("advisor ") + (c ? "1" : "0")); }
  void setSyncPowerAssertionIsConnected(bool c) override {
    calls.push_back(std::string("powerAssertion ") + (c ? "1" : "0"));
  }
  void receivedRVXDevicesChangedNotificationWithDPDDeviceID(const std::optional<Uuid>& id) override {
    calls.push_back(std::string("devicesChanged ") + (id == kPairing ? "P" : "none"));
  }
  void receivedRVXConnectedNotificationWithDPDDeviceID(const std::optional<Uuid>& id) override {
    calls.push_back(std::string("connectedNotice ") + (id == kPairing ? "P" : "none"));
  }
  std::optional<Uuid> switchTargetDevice() override { return switchTarget; }
  std::optional<Uuid> unpairSwitchbackWatchBecameActiveAlertSkipDeviceID() override { return skipMark; }
  void clearUnpairSwitchbackWatchBecameActiveAlertSkipDeviceID() override { skipMark.reset(); }
  std::optional<Uuid> activeDeviceBTRVXUUID() override { return kBluetooth; }
  void insertVazudaBulletinWithTitleKey(const std::string& key, double expiring) override {
    calls.push_back("bulletin " + key + " " + std::to_string(static_cast<int>(expiring)));
  }

  std::shared_ptr<FakeMachine> machine = std::make_shared<FakeMachine>();
  std::shared_ptr<reg::ZRMutableDeviceCollection> collection = reg::ZRMutableDeviceCollection::create();
  bool internal = false, versionMismatched = false, initRemote = false;
  std::optional<Uuid> switchTarget, skipMark;
  ZRRVXLinkSet stored;
  std::vector<std::string> calls;
};

class ReadinessTest : public ::testing::Test {
 protected:
  void SetUp() override { notify_ = platform::notify::useInProcess(); }
  void TearDown() override { platform::notify::setCenter(nullptr); }

  ZRRVXLinkSet makeLinks() {
    ++factoryCalls_;
    factoryOnRegistryQueue_ = factoryOnRegistryQueue_ || queue_->isCurrent();
    ZRRVXLinkSet links;
    links.cloud = std::make_shared<FakeLink>("cloud", linkLog_);
    links.classA = std::make_shared<FakeLink>("A", linkLog_);
    links.classC = std::make_shared<FakeLink>("C", linkLog_);
    links.classD = std::make_shared<FakeLink>("D", linkLog_);
    return links;
  }
  void onQueue(const std::function<void()>& fn) {
    queue_->async(fn);
    clock_.runUntilIdle();
  }
  // Links created and stored, the log cleared.
  void createLinks() {
    onQueue([&] { readiness_->initRVXAsyncWithBlock(nullptr); });
    ASSERT_TRUE(readiness_->links().complete());
    linkLog_->clear();
    delegate_->calls.clear();
  }
  FakeLink& link(const std::shared_ptr<ZRRVXLink>& l) { return static_cast<FakeLink&>(*l); }
  FakeLink& classC() { return link(readiness_->links().classC); }
  FakeLink& classD() { return static_cast<FakeLink&>(*readiness_->links().classD); }
  bool called(const std::string& call) const {
    return std::find(delegate_->calls.begin(), delegate_->calls.end(), call) != delegate_->calls.end();
  }

  platform::dispatch::testing::ManualClock clock_{1'000'000'000.0};
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("registry");
  std::shared_ptr<platform::notify::InProcessCenter> notify_;
  std::shared_ptr<std::vector<std::string>> linkLog_ = std::make_shared<std::vector<std::string>>();
  int factoryCalls_ = 0;
  bool factoryOnRegistryQueue_ = false;
  std::shared_ptr<FakeDelegate> delegate_ = std::make_shared<FakeDelegate>();
  std::shared_ptr<ZRRVXReadiness> readiness_ =
      std::make_shared<ZRRVXReadiness>(queue_, [this] { return makeLinks(); }, delegate_);
};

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
  EXPECT_EQ(delegate_->stored.cloud, readiness_->links().cloud);
  EXPECT_EQ(blocks, 1);

  linkLog_->clear();
  int blocksWhenReturned = -1;
  onQueue([&] {
    readiness_->initRVXAsyncWithBlock(block);
    blocksWhenReturned = blocks;
  });
  EXPECT_EQ(factoryCalls_, 1);
  EXPECT_EQ(*linkLog_, (std::vector<std::string>{"D disconnect", "C disconnect", "A disconnect", "cloud disconnect"}));
  EXPECT_EQ(blocksWhenReturned, 1);  // queued, not run inside the call
  EXPECT_EQ(blocks, 2);
  EXPECT_TRUE(blockOnQueue);

  linkLog_->clear();
  onQueue([&] { readiness_->connectRVXDuringPairing(); });
  EXPECT_EQ(*linkLog_, (std::vector<std::string>{"cloud connect", "A connect", "C connect", "D connect"}));
}

TEST_F(ReadinessTest, TheSecondOfTwoConcurrentCreationsIsInvalidated) {
  int blocks = 0;
  platform::log::CaptureSink capture;
  onQueue([&] {
    readiness_->initRVXAsyncWithBlock([&] { ++blocks; });
    readiness_->initRVXAsyncWithBlock([&] { ++blocks; });
  });
  EXPECT_EQ(factoryCalls_, 2);
  EXPECT_EQ(blocks, 2);
  EXPECT_TRUE(capture.containsFormat("Init race lost"));
  EXPECT_EQ(std::count(delegate_->calls.begin(), delegate_->calls.end(), "stored"), 1);
  EXPECT_FALSE(classD().invalidated);
  EXPECT_EQ(std::count_if(linkLog_->begin(), linkLog_->end(),
                          [](const std::string& s) { return s.ends_with("invalidate"); }),
            4);
}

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
  onQueue([&] { readiness_->remoteObjectRVXServiceAvailable(&classD(), classD().device); });
  EXPECT_EQ(delegate_->calls,
            (std::vector<std::string>{"devicesChanged P", "logOverrides", "updateProperties", "legacy",
                                      "trace " + std::to_string(0x2BBA01AC), "accountAndDeviceReady", "migrator bt",
                                      "poll", "requestKivra", "trafficMode"}));
  EXPECT_EQ(delegate_->machine->events, std::vector<std::string>{"RVXAccountAndDevicePresent"});
  EXPECT_TRUE(delegate_->machine->present);
  EXPECT_EQ(delegate_->machine->remoteVersion, 9);

  // A second notice: no second account event; a poll only with initRemoteProperties set
  // and both devices connected.
  struct Case {
    bool initRemote, cConnected, dConnected, polls;
  } cases[] = {{false, true, true, false}, {true, true, true, true}, {true, false, true, false},
               {true, true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.initRemote << c.cConnected << c.dConnected);
    delegate_->calls.clear();
    delegate_->initRemote = c.initRemote;
    classC().device = snapshot({.connected = c.cConnected});
    classD().device = snapshot({.connected = c.dConnected});
    onQueue([&] { readiness_->remoteObjectRVXServiceAvailable(&classC(), classC().device); });
    EXPECT_FALSE(called("accountAndDeviceReady"));
    EXPECT_EQ(called("poll"), c.polls);
  }
  EXPECT_EQ(delegate_->machine->events.size(), 1u);
}

TEST_F(ReadinessTest, RemotePairingVersionFromThePeer) {
  struct Case {
    const char* name;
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
  createLinks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_->calls.clear();
    delegate_->machine->remoteVersion = 3;
    delegate_->machine->mismatched = false;
    delegate_->versionMismatched = true;
    classC().device = snapshot({.maxVersion = c.maxVersion, .protocolVersion = c.protocolVersion});
    classD().device = snapshot({});
    onQueue([&] { readiness_->_isRVXReady(); });
    EXPECT_EQ(delegate_->machine->remoteVersion, c.expected);
    EXPECT_EQ(called("requestKivra"), c.compatibilityRequested);
    EXPECT_EQ(called("trafficMode"), c.compatibilityRequested);
    // The mismatch test is made only for a peer with a version.
    EXPECT_EQ(delegate_->machine->mismatched, c.compatibilityRequested);
  }
}

TEST_F(ReadinessTest, VersionEventsAreFedOnEdgesOnlyAndQueued) {
  createLinks();
  classC().device = snapshot({});
  classD().device = snapshot({});
  delegate_->machine->present = true;

  struct Step {
    bool mismatched;
    std::vector<std::string> events;
  } steps[] = {
      {true, {"pairingVersionMismatch"}},
      {true, {"pairingVersionMismatch"}},
      {false, {"pairingVersionMismatch", "pairingVersionMatched"}},
      {false, {"pairingVersionMismatch", "pairingVersionMatched"}},
  };
  for (const auto& step : steps) {
    delegate_->versionMismatched = step.mismatched;
    const std::size_t before = delegate_->machine->events.size();
    std::size_t eventsInsideTheCall = 99;
    onQueue([&] {
      readiness_->_isRVXReady();
      eventsInsideTheCall = delegate_->machine->events.size();
    });
    EXPECT_EQ(delegate_->machine->mismatched, step.mismatched);
    EXPECT_EQ(delegate_->machine->events, step.events);
    EXPECT_EQ(eventsInsideTheCall, before);  // fed behind the current work, not from inside it
  }
}

TEST_F(ReadinessTest, NotReady) {
  struct Case {
    const char* name;
    bool c, d;
    std::optional<Uuid> dUUID;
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
    delegate_->calls.clear();
    delegate_->initRemote = false;
    delegate_->machine->present = true;
    classC().device = c.c ? snapshot({}) : nullptr;
    classD().device = c.d ? snapshot({.uuid = c.dUUID}) : nullptr;
    platform::log::CaptureSink capture;
    onQueue([&] { readiness_->remoteObjectRVXServiceUnavailable(&classD()); });
    EXPECT_EQ(delegate_->machine->present, c.presentAfter);
    EXPECT_EQ(called("publisher 0"), c.publisherTold);
    EXPECT_EQ(capture.containsFormat("RVX state is indeterminate (C=%@ D=%@); ignoring it"), !c.publisherTold);
    EXPECT_TRUE(delegate_->initRemote);
    EXPECT_TRUE(called("unregisterLocal"));
    EXPECT_FALSE(called("accountAndDeviceReady"));
    EXPECT_FALSE(called("devicesChanged P"));
  }
}

TEST_F(ReadinessTest, ConnectionCallbacks) {
  createLinks();
  classD().device = snapshot({});
  delegate_->initRemote = true;
  struct Case {
    const char* name;
    std::function<const void*()> link;
    bool connected;
    std::vector<std::string> calls;
    std::int64_t counterAfter;
  } cases[] = {
      {"class D up", [&] { return &classD(); }, true,
       {"connectedNotice P", "advisor 1", "powerAssertion 1", "publisher 1"}, 7},
      {"class D down", [&] { return &classD(); }, false, {"advisor 0", "powerAssertion 0", "publisher 0"}, 7},
      {"class C with initRemoteProperties", [&] { return &classC(); }, true, {"poll"}, -1},
      {"class A", [&] { return readiness_->links().classA.get(); }, true, {}, -1},
      {"cloud", [&] { return readiness_->links().cloud.get(); }, false, {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_->calls.clear();
    delegate_->machine->disconnectCounter = -1;
    onQueue([&] { readiness_->remoteObjectIsConnected(c.link(), c.connected); });
    EXPECT_EQ(delegate_->calls, c.calls);
    EXPECT_EQ(delegate_->machine->disconnectCounter, c.counterAfter);
  }
  // A baseline already taken stays.
  delegate_->machine->disconnectCounter = 2;
  onQueue([&] { readiness_->remoteObjectIsConnected(&classD(), true); });
  EXPECT_EQ(delegate_->machine->disconnectCounter, 2);

  // Only the cloud link's device changes matter.
  delegate_->calls.clear();
  onQueue([&] { readiness_->remoteObjectDevicesChanged(&classD()); });
  EXPECT_TRUE(delegate_->calls.empty());
  onQueue([&] { readiness_->remoteObjectDevicesChanged(readiness_->links().cloud.get()); });
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"migrationRetry"});
}

TEST_F(ReadinessTest, SyncingProgressPingsTheNewlyActiveDevice) {
  createLinks();
  const auto becameActive = reg::ZRPairedDeviceRegistryWatchDidBecomeActiveKarstNotification;

  // No switch target and no mark: the urgent ping goes out.
  onQueue([&] { readiness_->switchProgressTrackerDidChangeProgressTo(ZRSwitchProgressSyncing, kSwitch); });
  ASSERT_EQ(classD().pings.size(), 1u);
  const auto& ping = classD().pings[0];
  EXPECT_EQ(ping.type, 1);
  EXPECT_EQ(ping.priority, 300);
  EXPECT_EQ(ping.size, 0u);
  EXPECT_EQ(ping.timeout, 120.0);
  EXPECT_EQ(ping.to, kBluetooth);

  ping.response(false, 0, 0);
  EXPECT_EQ(notify_->postCount(becameActive), 0u);
  EXPECT_FALSE(called("bulletin ACTIVE_WATCH_CHANGED 30"));
  ping.response(true, 0.01, 0.02);
  EXPECT_EQ(notify_->postCount(becameActive), 1u);
  EXPECT_TRUE(called("bulletin ACTIVE_WATCH_CHANGED 30"));

  // The device marked after an unpair switch-back is not pinged urgently, and the mark goes;
  // an internal install still sends its default ping.
  classD().pings.clear();
  delegate_->internal = true;
  delegate_->switchTarget = kOtherPairing;
  delegate_->skipMark = kOtherPairing;
  onQueue([&] { readiness_->switchProgressTrackerDidChangeProgressTo(ZRSwitchProgressSyncing, kSwitch); });
  EXPECT_FALSE(delegate_->skipMark);
  ASSERT_EQ(classD().pings.size(), 1u);
  EXPECT_EQ(classD().pings[0].type, 0);
  EXPECT_EQ(classD().pings[0].priority, 200);

  // Once the mark is gone the next syncing pings urgently again (and internally).
  classD().pings.clear();
  onQueue([&] { readiness_->switchProgressTrackerDidChangeProgressTo(ZRSwitchProgressSyncing, kSwitch); });
  ASSERT_EQ(classD().pings.size(), 2u);
  EXPECT_EQ(classD().pings[0].type, 1);
  EXPECT_EQ(classD().pings[1].type, 0);
}

TEST_F(ReadinessTest, OtherSwitchProgressTellsThePublisher) {
  createLinks();
  struct Case {
    std::uint64_t progress;
    bool dConnected;
    std::vector<std::string> calls;
  } cases[] = {
      {ZRSwitchProgressConnecting, true, {"publisher 1"}},
      {ZRSwitchProgressConnecting, false, {"publisher 0"}},
      {ZRSwitchProgressStartingSwitch, true, {"publisher 0"}},
      {ZRSwitchProgressIdle, true, {}},
      {ZRSwitchProgressSwitching, true, {}},
      {ZRSwitchProgressPendingUnlock, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.progress << c.dConnected);
    delegate_->calls.clear();
    classD().device = snapshot({.connected = c.dConnected});
    onQueue([&] { readiness_->switchProgressTrackerDidChangeProgressTo(c.progress, kSwitch); });
    EXPECT_EQ(delegate_->calls, c.calls);
    EXPECT_TRUE(classD().pings.empty());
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
    delegate_->collection->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(devices));
  };
  add(kPairing, false, kBluetooth);
  add(kOtherPairing, true, kBluetooth);
  EXPECT_EQ(readiness_->pairedPairingIDForBluetoothID(kBluetooth), kOtherPairing);
  EXPECT_EQ(readiness_->pairedPairingIDForBluetoothID(kOtherBluetooth), std::nullopt);
}

}  // namespace
}  // namespace quellind::testing
