/*
 * Compares the messaging service's device lists with the registry's paired records, deletes what
 * no paired record backs and adds back what the service lacks. A purge is a chain of callbacks
 * around one shared PurgeRun: two listings start together, each starts its own deletions, and the
 * last answer of the last category leads to the completion. Calls about a single device first turn
 * a pairing ID into the record's Bluetooth identifier. The purges obey purgesHeldBack_, which has
 * to be set before a purge starts to stop it; the calls that add devices do not look at it.
 */
#include "daemons/registry/core/records/ZRRVXPairedDeviceUpkeep.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <utility>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {

using platform::Error;
using platform::Uuid;
using platform::dispatch::QoS;
using platform::dispatch::Queue;
namespace reg = platform::registry;

namespace {

std::shared_ptr<Queue> userInitiatedQueue() { return Queue::global(QoS::UserInitiated); }

// One purge: the keep list and the two counts. Shared by the handlers of both
// categories, which run concurrently on global queues.
struct PurgeRun {
  // Filled before the listings start and only read afterwards, so the concurrent handlers need no
  // lock for it.
  std::set<Uuid> keep;
  // One for the paired listing and one for the pairing listing. Another category would need a
  // higher start value, or the completion would run before that category had ended.
  std::atomic<int> categoriesLeft{2};
  std::shared_ptr<Queue> queue;
  ZRBoolCompletion completion;
  std::shared_ptr<ZRRVXLocalPairingService> service;
};

// Called once per category. fetch_sub returns the value before the subtraction: the first category
// to end sees 2 and returns, the second sees 1 and goes on to the completion, whichever of the two
// that is.
void finishCategory(const std::shared_ptr<PurgeRun>& run, const char* category) {
  ZRDaemonLog().log("Purge of %{public}s devices finished", category);
  if (run->categoriesLeft.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  ZRDaemonLog().log("All supplied devices have been deleted (keeping %@)", run->keep);
  if (!run->completion) return;
  if (run->queue) {
    run->queue->async([completion = run->completion] { completion(true); });
  } else {
    run->completion(true);
  }
}

// Each path through here must lead to exactly one finishCategory: directly after a failed listing
// or one with nothing to delete, otherwise from the last deletion's answer. A path without it
// would leave the completion uncalled, and a path with two would call it while the other category
// is still running.
void handleListing(const std::shared_ptr<PurgeRun>& run, const char* category, const std::vector<Uuid>& devices,
                   const std::optional<Error>& error) {
  if (error) {
    ZRDaemonLog().error("Could not list the messaging service's %{public}s devices: %@", category, *error);
    finishCategory(run, category);
    return;
  }
  // A set, so a device listed twice is deleted once and counted once in the counter below.
  std::set<Uuid> unwanted;
  for (const Uuid& device : devices) {
    if (!run->keep.contains(device)) unwanted.insert(device);
  }
  // With nothing to delete, no answer would arrive to bring a counter down, so the category has to
  // be ended here.
  if (unwanted.empty()) {
    ZRDaemonLog().log("No %{public}s devices to delete", category);
    finishCategory(run, category);
    return;
  }
  // Set before the first deletion starts, so an early answer cannot finish the category.
  auto left = std::make_shared<std::atomic<std::size_t>>(unwanted.size());
  // With three unwanted devices the counter starts at 3. The answers, in whatever order they come,
  // see 3, 2 and 1, and the one that sees 1 ends the category.
  for (const Uuid& device : unwanted) {
    ZRDaemonLog().log("Deleting %{public}s device %{public}@ from the messaging service", category, device);
    run->service->RVXLocalPairingDeletePairedDevice(
        device,
        [run, left, category, device](const std::optional<Error>& deleteError) {
          if (deleteError) {
            ZRDaemonLog().error("Could not delete %{public}s device %{public}@: %@", category, device, *deleteError);
          }
          // A failed deletion counts like a successful one: the purge never stalls on one.
          if (left->fetch_sub(1, std::memory_order_acq_rel) == 1) finishCategory(run, category);
        },
        userInitiatedQueue());
  }
}

// Adapts a yes/no completion to the error-taking one the service calls: no error becomes true, an
// error becomes false. An empty block still gives a handler that can be called, but it returns
// before logging, so the outcome then leaves no line in the log.
platform::messaging::RVXCompletion localPairingHandler(ZRBoolCompletion block) {
  return [block = std::move(block)](const std::optional<Error>& error) {
    if (!block) return;
    if (error) {
      ZRDaemonLog().error("Failed with %{public}@", *error);
    } else {
      ZRDaemonLog().log("Completed successfully");
    }
    block(!error);
  };
}

}  // namespace

// enableDaemons and deleteAccounts use weak_from_this, which yields a live object only when a
// shared_ptr owns it; make_shared sees to that.
std::shared_ptr<ZRRVXPairedDeviceUpkeep> ZRRVXPairedDeviceUpkeep::create(
    const std::shared_ptr<ZRDaemonContext>& context, std::shared_ptr<ZRRVXLocalPairingService> service) {
  return std::make_shared<ZRRVXPairedDeviceUpkeep>(Private{}, context, std::move(service));
}

// The context must not be null, as its queue is read here. The queue is held strongly and the
// context weakly, so work can still be posted after the context is gone.
ZRRVXPairedDeviceUpkeep::ZRRVXPairedDeviceUpkeep(Private, const std::shared_ptr<ZRDaemonContext>& context,
                                                 std::shared_ptr<ZRRVXLocalPairingService> service)
    : context_(context), queue_(context->queue), service_(std::move(service)) {}

// ---- Purges ----------------------------------------------------------------------------------

void ZRRVXPairedDeviceUpkeep::deleteUnexpectedRVXPairedDevices() {
  queue_->assertCurrent();
  std::vector<Uuid> keep;
  auto context = context_.lock();
  auto history = context ? context->history : nullptr;
  if (history) {
    const auto& collection = history->deviceCollection();
    for (const Uuid& pairingID : *collection) {
      auto record = (*collection)[pairingID];
      // Only a paired record protects a device: an identifier that belongs to an unpaired record
      // alone is still purged.
      if (!record->isPaired()) continue;
      if (auto bluetoothID = record->property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid()) {
        keep.push_back(*bluetoothID);
      }
    }
  }
  ZRDaemonLog().log("deleteUnexpectedRVXPairedDevices: keeping %@", keep);
  // This overload blocks until the purge ends or the wait gives up. The result is dropped because
  // a wait that gave up has already been logged.
  purgeRVXPairedDevicesExceptFor(keep);
}

void ZRRVXPairedDeviceUpkeep::purgeRVXPairedDevicesAsyncExceptFor(const std::vector<Uuid>& keep) {
  ZRDaemonLog().log("purgeRVXPairedDevicesAsyncExceptFor: %@", keep);
  // The two null arguments select the overload that does not wait; passing the keep list alone
  // would block here.
  purgeRVXPairedDevicesExceptFor(keep, nullptr, nullptr);
}

bool ZRRVXPairedDeviceUpkeep::purgeRVXPairedDevicesExceptFor(const std::vector<Uuid>& keep) {
  ZRDaemonLog().log("purgeRVXPairedDevicesExceptFor: %@ (waiting)", keep);
  // The completion holds its own copy of the semaphore, so a purge that ends after the timeout
  // does not signal a local variable that no longer exists.
  platform::dispatch::Semaphore done;
  // No queue: the completion runs on the global queue that finishes the purge, so the
  // wait below never needs the queue it blocks.
  purgeRVXPairedDevicesExceptFor(keep, nullptr, [done](bool) mutable { done.signal(); });
  // Giving up ends the wait, not the purge: the handlers keep the run alive, and deletions may go
  // on after false is returned.
  if (done.wait(kPurgeWaitTimeoutSeconds)) return true;
  ZRDaemonLog().error("Gave up waiting for the messaging service's purge after %g seconds", kPurgeWaitTimeoutSeconds);
  return false;
}

void ZRRVXPairedDeviceUpkeep::purgeRVXPairedDevicesExceptFor(const std::vector<Uuid>& keep,
                                                             std::shared_ptr<Queue> queue,
                                                             ZRBoolCompletion completion) {
  if (purgesHeldBack_) {
    ZRDaemonLog().error("Not purging the messaging service's devices: the device history could not be read");
    if (completion) {
      // Posted and not called inline, so the caller gets an asynchronous answer as it would from a
      // real purge. The waiting overload passes no queue and so gets the global one, which lets
      // its wait end while its own queue is blocked.
      auto target = queue ? queue : userInitiatedQueue();
      target->async([completion = std::move(completion)] { completion(true); });
    }
    return;
  }
  ZRDaemonLog().log("Purging the messaging service's devices except %@", keep);
  // Captured by both listings and by each deletion, so the run, and the service it holds, live
  // until the last answer has been handled.
  auto run = std::make_shared<PurgeRun>();
  // The fields are all set before the first listing starts, because its handler may run on another
  // thread at once.
  run->keep = std::set<Uuid>(keep.begin(), keep.end());
  run->queue = std::move(queue);
  run->completion = std::move(completion);
  run->service = service_;
  service_->RVXLocalPairingGetPairedDevicesWithCompletionBlock(
      [run](const std::vector<Uuid>& devices, const std::optional<Error>& error) {
        handleListing(run, "paired", devices, error);
      },
      userInitiatedQueue());
  service_->RVXLocalPairingGetPairingDevicesWithCompletionBlock(
      [run](const std::vector<Uuid>& devices, const std::optional<Error>& error) {
        handleListing(run, "pairing", devices, error);
      },
      userInitiatedQueue());
}

// Stops only purges that start later. The flag is read once at the head of a purge, so one that is
// already running goes on deleting.
void ZRRVXPairedDeviceUpkeep::holdBackPurges() {
  ZRDaemonLog().error("Messaging service purges are held back: the device history could not be read");
  purgesHeldBack_ = true;
}

namespace {

// A link store an earlier version wrote holds its devices without keys, and the link
// service takes no peer for such a device: each that the registry holds paired is added
// again, which hands the link service its bond's key. A device whose bond holds no key
// stays as it is.
void handKeysToKeylessDevices(const std::shared_ptr<ZRRVXLocalPairingService>& service, const std::set<Uuid>& listed,
                              const std::set<Uuid>& wanted) {
  service->RVXLocalPairingGetDevicesWithoutLinkKey(
      [service, listed, wanted](const std::vector<Uuid>& keyless, const std::optional<Error>& error) {
        if (error) {
          ZRDaemonLog().error("Could not ask the messaging service for devices without a link key: %@", *error);
          return;
        }
        for (const Uuid& device : keyless) {
          // Both tests matter. A device missing from listed is added back by
          // addMissingRVXPairedDevices itself, so taking it here too would add it twice; one
          // missing from wanted was not given as paired. With listed {A, B}, wanted {B, C} and
          // keyless {A, B, C}, only B is added again here, and C is left to the caller's loop.
          if (!listed.contains(device) || !wanted.contains(device)) continue;
          ZRDaemonLog().log("The messaging service holds paired device %{public}@ without a link key; adding it again",
                            device);
          // Only the add is repeated; the set-up call is made just for devices the service no
          // longer lists.
          service->RVXLocalPairingAddPairedDevice(
              device,
              [device](const std::optional<Error>& addError) {
                if (addError) ZRDaemonLog().error("Could not hand paired device %{public}@ its key: %@", device, *addError);
              },
              userInitiatedQueue());
        }
      },
      userInitiatedQueue());
}

}  // namespace

void ZRRVXPairedDeviceUpkeep::addMissingRVXPairedDevices(const std::vector<Uuid>& paired) {
  if (paired.empty()) return;
  // The handlers capture the service and the identifiers but not this object, so the additions
  // carry on even if the upkeep is destroyed meanwhile.
  auto service = service_;
  std::set<Uuid> wanted(paired.begin(), paired.end());
  service->RVXLocalPairingGetPairedDevicesWithCompletionBlock(
      [service, wanted](const std::vector<Uuid>& devices, const std::optional<Error>& error) {
        // Without a listing, lost devices cannot be told from present ones, so nothing is added.
        if (error) {
          ZRDaemonLog().error("Could not list the messaging service's paired devices: %@", *error);
          return;
        }
        std::set<Uuid> listed(devices.begin(), devices.end());
        handKeysToKeylessDevices(service, listed, wanted);
        for (const Uuid& device : wanted) {
          if (listed.contains(device)) continue;
          ZRDaemonLog().error("The messaging service lost paired device %{public}@; adding it back", device);
          service->RVXLocalPairingAddPairedDevice(
              device,
              [service, device](const std::optional<Error>& addError) {
                if (addError) {
                  ZRDaemonLog().error("Could not add paired device %{public}@ back: %@", device, *addError);
                  return;
                }
                // Sent from inside the add's successful answer. Started side by side, the set-up
                // mark could reach the service before the device is in its list.
                service->RVXLocalPairingSetupCompletedForPairedDevice(
                    device,
                    [device](const std::optional<Error>& setupError) {
                      if (setupError) {
                        ZRDaemonLog().error("Could not mark paired device %{public}@ set up: %@", device, *setupError);
                      }
                    },
                    userInitiatedQueue());
              },
              userInitiatedQueue());
        }
      },
      userInitiatedQueue());
}

// ---- Paired devices ----------------------------------------------------------------------------

std::optional<Uuid> ZRRVXPairedDeviceUpkeep::bluetoothIDOfRecord(const std::optional<Uuid>& pairingID) const {
  // A gap anywhere on the way from pairing ID through context, history and record to the property
  // gives nullopt, so callers have a single "no identifier" case to handle.
  if (!pairingID) return std::nullopt;
  auto context = context_.lock();
  auto history = context ? context->history : nullptr;
  if (!history) return std::nullopt;
  std::shared_ptr<const reg::ZRMutableDeviceCollection> collection = history->deviceCollection();
  auto record = (*collection)[*pairingID];
  // The purge looks up IDs it has just read from the collection, but the ID here comes from a
  // caller and may have no record.
  if (!record) return std::nullopt;
  return record->property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid();
}

// Gives nullopt when the context, the active machine or its state is missing; bluetoothIDOfRecord
// accepts that and passes it on as nullopt.
std::optional<Uuid> ZRRVXPairedDeviceUpkeep::activeStateMachineDeviceID() const {
  auto context = context_.lock();
  auto machine = context ? context->activeMachine() : nullptr;
  auto* state = machine ? machine->state() : nullptr;
  return state ? state->deviceID() : std::nullopt;
}

void ZRRVXPairedDeviceUpkeep::RVXAddPairedDevice(const Uuid& pairingID, ZRBoolCompletion block) {
  queue_->assertCurrent();
  auto bluetoothID = bluetoothIDOfRecord(pairingID);
  ZRDaemonLog().log("RVXAddPairedDevice: pairing %{public}@, Bluetooth identifier %{public}@", pairingID, bluetoothID);
  if (!bluetoothID) {
    // Nothing to add; the state machine waiting on the answer must still hear it.
    ZRDaemonLog().error("RVXAddPairedDevice: no Bluetooth identifier for %{public}@", pairingID);
    // Posted to the queue a real answer would use, so the block never runs inside this call.
    if (block) userInitiatedQueue()->async([block = std::move(block)] { block(false); });
    return;
  }
  service_->RVXLocalPairingAddPairedDevice(*bluetoothID, localPairingHandler(std::move(block)), userInitiatedQueue());
}

// Makes a blocking call out of the asynchronous listing: the handler fills a shared Answer and
// signals, while the calling thread waits. The handler must therefore run on a queue other than
// the caller's.
std::optional<std::vector<std::string>> ZRRVXPairedDeviceUpkeep::RVXGetPairedDevices() {
  struct Answer {
    std::mutex mutex;
    std::vector<std::string> identifiers;
    std::optional<Error> error;
  };
  // Shared with the handler, so an answer that comes after the timeout writes into memory that
  // still exists and not into a stack frame that has been left.
  auto answer = std::make_shared<Answer>();
  platform::dispatch::Semaphore answered;
  service_->RVXGetPairedDevicesWithCompletionBlock(
      [answer, answered](const std::vector<std::string>& identifiers, const std::optional<Error>& error) mutable {
        {
          std::lock_guard lock(answer->mutex);
          answer->identifiers = identifiers;
          answer->error = error;
        }
        // Signalled after the inner scope has released the mutex, so the woken thread does not
        // find it still held by this handler.
        answered.signal();
      },
      Queue::global(QoS::Default));
  if (!answered.wait(kGetPairedDevicesTimeoutSeconds)) {
    ZRDaemonLog().error("RVXGetPairedDevices: no answer within %g seconds; the answer is nil",
                        kGetPairedDevicesTimeoutSeconds);
    return std::nullopt;
  }
  std::lock_guard lock(answer->mutex);
  if (answer->error) {
    // A failed listing is no list: an empty one would claim that nothing is paired.
    ZRDaemonLog().error("RVXGetPairedDevices: %@; the answer is nil", *answer->error);
    return std::nullopt;
  }
  ZRDaemonLog().log("RVXGetPairedDevices: %@", answer->identifiers);
  return answer->identifiers;
}

bool ZRRVXPairedDeviceUpkeep::isRVXPaired(const Uuid& pairingID) {
  queue_->assertCurrent();
  auto bluetoothID = bluetoothIDOfRecord(pairingID);
  if (!bluetoothID) {
    ZRDaemonLog().log("isRVXPaired: %{public}@ has no Bluetooth identifier", pairingID);
    return false;
  }
  auto devices = RVXGetPairedDevices();
  // The comparison is between whole strings, so it relies on string() writing the UUID in the same
  // upper-case form as the service's list.
  const std::string wanted = bluetoothID->string();
  ZRDaemonLog().log("isRVXPaired: looking for %{public}s in %@", wanted, devices);
  // A timeout or an error also ends up as false, so false does not prove that the service lacks
  // the device.
  return devices && std::find(devices->begin(), devices->end(), wanted) != devices->end();
}

void ZRRVXPairedDeviceUpkeep::RVXLocalPairingSetupCompletedWithBlock(ZRBoolCompletion block) {
  queue_->assertCurrent();
  // There is no early return for an absent identifier, unlike in RVXAddPairedDevice: nullopt goes
  // to the service, and the block hears what it answers.
  auto bluetoothID = bluetoothIDOfRecord(activeStateMachineDeviceID());
  ZRDaemonLog().log("RVXLocalPairingSetupCompletedWithBlock: Bluetooth identifier %{public}@", bluetoothID);
  service_->RVXLocalPairingSetupCompletedForPairedDevice(bluetoothID, localPairingHandler(std::move(block)),
                                                         userInitiatedQueue());
}

void ZRRVXPairedDeviceUpkeep::RVXLocalPairingConnectDeviceWithBlock(ZRBoolCompletion block) {
  queue_->assertCurrent();
  // Read before the request is sent, so a later change of the active machine does not alter which
  // device is connected.
  auto bluetoothID = bluetoothIDOfRecord(activeStateMachineDeviceID());
  ZRDaemonLog().log("RVXLocalPairingConnectDeviceWithBlock: Bluetooth identifier %{public}@", bluetoothID);
  service_->RVXLocalPairingConnectPairedDevice(bluetoothID, localPairingHandler(std::move(block)),
                                               userInitiatedQueue());
}

// ---- State-machine steps ---------------------------------------------------------------------

void ZRRVXPairedDeviceUpkeep::postEventToActiveMachine(const char* event) {
  auto context = context_.lock();
  auto machine = context ? context->activeMachine() : nullptr;
  // An event with no active machine is logged and dropped; it is not kept for a machine that
  // becomes active later.
  if (!machine) {
    ZRDaemonLog().error("No active state machine for the event %{public}s", event);
    return;
  }
  machine->processEvent(event);
}

void ZRRVXPairedDeviceUpkeep::enableDaemons() {
  queue_->assertCurrent();
  auto context = context_.lock();
  if (!context) return;
  std::weak_ptr<ZRRVXPairedDeviceUpkeep> weak = weak_from_this();
  // Holds the upkeep weakly, so a helper that is slow to answer does not keep it alive. If the
  // upkeep is gone by then, neither the redelivery nor the event happens.
  auto enabled = [weak](const std::optional<Error>& error) {
    auto self = weak.lock();
    if (!self) return;
    // Back on the registry queue whichever queue the helper answered on.
    self->queue_->async([weak, error] {
      // Locked a second time because the posted block holds only a weak pointer, and the object
      // may go away between posting and running.
      auto upkeep = weak.lock();
      if (!upkeep) return;
      if (error) ZRDaemonLog().error("enableDaemons: the root helper answered %@", *error);
      // The class-D link delivers again what arrived while the daemons were off.
      auto owner = upkeep->context_.lock();
      if (owner && owner->seams.links) owner->seams.links->redeliverMessages();
      upkeep->postEventToActiveMachine(kDaemonsEnabledEvent);
    });
  };
  if (auto root = context->seams.rootCommander) {
    root->enableVeskDaemonsWithBool(true, std::move(enabled));
  } else {
    // With no helper to answer, the same handler is run with an error, so the step still ends in
    // its event and the state machine is not left waiting.
    enabled(Error::withDescription("ZRRootCommanding", 1, "no root helper"));
  }
}

void ZRRVXPairedDeviceUpkeep::deleteAccounts() {
  std::weak_ptr<ZRRVXPairedDeviceUpkeep> weak = weak_from_this();
  // Posted even when the caller is already on the registry queue, so the state machine does not
  // process the event from inside this call.
  queue_->async([weak] {
    if (auto self = weak.lock()) self->postEventToActiveMachine(kAccountsDeletedEvent);
  });
}

}  // namespace quellind
