/*
 * Keeps one scheduled background activity registered while a set of names is non-empty, and moves
 * its due time on before it can arrive. The first name registers it, a timer registers it afresh
 * about once a minute, and removing the last name cancels both. The names and the registered flag
 * are used only on the serial queue, so calls made one after another take effect in that order.
 * Queued blocks and handlers hold the tracker weakly and do nothing once it is gone.
 */
#include "daemons/watch-faces/support/ZTKDActivityTracker.h"

#include "platform/dispatch/Source.h"
#include "platform/launch/SharedInstance.h"
#include "platform/launch/BackgroundActivity.h"
#include "platform/log/Log.h"
#include "platform/watchface/ZTKNames.h"

namespace hostrand {
namespace {

namespace launch = platform::launch;
auto& trackerLog() { return platform::watchface::ZTKLoggingObjectForDomain(16); }

constexpr const char* kLaunchGuard = "guard-early-purgal";

// Not repeating, so a run is the end of a registration; the handler has to make a new one if names
// are still open.
launch::ActivityCriteria daemonActivityCriteria() {
  launch::ActivityCriteria criteria;
  criteria.delay = 300;
  criteria.gracePeriod = 60;
  criteria.priority = launch::ActivityPriority::Utility;
  criteria.repeating = false;
  return criteria;
}

}  // namespace

namespace {
// A function-local static is built at first use, so the slot does not depend on the order in which
// other globals are initialized.
launch::SharedInstance<ZTKDActivityTracker>& sharedSlot() {
  static launch::SharedInstance<ZTKDActivityTracker> slot("ZTKDActivityTracker");
  return slot;
}
}  // namespace

// The answer carries no pointer: the slot is looked up at each call, so a kept Shared neither
// prolongs the tracker's life nor dangles.
ZTKDActivityTracker::Shared ZTKDActivityTracker::sharedInstance() { return {}; }

void ZTKDActivityTracker::setSharedInstance(const std::shared_ptr<ZTKDActivityTracker>& made) { sharedSlot().set(made); }

void ZTKDActivityTracker::Shared::beginActivity(std::string name) {
  if (auto made = sharedSlot().get()) made->beginActivity(std::move(name));
}

void ZTKDActivityTracker::Shared::endActivity(std::string name) {
  if (auto made = sharedSlot().get()) made->endActivity(std::move(name));
}

void ZTKDActivityTracker::Shared::checkin() {
  if (auto made = sharedSlot().get()) made->checkin();
}

ZTKDActivityTracker::ZTKDActivityTracker()
    : queue_(platform::dispatch::Queue::serial("com.orvek.dialmere.daemon-activity-queue")) {}

ZTKDActivityTracker::~ZTKDActivityTracker() {
  if (adjustTimer_) adjustTimer_->cancel();
  if (guardTimer_) guardTimer_->cancel();
}

void ZTKDActivityTracker::beginActivity(std::string name) {
  // The raw `this` is used only after the lock succeeds, and `self` then keeps the tracker alive
  // to the end of the block. A tracker not owned by a shared_ptr would have an empty weak pointer,
  // and every call would do nothing.
  queue_->async([this, weak = weak_from_this(), name = std::move(name)] {
    auto self = weak.lock();
    if (!self) return;
    trackerLog().log("begin activity '%@'", name);
    activities_.insert(name);
    if (!registered_) setOrUpdateActivityAndTimer();
  });
}

void ZTKDActivityTracker::endActivity(std::string name) {
  queue_->async([this, weak = weak_from_this(), name = std::move(name)] {
    auto self = weak.lock();
    if (!self) return;
    trackerLog().log("end activity '%@'", name);
    activities_.erase(name);
    // Names are a set, not a count: begin "a", begin "a", end "a" leaves it empty and unregisters.
    // With "a" and "b" open, ending "a" changes nothing here. The flag makes an unmatched end
    // harmless.
    if (registered_ && activities_.empty()) {
      trackerLog().log("unregistering hln activity");
      if (activity_) activity_->cancel();
      activity_.reset();
      registered_ = false;
      if (adjustTimer_) adjustTimer_->cancel();
      adjustTimer_.reset();
    }
  });
}

// Runs on the queue, and only when a name is open; callers check that first.
void ZTKDActivityTracker::setOrUpdateActivityAndTimer() {
  trackerLog().log("scheduling hln activity for 5 minutes from now");
  // A new registration replaces the pending one: its due time moves to five minutes on.
  if (activity_) activity_->unregister();
  activity_ = launch::BackgroundActivity::registerActivity(
      kZTKDDaemonActivity, daemonActivityCriteria(),
      [this, weak = weak_from_this()](launch::BackgroundActivity& activity) {
        auto self = weak.lock();
        if (!self || activity.state() != launch::ActivityState::Run) return;
        trackerLog().error("hln activity handler unexpectedly invoked -- we should have adjusted it further into the "
                           "future before it fired");
        activity.setState(launch::ActivityState::Done);
        // Queued rather than done here, so the activity is not replaced from inside its own
        // handler. The names are looked at again because the last may have ended meanwhile.
        queue_->async([this, weak] {
          auto self = weak.lock();
          if (self && !activities_.empty()) setOrUpdateActivityAndTimer();
        });
      },
      queue_);
  registered_ = true;
  // Only one timer may be pending, or each would start its own chain of registrations.
  if (adjustTimer_) adjustTimer_->cancel();
  adjustTimer_ = platform::dispatch::TimerSource::create(queue_);
  adjustTimer_->setEventHandler([this, weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    trackerLog().log("adjust hln activity criteria timer fired");
    if (adjustTimer_) adjustTimer_->cancel();
    adjustTimer_.reset();
    if (registered_) setOrUpdateActivityAndTimer();
  });
  // Registered at 0 s, the activity is due at 300 s; the timer near 60 s moves that to about 360
  // s, the next to about 420 s, so it stays roughly four minutes away.
  adjustTimer_->scheduleOnce(60.0, 10.0);
  adjustTimer_->start();
}

void ZTKDActivityTracker::checkin() {
  // No criteria are passed, so this sets no schedule. The result is kept apart from `activity_`,
  // which ending the last name cancels.
  checkedIn_ = launch::BackgroundActivity::registerActivity(
      kZTKDDaemonActivity, std::nullopt,
      [](launch::BackgroundActivity& activity) {
        trackerLog().log("checkin complete with state = %{public}s",
                         activity.state() == launch::ActivityState::Run ? "run" : "checkin");
      },
      queue_);
  queue_->async([this, weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    trackerLog().log("begin activity '%@'", std::string(kLaunchGuard));
    // Inserted directly, as this already runs on the queue; the guard and the timer that ends it
    // are thus set up in one block.
    activities_.insert(kLaunchGuard);
    if (!registered_) setOrUpdateActivityAndTimer();
    guardTimer_ = platform::dispatch::TimerSource::create(queue_);
    guardTimer_->setEventHandler([this, weak] {
      auto self = weak.lock();
      if (!self) return;
      if (guardTimer_) guardTimer_->cancel();
      guardTimer_.reset();
      endActivity(kLaunchGuard);
    });
    guardTimer_->scheduleOnce(15.0, 10.0);
    guardTimer_->start();
  });
}

// Waits for blocks queued earlier, so it sees the effect of preceding begins and ends. Called on
// the tracker's own queue it would deadlock.
bool ZTKDActivityTracker::isActivityRegistered() {
  bool registered = false;
  queue_->sync([&] { registered = registered_; });
  return registered;
}

}  // namespace hostrand
