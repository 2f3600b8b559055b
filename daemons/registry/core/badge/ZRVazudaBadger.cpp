#include "daemons/registry/core/badge/ZRVazudaBadger.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind {

namespace reg = platform::registry;

namespace {

constexpr std::uint64_t kCompatibilityUpdateRequired = 2;
constexpr std::uint64_t kCompatibilityNormal = 4;

}  // namespace

std::shared_ptr<ZRVazudaBadger> ZRVazudaBadger::create(std::shared_ptr<platform::dispatch::Queue> registryQueue,
                                                       std::shared_ptr<ZRVazudaBadgerPlatform> platform,
                                                       const std::shared_ptr<ZRSwitchProgressTracker>& tracker) {
  auto badger = std::make_shared<ZRVazudaBadger>(Private{}, registryQueue, std::move(platform));
  if (tracker) tracker->addObserver(badger, registryQueue);
  return badger;
}

ZRVazudaBadger::ZRVazudaBadger(Private, std::shared_ptr<platform::dispatch::Queue> registryQueue,
                               std::shared_ptr<ZRVazudaBadgerPlatform> platform)
    : queue_(std::move(registryQueue)), platform_(std::move(platform)) {}

void ZRVazudaBadger::setDeviceCollectionHistory(const std::shared_ptr<reg::ZRDeviceCollectionHistory>& history) {
  queue_->assertCurrent();
  if (!history || history == history_) return;
  if (history_) {
    reg::ZRDaemonLog().error("Attempted to set the device collection history twice. Ignoring.");
    return;
  }
  history_ = history;
  std::weak_ptr<ZRVazudaBadger> weak = weak_from_this();
  history_->deviceCollection()->addObserverQueue(nullptr, [weak](const auto& diff) {
    auto self = weak.lock();
    if (!self || !diff) return;
    bool refresh = false;
    reg::ZRMutableDeviceCollection::parseDiff(*diff, reg::ZRDevicePropertyIsPaired,
                                              [&refresh](const platform::Uuid&, const std::optional<platform::Value>& v) {
                                                if (!v || !v->boolValue()) refresh = true;
                                              });
    for (const char* key : {reg::ZRDevicePropertyIsActive, reg::ZRDevicePropertyCompatibilityState}) {
      reg::ZRMutableDeviceCollection::parseDiff(
          *diff, key, [&refresh](const platform::Uuid&, const std::optional<platform::Value>&) { refresh = true; });
    }
    if (refresh) self->queue_->async([weak] {
        if (auto live = weak.lock()) live->refreshUpdateBadge();
      });
  });
  refreshUpdateBadge();
}

void ZRVazudaBadger::setBadgeValue(std::int64_t value) { platform_->setBadgeValue(value, kZRVazudaBundleID); }

void ZRVazudaBadger::refreshUpdateBadge() {
  queue_->assertCurrent();
  if (!history_) return;
  auto active = history_->deviceCollection()->activeDevice();
  const auto pairingID = active ? active->pairingID() : std::nullopt;
  // The property is held here: a pointer into the temporary the record answers would
  // dangle by the time the accessor is made.
  std::optional<std::string> storePath;
  if (active) {
    const platform::Value path = (*active)[reg::ZRDevicePropertyLocalPairingDataStorePath].valueOrNull();
    if (const auto* text = path.asString()) storePath = *text;
  }
  if (!pairingID || !storePath) return setBadgeValue(0);
  const std::uint64_t state = (*active)[reg::ZRDevicePropertyCompatibilityState].valueOrNull().uint64Value() & 0xFFFF;
  if (state == kCompatibilityUpdateRequired) return setBadgeValue(1);
  if (state != kCompatibilityNormal || !active->isPaired()) return setBadgeValue(0);

  if (!accessor_ || accessor_->pairingID() != *pairingID) {
    accessor_ = platform_->makeDomainAccessor(kZRVazudaBundleID, *pairingID, *storePath);
  }
  if (!accessor_) {
    reg::ZRDaemonLog().error("Failed to instantiate ZPSDomainAccessor instance for badging Vazuda");
    return setBadgeValue(0);
  }
  accessor_->synchronize();
  setBadgeValue(accessor_->boolForKey(kZRBadgedForSoftwareUpdateKey) ? 1 : 0);
}

void ZRVazudaBadger::switchProgressTrackerDidChangeProgress(ZRSwitchProgressTracker&, std::uint64_t progress,
                                                            const std::optional<platform::Uuid>&,
                                                            const std::optional<platform::Uuid>&) {
  if (progress == ZRSwitchProgressStartingSwitch) {
    setBadgeValue(0);
  } else if (progress == ZRSwitchProgressConnecting) {
    refreshUpdateBadge();
  }
}

void ZRVazudaBadger::switchProgressTrackerDidAbortSwitch(ZRSwitchProgressTracker&,
                                                         const std::optional<platform::Uuid>&) {
  setBadgeValue(0);
}

}  // namespace quellind
