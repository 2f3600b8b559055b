// A phone for the migrator to work on: its collaborators are fakes that keep the phone's
// state (daemons on or off, quarantined stores, the messaging service's and Bluetooth's
// paired devices, the trigger file, the state machine's check state) and a journal of what
// was done and undone, so a test can tell that a rollback left the phone as it was.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/registry/seams/ZRLeastSeams.h"
#include "daemons/registry/migrator/KXPhoneMigrator.h"
#include "daemons/registry/migration-pairing/KXSagaTransactionPairing.h"
#include "daemons/registry/workflows/KXLinkTransactions.h"
#include "daemons/registry/workflows/KXRegistryStateTransactions.h"
#include "daemons/registry/workflows/KXRootHelperTransactions.h"
#include "platform/base/Files.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/registry/RegistryNames.h"
#include <stdlib.h>

namespace quellind::migrator::testing {

using platform::Error;
using platform::Uuid;
using platform::Value;
using namespace workflows;
namespace reg = platform::registry;

// Uuid::parse returns an optional that is dereferenced unchecked, so these literals must stay well
// formed. The old and new Bluetooth identifiers differ so that a test can tell whether the device
// was moved to the new one.
inline const Uuid kPairingID = *Uuid::parse("6A1F0C2E-3B4D-4E5F-8A7B-9C0D1E2F3A4B");
inline const Uuid kOldBluetoothID = *Uuid::parse("11111111-2222-4333-8444-555555555555");
inline const Uuid kNewBluetoothID = *Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
inline const Uuid kOtherPairingID = *Uuid::parse("0F0E0D0C-0B0A-4908-8706-050403020100");
inline const char* kMessagingID = "token:wrist-7f3a";

// A directory of its own for the state files, removed at the end.
class StateDirectory {
 public:
  StateDirectory() {
    // mkdtemp replaces the six X characters in place and creates the directory, so pattern must be
    // a writable buffer and holds the final name afterwards. If it fails, path_ stays empty.
    std::string pattern = (std::filesystem::temp_directory_path() / "migrator-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~StateDirectory() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor, and the
    // empty check skips the removal when no directory was made.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Injected failures carry their own domain, so a test can tell them from errors that the migrator
// raises itself.
inline Error fault(const char* what) { return Error::withDescription("test.phone", 9, what); }

struct FakePhone;
// The pairing step is built by a factory that takes no arguments, so it finds its phone through
// this pointer. A static inside an inline function is one object for the whole program, even when
// several test files include the header.
inline FakePhone*& currentPhone() {
  static FakePhone* phone = nullptr;
  return phone;
}

// Plain state shared by the fakes and the test. The fakes hold a reference or pointer to it, so it
// must outlive them and must not move.
struct FakePhone {
  std::vector<std::string> journal;  // "do:<what>" and "undo:<what>"
  bool daemonsEnabled = true;
  // The first two sets hold store identifiers, which in these tests equal the pairing identifier;
  // the last two hold Bluetooth identifiers.
  std::set<Uuid> quarantined, deleted, messagingPaired, bonded;
  bool linksDisconnected = false;
  bool inCheckState = false;
  bool triggerFile = false;
  std::optional<Uuid> advisorDevice;
  std::optional<Uuid> recoveryMovedTo;
  int redeliveries = 0;
  int migrationRequests = 0;
  std::uint64_t watchStatus = 0;
  // When false, the wrist device stays silent after set-up, and the migration waits until its
  // timeout runs out.
  bool watchReports = true;
  // Faults: each named step fails when its flag is set.
  bool failBluetooth = false, failDisable = false, failQuarantine = false, failDelete = false, failConnect = false,
       failTrigger = false;
  // A count, not a flag, so a retry can succeed: with 2, the first two enable requests fail and
  // bring it to 0, and the third goes through.
  int failEnables = 0;  // how many enable requests the helper refuses
  // Replaced whenever the fixture makes a migrator, so reports that arrive after a restart reach
  // the new one.
  std::shared_ptr<KXPhoneMigrator> migrator;  // for the messaging service's and wrist's reports
};

// The Bluetooth pairing step: bonds the wrist device under its new identifier.
class FakePairingStep final : public KXTransaction {
 public:
  // On success the new identifier goes into the entry's operand and is persisted before the step
  // completes, because the rollback reads it from there. On failure no operand is set, so a later
  // rollback has nothing to undo. Both paths complete the step; the recorded error is what marks
  // it as failed.
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr&) override {
    auto& phone = *currentPhone();
    if (phone.failBluetooth) {
      KXRecordError(entry, Error::withDescription("com.orvek.veskregistry.saga.KXSagaTransactionPairing", 8,
                                                  "Watch returned FATAL error code"),
                    true);
    } else {
      phone.bonded.insert(kNewBluetoothID);
      phone.journal.push_back("do:bond");
      entry->setOperand(kKXOperandNewlyPairedSindralID, std::make_shared<KXSagaOperandUUID>(kNewBluetoothID));
      entry->persist();
    }
    completeLater(entry);
  }
  // Undoes just what the operand names, not a fixed identifier. An entry whose bonding failed has
  // no operand, so neither the bonds nor the journal change.
  void beginRollback(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr&) override {
    auto& phone = *currentPhone();
    if (auto id = entry->uuidOperand(kKXOperandNewlyPairedSindralID)) {
      phone.bonded.erase(*id);
      phone.journal.push_back("undo:bond");
      entry->setOperand(kKXOperandNewlyPairedSindralID, nullptr);
      entry->persist();
    }
    // Completion comes even when there was nothing to undo, since the rest of the rollback waits
    // for it.
    completeLater(entry);
  }
  // Uses the real step's name, which is also the name the fixture registers the factory under, so
  // a routing slip that asks for the real step gets this one.
  std::string_view className() const override { return KXSagaTransactionPairing::kClassName; }
};

// The migrated pairing's recovery manager: it only tells where its steps went.
class MovingRecoveryManager final : public ZRLeastRecoveryManager {
 public:
  explicit MovingRecoveryManager(FakePhone& phone) : phone_(phone) {}
  void migrateRecoveryManagerQSWithBTUUID(const Uuid& bluetoothUUID) override { phone_.recoveryMovedTo = bluetoothUUID; }

 private:
  FakePhone& phone_;
};

// One object plays eight services, so their effects land in one phone and one journal in the order
// they happened. Calls that take a queue and a completion answer through that queue, not before
// returning.
class FakeServices final : public KXCloudMigrationSender,
                           public KXMigrationCompletionSender,
                           public KXRootHelperClient,
                           public KXPuppetStateMachine,
                           public ZRUnpairTrigger,
                           public ZRSyncAdvisor,
                           public KXServiceDisconnection,
                           public KXRVXLocalPairing {
 public:
  FakeServices(FakePhone& phone, KXQueuePtr queue) : phone_(phone), queue_(std::move(queue)) {}

  // cloud
  void sendMigrationRequestToDestinations(const std::set<std::string>&, bool, SentBlock sentBlock) override {
    // The request is just counted and the sent block is not called. A migration still runs to its
    // end, so it must not come to depend on that block.
    phone_.migrationRequests += 1;
    (void)sentBlock;
  }
  void sendMigratedAwayToDestination(const std::string&, const std::string&, SentBlock) override {}
  // class D
  void sendMigrationCompletionWithStatus(std::uint64_t, const Uuid&, std::function<void(bool)> done) override {
    // Unlike the root helper's answers, this one is given synchronously, inside the call.
    if (done) done(true);
  }
  void redeliverMessages() override { phone_.redeliveries += 1; }
  // root helper
  void enableVeskDaemonsWithBool(bool enable, KXQueuePtr queue, KXErrorCompletion completion) override {
    // Enabling and disabling fail independently: failDisable refuses each disable request while
    // set, whereas a refused enable uses up one of failEnables.
    bool fail = enable ? phone_.failEnables > 0 : phone_.failDisable;
    if (enable && fail) phone_.failEnables -= 1;
    // The journal records changes, not requests, so asking for the current state succeeds without
    // an entry. Enabling is written as an undo even when a successful migration brings the daemons
    // back at its end.
    if (!fail && phone_.daemonsEnabled != enable) {
      phone_.daemonsEnabled = enable;
      phone_.journal.push_back(enable ? "undo:daemons" : "do:daemons");
    }
    answer(queue, std::move(completion), fail ? std::optional<Error>(fault("launch daemons")) : std::nullopt);
  }
  void quarantineDataWithStoreUUID(const Uuid& store, const std::optional<std::set<std::string>>&, KXQueuePtr queue,
                                   KXErrorCompletion completion) override {
    // insert reports true just for a store not yet in the set, so quarantining the same store
    // again, as a repeated step may do, succeeds without a second journal entry.
    if (!phone_.failQuarantine && phone_.quarantined.insert(store).second) phone_.journal.push_back("do:quarantine");
    answer(queue, std::move(completion), phone_.failQuarantine ? std::optional<Error>(fault("quarantine")) : std::nullopt);
  }
  void unquarantineDataWithStoreUUID(const Uuid& store, const std::optional<std::set<std::string>>&, KXQueuePtr queue,
                                     KXErrorCompletion completion) override {
    // Releasing a store that is not quarantined counts as success and leaves no entry, so a
    // rollback may run more than once.
    if (phone_.quarantined.erase(store)) phone_.journal.push_back("undo:quarantine");
    answer(queue, std::move(completion), std::nullopt);
  }
  void deleteQuarantinedDataWithStoreUUID(const Uuid& store, KXQueuePtr queue, KXErrorCompletion completion) override {
    // Deletion takes the store out of quarantine for good: no call here brings it back, so there
    // is no matching undo entry. On failure the store stays quarantined.
    if (!phone_.failDelete) {
      phone_.quarantined.erase(store);
      phone_.deleted.insert(store);
      phone_.journal.push_back("do:delete");
    }
    answer(queue, std::move(completion), phone_.failDelete ? std::optional<Error>(fault("delete")) : std::nullopt);
  }
  // state machine
  void setPuppetState(const std::string& stateName, std::weak_ptr<KXPuppetDelegate> delegate) override {
    // The old state is compared before it is overwritten on the next line; swapping the two would
    // lose the journal entry. Entering the check state again adds no entry but still replaces the
    // delegate.
    if (stateName == kKXMigrationCheckState && !phone_.inCheckState) phone_.journal.push_back("do:checkState");
    phone_.inCheckState = stateName == kKXMigrationCheckState;
    delegate_ = std::move(delegate);
  }
  std::string currentStateName() const override { return phone_.inCheckState ? kKXMigrationCheckState : "paired"; }
  // The delegate is held weakly, so once its owner is gone this turns false without anyone leaving
  // the state.
  bool hasPuppetDelegate() const override { return !delegate_.expired(); }
  // The event name is ignored: whatever the event, the check state ends and the delegate is
  // dropped. The undo entry is written only if the check state was on.
  void exitPuppetModeWithEvent(const std::string&) override {
    if (phone_.inCheckState) phone_.journal.push_back("undo:checkState");
    phone_.inCheckState = false;
    delegate_.reset();
  }
  // trigger file
  ZRUnpairTriggerFileState check() override {
    return phone_.triggerFile ? ZRUnpairTriggerFileState::Present : ZRUnpairTriggerFileState::Missing;
  }
  bool unpairTriggerFileDoesNotExist() override { return !phone_.triggerFile; }
  void createUnpairTriggerFile(bool create) override {
    // The interface returns nothing, so an injected failure is silent; a caller can notice it only
    // by checking the file afterwards.
    if (phone_.failTrigger) return;
    if (create != phone_.triggerFile) phone_.journal.push_back(create ? "do:trigger" : "undo:trigger");
    phone_.triggerFile = create;
  }
  // advisor
  void setActiveDeviceID(const std::optional<Uuid>& deviceID) override { phone_.advisorDevice = deviceID; }
  void forceRefreshPairedSyncStatus() override {}
  void setObserver(std::weak_ptr<ZRSyncAdvisorObserver>) override {}
  std::optional<bool> isInitialNonMigrationSyncNeeded() const override { return std::nullopt; }
  std::optional<Uuid> activeDeviceID() const override { return phone_.advisorDevice; }
  void setIsFirstUnlockComplete(bool) override {}
  void refreshPairedSyncStatus() override {}
  void adviseSyncIfNeeded() override {}
  void setIsConnected(bool) override {}
  void setCompatibilityState(std::uint16_t) override {}
  // the daemon as disconnector
  void setServiceDisconnectionWithBool(bool disconnect) override { phone_.linksDisconnected = disconnect; }
  // the messaging service; the wrist device answers a connection with its account, device
  // and properties, and reports the end of its side once the set-up is complete
  void stopForDevice(const Uuid&, KXQueuePtr q, KXErrorCompletion c) override { answer(q, std::move(c), std::nullopt); }
  void addPairedDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override {
    if (phone_.messagingPaired.insert(d).second) phone_.journal.push_back("do:messaging");
    answer(q, std::move(c), std::nullopt);
  }
  void connectPairedDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override {
    // A refused connection ends here, so none of the wrist device's three reports follow it.
    if (phone_.failConnect) return answer(q, std::move(c), fault("connect"));
    // The answer is queued before the reports, so on a serial queue the caller's completion runs
    // first and the reports find a step that already knows it is connected.
    answer(q, std::move(c), std::nullopt);
    q->async([this, d] {
      // The migrator is looked up when the block runs, not when it is queued, so a migrator that
      // was replaced or released in between is not called.
      if (!phone_.migrator) return;
      phone_.migrator->rvxAccountPlusDeviceReceivedWithBTID(d);
      phone_.migrator->propertiesReceived();
      phone_.migrator->propertiesSent();
    });
  }
  void setupCompletedForPairedDevice(const Uuid&, KXQueuePtr q, KXErrorCompletion c) override {
    // As with connecting, the answer precedes the report. The report carries the watchStatus held
    // when the queued block runs, not the one held at this call.
    answer(q, std::move(c), std::nullopt);
    if (!phone_.watchReports) return;
    q->async([this] {
      if (phone_.migrator) phone_.migrator->migrationCompletionRequestReceivedWithStatus(phone_.watchStatus);
    });
  }
  // The four ways to drop a device share one helper, so whichever the migrator calls first writes
  // the single undo entry and the others just succeed.
  void unpairStartForDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override { forget(d, q, std::move(c)); }
  void deletePairedDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override { forget(d, q, std::move(c)); }
  void unpairForDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override { forget(d, q, std::move(c)); }
  void forgetPairedDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override { forget(d, q, std::move(c)); }

  // Registers every service under its name.
  void addTo(KXStaticServiceRegistry& registry, const std::shared_ptr<FakeServices>& self,
             const std::shared_ptr<KXVeskRegistryStatusCodeElection>& election) {
    // The same object is registered once per interface, under the name its users look up. The
    // recovery manager is a separate object, and the election is the fixture's own, so a test sees
    // the votes that steps cast.
    registry.addService<KXCloudMigrationSender>(self, kKXServiceRemoteObjectCloud);
    registry.addService<KXMigrationCompletionSender>(self, kKXServiceRemoteObjectClassD);
    registry.addService<KXRootHelperClient>(self, kKXServiceRootCommander);
    registry.addService<KXPuppetStateMachine>(self, kKXServiceStateMachine);
    registry.addService<ZRUnpairTrigger>(self, kKXServiceUnpairTriggerFile);
    registry.addService<ZRActiveRecoveryManager>(std::make_shared<MovingRecoveryManager>(phone_), kKXServiceRecoveryManager);
    registry.addService<ZRSyncAdvisor>(self, kKXServicePairedSyncAdvisor);
    registry.addService<KXServiceDisconnection>(self, kKXServiceSetServiceDisconnection);
    registry.addService<KXRVXLocalPairing>(self, kKXServiceRVXLocalPairing);
    registry.addService<KXVeskRegistryStatusCodeElection>(election, kKXServiceStatusCodeElection);
  }

 private:
  void forget(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) {
    if (phone_.messagingPaired.erase(d)) phone_.journal.push_back("undo:messaging");
    answer(q, std::move(c), std::nullopt);
  }
  void answer(const KXQueuePtr& queue, KXErrorCompletion completion, std::optional<Error> error) {
    // Answering through the queue means a completion does not run inside the call that asked for
    // it, so callers see the same order as with a truly asynchronous service. An empty completion
    // is accepted.
    queue->async([completion = std::move(completion), error] {
      if (completion) completion(error);
    });
  }
  // A reference to the fixture's phone, which is declared before the services and so is destroyed
  // after the fixture's own pointer to them.
  FakePhone& phone_;
  KXQueuePtr queue_;
  std::weak_ptr<KXPuppetDelegate> delegate_;
};

// Grants each assertion under the same fixed identifier and accepts each release, so tests do not
// touch the host's power management.
class NoPowerManagement final : public ZRPowerManagement {
 public:
  platform::Result<platform::launch::PowerAssertionId> createAssertion(const platform::Dictionary&) override {
    return platform::launch::PowerAssertionId{1};
  }
  platform::Status releaseAssertion(platform::launch::PowerAssertionId) override { return platform::ok(); }
};

// One phone with the wrist device archived on it (paired with another phone), a migrator
// over it and a Ready registry; everything runs on one queue under the virtual clock.
class MigratorFixture {
 public:
  MigratorFixture() {
    // The class registration is process-wide while fixtures come and go, so a static initializer
    // runs it once. The factory captures nothing, which keeps it valid after the first fixture is
    // gone.
    static const bool registered = [] {
      KXRegisterMigrationTransactionClass(
          {KXSagaTransactionPairing::kClassName, true, [] { return std::make_shared<FakePairingStep>(); }});
      return true;
    }();
    (void)registered;
    // Must be set before any step runs. There is one such pointer, so two fixtures cannot be alive
    // at once: the second would take over the first one's steps.
    currentPhone() = &phone;
    KXSagaTransactionWaitForWatchCompletion::setTimerQueueForTesting(mainQueue);
    auto collection = history->deviceCollection();
    // The starting point that tests measure against: archived, under the old Bluetooth identifier,
    // with a migration count of 2, which a successful migration raises to 3.
    collection->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{kPairingID, reg::ZRDeviceDiffType::set({
                          {reg::ZRDevicePropertyIsArchived, reg::ZRDevicePropertyDiffType::set(Value(true))},
                          {reg::ZRDevicePropertyBluetoothIdentifier, reg::ZRDevicePropertyDiffType::set(Value(kOldBluetoothID))},
                          {reg::ZRDevicePropertyMigrationCount, reg::ZRDevicePropertyDiffType::set(Value(2))},
                          {reg::ZRDevicePropertyMigrationRVXCloudIdentifier,
                           reg::ZRDevicePropertyDiffType::set(secure->storeSecureProperty(Value(kMessagingID))->value())},
                      })}}));
    ready = election->newStatusCodeVote(ZRPairedDeviceRegistryStatusCodeReady);
    migrator = makeMigrator();
  }
  // Clears the process-wide pointer and timer queue, which would otherwise refer to this fixture's
  // members after they are destroyed.
  ~MigratorFixture() {
    phone.migrator.reset();
    KXSagaTransactionWaitForWatchCompletion::setTimerQueueForTesting(nullptr);
    currentPhone() = nullptr;
  }

  // A migrator as the daemon makes one at start (a new one stands for a restarted daemon).
  std::shared_ptr<KXPhoneMigrator> makeMigrator() {
    KXPhoneMigratorEnvironment env;
    env.queue = queue;
    env.history = history;
    env.archivePath = dir.path() / kKXRoutingSlipArchiveName;
    // The election is captured by value, so a migrator keeps the one it was made with, even after
    // restart() puts another in the member.
    env.election = [e = election] { return e; };
    env.powerAssertion = powerAssertion;
    // Evaluated at each call, so a test can flip knowMessagingID after the migrator exists and
    // make the secure store unavailable.
    env.secureProperties = [this] { return knowMessagingID ? secure : nullptr; };
    env.addDaemonServices = [this](KXStaticServiceRegistry& registry) { services->addTo(registry, services, election); };
    env.testSwitch = [this](std::string_view key) { return switches.count(std::string(key)) > 0; };
    env.writeArchive = [this](const platform::Data& data) {
      archiveWrites += 1;
      // Simulates a death at a chosen write: with 3, writes 1 and 2 reach the disk, and the third
      // and later ones return false, leaving the archive as write 2 left it. The counter goes up
      // first, so counting starts at 1.
      if (dieAtArchiveWrite && archiveWrites >= *dieAtArchiveWrite) return false;
      return platform::files::writeAtomically(dir.path() / kKXRoutingSlipArchiveName, data,
                                              platform::files::DataProtection::None)
          .ok();
    };
    env.submitMetric = [this](const std::optional<Error>& error, ZRMigrationCounters&) { metrics.push_back(error); };
    env.updateLastUnpairReason = [this](std::uint64_t reason) { unpairReasons.push_back(reason); };
    env.takePipe = [this](std::weak_ptr<KXResourceOwnerDelegate>) -> std::shared_ptr<void> { return pipe; };
    env.submitRequestMetric = [this](const std::string& type, double, int code) {
      requestMetrics.push_back(type + " " + std::to_string(code));
    };
    auto made = KXPhoneMigrator::create(std::move(env));
    phone.migrator = made;
    return made;
  }

  // The daemon starts again: a new election and a new migrator over the same phone and
  // state directory.
  void restart() {
    // Comes before makeMigrator(), which captures the current election. A new election has no
    // votes, so the Ready vote has to be cast again on the next line.
    election = KXVeskRegistryStatusCodeElection::create(queue, {});
    ready = election->newStatusCodeVote(ZRPairedDeviceRegistryStatusCodeReady);
    // Lets the new daemon write its archive again. archiveWrites is not reset, so a limit set
    // after a restart must count the earlier writes too.
    dieAtArchiveWrite.reset();
    migrator = makeMigrator();
  }

  // Begins a migration and runs the queue until nothing is left to do.
  void migrate() {
    queue->async([this] {
      migrator->beginMigrationToDevice(kPairingID, nullptr, nullptr, [this](const std::optional<Error>& error) {
        outcomes.push_back(error);
      });
    });
    // Runs the work that is ready but does not jump ahead to later timers, so a migration that
    // waits for one is still under way on return and outcomes has no entry for it yet.
    clock.runUntilIdle();
  }
  bool archiveExists() const { return platform::files::fileExists(dir.path() / kKXRoutingSlipArchiveName); }
  std::shared_ptr<const reg::ZRMutableDevice> device() const { return (*history->deviceCollection())[kPairingID]; }

  // The declaration order matters: the services need the phone and the queue, and the election
  // needs the queue. The clock comes first and is therefore destroyed last, after the queues.
  platform::dispatch::testing::ManualClock clock{1.9e9};
  std::shared_ptr<platform::dispatch::Queue> queue = platform::dispatch::Queue::serial("test.registry");
  // Where the wait for the wrist device keeps its timer (the main queue in the daemon).
  std::shared_ptr<platform::dispatch::Queue> mainQueue = platform::dispatch::Queue::serial("test.main");
  StateDirectory dir;
  FakePhone phone;
  std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>(phone, queue);
  std::shared_ptr<reg::ZRDeviceCollectionHistory> history = reg::ZRDeviceCollectionHistory::create();
  std::shared_ptr<reg::ZRSecureDevicePropertyStore> secure = std::make_shared<reg::ZRSecureDevicePropertyStore>();
  std::shared_ptr<KXVeskRegistryStatusCodeElection> election = KXVeskRegistryStatusCodeElection::create(queue, {});
  std::shared_ptr<KXVeskRegistryStatusCodeVote> ready;
  std::shared_ptr<ZRPowerAssertion> powerAssertion = ZRPowerAssertion::create(std::make_shared<NoPowerManagement>());
  std::set<std::string> switches;
  bool knowMessagingID = true;
  std::optional<int> dieAtArchiveWrite;
  int archiveWrites = 0;
  std::shared_ptr<KXPhoneMigrator> migrator;
  // One entry per answered begin, in the order of the answers, not of the begins; an empty
  // optional means success.
  std::vector<std::optional<Error>> outcomes;
  std::vector<std::optional<Error>> metrics;
  std::vector<std::uint64_t> unpairReasons;
  std::vector<std::string> requestMetrics;  // "<request type> <return code>"
  // The migration's pipe; held by the migrator while its count is above one.
  std::shared_ptr<int> pipe = std::make_shared<int>(0);
};

}  // namespace quellind::migrator::testing
