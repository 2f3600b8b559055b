// Joins the contacts diff and the favorites diff into one change set per sync, and stands
// between the framework and what the wrist device sends. Contacts flow one way: records the
// wrist device sends are refused, and its reset asks for everything again without touching
// the phone's contacts or its speed-dial file.
#pragma once

#include <memory>

#include "daemons/contacts-sync/Source/CTVContacts.h"
#include "daemons/contacts-sync/Source/CTVFavorites.h"

namespace contactssync {

inline constexpr const char* kCTVResetSyncStartedNotification = "resetSyncStartedNotification";

class CTVSyncController {
 public:
  CTVSyncController();
  std::shared_ptr<CTVChangeSet> generateDeltaSyncData();
  std::shared_ptr<CTVChangeSet> generateFullSyncData();
  // Forgets what the wrist device is thought to hold (both shadows).
  void resetSyncState();
  // The wrist device emptied its store: the same as resetSyncState; the phone's data stays.
  void deleteEverything();
  // Received changes: contact records are refused (logged), a favorites list goes to the
  // favorites manager, anything else is ignored. Answers whether it was taken.
  bool addSyChange(const CTVSyContainer& container);
  bool updateSyChange(const CTVSyContainer& container);
  bool deleteSyChange(const CTVSyContainer& container);

  const std::shared_ptr<CTVContactsSyncManager>& dqSyncManager() const { return dqSyncManager_; }
  const std::shared_ptr<CTVFavoritesSyncManager>& favoritesSyncManager() const { return favoritesSyncManager_; }

 private:
  bool received(const CTVSyContainer& container, const char* refusal);
  std::shared_ptr<CTVContactsSyncManager> dqSyncManager_;
  std::shared_ptr<CTVFavoritesSyncManager> favoritesSyncManager_;
};

}  // namespace contactssync
