// The routing slip: a workflow run as a saga of named entries, one transaction at a time,
// first entry first. When a step leaves errors on its entry (or the user cancelled), the
// slip turns back and rolls back the entries before it, newest first, down to the first.
// After every change of its index or state it asks its owner to archive it, so that after
// a daemon restart the owner can read it back and resume it (as a rollback when errors
// were recorded).
//
// Contract:
// - Everything runs on the slip's serial queue (never the main queue): the owner calls
//   resumeWithServiceRegistry() there, each step starts in its own block there, and
//   transactions complete there.
// - A step reports failure only through its entry's errors.
// - The entry that failed is not rolled back; its transaction undoes its own partial work.
// - Transaction classes come only from the class table the slip is given; an archived
//   name that the table does not hold fails that entry (error kKXRoutingSlipErrorUnknownClass)
//   and the slip rolls back from there instead of waiting for ever.
// - A completion from a transaction that is not the running one (a second completion of
//   the same run, a late one) is ignored.
// - When the owner cannot archive the slip, the slip stops where it is: it starts no
//   further step and tells its delegate. What is on disk then is the last state that
//   was archived, which the owner resumes as a rollback after a restart.
// - A new slip (not one read back) runs the entries whose class cannot roll back after
//   every entry whose class can, each group in the order given, so that nothing that can
//   still fail follows a step that cannot be undone.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemons/registry/workflows/KXSagaOperand.h"
#include "platform/base/Archive.h"
#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Transaction.h"

namespace quellind::workflows {

class KXRoutingSlip;
class KXRoutingSlipEntry;
class KXTransaction;
using KXRoutingSlipPtr = std::shared_ptr<KXRoutingSlip>;
using KXRoutingSlipEntryPtr = std::shared_ptr<KXRoutingSlipEntry>;
using KXTransactionPtr = std::shared_ptr<KXTransaction>;

inline constexpr const char* kKXRoutingSlipErrorDomain = "com.orvek.veskregistry.ep.KXRoutingSlip";
inline constexpr std::int64_t kKXRoutingSlipErrorCancelled = 1;     // "transaction cancelled"
inline constexpr std::int64_t kKXRoutingSlipErrorUnknownClass = 2;  // class not in this build

// Service name to collaborator. Services are held as shared pointers of their own type;
// service<T>() answers none for a missing name or another type.
class KXServiceRegistry {
 public:
  virtual ~KXServiceRegistry() = default;
  virtual std::any serviceForName(std::string_view name) const = 0;

  template <typename T>
  std::shared_ptr<T> service(std::string_view name) const {
    auto found = serviceForName(name);
    if (auto* typed = std::any_cast<std::shared_ptr<T>>(&found)) return *typed;
    return nullptr;
  }
};
using KXServiceRegistryPtr = std::shared_ptr<KXServiceRegistry>;

class KXStaticServiceRegistry final : public KXServiceRegistry {
 public:
  // A later call with the same name replaces the service.
  template <typename T>
  void addService(std::shared_ptr<T> service, std::string name) {
    services_[std::move(name)] = std::move(service);
  }
  std::any serviceForName(std::string_view name) const override;

 private:
  std::map<std::string, std::any, std::less<>> services_;
};

class KXTransactionDelegate {
 public:
  virtual ~KXTransactionDelegate() = default;
  virtual void transactionDidComplete(const KXTransactionPtr& transaction) = 0;
};

// One kind of step. Each begin call ends with exactly one completion, made on the slip's
// queue after the begin call has returned.
class KXTransaction : public std::enable_shared_from_this<KXTransaction> {
 public:
  virtual ~KXTransaction() = default;
  virtual void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) = 0;
  virtual void beginRollback(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr& registry) = 0;
  virtual std::string_view className() const = 0;

  std::shared_ptr<KXTransactionDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<KXTransactionDelegate> delegate) { delegate_ = std::move(delegate); }

 protected:
  // Tells the delegate that this run has ended.
  void complete();
  // Submits complete() to the entry's queue.
  void completeLater(const KXRoutingSlipEntryPtr& entry);

 private:
  std::weak_ptr<KXTransactionDelegate> delegate_;
};

// A transaction class: its archived name, whether it can undo its work, how to make one.
struct KXTransactionClass {
  std::string name;
  bool canRollback = true;
  std::function<KXTransactionPtr()> make;
};

// The only classes a slip will make transactions of. Archived names are looked up here
// and nowhere else.
class KXTransactionClassTable {
 public:
  KXTransactionClassTable() = default;
  KXTransactionClassTable(std::initializer_list<KXTransactionClass> classes);
  void add(KXTransactionClass transactionClass);
  const KXTransactionClass* find(std::string_view name) const;

 private:
  std::map<std::string, std::shared_ptr<const KXTransactionClass>, std::less<>> classes_;
};

class KXRoutingSlipEntry final : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = "KXRoutingSlipEntry";
  using Operands = std::map<std::string, KXSagaOperandPtr, std::less<>>;

  KXRoutingSlipEntry(std::string name, std::string transactionClassName, Operands operands);

  const std::string& name() const { return name_; }
  const std::string& transactionClassName() const { return transactionClassName_; }
  // None until the slip resolved the name against its table, or when the table lacks it.
  const KXTransactionClass* transactionClass() const { return transactionClass_; }
  Operands& operands() { return operands_; }
  const Operands& operands() const { return operands_; }
  std::vector<platform::Error>& errors() { return errors_; }
  const std::vector<platform::Error>& errors() const { return errors_; }

  std::shared_ptr<KXRoutingSlip> routingSlip() const { return slip_.lock(); }
  void setRoutingSlip(const std::weak_ptr<KXRoutingSlip>& slip);
  std::shared_ptr<platform::dispatch::Queue> queue() const;

  // The value of the named operand, or nothing.
  KXOperandValue operator[](std::string_view operandName) const { return valueOfOperand(operandName, 0); }
  KXOperandValue valueOfOperand(std::string_view operandName, int depth) const;
  std::optional<std::string> stringOperand(std::string_view operandName) const;
  std::optional<platform::Uuid> uuidOperand(std::string_view operandName) const;
  // A number's boolean value; an absent operand reads as false.
  bool boolOperand(std::string_view operandName) const;
  KXDiffPtr diffOperand(std::string_view operandName) const;

  // Publishes or replaces an operand of this entry; nullptr removes it.
  void setOperand(const std::string& operandName, KXSagaOperandPtr operand);

  // Asks the owning slip to have itself archived; false when that failed.
  bool persist();
  KXTransactionPtr newTransaction() const;
  std::string description() const;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<KXRoutingSlipEntry> initWithCoder(platform::archive::KeyedUnarchiver& coder);

 private:
  friend class KXRoutingSlip;
  std::string name_;
  std::string transactionClassName_;
  const KXTransactionClass* transactionClass_ = nullptr;
  Operands operands_;
  std::vector<platform::Error> errors_;
  std::weak_ptr<KXRoutingSlip> slip_;
};

class KXRoutingSlipDelegate {
 public:
  virtual ~KXRoutingSlipDelegate() = default;
  // Archive the slip now; answer false when it could not be written.
  virtual bool routingSlipRequestsArchiving(KXRoutingSlip& slip) = 0;
  virtual void routingSlipEntryDidCompleteTransaction(KXRoutingSlip& slip, const KXRoutingSlipEntryPtr& entry) = 0;
  virtual void routingSlipEntryDidCompleteRollback(KXRoutingSlip& slip, const KXRoutingSlipEntryPtr& entry) = 0;
  // The slip could not be archived and stopped without running further steps.
  virtual void routingSlipDidStop(KXRoutingSlip& slip) = 0;
};

// The progress the owner shows: total and completed units, and whether the user may
// still cancel (and has).
class KXProgress {
 public:
  std::int64_t totalUnitCount = 0;
  std::int64_t completedUnitCount = 0;
  bool cancellable = true;
  bool cancelled = false;
  void cancel() { cancelled = true; }
};

enum KXRoutingSlipState : std::uint64_t {
  KXRoutingSlipStateNotStarted = 0,
  KXRoutingSlipStateInProcess = 1,
  KXRoutingSlipStateCompleted = 2,
};
const char* KXRoutingSlipStateName(std::uint64_t state);

// One request metric per step: request type, duration in seconds, return code (1 when
// the step left errors or the slip was failing).
using KXRequestMetricHandler = std::function<void(const std::string& requestType, double seconds, int returnCode)>;

// Nanoseconds from clock ticks with a timebase; 0 for a zero denominator.
std::uint64_t KXTicksToNanoseconds(std::uint64_t ticks, std::uint32_t numerator, std::uint32_t denominator);

class KXRoutingSlip final : public platform::archive::Codable,
                            public KXTransactionDelegate,
                            public std::enable_shared_from_this<KXRoutingSlip> {
 public:
  static constexpr const char* kClassName = "KXRoutingSlip";
  // Bounds of a slip read back: the longest workflow has 17 entries, and an archive of
  // that slip is a few KiB. A slip beyond either is refused as damaged, before its
  // entries are made (an archive of a million entries would otherwise cost seconds and
  // hundreds of MB at every start).
  static constexpr std::size_t kMaxEntries = 64;
  static constexpr std::size_t kMaxArchiveBytes = 1024 * 1024;

  // A new slip over the entries, with their classes taken from the table (see the
  // ordering rule above).
  static KXRoutingSlipPtr create(std::vector<KXRoutingSlipEntryPtr> entries, const KXTransactionClassTable& classes);
  // A slip read back from its archive, in its archived order. An archive over
  // kMaxArchiveBytes, or a slip of more than kMaxEntries entries, is an error.
  static platform::Result<KXRoutingSlipPtr> fromArchive(const platform::Data& archive,
                                                         const KXTransactionClassTable& classes);
  platform::Result<platform::Data> archivedData() const;

  const std::vector<KXRoutingSlipEntryPtr>& entries() const { return entries_; }
  KXRoutingSlipEntryPtr operator[](std::string_view name) const;
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  std::int64_t transactionIndex() const { return transactionIndex_; }
  std::uint64_t state() const { return state_; }
  bool didFail() const { return didFail_; }
  bool stopped() const { return stopped_; }
  KXRoutingSlipEntryPtr currentEntry() const;
  const KXTransactionPtr& runningTransaction() const { return transaction_; }
  std::size_t transactionReferenceCount() const { return transactionReferences_.size(); }

  void setDelegate(std::weak_ptr<KXRoutingSlipDelegate> delegate) { delegate_ = std::move(delegate); }
  void setProgress(std::shared_ptr<KXProgress> progress) { progress_ = std::move(progress); }
  const std::shared_ptr<KXProgress>& progress() const { return progress_; }
  void setQueue(std::shared_ptr<platform::dispatch::Queue> queue) { queue_ = std::move(queue); }
  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }
  void setRequestMetricHandler(KXRequestMetricHandler handler) { metricHandler_ = std::move(handler); }

  // Starts or continues the slip; once per process life, on the slip's queue, after the
  // queue, delegate and progress are set.
  void resumeWithServiceRegistry(KXServiceRegistryPtr registry);
  void transactionDidComplete(const KXTransactionPtr& transaction) override;

  // False when the owner could not archive the slip (which then stops).
  bool persist();
  void printDescription() const;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<KXRoutingSlip> initWithCoder(platform::archive::KeyedUnarchiver& coder);

  explicit KXRoutingSlip(std::vector<KXRoutingSlipEntryPtr> entries);

 private:
  void adoptEntries(const KXTransactionClassTable& classes);
  void resume();
  KXTransactionPtr currentTransaction();
  void setTransactionIndex(std::int64_t index);
  void setState(std::uint64_t state);
  bool incrementCurrentTransactionIndex();
  bool decrementCurrentTransactionIndex();
  bool updateCurrentTransactionIndex();
  void stop();
  void startMeasurement(std::string requestType);
  void submitMeasurement(int returnCode);

  std::vector<KXRoutingSlipEntryPtr> entries_;
  std::map<std::string, KXRoutingSlipEntryPtr, std::less<>> entryMap_;
  std::int64_t transactionIndex_ = 0;
  std::uint64_t state_ = KXRoutingSlipStateNotStarted;
  bool didFail_ = false;
  bool stopped_ = false;
  KXTransactionPtr transaction_;
  std::map<std::int64_t, KXTransactionPtr> transactionReferences_;
  std::weak_ptr<KXRoutingSlipDelegate> delegate_;
  std::shared_ptr<KXProgress> progress_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  KXServiceRegistryPtr serviceRegistry_;
  bool progressUpdatedForRollback_ = false;
  std::string requestType_;
  std::int64_t startNanoseconds_ = 0;
  bool submitted_ = true;
  KXRequestMetricHandler metricHandler_;
  std::shared_ptr<platform::launch::Transaction> osTransaction_;
};

}  // namespace quellind::workflows
