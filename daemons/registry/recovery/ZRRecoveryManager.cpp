/*
 * Keeps a saved list of undo steps and carries them out in a run, with the list and the run's
 * state touched only on one serial queue once the manager has been made. Public calls hop onto
 * that queue and use private helpers there; step code and delegate calls run on other queues and
 * send their results back. A run goes from recover() through startRun() to schedule(), which
 * starts what is ready. Start results, reports and timers lead to endOperation(), which drops a
 * finished step from list and file and calls schedule() again. When nothing is running and nothing
 * more can start, finishRun() closes the run.
 */
#include "daemons/registry/recovery/ZRRecoveryManager.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/state/ZRDataFileHelpers.h"
#include "daemons/registry/foundation/transactions/ZROSTransaction.h"
#include "daemons/registry/foundation/transactions/ZRPowerAssertion.h"
#include "daemons/registry/recovery/ZRRecoveryArchive.h"
#include "daemons/registry/recovery/ZRRecoveryStepKinds.h"
#include "platform/base/Files.h"
#include "platform/crypto/Digest.h"

namespace quellind {

using platform::Dictionary;
using platform::Error;
using platform::Uuid;
using platform::Value;
namespace files = platform::files;
namespace dispatch = platform::dispatch;
namespace steps = ZRRecoverySteps;

namespace {

// Used both to register the fragment set and to add the run's fragment, so the two uses must keep
// the same name.
constexpr const char* kFragmentName = "recoveryManager";
constexpr const char* kOperationClassName = "ZRRecoveryStepOperation";

std::string idText(const std::optional<Uuid>& id) { return id ? id->string() : std::string("(none)"); }

// Registers once per process, however many managers are made; the constructor calls it, so the
// name is known before a run adds its fragment.
void registerFragmentSetOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ZRPowerAssertion::sharedInstance()->addFragmentSetWithNames({kFragmentName}, std::nullopt); });
}

// A fresh serial queue for work that must not run on the manager's queue.
void onFreshQueue(const std::string& prefix, std::function<void()> block) {
  // Each call makes a new queue, so blocks from two calls have no order between them and may
  // overlap, even for the same task.
  dispatch::Queue::serial(prefix + kOperationClassName)->async(std::move(block));
}

}  // namespace

// endOperation() tells a time-out from other failures by this domain together with the code, so an
// error a step makes in another domain counts as an ordinary failure.
Error ZRRecoveryError(ZRRecoveryErrorCode code, std::string description) {
  return Error::withDescription(kZRRecoveryErrorDomain, code, std::move(description));
}

// ---- The run ------------------------------------------------------------------------------

struct ZRRecoveryManager::Run {
  // An operation goes from Waiting to Starting, then to Running if start() asks for more time, and
  // ends as Done or Failed. HeldBack means that something it depends on failed or was held back
  // itself. A late success can still turn Failed into Done and HeldBack into Waiting.
  enum class State { Waiting, Starting, Running, Done, Failed, HeldBack };
  struct Operation {
    std::shared_ptr<ZRRecoveryStep> step;
    std::shared_ptr<ZRRecoveryStepTask> task;
    // Indices into operations, which stay valid because the vector is filled in startRun() and
    // does not grow or get reordered afterwards.
    std::vector<std::size_t> dependencies;
    State state = State::Waiting;
    // Unique within the run, counted from 1. Timers and reports carry it with the index and are
    // ignored when the two do not match.
    std::uint64_t token = 0;
  };
  std::vector<Operation> operations;  // newest step first
  // Counts the operations in Starting or Running. It is the figure held against the limit of five,
  // and zero after scheduling means the run is over.
  std::size_t running = 0;
  // Set by finishRun(), while the Run object itself stays, so that a late report can still find
  // its operation.
  bool ended = false;
  std::uint64_t nextToken = 0;
  std::shared_ptr<ZROSTransaction> transaction;
  // Present while the power assertion fragment is held; finishRun() or else the destructor gives
  // it back.
  std::optional<Uuid> fragment;
};

// The handle a step's task gets for saying that it is finished. It holds the manager weakly, so a
// task that keeps its reporter does not keep the manager alive.
class ZRRecoveryManager::Reporter final : public ZRRecoveryStepReporter {
 public:
  Reporter(std::weak_ptr<ZRRecoveryManager> manager, std::size_t index, std::uint64_t token, std::string className)
      : manager_(std::move(manager)), index_(index), token_(token), className_(std::move(className)) {}

  void stepFinished(const std::optional<Error>& error) override {
    ZRDaemonLog().log("ZRRecovery: step finished called by %@", className_);
    // The exchange is atomic, so of two calls on different threads just one gets through. If a
    // step reports an error and then success, the success is ignored.
    if (reported_.exchange(true)) return;  // one report per step
    auto manager = manager_.lock();
    if (!manager) return;
    // The report may come on whatever thread the step uses; the run's state is looked at only
    // after this hop to the manager's queue.
    manager->queue_->async([weak = manager_, index = index_, token = token_, error] {
      if (auto self = weak.lock()) self->stepReported(index, token, error);
    });
  }

 private:
  std::weak_ptr<ZRRecoveryManager> manager_;
  std::size_t index_;
  std::uint64_t token_;
  std::string className_;
  std::atomic<bool> reported_{false};
};

// ---- Making and loading ---------------------------------------------------------------------

ZRRecoveryManager::ZRRecoveryManager(Private, std::filesystem::path path, ZRRecoveryServices services)
    : queue_(dispatch::Queue::serial("com.orvek.veskregistry.recoverymanager")),
      services_(std::move(services)),
      path_(std::move(path)) {
  registerFragmentSetOnce();
}

// Needs weak_from_this(), which yields nothing inside the constructor, so
// getManagerWithStatePath() calls it once the shared pointer exists.
void ZRRecoveryManager::routeAlertToDelegate() {
  if (services_.alertPairedWatchDidNotReset) return;
  // The manager owns services_, and so this closure; a strong pointer here would be a cycle that
  // keeps the manager from being destroyed.
  services_.alertPairedWatchDidNotReset = [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    // toDelegate() reads the delegate and its queue, which belong to the manager's queue, so the
    // alert goes there first.
    self->queue_->async([self] {
      self->toDelegate([](ZRRecoveryManagerDelegate& delegate, ZRActiveRecoveryManager& manager) {
        delegate.recoveryManagerPairedWatchDidNotReset(manager);
      });
    });
  };
}

ZRRecoveryManager::~ZRRecoveryManager() {
  // Covers a manager destroyed in the middle of a run. After a normal end the fragment has been
  // reset and nothing is removed twice.
  if (run_ && run_->fragment) ZRPowerAssertion::sharedInstance()->removeFragmentWithUUID(run_->fragment);
}

// Has three outcomes. A missing file gives an empty manager, a file that decodes gives a filled
// one, and anything else, a read error other than "not found" included, has the file set aside.
// Loading happens before the manager is handed out, so it needs no queue.
std::shared_ptr<ZRRecoveryManager> ZRRecoveryManager::getManagerWithStatePath(const std::filesystem::path& path,
                                                                              ZRRecoveryServices services) {
  auto manager = std::make_shared<ZRRecoveryManager>(Private{}, path, std::move(services));
  manager->routeAlertToDelegate();
  auto data = files::readFile(path);
  if (!data.ok()) {
    bool missing = data.error().domain() == files::kErrorDomain && data.error().code() == files::kErrorNotFound;
    if (missing) {
      ZRDaemonLog().log("ZRRecovery: ZRRecoveryManager no file found at %{public}@; initialized", path.string());
      return manager;
    }
  } else if (manager->loadFrom(*data)) {
    ZRDaemonLog().log("ZRRecovery: ZRRecoveryManager existing file %{public}@ loaded", path.string());
    return manager;
  }
  // The steps in that file are the only record of what is left to undo: an empty manager
  // saving over it would lose them for good, so the file is kept aside for a person.
  manager->damagedFileSetAside_ = ZRDataFileHelpers::setAsideDamagedFile(path);
  ZRDaemonLog().error("ZRRecovery: recovery file %{public}@ cannot be loaded (%@); set aside as %{public}@, starting empty",
                      path.string(), data.ok() ? std::string("undecodable") : data.error().description(),
                      manager->damagedFileSetAside_ ? manager->damagedFileSetAside_->string()
                                                    : std::string("(not moved)"));
  return manager;
}

// Decodes fully before assigning, so a file that is refused leaves the fields at their empty
// defaults.
bool ZRRecoveryManager::loadFrom(const platform::Data& data) {
  auto loaded = ZRRecoveryArchive::decode(data);
  if (!loaded) return false;
  deviceID_ = loaded->deviceID;
  requested_ = loaded->requested;
  steps_ = std::move(loaded->steps);
  return true;
}

// ---- Saving ---------------------------------------------------------------------------------

bool ZRRecoveryManager::writeTo(const std::filesystem::path& path) {
  // With no steps the device ID and the requested mark are not kept on disk either: a manager made
  // from this path afterwards starts without them.
  if (steps_.empty()) {
    // Only the file at the path saved to: a save elsewhere must not take the manager's
    // own file with it.
    auto removed = files::removeItem(path);
    (void)removed;  // a missing file is what is wanted
    // Forgetting the hash matters when the same step is added again: its bytes could equal those
    // last written, and the save would be skipped although the file is gone.
    lastWriteHash_.reset();
    lastWritePath_ = path;
    return true;
  }
  auto data = ZRRecoveryArchive::encode(ZRRecoveryArchive::Contents{deviceID_, requested_, steps_});
  if (!data.ok() || data->empty()) {
    if (!data.ok()) ZRDaemonLog().error("ZRRecovery: Error archiving recovery database: %{public}@", data.error());
    ZRDaemonLog().error("ZRRecovery: Couldn't archive recovery database to memory path=%{public}@", path_.string());
    return false;
  }
  auto hash = platform::crypto::sha256(*data);
  // The same bytes for the same path are not written twice. Both values must match, so a save to a
  // different path does write.
  if (lastWritePath_ == path && lastWriteHash_ == hash) return true;
  auto directory = path.parent_path();
  auto made = files::createDirectory(directory, files::Intermediates::Create);
  if (!made.ok()) {
    ZRDaemonLog().error("ZRRecovery: Failed to create directory %{public}@: %{public}@", directory.string(), made.error());
    return false;
  }
  // The file names the wrist device and why it is being unpaired: readable once the phone
  // has been unlocked after boot, which is when the daemon settles and runs a recovery.
  auto written = files::writeAtomically(path, *data, files::DataProtection::CompleteUntilFirstUserAuthentication);
  if (!written.ok()) {
    ZRDaemonLog().error("ZRRecovery: Failed to write recovery database %{public}@ to %{public}@", written.error(),
                        path.string());
    return false;
  }
  // Recorded only after a successful write, so that a failed one is tried again by the next save
  // even if nothing has changed.
  lastWriteHash_ = hash;
  lastWritePath_ = path;
  return true;
}

// For code already on the manager's queue. writeRecoveryDatabase() waits for that queue and would
// never return if called from it.
bool ZRRecoveryManager::save() { return writeTo(path_); }

bool ZRRecoveryManager::writeRecoveryDatabase() {
  bool ok = false;
  queue_->sync([&] { ok = save(); });
  return ok;
}

bool ZRRecoveryManager::writeRecoveryDatabaseToPath(const std::filesystem::path& path) {
  bool ok = false;
  queue_->sync([&] { ok = writeTo(path); });
  return ok;
}

void ZRRecoveryManager::setRecoveryStepsPath(const std::filesystem::path& path) {
  queue_->sync([&] {
    if (path == path_) return;
    // Nothing is pending, so there is no list to carry over; the directory is made by writeTo()
    // when a step is first saved.
    if (steps_.empty()) {
      path_ = path;
      return;
    }
    auto directory = files::createDirectory(path.parent_path(), files::Intermediates::Create);
    // A failure to make the directory is passed on as the result of the move, so the one check
    // below covers both.
    auto moved = directory.ok() ? files::moveItem(path_, path) : directory;
    if (!moved.ok()) {
      ZRDaemonLog().error("Failed to move recovery steps: %{public}@ to %{public}@", moved.error(), path_.string());
      return;
    }
    // lastWritePath_ still names the old place, so the next save with steps pending writes the
    // file at the new path even if the bytes are the same.
    path_ = path;
  });
}

// ---- The pending steps ----------------------------------------------------------------------

std::optional<Uuid> ZRRecoveryManager::deviceID() const {
  std::optional<Uuid> id;
  queue_->sync([&] { id = deviceID_; });
  return id;
}

void ZRRecoveryManager::setDeviceID(const std::optional<Uuid>& deviceID) {
  queue_->sync([&] { deviceID_ = deviceID; });
}

std::filesystem::path ZRRecoveryManager::recoveryStepsPath() const {
  std::filesystem::path path;
  queue_->sync([&] { path = path_; });
  return path;
}

bool ZRRecoveryManager::containsSteps() const {
  bool any = false;
  queue_->sync([&] { any = !steps_.empty(); });
  return any;
}

std::vector<std::shared_ptr<ZRRecoveryStep>> ZRRecoveryManager::pendingSteps() const {
  std::vector<std::shared_ptr<ZRRecoveryStep>> copy;
  // The vector is a copy that later adds and removals do not alter, but its pointers share the
  // steps with the manager.
  queue_->sync([&] { copy = steps_; });
  return copy;
}

std::optional<std::filesystem::path> ZRRecoveryManager::damagedFileSetAside() const {
  std::optional<std::filesystem::path> path;
  queue_->sync([&] { path = damagedFileSetAside_; });
  return path;
}

bool ZRRecoveryManager::lastRunLeftSteps() const {
  bool left = false;
  queue_->sync([&] { left = lastRunLeftSteps_; });
  return left;
}

std::string ZRRecoveryManager::description() const {
  std::string text;
  queue_->sync([&] {
    // Three steps are numbered 3, 2, 1 from the oldest down. This matches the order in which a run
    // considers them, the newest being number 1.
    std::size_t number = steps_.size();
    for (const auto& step : steps_) {
      if (!text.empty()) text += "\n";
      text += std::to_string(number--) + " " + steps::describe(*step);
    }
  });
  return text;
}

std::shared_ptr<ZRRecoveryStep> ZRRecoveryManager::stepOfClass(std::string_view className) {
  std::shared_ptr<ZRRecoveryStep> found;
  queue_->sync([&] {
    // Searches from the back, where the newest steps are. The pointer is shared with the list, and
    // startRun() makes the task from that same object.
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
      if ((*it)->className() == className) {
        found = *it;
        return;
      }
    }
  });
  return found;
}

void ZRRecoveryManager::addRecoveryStep(const std::shared_ptr<ZRRecoveryStep>& step) {
  if (!step) return;
  queue_->sync([&] {
    // startRun() builds its operations from the list once, so a step added after that would have
    // no operation in the run.
    if (requested_) {
      ZRDaemonLog().log("ZRRecovery: ignoring, because recovery has begun");
      return;
    }
    // Compares the steps themselves, not their pointers, so a separate object with equal content
    // is refused as well.
    bool pending = std::any_of(steps_.begin(), steps_.end(), [&](const auto& other) { return *other == *step; });
    if (pending) {
      ZRDaemonLog().log("ZRRecovery: %{public}@ not adding recovery step %{public}@, already in list",
                        std::string("ZRRecoveryManager"), steps::describe(*step));
      return;
    }
    steps_.push_back(step);
    ZRDaemonLog().log("ZRRecovery: %{public}@ adding recovery step %{public}@", std::string("ZRRecoveryManager"),
                      steps::describe(*step));
    // The result is not passed on. If the write fails, the step stays in memory and the next save
    // tries to write it again.
    save();
  });
}

// Must run on the queue. The step passed in needs an owner besides the list: erasing drops the
// list's pointer, and the loop goes on comparing with it. When nothing is equal, nothing is saved.
void ZRRecoveryManager::removeEqualSteps(const ZRRecoveryStep& step) {
  for (auto it = steps_.begin(); it != steps_.end();) {
    if (**it == step) {
      it = steps_.erase(it);
      save();
    } else {
      ++it;
    }
  }
}

void ZRRecoveryManager::removeRecoveryStep(const std::shared_ptr<ZRRecoveryStep>& step) {
  if (!step) return;
  queue_->sync([&] {
    // Once recovery is requested, the list is what the run still has to do, so outside removals
    // are ignored. The run itself calls removeEqualSteps() directly.
    if (!requested_) removeEqualSteps(*step);
  });
}

void ZRRecoveryManager::removeRecoveryStepClass(std::string_view className) {
  queue_->sync([&] {
    if (requested_) return;
    for (auto it = steps_.begin(); it != steps_.end();) {
      if ((*it)->className() == className) {
        // erase() returns the next element, so the iterator moves on only in the other branch. The
        // save follows each removal, so two steps of the class mean two saves.
        it = steps_.erase(it);
        save();
      } else {
        ++it;
      }
    }
  });
}

// Takes the step off the list and the file only. An operation that a run has already made for it
// keeps its own pointer and is not cancelled.
void ZRRecoveryManager::markStepAsComplete(const std::shared_ptr<ZRRecoveryStep>& step) {
  if (!step) return;
  queue_->sync([&] { removeEqualSteps(*step); });
}

bool ZRRecoveryManager::isRecoveryRequested() const {
  bool requested = false;
  queue_->sync([&] { requested = requested_; });
  return requested;
}

// Clearing the mark lets steps be added and removed again, but does not stop a run or permit a
// second one, as startRun() goes by active_.
void ZRRecoveryManager::setRecoveryRequested(bool requested) {
  // Queued, yet seen by every call made after this one: they wait behind it on the queue.
  queue_->async([weak = weak_from_this(), requested] {
    if (auto self = weak.lock()) {
      self->requested_ = requested;
      self->save();
    }
  });
}

bool ZRRecoveryManager::isRecoveryActive() const {
  bool active = false;
  queue_->sync([&] { active = active_; });
  return active;
}

// ---- Migration ------------------------------------------------------------------------------

bool ZRRecoveryManager::shouldMigrateRecoveryManagerQS() const {
  bool should = false;
  queue_->sync([&] {
    // True for any step class that migrateWithParameters() may replace: those that can be migrated
    // as they are, and the two that have successors.
    should = std::any_of(steps_.begin(), steps_.end(), [](const auto& step) {
      return steps::canMigrateQS(step->className()) || step->className() == steps::kRVXUnpairStart ||
             step->className() == steps::kRVXFinalize;
    });
  });
  return should;
}

// Works whether or not recovery is requested. Without a UUID in the parameters only the two
// deprecated classes are replaced; other steps need one that differs from their own.
void ZRRecoveryManager::migrateWithParameters(const Dictionary& parameters) {
  auto uuid = parameters[steps::kMigrationBluetoothUUIDKey].asUuid();
  queue_->sync([&] {
    bool changed = false;
    for (std::size_t index = 0; index < steps_.size(); ++index) {
      auto& step = steps_[index];
      std::shared_ptr<ZRRecoveryStep> replacement;
      if (step->className() == steps::kRVXUnpairStart) {
        replacement = steps::rvxUnpairStartQS(uuid);
      } else if (step->className() == steps::kRVXFinalize) {
        replacement = steps::rvxFinalizeQS(uuid);
      } else if (uuid && step->arguments()[steps::kPairedBluetoothDeviceIDKey].asUuid() != uuid) {
        replacement = steps::migratedStep(*step, parameters);
      }
      // No replacement means the step stays as it is, either because it already carries this
      // identity or because migratedStep() gave none.
      if (!replacement) continue;
      // Assigns through a reference into the vector, so the new step takes the old one's place and
      // the order, which decides what runs first, is kept.
      step = std::move(replacement);
      changed = true;
    }
    if (changed) save();
  });
}

void ZRRecoveryManager::migrateRecoveryManagerQSWithBTUUID(const Uuid& bluetoothUUID) {
  migrateWithParameters(Dictionary{{steps::kMigrationBluetoothUUIDKey, Value(bluetoothUUID)}});
}

// ---- The recovery run -----------------------------------------------------------------------

void ZRRecoveryManager::setDelegate(std::weak_ptr<ZRRecoveryManagerDelegate> delegate,
                                    std::shared_ptr<dispatch::Queue> delegateQueue) {
  // Both are set in one block, so toDelegate() cannot pair a new delegate with the previous queue.
  queue_->sync([&] {
    delegate_ = std::move(delegate);
    delegateQueue_ = std::move(delegateQueue);
  });
}

// Must be called on the manager's queue. The closure holds the manager strongly until the call is
// over but the delegate only weakly, so a delegate that goes away meanwhile is skipped. The call
// runs on the delegate's queue, which lets the delegate use the manager's synchronous calls.
void ZRRecoveryManager::toDelegate(std::function<void(ZRRecoveryManagerDelegate&, ZRActiveRecoveryManager&)> call) {
  if (!delegateQueue_ || delegate_.expired()) return;
  delegateQueue_->async([weak = delegate_, self = shared_from_this(), call = std::move(call)] {
    if (auto delegate = weak.lock()) call(*delegate, *self);
  });
}

void ZRRecoveryManager::recover() {
  queue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->startRun();
  });
}

void ZRRecoveryManager::startRun() {
  if (active_) {
    ZRDaemonLog().log("ZRRecovery: recovery already started for %{public}@; nothing to do", idText(deviceID_));
    return;
  }
  // Nothing sets this back to false, which is how a manager gets one run only. Steps left over are
  // for a new manager made from the file.
  active_ = true;
  requested_ = true;
  run_ = std::make_unique<Run>();
  run_->transaction = ZROSTransaction::transactionWithName("recovery");
  toDelegate([](ZRRecoveryManagerDelegate& delegate, ZRActiveRecoveryManager& manager) {
    ZRDaemonLog().log("ZRRecovery: calling recoveryManager:activeStateDidChange:");
    delegate.recoveryManagerActiveStateDidChange(manager, true);
    ZRDaemonLog().log("ZRRecovery: recoveryManager:activeStateDidChange: finished");
  });
  // Comes after requested_ is set, so that the file carries the mark before any step starts, and a
  // restart in mid-run finds it.
  save();
  run_->fragment = ZRPowerAssertion::sharedInstance()->addFragmentWithName(kFragmentName);

  // Goes backwards so that index 0 is the newest step. Of three steps, the one added first gets
  // index 2 and token 3, the one added last index 0 and token 1.
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
    ZRDaemonLog().log("ZRRecovery: Creating operation for %{public}@", steps::describe(**it));
    Run::Operation operation;
    operation.step = *it;
    // May be null for a class that cannot be carried out; startOperation() turns that into a
    // failure.
    operation.task = ZRRecoveryStepKinds::makeTask(*it, services_, deviceID_);
    operation.token = ++run_->nextToken;
    run_->operations.push_back(std::move(operation));
  }
  // A second pass, because a dependency may point to an operation further on in the vector. A kind
  // with no pending step adds no dependency and so holds nothing up.
  for (auto& operation : run_->operations) {
    for (const auto& kind : ZRRecoveryStepKinds::dependenciesOf(operation.step->className())) {
      for (std::size_t index = 0; index < run_->operations.size(); ++index) {
        if (run_->operations[index].step->className() == kind) {
          operation.dependencies.push_back(index);
          break;
        }
      }
    }
  }

  auto begin = [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->schedule();
  };
  // With no delegate to wait for, scheduling is simply queued.
  if (!delegateQueue_ || delegate_.expired()) {
    queue_->async(std::move(begin));
    return;
  }
  // Steps start only once the owner has seen the beginning and had its say on them.
  delegateQueue_->async([weak = delegate_, self = shared_from_this(), queue = queue_, begin = std::move(begin)] {
    if (auto delegate = weak.lock()) {
      ZRDaemonLog().log("ZRRecovery: calling recoveryManagerDidBeginRecovery:");
      delegate->recoveryManagerDidBeginRecovery(*self);
      ZRDaemonLog().log("ZRRecovery: recoveryManagerDidBeginRecovery: finished");
    }
    // Outside the check above on purpose of control flow: the run goes on even if the delegate has
    // gone by now. When it is there, this is reached only after its call has returned.
    queue->async(begin);
  });
}

// Called at the beginning and after each operation ends. It first holds back what can no longer
// run, then fills the free places, then checks whether the run is over.
void ZRRecoveryManager::schedule() {
  if (!run_ || run_->ended) return;
  auto& operations = run_->operations;
  using State = Run::State;
  // Repeats until a pass changes nothing, since being held back spreads. Say 0 depends on 1, 1 on
  // 2, and 2 failed: the first pass holds back 1, the second 0, and the third finds nothing and
  // ends the loop.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto& operation : operations) {
      if (operation.state != State::Waiting) continue;
      bool blocked = std::any_of(operation.dependencies.begin(), operation.dependencies.end(), [&](std::size_t d) {
        return operations[d].state == State::Failed || operations[d].state == State::HeldBack;
      });
      if (!blocked) continue;
      operation.state = State::HeldBack;
      changed = true;
      ZRDaemonLog().error("ZRRecovery: not starting %{public}@: a step it waits for did not finish; kept for the next run",
                          steps::describe(*operation.step));
    }
  }
  // Index order makes newer steps go first. With four running, one more is started and the loop
  // stops there.
  for (std::size_t index = 0; index < operations.size() && run_->running < kMaxConcurrentSteps; ++index) {
    auto& operation = operations[index];
    if (operation.state != State::Waiting) continue;
    // Is true for an operation without dependencies, which is therefore ready from the outset.
    bool ready = std::all_of(operation.dependencies.begin(), operation.dependencies.end(),
                             [&](std::size_t d) { return operations[d].state == State::Done; });
    if (ready) startOperation(index);
  }
  // startOperation() counts up before it returns, so zero here means that nothing is under way and
  // nothing could be started.
  if (run_->running == 0) finishRun();
}

void ZRRecoveryManager::startOperation(std::size_t index) {
  auto& operation = run_->operations[index];
  operation.state = Run::State::Starting;
  // The place is taken at once, while every way of ending comes back through the queue later. Even
  // the failure for a missing task is queued: ending it directly would call schedule() again from
  // inside its own loop.
  ++run_->running;
  const std::uint64_t token = operation.token;
  if (!operation.task) {
    // A class this build cannot carry out: nothing is known to be undone.
    queue_->async([weak = weak_from_this(), index, token, className = operation.step->className()] {
      if (auto self = weak.lock()) {
        self->startReturned(index, token,
                            ZRStepStart{0, ZRRecoveryError(kZRRecoveryErrorDependencyFailed, "No task for " + className)});
      }
    });
    return;
  }
  std::weak_ptr<ZRRecoveryManager> weak = weak_from_this();
  // Armed before start() is queued, so the 20 seconds include any wait for its queue. The timer is
  // not cancelled; once start() has returned or the step has reported, the state is no longer
  // Starting and it does nothing.
  queue_->after(kStartGuardSeconds, [weak, index, token] {
    auto self = weak.lock();
    if (!self || !self->run_) return;
    auto& op = self->run_->operations[index];
    if (op.token != token || op.state != Run::State::Starting) return;
    ZRDaemonLog().error("ZRRecovery: step start timed out: %{public}@", steps::describe(*op.step));
    self->endOperation(index, ZRRecoveryError(kZRRecoveryErrorStartTimedOut, "The step did not start in time"));
  });
  auto reporter = std::make_shared<Reporter>(weak, index, token, operation.step->className());
  // A queue of its own for this start, so a start() that blocks holds up neither the manager nor
  // the other steps.
  auto startQueue = dispatch::Queue::serial(std::string("com.orvek.recoverymanager.step.") + kOperationClassName);
  startQueue->async([weak, index, token, task = operation.task, reporter, queue = queue_,
                     described = steps::describe(*operation.step)] {
    ZRDaemonLog().log("ZRRecovery: Calling step: %{public}@", described);
    // The task may call the reporter before start() returns. The report is then handled first, and
    // startReturned() finds the state changed.
    ZRStepStart result = task->start(reporter);
    queue->async([weak, index, token, result] {
      if (auto self = weak.lock()) self->startReturned(index, token, result);
    });
  });
}

// Ignores the result if the operation has already left Starting, for example through a report made
// inside start().
void ZRRecoveryManager::startReturned(std::size_t index, std::uint64_t token, ZRStepStart result) {
  if (!run_) return;
  auto& operation = run_->operations[index];
  if (operation.token != token || operation.state != Run::State::Starting) return;
  // A timeout of zero or less means that the step is over and the error alone decides how. The
  // missing task case uses this, passing 0 with an error, and ends as Failed.
  if (result.timeout <= 0) {
    ZRDaemonLog().log("ZRRecovery: step completed in start: %{public}@", steps::describe(*operation.step));
    endOperation(index, std::move(result.error));
    return;
  }
  operation.state = Run::State::Running;
  // The time counts from here and not from the call of start(). A start() that takes 15 seconds
  // and returns 60 gives the step up to about 75 seconds in all.
  queue_->after(result.timeout, [weak = weak_from_this(), index, token] {
    auto self = weak.lock();
    if (!self || !self->run_) return;
    auto& op = self->run_->operations[index];
    if (op.token != token || op.state != Run::State::Running) return;
    ZRDaemonLog().error("ZRRecovery: Timeout!!! %{public}@", steps::describe(*op.step));
    // Runs off the manager's queue, so a slow handler does not delay other steps. The task cannot
    // be null here, as a missing one never gets to Running.
    onFreshQueue("com.orvek.recoverymanager.timeout.", [task = op.task] { task->timeoutHandler(); });
    self->endOperation(index, ZRRecoveryError(kZRRecoveryErrorTimedOut, "The step did not finish in time"));
  });
}

void ZRRecoveryManager::stepReported(std::size_t index, std::uint64_t token, std::optional<Error> error) {
  if (!run_) return;
  auto& operation = run_->operations[index];
  // Reports are matched by token as well as index before the state decides what they mean.
  if (operation.token != token) return;
  switch (operation.state) {
    case Run::State::Starting:
    case Run::State::Running:
      endOperation(index, std::move(error));
      return;
    case Run::State::Failed:
      // A step whose time ran out was left to finish; it is over now.
      onFreshQueue("com.orvek.recoverymanager.invalidate.", [task = operation.task] {
        if (task) task->invalidate();
      });
      // A late failure changes nothing: the step is already Failed and still pending.
      if (error) return;
      // Its time had run out, yet it did its part after all: it is done, and what waits
      // for it may still go on in this run.
      ZRDaemonLog().log("ZRRecovery: step finished after its time-out: %{public}@", steps::describe(*operation.step));
      // The running count is left alone, because endOperation() already gave the place back when
      // the time ran out.
      operation.state = Run::State::Done;
      removeEqualSteps(*operation.step);
      // The run may have ended with this step counted as left over, so the answer is worked out
      // again without it.
      if (run_->ended) lastRunLeftSteps_ = !steps_.empty();
      for (auto& other : run_->operations) {
        // Releases all held back operations, not just those waiting for this step; schedule()
        // holds back again those that another failure still blocks. If the run has ended,
        // schedule() returns at once and they stay pending.
        if (other.state == Run::State::HeldBack) other.state = Run::State::Waiting;
      }
      schedule();
      return;
    default:
      return;
  }
}

// Must be called only for an operation in Starting or Running, because it gives back one place in
// the running count. The callers check the state first.
void ZRRecoveryManager::endOperation(std::size_t index, std::optional<Error> error) {
  auto& operation = run_->operations[index];
  --run_->running;
  if (error) {
    operation.state = Run::State::Failed;
    ZRDaemonLog().error("ZRRecovery: step did not finish, kept for the next run: %{public}@ (%{public}@)",
                        steps::describe(*operation.step), *error);
  } else {
    operation.state = Run::State::Done;
    ZRDaemonLog().log("ZRRecovery: step completed: %{public}@", steps::describe(*operation.step));
    // Done before schedule(), so the step is off the list and a save has been tried before
    // anything that depends on it starts.
    removeEqualSteps(*operation.step);
  }
  // A step whose time ran out keeps what it holds: its report may still come.
  bool timedOut = error && error->domain() == kZRRecoveryErrorDomain &&
                  (error->code() == kZRRecoveryErrorTimedOut || error->code() == kZRRecoveryErrorStartTimedOut);
  // After a time-out invalidate() is left to stepReported(), which calls it when the late report
  // arrives.
  if (operation.task && !timedOut) {
    ZRDaemonLog().log("ZRRecovery: Executing invalidate for: %{public}@", steps::describe(*operation.step));
    onFreshQueue("com.orvek.recoverymanager.invalidate.", [task = operation.task] { task->invalidate(); });
  }
  schedule();
}

void ZRRecoveryManager::finishRun() {
  if (!run_ || run_->ended) return;
  run_->ended = true;
  // Set before the delegate is told, so that lastRunLeftSteps() gives the final answer when asked
  // from the did-end call.
  lastRunLeftSteps_ = !steps_.empty();
  if (lastRunLeftSteps_) {
    ZRDaemonLog().error("ZRRecovery: recovery of %{public}@ ended with %zu step(s) still to do", idText(deviceID_),
                        steps_.size());
  }
  toDelegate([](ZRRecoveryManagerDelegate& delegate, ZRActiveRecoveryManager& manager) {
    ZRDaemonLog().log("ZRRecovery: calling recoveryManagerDidEndRecovery:");
    delegate.recoveryManagerDidEndRecovery(manager);
    ZRDaemonLog().log("ZRRecovery: recoveryManagerDidEndRecovery: finished");
  });
  ZRPowerAssertion::sharedInstance()->removeFragmentWithUUID(run_->fragment);
  // Tells the destructor that the fragment has already been given back.
  run_->fragment.reset();
}

}  // namespace quellind
