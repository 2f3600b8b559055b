/*
 * Answers the client requests and the link callbacks that concern moving a watch between phones.
 * An accepted request to begin is marked as in progress, waits on the delayed pairing queue,
 * switches the active device, runs the phone migrator, and comes back to the registry queue for
 * the reply and the cleanup. The in-progress flag admits one migration at a time, so whatever ends
 * an accepted one has to clear it. The link callbacks unpair a watch that has moved to another
 * phone, pass on a completion status, or post the advertising notifications. The context is held
 * weakly and locked at each use, so the code copes with its absence throughout.
 */
#include "daemons/registry/core/recovery/ZRMigrationEntryPoints.h"

#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/pairing/ZRPairingEntryPoints.h"
#include "daemons/registry/core/slots/ZRStateMachineSlots.h"
#include "daemons/registry/core/unpair/ZRUnpairFlowRunner.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/notify/Notify.h"
#include "platform/registry/Support.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {

using platform::Array;
using platform::Error;
using platform::Uuid;
using platform::Value;
namespace reg = platform::registry;

namespace {

Error migrationError(std::int64_t code, const char* description) {
  return Error::withDescription(kZRMigrationErrorDomain, code, description);
}

// Domain and code only: the details of a migrator error may name the devices involved.
std::string safeDescription(const std::optional<Error>& error) {
  if (!error) return "no error";
  return error->domain() + " code " + std::to_string(error->code());
}

// A missing collection and a missing ID both give null, so callers check one pointer. A record
// that is not null also proves that deviceID is set, and callers rely on this when they
// dereference the ID without a check of its own.
std::shared_ptr<const reg::ZRMutableDevice> recordFor(const std::shared_ptr<const reg::ZRMutableDeviceCollection>& c,
                                                      const std::optional<Uuid>& deviceID) {
  if (!c || !deviceID) return nullptr;
  return (*c)[*deviceID];
}


}  // namespace

// The queued blocks use weak_from_this(), which works only for an object owned by a shared_ptr;
// creating it here with make_shared ensures that.
std::shared_ptr<ZRMigrationEntryPoints> ZRMigrationEntryPoints::create(
    const std::shared_ptr<ZRDaemonContext>& context, std::shared_ptr<platform::dispatch::Queue> delayedPairingRequestQueue,
    std::shared_ptr<ZRPowerAssertion> powerAssertion, std::weak_ptr<ZRMigrationRecoveryDelegate> delegate) {
  return std::make_shared<ZRMigrationEntryPoints>(Private{}, context, std::move(delayedPairingRequestQueue),
                                                  std::move(powerAssertion), std::move(delegate));
}

// The context must not be null here, as its queue is read at once. The queue is kept by a strong
// pointer of its own, so replies can still be queued when the weakly held context is gone.
ZRMigrationEntryPoints::ZRMigrationEntryPoints(Private, const std::shared_ptr<ZRDaemonContext>& context,
                                               std::shared_ptr<platform::dispatch::Queue> delayedPairingRequestQueue,
                                               std::shared_ptr<ZRPowerAssertion> powerAssertion,
                                               std::weak_ptr<ZRMigrationRecoveryDelegate> delegate)
    : context_(context),
      queue_(context->queue),
      delayedPairingRequestQueue_(std::move(delayedPairingRequestQueue)),
      powerAssertion_(std::move(powerAssertion)),
      delegate_(std::move(delegate)) {}

// ---- What the context and the peers hold ----------------------------------------------------

std::shared_ptr<ZRSlotRecoveryManager> ZRMigrationEntryPoints::recoveryManagerForDeviceID(const Uuid& deviceID) const {
  auto context = context_.lock();
  // The context is dereferenced for the lookup, so its absence has to be caught first and gives
  // null. The slots peer is passed on as it locks, null included.
  return context ? ZRStateMachineSlots::recoveryManagerForPairingID(peers_.stateMachineSlots.lock(), *context, deviceID) : nullptr;
}

// Takes steps out of the manager's recovery so that the unpair does less. Discovery does it when
// it is there; otherwise the listed step classes are removed here, one by one.
void ZRMigrationEntryPoints::lightenUnpair(const std::shared_ptr<ZRSlotRecoveryManager>& manager) const {
  if (auto discovery = peers_.discovery.lock()) {
    discovery->lightenUnpair(manager);
    return;
  }
  if (!manager) return;
  for (const char* className : kZRLightenedRecoveryStepClasses) manager->removeRecoveryStepClass(className);
}

// Clears the runner's flag before asking the flows, so that they do not start from an earlier
// finding that there was nothing to unpair.
void ZRMigrationEntryPoints::unpairRequested() const {
  auto context = context_.lock();
  if (!context) return;
  // The flag lives in the daemon's flow runner; flows given from outside keep their own.
  if (auto runner = peers_.unpairFlowRunner.lock()) runner->clearNothingNeedsToBeUnpaired();
  if (context->seams.unpairFlows) context->seams.unpairFlows->unpairIfNeeded();
}

// The completion gets an answer even when no switch can be made: a missing context, migrator or
// switcher gives it an internal pairing error, from within this call. runQueuedMigration() depends
// on this, because its migration goes on only from that completion.
void ZRMigrationEntryPoints::switchActiveDevice(const Uuid& deviceID, bool force, std::uint64_t switchType,
                                                std::function<void(const std::optional<Error>&)> completion) const {
  auto context = context_.lock();
  if (!context || !peers_.phoneMigrator || !context->seams.switcher) {
    ZRDaemonLog().log("Not switching to %{public}@ for a migration: no phone migrator", deviceID);
    if (completion) completion(reg::zrGetPairingError(reg::kZRPairingErrorInternal));
    return;
  }
  context->seams.switcher->switchActiveDevice(deviceID, force, switchType, std::move(completion));
}

// ---- Begin migration ---------------------------------------------------------------------

void ZRMigrationEntryPoints::hlnBeginMigrationWithDeviceID(const std::optional<Uuid>& deviceID, ErrorReply reply) {
  // Checks consent, then a migration in progress, then the archived state. With the progress check
  // before the last one, a request made during a migration is told so whatever has become of the
  // record's archived state by then.
  auto context = context_.lock();
  auto record = context ? recordFor(context->deviceCollection(), deviceID) : nullptr;
  // No context, no ID or no record counts as no consent. Past the refusal below, record and
  // deviceID are therefore both set and are used without further checks.
  bool consented = record && record->property(reg::ZRDevicePropertyMigrationConsent).valueOrNull().boolValue();
  if (!consented) {
    ZRClientLog().error("Not migrating to %{public}@: consent not given", deviceID);
    if (reply) reply(migrationError(kZRMigrationErrorNoConsent, kZRMigrationErrorNoConsentDescription));
    return;
  }
  if (migrationInProgress_) {
    // The auto-trigger asks once for every wrist device it finds, so a second request is
    // ordinary: it is answered, or its client would wait for ever. The answer is queued
    // rather than given from within the call, as the accepted request's answer is.
    ZRClientLog().error("Not migrating to %{public}@: a migration is already in progress", deviceID);
    if (reply) queue_->async([reply = std::move(reply)] { reply(KXMigrationInProgressError()); });
    return;
  }
  // Consent is given to an archived record only, and a migration that ends unarchives it
  // without taking the consent away. A request that comes just after another moved the
  // device here would otherwise run a second migration over the pairing it made.
  if (!record->isArchived()) {
    // The client gets the same error as for missing consent; only the log tells the two cases
    // apart.
    ZRClientLog().error("Not migrating to %{public}@: not an archived device", deviceID);
    if (reply) reply(migrationError(kZRMigrationErrorNoConsent, kZRMigrationErrorNoConsentDescription));
    return;
  }

  // Set when the request is accepted, not when it starts to run, so that a second request is also
  // refused while this one waits in the queue. Each later way out has to reach endMigration(), or
  // all further requests are answered as already in progress.
  migrationInProgress_ = true;
  auto progress = std::make_shared<ZRMigrationProgress>();
  // Held from here until endMigration(), so it covers the wait in the queue as well as the
  // migration itself. Without a power assertion there is no fragment, and the migration goes on
  // all the same.
  if (powerAssertion_) migrationFragment_ = ZRPowerAssertionFragment::fragmentWithName(kZRMigrationFragmentName, powerAssertion_);
  ZRClientLog().log("Migration to %{public}@ queued", deviceID);
  // The ID is copied because the caller's reference may not outlive this call. The block is
  // mutable so that the reply can be moved on; a captured value is const otherwise.
  delayedPairingRequestQueue_->async(
      [weakSelf = weak_from_this(), id = *deviceID, progress, reply = std::move(reply)]() mutable {
        if (auto self = weakSelf.lock()) self->runQueuedMigration(id, progress, std::move(reply));
      });
}

void ZRMigrationEntryPoints::runQueuedMigration(const Uuid& deviceID,
                                                const std::shared_ptr<ZRMigrationProgress>& progress, ErrorReply reply) {
  auto context = context_.lock();
  // Read when the queued block runs, so a change of status during the wait counts. Any status but
  // 2 ends the request as busy: with 3, for example, the client gets the busy error and the
  // in-progress flag is cleared. The 0 for a missing context only serves the log line.
  std::uint64_t status = context ? context->statusCode() : 0;
  if (!context || status != 2) {
    ZRClientLog().error("Not migrating to %{public}@: status code is %llu", deviceID, status);
    if (reply) reply(migrationError(kZRMigrationErrorBusy, kZRMigrationErrorBusyDescription));
    endMigration();
    return;
  }
  // Narrower than migrationInProgress_, which is already set while the request waits in the queue;
  // this one is set only once the status check has passed. endMigration() clears both.
  migrationRunning_ = true;
  context->withActiveDeviceAssertions([&](ZRActiveDeviceAssertions& assertions) {
    // The release has to come first, as it drops all assertions and would take the migration's own
    // with it if it came after. That one is taken under a fixed process name, not a client's.
    assertions.releaseAllAssertions();
    migrationAssertion_ = assertions.takeAssertionForPairingID(deviceID, 0, kZRMigrationAssertionProcessName);
  });
  switchActiveDevice(
      deviceID, true, kZRMigrationSwitchType,
      [weakSelf = weak_from_this(), deviceID, progress, reply = std::move(reply)](const std::optional<Error>& error) mutable {
        // The migrator makes its own checks; a failed switch does not stop it.
        if (error) ZRClientLog().log("Switch before migration ended with %{public}@", safeDescription(error));
        if (auto self = weakSelf.lock()) self->startMigration(deviceID, progress, std::move(reply));
      });
}

void ZRMigrationEntryPoints::startMigration(const Uuid& deviceID, const std::shared_ptr<ZRMigrationProgress>& progress,
                                            ErrorReply reply) {
  ZRClientLog().log("Starting migration to %{public}@", deviceID);
  auto context = context_.lock();
  // A lost context is folded into a null migrator, so the one check below also covers the use of
  // the context when the migration begins.
  auto migrator = context ? peers_.phoneMigrator : nullptr;
  if (!migrator) {
    ZRClientLog().error("No phone migrator to migrate to %{public}@", deviceID);
    // Goes through the common completion rather than endMigration() alone, because the assertion
    // taken before the switch has to be released too.
    migrationDidComplete(reg::zrGetPairingError(reg::kZRPairingErrorInternal), std::move(reply));
    return;
  }
  migrator->beginMigrationToDevice(
      deviceID, context->activeRecoveryManager(), progress,
      [weakSelf = weak_from_this(), queue = queue_, reply = std::move(reply)](const std::optional<Error>& error) mutable {
        // Whatever thread the migrator answers on, the completion runs on the registry queue. The
        // queue is captured by itself, so the hop does not need this object to be alive.
        queue->async([weakSelf, error, reply = std::move(reply)]() mutable {
          if (auto self = weakSelf.lock()) {
            self->migrationDidComplete(error, std::move(reply));
          } else if (reply) {
            // With the object gone there is no state left to clear, but the client still gets the
            // migrator's answer.
            reply(error);
          }
        });
      });
}

// The common end of a migration that got past the status check, with or without an error. A fatal
// watch error asks the delegate for recovery first; the assertions are then released and the
// client is given the same error.
void ZRMigrationEntryPoints::migrationDidComplete(const std::optional<Error>& error, ErrorReply reply) {
  ZRClientLog().log("Migration completed: %{public}@", safeDescription(error));
  auto delegate = delegate_.lock();
  if (error && error->code() == kZRMigrationFatalWatchErrorCode) {
    ZRClientLog().error("The watch returned a fatal migration error; starting recovery");
    if (delegate) delegate->startRecovery();
  }
  if (auto context = context_.lock()) {
    context->withActiveDeviceAssertions([](ZRActiveDeviceAssertions& assertions) { assertions.releaseAllAssertions(); });
  }
  // The flags are still set while the reply runs, so a new request made from inside it is answered
  // as already in progress.
  if (reply) reply(error);
  endMigration();
}

// Shared by the refusal in runQueuedMigration() and by migrationDidComplete(). It releases no
// device assertion: the refusal comes before one is taken, and the completion has done it already.
void ZRMigrationEntryPoints::endMigration() {
  migrationFragment_.reset();
  migrationInProgress_ = false;
  migrationRunning_ = false;
}

// ---- Characteristic requests ---------------------------------------------------------------

void ZRMigrationEntryPoints::hlnGetMigrationPairingCharacteristicReadData(
    std::function<void(const std::optional<platform::Data>&)> reply) {
  // There is no data to give, so each read is answered with nothing instead of being left without
  // a reply.
  if (reply) reply(std::nullopt);
}

// Only the size of the data is logged, not its content. The write is answered as not accepted.
void ZRMigrationEntryPoints::hlnPutMigrationChallengeCharacteristicWriteData(const platform::Data& data,
                                                                             std::function<void(bool)> reply) {
  ZRClientLog().log("Migration challenge characteristic write (%zu bytes) is not handled", data.size());
  if (reply) reply(false);
}

// ---- Private-service requests ----------------------------------------------------------------

void ZRMigrationEntryPoints::hlnBeginMigrationWithDeviceIDPasscode(const std::optional<Uuid>& deviceID,
                                                                   const std::optional<std::string>& passcode,
                                                                   std::function<void()> reply) {
  // Starts no migration itself: it hands the passcode and the consent to the migrator. The
  // passcode is passed on even without a device, while consent needs one to be recorded for. The
  // reply carries no result, so the client does not learn that a migrator or a device was missing.
  if (auto migrator = peers_.phoneMigrator) {
    migrator->setPasscode(passcode);
    if (deviceID) {
      migrator->setMigrationConsent(true, *deviceID);
    } else {
      ZRClientLog().error("Migration passcode given without a device; no consent recorded");
    }
  }
  if (reply) reply();
}

void ZRMigrationEntryPoints::hlnSetMigrationConsented(bool consented, const std::optional<Uuid>& deviceID,
                                                      std::function<void()> reply) {
  if (auto context = context_.lock()) {
    // Done before the record is looked up, so the stand-alone check also runs when the consent is
    // then turned down. Taking consent away skips it.
    if (consented) {
      if (auto entryPoints = peers_.pairingEntryPoints.lock()) {
        entryPoints->checkAndDisableStandAloneMode();
      } else {
        ZRDaemonLog().log("checkAndDisableStandAloneMode: no pairing entry points");
      }
    }
    auto record = recordFor(context->deviceCollection(), deviceID);
    // The archived rule holds for withdrawing consent as much as for giving it: a record that is
    // not archived keeps the consent it has.
    if (record && record->isArchived()) {
      ZRClientLog().log("Setting migration consent %{public}@ for %{public}@", consented, deviceID);
      if (auto migrator = peers_.phoneMigrator) migrator->setMigrationConsent(consented, *deviceID);
    } else {
      ZRClientLog().log("Not setting migration consent for %{public}@: not an archived device", deviceID);
    }
  }
  if (reply) reply();
}

void ZRMigrationEntryPoints::hlnIsKeychainEnabled(std::function<void(bool)> reply) {
  auto context = context_.lock();
  // Each link is tested before the next is used, so a missing context or keychain seam is answered
  // as not enabled.
  bool enabled = context && context->seams.keychainSync && context->seams.keychainSync->isEnabled();
  if (reply) reply(enabled);
}

void ZRMigrationEntryPoints::hlnGetLastMigrationRequestPhoneName(
    std::function<void(const std::optional<std::string>&)> reply) {
  auto migrator = peers_.phoneMigrator;
  std::optional<std::string> name = migrator ? migrator->lastMigrationRequestPhoneName() : std::nullopt;
  if (reply) reply(name);
}

// ---- Link callbacks ------------------------------------------------------------------------

void ZRMigrationEntryPoints::remoteObjectReceivedMigratedAwayWithAdvertisedName(
    const std::optional<std::string>& advertisedName, const std::optional<Uuid>& sender) {
  ZRClientLog().log("Migrated-away notice for %@ from %{public}@", advertisedName, sender);
  // The notice unpairs the watch it names, so only that watch may send it: a notice whose
  // sender cannot be told, or is another device, unpairs nothing.
  if (!sender) {
    ZRClientLog().error("Migrated-away notice without a sender; nothing to unpair");
    return;
  }
  if (!advertisedName) {
    ZRClientLog().error("Migrated-away notice without an advertised name; nothing to unpair");
    return;
  }
  auto context = context_.lock();
  auto collection = context ? context->deviceCollection() : nullptr;
  if (!collection) return;
  // Looks for the record that has both the advertised name and the sender's Bluetooth identifier.
  // Names can repeat: if two records are called "Watch" with identifiers A and B and the notice
  // comes from B, the first is skipped with a log line and the second is unpaired. The search ends
  // at the first full match.
  for (const Uuid& pairingID : *collection) {
    auto record = (*collection)[pairingID];
    // A copy: property() hands out a temporary.
    const Value name = record->property(reg::ZRDevicePropertyAdvertisedName).valueOrNull();
    ZRClientLog().log("Migrated away: trying %{public}@ (%@)", pairingID, name);
    if (!name.asString() || *name.asString() != *advertisedName) continue;
    // The sender is known to be set here. Without that earlier check, a record without an
    // identifier would equal a missing sender, and the wrong watch could be unpaired.
    if (record->property(reg::ZRDevicePropertyBluetoothIdentifier).valueOrNull().asUuid() != sender) {
      ZRClientLog().error("Migrated away: %{public}@ has that name but did not send the notice", pairingID);
      continue;
    }

    auto manager = recoveryManagerForDeviceID(pairingID);
    // The watch has been found at this point, so the search stops instead of trying other records.
    if (!manager) {
      ZRClientLog().error("Migrated away: no recovery manager for %{public}@", pairingID);
      return;
    }
    // The watch now belongs to another phone: it is not asked to unpair, and its accounts
    // and payment cards are left alone.
    lightenUnpair(manager);
    manager->setRecoveryRequested(true);
    // Written after the steps are removed and the request is set, so that what is stored holds
    // both. If the write fails, the unpair is still asked for below, but the request then stands
    // in memory only.
    if (!manager->writeRecoveryDatabase()) {
      ZRClientLog().error("Could not persist the unpair request for %{public}@", pairingID);
    }
    unpairRequested();
    return;
  }
  ZRClientLog().log("Migrated-away device %@ not found", advertisedName);
}

// Tells the migrator first, so it gets the status even when there is no active device to report
// on. The status does not decide whether a report is filed: for an active device, the report
// function is called with any status.
void ZRMigrationEntryPoints::remoteObjectReceivedWatchMigrationCompletion(std::uint64_t status) {
  auto context = context_.lock();
  if (!context) return;
  if (auto migrator = peers_.phoneMigrator) migrator->migrationCompletionRequestReceivedWithStatus(status);
  auto collection = context->deviceCollection();
  auto active = collection ? collection->activeDevice() : nullptr;
  if (!active) {
    ZRClientLog().error("Watch migration completion (%llu) with no active device; no pairing report", status);
    return;
  }
  if (peers_.submitUlmaroPairingReport) {
    peers_.submitUlmaroPairingReport(active);
    return;
  }
  // An active device may lack a pairing ID, so the log falls back to a fixed text instead of
  // dereferencing nothing.
  ZRDaemonLog().log("Device-services pairing report of %{public}@ after migration not filed: no report service",
                    active->pairingID() ? active->pairingID()->string() : std::string("(none)"));
}

// Starts or stops advertising by posting a notification. The context only shows that the daemon is
// still there: without it nothing is posted, and the sender gets 0 in either case.
void ZRMigrationEntryPoints::remoteObjectReceivedMigrationRequestWithShouldCancel(
    bool shouldCancel, std::function<void(std::int32_t)> responseBlock) {
  if (context_.lock()) platform::notify::post(shouldCancel ? kZRStopAdvertisingNotification : kZRStartAdvertisingNotification);
  if (responseBlock) responseBlock(0);
}

// ---- Requests table ------------------------------------------------------------------------

void ZRMigrationEntryPoints::registerRequests(ZRServiceTable& table) {
  using P = reg::ZRPublicService;
  using Private = reg::ZRPrivateService;
  // The handlers capture a weak pointer, so the table does not keep this object alive through
  // them.
  std::weak_ptr<ZRMigrationEntryPoints> weakSelf = weak_from_this();
  auto with = [weakSelf](auto body) { return ZRHandlerOf(weakSelf, std::move(body)); };

  // The request is captured by value because the reply can come long after this handler has
  // returned, when the migration has ended on the registry queue. A success passes through
  // replyError() too, with no error in it.
  table.on(P::kBeginMigration, with([](ZRMigrationEntryPoints& self, const ZRRequestFor<P::kBeginMigration>& request,
                                       std::optional<Uuid> id) {
             self.hlnBeginMigrationWithDeviceID(id,
                                                [request](const std::optional<Error>& error) { request.replyError(error); });
           }));
  table.on(P::kGetMigrationPairingCharacteristicReadData,
           with([](ZRMigrationEntryPoints& self,
                   const ZRRequestFor<P::kGetMigrationPairingCharacteristicReadData>& request) {
             self.hlnGetMigrationPairingCharacteristicReadData(
                 [request](const std::optional<platform::Data>& data) { request.reply(data); });
           }));
  table.on(P::kPutMigrationChallengeCharacteristicWriteData,
           with([](ZRMigrationEntryPoints& self,
                   const ZRRequestFor<P::kPutMigrationChallengeCharacteristicWriteData>& request, platform::Data data) {
             self.hlnPutMigrationChallengeCharacteristicWriteData(data,
                                                                  [request](bool accepted) { request.reply(accepted); });
           }));
  // The remaining handlers belong to the private service. They use the same pattern, and their
  // replies are given before the handler returns.
  table.on(Private::kBeginMigrationWithPasscode,
           with([](ZRMigrationEntryPoints& self, const ZRRequestFor<Private::kBeginMigrationWithPasscode>& request,
                   std::optional<Uuid> id, std::optional<std::string> passcode) {
             self.hlnBeginMigrationWithDeviceIDPasscode(id, passcode, [request] { request.reply(); });
           }));
  table.on(Private::kSetMigrationConsented,
           with([](ZRMigrationEntryPoints& self, const ZRRequestFor<Private::kSetMigrationConsented>& request,
                   bool consented, std::optional<Uuid> id) {
             self.hlnSetMigrationConsented(consented, id, [request] { request.reply(); });
           }));
  table.on(Private::kIsKeychainEnabled,
           with([](ZRMigrationEntryPoints& self, const ZRRequestFor<Private::kIsKeychainEnabled>& request) {
             self.hlnIsKeychainEnabled([request](bool enabled) { request.reply(enabled); });
           }));
  table.on(Private::kGetLastMigrationRequestPhoneName,
           with([](ZRMigrationEntryPoints& self, const ZRRequestFor<Private::kGetLastMigrationRequestPhoneName>& request) {
             self.hlnGetLastMigrationRequestPhoneName(
                 [request](const std::optional<std::string>& name) { request.reply(name); });
           }));
}

}  // namespace quellind
