// A recording twin of the registry daemon as the switcher sees it, and a scripted
// messaging-service switch.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/readiness/ZRRVXReadiness.h"
#include "daemons/registry/core/readiness/tests/QuietReadiness.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/switching/ZRActiveDeviceAssertionManager.h"
#include "daemons/registry/core/switching/ZRSwitchingInterfaces.h"
#include "daemons/registry/seams/ZRLeastSeams.h"
#include "platform/registry/History.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/launch/Transaction.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing {

namespace reg = platform::registry;
using platform::Error;
using platform::Uuid;
using platform::Value;

using Journal = std::vector<std::string>;

// The short form used in the journal and tracker: "B" for BBBBBBBB-..., "none" for no device. Two
// IDs with the same first character can't be told apart in them.
inline std::string name(const std::optional<Uuid>& id) { return id ? id->string().substr(0, 1) : std::string("none"); }

// The defaults describe a paired, inactive device in the normal state, so a test names just what
// differs. Designated initializers have to follow the order of these fields.
struct RecordTraits {
  bool paired = true;
  bool active = false;
  bool archived = false;
  bool withBluetoothID = true;
  std::uint64_t compatibilityState = reg::ZRCompatibilityStateNormal;
  bool remoteUnpairingStarted = false;
  bool hopvaneCapable = true;
};

// The Bluetooth identifier given to a record: its pairing ID with the first byte flipped.
inline Uuid bluetoothIDOf(const Uuid& pairingID) {
  auto bytes = pairingID.bytes();
  // 0xAA becomes 0x55 and 0xBB becomes 0x44. The result never equals the pairing ID, so mixing up
  // the two kinds of identifier shows in a test.
  bytes[0] ^= 0xFF;
  return Uuid(bytes);
}

class FakeRVX final : public ZRRVXSwitching {
 public:
  void switchActivePairedDevice(const Uuid& bluetoothID, ZRSwitchCompletion completion) override {
    // Noted before any answer is given, so retries and calls still waiting are counted too.
    calls.push_back(bluetoothID);
    if (journal) journal->push_back("rvx " + bluetoothID.string().substr(0, 2));
    // Holding goes before the script: a held call uses up no entry, and its result is whatever
    // finish is given.
    if (hold) {
      held.push_back(std::move(completion));
      return;
    }
    std::optional<Error> error;
    if (!script.empty()) {
      error = script.front();
      // Removed before the completion runs, because the completion may retry and call straight
      // back in here; the retry must see the next entry.
      script.pop_front();
    }
    completion(error);
  }
  // Answers the oldest held call.
  void finish(const std::optional<Error>& error = std::nullopt) {
    // Needs at least one held call. The completion is moved out and its place erased first, since
    // running it can start another switch that adds to held.
    auto completion = std::move(held.front());
    held.erase(held.begin());
    completion(error);
  }

  std::vector<Uuid> calls;
  // Results of the calls to come, oldest first; success once it runs out.
  std::deque<std::optional<Error>> script;
  bool hold = false;
  std::vector<ZRSwitchCompletion> held;
  // Borrowed from the delegate and null until the fixture sets it; calls made without it are still
  // recorded above.
  Journal* journal = nullptr;
};

// The daemon as the switcher sees it: its context, with the real history, records and
// readiness tracker, and an active slot, root helper, messaging links, switch progress and
// state publication that are small fakes over the fields below; and its own part, the
// switching delegate.
class FakeSwitchingDelegate final : public ZRSwitchingDelegate {
 public:
  explicit FakeSwitchingDelegate(std::shared_ptr<platform::dispatch::Queue> queue) : queue_(std::move(queue)) {
    // The queue and history go into the context first, because the election, the collection and
    // the records made below are built from them.
    context->queue = queue_;
    context->history = reg::ZRDeviceCollectionHistory::create();
    // Ready until a switch votes; the journal notes each outcome after that.
    context->election = KXVeskRegistryStatusCodeElection::create(queue_, electionWatcher_);
    // Kept in a member for as long as the fake lives, so the status goes back to ready when a
    // switch's vote is gone.
    readyVote_ = context->election->newStatusCodeVote(ZRPairedDeviceRegistryStatusCodeReady);
    collection = context->history->deviceCollection();
    records = ZRDeviceRecords::create(context, {}, nullptr, nullptr);
    // Told at once of every change; the journal notes each change of the active record.
    context->history->addObserverQueue(nullptr, [this](const auto&) {
      auto active = collection->activeDeviceID();
      // Other changes to the collection also land here; those that leave the active record as it
      // was are skipped.
      if (settingUp_ || active == lastActive_) return;
      // Updated before onActivate runs, because that callback can start a switch that changes the
      // active record and comes back into this observer.
      lastActive_ = active;
      journal.push_back("active " + name(active));
      // Cleared before it is called, so a further activation caused by the callback doesn't run it
      // again.
      if (active && onActivate) std::exchange(onActivate, nullptr)();
    });
    // These small fakes hold a plain reference to this object, so none of them may be used after
    // it is gone.
    context->seams.switchProgress = std::make_shared<Progress>(*this);
    context->seams.activeMachine = std::make_shared<Machine>(*this);
    context->seams.activeRecoveryManager = std::make_shared<RecoveryManager>(*this);
    context->seams.rootCommander = std::make_shared<RootCommander>(*this);
    context->seams.links = std::make_shared<Links>(*this);
    context->seams.operations = std::make_shared<Operations>(*this);
    // Drops whatever setting up the election and the records has noted, so each test starts from
    // an empty journal.
    journal.clear();
  }

  void addRecord(const Uuid& id, RecordTraits traits = {}) {
    reg::ZRDevicePropertyDiffs p;
    auto set = [&p](const char* key, Value value) {
      p.emplace(key, reg::ZRDevicePropertyDiffType::set(std::move(value)));
    };
    set(reg::ZRDevicePropertyPairingID, Value(id));
    set(reg::ZRDevicePropertyIsPaired, Value(traits.paired));
    set(reg::ZRDevicePropertyIsActive, Value(traits.active));
    set(reg::ZRDevicePropertyIsArchived, Value(traits.archived));
    // Without the trait the property is left out altogether instead of being set to null.
    if (traits.withBluetoothID) set(reg::ZRDevicePropertyBluetoothIdentifier, Value(bluetoothIDOf(id)));
    set(reg::ZRDevicePropertyCompatibilityState, Value(traits.compatibilityState));
    set(reg::ZRDevicePropertyRemoteUnpairingStarted, Value(traits.remoteUnpairingStarted));
    if (traits.hopvaneCapable) {
      set(reg::ZRDevicePropertyCapabilities, Value(platform::Array{Value("B8365B0F-C979-491B-86E3-EBAE195F1755")}));
    }
    reg::ZRDeviceDiffs devices;
    devices.emplace(id, reg::ZRDeviceDiffType::set(std::move(p)));
    // The observer is called from inside applyDiff, so it is muted just for that call; otherwise
    // adding an active record would look like a step of a switch.
    settingUp_ = true;
    collection->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
    settingUp_ = false;
    // Catches up with what the muted observer didn't see. If A were added as active and this still
    // said none, a later change to no active device would look like no change and "active none"
    // would be missing from the journal.
    lastActive_ = collection->activeDeviceID();
    bluetoothToPairing[bluetoothIDOf(id)] = id;
    // An active record starts with its own slot installed. A test that wants them to differ sets
    // machineDevice after adding its records.
    if (traits.active) machineDevice = id;
  }

  // The class-D link's default paired device, behind the readiness tracker (made with its
  // links the first time, on the test's clock).
  void setDefaultPairedDevice(const Uuid& bluetoothID, bool connected,
                              platform::dispatch::testing::ManualClock& clock) {
    platform::messaging::RVXDevice::Fields fields;
    fields.nsuuid = bluetoothID;
    fields.isDefaultPairedDevice = true;
    fields.isConnected = connected;
    // A new immutable object each time; the link is asked for its current device, so a later call
    // just swaps what it answers.
    classD_->device = std::make_shared<ZRImmutableRVXDevice>(std::make_shared<platform::messaging::RVXDevice>(fields));
    // The tracker is made once. Further calls change the link's device and leave the tracker and
    // the switcher's peers alone.
    if (readiness) return;
    readiness = makeQuietReadiness(queue_, classD_, context);
    // The block holds its own reference to the tracker, so it stays alive until the queue gets to
    // it.
    queue_->async([readiness = readiness] { readiness->initRVXAsyncWithBlock(nullptr); });
    clock.runUntilIdle();
    // Now that the tracker is ready, the switcher is given it as a peer.
    wire();
  }
  std::optional<Uuid> activeDevice() const { return collection->activeDeviceID(); }

  // ---- ZRSwitchingDelegate ----
  void switchStateMachine(const std::optional<Uuid>& pairingID, std::function<void(bool)> completion) override {
    journal.push_back("slots " + name(pairingID));
    slotLoads.push_back(pairingID);
    // The outcome is fixed when the call is made; changing slotsSucceed afterwards affects the
    // next load and not this one.
    bool success = slotsSucceed;
    // The new slot counts as installed at once, before the completion reports it. After a failure
    // the old one stays.
    if (success) machineDevice = pairingID;
    // The slots answer on the registry queue, never before the call returns.
    queue_->async([completion = std::move(completion), success] { completion(success); });
  }
  std::optional<Uuid> pairingIDForBluetoothID(const Uuid& bluetoothID) override {
    // An identifier that was never registered gives no pairing ID instead of an error.
    auto it = bluetoothToPairing.find(bluetoothID);
    return it == bluetoothToPairing.end() ? std::nullopt : std::optional<Uuid>(it->second);
  }
  void killProcessNamed(const std::string& process) override { journal.push_back("kill " + process); }
  void enableStateMachine() override { journal.push_back("enableStateMachine"); }

  // ---- State and records ----
  static int heldTransactions(const std::string& transactionName) {
    // Counts live transactions of the whole process, not just those of this fake, so one that
    // leaks from an earlier case would show up here.
    auto names = platform::launch::liveTransactionNames();
    return static_cast<int>(std::count(names.begin(), names.end(), transactionName));
  }
  std::uint64_t statusCode() const { return context->election->statusCode(); }

  std::shared_ptr<ZRDaemonContext> context = std::make_shared<ZRDaemonContext>();
  // The components the switcher calls, owned here as the daemon owns them; each change of
  // them is handed to the switcher again.
  std::shared_ptr<ZRDeviceRecords> records;
  std::shared_ptr<ZRRVXReadiness> readiness;
  std::shared_ptr<ZRCompatibilityStateKeeper> compatibilityKeeper;
  std::weak_ptr<ZRDeviceSwitcher> switcher;
  // Hands over the complete set of peers each time, so call it again after replacing one of them.
  // It does nothing before the switcher exists or once it is gone.
  void wire() {
    if (auto s = switcher.lock()) s->setPeers({records, readiness, {}, compatibilityKeeper, assertions});
  }
  // Built while this object is still being constructed; that works because LastChance merely
  // stores the reference.
  std::shared_ptr<ZRLastChanceSync> lastChance = std::make_shared<LastChance>(*this);
  // The context's collection.
  std::shared_ptr<reg::ZRMutableDeviceCollection> collection;
  std::map<Uuid, Uuid> bluetoothToPairing;
  // Left empty by the constructor: the fixture creates the manager and sets it before calling
  // wire().
  std::shared_ptr<ZRActiveDeviceAssertionManager> assertions;
  std::optional<Uuid> machineDevice;
  bool recoveryActive = false;
  bool slotsSucceed = true;
  // The waiting last-chance sync's completion.
  std::function<void(bool, const std::optional<Error>&)> lastChanceSync;
  // Called once, when a record next becomes active.
  std::function<void()> onActivate;

  Journal journal;
  std::vector<std::string> tracker;
  std::vector<std::optional<Uuid>> slotLoads;
  std::vector<bool> daemonRequests;
  // Empty until the links are called, so a test can tell "never told" from "told false".
  std::optional<bool> peerLinksDisconnected, cloudDisconnected;
  int stateNotifications = 0;

 private:
  class ElectionWatcher final : public KXVeskRegistryStatusCodeElectionDelegate {
   public:
    // Refers to the delegate's journal and doesn't copy it, so status changes line up with the
    // other steps.
    explicit ElectionWatcher(Journal& journal) : journal_(journal) {}
    void statusCodeManagerElectionOutcomeChanged(KXVeskRegistryStatusCodeElection&, std::uint64_t code) override {
      journal_.push_back("status " + std::to_string(code));
    }

   private:
    Journal& journal_;
  };
  class LastChance final : public ZRLastChanceSync {
   public:
    explicit LastChance(FakeSwitchingDelegate& daemon) : daemon_(daemon) {}
    void waitForLastChanceSync(const Uuid& pairingID, double timeout,
                               std::function<void(bool, const std::optional<Error>&)> completion) override {
      // The timeout is cut to a whole number, so 10.0 is written as "10" and 10.9 would be too.
      daemon_.journal.push_back("lastChanceSync " + name(pairingID) + " " + std::to_string(static_cast<int>(timeout)));
      // Nothing is answered here; the test decides when the sync ends. There is room for one
      // completion, and a second wait would replace the first.
      daemon_.lastChanceSync = std::move(completion);
    }

   private:
    FakeSwitchingDelegate& daemon_;
  };
  class Progress final : public ZRSwitchProgressSteps {
   public:
    explicit Progress(FakeSwitchingDelegate& daemon) : daemon_(daemon) {}
    void receivedUserSwitchRequest(const Uuid& deviceID, const std::optional<Uuid>& switchTo,
                                   std::uint32_t type) override {
      // Goes to the tracker list and not to the journal, so progress reports don't disturb
      // comparisons of the switch's own steps.
      daemon_.tracker.push_back("request " + name(deviceID) + " " + name(switchTo) + " " + std::to_string(type));
    }
    void calledRVXSwitchWithDeviceID(const Uuid& deviceID) override {
      daemon_.tracker.push_back("calledRVX " + name(deviceID));
    }
    void receivedRVXSwitchCompletion() override { daemon_.tracker.push_back("rvxCompletion"); }
    void receivedRVXDevicesChangedNotification(const std::optional<Uuid>& id) override {
      daemon_.tracker.push_back("devicesChanged " + name(id));
    }
    void receivedRVXConnectedNotification(const std::optional<Uuid>& id) override {
      daemon_.tracker.push_back("connected " + name(id));
    }

   private:
    FakeSwitchingDelegate& daemon_;
  };
  class ClassDLink final : public ZRRVXClassDLink {
   public:
    std::shared_ptr<ZRImmutableRVXDevice> defaultPairedDevice() const override { return device; }
    void setDisconnected(bool) override {}
    void invalidate() override {}
    // The link's own address serves as its identity, so it stays the same when the device behind
    // it is swapped.
    const void* identity() const override { return this; }
    void updateTrafficClassesWithClasses(std::shared_ptr<ZRRemoteObjectTrafficClasses>) override {}
    void sendPairingModeRequest(ZRCompatibilityState, const Uuid&) override {}
    void sendPingRequestType(std::int32_t, std::int64_t, std::uint64_t, double, const Uuid&,
                             ZRRemoteObjectClassD::PingResponseBlock) override {}
    std::shared_ptr<ZRImmutableRVXDevice> device;
  };
  class Machine final : public ZRLeastMachine {
   public:
    explicit Machine(FakeSwitchingDelegate& daemon) : daemon_(daemon) {}
    // Read afresh on each call, so the switcher sees a changed machineDevice without being wired
    // again.
    std::optional<Uuid> deviceID() const override { return daemon_.machineDevice; }

   private:
    FakeSwitchingDelegate& daemon_;
  };
  class RecoveryManager final : public ZRLeastRecoveryManager {
   public:
    explicit RecoveryManager(FakeSwitchingDelegate& daemon) : daemon_(daemon) {}
    bool isRecoveryActive() const override { return daemon_.recoveryActive; }

   private:
    FakeSwitchingDelegate& daemon_;
  };
  class RootCommander final : public ZRLeastRootCommander {
   public:
    explicit RootCommander(FakeSwitchingDelegate& daemon) : daemon_(daemon) {}
    void enableVeskDaemonsWithBool(bool enable,
                                   std::function<void(const std::optional<Error>&)> completion) override {
      daemon_.journal.push_back(enable ? "daemons on" : "daemons off");
      daemon_.daemonRequests.push_back(enable);
      // Completes before returning and always without an error, so no test can make the root
      // helper fail through this fake.
      completion(std::nullopt);
    }

   private:
    FakeSwitchingDelegate& daemon_;
  };
  class Links final : public ZRLeastLinks {
   public:
    explicit Links(FakeSwitchingDelegate& daemon) : daemon_(daemon) {}
    void setPeerLinksDisconnected(bool disconnected) override {
      daemon_.peerLinksDisconnected = disconnected;
      daemon_.journal.push_back(disconnected ? "peer links off" : "peer links on");
    }
    // Unlike the peer links this isn't journaled, so tests can check the last value but not when
    // it was set.
    void setCloudDisconnected(bool disconnected) override { daemon_.cloudDisconnected = disconnected; }
    void redeliverMessages() override { daemon_.journal.push_back("redeliver"); }

   private:
    FakeSwitchingDelegate& daemon_;
  };
  class Operations final : public ZRLeastOperations {
   public:
    explicit Operations(FakeSwitchingDelegate& daemon) : daemon_(daemon) {}
    void notifyStateChanged() override { ++daemon_.stateNotifications; }

   private:
    FakeSwitchingDelegate& daemon_;
  };

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<ClassDLink> classD_ = std::make_shared<ClassDLink>();
  // Takes a reference to journal, which is declared further up and so already exists when this is
  // built.
  std::shared_ptr<ElectionWatcher> electionWatcher_ = std::make_shared<ElectionWatcher>(journal);
  std::shared_ptr<KXVeskRegistryStatusCodeVote> readyVote_;
  bool settingUp_ = false;
  // The active device as last seen by the observer or addRecord; the observer compares against it
  // to spot a real change.
  std::optional<Uuid> lastActive_;
};

}  // namespace quellind::testing
