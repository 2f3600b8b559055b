/*
 * Reads what the home screen shows and passes each change on to observers. A posted notification
 * brings layoutDidChange onto the monitor's serial queue, which reads the test settings, waits out
 * any lag, then reads the layout and calls the observers. mutex_ guards the observer list,
 * validity, token and sequence, and is not held during observer calls.
 */
#include "platform/homescreen/DMSDisplayLayoutMonitor.h"

#include "platform/base/UserDefaults.h"
#include "platform/homescreen/HomeScreenServices.h"
#include "platform/notify/Notify.h"

namespace platform::homescreen {

std::string DMSDisplayLayout::description() const {
  std::string text = "[";
  for (const auto& element : elements) {
    // A size above 1 means an element already follows the bracket, so "a" and an empty identifier
    // give "[a, (unnamed)]".
    if (text.size() > 1) text += ", ";
    text += element.identifier.empty() ? "(unnamed)" : element.identifier;
  }
  return text + "]";
}

DMSDisplayLayout DMSCurrentDisplayLayout() {
  DMSDisplayLayout layout;
  // The lock is tested first, so a locked screen hides whatever application is at the front.
  if (isScreenLocked()) {
    layout.elements.push_back({kDMSLockScreenElementIdentifier});
    return layout;
  }
  const std::string front = frontmostApplicationIdentifier();
  layout.elements.push_back({front.empty() ? std::string(kDMSHomeScreenElementIdentifier) : front});
  return layout;
}

bool DMSDisplayLayout::containsElement(const std::string& identifier) const {
  for (const auto& element : elements)
    if (element.identifier == identifier) return true;
  return false;
}

void DMSPostDisplayLayoutChange() { (void)notify::post(kDMSDisplayLayoutDidChangeNotification); }

// The state is set before the post because monitors read it afresh when told; the other order
// could hand on the old layout.
void DMSOpenApplicationAndPost(const std::string& bundleIdentifier) {
  setFrontmostApplication(bundleIdentifier);
  DMSPostDisplayLayoutChange();
}

// start() is a separate step because it needs shared_from_this(), which does not work until
// make_shared has finished construction.
std::shared_ptr<DMSDisplayLayoutMonitor> DMSDisplayLayoutMonitor::sharedMonitorForDisplayType(std::int64_t displayType) {
  auto monitor = std::make_shared<DMSDisplayLayoutMonitor>(Private{}, displayType);
  monitor->start();
  return monitor;
}

DMSDisplayLayoutMonitor::DMSDisplayLayoutMonitor(Private, std::int64_t displayType)
    : displayType_(displayType), queue_(dispatch::Queue::serial("com.orvek.homescreen.displaylayout")) {}

DMSDisplayLayoutMonitor::~DMSDisplayLayoutMonitor() { invalidate(); }

void DMSDisplayLayoutMonitor::start() {
  std::weak_ptr<DMSDisplayLayoutMonitor> weak = shared_from_this();
  auto registration = notify::registerDispatch(kDMSDisplayLayoutDidChangeNotification, queue_, [weak](notify::Token) {
    if (auto self = weak.lock()) self->layoutDidChange();
  });
  std::lock_guard lock(mutex_);
  // After a failed registration token_ stays -1, and invalidate() has nothing to cancel.
  if (registration.ok()) token_ = registration.token;
}

void DMSDisplayLayoutMonitor::addObserver(std::weak_ptr<DMSDisplayLayoutObserver> observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back(std::move(observer));
}

void DMSDisplayLayoutMonitor::removeObserver(const DMSDisplayLayoutObserver* observer) {
  std::lock_guard lock(mutex_);
  // Observers that no longer exist are cleared out in the same pass.
  std::erase_if(observers_, [observer](const auto& weak) {
    auto held = weak.lock();
    return !held || held.get() == observer;
  });
}

void DMSDisplayLayoutMonitor::invalidate() {
  int token = -1;
  {
    std::lock_guard lock(mutex_);
    valid_ = false;
    observers_.clear();
    // The token is taken and reset under the lock, so a second call, such as the destructor's
    // after an explicit invalidate(), cancels nothing. The cancel itself runs with the lock
    // released.
    token = token_;
    token_ = -1;
  }
  if (token >= 0) (void)notify::cancel(token);
}

bool DMSDisplayLayoutMonitor::isValid() const {
  std::lock_guard lock(mutex_);
  return valid_;
}

void DMSDisplayLayoutMonitor::layoutDidChange() {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kHomeScreenSettingsDomain);
  if (defaults.getAppBooleanValue("DisplayLayoutMonitor.Silent", kHomeScreenSettingsDomain)) return;
  const double lag = defaults.getAppDoubleValue("DisplayLayoutMonitor.LagSeconds", kHomeScreenSettingsDomain);
  auto deliver = [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    // Read at delivery, not at the change: with a lag of 2 seconds, changes at 0 and 1 are
    // delivered at 2 and 3, and the first delivery already shows the second change.
    DMSDisplayLayout layout = DMSCurrentDisplayLayout();
    layout.displayType = self->displayType_;
    std::vector<std::weak_ptr<DMSDisplayLayoutObserver>> observers;
    DMSDisplayLayoutTransitionContext context;
    {
      std::lock_guard lock(self->mutex_);
      if (!self->valid_) return;
      // Calling from a copy with the lock released lets an observer add or remove observers
      // without deadlock; the next change uses the new list.
      observers = self->observers_;
      context.sequence = ++self->sequence_;
    }
    for (const auto& weakObserver : observers) {
      // Checked again before each call, so an observer that invalidates the monitor stops the
      // remaining calls.
      if (!self->isValid()) return;
      if (auto observer = weakObserver.lock()) observer->layoutMonitorDidUpdateDisplayLayout(*self, layout, context);
    }
  };
  // Every change waits the same lag, so layouts keep their order.
  if (lag > 0) queue_->after(lag, std::move(deliver));
  else deliver();
}

}  // namespace platform::homescreen
