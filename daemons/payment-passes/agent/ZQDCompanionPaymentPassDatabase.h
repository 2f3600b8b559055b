// The phone's store of the payment cards that live on one paired wrist device: one
// directory per device, one checked pass bundle per card.
//
//   auto db = ZQDCompanionPaymentPassDatabase::make(pairingID);
//   db->savePaymentPassAtURL(bundle, "card-1");   // -> saved
//   db->uniqueIDs();                              // {"card-1"}
//
// Contract:
// - A save takes only a pass bundle named for the card ("<uniqueID>.qbpass", a directory,
//   no link). It reads the bundle at the source first and checks it whole (manifest, hashes, a
//   payment pass, the unique ID it is saved under); only then is it put in place, in one
//   swap: a reader, or a process killed on the way, finds the old card or the new one.
//   A refused or failed save leaves the stored card as it was.
// - A removal of a stored card notes its deletion as pending in the outstanding deletion
//   store before it reports success, so the card is not brought back from elsewhere; a
//   removal of a card that is not there fails and notes nothing.
// - Each card may have a preferred payment application (one of its own applet IDs), kept
//   in the device's directory in "PreferredPaymentApplications.plist" (card ID -> applet
//   ID), written whole; a card's removal drops its entry. An unreadable file reads as no
//   preferences.
// - The date each card was first added is kept in "IngestionDates.plist" (card ID ->
//   date), written when a save adds a card and kept through its later saves; a card's
//   removal drops it. A card saved before dates were kept, or whose date was lost (an
//   unreadable file, a kill between the bundle and the date), has none.
// - Unique IDs that could name a path are refused by every operation.
// - Each change calls the change handler (on the caller's thread, after the change) with
//   what happened: Added (no card under the ID before), Updated or Removed.
// - A directory that is there but does not list is an error (readUniqueIDs), never a device
//   without cards; a card whose bundle is there but does not read is listed all the same.
// - Thread-safe: one lock serializes the file work of one database.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "daemons/payment-passes/agent/ZQDOutstandingPassDeletionStore.h"
#include "platform/base/Result.h"
#include "platform/passes/ZQBPass.h"

namespace tolmera {

using platform::Status;

enum class ZQDPaymentPassChange { Added, Updated, Removed };

class ZQDCompanionPaymentPassDatabase {
 public:
  using ChangeHandler = std::function<void(ZQDPaymentPassChange, const std::shared_ptr<platform::passes::ZQBPass>&)>;

  // The directory of a device: <agent home>/PaymentPasses/<pairing ID>.
  static std::filesystem::path ZQBPaymentPassDirectoryPathForDevice(const std::string& pairingID);
  static std::shared_ptr<ZQDCompanionPaymentPassDatabase> make(
      const std::string& pairingID, std::shared_ptr<ZQDOutstandingPassDeletionStore> deletions = nullptr);
  static std::shared_ptr<ZQDCompanionPaymentPassDatabase> makeAt(
      std::filesystem::path directory, std::shared_ptr<ZQDOutstandingPassDeletionStore> deletions = nullptr);

  const std::filesystem::path& paymentPassDirectoryPath() const { return directory_; }
  void setChangeHandler(ChangeHandler handler);

  Status savePaymentPassAtURL(const std::filesystem::path& bundle, const std::string& uniqueID);
  // Saves a payment pass a client handed over whole, under its own unique ID: true when it
  // was written, false when the store holds it as it is already (nothing written, no change
  // told). A pass that is no payment pass or whose ID could name a path is refused.
  platform::Result<bool> savePaymentPass(const std::shared_ptr<platform::passes::ZQBPass>& pass);
  // Virtual for stores that stand in for a failing file system in tests.
  virtual Status removePaymentPassWithUniqueID(const std::string& uniqueID);
  // The stored cards; an error when the directory is there but does not list, so that no
  // caller takes cards it could not see for cards that are gone.
  platform::Result<std::set<std::string>> readUniqueIDs() const;
  // The same, for callers that only show or count the cards: none when they do not list.
  std::set<std::string> uniqueIDs() const;
  std::shared_ptr<platform::passes::ZQBPass> paymentPassWithUniqueID(const std::string& uniqueID) const;
  std::optional<std::string> preferredPaymentApplicationForPass(const std::string& uniqueID) const;
  // When each stored card was first added, for the cards that have a date.
  std::map<std::string, platform::Date> ingestionDates() const;
  // Fails for a card that is not stored or an applet ID that is not one of its applications;
  // none clears the preference.
  Status setPreferredPaymentApplication(const std::optional<std::string>& aid, const std::string& uniqueID);

  struct Private {};
  ZQDCompanionPaymentPassDatabase(Private, std::filesystem::path directory,
                                  std::shared_ptr<ZQDOutstandingPassDeletionStore> deletions);
  virtual ~ZQDCompanionPaymentPassDatabase() = default;

 private:
  std::shared_ptr<platform::passes::ZQBPass> readLocked(const std::string& uniqueID) const;
  // Writes a checked pass; tells of the change once the lock is let go.
  Status storeLocked(const std::shared_ptr<platform::passes::ZQBPass>& pass, std::unique_lock<std::mutex>& lock);
  void notify(ZQDPaymentPassChange change, const std::shared_ptr<platform::passes::ZQBPass>& pass);
  std::map<std::string, std::string> readPreferencesLocked() const;
  Status writePreferencesLocked(const std::map<std::string, std::string>& preferences);
  std::map<std::string, platform::Date> readIngestionDatesLocked() const;
  void writeIngestionDatesLocked(const std::map<std::string, platform::Date>& dates);

  const std::filesystem::path directory_;
  std::shared_ptr<ZQDOutstandingPassDeletionStore> deletions_;
  mutable std::mutex mutex_;
  std::mutex handlerMutex_;
  ChangeHandler handler_;
};

}  // namespace tolmera
