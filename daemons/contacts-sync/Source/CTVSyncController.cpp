/*
 * Runs the contacts and favorites managers as one unit and hands over their differences as a
 * single change set. A full sync is a delta sync made after both shadows are dropped. Incoming
 * adds, updates and deletes all pass through received(), where the payload alone decides what
 * happens.
 */
#include "daemons/contacts-sync/Source/CTVSyncController.h"

#include "daemons/contacts-sync/Source/CTVSyncLog.h"
#include "platform/log/Log.h"

namespace contactssync {
CTVSyncController::CTVSyncController()
    : dqSyncManager_(std::make_shared<CTVContactsSyncManager>()),
      favoritesSyncManager_(std::make_shared<CTVFavoritesSyncManager>()) {}

std::shared_ptr<CTVChangeSet> CTVSyncController::generateDeltaSyncData() {
  // Runs before the contacts are diffed, so that entries from an earlier run don't carry over.
  CTVContactsSyncObject::clearMeCardSet();
  auto contacts = dqSyncManager_->generateDiffs();
  auto favorites = favoritesSyncManager_->generateDiffs();
  contacts->addChanges(*favorites);
  return contacts;
}

std::shared_ptr<CTVChangeSet> CTVSyncController::generateFullSyncData() {
  // Has to come before the diff, which would otherwise report only what changed since the last
  // one.
  resetSyncState();
  return generateDeltaSyncData();
}

void CTVSyncController::resetSyncState() {
  dqSyncManager_->deleteShadow();
  favoritesSyncManager_->deleteShadow();
}

void CTVSyncController::deleteEverything() {
  syncLog().log("%{public}s: the wrist device starts over; the phone's contacts and favorites stay",
                kCTVResetSyncStartedNotification);
  dqSyncManager_->deleteReality();
  favoritesSyncManager_->deleteReality();
}

bool CTVSyncController::received(const CTVSyContainer& container, const char* refusal) {
  const auto& envelope = container.pbObject();
  // The envelope is null when the bytes couldn't be decoded; that case falls through to the last
  // error line.
  if (envelope && (envelope->hasDqSyncObject() || envelope->hasDqDeleteObject())) {
    syncLog().error("%{public}s", refusal);
    return false;
  }
  if (envelope && envelope->hasFavoritesSyncObject()) {
    // The message holds the whole list, so add, update and delete calls all end in the same
    // replacement.
    favoritesSyncManager_->replace(*envelope->favoritesSyncObject());
    return false;
  }
  syncLog().error("Unrecognized object");
  return false;
}

bool CTVSyncController::addSyChange(const CTVSyContainer& container) {
  return received(container, "Attempt to add DQ record to companion");
}
bool CTVSyncController::updateSyChange(const CTVSyContainer& container) {
  return received(container, "Attempt to update DQ record to companion");
}
bool CTVSyncController::deleteSyChange(const CTVSyContainer& container) {
  return received(container, "Attempt to delete DQ record to companion");
}

}  // namespace contactssync
