#include "daemons/registry/core/monitor/ZRLocalPropertyMonitor.h"

#include <algorithm>
#include <utility>

#include "platform/registry/Support.h"

namespace quellind {

namespace {

platform::log::Logger& log() { return platform::registry::ZRDaemonLog(); }

std::string keyList(const ZRPropertyDictionary& properties) {
  std::string keys;
  for (const auto& [key, value] : properties) {
    (void)value;
    if (!keys.empty()) keys += ", ";
    keys += key;
  }
  return keys;
}

}  // namespace

std::shared_ptr<ZRLocalPropertyMonitor> ZRLocalPropertyMonitor::create(
    std::shared_ptr<platform::dispatch::Queue> registryQueue, std::shared_ptr<ZRLocalPropertyProvider> provider) {
  return std::make_shared<ZRLocalPropertyMonitor>(Private{}, std::move(registryQueue), std::move(provider));
}

ZRLocalPropertyMonitor::ZRLocalPropertyMonitor(Private, std::shared_ptr<platform::dispatch::Queue> registryQueue,
                                               std::shared_ptr<ZRLocalPropertyProvider> provider)
    : queue_(std::move(registryQueue)), provider_(std::move(provider)) {}

ZRLocalPropertyMonitor::~ZRLocalPropertyMonitor() {
  // The last reference may go from any thread; only the token needs releasing.
  if (changeCenter_) changeCenter_->cancel(changeToken_);
}

void ZRLocalPropertyMonitor::addPropertyObserver(const std::shared_ptr<ZRLocalPropertyMonitorObserver>& observer) {
  queue_->assertCurrent();
  if (observer) observers_.push_back(observer);
}

void ZRLocalPropertyMonitor::removePropertyObserver(const std::shared_ptr<ZRLocalPropertyMonitorObserver>& observer) {
  queue_->assertCurrent();
  std::erase_if(observers_, [&](const std::weak_ptr<ZRLocalPropertyMonitorObserver>& weak) {
    auto living = weak.lock();
    return !living || living == observer;
  });
}

void ZRLocalPropertyMonitor::registerForNotifications() {
  queue_->assertCurrent();
  if (registered_) return;
  pollPropertiesAllOfThem(/*allOfThem=*/true, Report::Silently);

  // Tokens belong to the centre that made them, so the same centre cancels it.
  auto center = platform::notify::currentCenter();
  std::weak_ptr<ZRLocalPropertyMonitor> weak = weak_from_this();
  auto registration =
      center->registerDispatch(kZRLocalPropertiesChangedNotification, queue_, [weak](platform::notify::Token) {
        auto self = weak.lock();
        if (!self || !self->registered_) return;
        log().log("The phone's properties may have changed; polling them");
        self->pollProperties();
      });
  if (!registration.ok()) {
    log().error("Could not watch %{public}@ for property changes: %{public}@", kZRLocalPropertiesChangedNotification,
                platform::notify::statusCodeName(registration.status));
    return;
  }
  changeCenter_ = std::move(center);
  changeToken_ = registration.token;
  registered_ = true;
  log().log("Registered for local property changes");
}

void ZRLocalPropertyMonitor::unregisterFromNotifications() {
  queue_->assertCurrent();
  if (!registered_) return;
  registered_ = false;
  changeCenter_->cancel(changeToken_);
  changeCenter_.reset();
  changeToken_ = platform::notify::kInvalidToken;
  log().log("Unregistered from local property changes");
}

void ZRLocalPropertyMonitor::refreshPropertyCache() {
  queue_->assertCurrent();
  propertyCache_.clear();
  pollPropertiesAllOfThem(/*allOfThem=*/true, Report::ToObservers);
}

void ZRLocalPropertyMonitor::pollProperties() {
  queue_->assertCurrent();
  pollPropertiesAllOfThem(/*allOfThem=*/false, Report::ToObservers);
}

ZRPropertyDictionary ZRLocalPropertyMonitor::properties() {
  queue_->assertCurrent();
  ZRPropertyDictionary current = provider_ ? provider_->readProperties() : ZRPropertyDictionary{};
  std::erase_if(current, [](const auto& entry) { return entry.second.isNull(); });
  return current;
}

void ZRLocalPropertyMonitor::pollPropertiesAllOfThem(bool allOfThem, Report report) {
  const ZRPropertyDictionary current = provider_ ? provider_->readProperties() : ZRPropertyDictionary{};
  ZRPropertyDictionary changes;
  for (const auto& [key, value] : current) {
    auto cached = propertyCache_.find(key);
    const bool hadValue = cached != propertyCache_.end() && !cached->second.isNull();
    if (value.isNull()) {
      if (hadValue) changes[key] = nullptr;
    } else if (!hadValue || !(cached->second == value)) {
      changes[key] = value;
    }
    propertyCache_[key] = value;
  }
  // A property the provider no longer names has lost its value.
  for (auto& [key, cached] : propertyCache_) {
    if (current.count(key) == 0 && !cached.isNull()) {
      changes[key] = nullptr;
      cached = nullptr;
    }
  }
  if (changes.empty() || report == Report::Silently) return;
  log().log("Local properties changed (all of them %@): %{public}@", allOfThem, keyList(changes));
  notifyObservers(changes, allOfThem);
}

void ZRLocalPropertyMonitor::notifyObservers(const ZRPropertyDictionary& changes, bool thisIsAllOfThem) {
  for (const auto& weak : observers_) {
    queue_->async([weak, changes, thisIsAllOfThem] {
      if (auto observer = weak.lock()) observer->localMonitorPropertiesDidChange(changes, thisIsAllOfThem);
    });
  }
}

}  // namespace quellind
