// The calendar sync engine of pelcord: it keeps the wrist device's calendars in step with
// the phone's calendar store over the companion sync framework, inside the paired-sync
// coordinator's sessions, and applies the wrist device's mutations (a reminder completed,
// an invitation answered, an event deleted) to the phone's store.
//
// Contract:
// - Everything runs on the queue "com.orvek.calendrosync.sync": the coordinator's, the
//   framework's and the mutations' callbacks all arrive or hop there.
// - An initial coordinator session (or a pairing whose record map is new or damaged) runs
//   a reset sync: every store, calendar, event and reminder. A reunion session or a change
//   of the calendar store runs a delta from the change log since the stored number; a log
//   that no longer reaches back turns it into a reset.
// - The record map takes a row only when the wrist device acknowledged its record; the
//   sequence number only when the whole sending session succeeded. A session cut short
//   (kill -9) is never restarted half-way: the next one is a reset.
// - Each coordinator session completes once, with the framework session's result, and
//   never before its sending ended; a session that left records unacknowledged failed.
// - The wrist device never empties the phone's store: a reset it asks for answers with
//   a full sync of the phone's records.
// - The records the wrist device sends (stores, calendars, events and reminders it made
//   or edited, status changes, deletions when "internal_enableWatchDeletes" is on) are
//   applied in one batch per call: only to what it was sent, or as new records; a refused
//   record fails the batch. The record map takes the batch's rows after its save; a
//   process killed between the two finishes the rows at its next start ("AppliedBatch").
//   An item the wrist device edits, moves or renames changes only in the calendar the
//   device says it held it in: the same identifier kept in another calendar stays.
// - Mutations are taken only from the paired device (the toolkit's messaging drops the
//   rest) and only for records the wrist device was sent (the record map holds them). A
//   snooze holds the named alarm of a reminder or event back (at most a week). Of an event
//   kept in several calendars, a deletion takes the copy of the calendar it names (none
//   while that leaves more than one); an answer or snooze the copy of the store it names.
// - Switches of the domain "com.orvek.CalendroSync" for internal builds and tests:
//   "internal_disableSync" drops what the wrist device sends (still answered as applied)
//   and ignores its reset requests; "internal_disablePhoneMutator" ignores its mutations;
//   "internal_probabilityOfSyncFailure" (internal builds only) takes a sending session
//   that succeeded as failed with that probability.
// - The state follows the active pairing: each session reads it again.
// - Only what lies in the sync window (ZCQSyncWindow) is sent: a reset takes the window's
//   events and reminders; a delta skips an out-of-window item the wrist device never got;
//   a nightly sync (after a significant time change moved the window) sends what the
//   moved window newly holds and sweeps the seen map.
// - A failed sending session counts a fault ("FaultCount"; a cancel or a lost collision
//   does not) and schedules the retry activity "com.orvek.calendrosync.retry" after
//   10 x 2^(n-1) seconds (at most 5400, +-20 %). From "maxDeltaRetries" faults (10) on, or
//   after a failed reset or nightly session, a retry is a reset; below it a delta. A
//   success clears the count. The status service answers whether faults are pending.
// - Session time-outs follow the learned rates ("DeltaEstRate", "FullEstRate").
// - While another client of the calendar store is in a multi-part save, change notices
//   wait (at most 240 seconds) and then lead to one delta.
// - A change of the default calendar for events or tasks is sent as calendar records.
// - While the coordinator limits pushes (its session runs) change notices wait; its end
//   lets them go.
// - A failure of the pairing's state files (the toolkit raises every one: a full disk, an
//   input/output error) is an error of the work it interrupted, never the end of the
//   process: the coordinator's session fails with it (noting a full disk), a batch of the
//   wrist device's records is refused, acknowledgements that were not recorded leave the
//   session failed.
// - A mutation of the wrist device that the phone cannot keep for want of room is held (in
//   memory: the disk has none) and applied again at the next coordinator session, store
//   change or retry, at most kMaxHeldMutations of them.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/calendar-sync/Models/ZCQPBMessages.h"
#include "daemons/calendar-sync/Models/ZCQProtobufSerializer.h"
#include "daemons/calendar-sync/engine/ZCQPairing.h"
#include "daemons/calendar-sync/engine/ZCQPreferencesObserver.h"
#include "daemons/calendar-sync/engine/ZCQRecordBuilder.h"
#include "daemons/calendar-sync/engine/ZCQProgressLiar.h"
#include "daemons/calendar-sync/engine/ZCQRecordMap.h"
#include "daemons/calendar-sync/engine/ZCQSeenMap.h"
#include "daemons/calendar-sync/engine/ZCQStatusReporter.h"
#include "daemons/calendar-sync/engine/ZCQSyncWindow.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/companion-sync/SYService.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/launch/BackgroundActivity.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"
#include "shared/toolkit/ZDTLog.h"
#include "daemons/calendar-sync/Models/ZCQMutationProtocol.h"
#include "platform/messaging/peer/Endpoint.h"
#include "shared/toolkit/ZDTMessaging.h"

namespace calendarsync {

inline constexpr const char* kCalendarSyncService = "com.orvek.private.velmet.calendrosync";
inline constexpr const char* kCalendarMutationService = "com.orvek.private.velmet.calendromutation";
inline constexpr const char* kCalendarCoordinatorService = "com.orvek.pairedsync.calendrosync";
inline constexpr const char* kChangeClient = "com.orvek.calendrosync";
inline constexpr const char* kFullSyncNotification = "com.orvek.calendrosync.fullsync";
inline constexpr const char* kRetryActivity = "com.orvek.calendrosync.retry";
inline constexpr const char* kSignificantTimeChangeNotification = "SignificantTimeChangeNotification";
inline constexpr const char* kDefaultCalendarChangedNotification = platform::calendar::kDefaultCalendarChangedNotification;
inline constexpr const char* kTestingFullSyncNotification = "CalendroSyncTesting";
inline constexpr const char* kMigrationDidFinishNotification = "com.orvek.datamigrator.migrationDidFinish";
inline constexpr const char* kPreferenceDomain = "com.orvek.CalendroSync";
inline constexpr double kMultiSaveTimeout = 240;
// The tiny store's key of a batch of the wrist device's records being saved.
inline constexpr const char* kAppliedBatchKey = "AppliedBatch";
inline constexpr std::size_t kMaxHeldMutations = 256;

// Retry delay for `faults` failed sessions (>= 1) before the random factor.
double ZCQNominalRetryDelay(std::int64_t faults);
// A sending session's time-out for `count` changes at `rate` changes per second.
double ZCQSessionTimeout(double count, double rate, double minimum = 600, double maximum = 3000);
// The rate learned from a session: (measured + 2 x old) / 3 within [0.02, 40].
double ZCQLearnedRate(double count, double elapsedSeconds, double old);

// What one batch of the wrist device's records does to the record map once it saved.
struct ZCQApplyBatch {
  std::vector<std::pair<ZCQRecordID, std::string>> map;
  std::vector<ZCQRecordID> unmap;
};

// The span of a wrist device's answer or deletion: the occurrence it names, that one and
// the later ones, or the whole series.
inline constexpr std::uint32_t kZCQSpanThisOccurrence = 0;
inline constexpr std::uint32_t kZCQSpanFutureOccurrences = 1;
inline constexpr std::uint32_t kZCQSpanWholeSeries = 2;

class ZCQSyncController : public platform::companionsync::SYServiceDelegate,
                          public platform::companionsync::SYSessionDelegate,
                          public platform::pairedsync::PSYSyncCoordinatorDelegate,
                          public std::enable_shared_from_this<ZCQSyncController> {
 public:
  ZCQSyncController(std::unique_ptr<platform::calendar::CalendarDatabase> db, ZCQPairingSource pairings,
                    std::filesystem::path receiveFolder);
  // Opens the framework and the mutation service and becomes the delegate of the
  // coordinator client (made here when none is given), which hands over a session that
  // began before; false when the framework cannot start.
  bool start(std::shared_ptr<platform::pairedsync::PSYSyncCoordinator> coordinator = nullptr);
  // The phone's end of the wrist device's mutations: each reaches the controller on its
  // queue (the transport delivers there).
  static std::shared_ptr<platform::messaging::peer::Endpoint<ZCQMutationProtocol>> makeEndpoint(
      std::weak_ptr<ZCQSyncController> controller, std::shared_ptr<platform::dispatch::Queue> queue);
  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }

  // The calendar store changed (its notification).
  void calendarStoreChanged();
  // The companion app asked for a full sync ("com.orvek.calendrosync.fullsync").
  void fullSyncRequested();
  // A test asked for a full sync ("CalendroSyncTesting").
  void testingFullSyncRequested(const std::string& name);
  // The default calendar for new events or reminders changed: sent as a delta.
  void defaultCalendarChanged();
  // The clock moved (a significant time change): a nightly sync when the window is off.
  void significantTimeChange();
  // Another client of the calendar store begins or finishes a multi-part save.
  void multiSaveBegan();
  void multiSaveFinished();
  // The retry activity ran (or a retry is asked for).
  void retrySync();
  // The calendar settings mirrored to the wrist device: a notice of their change, and both
  // settings again at the start of every initial or reunion session.
  void setPreferencesObserver(std::shared_ptr<ZCQPreferencesObserver> observer);
  void preferenceNotice(const std::string& name);

  // Coordinator.
  void syncCoordinatorBeginSyncSession(const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator,
                                       const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) override;
  void syncCoordinatorDidInvalidateSyncSession(
      const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator,
      const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session) override;
  void syncCoordinatorDidChangeSyncRestriction(
      const std::shared_ptr<platform::pairedsync::PSYSyncCoordinator>& coordinator) override;

  // Framework.
  bool serviceStartSession(const std::shared_ptr<platform::companionsync::SYService>& service,
                           const std::shared_ptr<platform::companionsync::SYSession>& session,
                           std::optional<platform::Error>* error) override;
  void serviceSessionEnded(const std::shared_ptr<platform::companionsync::SYService>& service,
                           const std::shared_ptr<platform::companionsync::SYSession>& session,
                           const std::optional<platform::Error>& error) override;
  std::shared_ptr<platform::companionsync::SYSession> serviceWillPreferSessionOverSession(
      const std::shared_ptr<platform::companionsync::SYService>& service,
      const std::shared_ptr<platform::companionsync::SYSession>& incoming,
      const std::shared_ptr<platform::companionsync::SYSession>& current) override;
  platform::companionsync::SYChangeEnqueueResult syncSessionEnqueueChanges(
      const std::shared_ptr<platform::companionsync::SYSession>& session, const EnqueueBlock& enqueue,
      std::optional<platform::Error>* error) override;
  void syncSessionApplyChanges(const std::shared_ptr<platform::companionsync::SYSession>& session,
                               const std::vector<std::shared_ptr<platform::companionsync::SYChange>>& changes,
                               ApplyCompletion completion) override;
  bool syncSessionResetDataStoreWithError(const std::shared_ptr<platform::companionsync::SYSession>& session,
                                          std::optional<platform::Error>* error) override;
  void syncSessionSuccessfullySynced(const std::shared_ptr<platform::companionsync::SYSession>& session,
                                     const std::vector<std::shared_ptr<platform::companionsync::SYChange>>& changes) override;

  // A mutation message of the wrist device ("setRemCom", "setParStt", "setAlmSno",
  // "deleEvent"), on the queue; null when its bytes did not read.
  void takeMutation(const std::string& type, std::shared_ptr<const ZCQPBProtoBuffMessage> envelope);
  // Mutations, on the queue. Each answers whether it changed the store.
  bool applyReminderComplete(const ZCQPBSetReminderComplete& mutation);
  bool applyParticipantStatus(const ZCQPBSetParticipantStatus& mutation);
  bool applyDeleteEvent(const ZCQPBDeleteEvent& mutation);
  // One occurrence of a series, or it and those after it, taken out of the series.
  platform::Status deleteOccurrences(const platform::calendar::Item& series, const ZCQPBDeleteEvent& mutation);
  // Snoozes the alarm the wrist device names, of a synced reminder or event.
  bool applyAlarmSnooze(const ZCQPBSetAlarmSnooze& mutation);

 private:
  bool ensurePairing();
  void beginCoordinatorSession(const std::shared_ptr<platform::pairedsync::PSYServiceSyncSession>& session);
  bool startSendingSession(const std::shared_ptr<platform::companionsync::SYSession>& session,
                           std::optional<platform::Error>* error);
  void endSendingSession(const std::shared_ptr<platform::companionsync::SYService>& service,
                         const std::shared_ptr<platform::companionsync::SYSession>& session,
                         const std::optional<platform::Error>& error);
  void applyBatch(const std::vector<std::shared_ptr<platform::companionsync::SYChange>>& changes,
                  const ApplyCompletion& completion);
  void requestSync(bool reset);
  bool prepareReset();
  // Asks for a reset again when one was begun and its sequence number never stored.
  void resumeUnfinishedReset(const char* cause);
  // False when the log no longer reaches back (a reset is needed).
  bool prepareDelta();
  std::optional<platform::calendar::Item> syncedItem(const std::string& uniqueIdentifier,
                                                     const std::optional<std::string>& storePersistentID = std::nullopt);
  std::optional<platform::calendar::Item> syncedReminder(const std::optional<std::string>& externalIdentifier,
                                                         const std::optional<std::string>& calendarName,
                                                         const std::optional<std::string>& title);
  bool prepareNightly();
  bool isSynced(const ZCQRecordID& record);
  std::optional<std::string> applyFromWrist(const platform::companionsync::SYChange& change, ZCQApplyBatch& batch);
  std::optional<std::string> applyStore(const ZCQStoreWrapper& record, ZCQApplyBatch& batch);
  std::optional<std::string> applyCalendar(const ZCQCalendarWrapper& record, ZCQApplyBatch& batch);
  std::optional<std::string> applyItem(const ZCQICSWrapper& record, ZCQApplyBatch& batch);
  // A record without iCalendar text: the answers and completions its facts name, each item
  // found in `target` by its identifier (an occurrence's by its series' and its start).
  std::optional<std::string> applyStatusChange(const ZCQICSWrapper& record, const platform::calendar::Calendar& target);
  std::optional<std::string> applyUpdatedItem(const ZCQICSWrapper& record, platform::calendar::Item item,
                                              const std::string& identifier);
  std::optional<std::string> applyDeletion(const ZCQDeletionWrapper& record, ZCQApplyBatch& batch);
  // The user's answer for the occurrence of `master` (a series) that starts at
  // `originalStart`: kept on that occurrence's detached copy, made when there is none.
  // Nothing when the answer is already the occurrence's; an error when it cannot be kept.
  platform::Result<bool> answerOccurrence(const platform::calendar::Item& master, double originalStart,
                                          std::int32_t status);
  void addDefaultCalendarChanges();
  // What a batch of the wrist device's records does to the record map, noted before the
  // store's save, and finished after a process that was killed before the map took it.
  void journalBatch(const ZCQApplyBatch& batch);
  void finishJournaledBatch();
  void deltaWanted();
  std::int64_t faultCount();
  std::int64_t maxDeltaRetries();
  void scheduleRetry();
  void bumpFaultsAndScheduleRetry();
  void checkInRetryActivity();
  void sessionSucceeded(const std::shared_ptr<platform::companionsync::SYSession>& session);
  void sessionFailed(const std::shared_ptr<platform::companionsync::SYSession>& session, const platform::Error& error,
                     bool faked = false);
  void multiSaveTimerFired();
  // Runs `work`; a failure of the pairing's state files comes back as an error, logged
  // with what was being done.
  std::optional<platform::Error> keepingState(const char* doing, const std::function<void()>& work);
  // The folders whose room decides whether a failure was a full disk.
  std::vector<std::filesystem::path> stateFolders() const;
  bool diskIsFull() const;
  // Fails the coordinator's session that runs, if any, with `error` (a full disk noted).
  void failCoordinatorSession(const platform::Error& error);
  // The mutations held for want of room, applied again; those that still find no room stay.
  void applyHeldMutations();
  bool applyMutation(const std::string& type, const std::shared_ptr<const ZCQPBProtoBuffMessage>& envelope);

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::unique_ptr<platform::calendar::CalendarDatabase> db_;
  ZCQPairingSource pairings_;
  std::filesystem::path receiveFolder_;
  std::shared_ptr<ZCQProtobufSerializer> serializer_ = std::make_shared<ZCQProtobufSerializer>();
  std::shared_ptr<platform::companionsync::SYService> service_;
  std::shared_ptr<platform::pairedsync::PSYSyncCoordinator> coordinator_;
  std::shared_ptr<platform::pairedsync::PSYServiceSyncSession> coordinatorSession_;
  std::shared_ptr<toolkit::ZDTMessaging> messaging_;
  std::shared_ptr<platform::messaging::peer::Endpoint<ZCQMutationProtocol>> mutations_;

  std::optional<ZCQPairing> pairing_;
  std::shared_ptr<ZCQRecordMap> map_;
  std::shared_ptr<ZCQSeenMap> seenMap_;
  std::shared_ptr<toolkit::ZDTSQKeyValueStore> tiny_;
  std::shared_ptr<ZCQStatusReporter> statusReporter_;
  std::shared_ptr<platform::launch::BackgroundActivity> retryActivity_;
  std::shared_ptr<ZCQProgressLiar> liar_;
  std::shared_ptr<ZCQPreferencesObserver> preferences_;

  // The busy state of a multi-part save by another client, and a change that waits for it.
  bool multiSaveBusy_ = false;
  bool hasDeferredChanges_ = false;  // refused while the coordinator's session ran
  bool pendingChanges_ = false;
  std::shared_ptr<platform::dispatch::TimerSource> multiSaveTimer_;
  // The next sending delta carries the nightly set; this session carries it.
  bool isNightlySync_ = false;
  bool sendingNightly_ = false;
  // Default calendars sent in this session, stored once it succeeded.
  std::optional<std::string> sentDefaultEventCalendar_, sentDefaultTaskCalendar_;

  // The sending session's records, in order, and those not yet acknowledged.
  std::vector<ZCQOutgoing> outgoing_;
  std::size_t cursor_ = 0;
  std::map<const platform::companionsync::SYChange*, std::size_t> unacknowledged_;
  std::optional<std::int64_t> targetSequence_;
  std::optional<toolkit::ZDTPerf> sessionStart_;
  double sessionStartTime_ = 0;
  bool sendingReset_ = false;
  // A reset was asked of the framework and its session has not begun.
  bool resetAsked_ = false;
  bool resetAfterThis_ = false;
  // Acknowledgements of the sending session that the record map could not take.
  std::optional<platform::Error> unrecorded_;
  std::vector<std::pair<std::string, std::shared_ptr<const ZCQPBProtoBuffMessage>>> heldMutations_;
};

}  // namespace calendarsync
