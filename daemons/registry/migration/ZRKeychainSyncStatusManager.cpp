#include "daemons/registry/migration/ZRKeychainSyncStatusManager.h"

#include <algorithm>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/keychain/Circle.h"

namespace quellind {

using platform::Error;

std::shared_ptr<ZRKeychainSyncStatusManager> ZRKeychainSyncStatusManager::initWithQueue(
    std::shared_ptr<platform::dispatch::Queue> queue) {
  auto manager = std::make_shared<ZRKeychainSyncStatusManager>(Private{}, queue);
  manager->registerForNotifications();
  std::weak_ptr<ZRKeychainSyncStatusManager> weak = manager;
  queue->async([weak] {
    if (auto strong = weak.lock()) strong->queryKeychainStateAndUpdate();
  });
  return manager;
}

ZRKeychainSyncStatusManager::~ZRKeychainSyncStatusManager() { unregisterForNotifications(); }

void ZRKeychainSyncStatusManager::registerForNotifications() {
  ZRClientLog().log("ZRKeychainSyncStatusManager: Registering for Keychain Sync status change notification.");
  std::weak_ptr<ZRKeychainSyncStatusManager> weak = weak_from_this();
  auto handler = [weak](platform::notify::Token) {
    if (auto strong = weak.lock()) strong->queryKeychainStateAndUpdate();
  };
  auto circle = platform::notify::registerDispatch(platform::keychain::kCircleChangedNotification, queue_, handler);
  if (circle.ok()) keychainSyncNotificationToken_ = circle.token;
  auto view = platform::notify::registerDispatch(platform::keychain::kViewMembershipChangedNotification, queue_, handler);
  if (view.ok()) keychainViewNotificationToken_ = view.token;
}

void ZRKeychainSyncStatusManager::unregisterForNotifications() {
  ZRClientLog().log("ZRKeychainSyncStatusManager: Unregistering for Keychain Sync status change notification.");
  for (auto* token : {&keychainSyncNotificationToken_, &keychainViewNotificationToken_}) {
    if (*token != platform::notify::kInvalidToken) platform::notify::cancel(*token);
    *token = platform::notify::kInvalidToken;
  }
}

ZRKeychainSyncStatusManager::QueryResult ZRKeychainSyncStatusManager::queryKeychainStatus() {
  auto state = platform::keychain::readCircleState();
  if (!state.ok()) return {kZRKeychainStatusNoAnswer, state.error()};
  if (state->primaryAccountPersonID && !state->primaryAccountPersonID->empty() && state->cloudDataProtection) {
    bool visible = state->userVisibleKeychainSync;
    ZRClientLog().log("ZRKeychainSyncStatusManager: nCDP: User-visible Keychain Sync is %@", visible ? "ENABLED" : "DISABLED");
    return {visible ? kZRKeychainStatusEnabled : kZRKeychainStatusDisabled, std::nullopt};
  }
  if (!state->primaryAccountPersonID) {
    return {kZRKeychainStatusNoAnswer,
            Error::withDescription(kZRKeychainErrorDomain, kZRKeychainErrorNoPrimaryAccount, "No primary account")};
  }
  switch (state->circleStatus) {
    case platform::keychain::kCircleInCircle: return {kZRKeychainStatusEnabled, std::nullopt};
    case platform::keychain::kCircleNotInCircle:
    case platform::keychain::kCircleAbsent: return {kZRKeychainStatusDisabled, std::nullopt};
    case platform::keychain::kCircleRequestPending: return {kZRKeychainStatusPending, std::nullopt};
    default: return {kZRKeychainStatusNoAnswer, std::nullopt};
  }
}

void ZRKeychainSyncStatusManager::queryKeychainStateAndUpdate() {
  auto result = queryKeychainStatus();
  if (result.error) ZRClientLog().log("ZRKeychainSyncStatusManager: Error %@", *result.error);
  bool value = !result.error && result.code == kZRKeychainStatusEnabled;
  if (!launched_) {
    enabled_ = value;
    launched_ = true;
    return;
  }
  if (value == enabled_) return;
  enabled_ = value;
  auto observers = observers_;
  queue_->async([observers, value] {
    ZRClientLog().log("ZRKeychainSyncStatusManager: Notifying clients that keychain sync is %s", value ? "ENABLED" : "DISABLED");
    for (const auto& weak : observers) {
      if (auto observer = weak.lock()) observer->keychainSyncStatusDidChange(value);
    }
  });
}

bool ZRKeychainSyncStatusManager::enabled() {
  if (!launched_) queryKeychainStateAndUpdate();
  return enabled_;
}

void ZRKeychainSyncStatusManager::addObserver(const std::shared_ptr<ZRKeychainSyncStatusManagerObserver>& observer) {
  std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : observers_) {
    if (weak.lock() == observer) return;
  }
  observers_.push_back(observer);
}

void ZRKeychainSyncStatusManager::removeObserver(const std::shared_ptr<ZRKeychainSyncStatusManagerObserver>& observer) {
  std::erase_if(observers_, [&](const auto& weak) { return weak.expired() || weak.lock() == observer; });
}

}  // namespace quellind
