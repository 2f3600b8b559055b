// The contacts side of the diff: the reality (the phone's contacts store, walked in
// batches of 200 unified contacts), the shadow (one row per contact the wrist device
// holds, in the pairing's "CTVDQShadow.db"), their objects and the manager that joins them.
//
// Contract:
// - The compared value of a contact (`hashVal`, the shadow's "hash" column) is a 64-bit
//   digest of what its record carries: the encoded contact, its modification date to the
//   microsecond, its thumbnail, its link state and whether it is the user's own card. An
//   edit within the same second, an edit of a contact without a date and a change of the
//   own card are all seen.
// - The shadow runs on its own queue "CTVContactsShadow"; its file is found again at each
//   open (it follows a pairing switch) and closed after 60 s idle. A file that is not a
//   shadow database is set aside, a fresh one made, and startedOver() tells the daemon that
//   a full sync must follow.
// - Resets of the contacts side empty only the shadow: the phone's contacts are never
//   deleted by a sync.
// - The user's own card: the identifiers of the me contact's members, reloaded on the first
//   lookup after each walk; the set of keys found to be the own card is shared by the
//   objects of one change set and guarded by a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "daemons/contacts-sync/Source/CTVSyncEngine.h"
#include "platform/base/Sqlite.h"
#include "platform/contacts/ContactStore.h"
#include "platform/dispatch/Queue.h"

namespace contactssync {

std::uint64_t CTVContactHashValue(const platform::contacts::CNContact& contact, bool isMe);
// The same, from the contact's fast encoding already made.
std::uint64_t CTVContactHashValue(const platform::contacts::CNContact& contact, bool isMe, const platform::Data& fastEncoding);

// A contact as a walk of the store read it, with its unified contact and its fast encoding:
// its record is built from these while the store's generation is still the one read.
struct CTVCarriedContact {
  std::shared_ptr<const platform::contacts::UnifiedContact> group;
  std::size_t member = 0;
  std::int64_t generation = 0;
  platform::Data fastEncoding;
  const platform::contacts::CNContact& contact() const { return group->linkedContacts[member]; }
};

// A shadow row as a diffable object; it encodes the deletion of its contact.
class CTVContactsDiffObject final : public CTVDiffableObject {
 public:
  CTVContactsDiffObject(CTVContactsPortableKey key, std::uint64_t hash) : portableKey_(std::move(key)), hashVal_(hash) {}
  const CTVContactsPortableKey& portableKey() const { return portableKey_; }
  std::uint64_t hashVal() const { return hashVal_; }
  bool matches(const std::shared_ptr<CTVDiffableObject>& other) const override;
  std::string objectIdentifier() const override { return portableKey_.guid(); }
  std::string sequencer() const override { return ""; }
  sy::SYChangeType changeType() const override { return changeType_; }
  void setChangeType(sy::SYChangeType type) override { changeType_ = type; }
  std::optional<platform::Data> createProtobufWithOptions(const platform::Dictionary& options) override;
  std::string description() const override;

 private:
  sy::SYChangeType changeType_ = sy::SYChangeType::Delete;
  CTVContactsPortableKey portableKey_;
  std::uint64_t hashVal_;
};

// One contact of the store as the diff sees it; it builds the contact record.
class CTVContactsSyncObject final : public CTVSyncObject {
 public:
  CTVContactsSyncObject(CTVContactsPortableKey key, std::uint64_t hash, bool isMe);
  static void clearMeCardSet();
  static bool meCardSetContains(const std::string& guid);
  const CTVContactsPortableKey& portableKey() const { return portableKey_; }
  std::uint64_t hashVal() const { return hashVal_; }
  void setHashVal(std::uint64_t v) { hashVal_ = v; }
  void setCarried(std::shared_ptr<const CTVCarriedContact> carried) { carried_ = std::move(carried); }
  // While one lives on a thread, records built there take the store generation it read
  // once at its start instead of asking the store for each record: a session offering a
  // batch holds one across the offers.
  class GenerationScope {
   public:
    GenerationScope();
    ~GenerationScope();
    GenerationScope(const GenerationScope&) = delete;
    GenerationScope& operator=(const GenerationScope&) = delete;
  };
  std::string objectIdentifier() const override { return portableKey_.guid(); }
  std::string description() const override { return portableKey_.guid(); }
  // The contact record in the options' "encoding" ("fast", "archiver" or vCard otherwise),
  // or nothing when the contact is gone or cannot be encoded. A carried contact is used
  // as long as the store has not changed since it was read; otherwise the store is asked.
  std::optional<platform::Data> createProtobufWithOptions(const platform::Dictionary& options) override;
  // The same envelope without its stamp (see setPrepared).
  std::optional<platform::Data> createUnstampedWithOptions(const platform::Dictionary& options);

 private:
  CTVContactsPortableKey portableKey_;
  std::uint64_t hashVal_;
  std::shared_ptr<const CTVCarriedContact> carried_;
};

class CTVContactsReality final : public CTVSyncStateDiffable {
 public:
  void forEach(const CTVForEachBlock& block) override;
  // The streaming walk: every contact of the store as its sync object (what
  // getSyncObjectForDiffKey answers), in the store's order, with the walk's progress. The
  // pages are read ahead by a few readers, each with a store connection of its own, which
  // also decode them and build their objects, while `block`, on the caller's thread and off
  // the store's queue, works on the page before; it answers false to stop the walk. A page
  // that does not read is left out, as forEach leaves it out. `prepare`, when given, is
  // called on the reader with each object of its page before the page is handed over (under
  // a GenerationScope of the page): there the costly work of each object can be done at once.
  // Answers whether the whole store was read: false when its count or a page of it did not
  // read, when the caller must not take a contact it did not meet for one the store lost.
  using ObjectBlock =
      std::function<bool(const CTVContactsPortableKey& key, double progress, std::shared_ptr<CTVDiffableObject> object)>;
  using PrepareBlock = std::function<void(CTVContactsSyncObject& object)>;
  bool forEachObject(const ObjectBlock& block, const PrepareBlock& prepare = {});
  // Whether the store reads whole now: it opens, counts and every page of it reads and
  // decodes. A reset empties the wrist device before the walk begins, so it goes out only
  // after this answered true. `why` receives what did not read.
  bool readsWhole(std::string* why = nullptr);
  // Starts working out the store's name order on the store's queue and returns: a walk
  // begun meanwhile finds it worked out, or waits for it there.
  void prepareOrder();
  // How many unified contacts the store holds, counted on the store's queue from the order
  // prepareOrder() works out (so a walk that follows counts nothing again); none when the
  // store cannot say.
  std::optional<std::int64_t> unifiedCount();
  void getSyncObjectForDiffKey(const CTVContactsPortableKey& key, CTVObjectCompletion completion) override;
  void getSyncObjectForDiffKey_LOCKED(const CTVContactsPortableKey& key, CTVObjectCompletion completion) override;

 private:
  void getSyncObject(const CTVContactsPortableKey& key, const CTVObjectCompletion& completion,
                     platform::contacts::ContactStore* store);
  void reloadMeIdentifiers(platform::contacts::ContactStore* store);
  // Touched only on the store interface's queue.
  std::optional<std::set<std::string>> meIdentifiers_;
  // The batch the walk holds, so that its lookups read no contact twice. It lives for the
  // batch's stretch of store use only.
  std::map<std::string, std::pair<std::shared_ptr<const platform::contacts::UnifiedContact>, std::size_t>> batch_;
  std::int64_t batchGeneration_ = 0;
};

class CTVContactsShadow final : public CTVSyncStateMutable, public std::enable_shared_from_this<CTVContactsShadow> {
 public:
  CTVContactsShadow();
  ~CTVContactsShadow() override;
  void forEach(const CTVForEachBlock& block) override;
  void getSyncObjectForDiffKey(const CTVContactsPortableKey& key, CTVObjectCompletion completion) override;
  void getSyncObjectForDiffKey_LOCKED(const CTVContactsPortableKey& key, CTVObjectCompletion completion) override;
  void addObject(const std::shared_ptr<CTVDiffableObject>& object) override { update(object); }
  void replaceObject(const std::shared_ptr<CTVDiffableObject>& object) override { update(object); }
  void deleteObject(const std::shared_ptr<CTVDiffableObject>& object) override;
  void deleteAll();
  void updateRecord(const std::string& guid, double modTime1970);
  // Waits until everything queued before it has run.
  void flush();
  // Every row (identifier → compared value), read in one go on the queue.
  std::map<std::string, std::uint64_t> allRows();
  // What the wrist device acknowledged, written in one transaction: the objects to add or
  // replace, and those to delete.
  void recordAcknowledged(std::vector<std::shared_ptr<CTVDiffableObject>> written,
                          std::vector<std::shared_ptr<CTVDiffableObject>> deleted);
  // True once after the shadow file was found damaged and started over.
  static bool takeStartedOver();
  // The same, without taking it.
  static bool hasStartedOver();
  // Opens the file now (to learn whether it was damaged).
  void touch();
  // Closes the file: the next operation opens the one of the pairing active then.
  void closeForPairingSwitch();

 private:
  void update(const std::shared_ptr<CTVDiffableObject>& object);
  void upsert(const std::string& guid, std::int64_t hash);
  void openDb();
  void closeDb();
  void startIdleTimer();
  void doOpWhileOnQueue(const std::function<void()>& op);
  void runOnQueueAsync(std::function<void()> op);
  std::shared_ptr<CTVContactsDiffObject> fetchByPortableKey(const CTVContactsPortableKey& key);

  std::unique_ptr<platform::sqlite::Database> db_;
  std::shared_ptr<platform::dispatch::Queue> dbQueue_;
  void armIdleTimer(double seconds);
  // On the queue only.
  std::chrono::steady_clock::time_point lastUse_;
  bool idleArmed_ = false;
  bool inOperation_ = false;
  std::optional<platform::sqlite::Statement> statements_[5];
  // Acknowledgements queued and not yet written; every other use of the queue closes the
  // batch, so that nothing is written out of its order.
  struct Acknowledged {
    std::vector<std::shared_ptr<CTVDiffableObject>> written, deleted;
  };
  void closeBatch();
  void writeAcknowledged(const Acknowledged& batch);
  std::mutex pendingMutex_;
  std::shared_ptr<Acknowledged> pending_;
  std::atomic<bool> acknowledgedLost_{false};

 public:
  // True once after what the wrist device acknowledged could not be written (a full disk):
  // the session that wrote it must not count as done.
  bool takeAcknowledgedLost() { return acknowledgedLost_.exchange(false); }
};

// Walks every contact of the store in batches of 200 unified contacts.
class CTVContactsIterator {
 public:
  using Block = std::function<void(const platform::contacts::CNContact& contact, double progress)>;
  // Called with each batch and the store generation it was read at, before its contacts,
  // inside the batch's store use.
  using BatchBlock = std::function<void(const std::vector<std::shared_ptr<const platform::contacts::UnifiedContact>>& batch,
                                        std::int64_t generation)>;
  void enumerateAllContacts(const Block& block, const BatchBlock& batchBlock = {});
};

class CTVContactsSyncManager final : public CTVSyncManager {
 public:
  std::shared_ptr<CTVSyncStateMutable> oldDb() override { return shadow(); }
  std::shared_ptr<CTVSyncStateDiffable> currentDb() override { return reality(); }
  std::shared_ptr<CTVContactsShadow> shadow();
  std::shared_ptr<CTVContactsReality> reality();
  void deleteShadow() override { shadow()->deleteAll(); }
  // The phone's contacts stay: only what the wrist device is thought to hold is forgotten.
  void deleteReality() override { shadow()->deleteAll(); }

 private:
  std::mutex mutex_;
  std::shared_ptr<CTVContactsShadow> shadow_;
  std::shared_ptr<CTVContactsReality> reality_;
};

}  // namespace contactssync
