#include "daemons/registry/pairing/ZRStateMachine.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "daemons/registry/core/discovery/ZRStateMachineDelegate.h"
#include "daemons/registry/core/push/ZRWatchSetupPusher.h"
#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/core/reports/ZRPowerLog.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/watchdog/ZRWatchdog.h"
#include "platform/base/Files.h"
#include "platform/registry/Support.h"

namespace quellind::pairing {

namespace {

constexpr const char* kRecordKey = "stateMachineState";
constexpr const char* kRestarted = "restarted";
constexpr const char* kBadPIN = "bluetoothPairBadPINFailure";
constexpr std::int64_t kPairingStackshotExceptionNumber = 0x05551212;

// How many deliveries are inside their table lookup and switch, in the whole process.
std::int32_t gEventDepth = 0;

using StateTable = std::map<std::string, const ZRState*, std::less<>>;

const StateTable& stateClassTable() {
  static const StateTable table = [] {
    StateTable made;
    for (const ZRState* state : ZRAllStates()) made.emplace(state->stateName(), state);
    return made;
  }();
  return table;
}

std::string describeStateTable() {
  std::string text = "{";
  for (const auto& [name, state] : stateClassTable()) {
    if (text.size() > 1) text += ", ";
    text += name + " = " + std::string(state->className());
  }
  return text + "}";
}

[[noreturn]] void endProcess() { std::abort(); }

}  // namespace

// Writes the machine once the outermost public operation that changed its record ends, so
// one event costs one write however many states it passes through.
class ZRStateMachine::Operation {
 public:
  explicit Operation(ZRStateMachine& machine) : machine_(machine) { ++machine_.operationDepth_; }
  ~Operation() {
    if (--machine_.operationDepth_ > 0 || !machine_.recordChanged_) return;
    machine_.recordChanged_ = false;
    if (machine_.invalidated_ || !machine_.archiver_) return;
    if (!machine_.archiver_(machine_)) ZRDaemonLog().error("Could not save the state machine: %@", machine_.description());
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

 private:
  ZRStateMachine& machine_;
};

std::shared_ptr<ZRStateMachine> ZRStateMachine::init(std::shared_ptr<ZRQueue> queue) {
  return std::make_shared<ZRStateMachine>(Private{}, std::make_shared<ZRStateMachineState>(), std::move(queue));
}

std::shared_ptr<ZRStateMachine> ZRStateMachine::initWithStateMachineState(std::shared_ptr<ZRStateMachineState> record,
                                                                          std::shared_ptr<ZRQueue> queue) {
  if (!record) return nullptr;
  return std::make_shared<ZRStateMachine>(Private{}, std::move(record), std::move(queue));
}

ZRStateMachine::ZRStateMachine(Private, std::shared_ptr<ZRStateMachineState> record, std::shared_ptr<ZRQueue> queue)
    : record_(std::move(record)), queue_(queue ? std::move(queue) : ZRQueue::registryDaemonQueue()) {
  stateClassTable();
}

ZRStateMachine::~ZRStateMachine() {
  if (timer_) timer_->invalidate();
  for (auto& [name, timer] : globalTimers_) timer->invalidate();
}

void ZRStateMachine::setQueue(std::shared_ptr<ZRQueue> queue) { queue_ = std::move(queue); }

const ZRState* ZRStateMachine::stateNamed(std::string_view name) {
  auto it = stateClassTable().find(name);
  return it == stateClassTable().end() ? nullptr : it->second;
}

bool ZRStateMachine::isBusy() const { return invalidated_ || record_->isBusy(); }

bool ZRStateMachine::isAlmostPaired() const {
  const auto& name = record_->currentStateName();
  return !invalidated_ && name && (*name == states::kEnablingDaemons || *name == states::kFinalizePairing);
}

// Without a compatibility publisher the daemon still publishes the machine's state itself,
// so clients do not miss a switch.
void ZRStateMachine::notifyStateChanged() {
  auto daemon = record_->daemonContext();
  if (!daemon) return;
  if (daemon->seams.compatibility) {
    daemon->seams.compatibility->notifyStateChanged();
  } else if (daemon->seams.operations) {
    daemon->seams.operations->notifyStateChanged();
  }
}

std::int64_t ZRStateMachine::maxPairingCompatibilityVersion(const ZRDaemonContext& context) {
  return context.seams.compatibility
             ? context.seams.compatibility->maxPairingCompatibilityVersion()
             : platform::registry::ZRPairingCompatibilityVersionInfo::systemVersions()->maxPairingCompatibilityVersion();
}

// ---- Life cycle ----

void ZRStateMachine::resume() {
  if (invalidated_ || !record_->startupEventQueue()) return;
  // The last moment of the window between a release and the resume that takes it in.
  if (record_->startupReleaseEvent()) platform::files::testing::killPoint(kReleasedBeforeResumeKillPoint);
  Operation operation(*this);
  std::vector<std::string> queued = std::move(*record_->startupEventQueue());
  record_->startupEventQueue().reset();
  ZRDaemonLog().log("State machine started up: Processing queued events into state %@.", record_->stateNameForLog());
  if (const auto& name = record_->currentStateName()) {
    recoverState(*name);
    const auto release = std::exchange(record_->startupReleaseEvent(), std::nullopt);
    if (release) recordChanged_ = true;
    if (release) ZRDaemonLog().log("State machine started up: the stored state was released with %@", *release);
    processEvent(release.value_or(kRestarted));
  } else {
    switchState(states::kUnpaired, "freshStart");
  }
  for (const auto& event : queued) processEvent(event);
  std::weak_ptr<ZRStateMachine> weak = weak_from_this();
  queue_->dispatchAsync([weak] {
    if (auto self = weak.lock()) self->notifyStateChanged();
  });
  ZRDaemonLog().log("State machine started up: Queued events processed, now at state %@.", record_->stateNameForLog());
}

void ZRStateMachine::processEvent(const std::string& event) {
  if (invalidated_) return;
  if (auto puppet = puppetDelegate_.lock()) {
    ZRDaemonLog().log("Routing event %@ to puppet delegate", event);
    puppet->stateMachineDidReceiveEvent(*this, event);
    return;
  }
  Operation operation(*this);
  if (auto& queue = record_->startupEventQueue()) {
    ZRDaemonLog().log("State machine starting up: Enqueuing event %@", event);
    queue->push_back(event);
    return;
  }
  // Counted when delivered, not when queued: a bad PIN that waited for the start-up is
  // delivered once, and counted once.
  if (event == kBadPIN) {
    record_->incrementIncorrectPINcount();
    recordChanged_ = true;
  }
  if (gEventDepth >= 1) {
    ZRDaemonLog().fault("FATAL ERROR: recursing, event %@, current state %@", event, record_->stateNameForLog());
    endProcess();
  }
  gEventDepth = 1;
  auto table = currentState_ ? currentState_->eventStateTransitionTable() : std::nullopt;
  if (!table) {
    ZRDaemonLog().fault("FATAL ERROR: Event %@ received, but no event state transition table for state %@", event,
                        record_->stateNameForLog());
    endProcess();
  }
  auto entry = table->find(event);
  if (entry == table->end()) {
    ZRDaemonLog().log("Ignoring unmatched event %@ (in state %{public}@)", event, currentState_->className());
  } else {
    auto pusher = record_->peers().watchPusher.lock();
    bool stackshots = pusher && pusher->shouldCollectPairingPerfStackshots();
    if (stackshots && record_->isPairing()) {
      if (auto watchdog = ZRWatchdog::sharedInstance()) {
        watchdog->takeStackshotBurstWithReason(event, kPairingStackshotExceptionNumber);
      }
    }
    switchState(entry->second, event);
  }
  gEventDepth = 0;
}

void ZRStateMachine::requestRecoveryForMissingState(const std::string& name) {
  ZRDaemonLog().error("Missing state %@ in state table %{public}@", name, describeStateTable());
  if (auto daemon = record_->daemonContext()) {
    if (auto manager = daemon->activeRecoveryManager()) manager->setRecoveryRequested(true);
  }
  invalidate();
}

void ZRStateMachine::switchState(const std::string& target, const std::string& event) {
  if (invalidated_ || !puppetDelegate_.expired()) return;
  recordChanged_ = true;
  ZRDaemonLog().log("Switching from state %@ to state %@ because of event %@", record_->stateNameForLog(), target,
                    event);
  const ZRState* leaving = currentState_;
  std::string targetName = target;
  const auto context = this->context();
  while (true) {
    if (timer_) timer_->invalidate();
    timer_.reset();
    if (leaving) leaving->exit(context, event);
    const ZRState* entering = stateNamed(targetName);
    if (!entering) {
      requestRecoveryForMissingState(targetName);
      return;
    }
    ZRPowerLog::logStateWithEvent(targetName, event);
    notifyStateChanged();
    auto next = entering->entry(context, event);
    // The entry may have led the daemon to replace this machine.
    if (invalidated_) return;
    timerHelper(*entering, true);
    if (!next) {
      currentState_ = entering;
      record_->setStateName(entering->stateName());
      notifyStateChanged();
      auto daemon = record_->daemonContext();
      if (daemon && daemon->seams.compatibility) {
        daemon->seams.compatibility->requestKivraTransitionToCompatibilityState(record_->compatibilityState());
      }
      timerHelper(*entering, false);
      return;
    }
    ZRDaemonLog().log("state entry() returned state %@. Proceeding with stale event %@.", *next, event);
    leaving = entering;
    targetName = *next;
  }
}

void ZRStateMachine::recoverState(const std::string& name) {
  if (invalidated_ || !puppetDelegate_.expired()) return;
  recordChanged_ = true;
  const ZRState* state = stateNamed(name);
  // The check state has no table and is never stored; a record naming it cannot be
  // resumed (its "restarted" would end the process), so it is treated as unknown.
  if (!state || !state->eventStateTransitionTable()) {
    requestRecoveryForMissingState(name);
    return;
  }
  currentState_ = state;
  record_->setStateName(state->stateName());
  ZRPowerLog::logStateWithEvent(name, kRestarted);
  notifyStateChanged();
  timerHelper(*state, false);
  timerHelper(*state, true);
}

void ZRStateMachine::invalidate() {
  if (invalidated_) return;
  ZRDaemonLog().log("Invalidating the state machine");
  invalidated_ = true;
  record_->setStateName(std::string(states::kTriggerRecoveryManager));
  record_->setDelegate({});
  record_->setDaemonContext({});
  record_->setPeers({});
  clearTimeouts();
}

void ZRStateMachine::adoptPairedDevice(const platform::Uuid& pairingID) {
  if (invalidated_ || record_->currentStateName()) return;
  record_->setDeviceID(pairingID);
  record_->setStateName(std::string(states::kPaired));
}

// ---- Puppet mode ----

void ZRStateMachine::setPuppetState(const std::string& stateName, std::weak_ptr<ZRStateMachinePuppetDelegate> delegate) {
  if (invalidated_) return;
  Operation operation(*this);
  auto puppet = delegate.lock();
  ZRDaemonLog().log("Setting puppet state to %@ with delegate %{public}@", stateName,
                    puppet ? puppet->className() : std::string("(null)"));
  puppetDelegate_ = std::move(delegate);
  if (record_->currentStateName() == stateName) return;
  const ZRState* state = stateNamed(stateName);
  if (!state) {
    ZRDaemonLog().error("Missing state %@ in state table %{public}@", stateName, describeStateTable());
    return;
  }
  record_->setStateName(stateName);
  currentState_ = state;
  recordChanged_ = true;
  notifyStateChanged();
}

void ZRStateMachine::exitPuppetModeWithEvent(const std::string& event) {
  if (invalidated_) return;
  ZRDaemonLog().log("Exiting puppet state %@ with event %@", record_->stateNameForLog(), event);
  puppetDelegate_.reset();
  if (record_->startupEventQueue() && record_->currentStateName()) {
    Operation operation(*this);
    record_->startupReleaseEvent() = event;
    recordChanged_ = true;
    return;
  }
  processEventOnActiveMachine(record_->daemonContext(), event);
}

void ZRStateMachine::processEventOnActiveMachine(const std::shared_ptr<ZRDaemonContext>& context,
                                                 const std::string& event) {
  if (!context || !context->queue) return;
  // The queue is set once, when the context is made, so it may be read from any queue; the
  // active machine is read on the daemon's queue only.
  std::weak_ptr<ZRDaemonContext> weak = context;
  context->queue->async([weak, event] {
    auto daemon = weak.lock();
    if (daemon && daemon->activeMachine()) daemon->activeMachine()->processEvent(event);
  });
}

// ---- Timers ----

void ZRStateMachine::timerHelper(const ZRState& state, bool setGlobalTimer) {
  if (invalidated_) return;
  const auto globalEvent = state.globalTimeoutEvent();
  const double length = globalEvent ? state.inAdditionToAGlobalTimeoutHeresALocalTimeout() : state.timeout();
  if (timer_) timer_->invalidate();
  timer_.reset();
  if (length > 0) {
    timer_ = ZRStateTimer::initWithDurationWithNameWithQueue(length, state.stateName(), queue_);
    std::weak_ptr<ZRStateMachine> weak = weak_from_this();
    timer_->setBlock([weak] {
      if (auto self = weak.lock()) self->processEvent("timeout");
    });
    timer_->resume();
  }
  if (globalEvent && setGlobalTimer) {
    if (globalTimers_.count(*globalEvent)) {
      ZRDaemonLog().log("NOT restarting %1.0f second global timeout %@ on state %@", state.timeout(), *globalEvent,
                        state.stateName());
    } else {
      createTimeout(*globalEvent, state.timeout());
    }
  }
  for (const auto& [name, timer] : globalTimers_) ZRDaemonLog().log("%{public}@", timer->description());
}

std::shared_ptr<ZRStateTimer>* ZRStateMachine::timerNamed(const std::optional<std::string>& name) {
  if (!name) return &timer_;
  auto it = globalTimers_.find(*name);
  return it == globalTimers_.end() ? nullptr : &it->second;
}

void ZRStateMachine::createTimeout(const std::string& name, double seconds) {
  if (invalidated_) return;
  if (auto it = globalTimers_.find(name); it != globalTimers_.end()) {
    it->second->resume();
    return;
  }
  auto timer = ZRStateTimer::initWithDurationWithNameWithQueue(seconds, name, queue_);
  std::weak_ptr<ZRStateMachine> weak = weak_from_this();
  timer->setBlock([weak, name] {
    auto self = weak.lock();
    if (!self) return;
    self->globalTimers_.erase(name);
    self->processEvent(name);
  });
  globalTimers_.emplace(name, timer);
  timer->resume();
}

void ZRStateMachine::clearTimeout(const std::optional<std::string>& name) {
  if (invalidated_) return;
  if (!name) {
    if (timer_) timer_->invalidate();
    timer_.reset();
    return;
  }
  if (auto it = globalTimers_.find(*name); it != globalTimers_.end()) {
    it->second->invalidate();
    globalTimers_.erase(it);
  }
}

void ZRStateMachine::suspendTimeout(const std::optional<std::string>& name) {
  if (invalidated_) return;
  if (auto* timer = timerNamed(name); timer && *timer) (*timer)->suspend();
}

void ZRStateMachine::resumeTimeout(const std::optional<std::string>& name) {
  if (invalidated_) return;
  if (auto* timer = timerNamed(name); timer && *timer) (*timer)->resume();
}

void ZRStateMachine::restartTimeout(const std::string& name) {
  if (invalidated_) return;
  auto it = globalTimers_.find(name);
  if (it == globalTimers_.end() || !it->second->isRunning() || it->second->fired()) return;
  // What the old timer was asked for: its duration is already extended, and the new timer
  // would double it a second time.
  const double seconds = it->second->requestedDuration();
  clearTimeout(name);
  createTimeout(name, seconds);
}

void ZRStateMachine::clearTimeouts() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  for (auto& [name, timer] : globalTimers_) timer->invalidate();
  globalTimers_.clear();
}

void ZRStateMachine::logTimeout(const std::optional<std::string>& name, const std::string& reason) {
  auto* timer = timerNamed(name);
  ZRDaemonLog().log("%{public}@ %{public}@", reason, timer && *timer ? (*timer)->description() : std::string("(null)"));
}

// ---- Archiving ----

void ZRStateMachine::encodeWithCoder(platform::archive::KeyedArchiver& coder) const {
  coder.encodeObject(kRecordKey, record_);
}

std::shared_ptr<ZRStateMachine> ZRStateMachine::initWithCoder(platform::archive::KeyedUnarchiver& coder) {
  auto record = coder.containsValueForKey(kRecordKey) ? coder.decodeObjectOfClass<ZRStateMachineState>(kRecordKey)
                                                      : ZRStateMachineState::initWithEarlierMachineArchive(coder);
  if (!record) {
    coder.failWithError(platform::Error(platform::archive::kErrorDomain, platform::archive::kErrorInvalidObject,
                                        {{"key", platform::Value(kRecordKey)}}));
    return nullptr;
  }
  // Read from disk, a machine queues what arrives until it is resumed.
  record->startupEventQueue() = std::vector<std::string>{};
  return initWithStateMachineState(std::move(record));
}

}  // namespace quellind::pairing
