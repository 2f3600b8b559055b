// Small fakes of the daemon around the records and the upkeep, of their peers and of the
// messaging service. Tests run under a ManualClock, so every queue runs on the test's thread.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/records/ZRInitialSyncAssertion.h"
#include "daemons/registry/seams/ZRLeastSeams.h"
#include "daemons/registry/seams/testing/ZRSeamFakes.h"
#include "daemons/registry/core/records/ZRRVXPairedDeviceUpkeep.h"
#include "daemons/registry/core/records/ZRRecordsInterfaces.h"
#include "daemons/registry/core/compat/ZRCompatibilityStateKeeper.h"
#include "daemons/registry/core/reports/ZRPairingReports.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/History.h"

namespace quellind::testing {

namespace reg = platform::registry;
using platform::Error;
using platform::Uuid;
using platform::Value;
using QueuePtr = std::shared_ptr<platform::dispatch::Queue>;

// Each error made here has the domain "test" and code 1, so two of them differ only in their
// description; a test that must tell errors apart has to compare that.
inline Error fakeError(const char* what) { return Error::withDescription("test", 1, what); }



class FakeRootCommander final : public ZRLeastRootCommander {
 public:
  void cleanupPairedStoreWithUUIDs(const std::vector<Uuid>&, std::uint64_t) override {}
  // The request is recorded before the completion runs, and the completion runs inside the call on
  // the caller's thread, so the code under test gets its answer before the call returns. The
  // completion must hold a function: calling an empty std::function throws.
  void enableVeskDaemonsWithBool(bool enable, std::function<void(const std::optional<Error>&)> completion) override {
    enables.push_back(enable);
    completion(enableError);
  }
  void deletePairedStoreWithUUID(const Uuid& storeUUID) override { deletedStores.push_back(storeUUID); }

  std::vector<bool> enables;
  // Handed to each enable request until a test changes it; nothing means that the request
  // succeeded.
  std::optional<Error> enableError;
  std::vector<Uuid> deletedStores;
};

// The pairing reports' view of the active state: it records what is filed.
class FakeReportState final : public ZRPairingReportState {
 public:
  // Only these two of the filed arguments are kept. The attempt counter, the strings and the
  // trailing values are dropped, so a test cannot check them here.
  struct Submission {
    std::uint32_t switches, devices;
  };
  // The answers from here on are fixed and the setters keep nothing, so an error or counter that
  // the code under test sets cannot be read back through this fake.
  std::optional<Error> pairingError() const override { return std::nullopt; }
  void setPairingError(const std::optional<Error>&) override {}
  bool didPairingReportRecordAFailure() const override { return false; }
  bool shouldFilePairingReport() const override { return true; }
  std::int64_t rvxDisconnectCounter() const override { return -1; }
  void setRvxDisconnectCounter(std::int64_t) override {}
  void setScreenName(const std::string&) override {}
  void submitPairingReportWithPairingAttemptCounter(std::uint32_t, std::uint32_t switches, std::uint32_t devices,
                                                    const std::optional<std::string>&,
                                                    const std::optional<std::string>&,
                                                    const std::optional<std::string>&, std::uint32_t, bool) override {
    submissions.push_back({switches, devices});
  }
  std::vector<Submission> submissions;
};

// The daemon around the records: its context with small fakes of the peers (the slots, the
// unpair flows and the messaging links record their calls in `calls`), and its own part,
// the records' delegate.
class FakeDaemon final : public ZRDeviceRecordsDelegate,
                         public ZRPairingReportsDelegate,
                         public std::enable_shared_from_this<FakeDaemon> {
 public:
  struct Assertion {
    Uuid pairingID;
    std::int64_t pid;
    std::string processName;
  };

  // The context and its seams are filled in here, but pairingReports and compatibilityKeeper stay
  // null until makeReportsAndKeeper() is called.
  explicit FakeDaemon(QueuePtr queue) {
    // The parameter is empty after this move, so the election below takes the queue from the
    // context; the queue has to be stored first.
    context->queue = std::move(queue);
    // Member initialisers have run before this body, so the history, the machine and the other
    // fakes exist already although they are declared further down.
    context->history = historyObject;
    context->election = KXVeskRegistryStatusCodeElection::create(context->queue, {});
    // Ready until a test votes otherwise.
    readyVote = context->election->newStatusCodeVote(ZRPairedDeviceRegistryStatusCodeReady);
    context->seams.activeMachine = machine;
    context->seams.activeRecoveryManager = recoveryManager;
    context->seams.rootCommander = root;
    // The four recording fakes get a plain reference to this daemon, not a share in it: whoever
    // keeps a copy of one of these seams must not call it once the daemon is gone.
    context->seams.slots = std::make_shared<RecordingSlots>(*this);
    context->seams.unpairTriggerFile = std::make_shared<RecordingTriggerFile>(*this);
    context->seams.assertions = std::make_shared<RecordingAssertions>(*this);
    context->seams.links = std::make_shared<RecordingLinks>(*this);
  }
  // The pairing reports (over the state directory under the device root) and the
  // compatibility keeper.
  void makeReportsAndKeeper() {
    // shared_from_this() throws std::bad_weak_ptr unless a shared_ptr already owns the daemon,
    // which is why this cannot be done in the constructor. The delegate is passed weakly because
    // the daemon holds the reports, and strong pointers both ways would keep the two alive for
    // ever.
    pairingReports = ZRPairingReports::create(
        context, platform::files::devicePath("/var/mobile/Library/DeviceRegistry.state"), nullptr,
        std::weak_ptr<ZRPairingReportsDelegate>(std::static_pointer_cast<ZRPairingReportsDelegate>(shared_from_this())),
        [state = reportState](const std::shared_ptr<ZRActiveMachine>& active) {
          // The reports get a state only when an active machine is passed in, and null otherwise.
          // The block captures the report state itself, so it does not hold the daemon.
          return active ? std::static_pointer_cast<ZRPairingReportState>(state) : nullptr;
        });
    // The empty weak pointer never locks, so the keeper has no delegate to reach in these tests.
    compatibilityKeeper = std::make_shared<ZRCompatibilityStateKeeper>(
        context, std::make_shared<reg::ZRPairingCompatibilityVersionInfo>(9, 8, 6, false),
        std::weak_ptr<ZRCompatibilityDelegate>());
  }
  // Called on the registry queue. Beside the standing Ready vote, the lowest rank.
  void setStatus(std::uint64_t status) {
    // An assignment evaluates its right side first, so without this reset the new vote would be
    // made while the old one is still held here.
    statusVote.reset();
    statusVote = context->election->newStatusCodeVote(status);
  }

  // ---- ZRDeviceRecordsDelegate ----
  std::int64_t rssiValue() override { return clientRSSI; }
  // ---- ZRPairingReportsDelegate ----
  void saveZRState() override {}

  // Compares whole strings: createUnpairTriggerFile(true) is counted only under that full text,
  // not under the method's name alone.
  std::size_t count(const std::string& call) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }

  std::shared_ptr<ZRDaemonContext> context = std::make_shared<ZRDaemonContext>();
  std::shared_ptr<ZRPairingReports> pairingReports;
  std::shared_ptr<ZRCompatibilityStateKeeper> compatibilityKeeper;
  std::shared_ptr<reg::ZRDeviceCollectionHistory> historyObject = reg::ZRDeviceCollectionHistory::create();
  std::shared_ptr<FakeActiveMachine> machine = std::make_shared<FakeActiveMachine>();
  std::shared_ptr<FakeActiveRecoveryManager> recoveryManager = std::make_shared<FakeActiveRecoveryManager>();
  std::shared_ptr<FakeRootCommander> root = std::make_shared<FakeRootCommander>();
  std::shared_ptr<FakeReportState> reportState = std::make_shared<FakeReportState>();
  std::shared_ptr<KXVeskRegistryStatusCodeVote> readyVote, statusVote;
  // Built from context, so context has to stay declared above it: members are initialised in the
  // order of their declaration.
  std::shared_ptr<ZRInitialSyncAssertion> initialSyncAssertion = std::make_shared<ZRInitialSyncAssertion>(context);
  std::vector<Assertion> taken;
  // Identifiers as they were passed in, not checked against taken, so releasing one twice gives
  // two entries. "assertion-2" belongs to taken[1].
  std::vector<std::string> released;
  // One list for the slots, the trigger file and the links, so a test can check the order of calls
  // across all three.
  std::vector<std::string> calls;
  std::int64_t clientRSSI = 0;

 private:
  class RecordingSlots final : public ZRSlots {
   public:
    explicit RecordingSlots(FakeDaemon& daemon) : daemon_(daemon) {}
    // The completions of this move and of the clear below are dropped, so a flow that waits for
    // either does not go on under this fake.
    void movePairedSlotToActiveSlotWithPairingID(const std::optional<Uuid>&, std::function<void(bool)>) override {}
    void clearActiveSlotWithCompletion(std::function<void(bool)>) override {}
    void deleteSlotWithPairingID(const std::optional<Uuid>&) override {}
    bool saveActiveSlotToPairedSlot() override {
      daemon_.calls.push_back("saveActiveSlotToPairedSlot");
      return true;
    }

   private:
    FakeDaemon& daemon_;
  };
  class RecordingTriggerFile final : public ZRLeastUnpairTrigger {
   public:
    explicit RecordingTriggerFile(FakeDaemon& daemon) : daemon_(daemon) {}
    void createUnpairTriggerFile(bool create) override {
      daemon_.calls.push_back(create ? "createUnpairTriggerFile(true)" : "createUnpairTriggerFile(false)");
    }

   private:
    FakeDaemon& daemon_;
  };
  // Each take is recorded in `taken` and answered "assertion-<n>"; each release in `released`.
  class RecordingAssertions final : public ZRLeastAssertions {
   public:
    explicit RecordingAssertions(FakeDaemon& daemon) : daemon_(daemon) {}
    std::string takeAssertionForPairingID(const Uuid& pairingID, std::int64_t pid,
                                          const std::string& processName) override {
      // Recorded first, so that the size below counts this take: the first is answered
      // "assertion-1". A release removes nothing from taken, so a number is not given out again.
      daemon_.taken.push_back({pairingID, pid, processName});
      return "assertion-" + std::to_string(daemon_.taken.size());
    }
    void releaseAssertionWithIdentifier(const std::string& identifier) override {
      daemon_.released.push_back(identifier);
    }

   private:
    FakeDaemon& daemon_;
  };
  class RecordingLinks final : public ZRLeastLinks {
   public:
    explicit RecordingLinks(FakeDaemon& daemon) : daemon_(daemon) {}
    void redeliverMessages() override {
      daemon_.calls.push_back("redeliverMessages");
      // Put among the machine's events as well, so that a test can see where the redelivery falls
      // between them.
      daemon_.machine->events.push_back("<redelivered>");
    }

   private:
    FakeDaemon& daemon_;
  };
};

// A messaging service whose answers a test scripts. Each answer goes to the queue the
// caller gave: at once (queued), after a delay of virtual time, or never.
class FakeRVXService final : public ZRRVXLocalPairingService {
 public:
  struct Timing {
    std::optional<double> delay;  // nothing: queued at once
    bool never = false;
  };
  // Devices and error are delivered together as they are set, so a script can also give a listing
  // that fails and still names devices.
  struct Listing {
    std::vector<Uuid> devices;
    std::optional<Error> error;
    Timing timing;
  };

  void RVXLocalPairingGetPairedDevicesWithCompletionBlock(platform::messaging::RVXDeviceUUIDsCompletion completion,
                                                          QueuePtr queue) override {
    // Counted when asked for, so a listing whose answer never comes is counted too.
    ++pairedListings;
    // The listing is copied into the block now, so a change the test makes between the request and
    // its answer affects later requests only.
    answer(paired.timing, queue, [completion, listing = paired] { completion(listing.devices, listing.error); });
  }
  void RVXLocalPairingGetPairingDevicesWithCompletionBlock(platform::messaging::RVXDeviceUUIDsCompletion completion,
                                                           QueuePtr queue) override {
    ++pairingListings;
    answer(pairing.timing, queue, [completion, listing = pairing] { completion(listing.devices, listing.error); });
  }
  void RVXLocalPairingDeletePairedDevice(const Uuid& bluetoothUUID, platform::messaging::RVXCompletion completion,
                                         QueuePtr queue) override {
    // Recorded whether or not the delete is scripted to fail. The scripted listings are left as
    // they are: a device deleted here still appears in paired until the test takes it out.
    deleted.push_back(bluetoothUUID);
    // Errors are scripted per device: a UUID without an entry succeeds, and one with an entry
    // fails each time it is deleted.
    auto error =
        deleteErrors.count(bluetoothUUID) ? std::optional<Error>(deleteErrors.at(bluetoothUUID)) : std::nullopt;
    answer({}, queue, [completion, error] { completion(error); });
  }
  void RVXLocalPairingAddPairedDevice(const Uuid& bluetoothUUID, platform::messaging::RVXCompletion completion,
                                      QueuePtr queue) override {
    // Add, setup completed and connect share this list and callError, so the list shows their
    // order; deletes go to deleted instead.
    calls.emplace_back("add", bluetoothUUID);
    answer({}, queue, [completion, error = callError] { completion(error); });
  }
  void RVXLocalPairingSetupCompletedForPairedDevice(const std::optional<Uuid>& bluetoothUUID,
                                                    platform::messaging::RVXCompletion completion,
                                                    QueuePtr queue) override {
    // A request without a device is recorded with nothing as its UUID, so a test can tell it from
    // one that names a device.
    calls.emplace_back("setupCompleted", bluetoothUUID);
    answer({}, queue, [completion, error = callError] { completion(error); });
  }
  void RVXLocalPairingConnectPairedDevice(const std::optional<Uuid>& bluetoothUUID,
                                          platform::messaging::RVXCompletion completion, QueuePtr queue) override {
    calls.emplace_back("connect", bluetoothUUID);
    answer({}, queue, [completion, error = callError] { completion(error); });
  }
  void RVXLocalPairingGetDevicesWithoutLinkKey(platform::messaging::RVXDeviceUUIDsCompletion completion,
                                               QueuePtr queue) override {
    ++keylessListings;
    answer(keyless.timing, queue, [completion, listing = keyless] { completion(listing.devices, listing.error); });
  }
  void RVXGetPairedDevicesWithCompletionBlock(platform::messaging::RVXPairedIDsCompletion completion,
                                              QueuePtr queue) override {
    ++identifierListings;
    answer(identifiersTiming, queue,
           [completion, ids = identifiers, error = identifiersError] { completion(ids, error); });
  }

  Listing paired;
  Listing pairing;
  Listing keyless;
  std::map<Uuid, Error> deleteErrors;
  std::optional<Error> callError;
  std::vector<std::string> identifiers;
  std::optional<Error> identifiersError;
  Timing identifiersTiming;

  int pairedListings = 0;
  int pairingListings = 0;
  int identifierListings = 0;
  int keylessListings = 0;
  std::vector<Uuid> deleted;
  std::vector<std::pair<std::string, std::optional<Uuid>>> calls;

 private:
  // never wins over delay. A default Timing queues the block at once, a delay of 2.0 goes through
  // after(2.0), and the same delay with never set queues nothing, so the block and the completion
  // in it are destroyed uncalled.
  static void answer(const Timing& timing, const QueuePtr& queue, std::function<void()> block) {
    if (timing.never) return;
    if (timing.delay) {
      queue->after(*timing.delay, std::move(block));
    } else {
      queue->async(std::move(block));
    }
  }
};

// Property diffs of a record made for a test.
inline reg::ZRDevicePropertyDiffs recordProperties(const Uuid& pairingID,
                                                   std::initializer_list<std::pair<const char*, Value>> values) {
  reg::ZRDevicePropertyDiffs properties;
  properties.emplace(reg::ZRDevicePropertyPairingID, reg::ZRDevicePropertyDiffType::set(Value(pairingID)));
  for (const auto& [key, value] : values) properties.emplace(key, reg::ZRDevicePropertyDiffType::set(value));
  return properties;
}

// The pairing ID goes in twice, as the key of the device diff and as a property of the record, so
// that both name the same device. Each call applies a diff of one device; several records take
// several calls.
inline void addRecord(reg::ZRDeviceCollectionHistory& history, const Uuid& pairingID,
                      std::initializer_list<std::pair<const char*, Value>> values) {
  history.applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{pairingID, reg::ZRDeviceDiffType::set(recordProperties(pairingID, values))}}));
}

}  // namespace quellind::testing
