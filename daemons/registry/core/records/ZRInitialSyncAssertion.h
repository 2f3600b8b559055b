// The active-device assertion that keeps a new pairing's device active until its first
// sync: taken when a device becomes paired or the sync advisor asks for an initial sync,
// released when that sync completes, a recovery begins or the device is unpaired.
//
// Contract:
// - Used on the registry daemon queue only. At most one is held at a time.
// - The assertions are reached through the context's bounded hop. A take that finds them
//   held for another device (an empty identifier), or that finds no assertions, holds
//   nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/seams/ZRDaemonContext.h"

namespace quellind {

class ZRInitialSyncAssertion {
 public:
  static constexpr const char* kProcessName = "VeskRegistry.initialsync";

  explicit ZRInitialSyncAssertion(const std::shared_ptr<ZRDaemonContext>& context) : context_(context) {}

  // Takes one for the pairing, unless one is held already.
  void take(const platform::Uuid& pairingID);
  // Releases the one held, if any.
  void release();
  const std::optional<std::string>& identifier() const { return identifier_; }

 private:
  std::weak_ptr<ZRDaemonContext> context_;
  std::optional<std::string> identifier_;
};

}  // namespace quellind
