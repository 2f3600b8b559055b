// The saga transactions that stand on the slip alone: the three that do nothing and the
// four that talk to the wrist device through the registry's messaging links, plus the
// table of every transaction class this build can run.
//
// Each begin call ends with exactly one completion, submitted to the slip's queue after
// the begin call has returned; failure is an error appended to the entry's errors before
// it. The links are reached through the small interfaces below, under the service names
// the migration registry binds them to.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "daemons/registry/workflows/KXRoutingSlip.h"
#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

namespace quellind::workflows {

// Service names.
inline constexpr const char* kKXServiceRemoteObjectCloud = "ZRRemoteObjectCloud";
inline constexpr const char* kKXServiceRemoteObjectClassD = "ZRRemoteObjectClassD";
inline constexpr const char* kKXServiceWaitForWatchCompletion = "KXSagaServiceNameWaitForWatchCompletion";

// Operand names.
inline constexpr const char* kKXOperandRVXDeviceIdentifier = "rvxDeviceIdentifier";
inline constexpr const char* kKXOperandSindralID = "sindralID";
inline constexpr const char* kKXOperandAdvertisedName = "advertisedName";

// The error domain of the cloud link's own send failures.
inline constexpr const char* kKXRemoteObjectCloudErrorDomain = "com.orvek.veskregistry.ZRRemoteObjectCloud";

inline constexpr const char* kKXRequestMigrationErrorDomain = "com.orvek.veskregistry.saga.KXSagaTransactionRequestMigration";
inline constexpr const char* kKXWaitForWatchCompletionErrorDomain =
    "com.orvek.veskregistry.saga.KXSagaTransactionWaitForWatchCompletionErrorDomain";
inline constexpr const char* kKXNotifyCompanionOfCompletionErrorDomain =
    "com.orvek.veskregistry.saga.KXSagaTransactionNotifyCompanionOfCompletionErrorDomain";

// Posted in the process by the migrator once it has recorded the wrist device's report.
inline constexpr const char* kKXMigrationCompletionRequestNotification =
    "KXSagaTransactionMigrationCompletionRequestNotification";

// How long the wait for the wrist device's report lasts.
inline constexpr double kKXWatchCompletionTimeout = 300.0;
// The class-D link gives up on its send after 60 s; this bounds the wait for its answer
// should it never come.
inline constexpr double kKXCompletionSendTimeout = 90.0;

// The cloud link, as the request transactions use it.
class KXCloudMigrationSender {
 public:
  using SentBlock = std::function<void(const std::optional<platform::Error>& error)>;
  virtual ~KXCloudMigrationSender() = default;
  virtual void sendMigrationRequestToDestinations(const std::set<std::string>& destinations, bool shouldCancel,
                                                  SentBlock sentBlock) = 0;
  virtual void sendMigratedAwayToDestination(const std::string& destination, const std::string& advertisedName,
                                             SentBlock sentBlock) = 0;
};

// The class-D link: `sent` learns whether the completion record left without error.
class KXMigrationCompletionSender {
 public:
  virtual ~KXMigrationCompletionSender() = default;
  virtual void sendMigrationCompletionWithStatus(std::uint64_t status, const platform::Uuid& toRVXBTUUID,
                                                 std::function<void(bool sent)> done) = 0;
  // Has the messaging service deliver again what it holds for the default paired device.
  virtual void redeliverMessages() = 0;
};

// The migrator, as the keeper of the wrist device's report: true once it came, with the
// error it recorded for a failed migration.
class KXWaitForWatchCompletionService {
 public:
  virtual ~KXWaitForWatchCompletionService() = default;
  virtual bool getWatchMigrationCompletionStatus(std::optional<platform::Error>& error) = 0;
};

// In-process notifications by name, for the migrator's completion notice.
class KXNotificationCenter {
 public:
  using Token = std::uint64_t;
  static KXNotificationCenter& shared();
  Token addObserver(const std::string& name, std::function<void()> action);
  void removeObserver(Token token);
  // Calls the observers of the name, on the caller's thread.
  void post(const std::string& name);
  std::size_t observerCount(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  Token next_ = 1;
  std::map<Token, std::pair<std::string, std::shared_ptr<std::function<void()>>>> observers_;
};

// A step whose rollback has nothing to undo: it completes at once.
class KXNothingToUndoTransaction : public KXTransaction {
 public:
  void beginRollback(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr&) override { completeLater(entry); }
};

// Forward and rollback both complete at once, touching nothing.
class KXQuietTransaction : public KXNothingToUndoTransaction {
 public:
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr&) override { completeLater(entry); }
};

class KXSagaTransactionWaitForSyncToStart final : public KXQuietTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionWaitForSyncToStart";
  std::string_view className() const override { return kClassName; }
};

class KXSagaTransactionClearAppData final : public KXQuietTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionClearAppData";
  std::string_view className() const override { return kClassName; }
};

// Asks the wrist device, through the cloud link, to migrate to this phone. It does not
// wait for the message to leave: a success queued before the send normally ends it, and a
// send error counts only when it is reported first.
class KXSagaTransactionRequestMigration final : public KXNothingToUndoTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionRequestMigration";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }
};

// Waits for the wrist device's migration-completion report, for at most 300 s.
class KXSagaTransactionWaitForWatchCompletion final : public KXNothingToUndoTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionWaitForWatchCompletion";
  // The queue the time-out timer lives on and the one-completion token is kept on: the
  // main queue unless a test gives another. Never the slip's queue.
  static void setTimerQueueForTesting(std::shared_ptr<platform::dispatch::Queue> queue);

  ~KXSagaTransactionWaitForWatchCompletion() override;
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }

 private:
  void watchMigrationNotification();
  void watchTimedOut();
  bool firstToCleanup();

  KXRoutingSlipEntryPtr entry_;
  std::shared_ptr<KXWaitForWatchCompletionService> completionService_;
  std::shared_ptr<platform::dispatch::TimerSource> timer_;  // touched on the timer queue only
  std::shared_ptr<platform::dispatch::Queue> timerQueue_;
  std::optional<KXNotificationCenter::Token> observer_;
};

// Tells the wrist device over the class-D link that the migration ended (status 0).
class KXSagaTransactionNotifyCompanionOfCompletion final : public KXNothingToUndoTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionNotifyCompanionOfCompletion";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }
};

// Tells the old phone's destination that the wrist device moved away; never fails.
class KXSagaTransactionRequestUnpair final : public KXNothingToUndoTransaction {
 public:
  static constexpr const char* kClassName = "KXSagaTransactionRequestUnpair";
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) override;
  std::string_view className() const override { return kClassName; }
};

// The workflows' own transaction classes, by archived name. The migration's table
// (KXMigrationTransactionClasses) adds the steps that live in libraries above this one.
const KXTransactionClassTable& KXBuiltInTransactionClasses();

}  // namespace quellind::workflows
