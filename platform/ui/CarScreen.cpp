/*
 * Keeps the one connected car screen with its device, moves focus among a car window's views, and
 * passes key events to HID clients. Connecting and disconnecting change the screen and device
 * together and announce it by notification. A window works out its focus order afresh for each
 * move, from the visible views and any registered sequences, and remembers the focused view
 * weakly. Device and HID state sit behind mutexes or atomics, with callbacks run after the lock is
 * released; the current screen, focus records and class registry have no lock.
 */
#include "platform/ui/CarScreen.h"

#include <algorithm>
#include <map>

#include "platform/dispatch/Queue.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIControl.h"

namespace platform::ui {

namespace {

std::shared_ptr<CarScreen>& currentScreen() {
  static std::shared_ptr<CarScreen> screen;
  return screen;
}

// Guards only the pointer in currentDevice(); a device's own state is under its mutex_.
std::mutex& deviceMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<CarDevice>& currentDevice() {
  static std::shared_ptr<CarDevice> device;
  return device;
}
std::atomic<bool> gDeviceSilent{false};

// Walks up to the root, since a hidden ancestor hides the view too. Each alpha is tested on its
// own and not multiplied along the way.
bool showing(const UIView& v) {
  for (const UIView* p = &v; p; p = p->superview()) {
    if (p->isHidden() || p->alpha() <= 0.01) return false;
  }
  return true;
}

// Views are referenced weakly, so a record does not keep one alive. The keys are bare addresses; a
// focus handler also stores a weak pointer to its container, which tells a living container from a
// destroyed one.
struct FocusRecords {
  std::map<const UIView*, std::vector<std::weak_ptr<UIView>>> sequences;
  std::map<const UIView*, std::vector<std::weak_ptr<UIView>>> guides;
  std::map<const UIView*, std::pair<std::weak_ptr<UIView>, std::function<void(UIView*)>>> focusHandlers;
};
FocusRecords& focusRecords() {
  static FocusRecords records;
  return records;
}

// Cells count whatever their state, and tab bar buttons are recognised by class name. Other
// controls must be enabled and accept interaction.
bool focusable(UIView& v) {
  if (dynamic_cast<UITableViewCell*>(&v)) return true;
  if (v.className() == "UITabBarButton") return true;
  if (auto* c = dynamic_cast<UIControl*>(&v)) return c->isEnabled() && v.isUserInteractionEnabled();
  return false;
}

// Depth first, in subview order. A focusable view ends the descent, so a button inside a cell is
// no stop of its own. A registered sequence replaces the container's whole subtree, even when none
// of its views is left to show.
void collect(UIView& v, std::vector<UIView*>& out) {
  if (v.isHidden() || v.alpha() <= 0.01) return;
  auto& records = focusRecords();
  if (auto it = records.sequences.find(&v); it != records.sequences.end()) {
    for (auto& weak : it->second) {
      if (auto s = weak.lock(); s && showing(*s)) out.push_back(s.get());
    }
    return;
  }
  if (focusable(v)) {
    out.push_back(&v);
    return;
  }
  for (auto& s : v.subviews()) collect(*s, out);
}

UITableView* tableOf(UIView& cell) {
  for (UIView* p = cell.superview(); p; p = p->superview()) {
    if (auto* t = dynamic_cast<UITableView*>(p)) return t;
  }
  return nullptr;
}

}  // namespace

// ---- the screen

std::shared_ptr<CarScreen> CarScreen::current() { return currentScreen(); }

std::shared_ptr<CarScreen> CarScreen::connect(CGSize size, double scale, std::int64_t models, std::int64_t touchLevel) {
  // The old screen is taken down first, so observers hear its disconnection before the new
  // connection.
  if (currentScreen()) disconnect();
  auto screen = std::make_shared<CarScreen>(size, scale > 0 ? scale : 1, models, touchLevel);
  currentScreen() = screen;
  {
    std::lock_guard lock(deviceMutex());
    currentDevice() = std::make_shared<CarDevice>();
  }
  // Posted once screen and device are both in place, so an observer can already look up either.
  NSNotificationCenter::defaultCenter().postNotificationName(UIScreenDidConnectNotification, screen.get());
  return screen;
}

void CarScreen::disconnect() {
  auto screen = currentScreen();
  if (!screen) return;
  {
    std::lock_guard lock(deviceMutex());
    // The device goes before the announcement and the screen after it: during the notification
    // CarScreen::current() still answers, while the device is gone.
    currentDevice().reset();
  }
  // Announced while the object is still alive, so that observers can compare it.
  NSNotificationCenter::defaultCenter().postNotificationName(UIScreenDidDisconnectNotification, screen.get());
  currentScreen().reset();
}

Dictionary CarScreen::capabilities() const {
  return Dictionary{{UIScreenCapabilityInteractionModelsKey, Value(models_)}, {UIScreenCapabilityTouchLevelsKey, Value(touchLevel_)}};
}

// ---- the window

CarWindow::CarWindow(std::shared_ptr<CarScreen> screen)
    : UIWindow(screen ? screen->bounds() : CGRect{0, 0, 800, 480}), screen_(std::move(screen)) {
  setHidden(true);
  setWindowSafeAreaInsets(UIEdgeInsets{0, 0, 0, 0});
}

CarWindow::~CarWindow() {
  // Another window may have been made visible since, and its entry must stay.
  if (screen_ && screen_->shown_ == this) screen_->shown_ = nullptr;
}

void CarWindow::makeVisible() {
  setHidden(false);
  if (screen_) screen_->shown_ = this;
  // Later calls unhide the window and make it the shown one again, but the root controller goes
  // through its appearance transition only once.
  if (visible_) return;
  visible_ = true;
  if (auto& root = rootViewController()) {
    root->beginAppearanceTransition(true, false);
    layoutIfNeeded();
    root->endAppearanceTransition();
  }
}

UITraitCollection CarWindow::traitCollection() const {
  UITraitCollection t = UIWindow::traitCollection();
  t.horizontalSizeClass = UIUserInterfaceSizeClass::Compact;
  t.verticalSizeClass = UIUserInterfaceSizeClass::Compact;
  return t;
}

std::vector<UIView*> CarWindow::focusSequence() {
  // Layout can create or hide views, so it has to run before they are collected.
  layoutIfNeeded();
  std::vector<UIView*> out;
  collect(*this, out);
  return out;
}

// Answers null when the view is destroyed, has left this window or is not showing. focused_ itself
// is not cleared, so a view that was only hidden has the focus again once it shows.
UIView* CarWindow::focusedView() {
  auto f = focused_.lock();
  if (!f || f->window() != this || !showing(*f)) return nullptr;
  return f.get();
}

void CarWindow::moveFocus(long steps) {
  auto sequence = focusSequence();
  if (sequence.empty()) return;
  UIView* now = focusedView();
  auto it = std::find(sequence.begin(), sequence.end(), now);
  // Without a focused view, +1 lands on index 0 and +3 on index 2, while zero or negative steps
  // start at 0. From index 2 of five views, +4 gives 6, which the clamp cuts to 4; the focus does
  // not wrap round.
  long index = it == sequence.end() ? (steps > 0 ? steps - 1 : 0) : static_cast<long>(it - sequence.begin()) + steps;
  index = std::clamp(index, 0L, static_cast<long>(sequence.size()) - 1);
  focusView(sequence[static_cast<std::size_t>(index)]);
}

// Refuses null and any view outside the current sequence, leaving the focus as it was. Focusing
// the view that already has it succeeds and tells the handlers again.
bool CarWindow::focusView(UIView* next) {
  auto sequence = focusSequence();
  if (!next || std::find(sequence.begin(), sequence.end(), next) == sequence.end()) return false;
  UIView* now = focusedView();
  if (now && now != next) {
    if (auto* cell = dynamic_cast<UITableViewCell*>(now)) cell->setHighlighted(false);
    if (auto* control = dynamic_cast<UIControl*>(now)) control->setHighlighted(false);
  }
  // The focused row is its table's highlighted row; a control shows it the same way.
  if (auto* cell = dynamic_cast<UITableViewCell*>(next)) cell->setHighlighted(true);
  if (auto* control = dynamic_cast<UIControl*>(next)) control->setHighlighted(true);
  focused_ = next->weak_from_this();
  // Containers that the focus left or entered hear of it; a handler may change the records.
  std::vector<std::pair<std::shared_ptr<UIView>, std::function<void(UIView*)>>> told;
  for (auto& [container, entry] : focusRecords().focusHandlers) {
    auto live = entry.first.lock();
    // A new view can be given a dead container's address, so the key alone does not prove that the
    // entry is still valid.
    if (!live || live.get() != container) continue;
    // A move within one container satisfies both tests but is queued once.
    if ((now && now->isDescendantOfView(live.get())) || next->isDescendantOfView(live.get())) told.emplace_back(live, entry.second);
  }
  for (auto& entry : told) entry.second(next);
  return true;
}

// One handler per container: a new one replaces the old, and an empty one removes it. Each call
// also sweeps out entries whose container has died.
void setFocusUpdateHandler(UIView& container, std::function<void(UIView*)> handler) {
  auto& handlers = focusRecords().focusHandlers;
  std::erase_if(handlers, [](const auto& entry) { return entry.second.first.expired(); });
  if (!handler) {
    handlers.erase(&container);
    return;
  }
  handlers[&container] = {container.weak_from_this(), std::move(handler)};
}

bool CarWindow::pressFocused() {
  UIView* f = focusedView();
  if (!f) return false;
  // A cell is pressed through its table's row selection; other views get a touch at their centre.
  if (auto* cell = dynamic_cast<UITableViewCell*>(f)) {
    UITableView* table = tableOf(*cell);
    if (!table) return false;
    const auto path = table->indexPathForCell(*cell);
    return path && table->userTappedRow(*path);
  }
  const CGRect b = f->bounds();
  const CGPoint c = f->convertPointToView({b.midX(), b.midY()}, nullptr);
  static double touchTime = 0;
  // Gives each press a later time than the one before: the first runs from 1 to 1.05, the second
  // starts at 2.
  touchTime += 1;
  return sendTouchSequence({UITouch{UITouchPhase::Began, c, 1, touchTime, nullptr},
                            UITouch{UITouchPhase::Ended, c, 1, touchTime + 0.05, nullptr}}) != nullptr;
}

void setLinearFocusSequence(UIView& container, std::vector<std::weak_ptr<UIView>> sequence) {
  focusRecords().sequences[&container] = std::move(sequence);
}

// Returns the number of living guides after the call. Adding the same target twice still gives 1,
// and an expired target adds nothing.
std::size_t addFocusGuide(UIView& container, std::weak_ptr<UIView> target) {
  auto& guides = focusRecords().guides[&container];
  auto t = target.lock();
  const bool known = std::any_of(guides.begin(), guides.end(), [&](const std::weak_ptr<UIView>& g) { return g.lock() == t; });
  if (t && !known) guides.push_back(std::move(target));
  std::erase_if(guides, [](const std::weak_ptr<UIView>& g) { return g.expired(); });
  return guides.size();
}

namespace {
std::map<std::string, std::function<std::shared_ptr<UIViewController>()>>& classRegistry() {
  static std::map<std::string, std::function<std::shared_ptr<UIViewController>()>> registry;
  return registry;
}
}  // namespace

void registerViewControllerClass(const std::string& name, std::function<std::shared_ptr<UIViewController>()> factory) {
  classRegistry()[name] = std::move(factory);
}

// An unknown name gives null; a known one runs its factory on every call.
std::shared_ptr<UIViewController> viewControllerFromClassName(const std::string& name) {
  auto it = classRegistry().find(name);
  return it == classRegistry().end() ? nullptr : it->second();
}

// ---- the car device

std::shared_ptr<CarDevice> CarDevice::current() {
  // Silence hides the device without dropping it, so switching silence off makes the same device
  // visible again.
  if (gDeviceSilent.load()) return nullptr;
  std::lock_guard lock(deviceMutex());
  return currentDevice();
}

void CarDevice::setSilent(bool silent) { gDeviceSilent.store(silent); }

bool CarDevice::limitedUI() const {
  std::lock_guard lock(mutex_);
  return limited_;
}

std::vector<std::string> CarDevice::limitedUIElements() const {
  std::lock_guard lock(mutex_);
  return elements_;
}

void CarDevice::setLimitedUI(bool limited, std::vector<std::string> elements) {
  std::vector<std::shared_ptr<Observer>> observers;
  {
    std::lock_guard lock(mutex_);
    limited_ = limited;
    elements_ = std::move(elements);
    // Copied so that the observers run without the lock and may themselves read the state or
    // remove an observer. One removed during the round is still called.
    for (auto& [token, o] : observers_) observers.push_back(o);
  }
  for (auto& o : observers) (*o)();
}

std::uint64_t CarDevice::observeLimitedUIChanges(Observer observer) {
  std::lock_guard lock(mutex_);
  observers_.emplace_back(next_, std::make_shared<Observer>(std::move(observer)));
  return next_++;
}

void CarDevice::removeObserver(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [token](const auto& o) { return o.first == token; });
}

// ---- HID

namespace {
std::mutex& hidMutex() {
  static std::mutex m;
  return m;
}
// Non-owning pointers: a client's destructor takes it off this list through unschedule().
std::vector<HIDEventSystemClient*>& hidClients() {
  static std::vector<HIDEventSystemClient*> clients;
  return clients;
}
std::atomic<int> gHIDMode{0};
std::atomic<double> gHIDLag{0};
}  // namespace

std::shared_ptr<HIDEventSystemClient> HIDEventSystemClient::create() {
  // Checked only at creation; clients made earlier go on receiving events in Fail mode.
  if (HIDEventSystem::mode() == HIDEventSystem::Mode::Fail) return nullptr;
  return std::shared_ptr<HIDEventSystemClient>(new HIDEventSystemClient());
}

HIDEventSystemClient::~HIDEventSystemClient() { unschedule(); }

void HIDEventSystemClient::schedule(std::vector<std::int64_t> pages, Callback callback) {
  std::lock_guard lock(hidMutex());
  pages_ = std::move(pages);
  // The callback sits in a shared slot that queued events also hold, which lets unschedule()
  // cancel them. Scheduling again makes a new slot, and events already queued keep the old one.
  callback_ = std::make_shared<Callback>(std::move(callback));
  if (std::find(hidClients().begin(), hidClients().end(), this) == hidClients().end()) hidClients().push_back(this);
}

void HIDEventSystemClient::scheduleWithDispatchQueue(std::vector<std::int64_t> pages, std::shared_ptr<dispatch::Queue> queue,
                                                     Callback callback) {
  schedule(std::move(pages), std::move(callback));
  // Taken only after schedule() has released it, because std::mutex cannot be locked twice by one
  // thread.
  std::lock_guard lock(hidMutex());
  queue_ = std::move(queue);
}

void HIDEventSystemClient::unschedule() {
  std::lock_guard lock(hidMutex());
  std::erase(hidClients(), this);
  // An event already queued for this client sees the cleared slot and is dropped.
  if (callback_) *callback_ = nullptr;
  callback_.reset();
  queue_.reset();
}

void HIDEventSystem::setMode(Mode mode) { gHIDMode.store(static_cast<int>(mode)); }
HIDEventSystem::Mode HIDEventSystem::mode() { return static_cast<Mode>(gHIDMode.load()); }
void HIDEventSystem::setLag(double seconds) { gHIDLag.store(seconds > 0 ? seconds : 0); }

std::size_t HIDEventSystem::clientCount() {
  std::lock_guard lock(hidMutex());
  return hidClients().size();
}

// Picks the clients whose pages include the event's usage page and hands each delivery to the
// client's queue, or to the main queue if it has none.
void HIDEventSystem::inject(HIDKeyEvent event) {
  if (mode() == Mode::Silent) return;
  std::vector<std::pair<std::shared_ptr<HIDEventSystemClient::Callback>, std::shared_ptr<dispatch::Queue>>> targets;
  {
    std::lock_guard lock(hidMutex());
    for (auto* c : hidClients()) {
      if (c->callback_ && std::find(c->pages_.begin(), c->pages_.end(), event.usagePage) != c->pages_.end())
        targets.emplace_back(c->callback_, c->queue_ ? c->queue_ : dispatch::Queue::main());
    }
  }
  for (auto& [callback, queue] : targets) {
    // The slot is read under the lock: a client released on another queue clears it.
    auto deliver = [t = callback, event] {
      HIDEventSystemClient::Callback run;
      {
        std::lock_guard lock(hidMutex());
        // Copied out so that the callback runs unlocked and may call unschedule() itself.
        run = *t;
      }
      if (run) run(event);
    };
    const double lag = gHIDLag.load();
    if (lag > 0) queue->after(lag, deliver);
    else queue->async(deliver);
  }
}

}  // namespace platform::ui
