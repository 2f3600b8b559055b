// The delegates of quivard's framework sessions and the progress they report.
//
// Contract:
// - A reporter belongs to the coordinator session its framework session serves, or to
//   none (a delta a change notice started while an initial sync waits reports nowhere).
//   It answers that coordinator session once: complete when the framework session
//   succeeded, failed with the session's error otherwise; after a lost collision nothing,
//   since the retried session reports instead. Progress never claims completion early.
// - The streaming engine (CTVVorlaskSession) walks the store and the shadow on worker
//   threads of its own (a few readers, each with a store connection of its own, read,
//   decode and encode what changed straight to its record's bytes, a page each; one thread
//   compares in the store's order and hands over batches of 50) while the framework sends
//   what is ahead (at most 40 batches wait), and writes the shadow only for what the wrist
//   device acknowledged. The comparing thread stamps each record with its packet number
//   as it hands the batch over, so the numbers follow the order of sending. The framework's
//   queue only hands over and hears acknowledgements: looking the acknowledged records up,
//   writing them into the shadow and the batches' log lines happen behind it, on a serial
//   queue of the session, in the order they came, drained before the session's end is told.
// - The change-set engine (CTVFileSession) sends a change set worked out before the
//   session began; its shadow already records it, so only a full sync follows a failure. Neither side ever waits without bound: every wait gives up
//   once the session ended, whatever its outcome.
// - Records the wrist device sends are not applied on the phone; a reset it asks for
//   forgets the shadows only.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "daemons/contacts-sync/Source/CTVSyncController.h"
#include "platform/companion-sync/SYService.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/Source.h"
#include "platform/launch/Transaction.h"
#include "platform/paired-sync/PSYSyncCoordinator.h"

namespace contactssync {

class CTVProgressReporter {
 public:
  explicit CTVProgressReporter(std::shared_ptr<platform::pairedsync::PSYServiceSyncSession> session);
  virtual ~CTVProgressReporter() = default;
  std::shared_ptr<platform::pairedsync::PSYServiceSyncSession> session() const;
  // A coordinator session that began while this reporter's framework session already did
  // its work: it answers that one. False when it serves one already.
  bool bind(std::shared_ptr<platform::pairedsync::PSYServiceSyncSession> session);
  // notify false (a lost collision): nothing now, a later call may still complete.
  virtual void doneForRealNotifyingPairedSync(bool notify, const std::optional<platform::Error>& error = std::nullopt);
  bool calledDidComplete() const { return calledDidComplete_; }
  virtual void pause() {}
  virtual void resume() {}
  // Progress from 0 to 1 as the engine measures it; 1 itself is left to the completion.
  virtual void bearWitness(double progress);

 private:
  std::shared_ptr<platform::pairedsync::PSYServiceSyncSession> session_;
  mutable std::mutex mutex_;
  std::atomic<bool> calledDidComplete_{false};
  double start_;
  double lastProgress_ = 0;
  double lastReported_ = -1;
};

// The change-set engine's reporter: it cannot measure progress, so a one-second timer moves
// the shown fraction on at about 7 changes a second (at most 300 s for the whole set, about
// 5 s for an empty one). The estimate stops short of the end; only the session's real end
// declares completion, so the coordinator never hears of a sync that may still fail.
class CTVProgressLiar final : public CTVProgressReporter, public std::enable_shared_from_this<CTVProgressLiar> {
 public:
  explicit CTVProgressLiar(std::shared_ptr<platform::pairedsync::PSYServiceSyncSession> session,
                           std::shared_ptr<platform::dispatch::Queue> queue = platform::dispatch::Queue::main());
  ~CTVProgressLiar() override;
  void setCount(double count);
  double count() const { return count_; }
  double deltaComplete() const { return deltaComplete_; }
  void start();
  void pause() override { isPaused_ = true; }
  void resume() override { isPaused_ = false; }
  bool isPaused() const { return isPaused_; }
  // One step of the timer (public for tests); answers the fraction it reported, or nothing.
  std::optional<double> tick();
  // Stops the timer, then the reporter's own completion.
  void doneForRealNotifyingPairedSync(bool notify, const std::optional<platform::Error>& error = std::nullopt) override;
  void stop();

 private:
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::mutex timerMutex_;
  std::shared_ptr<platform::dispatch::TimerSource> timeToLie_;
  std::atomic<bool> isPaused_{false};
  double complete_ = 0;
  std::atomic<double> deltaComplete_{0.2};
  std::atomic<double> count_{0};
};

class CTVSyncSession : public platform::companionsync::SYSessionDelegate {
 public:
  explicit CTVSyncSession(std::shared_ptr<CTVSyncController> controller);
  std::shared_ptr<CTVProgressReporter> progressReporter() const;
  void setProgressReporter(std::shared_ptr<CTVProgressReporter> reporter);
  double start() const { return start_; }
  void setStart(double start) { start_ = start; }
  std::uint64_t count() const { return count_; }

  virtual void lateSetupForSession(const std::shared_ptr<platform::companionsync::SYSession>& session);
  platform::companionsync::SYChangeEnqueueResult syncSessionEnqueueChanges(
      const std::shared_ptr<platform::companionsync::SYSession>& session, const EnqueueBlock& enqueue,
      std::optional<platform::Error>* error) override;
  void resetDataStoreForSyncSession(const std::shared_ptr<platform::companionsync::SYSession>& session,
                                    ResetCompletion completion) override;
  void syncSessionApplyChanges(const std::shared_ptr<platform::companionsync::SYSession>& session,
                               const std::vector<std::shared_ptr<platform::companionsync::SYChange>>& changes,
                               ApplyCompletion completion) override;
  void syncSessionDidEndWithError(const std::shared_ptr<platform::companionsync::SYSession>& session,
                                  const std::optional<platform::Error>& error) override;
  // The encoding chosen at late set-up.
  const std::string& encoding() const { return encoding_; }
  // Off: the session's end is declared to the coordinator by declareEnd(), which the owner
  // calls once it has recorded the outcome (so a process ended in between never believes a
  // sync the coordinator heard of as done had failed).
  void setDeclaresEndItself(bool itself) { declaresEndItself_ = itself; }
  // Complete, or failed with the error; nothing after a lost collision (a new session follows).
  void declareEnd(const std::optional<platform::Error>& error);
  // The session's outcome: the framework's error, or the one the session found at its end
  // (what the wrist device acknowledged did not reach the disk).
  std::optional<platform::Error> outcome(const std::optional<platform::Error>& error) const {
    return error ? error : endFailure_;
  }

 protected:
  bool isFirstEnqueue_ = true;
  std::shared_ptr<platform::launch::Transaction> keepAliveTransaction_;
  std::shared_ptr<CTVSyncController> syncController_;
  mutable std::mutex reporterMutex_;
  std::shared_ptr<CTVProgressReporter> progressReporter_;
  double start_ = 0;
  std::atomic<std::uint64_t> count_{0};
  std::string encoding_ = "vCard";
  bool declaresEndItself_ = true;
  std::optional<platform::Error> endFailure_;
};

// The change-set engine: sends a change set the controller worked out (and wrote into the
// shadows) before the session began, at most ten objects per call. Since the shadows then
// record what was handed over rather than what arrived, a session that does not succeed
// leaves only a full sync to run next.
class CTVFileSession final : public CTVSyncSession {
 public:
  using CTVSyncSession::CTVSyncSession;
  void setChangeSet(std::shared_ptr<CTVChangeSet> changes) { changeSet_ = std::move(changes); }
  const std::shared_ptr<CTVChangeSet>& changeSet() const { return changeSet_; }
  std::size_t pending() const { return changes_.size(); }
  void lateSetupForSession(const std::shared_ptr<platform::companionsync::SYSession>& session) override;
  platform::companionsync::SYChangeEnqueueResult syncSessionEnqueueChanges(
      const std::shared_ptr<platform::companionsync::SYSession>& session, const EnqueueBlock& enqueue,
      std::optional<platform::Error>* error) override;

 private:
  void loadChanges(CTVChangeSet& changes);
  std::shared_ptr<CTVChangeSet> changeSet_;
  std::deque<std::shared_ptr<CTVDiffableObject>> changes_;
};

class CTVVorlaskSession final : public CTVSyncSession, public std::enable_shared_from_this<CTVVorlaskSession> {
 public:
  using CTVSyncSession::CTVSyncSession;
  ~CTVVorlaskSession() override;
  void lateSetupForSession(const std::shared_ptr<platform::companionsync::SYSession>& session) override;
  platform::companionsync::SYChangeEnqueueResult syncSessionEnqueueChanges(
      const std::shared_ptr<platform::companionsync::SYSession>& session, const EnqueueBlock& enqueue,
      std::optional<platform::Error>* error) override;
  void syncSessionSuccessfullySynced(const std::shared_ptr<platform::companionsync::SYSession>& session,
                                     const std::vector<std::shared_ptr<platform::companionsync::SYChange>>& changes) override;
  void syncSessionDidEndWithError(const std::shared_ptr<platform::companionsync::SYSession>& session,
                                  const std::optional<platform::Error>& error) override;

 private:
  struct Exchange;
  static void batchSupplier(std::shared_ptr<Exchange> exchange, std::shared_ptr<CTVSyncController> controller,
                            std::shared_ptr<CTVProgressReporter> reporter);
  std::shared_ptr<Exchange> exchange_;
  // Work the framework's queue need not wait for, in the order it came: the look-up of what
  // the wrist device acknowledged and its shadow write (so the shadow is written in the order
  // of the acknowledgements, each in one transaction), and the log lines of the batches
  // handed over. Drained before the session's end is told to anyone.
  std::shared_ptr<platform::dispatch::Queue> behind_ = platform::dispatch::Queue::serial("CTVVorlaskSession.behind");
  // What was offered but not taken (a full message), offered first next time.
  std::deque<std::shared_ptr<CTVDiffableObject>> leftover_;
  bool favoritesHanded_ = false;
};

}  // namespace contactssync
