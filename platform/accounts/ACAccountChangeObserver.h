// The account store's observer plug-ins: sealed bundles of kACNotificationPluginsFolder
// whose principal class is an ACAccountChangeObserver, asked before each change the store
// makes.
//
// Contract:
// - The store loads the folder's "<name>.bundle"s once per process, in name order, on its
//   first change; a bundle whose seal fails, which does not load, or whose principal class
//   is no observer is skipped with a log line naming why.
// - accountWillChange runs on the changing thread, before the change is written, once per
//   observer in load order; the change goes on whatever the observers answer, once every
//   one of them has returned.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/accounts/ACAccountStore.h"

namespace platform::accounts {

inline constexpr const char* kACNotificationPluginsFolder = "/System/Library/Accounts/Notification";

enum ACAccountChangeType : std::int32_t {
  kACAccountChangeTypeAdded = 1,
  kACAccountChangeTypeModified = 2,
  kACAccountChangeTypeDeleted = 3,
};

class ACAccountChangeObserver {
 public:
  virtual ~ACAccountChangeObserver() = default;
  // `account` is the account after the change (none for a deletion), `oldAccount` the one
  // before it (none for an addition).
  virtual bool accountWillChange(const ACAccountRef& account, std::int32_t changeType, ACAccountStore& store,
                                 const ACAccountRef& oldAccount) = 0;
};

// The observers of kACNotificationPluginsFolder, loaded on the first call.
const std::vector<std::shared_ptr<ACAccountChangeObserver>>& ACAccountChangeObservers();

}  // namespace platform::accounts
