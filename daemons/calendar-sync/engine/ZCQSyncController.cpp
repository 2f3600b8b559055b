#include "daemons/calendar-sync/engine/ZCQSyncController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>
#include <set>
#include <utility>

#include "daemons/calendar-sync/Models/ZCQAttributes.h"
#include "daemons/calendar-sync/engine/ZCQChangeSet.h"

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/RunClock.h"
#include "platform/base/UserDefaults.h"
#include "platform/companion-sync/SYDevice.h"
#include "platform/log/Log.h"
#include "platform/paired-sync/PairedSync.h"
#include "shared/toolkit/ZDTLog.h"
#include "shared/toolkit/ZDTSQException.h"

namespace calendarsync {
namespace {

namespace sy = platform::companionsync;
namespace ps = platform::pairedsync;
namespace cal = platform::calendar;
using toolkit::ZDTObfuscateForLog;

auto& syncControllerLog() { return platform::log::Logger::get("com.orvek.calendrosync", "daemon"); }
auto& backchannelLog() { return platform::log::Logger::get("com.orvek.calendrosync", "backchannel"); }

constexpr double kSince1970 = 978307200.0;
constexpr std::size_t kChangesPerCall = 10;

// The daemon's wall clock (the run's when it gives one), in whole seconds as the calendar's
// dates travel: the window it sends, a completion's and a snooze's dates.
double now2001() { return std::floor(platform::runClockNow()) - kSince1970; }
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The wrist device's build as the framework last heard it; none before it spoke.
std::optional<std::string> wristBuild() {
  auto device = sy::SYDevice::targetableDevice();
  if (!device || device->systemBuildVersion().empty()) return std::nullopt;
  return device->systemBuildVersion();
}

double preferenceNumber(const char* key, double fallback) {
  auto value = platform::UserDefaults::shared().copyAppValue(key, kPreferenceDomain);
  return value.asDouble().value_or(fallback);
}

// A list of records, four to a line, each through the log's obfuscation: a record's row
// says which of the person's records changed.
void logRecordList(const char* label, const std::vector<cal::RecordID>& records) {
  if (records.empty()) {
    (void)label;
    syncControllerLog().log("--empty--");
    return;
  }
  for (std::size_t at = 0; at < records.size(); at += 4) {
    std::string line;
    for (std::size_t i = at; i < std::min(at + 4, records.size()); ++i) {
      if (i != at) line += ", ";
      line += ZDTObfuscateForLog(std::to_string(records[i].entityType) + ":" + std::to_string(records[i].rowID))
                  .value_or("");
    }
    syncControllerLog().log("%{public}s %{public}@", label, line);
  }
}

}  // namespace

namespace {
// The switches of internal builds and tests, in pelcord's own preference domain.
bool internalSwitch(std::string_view key) {
  return platform::UserDefaults::shared().getAppBooleanValue(key, kPreferenceDomain);
}

// Internal builds only: a sending session that succeeded is now and then taken as failed,
// so that the retry path is exercised on real devices.
bool shouldFakeFailure() {
  if (!toolkit::ZDTLog::isInternalDevice()) return false;
  bool present = false;
  double probability =
      platform::UserDefaults::shared().getAppDoubleValue("internal_probabilityOfSyncFailure", kPreferenceDomain, &present);
  if (!present) return false;
  static std::mt19937 random{std::random_device{}()};
  return probability > std::uniform_real_distribution<double>(0.0, 1.0)(random);
}
}  // namespace

double ZCQNominalRetryDelay(std::int64_t faults) {
  if (faults < 1) return 0;
  if (faults > 20) return 5400;
  return std::min(std::ldexp(10.0, static_cast<int>(faults - 1)), 5400.0);
}

double ZCQSessionTimeout(double count, double rate, double minimum, double maximum) {
  double timeout = rate == 0 ? 3000 : count * 1.2 / rate;
  return std::min(std::max(timeout, minimum), maximum);
}

double ZCQLearnedRate(double count, double elapsedSeconds, double old) {
  double measured = count / (elapsedSeconds == 0 ? 1 : elapsedSeconds);
  return std::clamp((measured + 2 * old) / 3, 0.02, 40.0);
}

ZCQSyncController::ZCQSyncController(std::unique_ptr<cal::CalendarDatabase> db, ZCQPairingSource pairings,
                                     std::filesystem::path receiveFolder)
    : queue_(platform::dispatch::Queue::serial("com.orvek.calendrosync.sync")),
      db_(std::move(db)),
      pairings_(std::move(pairings)),
      receiveFolder_(std::move(receiveFolder)) {}

bool ZCQSyncController::start(std::shared_ptr<ps::PSYSyncCoordinator> coordinator) {
  service_ = sy::SYService::initWithService(kCalendarSyncService, 0, true, {{sy::SYServiceOptionDiskBufferProtectionClass, 3}});
  service_->setEngineType(2);
  service_->setDelegate(weak_from_this(), queue_);
  std::optional<platform::Error> error;
  if (!service_->resume(&error)) {
    syncControllerLog().error("Cannot resume the calendar sync service: %{public}@", error);
    return false;
  }

  // Made before the first line that may hold a personal value: they switch obfuscation on.
  auto daemonFacility = toolkit::ZDTLog::facilityWithSubsystem("com.orvek.calendrosync", "daemon");
  auto backchannel = toolkit::ZDTLog::facilityWithSubsystem("com.orvek.calendrosync", "backchannel");
  (void)daemonFacility;
  messaging_ = toolkit::ZDTMessaging::create(kCalendarMutationService, receiveFolder_, backchannel);
  messaging_->setCloudFallback(true);
  mutations_ = makeEndpoint(weak_from_this(), queue_);
  // The frames name their message; the endpoint takes them on the controller's queue.
  platform::messaging::peer::forEachMessage<ZCQMutationProtocol>([&](const auto& mutation) {
    std::weak_ptr<platform::messaging::peer::Endpoint<ZCQMutationProtocol>> weakEnd = mutations_;
    std::weak_ptr<ZCQSyncController> weak = weak_from_this();
    messaging_->registerMessageType(mutation.name, [weak, weakEnd, type = mutation.type](const toolkit::ZDTMessage& message) {
      auto self = weak.lock();
      if (!self) return;
      self->queue_->async([self, weakEnd, type, message] {
        auto end = weakEnd.lock();
        if (!end) return;
        if (!message.data) {
          // A file carries no envelope.
          self->takeMutation(std::string(ZCQMutationName(type)), nullptr);
          return;
        }
        platform::messaging::peer::Envelope envelope;
        envelope.type = type;
        envelope.payload = *message.data;
        envelope.identifier = message.responseIdentifier.value_or("");
        envelope.fromID = message.fromID;
        (void)end->receive(envelope);
      });
    });
  });
  messaging_->resume();

  coordinator_ = coordinator ? std::move(coordinator)
                             : ps::PSYSyncCoordinator::syncCoordinatorWithServiceName(kCalendarCoordinatorService);
  coordinator_->setDelegate(weak_from_this(), queue_);
  std::weak_ptr<ZCQSyncController> self = weak_from_this();
  statusReporter_ = std::make_shared<ZCQStatusReporter>(
      [self] {
        auto controller = self.lock();
        if (!controller) return std::int64_t{0};
        // A count that cannot be read is a fault pending, not none.
        std::int64_t faults = 1;
        (void)controller->keepingState("Reading the fault count", [&] { faults = controller->faultCount(); });
        return faults;
      },
      queue_);
  statusReporter_->resume();
  queue_->async([self] {
    auto controller = self.lock();
    if (!controller) return;
    controller->checkInRetryActivity();
    // The pairing's state at once: a batch a killed process left half done is finished.
    (void)controller->keepingState("Opening the pairing's state", [&] {
      if (controller->ensurePairing() && !controller->map_->sequenceNumber()) controller->resumeUnfinishedReset("launch");
    });
  });
  syncControllerLog().log("pelcord serves %{public}@", kCalendarSyncService);
  return true;
}

bool ZCQSyncController::ensurePairing() {
  auto active = pairings_ ? pairings_() : std::nullopt;
  if (!active) {
    syncControllerLog().error("No active pairing: nothing to sync with");
    return false;
  }
  if (pairing_ && pairing_->pairingID == active->pairingID && map_) return true;
  // Another wrist device: its own record map, its own sequence number.
  pairing_ = active;
  map_ = ZCQRecordMap::open(active->store / "CalendarSync" / "RecordMap.db");
  tiny_ = map_ ? map_->tinyStore() : nullptr;
  seenMap_ = ZCQSeenMap::open(active->store / "CalendarSync" / "SeenMap.db");
  if (!seenMap_) syncControllerLog().error("No seen map for this run");
  if (!map_) return false;
  if (map_->startedOver()) syncControllerLog().error("The record map was started over; a full sync follows");
  finishJournaledBatch();
  return true;
}

void ZCQSyncController::resumeUnfinishedReset(const char* cause) {
  if (!map_->resetBegun()) return;
  syncControllerLog().log("A reset sync was begun and never finished; asking for a reset sync (%{public}s)", cause);
  requestSync(true);
}

void ZCQSyncController::requestSync(bool reset) {
  // A controller that was not started has no framework to ask (its sessions are handed
  // to it directly).
  if (!service_) return;
  auto current = service_->currentSession();
  if (current && current->isSending() && (current->isResetSync() || !reset)) return;  // it does the work already
  // A reset asked for earlier and not begun yet reads the store when it begins: asked
  // again (a launch and a change that came with it), it would follow the first with a
  // second whole reset.
  if (reset && resetAsked_) return;
  if (reset) resetAsked_ = true;
  reset ? service_->setNeedsResetSync() : service_->setHasChangesAvailable();
}

void ZCQSyncController::calendarStoreChanged() {
  queue_->async([self = shared_from_this()] {
    (void)self->keepingState("Taking a change of the calendar store", [&] {
    self->applyHeldMutations();
    if (!self->ensurePairing()) return;
    if (!self->map_->sequenceNumber()) {
      // Before the first full sync the coordinator's session brings everything; after an
      // unfinished reset nothing would, so the reset is asked for again.
      self->resumeUnfinishedReset("a change of the calendar store");
      return;
    }
    if (self->coordinator_ && self->coordinator_->syncRestriction() == ps::PSYSyncRestriction::LimitPush) {
      // The change stays in the change log; the delta follows when the coordinator's
      // session has ended (without a later change it would wait for the next one).
      syncControllerLog().log("Ignoring delta sync request as sync coordinator says it is not time.");
      self->hasDeferredChanges_ = true;
      return;
    }
    self->pendingChanges_ = true;
    if (self->multiSaveBusy_) {
      syncControllerLog().log("Sync attempt deferred as dataaccess is busy.");
      return;
    }
    self->deltaWanted();
    });
  });
}

void ZCQSyncController::defaultCalendarChanged() {
  syncControllerLog().log("Default Calendar Changed");
  calendarStoreChanged();
}

void ZCQSyncController::testingFullSyncRequested(const std::string& name) {
  queue_->async([self = shared_from_this(), name] {
    (void)self->keepingState("Taking a full sync for testing", [&] {
      if (!self->ensurePairing()) return;
      syncControllerLog().log("Triggering full sync for testing notification %{public}@", name);
      self->service_->setNeedsResetSync();
    });
  });
}

void ZCQSyncController::syncCoordinatorDidChangeSyncRestriction(const std::shared_ptr<ps::PSYSyncCoordinator>& coordinator) {
  bool limited = coordinator->syncRestriction() != ps::PSYSyncRestriction::None;
  syncControllerLog().log("Restriction is now %{public}s", limited ? "LimitPush" : "None");
  if (limited || !hasDeferredChanges_) return;
  hasDeferredChanges_ = false;
  calendarStoreChanged();
}

void ZCQSyncController::deltaWanted() {
  pendingChanges_ = false;
  if (!service_) return;  // not started
  if (faultCount() >= maxDeltaRetries()) {
    syncControllerLog().log("Delta sync requested but we have too many retries. Ignoring request.");
    return;
  }
  syncControllerLog().log("The calendar store changed; a delta sync follows");
  // Even while a session runs: its records were chosen before this change, so the
  // framework runs another delta after it.
  service_->setHasChangesAvailable();
}

void ZCQSyncController::multiSaveBegan() {
  queue_->async([self = shared_from_this()] {
    self->multiSaveBusy_ = true;
    syncControllerLog().log("SYNCING IS NOW VERBOTEN! VERBOTEN!");
    if (!self->multiSaveTimer_) {
      self->multiSaveTimer_ = platform::dispatch::TimerSource::create(self->queue_);
      std::weak_ptr<ZCQSyncController> weak = self;
      self->multiSaveTimer_->setEventHandler([weak] {
        if (auto controller = weak.lock()) controller->multiSaveTimerFired();
      });
      self->multiSaveTimer_->start();
    }
    // A client that never says it finished holds sync off for this long at most.
    self->multiSaveTimer_->scheduleOnce(kMultiSaveTimeout);
  });
}

void ZCQSyncController::multiSaveFinished() {
  queue_->async([self = shared_from_this()] {
    if (self->multiSaveBusy_ && self->multiSaveTimer_) self->multiSaveTimer_->scheduleOnce(0);
  });
}

void ZCQSyncController::multiSaveTimerFired() {
  if (!multiSaveBusy_) return;
  multiSaveBusy_ = false;
  syncControllerLog().log("SYNCING IS NOW fine. Just fine.");
  if (pendingChanges_) (void)keepingState("Asking for a delta", [&] { deltaWanted(); });
}

void ZCQSyncController::significantTimeChange() {
  syncControllerLog().log("A significant time change");
  queue_->async([self = shared_from_this()] {
    (void)self->keepingState("Taking a significant time change", [&] {
    if (!self->ensurePairing()) return;
    // A reset that runs now may have been chosen with the old window: the nightly sync
    // follows it. Before any full sync there is no window to move.
    if (self->tiny_->getDouble("windowStart", 0) == 0 && self->tiny_->getDouble("testWindowStart", 0) == 0) {
      syncControllerLog().log("SignificantTimeChange ignored before the first full sync");
      return;
    }
    ZCQSyncWindow window(false, self->tiny_);
    if (!window.shouldSyncBasedOnTime(now2001())) {
      syncControllerLog().log("SignificantTimeChange ignored");
      return;
    }
    syncControllerLog().log("SignificantTimeChange incremental sync");
    if (self->faultCount() != 0) {
      syncControllerLog().log("Nightly sync requested but we have faults. Ignoring request.");
      return;
    }
    self->isNightlySync_ = true;
    syncControllerLog().log("Poking CS for nightly sync");
    self->service_->setHasChangesAvailable();
    });
  });
}

std::int64_t ZCQSyncController::faultCount() {
  if (!tiny_ && !ensurePairing()) return 0;
  return tiny_ ? tiny_->getInteger("FaultCount", 0) : 0;
}

std::int64_t ZCQSyncController::maxDeltaRetries() {
  auto value = platform::UserDefaults::shared().copyAppValue("maxDeltaRetries", kPreferenceDomain);
  auto number = value.asInt64();
  return number ? *number : 10;
}

void ZCQSyncController::checkInRetryActivity() {
  std::weak_ptr<ZCQSyncController> weak = weak_from_this();
  retryActivity_ = platform::launch::BackgroundActivity::registerActivity(
      kRetryActivity, std::nullopt,
      [weak](platform::launch::BackgroundActivity& activity) {
        auto self = weak.lock();
        if (!self) return;
        if (activity.state() == platform::launch::ActivityState::Run) {
          (void)self->keepingState("Retrying a sync", [&] { self->retrySync(); });
          if (!activity.setState(platform::launch::ActivityState::Done)) syncControllerLog().error("Failed to set done");
        } else if (activity.state() == platform::launch::ActivityState::CheckIn && !activity.criteria()) {
          (void)self->keepingState("Scheduling a retry", [&] { self->scheduleRetry(); });
        }
      },
      queue_);
}

void ZCQSyncController::scheduleRetry() {
  std::int64_t faults = faultCount();
  if (faults <= 0) return;
  static std::mt19937 random{std::random_device{}()};
  double delay = ZCQNominalRetryDelay(faults) * (0.8 + 0.4 * static_cast<double>(random()) / 4294967296.0);
  syncControllerLog().log("Scheduling retry sync in %f seconds", delay);
  platform::launch::ActivityCriteria criteria;
  criteria.delay = std::trunc(delay);
  criteria.gracePeriod = 10;
  criteria.priority = platform::launch::ActivityPriority::Utility;
  criteria.allowBattery = true;
  std::weak_ptr<ZCQSyncController> weak = weak_from_this();
  retryActivity_ = platform::launch::BackgroundActivity::registerActivity(
      kRetryActivity, criteria,
      [weak](platform::launch::BackgroundActivity& activity) {
        auto self = weak.lock();
        if (!self || activity.state() != platform::launch::ActivityState::Run) return;
        (void)self->keepingState("Retrying a sync", [&] { self->retrySync(); });
        if (!activity.setState(platform::launch::ActivityState::Done)) syncControllerLog().error("Failed to set done");
      },
      queue_);
}

void ZCQSyncController::bumpFaultsAndScheduleRetry() {
  if (!tiny_) return;
  tiny_->setInteger(faultCount() + 1, "FaultCount");
  scheduleRetry();
}

void ZCQSyncController::retrySync() {
  applyHeldMutations();
  if (!ensurePairing()) return;
  std::int64_t faults = faultCount();
  if (faults == 0) return;
  if (tiny_->getInteger("RetryMustBeReset", 0) != 0 || faults >= maxDeltaRetries() || !map_->sequenceNumber()) {
    syncControllerLog().log("Retrying a failed sync (%d) (reset)", static_cast<int>(faults));
    service_->setNeedsResetSync();
  } else {
    syncControllerLog().log("Retrying a failed sync (%d) (delta)", static_cast<int>(faults));
    service_->setHasChangesAvailable();
  }
}

void ZCQSyncController::setPreferencesObserver(std::shared_ptr<ZCQPreferencesObserver> observer) {
  queue_->async([self = shared_from_this(), observer = std::move(observer)] { self->preferences_ = observer; });
}

void ZCQSyncController::preferenceNotice(const std::string& name) {
  queue_->async([self = shared_from_this(), name] {
    if (!self->preferences_) return;
    syncControllerLog().log("Calling pref observer for notification: %{public}@", name);
    (void)self->preferences_->handleKarstNotificationOfName(name);
  });
}

void ZCQSyncController::fullSyncRequested() {
  queue_->async([self = shared_from_this()] {
    (void)self->keepingState("Taking a full sync request", [&] {
      if (!self->ensurePairing()) return;
      syncControllerLog().log("A full sync was asked for");
      self->service_->setNeedsResetSync();
    });
  });
}

void ZCQSyncController::syncCoordinatorBeginSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>&,
                                                        const std::shared_ptr<ps::PSYServiceSyncSession>& session) {
  syncControllerLog().log("Coordinator session %{public}@ begins (%{public}@)", session->sessionIdentifier(),
                  ps::PSYSyncSessionTypeString(session->syncSessionType()));
  if (session->syncSessionType() == ps::SyncSessionType::Migration) {
    session->syncDidComplete();
    return;
  }
  if (auto failed = keepingState("Beginning the coordinator's session", [&] { beginCoordinatorSession(session); })) {
    if (coordinatorSession_ == session) coordinatorSession_.reset();
    if (!session->isFinished()) session->syncDidFailWithError(ps::PSYErrorNotingDiskFull(*failed, stateFolders()));
  }
}

void ZCQSyncController::beginCoordinatorSession(const std::shared_ptr<ps::PSYServiceSyncSession>& session) {
  // What the wrist device changed while the phone had no room goes first, so that this
  // session carries it back.
  applyHeldMutations();
  if (!ensurePairing()) {
    session->syncDidFailWithError(platform::Error::withDescription("ZCQErrorDomain", 1, "no pairing to sync with"));
    return;
  }
  // A store that lost a page would send the wrist device a reset without what the page
  // held: the session fails instead, and nothing is sent until the store reads whole.
  if (auto whole = db_->readsWhole(); !whole) {
    syncControllerLog().error("The calendar store does not read whole (%{public}@); nothing is sent from it", whole.error());
    session->syncDidFailWithError(platform::Error::withDescription(
        "ZCQErrorDomain", 2, "The calendar store does not read whole; the calendar cannot be synced now"));
    return;
  }
  coordinatorSession_ = session;
  syncControllerLog().log(session->syncSessionType() == ps::SyncSessionType::Initial
                      ? "Received full sync command from ZCQSyncCoordinator."
                      : "Received reunion sync command.");
  if (preferences_) {
    preferences_->rebroadcastAllObservedNotifications();
    syncControllerLog().log("Prefs synced. Starting sync controller.");
  }
  bool reset = session->syncSessionType() == ps::SyncSessionType::Initial || map_->startedOver() ||
               !map_->sequenceNumber();
  if (!reset && faultCount() >= maxDeltaRetries()) {
    syncControllerLog().log("Reunion sync with faults- Forcing full sync");
    reset = true;
  }
  requestSync(reset);
}

void ZCQSyncController::syncCoordinatorDidInvalidateSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>&,
                                                                const std::shared_ptr<ps::PSYServiceSyncSession>& session) {
  if (coordinatorSession_ == session) coordinatorSession_.reset();
}

bool ZCQSyncController::prepareReset() {
  outgoing_.clear();
  ZCQSyncWindow window(true, tiny_);
  {
    // The sequence and the records come from one state of the store, in one lock.
    cal::CalendarDatabase::ReadSnapshot snapshot(*db_);
    targetSequence_ = db_->currentSequence();
    ZCQRecordBuilder builder(*db_, nullptr, wristBuild());
    for (const auto& store : db_->stores()) {
      if (auto record = builder.store(store.rowID)) outgoing_.push_back(std::move(*record));
    }
    for (const auto& calendar : db_->calendars()) {
      if (auto record = builder.calendar(calendar.rowID)) outgoing_.push_back(std::move(*record));
    }
    for (const auto& calendar : db_->calendars()) {
      for (const auto& item : db_->items(calendar.rowID)) {
        if (!window.eventInWindow(*db_, item)) continue;
        if (auto record = builder.item(item.rowID)) outgoing_.push_back(std::move(*record));
      }
    }
    // Every calendar goes with its default flags.
    sentDefaultEventCalendar_ = sentDefaultTaskCalendar_ = std::nullopt;
    if (auto d = db_->defaultCalendar(cal::kEvent)) sentDefaultEventCalendar_ = d->uuid;
    if (auto d = db_->defaultCalendar(cal::kTask)) sentDefaultTaskCalendar_ = d->uuid;
  }
  // The wrist device drops all it holds when the reset starts; so does the map.
  map_->beginReset();
  return true;
}

bool ZCQSyncController::prepareDelta() {
  outgoing_.clear();
  auto since = map_->sequenceNumber();
  if (!since) return false;
  db_->registerClient(kChangeClient);
  const auto changes = db_->changesSince(kChangeClient, *since);
  const ZCQChangeSet set = ZCQChangeSet::fromDatabase(changes);
  syncControllerLog().log("Previous sequence number: %d, current sequence number: %d", static_cast<int>(*since),
                  static_cast<int>(changes.sequence));
  if (changes.sequence < *since) {
    // The store was replaced (a restore): what the wrist device holds is measured against
    // another log.
    syncControllerLog().log("Change log numbers went backward, forcing full sync");
    return false;
  }
  if (changes.truncated) {
    syncControllerLog().log("Companion change log truncated.");
    return false;
  }
  if (changes.inserted.empty() && changes.updated.empty() && changes.deleted.empty()) {
    syncControllerLog().log("ChangeSet is empty.");
  } else {
    logRecordList("Inserts:", changes.inserted);
    logRecordList("Updates:", changes.updated);
    logRecordList("Deletes:", changes.deleted);
  }
  targetSequence_ = changes.sequence;
  ZCQSyncWindow window(false, tiny_);
  ZCQRecordBuilder builder(*db_, map_.get(), wristBuild());
  // New invitations still ahead that the owner has to answer: their records carry the
  // invitation's status, so that the wrist device offers the answer. Nothing else does.
  std::set<std::string> needsInvite;
  set.enumerateChanges(kZCQChangeInsert, cal::kEvent, [&](const cal::RecordID& id, int) {
    auto item = db_->item(id.rowID);
    if (item && item->invitationStatus != 0 && window.eventInFuture(*db_, *item)) {
      needsInvite.insert(item->uniqueIdentifier);
    }
  });
  auto add = [&](const cal::RecordID& id, bool changed) {
    if (id.entityType == cal::kEvent || id.entityType == cal::kTask) {
      // An item the wrist device never got that lies outside the window stays home; one it
      // holds goes (it may have left the window), as does an unanswered invitation.
      auto item = db_->item(id.rowID);
      if (item && item->masterRowID) item = db_->item(*item->masterRowID);
      if (item && !window.eventInWindow(*db_, *item) && !map_->syncIdentifier({item->entityType, item->rowID}) &&
          item->invitationStatus == 0 && !needsInvite.count(item->uniqueIdentifier)) {
        return;
      }
    }
    std::optional<ZCQOutgoing> record;
    switch (id.entityType) {
      case cal::kStore: record = builder.store(id.rowID); break;
      case cal::kCalendar: record = builder.calendar(id.rowID); break;
      case cal::kEvent:
      case cal::kTask: record = builder.item(id.rowID, changed, &needsInvite); break;
      default: break;
    }
    if (!record) return;
    for (const auto& already : outgoing_) {
      if (already.record == record->record && !already.isDeletion) return;  // one record per item
    }
    outgoing_.push_back(std::move(*record));
  };
  // Stores before their calendars, both before the deletions, and the items last (their
  // updates before the new ones), so that each record finds what it belongs to.
  auto added = [&](const cal::RecordID& id, int flag) { add(id, flag == kZCQChangeUpdate); };
  set.enumerateChanges(kZCQChangeInsert | kZCQChangeUpdate, cal::kStore, added);
  set.enumerateChanges(kZCQChangeInsert | kZCQChangeUpdate, cal::kCalendar, added);
  for (const auto& id : set.deletes().value_or(ZCQChangeSet::RecordIDs{})) {
    if (auto record = builder.deletion({id.entityType, id.rowID}, *map_)) outgoing_.push_back(std::move(*record));
  }
  set.enumerateChanges(kZCQChangeUpdate, kZCQEntityTypeCalendarItem, added);
  set.enumerateChanges(kZCQChangeInsert, kZCQEntityTypeCalendarItem, added);
  // A new default calendar for events or tasks goes as calendar records: the new one and
  // the one it replaced (its flag went).
  sentDefaultEventCalendar_ = sentDefaultTaskCalendar_ = std::nullopt;
  for (auto [type, key, sent] : {std::tuple{cal::kTask, "taskCalendarId", &sentDefaultTaskCalendar_},
                                 std::tuple{cal::kEvent, "eventCalendarId", &sentDefaultEventCalendar_}}) {
    auto current = db_->defaultCalendar(type);
    auto previous = tiny_->getString(key, std::nullopt);
    if (!current || current->uuid == previous) continue;
    syncControllerLog().log(type == cal::kTask ? "Changed default task calendar" : "Changed default event calendar");
    *sent = current->uuid;
    add({cal::kCalendar, current->rowID}, true);
    if (previous) {
      if (auto old = db_->calendarWithUUID(*previous)) add({cal::kCalendar, old->rowID}, true);
    }
  }
  syncControllerLog().log("delta: %zu records (inserts %zu, updates %zu, deletes %zu); sequence number %lld", outgoing_.size(),
                  changes.inserted.size(), changes.updated.size(), changes.deleted.size(),
                  static_cast<long long>(changes.sequence));
  return true;
}

bool ZCQSyncController::serviceStartSession(const std::shared_ptr<sy::SYService>&,
                                            const std::shared_ptr<sy::SYSession>& session,
                                            std::optional<platform::Error>* error) {
  session->setDelegate(weak_from_this());
  session->setSerializer(serializer_);
  session->setPerMessageTimeout(30);
  session->setFullSessionTimeout(600);
  session->setCanRestart(false);
  session->setCanRollback(false);
  if (!session->isSending()) {
    syncControllerLog().log("The wrist device starts a %{public}s session", session->isResetSync() ? "reset" : "delta");
    return true;
  }
  // The framework took the reset asked for; one asked from now on comes after this one.
  if (session->isResetSync()) resetAsked_ = false;
  bool started = false;
  if (auto failed = keepingState("Starting a sending session", [&] { started = startSendingSession(session, error); })) {
    // Nothing of it is sent: the wrist device keeps what it holds, and the retry follows.
    outgoing_.clear();
    unacknowledged_.clear();
    targetSequence_.reset();
    if (liar_) {
      liar_->doneForReal(false);
      liar_.reset();
    }
    if (error) *error = *failed;
    failCoordinatorSession(*failed);
    return false;
  }
  return started;
}

bool ZCQSyncController::startSendingSession(const std::shared_ptr<sy::SYSession>& session,
                                            std::optional<platform::Error>* error) {
  if (!ensurePairing()) return false;
  if (auto whole = db_->readsWhole(); !whole) {
    syncControllerLog().error("The calendar store does not read whole (%{public}@); nothing is sent from it", whole.error());
    if (error) *error = whole.error();
    if (auto coordinator = std::exchange(coordinatorSession_, nullptr)) coordinator->syncDidFailWithError(whole.error());
    return false;
  }
  bool reset = session->isResetSync();
  sendingNightly_ = false;
  if (!reset && isNightlySync_) {
    prepareNightly();
    sendingNightly_ = true;
  } else if (!reset && !prepareDelta()) {
    syncControllerLog().log("The change log no longer reaches back; a reset sync follows");
    service_->setNeedsResetSync();
    return false;
  }
  if (reset) prepareReset();
  sendingReset_ = reset;
  session->setMaxConcurrentMessages(reset ? 4 : 1);
  cursor_ = 0;
  unacknowledged_.clear();
  for (std::size_t i = 0; i < outgoing_.size(); ++i) unacknowledged_[outgoing_[i].change.get()] = i;
  sessionStart_ = toolkit::ZDTPerf::sample();
  sessionStartTime_ = steadySeconds();
  syncControllerLog().log("startSession sending %{public}s; change count %zu",
                  reset ? "reset" : (sendingNightly_ ? "nightly" : "delta"), outgoing_.size());

  // The time-out follows what sessions of this kind took before.
  double rate = tiny_->getDouble(reset ? "FullEstRate" : "DeltaEstRate", 1.0);
  double count = static_cast<double>(outgoing_.size());
  double timeout = ZCQSessionTimeout(count, rate, preferenceNumber("minSessionTimeout", 600),
                                     preferenceNumber("maxSessionTimeout", 3000));
  session->setFullSessionTimeout(timeout);
  session->setPerMessageTimeout(timeout);
  syncControllerLog().log("Change count: %d, rate estimate: %f", static_cast<int>(count), rate);
  syncControllerLog().log("Session timeout: %f", timeout);

  // What the session has to send, at about half a kibibyte a change, weighs its share of
  // the coordinator's progress.
  if (coordinatorSession_ && count > 0) coordinatorSession_->reportToSend(static_cast<std::uint64_t>(count) * 512);
  // The coordinator sees an estimate until the session ends.
  if (liar_) liar_->doneForReal(false);
  std::weak_ptr<ps::PSYServiceSyncSession> reportTo = coordinatorSession_;
  liar_ = std::make_shared<ZCQProgressLiar>(count, rate, [reportTo](double progress) {
    if (auto coordinator = reportTo.lock()) coordinator->reportProgress(progress);
  }, nullptr);
  liar_->setCount(count);
  liar_->start();
  return true;
}

bool ZCQSyncController::prepareNightly() {
  // The window moves to now: what it newly holds and the wrist device lacks goes; the
  // sequence number stays where it is.
  outgoing_.clear();
  targetSequence_.reset();
  sentDefaultEventCalendar_ = sentDefaultTaskCalendar_ = std::nullopt;
  ZCQSyncWindow window(true, tiny_);
  ZCQRecordBuilder builder(*db_, nullptr, wristBuild());
  for (const auto& store : db_->stores()) {
    if (map_->syncIdentifier({kEntityStore, store.rowID})) continue;
    if (auto record = builder.store(store.rowID)) outgoing_.push_back(std::move(*record));
  }
  for (const auto& calendar : db_->calendars()) {
    if (map_->syncIdentifier({kEntityCalendar, calendar.rowID})) continue;
    if (auto record = builder.calendar(calendar.rowID)) outgoing_.push_back(std::move(*record));
  }
  for (const auto& calendar : db_->calendars()) {
    for (const auto& item : db_->items(calendar.rowID)) {
      if (map_->syncIdentifier({item.entityType, item.rowID}) || !window.eventInWindow(*db_, item)) continue;
      if (auto record = builder.item(item.rowID)) outgoing_.push_back(std::move(*record));
    }
  }
  if (seenMap_) seenMap_->sweep();
  syncControllerLog().log("nightly: %zu records", outgoing_.size());
  return true;
}

std::shared_ptr<sy::SYSession> ZCQSyncController::serviceWillPreferSessionOverSession(
    const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>&,
    const std::shared_ptr<sy::SYSession>& current) {
  return current;  // the phone's store is the master: its session runs
}

sy::SYChangeEnqueueResult ZCQSyncController::syncSessionEnqueueChanges(const std::shared_ptr<sy::SYSession>&,
                                                                      const EnqueueBlock& enqueue,
                                                                      std::optional<platform::Error>*) {
  for (std::size_t handed = 0; cursor_ < outgoing_.size() && handed < kChangesPerCall; ++handed) {
    if (!enqueue(outgoing_[cursor_].change)) break;
    ++cursor_;
  }
  return cursor_ < outgoing_.size() ? sy::SYChangeEnqueueResult::More : sy::SYChangeEnqueueResult::AllEnqueued;
}

void ZCQSyncController::syncSessionSuccessfullySynced(const std::shared_ptr<sy::SYSession>&,
                                                      const std::vector<std::shared_ptr<sy::SYChange>>& changes) {
  if (!map_) return;
  auto failed = keepingState("Recording what the wrist device acknowledged", [&] {
  map_->inOneCommit([&] {
    for (const auto& change : changes) {
      auto found = unacknowledged_.find(change.get());
      if (found == unacknowledged_.end()) continue;
      const ZCQOutgoing& record = outgoing_[found->second];
      if (record.isDeletion) {
        map_->remove(record.record);
      } else {
        map_->set(record.record, record.mapIdentifier);
      }
    }
  });
  });
  if (failed) {
    // Still unacknowledged: the session cannot succeed, and its end says why.
    if (!unrecorded_) unrecorded_ = failed;
    return;
  }
  // Forgotten only once the map holds them: a failed commit leaves them to be acknowledged again.
  for (const auto& change : changes) unacknowledged_.erase(change.get());
}

void ZCQSyncController::serviceSessionEnded(const std::shared_ptr<sy::SYService>& service,
                                            const std::shared_ptr<sy::SYSession>& session,
                                            const std::optional<platform::Error>& error) {
  syncControllerLog().log("Session %{public}@ ended: %{public}@", session->identifier(), error);
  if (auto failed = keepingState("Ending a session", [&] { endSendingSession(service, session, error); })) {
    outgoing_.clear();
    unacknowledged_.clear();
    targetSequence_.reset();
    unrecorded_.reset();
    failCoordinatorSession(*failed);
  }
}

void ZCQSyncController::endSendingSession(const std::shared_ptr<sy::SYService>& service,
                                          const std::shared_ptr<sy::SYSession>& session,
                                          const std::optional<platform::Error>& error) {
  if (!session->isSending()) {
    if (resetAfterThis_) {
      resetAfterThis_ = false;
      service->setNeedsResetSync();
    }
    return;
  }
  if (liar_) {
    liar_->doneForReal(false);
    liar_.reset();
  }
  if (error && error->is(sy::SYErrorDomain, sy::SYErrorCollisionLost)) {
    // The same kind again at once; a lost collision is no fault.
    syncControllerLog().log("LostCollisionTest error, retry should already be scheduled.");
    session->isResetSync() ? service->setNeedsResetSync() : service->setHasChangesAvailable();
    return;
  }
  // The framework's word alone is not enough: a record the wrist device never acknowledged
  // is not on it, so the coordinator must not hear that the sync completed.
  std::optional<platform::Error> failure = error;
  if (!failure && unrecorded_) failure = unrecorded_;
  unrecorded_.reset();
  if (!failure && !unacknowledged_.empty()) {
    syncControllerLog().error("%zu records were not acknowledged; the session failed", unacknowledged_.size());
    failure = sy::SYError(sy::SYErrorApplyFailed, "records were not acknowledged");
  }
  const bool faked = !failure && shouldFakeFailure();
  if (faked) failure = sy::SYError(sy::SYErrorApplyFailed, "a failure faked on an internal build");
  if (!failure && map_) {
    // A session whose record could not be kept is a failed one.
    if (auto failed = keepingState("Recording the session's success", [&] { sessionSucceeded(session); })) failure = failed;
  }
  if (failure && map_) {
    (void)keepingState("Recording the session's failure", [&] { sessionFailed(session, *failure, faked); });
  }
  if (sessionStart_) {
    auto spent = toolkit::ZDTPerf::nowMinusPrevious(*sessionStart_);
    syncControllerLog().log("Sending %zu records took %lld ms, %lld ms of CPU #perf", outgoing_.size(),
                    static_cast<long long>(spent.wallTime / 1000000), static_cast<long long>(spent.cpuTime / 1000000));
    sessionStart_.reset();
  }
  outgoing_.clear();
  unacknowledged_.clear();
  targetSequence_.reset();
  auto coordinator = coordinatorSession_;
  if (!coordinator) return;
  coordinatorSession_.reset();
  if (failure) {
    // A session that failed on a full disk says so, for the phone to tell its user.
    coordinator->syncDidFailWithError(platform::pairedsync::PSYErrorNotingDiskFull(*failure, stateFolders()));
  } else {
    coordinator->syncDidComplete();
  }
}

void ZCQSyncController::sessionSucceeded(const std::shared_ptr<sy::SYSession>& session) {
  if (targetSequence_) {
    map_->setSequenceNumber(*targetSequence_);
    (void)db_->clearChanges(kChangeClient, *targetSequence_);
    syncControllerLog().log("sequence number %lld stored", static_cast<long long>(*targetSequence_));
  }
  if (sentDefaultTaskCalendar_) tiny_->setString(*sentDefaultTaskCalendar_, "taskCalendarId");
  if (sentDefaultEventCalendar_) tiny_->setString(*sentDefaultEventCalendar_, "eventCalendarId");
  if (sendingNightly_ && !session->isResetSync()) {
    syncControllerLog().log("Following nightly sync with request for delta");
    service_->setHasChangesAvailable();
  }
  isNightlySync_ = sendingNightly_ = false;
  tiny_->setInteger(0, "FaultCount");
  tiny_->setInteger(0, "RetryMustBeReset");
  const char* key = session->isResetSync() ? "FullEstRate" : "DeltaEstRate";
  double count = static_cast<double>(outgoing_.size());
  double elapsed = steadySeconds() - sessionStartTime_;
  double rate = ZCQLearnedRate(count, elapsed, tiny_->getDouble(key, 1.0));
  tiny_->setDouble(rate, key);
  syncControllerLog().log("Computed rate: %f", count / (elapsed == 0 ? 1 : elapsed));
  syncControllerLog().log("New estimated rates: full %f, delta %f", tiny_->getDouble("FullEstRate", 1.0),
                  tiny_->getDouble("DeltaEstRate", 1.0));
}

void ZCQSyncController::sessionFailed(const std::shared_ptr<sy::SYSession>& session, const platform::Error& error,
                                      bool faked) {
  if (session->isResetSync() || sendingNightly_) {
    syncControllerLog().log("Failed session was a reset so setting up retry to be a reset.");
    tiny_->setInteger(1, "RetryMustBeReset");
  }
  isNightlySync_ = sendingNightly_ = false;
  syncControllerLog().log("Sync failed.");
  syncControllerLog().error("There was a sync error%{public}@.", std::string(faked ? " (FAKE)" : ""));
  if (error.is(sy::SYErrorDomain, sy::SYErrorCancelled)) {
    syncControllerLog().log("UserCancelled error, retry should already be scheduled.");
    return;
  }
  if (error.is(sy::SYErrorDomain, sy::SYErrorSessionTimedOut)) {
    // Too slow for its time-out: the next one of this kind gets twice the time.
    const char* key = session->isResetSync() ? "FullEstRate" : "DeltaEstRate";
    double rate = static_cast<double>(outgoing_.size()) / (2 * std::max(1.0, session->fullSessionTimeout()));
    tiny_->setDouble(std::clamp(rate, 0.02, 40.0), key);
  }
  bumpFaultsAndScheduleRetry();
}

void ZCQSyncController::syncSessionApplyChanges(const std::shared_ptr<sy::SYSession>&,
                                                const std::vector<std::shared_ptr<sy::SYChange>>& changes,
                                                ApplyCompletion completion) {
  if (internalSwitch("internal_disableSync")) {
    syncControllerLog().log("Sync disabled. Dropping changes on floor.");
    completion(true, std::nullopt);
    return;
  }
  bool answered = false;
  auto answer = [&](bool applied, const std::optional<platform::Error>& error) {
    answered = true;
    completion(applied, error);
  };
  if (auto failed = keepingState("Applying the wrist device's records", [&] { applyBatch(changes, answer); })) {
    if (db_->inTransaction()) db_->revert();
    if (!answered) completion(false, ps::PSYErrorNotingDiskFull(*failed, stateFolders()));
  }
}

void ZCQSyncController::applyBatch(const std::vector<std::shared_ptr<sy::SYChange>>& changes,
                                   const ApplyCompletion& completion) {
  if (!ensurePairing()) {
    completion(false, sy::SYError(sy::SYErrorApplyFailed, "no pairing to apply records for"));
    return;
  }
  // One batch, saved once. The record map takes the batch's rows only after the save,
  // when the identifiers of what it created are permanent; a batch that does not save
  // leaves no row behind. A record that is refused fails the batch: saying it was applied
  // would be untrue.
  ZCQApplyBatch batch;
  db_->begin();
  for (const auto& change : changes) {
    if (auto refused = applyFromWrist(*change, batch)) {
      db_->revert();
      syncControllerLog().error("A record of the wrist device is not applied: %{public}@", *refused);
      completion(false, sy::SYError(sy::SYErrorApplyFailed, *refused));
      return;
    }
  }
  // The store's save and the record map's rows are two files: what the batch does to the
  // map is noted first, so that a process killed between them finishes it at its next start
  // (else the wrist device's next edit of what it made would be refused as never sent).
  journalBatch(batch);
  if (auto saved = db_->save(); !saved) {
    db_->revert();
    syncControllerLog().error("Error saving CalDatabase: %{public}@", saved.error());
    completion(false, ps::PSYErrorNotingDiskFull(sy::SYError(sy::SYErrorApplyFailed, "the calendar store could not be saved"),
                                                 stateFolders()));
    tiny_->setData(std::nullopt, kAppliedBatchKey);
    return;
  }
  platform::files::testing::killPoint("pelcord.apply.saved");
  for (const auto& record : batch.unmap) map_->remove(record);
  for (const auto& [record, identifier] : batch.map) map_->set(record, identifier);
  tiny_->setData(std::nullopt, kAppliedBatchKey);
  syncControllerLog().log("Applied %zu records of the wrist device", changes.size());
  completion(true, std::nullopt);
  // What the phone's store now holds goes back in a delta, under the phone's identifiers.
  if (!changes.empty()) calendarStoreChanged();
}

void ZCQSyncController::journalBatch(const ZCQApplyBatch& batch) {
  // Rows of what the batch made may still be temporary: the identifiers name them.
  platform::Array made, removed;
  for (const auto& [record, identifier] : batch.map) {
    made.push_back(platform::Value(platform::Array{platform::Value(std::int64_t{record.entityType}), platform::Value(identifier)}));
  }
  for (const auto& record : batch.unmap) {
    removed.push_back(platform::Value(platform::Array{platform::Value(std::int64_t{record.entityType}), platform::Value(record.rowID)}));
  }
  auto bytes = platform::plist::encode(
      platform::Value(platform::Dictionary{{"map", platform::Value(std::move(made))}, {"unmap", platform::Value(std::move(removed))}}),
      platform::plist::Format::Binary);
  if (bytes.ok()) tiny_->setData(*bytes, kAppliedBatchKey);
}

void ZCQSyncController::finishJournaledBatch() {
  auto bytes = tiny_->getData(kAppliedBatchKey, std::nullopt);
  if (!bytes) return;
  auto value = platform::plist::decode(*bytes);
  const platform::Dictionary* journal = value.ok() ? value->asDictionary() : nullptr;
  std::size_t mapped = 0, unmapped = 0;
  auto entries = [&](const char* key) {
    const platform::Array* list = journal ? journal->get(key).asArray() : nullptr;
    return list ? *list : platform::Array{};
  };
  for (const auto& entry : entries("map")) {
    const platform::Array* pair = entry.asArray();
    if (!pair || pair->size() != 2 || !pair->at(1).asString()) continue;
    const auto type = static_cast<std::int32_t>(pair->at(0).int64Value());
    const std::string& identifier = *pair->at(1).asString();
    // Found in the store: the save went through, and the row is the wrist device's.
    std::optional<std::int64_t> row;
    if (type == kEntityStore) {
      if (auto store = db_->storeWithPersistentID(identifier)) row = store->rowID;
    } else if (type == kEntityCalendar) {
      if (auto calendar = db_->calendarWithUUID(identifier)) row = calendar->rowID;
    } else if (auto calendarUUID = ZCQCalendarPartOfCompoundIdentifier(identifier)) {
      if (auto calendar = db_->calendarWithUUID(*calendarUUID)) {
        if (auto item = db_->itemWithUniqueIdentifier(ZCQPlainPartOfCompoundIdentifier(identifier), calendar->rowID)) {
          row = item->rowID;
        }
      }
    }
    if (row && map_->syncIdentifier({type, *row}) != identifier) {
      map_->set({type, *row}, identifier);
      ++mapped;
    }
  }
  for (const auto& entry : entries("unmap")) {
    const platform::Array* pair = entry.asArray();
    if (!pair || pair->size() != 2) continue;
    const ZCQRecordID record{static_cast<std::int32_t>(pair->at(0).int64Value()), pair->at(1).int64Value()};
    const bool gone = record.entityType == kEntityStore      ? !db_->store(record.rowID)
                      : record.entityType == kEntityCalendar ? !db_->calendar(record.rowID)
                                                             : !db_->item(record.rowID);
    if (gone && map_->syncIdentifier(record)) {
      map_->remove(record);
      ++unmapped;
    }
  }
  syncControllerLog().log("An applied batch cut short is finished: %zu rows mapped, %zu removed", mapped, unmapped);
  tiny_->setData(std::nullopt, kAppliedBatchKey);
}

bool ZCQSyncController::isSynced(const ZCQRecordID& record) { return map_->syncIdentifier(record).has_value(); }

std::optional<std::string> ZCQSyncController::applyFromWrist(const sy::SYChange& change, ZCQApplyBatch& batch) {
  if (const auto* store = dynamic_cast<const ZCQStoreWrapper*>(&change)) return applyStore(*store, batch);
  if (const auto* calendar = dynamic_cast<const ZCQCalendarWrapper*>(&change)) return applyCalendar(*calendar, batch);
  if (const auto* item = dynamic_cast<const ZCQICSWrapper*>(&change)) return applyItem(*item, batch);
  if (const auto* deletion = dynamic_cast<const ZCQDeletionWrapper*>(&change)) return applyDeletion(*deletion, batch);
  return std::string("object is not of recognized class");
}

std::optional<std::string> ZCQSyncController::applyStore(const ZCQStoreWrapper& record, ZCQApplyBatch& batch) {
  const auto& a = record.attributes();
  if (!a) return std::string("a store record without attributes");
  std::string persistentID = a->accountPersistentID().value_or("");
  auto found = a->isLocalStore() ? db_->localStore() : db_->storeWithPersistentID(persistentID);
  syncControllerLog().log("Create or update store: %{public}@", ZDTObfuscateForLog(persistentID));
  if (found) {
    if (!isSynced({kEntityStore, found->rowID})) return std::string("a store the wrist device was never sent");
    cal::Store changed = *found;
    if (!ZCQStoreAttributes::applyToStore(*a, changed)) return std::nullopt;
    // The local store stays the local store whatever the record's account says.
    if (found->isLocal) changed.accountPersistentID = found->accountPersistentID;
    return db_->updateStore(changed) ? std::nullopt : std::optional<std::string>("store not saved");
  }
  if (a->isLocalStore()) return std::string("Received store wrapper that I'm not sure how to process");
  if (persistentID.empty()) return std::string("a store without an account identifier");
  cal::Store made;
  ZCQStoreAttributes::applyToStore(*a, made);
  auto added = db_->addStore(made);
  if (!added) return std::string("store not added");
  batch.map.emplace_back(ZCQRecordID{kEntityStore, *added}, persistentID);
  return std::nullopt;
}

std::optional<std::string> ZCQSyncController::applyCalendar(const ZCQCalendarWrapper& record, ZCQApplyBatch& batch) {
  syncControllerLog().log("Create or update calendar: %{public}@", record.calendarIdentifier());
  const auto& a = record.attributes();
  // Default flags of the wrist device's records never change the phone's defaults.
  if (auto found = db_->calendarWithUUID(record.calendarIdentifier())) {
    if (!isSynced({kEntityCalendar, found->rowID})) return std::string("a calendar the wrist device was never sent");
    if (!a || !ZCQCalendarAttributes::didCalendarChange(*a, found)) return std::nullopt;
    cal::Calendar changed = *found;
    ZCQCalendarAttributes::applyToCalendar(*a, changed);
    changed.uuid = found->uuid;  // the record names it by this identifier
    syncControllerLog().log("Updating calendar with title %{public}@, identifier %{public}@", ZDTObfuscateForLog(changed.title),
                    changed.uuid);
    return db_->updateCalendar(changed) ? std::nullopt : std::optional<std::string>("calendar not saved");
  }
  if (!a) {
    syncControllerLog().log("Asked to set a nonexistent calendar as the default. Ignoring. Calendar identifier = %{public}@, "
                    "store identifier = %{public}@",
                    record.calendarIdentifier(), record.storePersistentID().value_or(""));
    return std::nullopt;
  }
  cal::Calendar made;
  switch (a->supportedEntityTypes()) {
    case 3: made.allowsEvents = made.allowsTasks = true; break;
    case 1: made.allowsEvents = true; made.allowsTasks = false; break;
    case 2: made.allowsEvents = false; made.allowsTasks = true; break;
    default: return std::nullopt;  // a calendar for nothing is not made
  }
  std::optional<cal::Store> store =
      record.isLocalStore() || !record.storePersistentID() ? db_->localStore()
                                                            : db_->storeWithPersistentID(*record.storePersistentID());
  if (!store) {
    syncControllerLog().error("Store not found with storeID: %@", record.storePersistentID().value_or(""));
    store = db_->localStore();
  }
  if (!store) return std::string("no store for a new calendar");
  made.storeRowID = store->rowID;
  ZCQCalendarAttributes::applyToCalendar(*a, made);
  made.uuid = record.calendarIdentifier();
  auto added = db_->addCalendar(made);
  if (!added) return std::string("calendar not added");
  batch.map.emplace_back(ZCQRecordID{kEntityCalendar, *added}, made.uuid);
  syncControllerLog().log("Created calendar with title %{public}@, identifier %{public}@", ZDTObfuscateForLog(made.title),
                  made.uuid);
  return std::nullopt;
}

std::optional<std::string> ZCQSyncController::applyItem(const ZCQICSWrapper& record, ZCQApplyBatch& batch) {
  std::optional<cal::Calendar> target =
      record.isDefaultLocalCalendar() ? ZCQDefaultLocalCalendar(*db_)
                                      : db_->calendarWithUUID(record.calendarIdentifier());
  if (!target) {
    syncControllerLog().fault("Calendar %{public}@ does not exist, aborting", record.calendarIdentifier());
    return std::string("the record's calendar does not exist");
  }
  // The default local calendar is never sent as a record: the wrist device names it by the
  // flag, and its own default local calendar stands for it.
  if (!record.isDefaultLocalCalendar() && !isSynced({kEntityCalendar, target->rowID})) {
    return std::string("a calendar the wrist device was never sent");
  }
  auto existing = db_->itemWithUniqueIdentifier(record.syncId_, target->rowID);
  if (existing && !isSynced({existing->entityType, existing->rowID})) {
    return std::string("an item the wrist device was never sent");
  }
  if (!record.hasICSData()) return applyStatusChange(record, *target);

  syncControllerLog().log("Processing add/update from companion, or a new record from the watch");
  // Under a new identifier, or moved from another calendar: the old item goes, but only
  // one the wrist device holds.
  auto removeSynced = [&](const cal::Item& old) -> std::optional<std::string> {
    ZCQRecordID id{old.entityType, old.rowID};
    if (!isSynced(id)) return std::string("an item the wrist device was never sent");
    if (!db_->removeItem(old.rowID)) return std::string("the old item could not be removed");
    batch.unmap.push_back(id);
    return std::nullopt;
  };
  if (record.oldIdentifier && record.nuevoIdentifier && *record.oldIdentifier != *record.nuevoIdentifier) {
    // The copy under the old identifier in the calendar the wrist device held the item in,
    // else in the record's calendar, else the first the device holds: another calendar may
    // keep an event of that identifier too.
    std::vector<std::int64_t> order;
    if (record.oldCalendarIdentifier) {
      if (auto held = db_->calendarWithUUID(*record.oldCalendarIdentifier)) order.push_back(held->rowID);
    }
    order.push_back(target->rowID);
    for (const auto& calendar : db_->calendars()) order.push_back(calendar.rowID);
    std::optional<cal::Item> old;
    for (std::int64_t calendarRow : order) {
      auto found = db_->itemWithUniqueIdentifier(*record.oldIdentifier, calendarRow);
      if (!found) continue;
      if (!old) old = found;  // refused below when no copy was sent
      if (isSynced({found->entityType, found->rowID})) {
        old = found;
        break;
      }
    }
    if (old) {
      if (auto refused = removeSynced(*old)) return refused;
      syncControllerLog().log("Item ID remapping complete: %{public}@ => %{public}@", *record.oldIdentifier, *record.nuevoIdentifier);
    }
  }
  // Moved from another calendar: the wrist device names the calendar it held the item in,
  // and only that calendar's copy goes (the same event may be kept in two calendars, and an
  // edit of one leaves the other). A record of an older record map names none: then the
  // item goes from every other calendar.
  if (record.oldCalendarIdentifier && !record.oldCalendarIdentifier->empty()) {
    const std::string& oldUUID = *record.oldCalendarIdentifier;
    syncControllerLog().log("Got an update/add for calendar item, old calendar id = %{public}@, current calendar id = %{public}@",
                    oldUUID, target->uuid);
    if (oldUUID == target->uuid) {
      syncControllerLog().log("Calendars match, so event didn't move: old calendar id = %{public}@, current calendar id = "
                      "%{public}@", oldUUID, target->uuid);
    } else if (auto old = db_->calendarWithUUID(oldUUID); !old) {
      syncControllerLog().error("No calendar for calendar identifier %{public}@", oldUUID);
    } else {
      syncControllerLog().log("Calendars don't match, so deleting from old calendar: old calendar id = %{public}@, current "
                      "calendar id = %{public}@", oldUUID, target->uuid);
      // A series goes with its detached occurrences, which the metadata names as well; the
      // record's own identifier goes also when its metadata leaves it out.
      std::set<std::string> named{record.syncId_};
      for (const auto& [identifier, facts] : record.metadata()) named.insert(identifier);
      for (const auto& identifier : named) {
        if (identifier.find("/RID=") != std::string::npos) continue;
        if (auto moved = db_->itemWithUniqueIdentifier(identifier, old->rowID)) {
          if (auto refused = removeSynced(*moved)) return refused;
        } else {
          syncControllerLog().error("No calendar item with identifier %{public}@ in calendar with identifier %{public}@",
                            identifier, oldUUID);
        }
      }
    }
  } else {
    syncControllerLog().log("Got an update/add for event \"%{public}@\", no old calendar id was sent, so this is from an old "
                    "record map and falling back to old code to check and delete from any old calendar. The current "
                    "calendar id = %{public}@", record.syncId_, target->uuid);
    for (const auto& calendar : db_->calendars()) {
      if (calendar.rowID == target->rowID) continue;
      if (auto moved = db_->itemWithUniqueIdentifier(record.syncId_, calendar.rowID)) {
        if (auto refused = removeSynced(*moved)) return refused;
      }
    }
  }

  auto text = record.ICSData();
  auto perf = toolkit::ZDTPerf::sample();
  auto written = db_->importICS(std::string(text->begin(), text->end()), target->rowID);
  if (perf) {
    auto spent = toolkit::ZDTPerf::nowMinusPrevious(*perf);
    syncControllerLog().log("ICS Import: %fs #perf", static_cast<double>(spent.wallTime) / 1e9);
  }
  if (!written) return written.error().localizedDescription();
  // What the text cannot carry comes from the record's facts, kept under the item's own
  // identifier: a series' and, each under its "/RID=" form, its detached occurrences'.
  auto applyFacts = [&](cal::Item item, const std::string& identifier) -> std::optional<std::string> {
    auto facts = record.metadata().find(identifier);
    if (facts == record.metadata().end()) return std::nullopt;
    const auto& m = facts->second;
    bool changed = false;
    if (m.externalID && *m.externalID != item.externalID) {
      item.externalID = *m.externalID;
      changed = true;
    }
    if (item.entityType == cal::kEvent) {
      auto status = static_cast<std::int32_t>(m.invitationStatus.value_or(0));
      if (status != item.invitationStatus) {
        item.invitationStatus = status;
        changed = true;
      }
      const auto flags = static_cast<std::int32_t>(m.calInvitationChangePropertyFlags);
      if (flags != item.invitationChangedProperties) {
        syncControllerLog().log("setting CalInvitationChangedPropertyFlags to 0x%08x for event with identifier %{public}@",
                        static_cast<unsigned>(flags), identifier);
        item.invitationChangedProperties = flags;
        changed = true;
      }
      for (auto& attendee : item.attendees) {
        // By e-mail, or by the address the record names the owner by.
        const std::string address = "mailto:" + attendee.email;
        bool self = (m.selfAttendeeEmail && attendee.email == *m.selfAttendeeEmail) ||
                    (m.selfAttendeeUUID && address == *m.selfAttendeeUUID) ||
                    (attendee.isOrganizer && ((m.selfOrganizerEmail && attendee.email == *m.selfOrganizerEmail) ||
                                              (m.selfOrganizerUUID && address == *m.selfOrganizerUUID)));
        if (self && !attendee.isSelf) {
          attendee.isSelf = true;
          changed = true;
        }
      }
    }
    if (changed && !db_->updateItem(item)) return std::string("the item's facts could not be saved");
    return std::nullopt;
  };
  for (std::int64_t row : *written) {
    auto item = db_->item(row);
    if (!item) continue;
    if (auto refused = applyFacts(*item, item->uniqueIdentifier)) return refused;
    if (item->entityType == cal::kEvent) {
      for (const auto& detached : db_->detachedItems(row)) {
        const std::string identifier =
            item->uniqueIdentifier + "/RID=" + std::to_string(std::llround(detached.originalStart.value_or(detached.start)));
        syncControllerLog().log("Handling detached event with summary \"%{public}@\" and identifier %{public}@",
                        ZDTObfuscateForLog(detached.summary), identifier);
        if (auto refused = applyFacts(detached, identifier)) return refused;
      }
    }
    // A new item's identifier is temporary until the batch saves: its row comes then.
    batch.map.emplace_back(ZCQRecordID{item->entityType, row}, item->uniqueIdentifier + "::" + target->uuid);
  }
  return std::nullopt;
}

namespace {
// "UID/RID=<seconds since 2001>", the identifier of one occurrence of a series.
std::optional<std::pair<std::string, double>> splitOccurrenceIdentifier(const std::string& identifier) {
  constexpr std::string_view kRID = "/RID=";
  const auto at = identifier.find(kRID);
  if (at == std::string::npos || at == 0) return std::nullopt;
  const std::string seconds = identifier.substr(at + kRID.size());
  if (seconds.empty() || seconds.size() > 15 ||
      seconds.find_first_not_of("0123456789", seconds[0] == '-' ? 1 : 0) != std::string::npos || seconds == "-") {
    return std::nullopt;
  }
  return std::pair{identifier.substr(0, at), static_cast<double>(std::stoll(seconds))};
}

// Sets the user's own answer; an answer clears the invitation's waiting state.
bool setSelfAnswer(cal::Item& item, std::int32_t status) {
  bool changed = false;
  for (auto& attendee : item.attendees) {
    if (!attendee.isSelf || attendee.isOrganizer || attendee.status == status) continue;
    attendee.status = status;
    changed = true;
  }
  if (changed && status >= 2) {
    item.invitationStatus = 0;
    syncControllerLog().log("Set invitation status to none for event with identifier %{public}@", item.uniqueIdentifier);
  }
  return changed;
}
}  // namespace

std::optional<std::string> ZCQSyncController::applyStatusChange(const ZCQICSWrapper& record,
                                                                const cal::Calendar& target) {
  syncControllerLog().log("Processing update from the watch, main identifier is %{public}@", record.syncId_);
  auto notFound = [&](const std::string& identifier) {
    syncControllerLog().error("No calendar item with identifier %{public}@ in calendar with identifier %{public}@", identifier,
                      record.calendarIdentifier());
  };
  // Series named by the record, each with the answers for its single occurrences (by
  // start); a series without any has its own answer applied as a plain event's.
  std::map<std::string, std::vector<std::pair<double, std::int32_t>>> series;
  for (const auto& [identifier, facts] : record.metadata()) {
    if (facts.entityType == cal::kTask) {
      auto task = db_->itemWithUniqueIdentifier(identifier, target.rowID);
      if (!task || task->entityType != cal::kTask) {
        notFound(identifier);
        continue;
      }
      if (!isSynced({cal::kTask, task->rowID})) return std::string("a reminder the wrist device was never sent");
      if (auto refused = applyUpdatedItem(record, *task, identifier)) return refused;
      continue;
    }
    if (facts.entityType != cal::kEvent) continue;
    if (auto event = db_->itemWithUniqueIdentifier(identifier, target.rowID); event && event->entityType == cal::kEvent) {
      if (!isSynced({cal::kEvent, event->rowID})) return std::string("an event the wrist device was never sent");
      if (event->recurrenceRule.empty()) {
        if (auto refused = applyUpdatedItem(record, *event, identifier)) return refused;
      } else {
        series[identifier];
      }
      continue;
    }
    auto occurrence = splitOccurrenceIdentifier(identifier);
    auto master = occurrence ? db_->itemWithUniqueIdentifier(occurrence->first, target.rowID) : std::nullopt;
    if (!master || master->entityType != cal::kEvent || master->recurrenceRule.empty()) {
      notFound(identifier);
      continue;
    }
    if (!isSynced({cal::kEvent, master->rowID})) return std::string("an event the wrist device was never sent");
    series[occurrence->first].emplace_back(occurrence->second, static_cast<std::int32_t>(facts.attendeeStatus));
  }
  for (const auto& [identifier, occurrences] : series) {
    auto master = db_->itemWithUniqueIdentifier(identifier, target.rowID);
    if (!master) {
      syncControllerLog().error("No calendar item found for main event in recurring series with identifier %{public}@ in "
                        "calendar with identifier %{public}@",
                        identifier, record.calendarIdentifier());
      continue;
    }
    // The series' own answer when the record names the series (an answer for one of its
    // occurrences alone leaves the series' as it is), then each occurrence's on that
    // occurrence alone.
    if (record.metadata().contains(identifier)) {
      if (auto refused = applyUpdatedItem(record, *master, identifier)) return refused;
    }
    for (const auto& [start, status] : occurrences) {
      auto answered = answerOccurrence(*master, start, status);
      if (!answered) {
        syncControllerLog().error("Failed to get/create event with identifier %{public}@ to set attendee status %d, skipping event",
                          identifier + "/RID=" + std::to_string(std::llround(start)), status);
        if (answered.error().code() != cal::kErrorNotFound) {
          return std::string("the occurrence's answer could not be saved: ") + answered.error().description();
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> ZCQSyncController::applyUpdatedItem(const ZCQICSWrapper& record, cal::Item item,
                                                               const std::string& identifier) {
  if (item.entityType == cal::kTask) {
    syncControllerLog().log("Handling updated task from kivra with summary \"%{public}@\" and identifier %{public}@",
                    ZDTObfuscateForLog(item.summary), identifier);
    // A record without a completion date says nothing of the completion: the phone's
    // stays as it is (a reopened reminder comes as a reminder-complete request), and a
    // reminder completed already keeps its date.
    std::optional<double> done = record.taskCompletionDate;
    if (!done || done == item.completionDate) return std::nullopt;
    item.completionDate = done;
    syncControllerLog().log("Task with identifier %{public}@ is completed, completion date is %{public}@", identifier, *done);
    return db_->updateItem(item) ? std::nullopt : std::optional<std::string>("the reminder could not be saved");
  }
  syncControllerLog().log("Handling updated event from kivra with summary \"%{public}@\" and identifier %{public}@",
                  ZDTObfuscateForLog(item.summary), identifier);
  auto facts = record.metadata().find(identifier);
  if (facts == record.metadata().end()) return std::nullopt;
  const auto status = static_cast<std::int32_t>(facts->second.attendeeStatus);
  bool changed = false;
  for (auto& attendee : item.attendees) {
    if (!attendee.isSelf || attendee.isOrganizer) continue;
    if (status == attendee.status) {
      syncControllerLog().log("No need to set attendee status, synced value is the same as existing value: 0x%08x for event "
                      "with identifier %{public}@",
                      static_cast<unsigned>(status), identifier);
      continue;
    }
    attendee.status = status;
    syncControllerLog().log("Set self attendee status to 0x%08x for event with identifier %{public}@",
                    static_cast<unsigned>(status), identifier);
    // Answered: the invitation no longer waits for the user.
    if (status != 0) {
      item.invitationStatus = 0;
      syncControllerLog().log("Set invitation status to none for event with identifier %{public}@", identifier);
    }
    changed = true;
  }
  if (!changed) return std::nullopt;
  return db_->updateItem(item) ? std::nullopt : std::optional<std::string>("the event could not be saved");
}

platform::Result<bool> ZCQSyncController::answerOccurrence(const cal::Item& master, double originalStart,
                                                           std::int32_t status) {
  for (auto occurrence : db_->detachedItems(master.rowID)) {
    if (std::llround(occurrence.originalStart.value_or(0)) != std::llround(originalStart)) continue;
    if (!setSelfAnswer(occurrence, status)) return false;
    if (auto saved = db_->updateItem(occurrence); !saved) return saved.error();
    return true;
  }
  // Only a start the series has: an answer for a made-up date adds no occurrence. The
  // series' rule, one second long and without its detached occurrences, meets the second
  // at `originalStart` only with an occurrence that starts then.
  cal::Item probe = master;
  probe.rowID = 0;
  probe.end = probe.start + 1;
  if (master.recurrenceRule.empty() || !db_->hasOccurrenceBetween(probe, originalStart, originalStart + 1)) {
    return platform::Error::withDescription(cal::kErrorDomain, cal::kErrorNotFound, "the series has no such occurrence");
  }
  cal::Item occurrence = master;
  occurrence.rowID = 0;
  occurrence.recurrenceRule.clear();
  occurrence.masterRowID = master.rowID;
  occurrence.originalStart = originalStart;
  occurrence.start = originalStart;
  occurrence.end = originalStart + (master.end - master.start);
  if (!setSelfAnswer(occurrence, status)) return false;
  if (auto added = db_->addItem(occurrence); !added) return added.error();
  return true;
}

std::optional<std::string> ZCQSyncController::applyDeletion(const ZCQDeletionWrapper& record, ZCQApplyBatch& batch) {
  if (!internalSwitch("internal_enableWatchDeletes")) {
    syncControllerLog().log("Watch originated deletes are disabled, ignoring deleteSYObject.");
    return std::nullopt;
  }
  syncControllerLog().log("Got a deletion wrapper from SYStore: %{public}@", ZDTObfuscateForLog(record.identifier()));
  // Only what the wrist device was sent can be deleted by it.
  auto unmap = [&](ZCQRecordID id) {
    if (!isSynced(id)) return false;
    batch.unmap.push_back(id);
    return true;
  };
  switch (record.type()) {
    case kDeletionStore:
      if (auto store = db_->storeWithPersistentID(record.identifier()); store && unmap({kEntityStore, store->rowID})) {
        (void)db_->removeStore(store->rowID);
      }
      break;
    case kDeletionCalendar:
      if (auto calendar = db_->calendarWithUUID(record.identifier()); calendar && unmap({kEntityCalendar, calendar->rowID})) {
        (void)db_->removeCalendar(calendar->rowID);
      }
      break;
    case kDeletionReminder:
    case kDeletionEvent: {
      std::optional<std::int64_t> calendarRow;
      if (record.calendarIdentifier()) {
        if (auto calendar = db_->calendarWithUUID(*record.calendarIdentifier())) calendarRow = calendar->rowID;
      }
      auto item = db_->itemWithUniqueIdentifier(record.identifier(), calendarRow);
      if (item && unmap({item->entityType, item->rowID})) {
        (void)db_->removeItem(item->rowID);
      } else {
        syncControllerLog().log("No event exists for %{public}@", ZDTObfuscateForLog(record.identifier()));
      }
      break;
    }
    default: break;
  }
  return std::nullopt;
}

bool ZCQSyncController::syncSessionResetDataStoreWithError(const std::shared_ptr<sy::SYSession>&,
                                                           std::optional<platform::Error>*) {
  if (internalSwitch("internal_disableSync")) {
    syncControllerLog().log("Sync disabled. Ignoring reset request.");
    return true;
  }
  // A reset from the wrist device asks for everything again; the phone's calendars stay.
  syncControllerLog().log("The wrist device asked for a reset: the phone's calendars stay, a full sync follows");
  resetAfterThis_ = true;
  return true;
}

std::optional<cal::Item> ZCQSyncController::syncedItem(const std::string& uniqueIdentifier,
                                                      const std::optional<std::string>& storePersistentID) {
  if (!ensurePairing()) return std::nullopt;
  // The same identifier may name copies in several calendars, not all of them sent: the
  // first copy the wrist device holds, of the store it names when it names one it holds.
  std::optional<cal::Item> first;
  for (const auto& calendar : db_->calendars()) {
    auto item = db_->itemWithUniqueIdentifier(uniqueIdentifier, calendar.rowID);
    if (!item || !map_->syncIdentifier({item->entityType, item->rowID})) continue;
    if (!storePersistentID) return item;
    auto store = db_->store(calendar.storeRowID);
    if (store && store->accountPersistentID == *storePersistentID) return item;
    if (!first) first = std::move(item);
  }
  return first;
}

std::optional<cal::Item> ZCQSyncController::syncedReminder(const std::optional<std::string>& externalIdentifier,
                                                          const std::optional<std::string>& calendarName,
                                                          const std::optional<std::string>& title) {
  std::optional<cal::Item> reminder;
  if (externalIdentifier) {
    reminder = syncedItem(*externalIdentifier);
  } else if (title && calendarName && ensurePairing()) {
    // Without an identifier only one synced reminder of that title in that list will do.
    int matches = 0;
    for (const auto& calendar : db_->calendars()) {
      if (calendar.title != *calendarName) continue;
      for (const auto& item : db_->items(calendar.rowID, cal::kTask)) {
        if (item.summary == *title && map_->syncIdentifier({item.entityType, item.rowID})) {
          reminder = item;
          ++matches;
        }
      }
    }
    if (matches != 1) reminder.reset();
  }
  if (reminder && reminder->entityType != cal::kTask) reminder.reset();
  return reminder;
}

bool ZCQSyncController::applyReminderComplete(const ZCQPBSetReminderComplete& mutation) {
  auto reminder = syncedReminder(mutation.externalIdentifier(), mutation.calendarName(), mutation.reminderTitle());
  if (!reminder) {
    backchannelLog().error("setRemCom for a reminder that was not synced: %{public}@",
                           ZDTObfuscateForLog(mutation.reminderTitle().value_or("")));
    return false;
  }
  if (reminder->completionDate.has_value() == mutation.isComplete()) {
    // Already as asked: a completed reminder keeps the date it was completed on.
    backchannelLog().log("Reminder %{public}@ is already %{public}s", ZDTObfuscateForLog(reminder->summary),
                         mutation.isComplete() ? "complete" : "not complete");
    return true;
  }
  if (mutation.isComplete()) {
    reminder->completionDate = now2001();
  } else {
    reminder->completionDate.reset();
  }
  if (auto saved = db_->updateItem(*reminder); !saved) {
    backchannelLog().error("setRemCom not saved: %{public}@", saved.error());
    return false;
  }
  backchannelLog().log("Reminder %{public}@ marked %{public}s", ZDTObfuscateForLog(reminder->summary),
                       mutation.isComplete() ? "complete" : "not complete");
  return true;
}

bool ZCQSyncController::applyParticipantStatus(const ZCQPBSetParticipantStatus& mutation) {
  // One occurrence of a series, named by its start: its own answer.
  if (auto occurrence = mutation.itemIdentifier() ? splitOccurrenceIdentifier(*mutation.itemIdentifier()) : std::nullopt;
      occurrence && mutation.hasStatus()) {
    auto master = syncedItem(occurrence->first, mutation.storeIdentifier());
    if (!master || master->entityType != cal::kEvent || master->isDetached()) {
      backchannelLog().error("setParStt for an event that was not synced");
      return false;
    }
    auto answered = answerOccurrence(*master, occurrence->second, static_cast<std::int32_t>(mutation.status()));
    if (!answered) {
      backchannelLog().error("Failure to save event: %{public}@", answered.error());
      return false;
    }
    return *answered;
  }
  auto event = mutation.itemIdentifier() ? syncedItem(*mutation.itemIdentifier(), mutation.storeIdentifier()) : std::nullopt;
  if (!event || event->entityType != cal::kEvent || !mutation.hasStatus()) {
    backchannelLog().error("setParStt for an event that was not synced");
    return false;
  }
  if (!event->recurrenceRule.empty() && mutation.span() != kZCQSpanWholeSeries) {
    // The store keeps no answer of its own for one occurrence: answering the series for
    // it would answer every other occurrence as well.
    backchannelLog().error("setParStt for one occurrence of a series (span %u) is not applied", mutation.span());
    return false;
  }
  const auto status = static_cast<std::int32_t>(mutation.status());
  bool changed = false;
  for (auto& attendee : event->attendees) {
    if (!attendee.isSelf || attendee.isOrganizer || attendee.status == status) continue;
    attendee.status = status;
    changed = true;
  }
  if (!changed) return false;
  // Answered: the invitation no longer waits for the user.
  if (status >= 2) event->invitationStatus = 0;
  return static_cast<bool>(db_->updateItem(*event));
}

bool ZCQSyncController::applyAlarmSnooze(const ZCQPBSetAlarmSnooze& mutation) {
  // Seconds from now, from the peer: a snooze of a week at most.
  double amount = mutation.snoozeAmount();
  if (!std::isfinite(amount) || amount < 0 || amount > 7 * 86400.0) {
    backchannelLog().error("setAlmSno with a snooze of %f seconds is dropped", amount);
    return false;
  }
  std::optional<cal::Item> item;
  const char* missing = nullptr;
  if (mutation.calendarName() && mutation.reminderTitle()) {
    backchannelLog().log("Snooze Reminder: time:%.1f calendar: '%{public}@' reminder: '%{public}@' externalId: %@", amount,
                         ZDTObfuscateForLog(*mutation.calendarName()), ZDTObfuscateForLog(*mutation.reminderTitle()),
                         ZDTObfuscateForLog(mutation.externalIdentifier().value_or("")));
    item = syncedReminder(mutation.externalIdentifier(), mutation.calendarName(), mutation.reminderTitle());
    if (!item) {
      backchannelLog().error("Cannot finder reminder '%{public}@:%{public}@'", ZDTObfuscateForLog(*mutation.calendarName()),
                             ZDTObfuscateForLog(*mutation.reminderTitle()));
      return false;
    }
    missing = "No reminder alarm found";
  } else if (mutation.itemIdentifier() && mutation.storeIdentifier()) {
    item = syncedItem(*mutation.itemIdentifier(), mutation.storeIdentifier());
    if (!item || item->entityType != cal::kEvent) {
      backchannelLog().error("setAlmSno for an event that was not synced");
      return false;
    }
    backchannelLog().log("Snooze Event: time:%.1f itemIdentifier: %@", amount, ZDTObfuscateForLog(*mutation.itemIdentifier()));
    missing = "No event alarm found";
  } else {
    return false;  // neither a reminder nor an event: nothing to snooze
  }
  auto alarm = std::find_if(item->alarms.begin(), item->alarms.end(), [&](const cal::Alarm& a) {
    return mutation.alarmIdentifier() && a.externalID == *mutation.alarmIdentifier();
  });
  if (alarm == item->alarms.end()) {
    backchannelLog().error("%{public}s", std::string(missing));
    return false;
  }
  alarm->snoozedUntil = now2001() + amount;
  if (auto saved = db_->updateItem(*item); !saved) {
    backchannelLog().error(item->entityType == cal::kTask ? "Failure to save reminder: %{public}@"
                                                          : "Failure to save event: %{public}@",
                           saved.error());
    return false;
  }
  backchannelLog().log(item->entityType == cal::kTask ? "Reminder saved successfully." : "Event saved successfully.");
  return true;
}

bool ZCQSyncController::applyDeleteEvent(const ZCQPBDeleteEvent& mutation) {
  // By identifier: a title can name another event. The same event may be kept in several
  // calendars; the one the wrist device names (by identifier, else by title) decides, and
  // when that leaves more than one, nothing is deleted.
  std::vector<std::pair<cal::Item, cal::Calendar>> candidates;
  if (mutation.eventIdentifier() && ensurePairing()) {
    for (const auto& calendar : db_->calendars()) {
      auto found = db_->itemWithUniqueIdentifier(*mutation.eventIdentifier(), calendar.rowID);
      if (found && found->entityType == cal::kEvent && map_->syncIdentifier({found->entityType, found->rowID})) {
        candidates.emplace_back(std::move(*found), calendar);
      }
    }
  }
  if (candidates.empty()) {
    backchannelLog().error("deleEvent for an event that was not synced");
    return false;
  }
  if (candidates.size() > 1 && (mutation.calendarIdentifier() || mutation.calendarTitle())) {
    std::erase_if(candidates, [&](const auto& candidate) {
      return mutation.calendarIdentifier() ? candidate.second.uuid != *mutation.calendarIdentifier()
                                           : candidate.second.title != *mutation.calendarTitle();
    });
  }
  if (candidates.size() != 1) {
    backchannelLog().error("I have %d candidate events so I'm not sure what to delete.", static_cast<int>(candidates.size()));
    return false;
  }
  const cal::Item& event = candidates.front().first;
  if (!event.recurrenceRule.empty() && mutation.span() != kZCQSpanWholeSeries) {
    if (auto deleted = deleteOccurrences(event, mutation); !deleted) {
      backchannelLog().error("Failure to delete event %@: %{public}@",
                             ZDTObfuscateForLog(mutation.eventIdentifier().value_or("")), deleted.error());
      return false;
    }
    return true;
  }
  if (auto removed = db_->removeItem(event.rowID); !removed) {
    backchannelLog().error("Failure to delete event %@: %{public}@",
                           ZDTObfuscateForLog(mutation.eventIdentifier().value_or("")), removed.error());
    return false;
  }
  return true;
}

platform::Status ZCQSyncController::deleteOccurrences(const cal::Item& series, const ZCQPBDeleteEvent& mutation) {
  const auto span = mutation.span();
  if (span != kZCQSpanThisOccurrence && span != kZCQSpanFutureOccurrences) {
    return platform::Error::withDescription(cal::kErrorDomain, cal::kErrorNotFound, "no such span");
  }
  if (!mutation.hasEventStart() || !std::isfinite(mutation.eventStart())) {
    return platform::Error::withDescription(cal::kErrorDomain, cal::kErrorNotFound, "no occurrence start");
  }
  // The wrist names the occurrence by its start, in seconds since 1970: only a start the
  // series has takes anything out of it.
  const double start = mutation.eventStart() - kSince1970;
  const auto sameStart = [](double a, double b) { return std::llround(a) == std::llround(b); };
  cal::Item probe = series;
  probe.rowID = 0;
  probe.end = probe.start + 1;
  if (!db_->hasOccurrenceBetween(probe, start, start + 1)) {
    return platform::Error::withDescription(cal::kErrorDomain, cal::kErrorNotFound, "the series has no such occurrence");
  }
  if (span == kZCQSpanFutureOccurrences && std::llround(start) <= std::llround(series.start)) {
    return db_->removeItem(series.rowID);  // from the first occurrence on: the whole series
  }
  cal::Item changed = series;
  if (span == kZCQSpanThisOccurrence) {
    if (std::none_of(changed.exceptionDates.begin(), changed.exceptionDates.end(),
                     [&](double d) { return sameStart(d, start); })) {
      changed.exceptionDates.push_back(start);
    }
  } else {
    auto rule = cal::CalendarDatabase::recurrenceRuleEndingBefore(series, start);
    if (!rule) return platform::Error::withDescription(cal::kErrorDomain, cal::kErrorNotFound, "the series' rule does not read");
    changed.recurrenceRule = *rule;
    std::erase_if(changed.extraDates, [&](double d) { return std::llround(d) >= std::llround(start); });
  }
  // The series and its detached occurrences change in one save.
  const bool own = !db_->inTransaction();
  if (own) db_->begin();
  auto fail = [&](const platform::Error& error) -> platform::Status {
    if (own) db_->revert();
    return error;
  };
  for (const auto& detached : db_->detachedItems(series.rowID)) {
    const double original = detached.originalStart.value_or(detached.start);
    const bool goes = span == kZCQSpanThisOccurrence ? sameStart(original, start)
                                                     : std::llround(original) >= std::llround(start);
    if (!goes) continue;
    if (auto removed = db_->removeItem(detached.rowID); !removed) return fail(removed.error());
  }
  if (auto updated = db_->updateItem(changed); !updated) return fail(updated.error());
  if (own) return db_->save();
  return platform::ok();
}

std::shared_ptr<platform::messaging::peer::Endpoint<ZCQMutationProtocol>> ZCQSyncController::makeEndpoint(
    std::weak_ptr<ZCQSyncController> controller, std::shared_ptr<platform::dispatch::Queue> queue) {
  namespace peer = platform::messaging::peer;
  auto end = std::make_shared<peer::Endpoint<ZCQMutationProtocol>>(peer::Side::Phone, std::move(queue));
  peer::forEachMessage<ZCQMutationProtocol>([&](const auto& mutation) {
    using M = std::remove_cvref_t<decltype(mutation)>;
    const std::string type = mutation.name;
    end->on(mutation, [controller, type](peer::Request<M>, const ZCQPBProtoBuffMessage& envelope) {
      if (auto self = controller.lock()) self->takeMutation(type, std::make_shared<const ZCQPBProtoBuffMessage>(envelope));
    });
    end->onUndecodable(mutation, [controller, type](peer::Unreadable<M>) {
      if (auto self = controller.lock()) self->takeMutation(type, nullptr);
    });
  });
  return end;
}

void ZCQSyncController::takeMutation(const std::string& type, std::shared_ptr<const ZCQPBProtoBuffMessage> envelope) {
  if (internalSwitch("internal_disablePhoneMutator")) {
    static const std::map<std::string, const char*> kIgnored = {
        {"setRemCom", "_recvSetReminderCompletedEndpoint ignored"},
        {"setParStt", "_recvSetParticipantStatusEndpoint ignored"},
        {"setAlmSno", "_recvSetAlarmSnoozeEndpoint ignored"},
        {"deleEvent", "_recvDeleteEventEndpoint ignored"}};
    auto line = kIgnored.find(type);
    backchannelLog().log("%{public}s", line != kIgnored.end() ? line->second : "A mutation ignored");
    return;
  }
  // Those held before go first: the wrist device's changes apply in the order it made them.
  applyHeldMutations();
  if (!heldMutations_.empty() || !applyMutation(type, envelope)) {
    if (heldMutations_.size() >= kMaxHeldMutations) {
      backchannelLog().error("A %{public}@ mutation could not be applied and too many wait already; it is dropped", type);
      return;
    }
    heldMutations_.emplace_back(type, std::move(envelope));
  }
}

// False only when the phone had no room to keep it (it is then held); a mutation that does
// not apply for any other reason is dropped, as it would be with room.
bool ZCQSyncController::applyMutation(const std::string& type,
                                      const std::shared_ptr<const ZCQPBProtoBuffMessage>& read) {
  if (!read) {
    backchannelLog().error("A %{public}@ mutation that does not read is dropped", type);
    return true;
  }
  const ZCQPBProtoBuffMessage& envelope = *read;
  bool applied = false;
  auto failed = keepingState("Applying a mutation of the wrist device", [&] {
    if (type == "setRemCom" && envelope.setReminderComplete()) {
      applied = applyReminderComplete(*envelope.setReminderComplete());
    } else if (type == "setParStt" && envelope.setParticipantStatus()) {
      applied = applyParticipantStatus(*envelope.setParticipantStatus());
    } else if (type == "deleEvent" && envelope.deleteEvent()) {
      applied = applyDeleteEvent(*envelope.deleteEvent());
    } else if (type == "setAlmSno" && envelope.setAlarmSnooze()) {
      applied = applyAlarmSnooze(*envelope.setAlarmSnooze());
    } else {
      backchannelLog().error("A %{public}@ message without its mutation is dropped", type);
    }
  });
  if (applied) {
    calendarStoreChanged();
    return true;
  }
  if (failed || diskIsFull()) {
    backchannelLog().error("A %{public}@ mutation could not be applied for want of room; it is applied again once there is room",
                           type);
    return false;
  }
  return true;
}

void ZCQSyncController::applyHeldMutations() {
  if (heldMutations_.empty()) return;
  auto held = std::exchange(heldMutations_, {});
  std::size_t i = 0;
  for (; i < held.size(); ++i) {
    if (!applyMutation(held[i].first, held[i].second)) break;
  }
  backchannelLog().log("%zu of %zu held mutations applied", i, held.size());
  heldMutations_.assign(std::make_move_iterator(held.begin() + static_cast<std::ptrdiff_t>(i)),
                        std::make_move_iterator(held.end()));
}

std::optional<platform::Error> ZCQSyncController::keepingState(const char* doing, const std::function<void()>& work) {
  try {
    work();
    return std::nullopt;
  } catch (const toolkit::ZDTSQException& e) {
    std::string text = std::string("The calendar sync's state could not be kept: ") + e.reason();
    const std::string detail = e.userInfo().get(toolkit::kSQLErrMessage).stringValue();
    if (!detail.empty()) text += " (" + detail + ")";
    syncControllerLog().error("%{public}s: %{public}@ %{public}@", doing, e.name(), text);
    platform::Error error = platform::Error::withDescription("ZCQErrorDomain", 3, text);
    return error;
  }
}

std::vector<std::filesystem::path> ZCQSyncController::stateFolders() const {
  std::vector<std::filesystem::path> where = {
      platform::files::devicePath(platform::calendar::kDefaultDatabasePhonePath).parent_path()};
  if (pairing_) where.push_back(pairing_->store / "CalendarSync");
  return where;
}

bool ZCQSyncController::diskIsFull() const {
  const auto where = stateFolders();
  return std::any_of(where.begin(), where.end(), [](const auto& path) { return ps::PSYFileSystemIsFull(path); });
}

void ZCQSyncController::failCoordinatorSession(const platform::Error& error) {
  auto coordinator = std::exchange(coordinatorSession_, nullptr);
  if (!coordinator || coordinator->isFinished()) return;
  coordinator->syncDidFailWithError(ps::PSYErrorNotingDiskFull(error, stateFolders()));
}

}  // namespace calendarsync
