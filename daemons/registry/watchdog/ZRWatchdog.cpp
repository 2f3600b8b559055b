/*
 * Runs the ping cycle and the stack-shot bursts as blocks handed from queue to queue.
 * _startWatchdog() posts the pings and arms a one-shot timer; checkMonitoredQueues() compares the
 * queues that answered with those monitored, and each way out of it schedules the next start, so
 * the loop goes on while a queue is monitored. timer_ doubles as the sign that a cycle is running.
 * Posted blocks capture the watchdog weakly, so pending work does not keep it alive, and they do
 * nothing to it once it is gone.
 */
#include "daemons/registry/watchdog/ZRWatchdog.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <utility>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/alerts/Alert.h"
#include "platform/base/UserDefaults.h"
#include "platform/diagnostics/Stackshot.h"
#include "platform/launch/SharedInstance.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind {

namespace {

using platform::dispatch::Queue;
using platform::dispatch::TimerSource;

constexpr const char* kWatchdogQueueLabel = "com.orvek.VeskRegistry.ZRWatchdog";
constexpr const char* kStackshotQueueLabel = "com.orvek.VeskRegistry.ZRWatchdog.stackshots";
constexpr const char* kBlockedAlertQueueLabel = "com.orvek.VeskRegistry.Watchdog.blockedalert";
constexpr const char* kHangAlertDisabledKey = "veskregistryHangAlertDisabled";

constexpr const char* kHangAlertHeader = "quellind is blocked";
constexpr const char* kHangAlertMessage =
    "Please file a problem report for quellind and attach the stack-shot reports (stacks*.ips) "
    "from /var/mobile/Library/Logs/CrashReporter.\n\n";
constexpr const char* kHangAlertDefaultButton = "OK";
constexpr const char* kHangAlertKillButton = "Kill quellind";

// The length test comes first: it keeps the subtraction below from wrapping and stops prefix and
// suffix from sharing characters. For "stacks" and ".ips" a name needs at least 10.
bool hasPrefixAndSuffix(const std::string& name, std::string_view prefix, std::string_view suffix) {
  return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

namespace {
// A function's static is built on first use, so the slot exists whenever the getter or the setter
// is first called, whatever the order of static initialisation.
platform::launch::SharedInstance<ZRWatchdog>& sharedSlot() {
  static platform::launch::SharedInstance<ZRWatchdog> slot("ZRWatchdog");
  return slot;
}
}  // namespace

std::shared_ptr<ZRWatchdog> ZRWatchdog::sharedInstance() { return sharedSlot().get(); }

void ZRWatchdog::setSharedInstance(const std::shared_ptr<ZRWatchdog>& made) { sharedSlot().set(made); }

std::shared_ptr<ZRWatchdog> ZRWatchdog::create() { return std::make_shared<ZRWatchdog>(Private{}); }

// std::make_shared needs a public constructor; the private tag type keeps other code from naming
// it and leads it to create(). Shared ownership matters, because weak_from_this() yields an empty
// pointer without it.
ZRWatchdog::ZRWatchdog(Private)
    : queue_(Queue::serial(kWatchdogQueueLabel)), timedStackshotQueue_(Queue::serial(kStackshotQueueLabel)) {}

ZRWatchdog::~ZRWatchdog() {
  if (timer_) timer_->cancel();
}

void ZRWatchdog::addMonitoredQueue(std::shared_ptr<Queue> monitored) {
  if (!monitored) return;
  queue_->async([weak = weak_from_this(), monitored = std::move(monitored)] {
    auto self = weak.lock();
    if (!self) return;
    // The change is made between two cycles. A queue added in the middle of one would have had no
    // ping and would count as blocked at the check; the restart pings the whole list and gives
    // every queue the full delay.
    self->_stopWatchdog();
    if (!self->isMonitored(monitored.get())) self->monitoredQueues_.push_back(monitored);
    self->_startWatchdog();
  });
}

void ZRWatchdog::removeMonitoredQueue(std::shared_ptr<Queue> monitored) {
  if (!monitored) return;
  queue_->async([weak = weak_from_this(), monitored = std::move(monitored)] {
    auto self = weak.lock();
    if (!self) return;
    self->_stopWatchdog();
    std::erase(self->monitoredQueues_, monitored);
    // These are raw pointers, so the entry goes together with the owning one and the list is not
    // left with the address of a freed queue.
    std::erase(self->completedQueues_, monitored.get());
    self->_startWatchdog();
  });
}

// True means that the addition was queued, not that it has taken effect. A null queue gives false,
// as does an install that is not internal.
bool ZRWatchdog::addMonitoredQueueIfInternalInstall(std::shared_ptr<Queue> monitored) {
  if (!monitored || !platform::registry::ZRIsInternalInstall()) return false;
  addMonitoredQueue(std::move(monitored));
  return true;
}

bool ZRWatchdog::isMonitored(const Queue* monitored) const {
  return std::any_of(monitoredQueues_.begin(), monitoredQueues_.end(),
                     [monitored](const auto& q) { return q.get() == monitored; });
}

void ZRWatchdog::_startWatchdog() {
  queue_->assertCurrent();
  // A start put off by a rest may find a cycle already running, since adding or removing a queue
  // starts one without waiting for the rest to end. The test of timer_ keeps the two from
  // overlapping.
  if (monitoredQueues_.empty() || timer_) return;

  // Wraps instead of overflowing; only equality with the current cycle matters.
  testCounter_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(testCounter_) + 1u);
  completedQueues_.clear();
  const std::int32_t cycle = testCounter_;
  const std::weak_ptr<ZRWatchdog> weak = weak_from_this();

  for (const auto& monitored : monitoredQueues_) {
    // The raw pointer only identifies the queue; it is never followed.
    const Queue* identity = monitored.get();
    monitored->async([weak, cycle, identity] {
      auto self = weak.lock();
      if (!self) return;
      // Running at all is the proof that the monitored queue is alive. The result is noted back on
      // queue_, because completedQueues_ has no lock and belongs to that queue.
      self->queue_->async([weak, cycle, identity] {
        auto self = weak.lock();
        // A ping from an earlier cycle must not vouch for its queue in this one. The cycle number
        // does not change when the last queue is removed, as no new cycle starts then, so the list
        // is asked as well.
        if (!self || cycle != self->testCounter_ || !self->isMonitored(identity)) return;
        if (std::find(self->completedQueues_.begin(), self->completedQueues_.end(), identity) ==
            self->completedQueues_.end()) {
          self->completedQueues_.push_back(identity);
        }
      });
    });
  }

  timer_ = TimerSource::create(queue_);
  timer_->setEventHandler([weak] {
    if (auto self = weak.lock()) self->checkMonitoredQueues();
  });
  timer_->scheduleOnce(kCheckDelaySeconds, kCheckLeewaySeconds);
  timer_->start();
}

// Pings already posted cannot be called back; they still run, and the checks in _startWatchdog()
// turn their results away.
void ZRWatchdog::_stopWatchdog() {
  queue_->assertCurrent();
  if (!timer_) return;
  timer_->cancel();
  timer_.reset();
}

void ZRWatchdog::checkMonitoredQueues() {
  queue_->assertCurrent();
  // The one-shot timer is spent. Left set, it would make the next _startWatchdog() return early
  // and the pinging would end here.
  timer_.reset();
  const std::weak_ptr<ZRWatchdog> weak = weak_from_this();
  auto startLater = [this, weak](double delaySeconds) {
    queue_->after(delaySeconds, [weak] {
      if (auto self = weak.lock()) self->_startWatchdog();
    });
  };

  std::vector<const Queue*> blocked;
  for (const auto& monitored : monitoredQueues_) {
    if (std::find(completedQueues_.begin(), completedQueues_.end(), monitored.get()) == completedQueues_.end()) {
      blocked.push_back(monitored.get());
    }
  }
  if (blocked.empty()) {
    failCounter_ = 0;
    startLater(kHealthyRestSeconds);
    return;
  }

  // Counts checks in a row that found some queue blocked, not the failures of one queue: A blocked
  // twice and then B once also makes 3.
  ++failCounter_;
  std::string queueList = "Queues: ";
  for (const Queue* q : blocked) {
    ZRDaemonLog().error("quellind: Queue %{public}s blocked!", q->label());
    queueList += q->label();
    queueList += ',';
  }

  if (failCounter_ < kBlockedChecksBeforeReport) {
    // No rest between failed checks: the next pings go out at once, so a third failure comes about
    // 30 s after the first cycle began.
    queue_->async([weak] {
      if (auto self = weak.lock()) self->_startWatchdog();
    });
    return;
  }

  failCounter_ = 0;
  requestStackshotBurst("VeskRegistry blocked " + queueList, kQueueBlockedExceptionNumber);
  // Queued behind this block, it clears the list after the new burst's UUID was added, so a later
  // delete leaves these reports alone. Bursts requested earlier and still listed are kept as well.
  saveStackshotBursts();
  _tryToDisplayAnAlert(queueList);
  startLater(kReportRestSeconds);
}

void ZRWatchdog::takeStackshotBurstWithReason(std::string reason, std::int64_t exceptionNumber) {
  queue_->async([weak = weak_from_this(), reason = std::move(reason), exceptionNumber]() mutable {
    if (auto self = weak.lock()) self->requestStackshotBurst(std::move(reason), exceptionNumber);
  });
}

void ZRWatchdog::requestStackshotBurst(std::string reason, std::int64_t exceptionNumber) {
  queue_->assertCurrent();
  const platform::Uuid burstID = platform::Uuid::random();
  // Listed before anything is written, so that a delete arriving during the burst already knows
  // its UUID.
  stackShotBurstIDs_.push_back(burstID);
  stackshotReason_ = reason + " " + burstID.string();
  stackshotException_ = exceptionNumber;

  // Each report of the burst carries this burst's own reason and UUID, even when another
  // burst is requested while it is being written: a later delete of that other burst
  // must not take reports of this one with it.
  timedStackshotQueue_->async([weak = weak_from_this(), reason = stackshotReason_, exceptionNumber,
                               timed = timedStackshotQueue_, watchdogQueue = queue_] {
    // The stack-shot queue is held until the whole burst is written, so a delete queued
    // meanwhile sees all of its reports. The reports themselves are written on the
    // watchdog's queue, in step with the bookkeeping.
    timed->suspend();
    watchdogQueue->async([=] { writeBurst(weak, reason, exceptionNumber, kReportsPerBurst, timed, watchdogQueue); });
  });
}

void ZRWatchdog::writeBurst(const std::weak_ptr<ZRWatchdog>& weak, const std::string& reason,
                            std::int64_t exceptionNumber, int remaining, const std::shared_ptr<Queue>& timed,
                            const std::shared_ptr<Queue>& watchdogQueue) {
  // If the watchdog goes away in the middle of a burst, the report is skipped but the chain runs
  // on: its last step must resume the stack-shot queue, which would otherwise stay suspended with
  // its blocks waiting. For a burst of 2 the reports come at 0 and about 2 s and the resume at
  // about 4 s.
  if (auto self = weak.lock()) self->writeStackshotReport(reason, exceptionNumber);
  if (remaining > 1) {
    watchdogQueue->after(kReportIntervalSeconds, [=] {
      writeBurst(weak, reason, exceptionNumber, remaining - 1, timed, watchdogQueue);
    });
  } else {
    // The rest after the last report is part of the burst, too.
    watchdogQueue->after(kReportIntervalSeconds, [timed] { timed->resume(); });
  }
}

void ZRWatchdog::writeStackshotReport(const std::string& reason, std::int64_t exceptionNumber) {
  auto written = platform::diagnostics::writeStackshotReport(reason, static_cast<std::uint64_t>(exceptionNumber));
  if (!written.ok()) ZRDaemonLog().error("Failed to write a stack-shot report: %@", written.error());
}

void ZRWatchdog::saveStackshotBursts() {
  // Goes through the queue like the requests do, so bursts requested earlier from the same thread
  // are on the list by the time it is cleared.
  queue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->stackShotBurstIDs_.clear();
  });
}

void ZRWatchdog::deleteStackshotBursts() {
  queue_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    // Takes the list and leaves it empty, so a second delete has nothing to do unless a new burst
    // was requested in between.
    std::vector<platform::Uuid> burstIDs = std::exchange(self->stackShotBurstIDs_, {});
    if (burstIDs.empty()) return;
    // On this serial queue the deletion falls in behind the bursts requested before it, each of
    // which holds the queue until its reports are written.
    self->timedStackshotQueue_->async([burstIDs = std::move(burstIDs)] {
      std::vector<std::string> strings;
      strings.reserve(burstIDs.size());
      for (const auto& id : burstIDs) strings.push_back(id.string());

      std::error_code ignored;
      std::filesystem::directory_iterator entries(platform::diagnostics::stackshotReportDirectory(), ignored);
      if (ignored) return;
      // Paths are collected first and removed after the loop, so the directory does not change
      // under its own iterator.
      std::vector<std::filesystem::path> doomed;
      for (const auto& entry : entries) {
        const auto path = entry.path();
        if (!hasPrefixAndSuffix(path.filename().string(), "stacks", ".ips")) continue;
        if (::access(path.c_str(), R_OK) != 0) continue;
        if (stackshot(path, strings)) doomed.push_back(path);
      }
      for (const auto& path : doomed) std::filesystem::remove(path, ignored);
    });
  });
}

bool ZRWatchdog::stackshot(const std::filesystem::path& file, const std::vector<std::string>& strings) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string head(kStackshotSearchLength, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than the search length sets the end and fail bits but not this one; gcount()
  // then cuts the buffer to what was read. A 300-byte file is searched as 300 bytes.
  if (in.bad()) return false;
  head.resize(static_cast<std::size_t>(in.gcount()));
  // One byte above 0x7f in the part read rules the file out, even if a UUID stands before it.
  // Bytes after that part are not looked at.
  if (std::any_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7f; })) {
    return false;
  }
  return std::any_of(strings.begin(), strings.end(),
                     [&head](const std::string& s) { return head.find(s) != std::string::npos; });
}

void ZRWatchdog::_tryToDisplayAnAlert(const std::string& queueList) {
  // The install is tested first, so the preference is not read at all where the alert could not
  // appear.
  if (!platform::registry::ZRIsInternalInstall() || _isVeskRegistryHangAlertDisabled()) return;
  // A queue of its own: the alert waits for the user without holding up the watchdog.
  auto alertQueue = Queue::serial(kBlockedAlertQueueLabel);
  alertQueue->async([weak = weak_from_this(), queueList] {
    platform::alerts::AlertRequest request;
    request.header = kHangAlertHeader;
    request.message = kHangAlertMessage + queueList;
    request.defaultButton = kHangAlertDefaultButton;
    request.alternateButton = kHangAlertKillButton;
    // Any other response ends here, so the watchdog is looked up again just for the second button,
    // by which time it may be gone.
    if (platform::alerts::displayAlert(request) != platform::alerts::AlertResponse::AlternateButton) return;
    if (auto self = weak.lock()) self->_crashVeskRegistryWithQueueLabels(queueList);
  });
}

bool ZRWatchdog::_isVeskRegistryHangAlertDisabled() {
  // The preference is read at the first question and the answer kept, so a later change has no
  // effect on this watchdog. A missing value or a number 0 is not a bool and leaves the alert off.
  std::call_once(hangAlertOnce_, [this] {
    const platform::Value value = platform::UserDefaults::shared().copyAppValue(
        kHangAlertDisabledKey, platform::registry::ZRDiagnosticsDefaultsDomain);
    // Only an explicit false switches the alert on.
    hangAlertDisabled_ = !(value.isBool() && value.asBool() == false);
  });
  return hangAlertDisabled_;
}

void ZRWatchdog::_crashVeskRegistryWithQueueLabels(const std::string& /*queueList*/) {
  // Deliberately empty: the alert's second button only dismisses it, like the first.
}

}  // namespace quellind
