// The last-chance sync of a daemon without a health store: there is never anything to
// sync, and every wait is answered at once with (false, none).
#pragma once

#include "daemons/registry/core/switching/ZRSwitchingInterfaces.h"

namespace quellind {

class ZRNoLastChanceSync final : public ZRLastChanceSync {
 public:
  void waitForLastChanceSync(const platform::Uuid& pairingID, double timeoutSeconds,
                             std::function<void(bool synced, const std::optional<platform::Error>& error)>
                                 completion) override;
};

}  // namespace quellind
