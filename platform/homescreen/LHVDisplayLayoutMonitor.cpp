#include "platform/homescreen/LHVDisplayLayoutMonitor.h"

#include <algorithm>

#include "platform/dispatch/Queue.h"
#include "platform/homescreen/HomeScreenServices.h"
#include "platform/notify/Notify.h"

namespace platform::homescreen {

bool LHVDisplayLayout::containsApplication(const std::string& bundleIdentifier) const {
  return !bundleIdentifier.empty() && std::any_of(elements.begin(), elements.end(), [&](const LHVDisplayElement& e) {
           return e.bundleIdentifier == bundleIdentifier;
         });
}

std::string LHVDisplayLayout::description() const {
  std::string text = "<LHVDisplayLayout display " + std::to_string(displayType) + ":";
  for (const auto& e : elements) text += " " + e.bundleIdentifier;
  return text + ">";
}

std::shared_ptr<LHVDisplayLayoutMonitor> LHVDisplayLayoutMonitor::sharedMonitorForDisplayType(std::int64_t displayType) {
  if (displayType != 0) return nullptr;
  static const auto monitor = std::make_shared<LHVDisplayLayoutMonitor>(Private{});
  return monitor;
}

LHVDisplayLayout LHVDisplayLayoutMonitor::currentLayout() const {
  LHVDisplayLayout layout;
  if (auto front = frontmostApplicationIdentifier(); !front.empty()) layout.elements.push_back({front});
  return layout;
}

void LHVDisplayLayoutMonitor::addObserver(const std::weak_ptr<LHVDisplayLayoutObserver>& observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.push_back(observer);
  const auto center = notify::currentCenter();
  const std::shared_ptr<void> registered = registeredCenter_.lock();
  if (registered && registered == std::static_pointer_cast<void>(center)) return;
  static const auto queue = dispatch::Queue::serial("platform.homescreen.display-layout");
  // The shared monitor lives as long as the process, so its registration does too.
  if (notify::registerDispatch(kLHVDisplayLayoutDidChangeNotification, queue, [this](notify::Token) { layoutChanged(); }).ok())
    registeredCenter_ = center;
}

void LHVDisplayLayoutMonitor::removeObserver(const LHVDisplayLayoutObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(observers_, [&](const std::weak_ptr<LHVDisplayLayoutObserver>& o) {
    auto held = o.lock();
    return !held || held.get() == observer;
  });
}

void LHVDisplayLayoutMonitor::layoutChanged() {
  std::vector<std::shared_ptr<LHVDisplayLayoutObserver>> told;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(observers_, [](const std::weak_ptr<LHVDisplayLayoutObserver>& o) { return o.expired(); });
    for (const auto& o : observers_)
      if (auto held = o.lock()) told.push_back(std::move(held));
  }
  const auto layout = currentLayout();
  const Dictionary context{{"reason", Value("frontmost")}};
  for (const auto& observer : told) {
    {
      // Removed since the list was taken: it hears nothing more.
      std::lock_guard<std::mutex> lock(mutex_);
      const bool still = std::any_of(observers_.begin(), observers_.end(), [&](const auto& o) { return o.lock() == observer; });
      if (!still) continue;
    }
    observer->layoutMonitorDidUpdateDisplayLayout(*this, layout, context);
  }
}

void setFrontmostApplicationAndNotify(const std::string& bundleIdentifier) {
  setFrontmostApplication(bundleIdentifier);
  (void)notify::post(kLHVDisplayLayoutDidChangeNotification);
}

}  // namespace platform::homescreen
