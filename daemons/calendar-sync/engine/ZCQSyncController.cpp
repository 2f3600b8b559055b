#include "daemons/calendar-sync/engine/ZCQSyncController.h"

#include <ctime>

#include "platform/log/Log.h"
#include "shared/toolkit/ZDTLog.h"

namespace calendarsync {
namespace {

namespace sy = platform::companionsync;
namespace ps = platform::pairedsync;
namespace cal = platform::calendar;
using toolkit::ZDTObfuscateForLog;

auto& daemonLog() { return platform::log::Logger::get("com.orvek.calendrosync", "daemon"); }
auto& backchannelLog() { return platform::log::Logger::get("com.orvek.calendrosync", "backchannel"); }

constexpr double kSince1970 = 978307200.0;
constexpr std::size_t kChangesPerCall = 10;

double now2001() { return static_cast<double>(std::time(nullptr)) - kSince1970; }

}  // namespace

ZCQSyncController::ZCQSyncController(std::unique_ptr<cal::CalendarDatabase> db, ZCQPairingSource pairings,
                                     std::filesystem::path receiveFolder)
    : queue_(platform::dispatch::Queue::serial("com.orvek.calendrosync.sync")),
      db_(std::move(db)),
      pairings_(std::move(pairings)),
      receiveFolder_(std::move(receiveFolder)) {}

bool ZCQSyncController::start() {
  service_ = sy::SYService::initWithService(kCalendarSyncService, 0, true, {{sy::SYServiceOptionDiskBufferProtectionClass, 3}});
  service_->setEngineType(2);
  service_->setDelegate(weak_from_this(), queue_);
  std::optional<platform::Error> error;
  if (!service_->resume(&error)) {
    daemonLog().error("Cannot resume the calendar sync service: %{public}@", error);
    return false;
  }

  // Made before the first line that may hold a personal value: they switch obfuscation on.
  auto daemonFacility = toolkit::ZDTLog::facilityWithSubsystem("com.orvek.calendrosync", "daemon");
  auto backchannel = toolkit::ZDTLog::facilityWithSubsystem("com.orvek.calendrosync", "backchannel");
  (void)daemonFacility;
  messaging_ = toolkit::ZDTMessaging::create(kCalendarMutationService, receiveFolder_, backchannel);
  messaging_->setCloudFallback(true);
  std::weak_ptr<ZCQSyncController> weak = weak_from_this();
  for (const char* type : {"setRemCom", "setParStt", "setAlmSno", "deleEvent"}) {
    messaging_->registerMessageType(type, [weak, type = std::string(type)](const toolkit::ZDTMessage& message) {
      auto self = weak.lock();
      if (!self) return;
      self->queue_->async([self, type, message] { self->takeMutation(type, message); });
    });
  }
  messaging_->resume();

  coordinator_ = ps::PSYSyncCoordinator::syncCoordinatorWithServiceName(kCalendarCoordinatorService);
  coordinator_->setDelegate(weak_from_this(), queue_);
  daemonLog().log("pelcord serves %{public}@", kCalendarSyncService);
  return true;
}

bool ZCQSyncController::ensurePairing() {
  auto active = pairings_ ? pairings_() : std::nullopt;
  if (!active) {
    daemonLog().error("No active pairing: nothing to sync with");
    return false;
  }
  if (pairing_ && pairing_->pairingID == active->pairingID && map_) return true;
  // Another wrist device: its own record map, its own sequence number.
  pairing_ = active;
  map_ = ZCQRecordMap::open(active->store / "CalendarSync" / "RecordMap.db");
  if (!map_) return false;
  if (map_->startedOver()) daemonLog().error("The record map was started over; a full sync follows");
  return true;
}

void ZCQSyncController::requestSync(bool reset) {
  auto current = service_->currentSession();
  if (current && current->isSending() && (current->isResetSync() || !reset)) return;  // it does the work already
  reset ? service_->setNeedsResetSync() : service_->setHasChangesAvailable();
}

void ZCQSyncController::calendarStoreChanged() {
  queue_->async([self = shared_from_this()] {
    if (!self->ensurePairing() || !self->map_->sequenceNumber()) return;  // before the first full sync
    daemonLog().log("The calendar store changed; a delta sync follows");
    // Even while a session runs: its records were chosen before this change, so the
    // framework runs another delta after it.
    self->service_->setHasChangesAvailable();
  });
}

void ZCQSyncController::fullSyncRequested() {
  queue_->async([self = shared_from_this()] {
    if (!self->ensurePairing()) return;
    daemonLog().log("A full sync was asked for");
    self->service_->setNeedsResetSync();
  });
}

void ZCQSyncController::syncCoordinatorBeginSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>&,
                                                        const std::shared_ptr<ps::PSYServiceSyncSession>& session) {
  daemonLog().log("Coordinator session %{public}@ begins (%{public}@)", session->sessionIdentifier(),
                  ps::PSYSyncSessionTypeString(session->syncSessionType()));
  if (session->syncSessionType() == ps::SyncSessionType::Migration) {
    session->syncDidComplete();
    return;
  }
  if (!ensurePairing()) {
    session->syncDidFailWithError(platform::Error::withDescription("ZCQErrorDomain", 1, "no pairing to sync with"));
    return;
  }
  coordinatorSession_ = session;
  bool reset = session->syncSessionType() == ps::SyncSessionType::Initial || map_->startedOver() ||
               !map_->sequenceNumber();
  requestSync(reset);
}

void ZCQSyncController::syncCoordinatorDidInvalidateSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>&,
                                                                const std::shared_ptr<ps::PSYServiceSyncSession>& session) {
  if (coordinatorSession_ == session) coordinatorSession_.reset();
}

bool ZCQSyncController::prepareReset() {
  outgoing_.clear();
  ZCQRecordBuilder builder(*db_);
  targetSequence_ = db_->currentSequence();
  for (const auto& store : db_->stores()) {
    if (auto record = builder.store(store.rowID)) outgoing_.push_back(std::move(*record));
  }
  for (const auto& calendar : db_->calendars()) {
    if (auto record = builder.calendar(calendar.rowID)) outgoing_.push_back(std::move(*record));
  }
  for (const auto& calendar : db_->calendars()) {
    for (const auto& item : db_->items(calendar.rowID)) {
      if (auto record = builder.item(item.rowID)) outgoing_.push_back(std::move(*record));
    }
  }
  // The wrist device drops all it holds when the reset starts; so does the map.
  map_->clear();
  map_->setSequenceNumber(std::nullopt);
  return true;
}

bool ZCQSyncController::prepareDelta() {
  outgoing_.clear();
  auto since = map_->sequenceNumber();
  if (!since) return false;
  db_->registerClient(kChangeClient);
  auto changes = db_->changesSince(kChangeClient, *since);
  if (changes.truncated) return false;
  targetSequence_ = changes.sequence;
  ZCQRecordBuilder builder(*db_);
  auto add = [&](const cal::RecordID& id) {
    std::optional<ZCQOutgoing> record;
    switch (id.entityType) {
      case cal::kStore: record = builder.store(id.rowID); break;
      case cal::kCalendar: record = builder.calendar(id.rowID); break;
      case cal::kEvent:
      case cal::kTask: record = builder.item(id.rowID); break;
      default: break;
    }
    if (!record) return;
    for (const auto& already : outgoing_) {
      if (already.record == record->record && !already.isDeletion) return;  // one record per item
    }
    outgoing_.push_back(std::move(*record));
  };
  for (const auto& id : changes.inserted) add(id);
  for (const auto& id : changes.updated) add(id);
  for (const auto& id : changes.deleted) {
    if (auto record = builder.deletion({id.entityType, id.rowID}, *map_)) outgoing_.push_back(std::move(*record));
  }
  daemonLog().log("delta: %zu records (inserts %zu, updates %zu, deletes %zu); sequence number %lld", outgoing_.size(),
                  changes.inserted.size(), changes.updated.size(), changes.deleted.size(),
                  static_cast<long long>(changes.sequence));
  return true;
}

bool ZCQSyncController::serviceStartSession(const std::shared_ptr<sy::SYService>&,
                                            const std::shared_ptr<sy::SYSession>& session,
                                            std::optional<platform::Error>*) {
  session->setDelegate(weak_from_this());
  session->setSerializer(serializer_);
  session->setPerMessageTimeout(30);
  session->setFullSessionTimeout(600);
  session->setCanRestart(false);
  session->setCanRollback(false);
  if (!session->isSending()) {
    daemonLog().log("The wrist device starts a %{public}s session", session->isResetSync() ? "reset" : "delta");
    return true;
  }
  if (!ensurePairing()) return false;
  bool reset = session->isResetSync();
  if (!reset && !prepareDelta()) {
    daemonLog().log("The change log no longer reaches back; a reset sync follows");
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
  daemonLog().log("startSession sending %{public}s; change count %zu", reset ? "reset" : "delta", outgoing_.size());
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
  for (const auto& change : changes) {
    auto found = unacknowledged_.find(change.get());
    if (found == unacknowledged_.end()) continue;
    const ZCQOutgoing& record = outgoing_[found->second];
    if (record.isDeletion) {
      map_->remove(record.record);
    } else {
      map_->set(record.record, record.mapIdentifier);
    }
    unacknowledged_.erase(found);
  }
  if (coordinatorSession_ && !outgoing_.empty()) {
    coordinatorSession_->reportProgress(1.0 - static_cast<double>(unacknowledged_.size()) /
                                                  static_cast<double>(outgoing_.size()));
  }
}

void ZCQSyncController::serviceSessionEnded(const std::shared_ptr<sy::SYService>& service,
                                            const std::shared_ptr<sy::SYSession>& session,
                                            const std::optional<platform::Error>& error) {
  daemonLog().log("Session %{public}@ ended: %{public}@", session->identifier(), error);
  if (!session->isSending()) {
    if (resetAfterThis_) {
      resetAfterThis_ = false;
      service->setNeedsResetSync();
    }
    return;
  }
  if (error && error->is(sy::SYErrorDomain, sy::SYErrorCollisionLost)) {
    session->isResetSync() ? service->setNeedsResetSync() : service->setHasChangesAvailable();
    return;
  }
  if (!error && map_ && targetSequence_ && unacknowledged_.empty()) {
    map_->setSequenceNumber(*targetSequence_);
    (void)db_->clearChanges(kChangeClient, *targetSequence_);
    daemonLog().log("sequence number %lld stored", static_cast<long long>(*targetSequence_));
  }
  if (sessionStart_) {
    auto spent = toolkit::ZDTPerf::nowMinusPrevious(*sessionStart_);
    daemonLog().log("Sending %zu records took %lld ms, %lld ms of CPU #perf", outgoing_.size(),
                    static_cast<long long>(spent.wallTime / 1000000), static_cast<long long>(spent.cpuTime / 1000000));
    sessionStart_.reset();
  }
  outgoing_.clear();
  unacknowledged_.clear();
  targetSequence_.reset();
  auto coordinator = coordinatorSession_;
  if (!coordinator) return;
  coordinatorSession_.reset();
  if (error) {
    coordinator->syncDidFailWithError(*error);
  } else {
    coordinator->syncDidComplete();
  }
}

void ZCQSyncController::syncSessionApplyChanges(const std::shared_ptr<sy::SYSession>&,
                                                const std::vector<std::shared_ptr<sy::SYChange>>& changes,
                                                ApplyCompletion completion) {
  // The phone's store is the master: what the wrist device changes comes as mutations.
  // Records it sends are not taken, and saying they were would be untrue.
  daemonLog().error("The wrist device sent %zu records; they are not applied", changes.size());
  completion(false, sy::SYError(sy::SYErrorApplyFailed, "records of the wrist device are not applied"));
}

bool ZCQSyncController::syncSessionResetDataStoreWithError(const std::shared_ptr<sy::SYSession>&,
                                                           std::optional<platform::Error>*) {
  // A reset from the wrist device asks for everything again; the phone's calendars stay.
  daemonLog().log("The wrist device asked for a reset: the phone's calendars stay, a full sync follows");
  resetAfterThis_ = true;
  return true;
}

std::optional<cal::Item> ZCQSyncController::syncedItem(const std::string& uniqueIdentifier) {
  if (!ensurePairing()) return std::nullopt;
  auto item = db_->itemWithUniqueIdentifier(uniqueIdentifier);
  if (!item) return std::nullopt;
  if (!map_->syncIdentifier({item->entityType, item->rowID})) return std::nullopt;
  return item;
}

bool ZCQSyncController::applyReminderComplete(const ZCQPBSetReminderComplete& mutation) {
  std::optional<cal::Item> reminder;
  if (mutation.externalIdentifier()) {
    reminder = syncedItem(*mutation.externalIdentifier());
  } else if (mutation.reminderTitle() && mutation.calendarName()) {
    // Without an identifier only one synced reminder of that title in that list will do.
    int matches = 0;
    for (const auto& calendar : db_->calendars()) {
      if (calendar.title != *mutation.calendarName()) continue;
      for (const auto& item : db_->items(calendar.rowID, cal::kTask)) {
        if (item.summary == *mutation.reminderTitle() && map_->syncIdentifier({item.entityType, item.rowID})) {
          reminder = item;
          ++matches;
        }
      }
    }
    if (matches != 1) reminder.reset();
  }
  if (!reminder || reminder->entityType != cal::kTask) {
    backchannelLog().error("setRemCom for a reminder that was not synced: %{public}@",
                           ZDTObfuscateForLog(mutation.reminderTitle().value_or("")));
    return false;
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
  auto event = mutation.itemIdentifier() ? syncedItem(*mutation.itemIdentifier()) : std::nullopt;
  if (!event || event->entityType != cal::kEvent || !mutation.hasStatus()) {
    backchannelLog().error("setParStt for an event that was not synced");
    return false;
  }
  bool changed = false;
  for (auto& attendee : event->attendees) {
    if (attendee.isSelf && !attendee.isOrganizer) {
      attendee.status = static_cast<std::int32_t>(mutation.status());
      changed = true;
    }
  }
  if (!changed) return false;
  return static_cast<bool>(db_->updateItem(*event));
}

bool ZCQSyncController::applyDeleteEvent(const ZCQPBDeleteEvent& mutation) {
  // By identifier: a title can name another event.
  auto event = mutation.eventIdentifier() ? syncedItem(*mutation.eventIdentifier()) : std::nullopt;
  if (!event || event->entityType != cal::kEvent) {
    backchannelLog().error("deleEvent for an event that was not synced");
    return false;
  }
  return static_cast<bool>(db_->removeItem(event->rowID));
}

void ZCQSyncController::takeMutation(const std::string& type, const toolkit::ZDTMessage& message) {
  ZCQPBProtoBuffMessage envelope;
  if (!message.data || !envelope.readFromData(*message.data)) {
    backchannelLog().error("A %{public}@ mutation that does not read is dropped", type);
    return;
  }
  bool applied = false;
  if (type == "setRemCom" && envelope.setReminderComplete()) {
    applied = applyReminderComplete(*envelope.setReminderComplete());
  } else if (type == "setParStt" && envelope.setParticipantStatus()) {
    applied = applyParticipantStatus(*envelope.setParticipantStatus());
  } else if (type == "deleEvent" && envelope.deleteEvent()) {
    applied = applyDeleteEvent(*envelope.deleteEvent());
  } else if (type == "setAlmSno" && envelope.setAlarmSnooze()) {
    backchannelLog().log("Alarm snoozes are kept on the wrist device");
  } else {
    backchannelLog().error("A %{public}@ message without its mutation is dropped", type);
  }
  if (applied) calendarStoreChanged();
}

}  // namespace calendarsync
