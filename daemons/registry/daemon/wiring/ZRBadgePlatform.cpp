/*
 * Backs the companion badge with the platform's synced preferences and a remembered number. An
 * accessor made here ties one platform accessor to the pairing it was opened for; callers
 * synchronize it and then read flags from it by key.
 */
#include "daemons/registry/daemon/wiring/ZRBadgePlatform.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/base/UserDefaults.h"

namespace quellind {

namespace {

class ZRPlatformSyncedDomain final : public ZRSyncedDomainAccessor {
 public:
  ZRPlatformSyncedDomain(platform::Uuid pairingID, platform::SyncedDomainAccessor accessor)
      : pairingID_(pairingID), accessor_(std::move(accessor)) {}
  const platform::Uuid& pairingID() const override { return pairingID_; }
  void synchronize() override {
    // A failure is logged and goes no further, since the interface returns nothing; the caller
    // can't tell it from a successful read.
    auto status = accessor_.synchronize();
    if (!status.ok()) ZRDaemonLog().error("Cannot read %{public}@: %@", accessor_.path().string(), status.error());
  }
  bool boolForKey(const std::string& key) override { return accessor_.copyValue(key).boolValue(); }

 private:
  platform::Uuid pairingID_;
  platform::SyncedDomainAccessor accessor_;
};

}  // namespace

void ZRBadgePlatform::setBadgeValue(std::int64_t value, const std::string& bundleID) {
  // Zero is kept like any other value: after it badgeValue() holds 0, while before the first call
  // it is empty.
  badgeValue_ = value;
  ZRDaemonLog().log("Badge of %{public}@: %lld", bundleID, static_cast<long long>(value));
}

std::shared_ptr<ZRSyncedDomainAccessor> ZRBadgePlatform::makeDomainAccessor(const std::string& domain,
                                                                           const platform::Uuid& pairingID,
                                                                           const std::string& dataStorePath) {
  auto accessor = platform::SyncedDomainAccessor::make(domain, pairingID.string(), dataStorePath);
  // Null means no accessor could be made from these arguments, so the caller must check before
  // use.
  if (!accessor) return nullptr;
  return std::make_shared<ZRPlatformSyncedDomain>(pairingID, std::move(*accessor));
}

}  // namespace quellind
