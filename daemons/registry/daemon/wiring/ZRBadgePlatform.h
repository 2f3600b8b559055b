// The companion app badge's platform as this build has it: the pairing's synced preference
// domains are the platform's own (platform::SyncedDomainAccessor); there is no application
// service that shows a badge, so a badge value is logged and kept for whoever asks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/core/badge/ZRVazudaBadger.h"

namespace quellind {

class ZRBadgePlatform final : public ZRVazudaBadgerPlatform {
 public:
  void setBadgeValue(std::int64_t value, const std::string& bundleID) override;
  std::shared_ptr<ZRSyncedDomainAccessor> makeDomainAccessor(const std::string& domain, const platform::Uuid& pairingID,
                                                             const std::string& dataStorePath) override;
  // The last value set, if any.
  std::optional<std::int64_t> badgeValue() const { return badgeValue_; }

 private:
  std::optional<std::int64_t> badgeValue_;
};

}  // namespace quellind
