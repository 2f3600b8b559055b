/*
 * Runs a list of entries as a resumable chain of asynchronous steps, forwards until one leaves an
 * error, then backwards to the first. resume() takes the transaction at the current index and
 * queues its begin call; transactionDidComplete() reads the entry's errors, moves the index by one
 * and calls resume() again until no index is left. Index and state changes are archived through
 * the delegate before the next step is queued, and a refusal sets stopped_, which the driving code
 * tests. Class pointers and slip links are not archived, so adoptEntries() sets them on new and
 * restored slips alike.
 */
#include "daemons/registry/workflows/KXRoutingSlip.h"

#include <algorithm>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/dispatch/Clock.h"

namespace quellind::workflows {

namespace archive = platform::archive;
using platform::Error;

namespace {

// Stands in for an entry whose archived class this build does not have: it fails the
// entry in either direction, so the slip rolls back instead of waiting on a step that
// can never start.
class KXMissingTransaction final : public KXTransaction {
 public:
  void beginTransaction(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr&) override { fail(entry); }
  void beginRollback(const KXRoutingSlipEntryPtr& entry, const KXServiceRegistryPtr&) override { fail(entry); }
  std::string_view className() const override { return "KXMissingTransaction"; }

 private:
  // The error is archived before the completion is queued, so a restart in between still finds it.
  // The result of persist() needs no test here: a refusal sets stopped_ on the slip, which
  // transactionDidComplete() checks.
  void fail(const KXRoutingSlipEntryPtr& entry) {
    entry->errors().push_back(Error::withDescription(kKXRoutingSlipErrorDomain, kKXRoutingSlipErrorUnknownClass,
                                                     "unknown transaction class " + entry->transactionClassName()));
    entry->persist();
    completeLater(entry);
  }
};

}  // namespace

// ---- services and transactions ----

std::any KXStaticServiceRegistry::serviceForName(std::string_view name) const {
  auto found = services_.find(name);
  return found == services_.end() ? std::any() : found->second;
}

void KXTransaction::complete() {
  if (auto delegate = delegate_.lock()) delegate->transactionDidComplete(shared_from_this());
}

void KXTransaction::completeLater(const KXRoutingSlipEntryPtr& entry) {
  auto queue = entry->queue();
  if (!queue) return;
  queue->async([self = shared_from_this()] { self->complete(); });
}

KXTransactionClassTable::KXTransactionClassTable(std::initializer_list<KXTransactionClass> classes) {
  for (const auto& transactionClass : classes) add(transactionClass);
}

// The name is copied first because an assignment evaluates its right side before its left, and the
// move there would already have taken it. Adding a name again destroys the class held before.
// Entries keep raw pointers from find(), so the table must outlive its slips and their classes
// must not be replaced meanwhile.
void KXTransactionClassTable::add(KXTransactionClass transactionClass) {
  auto name = transactionClass.name;
  classes_[name] = std::make_shared<const KXTransactionClass>(std::move(transactionClass));
}

const KXTransactionClass* KXTransactionClassTable::find(std::string_view name) const {
  auto found = classes_.find(name);
  return found == classes_.end() ? nullptr : found->second.get();
}

// ---- entries ----

KXRoutingSlipEntry::KXRoutingSlipEntry(std::string name, std::string transactionClassName, Operands operands)
    : name_(std::move(name)), transactionClassName_(std::move(transactionClassName)), operands_(std::move(operands)) {}

void KXRoutingSlipEntry::setRoutingSlip(const std::weak_ptr<KXRoutingSlip>& slip) {
  slip_ = slip;
  for (auto& [name, operand] : operands_) {
    if (operand) operand->setRoutingSlip(slip);
  }
}

std::shared_ptr<platform::dispatch::Queue> KXRoutingSlipEntry::queue() const {
  auto slip = slip_.lock();
  return slip ? slip->queue() : nullptr;
}

KXOperandValue KXRoutingSlipEntry::valueOfOperand(std::string_view operandName, int depth) const {
  auto found = operands_.find(operandName);
  if (found == operands_.end() || !found->second) return std::monostate{};
  return found->second->valueAtDepth(depth);
}

std::optional<std::string> KXRoutingSlipEntry::stringOperand(std::string_view operandName) const {
  auto value = (*this)[operandName];
  if (auto* string = std::get_if<std::string>(&value)) return *string;
  return std::nullopt;
}

std::optional<platform::Uuid> KXRoutingSlipEntry::uuidOperand(std::string_view operandName) const {
  auto value = (*this)[operandName];
  if (auto* uuid = std::get_if<platform::Uuid>(&value)) return *uuid;
  return std::nullopt;
}

// A value that does not read as a boolean is tried as a real number: 0.0 gives false, 0.5 gives
// true. An operand of another type gives false, just like an absent one.
bool KXRoutingSlipEntry::boolOperand(std::string_view operandName) const {
  auto value = (*this)[operandName];
  auto* number = std::get_if<platform::Value>(&value);
  if (!number) return false;
  if (auto flag = number->asBool()) return *flag;
  if (auto real = number->asDouble()) return *real != 0.0;
  return false;
}

KXDiffPtr KXRoutingSlipEntry::diffOperand(std::string_view operandName) const {
  auto value = (*this)[operandName];
  if (auto* diff = std::get_if<KXDiffPtr>(&value)) return *diff;
  return nullptr;
}

// Changes the entry in memory only; the operand reaches the archive with the next persist().
void KXRoutingSlipEntry::setOperand(const std::string& operandName, KXSagaOperandPtr operand) {
  if (!operand) {
    operands_.erase(operandName);
    return;
  }
  operand->setRoutingSlip(slip_);
  operands_[operandName] = std::move(operand);
}

bool KXRoutingSlipEntry::persist() {
  auto slip = slip_.lock();
  return slip && slip->persist();
}

// Never answers null: a name without a class, a class without a maker and a maker that returns
// nothing all give a KXMissingTransaction. currentTransaction() relies on this when it sets the
// delegate without a test.
KXTransactionPtr KXRoutingSlipEntry::newTransaction() const {
  if (!transactionClass_ || !transactionClass_->make) return std::make_shared<KXMissingTransaction>();
  auto transaction = transactionClass_->make();
  return transaction ? transaction : std::make_shared<KXMissingTransaction>();
}

std::string KXRoutingSlipEntry::description() const {
  std::string operands = "{";
  for (const auto& [name, operand] : operands_) {
    if (operands.size() > 1) operands += ", ";
    operands += name + " = " + (operand ? operand->description() : "(null)");
  }
  operands += "}";
  std::string errors = "(";
  for (const auto& error : errors_) {
    if (errors.size() > 1) errors += ", ";
    errors += error.description();
  }
  errors += ")";
  return std::string(kClassName) + ": " + transactionClassName_ + " " + name_ + "(" + operands + ") " + errors;
}

void KXRoutingSlipEntry::encodeWithCoder(archive::KeyedArchiver& coder) const {
  coder.encodeString("name", name_);
  coder.encodeDictionaryOfObjects("operands", operands_);
  coder.encodeString("transactionClassName", transactionClassName_);
  platform::Array errors;
  for (const auto& error : errors_) errors.push_back(error.toValue());
  coder.encodeValue("errors", platform::Value(std::move(errors)));
}

// An entry without a name or class name is refused, while missing operands read as an empty map.
// The errors have to come back because resumeWithServiceRegistry() takes the slip's direction from
// them.
std::shared_ptr<KXRoutingSlipEntry> KXRoutingSlipEntry::initWithCoder(archive::KeyedUnarchiver& coder) {
  auto name = coder.decodeStringForKey("name");
  auto className = coder.decodeStringForKey("transactionClassName");
  if (!name || !className) return nullptr;
  Operands operands;
  if (auto decoded = coder.decodeDictionaryOfObjectsOfClasses<KXSagaOperand>("operands", KXSagaOperandClasses())) {
    for (auto& [key, operand] : *decoded) operands.emplace(key, std::move(operand));
  }
  auto entry = std::make_shared<KXRoutingSlipEntry>(std::move(*name), std::move(*className), std::move(operands));
  auto errors = coder.decodeValueForKey("errors");
  if (errors.isArray()) {
    for (const auto& value : *errors.asArray()) {
      if (auto error = Error::fromValue(value)) entry->errors_.push_back(std::move(*error));
    }
  }
  return entry;
}

// ---- the slip ----

const char* KXRoutingSlipStateName(std::uint64_t state) {
  switch (state) {
    case KXRoutingSlipStateNotStarted: return "KXRoutingSlipStateNotStarted";
    case KXRoutingSlipStateInProcess: return "KXRoutingSlipStateInProcess";
    case KXRoutingSlipStateCompleted: return "KXRoutingSlipStateCompleted";
    default: return "unknown";
  }
}

// Multiplying first keeps the fraction: 24 ticks at 125/3 give 3000 / 3 = 1000, while dividing
// first would give 24 * 41 = 984. The product has to fit in 64 bits, as unsigned arithmetic wraps.
std::uint64_t KXTicksToNanoseconds(std::uint64_t ticks, std::uint32_t numerator, std::uint32_t denominator) {
  if (denominator == 0) return 0;
  return ticks * numerator / denominator;
}

KXRoutingSlip::KXRoutingSlip(std::vector<KXRoutingSlipEntryPtr> entries) : entries_(std::move(entries)) {}

// shared_from_this() needs a slip already owned by a shared_ptr, so this cannot be done in the
// constructor. The link to the slip is weak because the slip owns its entries, and a strong one
// would keep both alive for ever.
void KXRoutingSlip::adoptEntries(const KXTransactionClassTable& classes) {
  entryMap_.clear();
  std::weak_ptr<KXRoutingSlip> self = shared_from_this();
  for (auto& entry : entries_) {
    entry->transactionClass_ = classes.find(entry->transactionClassName_);
    entry->setRoutingSlip(self);
    entryMap_[entry->name_] = entry;  // a later entry of the same name wins
  }
}

KXRoutingSlipPtr KXRoutingSlip::create(std::vector<KXRoutingSlipEntryPtr> entries,
                                       const KXTransactionClassTable& classes) {
  std::erase(entries, nullptr);
  // A class the table lacks counts as able to roll back, so its entry sits in the first group and
  // fails before any step that cannot be undone has run. For A, X, B where only X cannot roll
  // back, the order becomes A, B, X.
  auto canRollback = [&](const KXRoutingSlipEntryPtr& entry) {
    const auto* transactionClass = classes.find(entry->transactionClassName());
    return !transactionClass || transactionClass->canRollback;
  };
  std::stable_partition(entries.begin(), entries.end(), canRollback);
  auto slip = std::make_shared<KXRoutingSlip>(std::move(entries));
  slip->adoptEntries(classes);
  return slip;
}

platform::Result<KXRoutingSlipPtr> KXRoutingSlip::fromArchive(const platform::Data& data,
                                                               const KXTransactionClassTable& classes) {
  if (data.size() > kMaxArchiveBytes) {
    return Error::withDescription(archive::kErrorDomain, archive::kErrorInvalidObject,
                                  "A routing slip archive of " + std::to_string(data.size()) + " bytes is over the limit of " +
                                      std::to_string(kMaxArchiveBytes));
  }
  auto decoded = archive::KeyedUnarchiver::unarchiveObjectOfClass<KXRoutingSlip>(data);
  if (!decoded.ok()) return decoded.error();
  auto slip = std::move(decoded).value();
  slip->adoptEntries(classes);
  return slip;
}

platform::Result<platform::Data> KXRoutingSlip::archivedData() const {
  return archive::KeyedArchiver::archivedData(*this);
}

void KXRoutingSlip::encodeWithCoder(archive::KeyedArchiver& coder) const {
  coder.encodeArrayOfObjects("entries", entries_);
  coder.encodeInt64("transactionIndex", transactionIndex_);
  coder.encodeBool("didFail", didFail_);
  coder.encodeUInt64("state", state_);
}

std::shared_ptr<KXRoutingSlip> KXRoutingSlip::initWithCoder(archive::KeyedUnarchiver& coder) {
  if (auto count = coder.countOfArrayForKey("entries"); count && *count > kMaxEntries) {
    coder.failWithError(Error::withDescription(archive::kErrorDomain, archive::kErrorInvalidObject,
                                               "A routing slip of " + std::to_string(*count) +
                                                   " entries is over the limit of " + std::to_string(kMaxEntries)));
    return nullptr;
  }
  auto entries = coder.decodeArrayOfObjectsOfClasses<KXRoutingSlipEntry>("entries", archive::ClassSet::of<KXRoutingSlipEntry>());
  if (!entries) return nullptr;
  auto slip = std::make_shared<KXRoutingSlip>(std::move(*entries));
  slip->transactionIndex_ = coder.decodeInt64ForKey("transactionIndex");
  slip->didFail_ = coder.decodeBoolForKey("didFail");
  slip->state_ = coder.decodeUInt64ForKey("state");
  // A damaged index is brought back onto the entries, so that a resumed rollback still
  // reaches every entry that may have run rather than stopping at none.
  auto count = static_cast<std::int64_t>(slip->entries_.size());
  // With 5 entries an index of 9 becomes 4 and -3 becomes 0. The empty slip is handled apart
  // because std::clamp needs a low bound no higher than the high one, which would be -1 here.
  slip->transactionIndex_ = count == 0 ? 0 : std::clamp<std::int64_t>(slip->transactionIndex_, 0, count - 1);
  return slip;
}

KXRoutingSlipEntryPtr KXRoutingSlip::operator[](std::string_view name) const {
  auto found = entryMap_.find(name);
  return found == entryMap_.end() ? nullptr : found->second;
}

KXRoutingSlipEntryPtr KXRoutingSlip::currentEntry() const {
  if (transactionIndex_ < 0 || static_cast<std::uint64_t>(transactionIndex_) >= entries_.size()) return nullptr;
  return entries_[static_cast<std::size_t>(transactionIndex_)];
}

// A refusal is final: stopped_ is never cleared, so later calls answer false even if archiving
// works again. This sets the flag and no more; the code that drives the slip has to test it and
// call stop(). Having no delegate does not count as a refusal.
bool KXRoutingSlip::persist() {
  auto delegate = delegate_.lock();
  if (!delegate) return !stopped_;
  if (!delegate->routingSlipRequestsArchiving(*this)) {
    if (!stopped_) ZRClientLog().error("KXRoutingSlip: could not archive the slip at index %lld, stopping", transactionIndex_);
    stopped_ = true;
  }
  return !stopped_;
}

void KXRoutingSlip::setTransactionIndex(std::int64_t index) {
  if (index == transactionIndex_) return;
  transactionIndex_ = index;
  persist();
}

void KXRoutingSlip::setState(std::uint64_t state) {
  if (state == state_) return;
  state_ = state;
  persist();
}

// With 3 entries, index 1 moves to 2, and index 2 answers false, which ends the saga. The empty
// slip is tested before count - 1, which would wrap to a huge number. True means the index moved,
// even if archiving it failed, so the caller tests stopped_ afterwards.
bool KXRoutingSlip::incrementCurrentTransactionIndex() {
  auto count = static_cast<std::uint64_t>(entries_.size());
  if (transactionIndex_ < -1 || count == 0 || static_cast<std::uint64_t>(transactionIndex_) >= count - 1) return false;
  setTransactionIndex(transactionIndex_ + 1);
  return true;
}

// A failure at index 2 moves to 1, then to 0, and then answers false. Moving before a rollback is
// begun is what passes over the entry that failed.
bool KXRoutingSlip::decrementCurrentTransactionIndex() {
  if (transactionIndex_ <= 0 || static_cast<std::uint64_t>(transactionIndex_) > entries_.size()) return false;
  setTransactionIndex(transactionIndex_ - 1);
  return true;
}

bool KXRoutingSlip::updateCurrentTransactionIndex() {
  return didFail_ ? decrementCurrentTransactionIndex() : incrementCurrentTransactionIndex();
}

void KXRoutingSlip::stop() {
  ZRClientLog().error("KXRoutingSlip: saga stopped at entry %lld without running further steps", transactionIndex_);
  osTransaction_.reset();
  auto delegate = delegate_.lock();
  if (!delegate || !queue_) return;
  queue_->async([self = shared_from_this(), delegate] { delegate->routingSlipDidStop(*self); });
}

void KXRoutingSlip::resumeWithServiceRegistry(KXServiceRegistryPtr registry) {
  ZRClientLog().log("Switching to saga entry %lld: %@ %{public}@", transactionIndex_, transaction_ ? "running" : "(null)",
                    transaction_ ? std::string(transaction_->className()) : std::string("(null)"));
  serviceRegistry_ = std::move(registry);
  if (progress_) {
    progress_->cancellable = true;
    progress_->totalUnitCount = static_cast<std::int64_t>(entries_.size());
  }
  // The direction comes from the errors on the entries and replaces the archived flag, so an error
  // archived just before a restart turns the slip back even if didFail_ was still false at that
  // time.
  didFail_ = std::any_of(entries_.begin(), entries_.end(), [](const auto& entry) { return !entry->errors().empty(); });
  resume();
}

// Transactions are kept by index so that a rollback reaches the object that ran the step forward,
// with whatever it holds in memory. After a restart the map is empty and a new object is made, so
// a rollback may count only on what the entry archived.
KXTransactionPtr KXRoutingSlip::currentTransaction() {
  if (transaction_) return transaction_;
  auto found = transactionReferences_.find(transactionIndex_);
  if (found != transactionReferences_.end()) return found->second;
  auto entry = currentEntry();
  if (!entry) return nullptr;
  auto transaction = entry->newTransaction();
  transaction->setDelegate(weak_from_this());
  transactionReferences_[transactionIndex_] = transaction;
  return transaction;
}

void KXRoutingSlip::resume() {
  if (stopped_) return;
  bool rollback = false;
  switch (state_) {
    case KXRoutingSlipStateCompleted:
      transactionReferences_.clear();
      return;
    // A slip read back in this state begins the entry at the archived index from its start, even
    // if that entry had already been begun, so steps must bear being begun again.
    case KXRoutingSlipStateInProcess: {
      if (transaction_) return;
      transaction_ = currentTransaction();
      auto entry = currentEntry();
      if (entry && entry->transactionClass() && !entry->transactionClass()->canRollback && progress_) {
        progress_->cancellable = false;
      }
      rollback = didFail_;
      break;
    }
    case KXRoutingSlipStateNotStarted:
      osTransaction_ = platform::launch::createTransaction("saga");
      didFail_ = false;
      // The state is archived before the first step is queued. If that is refused, no step has run
      // and there is nothing to undo.
      setState(KXRoutingSlipStateInProcess);
      if (stopped_) {
        stop();
        return;
      }
      transaction_ = currentTransaction();
      break;
    default:
      return;
  }
  auto entry = currentEntry();
  if (!entry) {
    // Nothing to run (an empty slip): it is done.
    ZRClientLog().log("Saga completed");
    setState(KXRoutingSlipStateCompleted);
    osTransaction_.reset();
    if (stopped_) stop();
    return;
  }
  if (!transaction_ || !queue_) return;
  // No dot follows the prefix: a forward quarantine step reports as
  // companiontransaction.KXSagaTransactionQuarantineFiles. The clock starts here, so the time
  // includes the wait in the queue.
  startMeasurement(std::string("companion") + (rollback ? "rollback." : "transaction.") +
                   std::string(transaction_->className()));
  // Queuing the call keeps a long chain of steps from nesting on the stack. The block does not
  // hold the slip; if the slip is gone by then, the entry's queue() is null.
  queue_->async([transaction = transaction_, entry, registry = serviceRegistry_, rollback] {
    if (rollback) {
      ZRClientLog().log("Rolling back saga entry %@", entry->description());
      transaction->beginRollback(entry, registry);
    } else {
      ZRClientLog().log("Starting saga entry %@", entry->description());
      transaction->beginTransaction(entry, registry);
    }
  });
}

void KXRoutingSlip::transactionDidComplete(const KXTransactionPtr& transaction) {
  if (!transaction || transaction != transaction_) {
    ZRClientLog().error("KXRoutingSlip: ignoring a completion from %{public}@, which is not the running transaction",
                        transaction ? std::string(transaction->className()) : std::string("(null)"));
    return;
  }
  ZRClientLog().log("Call to transactionDidComplete from %{public}@", std::string(transaction->className()));
  // Clearing this first is what makes a second completion of the same run count as foreign, and
  // what lets resume() start the next step.
  transaction_.reset();
  auto entry = currentEntry();
  if (entry && !entry->errors().empty()) didFail_ = true;
  // Sent before the cancel test, so a step that succeeded reports 0 even when the user cancelled
  // during it.
  submitMeasurement(didFail_ ? 1 : 0);
  if (!didFail_ && progress_ && progress_->cancelled && entry) {
    // The cancel is stored as an error so that it is archived with the entry and a restart goes on
    // as a rollback.
    entry->errors().push_back(
        Error::withDescription(kKXRoutingSlipErrorDomain, kKXRoutingSlipErrorCancelled, "transaction cancelled"));
    didFail_ = true;
  }
  if (stopped_) {
    stop();
    return;
  }
  auto delegate = delegate_.lock();
  if (didFail_) {
    if (progress_) {
      progress_->cancellable = false;
      progress_->completedUnitCount += 1;
      // The total is rescaled once, at the first failure. If the second of 5 entries fails, 2
      // units are done and 1 entry is left to roll back, so the total becomes 2 * 2 - 1 = 3. Later
      // rollbacks add units without changing it.
      if (!progressUpdatedForRollback_) {
        progressUpdatedForRollback_ = true;
        progress_->totalUnitCount = 2 * progress_->completedUnitCount - 1;
      }
    }
    if (delegate && queue_ && entry) {
      // Queued before resume() queues the next step, so on the serial queue the delegate hears of
      // this entry first. The entry whose forward run failed is reported through this call too.
      queue_->async([self = shared_from_this(), delegate, entry] { delegate->routingSlipEntryDidCompleteRollback(*self, entry); });
    }
  } else {
    if (progress_) progress_->completedUnitCount += 1;
    if (delegate && queue_ && entry) {
      queue_->async([self = shared_from_this(), delegate, entry] { delegate->routingSlipEntryDidCompleteTransaction(*self, entry); });
    }
  }
  if (updateCurrentTransactionIndex()) {
    if (stopped_) {
      stop();
      return;
    }
    resume();
    return;
  }
  if (progress_) progress_->completedUnitCount = progress_->totalUnitCount;
  setState(KXRoutingSlipStateCompleted);
  ZRClientLog().log("Saga completed");
  printDescription();
  // Released after the delegate was asked to archive the final state, not before.
  osTransaction_.reset();
  if (stopped_) stop();
}

void KXRoutingSlip::printDescription() const {
  if (didFail_) {
    ZRClientLog().log("Saga transaction encountered errors during execution and was rolled back!");
  } else {
    ZRClientLog().log("Saga transaction completed execution without errors.");
  }
  for (const auto& entry : entries_) ZRClientLog().log("%@", entry->description());
}

void KXRoutingSlip::startMeasurement(std::string requestType) {
  requestType_ = std::move(requestType);
  startNanoseconds_ = platform::dispatch::nowNanoseconds();
  submitted_ = false;
}

void KXRoutingSlip::submitMeasurement(int returnCode) {
  if (submitted_) return;
  submitted_ = true;
  auto elapsed = platform::dispatch::nowNanoseconds() - startNanoseconds_;
  // A clock that went back gives 0 instead of the huge number a negative difference would become
  // as unsigned. The reading is already in nanoseconds, hence the timebase of 1/1; 1,500,000,000
  // is reported as 1.5 seconds.
  auto nanoseconds = KXTicksToNanoseconds(static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0)), 1, 1);
  if (metricHandler_) metricHandler_(requestType_, static_cast<double>(nanoseconds) / 1'000'000'000.0, returnCode);
}

}  // namespace quellind::workflows
