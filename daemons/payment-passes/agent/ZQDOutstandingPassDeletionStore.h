// Payment passes whose deletion has not yet settled between the phone and the wrist
// device, so that a deleted pass is not brought back (by a download, or as installed)
// before the wrist device has it gone.
//
// Two lists, both kept in the agent's preference domain and written through to disk on
// every change (a crash loses none of them):
// - "PendingDeletions": unique IDs deleted locally since the last reconciliation, in
//   order, duplicates kept;
// - "OutstandingDeletions": deletion messages sent to the wrist device, by message ID,
//   each {"messageID", "uniqueID", "deletionDate" (seconds since 1 January 2001)}.
//
// Contract:
// - A sent deletion stays outstanding until its message is reported delivered; a failed
//   delivery keeps it (the deletion has not reached the wrist device), as does a
//   reconciliation. Records older (or further in the future) than 7 days are dropped by
//   the daily clean-up, which also runs once at creation.
// - Stored values of the wrong type read as empty lists.
// - Thread-safe: every operation and its save run under one lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace tolmera {

inline constexpr const char* ZQBDefaultsDomain = "com.orvek.VeskQuenby";
inline constexpr const char* kZQDOutstandingDeletionsKey = "OutstandingDeletions";
inline constexpr const char* kZQDPendingDeletionsKey = "PendingDeletions";
inline constexpr double kZQDDeletionRecordMaximumAge = 7 * 24 * 3600.0;

class ZQDOutstandingPassDeletionStore : public std::enable_shared_from_this<ZQDOutstandingPassDeletionStore> {
 public:
  // The agent's store, once its set-up after the first unlock made it (nothing before).
  static std::shared_ptr<ZQDOutstandingPassDeletionStore> sharedOutstandingDeletionStore();
  static void setSharedOutstandingDeletionStore(const std::shared_ptr<ZQDOutstandingPassDeletionStore>& made);
  // The agent's store over the real clock: cleaned up at once and then daily on the main
  // queue, for as long as its owner keeps it.
  static std::shared_ptr<ZQDOutstandingPassDeletionStore> create();
  // A store of its own with a clock (seconds since 2001) for tests; no timer.
  static std::shared_ptr<ZQDOutstandingPassDeletionStore> makeWithClock(std::function<double()> now);

  void noteDeletionPendingForUniqueID(const std::string& uniqueID);
  void noteDeletionSentForUniqueID(const std::string& uniqueID, const std::string& messageID);
  // A delivery report for a message; only a delivered deletion leaves the store.
  void noteDeliveryForMessageID(const std::string& messageID, bool delivered);
  void notePassDatabaseReconciled();
  bool isDeletionPendingForUniqueID(const std::string& uniqueID) const;
  void clearStore();
  void performCleanup();

  std::size_t outstandingCount() const;

  struct Private {};
  ZQDOutstandingPassDeletionStore(Private, std::function<double()> now);

 private:
  void load();
  void save();

  std::function<double()> now_;
  mutable std::mutex mutex_;
  platform::Dictionary outstanding_;
  platform::Array pending_;
};

// Seconds since 1 January 2001 UTC.
double ZQDSecondsSinceReferenceDate();

}  // namespace tolmera
