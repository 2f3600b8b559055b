/*
 * Compares the contacts store with a SQLite shadow of guid and hash rows, and encodes the contacts
 * that have to be sent. The reality side turns store pages into sync objects that carry a hash
 * and, where possible, the contact itself; the shadow side answers the same key lookups from its
 * rows and records what was acknowledged. Shadow work runs on one serial queue that opens the
 * database on demand and closes it when idle. Streaming walks read on threads and connections of
 * their own, so the me-card set and the encoder's store are shared between threads and guarded by
 * locks.
 */
#include <atomic>
#include "daemons/contacts-sync/Source/CTVContacts.h"

#include <sqlite3.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "daemons/contacts-sync/FastSerializer/CNFastSerializer.h"
#include "daemons/contacts-sync/Source/CTVChannel.h"
#include "daemons/contacts-sync/Source/CTVContactsInterface.h"
#include "daemons/contacts-sync/Source/CTVDatabaseFileManager.h"
#include "daemons/contacts-sync/Source/CTVSyncLog.h"
#include "platform/base/PropertyList.h"
#include "platform/base/Files.h"
#include "platform/base/Sqlite.h"
#include "platform/contacts/ContactStore.h"
#include "platform/contacts/VCard.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/launch/Transaction.h"
#include "platform/log/Log.h"
#include "shared/toolkit/ZDTLog.h"

namespace contactssync {
namespace {

namespace cn = platform::contacts;
namespace sqlite = platform::sqlite;
// Seconds without an operation after which the shadow closes its database.
constexpr double kIdleSeconds = 60;
// Unified contacts in a page, not single records: a page holds more records than this when
// contacts are linked.
constexpr std::int64_t kBatch = 200;
// The readers of a streaming walk, and the pages each may have read ahead of the comparison.
constexpr std::size_t kReaders = 3;
// Bounds the memory of a walk. With three readers, six pages can wait in the channels while each
// reader holds one more it cannot hand over yet: nine pages, or 1800 unified contacts, besides the
// page being compared.
constexpr std::size_t kPagesAhead = 2;
// The position is the contract: statements_ is filled in this order and used by number, 0 to
// write, 1 to delete, 2 to look up, 3 to list and 4 to count. The first statement also needs the
// unique index on guid, without which SQLite refuses to prepare its conflict clause, so openDb
// creates the index before it prepares these.
const char* const kStatements[5] = {
    // One statement a row: the unique index on guid turns a known row's insert into its update.
    "insert into DQSyncState (guid, hash) values( ?, ? ) on conflict(guid) do update set hash = excluded.hash;",
    "delete from DQSyncState where guid = ?;",
    "select hash from DQSyncState where guid = ?;",
    "select guid from DQSyncState;",
    "select count() from DQSyncState;",
};

// Guards the set below, which sync objects fill from whatever thread builds them, the readers of a
// streaming walk among them, while encoding looks guids up in it.
std::mutex meCardMutex;
std::set<std::string>& meCardSet() {
  static std::set<std::string> set;
  return set;
}

// Belongs to the process and not to a shadow object, so the news that the rows were lost outlasts
// the shadow that found the damage. It stays set until takeStartedOver reads and clears it in one
// step.
std::atomic<bool> shadowStartedOver{false};

// A running hash over bytes: each byte is mixed in and the state multiplied, so order counts.
// Feeding data in several calls gives the same result as feeding it joined in one.
struct Fnv {
  std::uint64_t h = 1469598103934665603ull;
  void add(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      h ^= b[i];
      h *= 1099511628211ull;
    }
  }
  void add(const std::string& s) {
    add(s.data(), s.size());
    // The closing zero byte marks where the string ends; without it "ab" followed by "c" would
    // feed the same bytes as "a" followed by "bc".
    add("\0", 1);
  }
};

// A connection of its own for building records: the session's thread must not wait on the
// store queue, which the streaming worker may hold.
std::mutex encoderMutex;
std::unique_ptr<cn::ContactStore>& encoderStore() {
  static std::unique_ptr<cn::ContactStore> store;
  return store;
}
// Call with encoderMutex held and use the pointer only while holding it, since a later call may
// replace the store when the device path changes. A failed open leaves no store behind, so the
// next call tries again.
cn::ContactStore* encoder() {
  auto& store = encoderStore();
  const auto path = platform::files::devicePath(cn::kDefaultStorePhonePath);
  if (!store || store->path() != path) {
    auto opened = cn::ContactStore::open(path);
    store = opened ? std::move(*opened) : nullptr;
  }
  return store.get();
}

// The generation a GenerationScope read, while one lives on this thread.
thread_local std::optional<std::int64_t> scopedGeneration;
// Tells "not asked yet" from "asked without an answer"; both leave scopedGeneration empty, and
// without this flag a failing store would be asked again through the scope for each record.
thread_local bool scopedGenerationAsked = false;
thread_local int scopeDepth = 0;

}  // namespace

CTVContactsSyncObject::GenerationScope::GenerationScope() { ++scopeDepth; }

// Scopes may nest, and the outermost one alone forgets the generation: leaving an inner scope
// takes the depth from 2 to 1 and keeps it. The counters belong to the thread, so a scope has to
// end on the thread that began it.
CTVContactsSyncObject::GenerationScope::~GenerationScope() {
  if (--scopeDepth == 0) {
    scopedGeneration.reset();
    scopedGenerationAsked = false;
  }
}

namespace {

// The generation of the scope on this thread, asked of the store at its first record: a
// scope whose records are all ready (or none carried) costs no store call. Called with
// the encoder's lock held.
std::optional<std::int64_t> scopeGeneration(cn::ContactStore* store) {
  if (scopeDepth == 0) return std::nullopt;
  if (!scopedGenerationAsked) {
    scopedGenerationAsked = true;
    auto generation = store ? store->generation() : platform::Result<std::int64_t>(platform::Error::withDescription(
                                                        cn::kErrorDomain, cn::kErrorDatabase, "the store does not open"));
    // Without an answer each record asks for itself.
    if (generation) scopedGeneration = *generation;
  }
  return scopedGeneration;
}

}  // namespace

std::uint64_t CTVContactHashValue(const cn::CNContact& contact, bool isMe) {
  return CTVContactHashValue(contact, isMe, CNFSSerialize(contact));
}

// The shadow stores this value between runs, so any change to the bytes fed here, or to their
// order, makes known contacts compare as changed. A caller that already has the fast encoding
// passes it as the body to save a second serialization; the overload above makes its own.
std::uint64_t CTVContactHashValue(const cn::CNContact& contact, bool isMe, const platform::Data& body) {
  Fnv f;
  f.add(body.data(), body.size());
  // A contact without a modification date hashes like one dated 0.
  const double modified = contact.modificationDate.value_or(0);
  f.add(&modified, sizeof modified);
  if (contact.thumbnailImageData) f.add(contact.thumbnailImageData->data(), contact.thumbnailImageData->size());
  f.add(contact.linkIdentifier);
  // One bit for each fact, so that any change shows: preferred for the name and also the user's
  // own card gives 1 + 4 = 5.
  const std::uint8_t flags = (contact.isPreferredForName ? 1 : 0) | (contact.isPreferredForImage ? 2 : 0) | (isMe ? 4 : 0);
  f.add(&flags, 1);
  return f.h;
}

// CTVContactsDiffObject

bool CTVContactsDiffObject::matches(const std::shared_ptr<CTVDiffableObject>& other) const {
  // The other side may be a live contact or a shadow row; key and hash have to agree in both
  // cases. A null or foreign object fails both casts and does not match.
  auto* sync = dynamic_cast<const CTVContactsSyncObject*>(other.get());
  if (sync) return sync->hashVal() == hashVal_ && sync->portableKey() == portableKey_;
  auto* diff = dynamic_cast<const CTVContactsDiffObject*>(other.get());
  return diff && diff->hashVal_ == hashVal_ && diff->portableKey_ == portableKey_;
}

// A deletion needs nothing from the store, where the contact may no longer exist: the guid is the
// whole message, and the options have no influence on it.
std::optional<platform::Data> CTVContactsDiffObject::createProtobufWithOptions(const platform::Dictionary&) {
  CTVPBSyncObject envelope;
  auto deletion = std::make_shared<CTVPBDQDeleteObject>();
  deletion->setGuid(portableKey_.guid());
  envelope.setDqDeleteObject(deletion);
  return CTVSyncObject::stamp(envelope);
}

std::string CTVContactsDiffObject::description() const {
  return "<CTVContactsDiffObject:" + portableKey_.guid() + ":" + std::to_string(hashVal_) + ">";
}

// CTVContactsSyncObject

CTVContactsSyncObject::CTVContactsSyncObject(CTVContactsPortableKey key, std::uint64_t hash, bool isMe)
    : portableKey_(std::move(key)), hashVal_(hash) {
  // Guids are added here and not taken out: building the same contact again with isMe false leaves
  // it in the set until clearMeCardSet runs. Encoding later reads the flag from this set, not from
  // the object.
  if (!isMe) return;
  std::lock_guard lock(meCardMutex);
  meCardSet().insert(portableKey_.storedGuid());
}

void CTVContactsSyncObject::clearMeCardSet() {
  std::lock_guard lock(meCardMutex);
  meCardSet().clear();
}

bool CTVContactsSyncObject::meCardSetContains(const std::string& guid) {
  std::lock_guard lock(meCardMutex);
  return meCardSet().count(guid) > 0;
}

std::optional<platform::Data> CTVContactsSyncObject::createProtobufWithOptions(const platform::Dictionary& options) {
  auto unstamped = createUnstampedWithOptions(options);
  if (!unstamped) return std::nullopt;
  return CTVSyncObject::stampEncoded(std::move(*unstamped));
}

// Encodes the contact the object carries when the store's generation shows that it is still
// current, and otherwise fetches it afresh. Whichever is used, contact and unified point either
// into carried_ or into the two locals above them, so they stay valid after the encoder's lock is
// released. Nothing comes back when the contact cannot be fetched or has no identifier.
std::optional<platform::Data> CTVContactsSyncObject::createUnstampedWithOptions(const platform::Dictionary& options) {
  std::optional<cn::CNContact> fetchedContact;
  std::optional<cn::UnifiedContact> fetchedUnified;
  const cn::CNContact* contact = nullptr;
  const cn::UnifiedContact* unified = nullptr;
  // A batch's offers read the generation once: a record still current needs no store.
  bool useCarried = carried_ && scopedGeneration && *scopedGeneration == carried_->generation;
  if (useCarried) {
    contact = &carried_->contact();
    unified = carried_->group.get();
  } else {
    std::lock_guard lock(encoderMutex);
    cn::ContactStore* store = encoder();
    if (!store) {
      syncLog().error("Error fetching contact for protobuf serialization: %{public}@", "the store does not open");
      return std::nullopt;
    }
    // The check before the lock could only use a generation already read. The first record of a
    // scope has none yet, so it is asked for here, under the lock, and serves the records after
    // it.
    if (carried_) {
      const auto scoped = scopeGeneration(store);
      useCarried = scoped && *scoped == carried_->generation;
    }
    // Reached without a scope, or when the scope got no answer. If the scope does have a
    // generation and it differs, the carried contact is known to be stale and asking again would
    // add nothing.
    if (carried_ && !useCarried && !scopedGeneration) {
      auto generation = store->generation();
      if (!generation) {
        syncLog().error("Error fetching contact for protobuf serialization: %{public}@", generation.error());
        return std::nullopt;
      }
      useCarried = *generation == carried_->generation;
    }
    if (useCarried) {
      contact = &carried_->contact();
      unified = carried_->group.get();
    } else {
      auto fetched = store->contactWithIdentifier(portableKey_.guid());
      if (!fetched) {
        syncLog().error("Error fetching contact for protobuf serialization: %{public}@", fetched.error());
        return std::nullopt;
      }
      fetchedContact = std::move(*fetched);
      if (!fetchedContact) {
        syncLog().error("Cannot find contact record for id: %{public}@", toolkit::ZDTObfuscateForLog(portableKey_.guid()));
        return std::nullopt;
      }
      contact = &*fetchedContact;
      // The group supplies only the link fields, so when it cannot be read the contact still goes
      // out, without them.
      auto group = store->unifiedContactWithIdentifier(contact->identifier);
      if (group) {
        fetchedUnified = std::move(*group);
        if (fetchedUnified) unified = &*fetchedUnified;
      } else {
        syncLog().error("Error fetching unified contact for protobuf serialization: %{public}@", group.error());
      }
    }
  }
  auto record = std::make_shared<CTVPBDQSyncObject>();
  // Any value other than "fast" or "archiver", a missing option included, gives a vCard.
  const std::string encoding = options.get(kCTVOptionEncoding).stringValue();
  if (encoding == "fast") {
    // The stored encoding belongs to the carried contact, so it may be reused only when that
    // contact was chosen above; a freshly fetched one has to be serialized again.
    record->setFastEncodingData(useCarried && !carried_->fastEncoding.empty() ? carried_->fastEncoding : CNFSSerialize(*contact));
  } else if (encoding == "archiver") {
    // Our keyed archive of a contact is its property-list dictionary.
    auto archived = platform::plist::encode(platform::Value(cn::contactToDictionary(*contact)), platform::plist::Format::Binary);
    if (!archived.ok()) return std::nullopt;
    record->setArchive(*archived);
  } else {
    record->setVcardData(cn::vCardDataWithContacts({*contact}));
  }
  if (contact->identifier.empty()) {
    syncLog().error("Attempt to serialize out contact with nil or empty identifier.");
    return std::nullopt;
  }
  record->setGuid(contact->identifier);
  record->setIsMe(meCardSetContains(contact->identifier));
  if (contact->modificationDate) record->setModDate(*contact->modificationDate);
  if (contact->thumbnailImageData) record->setThumbnail(*contact->thumbnailImageData);
  if (unified) {
    record->setLinkGuid(unified->identifier);
    for (const auto& member : unified->linkedContacts) {
      // A record links to the others of its group and not to itself: for a group of A, B and C,
      // the record of A links to B and C.
      if (member.identifier == contact->identifier) continue;
      if (member.identifier.empty()) {
        syncLog().log("Contact has linkage but linkage has no GUID");
        continue;
      }
      auto link = std::make_shared<CTVPBLinkTo>();
      link->setToGuid(member.identifier);
      link->setIsImage(member.isPreferredForImage);
      link->setIsName(member.isPreferredForName);
      record->addLinkTo(link);
    }
  }
  record->clearGroupNames();
  CTVPBSyncObject envelope;
  envelope.setDqSyncObject(record);
  return envelope.data();
}

// CTVContactsReality

void CTVContactsReality::reloadMeIdentifiers(cn::ContactStore* store) {
  // Failure and a missing me card both leave an empty set rather than no set. That counts as
  // loaded, so getSyncObject does not ask the store again for each key until forEach resets it.
  std::set<std::string> identifiers;
  auto me = store ? store->meContact() : platform::Result<std::optional<cn::UnifiedContact>>(std::optional<cn::UnifiedContact>());
  if (!me || !*me) {
    syncLog().log("_tavrix_meContactWithKeysToFetch returned nil");
  } else {
    for (const auto& member : (*me)->linkedContacts) identifiers.insert(member.identifier);
  }
  meIdentifiers_ = std::move(identifiers);
}

void CTVContactsReality::getSyncObject(const CTVContactsPortableKey& key, const CTVObjectCompletion& completion,
                                       cn::ContactStore* store) {
  if (!meIdentifiers_) reloadMeIdentifiers(store);
  // During forEach the current page is held in batch_, so a lookup for one of its contacts needs
  // no store read and the object can carry its contact. Objects found through the store below
  // carry nothing, and encoding them fetches the contact again.
  if (auto held = batch_.find(key.storedGuid()); held != batch_.end()) {
    const bool isMe = meIdentifiers_->count(held->first) > 0;
    auto carried = std::make_shared<CTVCarriedContact>();
    carried->group = held->second.first;
    carried->member = held->second.second;
    carried->generation = batchGeneration_;
    carried->fastEncoding = CNFSSerialize(carried->contact());
    auto object = std::make_shared<CTVContactsSyncObject>(key, CTVContactHashValue(carried->contact(), isMe, carried->fastEncoding), isMe);
    // Carried is moved last because the hash above still reads its contact and encoding.
    object->setCarried(std::move(carried));
    completion(std::move(object));
    return;
  }
  auto found = store ? store->contactWithIdentifier(key.guid())
                     : platform::Result<std::optional<cn::CNContact>>(std::optional<cn::CNContact>());
  if (!found || !*found) {
    completion(nullptr);
    return;
  }
  const bool isMe = meIdentifiers_->count((*found)->identifier) > 0;
  completion(std::make_shared<CTVContactsSyncObject>(key, CTVContactHashValue(**found, isMe), isMe));
}

void CTVContactsReality::getSyncObjectForDiffKey(const CTVContactsPortableKey& key, CTVObjectCompletion completion) {
  // The work may run after this call has returned, so key and completion are stored in the
  // closure. The reality itself is held by a plain pointer and has to outlive the access.
  CTVContactsInterface::sharedAccessAsync(
      [this, key, completion = std::move(completion)](cn::ContactStore* store) { getSyncObject(key, completion, store); });
}

void CTVContactsReality::getSyncObjectForDiffKey_LOCKED(const CTVContactsPortableKey& key, CTVObjectCompletion completion) {
  CTVContactsInterface::sharedAccessAssert([&](cn::ContactStore* store) { getSyncObject(key, completion, store); });
}

// Forgets the me identifiers first, so each walk reads them anew. The batch block then fills
// batch_ before the iterator reports the contacts of that page, which lets a lookup made from
// inside the block find them.
void CTVContactsReality::forEach(const CTVForEachBlock& block) {
  auto keepAlive = platform::launch::createTransaction("ContactsForEach");
  CTVContactsInterface::sharedAccessSync([this](cn::ContactStore*) { meIdentifiers_.reset(); });
  int records = 0;
  CTVContactsIterator().enumerateAllContacts(
      [&](const cn::CNContact& contact, double progress) {
        ++records;
        block(CTVContactsPortableKey(contact.identifier), progress);
      },
      [&](const std::vector<std::shared_ptr<const cn::UnifiedContact>>& batch, std::int64_t generation) {
        batch_.clear();
        batchGeneration_ = generation;
        for (const auto& unified : batch) {
          for (std::size_t i = 0; i < unified->linkedContacts.size(); ++i) {
            // All members of a group share one unified contact, and the index says which member
            // the entry means. Should an identifier turn up twice in a page, the first entry
            // stays.
            batch_.emplace(unified->linkedContacts[i].identifier, std::make_pair(unified, i));
          }
        }
      });
  CTVContactsInterface::sharedAccessSync([this](cn::ContactStore*) { batch_.clear(); });
  syncLog().log("forEach on db processed %d records", records);
}

namespace {

// How many unified contacts the store holds; 0 (logged, and `counted` false) when it cannot
// say. `order`, when given, receives the order the count was taken from.
std::int64_t unifiedContactCount(CTVContactsInterface& interface,
                                 std::shared_ptr<const cn::ContactStore::UnifiedOrder>* order = nullptr,
                                 bool* counted = nullptr) {
  std::int64_t count = 0;
  if (counted) *counted = false;
  interface.accessSync([&](cn::ContactStore* store) {
    if (!store) {
      syncLog().error("Failure to fetch contact count: the contacts store is not open");
      return;
    }
    auto answer = store->unifiedContactCountWithError();
    if (!answer) {
      syncLog().error("Failure to fetch contact count: %{public}@", answer.error());
      return;
    }
    count = *answer;
    if (counted) *counted = true;
    // Taken in the same store access as the count, so that no other work on the shared connection
    // comes between the two.
    if (order) *order = store->unifiedOrder();
  });
  return count;
}

}  // namespace

void CTVContactsReality::prepareOrder() {
  // Its failure is the walk's to report, when the walk asks again.
  CTVContactsInterface::sharedAccessAsync([](cn::ContactStore* store) {
    if (store) (void)store->unifiedContactCountWithError();
  });
}

// Keeps an empty store, which gives 0, apart from one that could not be counted, which gives
// nothing.
std::optional<std::int64_t> CTVContactsReality::unifiedCount() {
  auto interface = CTVContactsInterface::sharedInstance();
  if (!interface) return std::nullopt;
  bool counted = false;
  const std::int64_t count = unifiedContactCount(*interface, nullptr, &counted);
  if (!counted) return std::nullopt;
  return count;
}

// Readers fetch and build pages in parallel, while the calling thread passes the objects to the
// block one at a time in the store's order. False means that the count or a page failed, so
// contacts may exist that the block did not see. Stopping the walk from the block does not by
// itself make the result false.
bool CTVContactsReality::forEachObject(const ObjectBlock& block, const PrepareBlock& prepare) {
  auto keepAlive = platform::launch::createTransaction("ContactsForEach");
  // What every reader needs before its first page: the user's own contacts, the count and
  // the name order. The order is worked out on the shared connection (the costly part when
  // the store changed since the last walk) while the readers open their connections.
  struct Start {
    std::set<std::string> me;
    std::shared_ptr<const cn::ContactStore::UnifiedOrder> order;
    bool counted = false;
    std::int64_t count = 0;
  };
  // Readers look at start and pageCount only after waiting on this. Setting the promise makes the
  // plain writes before it visible to them, which is why neither needs a lock.
  std::promise<void> started;
  std::shared_future<void> whenStarted = started.get_future().share();
  Start start;
  // Set by a reader whose page, or a record of it, did not read.
  std::atomic<bool> pageLost{false};
  std::int64_t pageCount = 0;
  // One page's contacts as their sync objects, built by the reader that read it.
  struct Page {
    std::vector<std::shared_ptr<CTVContactsSyncObject>> objects;
    std::vector<std::int64_t> positions;  // the unified contact of each object, from 0 for the store's first
  };
  // Each reader reads every kReaders-th page with a connection of its own, decodes it and
  // builds its objects (the fast encoding and the compared value, the costly part of a
  // walk); the comparison below takes the pages in the store's order, one reader after the
  // other. A page that does not read, or one of whose records does not, comes as an empty one.
  std::vector<std::unique_ptr<CTVChannel<Page>>> channels;
  for (std::size_t i = 0; i < kReaders; ++i) channels.push_back(std::make_unique<CTVChannel<Page>>(kPagesAhead));
  std::vector<std::thread> readers;
  for (std::size_t r = 0; r < kReaders; ++r) {
    // The reader number is copied because the loop goes on changing it. Everything else is
    // captured by reference, which holds because the threads are joined before this function's
    // locals go away.
    readers.emplace_back([&, r] {
      auto& out = *channels[r];
      // A connection of its own for the walk, which takes the order the count worked out.
      auto opened = cn::ContactStore::open(platform::files::devicePath(cn::kDefaultStorePhonePath));
      if (!opened) syncLog().error("The contacts store does not open: %{public}@", opened.error());
      std::unique_ptr<cn::ContactStore> store = opened ? std::move(*opened) : nullptr;
      whenStarted.wait();
      const std::set<std::string>& me = start.me;
      if (store) store->adoptUnifiedOrder(start.order);
      // With 1450 unified contacts there are eight pages, 0 to 7; reader 1 takes pages 1, 4 and 7,
      // at offsets 200, 800 and 1400.
      for (std::int64_t p = static_cast<std::int64_t>(r); p < pageCount; p += kReaders) {
        Page page;
        std::int64_t generation = 0;
        const std::int64_t offset = p * kBatch;
        syncLog().info("Reading contacts");
        platform::Result<std::vector<cn::UnifiedContactRows>> rows(
            platform::Error::withDescription(cn::kErrorDomain, cn::kErrorDatabase, "the store does not open"));
        if (store) {
          rows = store->unifiedContactRowsInRange(offset, kBatch, &generation);
        } else {
          // Without a connection of its own the reader takes its turn on the shared one.
          CTVContactsInterface::sharedAccessSync([&](cn::ContactStore* shared) {
            if (shared) rows = shared->unifiedContactRowsInRange(offset, kBatch, &generation);
          });
        }
        if (!rows) syncLog().error("A page of the contacts store does not read: %{public}@", rows.error());
        std::vector<std::shared_ptr<const cn::UnifiedContact>> groups;
        bool whole = rows.ok();
        if (whole) {
          groups.reserve(rows->size());
          for (auto& unified : *rows) {
            // Decoding happens here, after the store access is over, so a reader borrowing the
            // shared connection holds it for the read alone.
            cn::UnifiedContact contacts{std::move(unified.identifier), {}};
            contacts.linkedContacts.reserve(unified.rows.size());
            for (auto& row : unified.rows) {
              auto contact = cn::decodeContactRow(std::move(row));
              if (!contact) break;
              contacts.linkedContacts.push_back(std::move(*contact));
            }
            // Moving a row out does not shrink the list, so its size is still the number expected.
            // If the second of three rows fails to decode, one contact stands against three rows
            // and the whole page is dropped instead of sending a group with members missing.
            if (!(whole = contacts.linkedContacts.size() == unified.rows.size())) break;
            groups.push_back(std::make_shared<const cn::UnifiedContact>(std::move(contacts)));
          }
        }
        if (!whole) pageLost = true;
        if (whole) {
          for (std::size_t g = 0; g < groups.size(); ++g) {
            for (std::size_t m = 0; m < groups[g]->linkedContacts.size(); ++m) {
              auto carried = std::make_shared<CTVCarriedContact>();
              carried->group = groups[g];
              carried->member = m;
              carried->generation = generation;
              carried->fastEncoding = CNFSSerialize(carried->contact());
              const std::string& identifier = carried->contact().identifier;
              const bool isMe = me.count(identifier) > 0;
              auto object = std::make_shared<CTVContactsSyncObject>(
                  CTVContactsPortableKey(identifier), CTVContactHashValue(carried->contact(), isMe, carried->fastEncoding), isMe);
              object->setCarried(std::move(carried));
              page.objects.push_back(std::move(object));
              page.positions.push_back(offset + static_cast<std::int64_t>(g));
            }
          }
        }
        // Runs on the reader's thread, so prepare can be called from several threads at once. One
        // scope covers the page, which lets its records share a single question for the
        // generation.
        if (prepare && !page.objects.empty()) {
          CTVContactsSyncObject::GenerationScope scope;
          for (const auto& object : page.objects) prepare(*object);
        }
        // A lost page is handed over too, as an empty one. The comparison takes pages from the
        // channels in strict turn, so leaving one out would shift all later pages of this reader.
        // A refused push means the walk was cancelled.
        if (!out.push(std::move(page))) break;
      }
      out.close();
    });
  }
  CTVContactsInterface::sharedAccessSync([&](cn::ContactStore* store) {
    reloadMeIdentifiers(store);
    start.me = *meIdentifiers_;
  });
  // Without the shared interface the store is not counted: the walk reads nothing whole.
  if (auto interface = CTVContactsInterface::sharedInstance())
    start.count = unifiedContactCount(*interface, &start.order, &start.counted);
  const std::int64_t count = start.count;
  // Rounds up so that a partial last page is read: 401 contacts give 600 / 200 = 3 pages, and none
  // give 0.
  pageCount = (count + kBatch - 1) / kBatch;
  // Has to follow the last write to start and pageCount. It is reached even when the count failed,
  // because the readers wait for it before they can end.
  started.set_value();
  int records = 0;
  bool going = true;
  for (std::int64_t p = 0; going && p < pageCount; ++p) {
    auto page = channels[static_cast<std::size_t>(p) % kReaders]->pop();
    if (!page) break;
    for (std::size_t i = 0; going && i < page->objects.size(); ++i) {
      ++records;
      // Measured in unified contacts, as the count is. Linked contacts share a position and so
      // report the same progress: position 250 of 1000 is 0.25.
      const double progress = static_cast<double>(page->positions[i]) / static_cast<double>(count);
      auto& object = page->objects[i];
      // A copy, because the object is given away in the call below and a reference into it could
      // outlive it.
      const CTVContactsPortableKey key = object->portableKey();
      going = block(key, progress, std::move(object));
    }
  }
  // Stopped early or done: a reader's next hand-over fails and it ends.
  for (auto& channel : channels) channel->cancel();
  for (auto& reader : readers) reader.join();
  syncLog().log("forEach on db processed %d records", records);
  return start.counted && !pageLost;
}

// Reads and decodes every row without building objects, on a connection of its own, and stops at
// the first failure with the reason. An empty store counts as read whole.
bool CTVContactsReality::readsWhole(std::string* why) {
  auto fail = [&](std::string reason) {
    syncLog().error("The contacts store does not read whole: %{public}s", reason.c_str());
    if (why) *why = std::move(reason);
    return false;
  };
  auto opened = cn::ContactStore::open(platform::files::devicePath(cn::kDefaultStorePhonePath));
  if (!opened) return fail("the store does not open: " + opened.error().description());
  auto& store = **opened;
  auto count = store.unifiedContactCountWithError();
  if (!count) return fail("the store does not count its contacts: " + count.error().description());
  for (std::int64_t offset = 0; offset < *count; offset += kBatch) {
    auto rows = store.unifiedContactRowsInRange(offset, kBatch);
    if (!rows) return fail("a page does not read: " + rows.error().description());
    for (auto& unified : *rows) {
      for (auto& row : unified.rows) {
        if (!cn::decodeContactRow(std::move(row))) return fail("the record of a contact does not read");
      }
    }
  }
  return true;
}

// CTVContactsIterator

void CTVContactsIterator::enumerateAllContacts(const Block& block, const BatchBlock& batchBlock) {
  auto shared = CTVContactsInterface::sharedInstance();
  if (!shared) return;
  auto& interface = *shared;
  const std::int64_t count = unifiedContactCount(interface);
  for (std::int64_t offset = 0; offset < count; offset += kBatch) {
    // Access is taken page by page, so other users of the shared connection get their turn between
    // pages. The count stays the one taken at the start, even if the store changes during the
    // walk.
    interface.accessSync([&](cn::ContactStore* store) {
      if (!store) return;
      syncLog().info("Reading contacts");
      std::int64_t generation = 0;
      auto read = store->unifiedContactsInRange(offset, kBatch, &generation);
      if (!read) return;
      std::vector<std::shared_ptr<const cn::UnifiedContact>> batch;
      batch.reserve(read->size());
      for (auto& unified : *read) batch.push_back(std::make_shared<const cn::UnifiedContact>(std::move(unified)));
      // Comes before the single contacts and inside the same access, so a receiver can prepare the
      // page that the calls below refer to.
      if (batchBlock) batchBlock(batch, generation);
      std::int64_t i = 0;
      for (const auto& unified : batch) {
        const double progress = static_cast<double>(offset + i) / static_cast<double>(count);
        for (const auto& member : unified->linkedContacts) block(member, progress);
        ++i;
      }
    });
  }
}

// CTVContactsShadow

CTVContactsShadow::CTVContactsShadow() : dbQueue_(platform::dispatch::Queue::serial("CTVContactsShadow")) {}

CTVContactsShadow::~CTVContactsShadow() { closeDb(); }

bool CTVContactsShadow::takeStartedOver() { return shadowStartedOver.exchange(false); }
bool CTVContactsShadow::hasStartedOver() { return shadowStartedOver.load(); }

// Opens and checks the database, then prepares the statements. A damaged file is set aside and a
// new one tried once; after any other failure, such as a locked file, the file stays in place and
// db_ stays empty, so the next operation tries again.
void CTVContactsShadow::openDb() {
  auto path = CTVDatabaseFileManager::syncStateDBPathFor("CTVDQShadow.db");
  const std::string file = path ? path->string() : std::string();
  bool damaged = false;
  int code = SQLITE_OK;
  auto tryOpen = [&]() -> bool {
    // SQLite's own mutex and no busy handler, as the shadow has always opened.
    auto opened = sqlite::Database::open(file, {.busyTimeoutMilliseconds = 0, .connectionMutex = true});
    if (!opened) {
      code = sqlite::resultCodeOf(opened.error());
      return false;
    }
    db_ = std::move(*opened);
    // A process killed at any moment keeps every committed row in WAL mode at NORMAL; only a
    // power loss can take the last commits, which the next diff then sends again.
    for (const char* sql : {"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=NORMAL;", "create table if not exists DQSyncState (guid TEXT, hash INT);",
                            "create unique index if not exists DQGUIDIndex on DQSyncState (guid);"}) {
      if (auto done = db_->exec(sql); !done) {
        const platform::Value* message = done.error().userInfo().find(sqlite::kSqliteMessageKey);
        syncLog().error("SQL Exec error: %{public}s", message ? message->stringValue() : std::string("unknown"));
        code = sqlite::resultCodeOf(done.error());
        return false;
      }
    }
    // Every page once: a damaged page would lose rows quietly, and with them the deletions
    // of the contacts they stood for.
    bool whole = false;
    {
      auto check = db_->statement("PRAGMA quick_check;");
      // SQLite answers a sound database with a single row "ok" and lists the problems otherwise,
      // so anything else in the first row counts as damage.
      whole = check.row() && !check.isNull(0) && check.text(0) == "ok";
    }
    if (!whole) {
      syncLog().error("The shadow database does not check: %{public}s", db_->error().localizedDescription());
      damaged = true;
      return false;
    }
    return true;
  };
  if (!tryOpen()) {
    // The connection has to be closed before its files are moved. The -wal and -shm files belong
    // to the damaged database and would otherwise lie under the names the new one uses.
    db_.reset();
    if (path && (damaged || code == SQLITE_NOTADB || code == SQLITE_CORRUPT)) {
      // What the wrist device holds is no longer known: start over and sync everything.
      for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(path->string() + suffix);
      auto aside = platform::files::setAsideDamagedFile(*path);
      syncLog().error("The shadow database is damaged; set aside (%{public}@), a full sync follows",
                      aside ? aside->string() : std::string("not moved"));
      shadowStartedOver = true;
      if (!tryOpen()) db_.reset();
    }
    if (!db_) return;
  }
  // Stops at the first statement that does not prepare and leaves the later slots empty, which is
  // why users of statements_ test their slot first.
  for (int i = 0; i < 5; ++i) {
    auto prepared = db_->prepare(kStatements[i]);
    if (!prepared) {
      syncLog().error("Sqlite statement prepare failed for \"%{public}s\"", kStatements[i]);
      break;
    }
    statements_[i].emplace(std::move(*prepared));
  }
}

void CTVContactsShadow::closeDb() {
  // Statements go before the connection: SQLite does not fully close a database that still has
  // prepared statements.
  for (auto& s : statements_) s.reset();
  db_.reset();
}

void CTVContactsShadow::startIdleTimer() {
  // One timer at a time: each operation only moves the moment of last use, and the timer,
  // when it fires early, waits for the rest.
  lastUse_ = std::chrono::steady_clock::now();
  if (idleArmed_) return;
  idleArmed_ = true;
  armIdleTimer(kIdleSeconds);
}

// The timer holds the shadow weakly, so waiting does not keep it alive. If the last use was at
// second 45, the timer set for second 60 finds 15 idle seconds and waits 45 more, closing at 105.
// The lower limit of 0.1 keeps the wait positive when the idle time is already used up.
void CTVContactsShadow::armIdleTimer(double seconds) {
  std::weak_ptr<CTVContactsShadow> weak = weak_from_this();
  dbQueue_->after(seconds, [weak] {
    auto self = weak.lock();
    if (!self) return;
    const double idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - self->lastUse_).count();
    if (self->inOperation_ || idle < kIdleSeconds) {
      self->armIdleTimer(std::max(kIdleSeconds - idle, 0.1));
      return;
    }
    self->idleArmed_ = false;
    syncLog().debug("shadow idleTimer fired");
    self->closeDb();
  });
}

// Belongs on dbQueue_, since the connection, the statements and the timer fields have no lock of
// their own. The operation runs even when the database did not open, so it has to test db_ or its
// statement itself.
void CTVContactsShadow::doOpWhileOnQueue(const std::function<void()>& op) {
  inOperation_ = true;
  if (!db_) openDb();
  op();
  inOperation_ = false;
  startIdleTimer();
}

// Closing the batch first keeps the order of calls. If an acknowledgement is waiting and a delete
// is queued after it, a later acknowledgement must not join the waiting one, or it would be
// written before the delete. The captured self also keeps alive the object that the operations
// reach through a plain this.
void CTVContactsShadow::runOnQueueAsync(std::function<void()> op) {
  closeBatch();
  auto keepAlive = platform::launch::createTransaction("");
  auto self = shared_from_this();
  dbQueue_->async([self, op = std::move(op), keepAlive] { self->doOpWhileOnQueue(op); });
}

void CTVContactsShadow::touch() {
  closeBatch();
  auto self = shared_from_this();
  // The operation is empty because the wrapper does the work: it opens the database if needed and
  // renews the idle time.
  dbQueue_->sync([self] { self->doOpWhileOnQueue([] {}); });
}

void CTVContactsShadow::closeForPairingSwitch() {
  closeBatch();
  auto self = shared_from_this();
  // Earlier work on the serial queue finishes first. It bypasses doOpWhileOnQueue, which would
  // open a closed database just to close it; the next operation opens again and asks for the path
  // anew.
  dbQueue_->sync([self] { self->closeDb(); });
}

void CTVContactsShadow::flush() {
  closeBatch();
  // An empty block on a serial queue returns once everything queued before it has run.
  dbQueue_->sync([] {});
}

std::map<std::string, std::uint64_t> CTVContactsShadow::allRows() {
  closeBatch();
  std::map<std::string, std::uint64_t> rows;
  auto self = shared_from_this();
  dbQueue_->sync([&] {
    doOpWhileOnQueue([&] {
      if (!db_) return;
      // SQLite integers are signed, so a hash with its top bit set is stored as a negative number;
      // casting back restores the same 64 bits.
      auto s = db_->statement("select guid, hash from DQSyncState;");
      while (s.row()) rows[s.text(0)] = static_cast<std::uint64_t>(s.integer(1));
    });
  });
  return rows;
}

void CTVContactsShadow::recordAcknowledged(std::vector<std::shared_ptr<CTVDiffableObject>> written,
                                           std::vector<std::shared_ptr<CTVDiffableObject>> deleted) {
  std::shared_ptr<Acknowledged> batch;
  {
    // Acknowledgements that come while the last one still waits, with nothing queued after
    // it, join it: one transaction writes them all, in the order they came.
    std::lock_guard lock(pendingMutex_);
    // The waiting task already holds this batch, so adding to it is enough and no second task is
    // queued.
    if (pending_) {
      for (auto& object : written) pending_->written.push_back(std::move(object));
      for (auto& object : deleted) pending_->deleted.push_back(std::move(object));
      return;
    }
    batch = std::make_shared<Acknowledged>();
    batch->written = std::move(written);
    batch->deleted = std::move(deleted);
    pending_ = batch;
  }
  auto keepAlive = platform::launch::createTransaction("");
  auto self = shared_from_this();
  dbQueue_->async([self, batch, keepAlive] {
    {
      std::lock_guard lock(self->pendingMutex_);
      // Once detached, the batch gets no more additions and can be written without the lock. The
      // comparison matters because the batch may have been closed earlier and a newer one put in
      // its place, which must stay open.
      if (self->pending_ == batch) self->pending_.reset();
    }
    self->doOpWhileOnQueue([&] { self->writeAcknowledged(*batch); });
  });
}

void CTVContactsShadow::closeBatch() {
  std::lock_guard lock(pendingMutex_);
  pending_.reset();
}

// Writes the batch in one transaction, so a failed commit is rolled back as a whole. That case and
// a database that is not open both set acknowledgedLost_, because the rows then lag behind what
// was acknowledged.
void CTVContactsShadow::writeAcknowledged(const Acknowledged& batch) {
  if (!db_) {
    syncLog().error("The shadow is not open: %zu acknowledged records are not recorded", batch.written.size() + batch.deleted.size());
    acknowledgedLost_ = true;
    return;
  }
  (void)db_->exec("BEGIN");
  for (const auto& object : batch.written) {
    if (auto* sync = dynamic_cast<CTVContactsSyncObject*>(object.get())) {
      upsert(sync->portableKey().guid(), static_cast<std::int64_t>(sync->hashVal()));
    } else if (auto* diff = dynamic_cast<CTVContactsDiffObject*>(object.get())) {
      upsert(diff->portableKey().guid(), static_cast<std::int64_t>(diff->hashVal()));
    }
  }
  for (const auto& object : batch.deleted) {
    if (auto& s = statements_[1]) {
      (void)s->bind(1, object->objectIdentifier()).run();
      s->reset(/*clearBinds=*/true);
    }
  }
  if (auto committed = db_->exec("COMMIT"); !committed) {
    syncLog().error("SQL Update error: %d", sqlite::resultCodeOf(committed.error()));
    (void)db_->exec("ROLLBACK");
    acknowledgedLost_ = true;
  }
}

void CTVContactsShadow::upsert(const std::string& guid, std::int64_t hash) {
  auto& upsert = statements_[0];
  if (!upsert) return;
  if (!upsert->bind(1, guid).bind(2, hash).run()) syncLog().error("SQL Update error: %d", upsert->resultCode());
  // The prepared statement is shared by all writes, so it is reset and its values cleared before
  // the next one binds.
  upsert->reset(/*clearBinds=*/true);
}

// Guid and hash are read now and copied into the queued work, so it does not depend on the object
// afterwards. Null and objects of other types are ignored.
void CTVContactsShadow::update(const std::shared_ptr<CTVDiffableObject>& object) {
  std::string guid;
  std::uint64_t hash = 0;
  if (auto* sync = dynamic_cast<CTVContactsSyncObject*>(object.get())) {
    guid = sync->portableKey().guid();
    hash = sync->hashVal();
  } else if (auto* diff = dynamic_cast<CTVContactsDiffObject*>(object.get())) {
    guid = diff->portableKey().guid();
    hash = diff->hashVal();
  } else {
    return;
  }
  runOnQueueAsync([this, guid, hash] { upsert(guid, static_cast<std::int64_t>(hash)); });
}

void CTVContactsShadow::updateRecord(const std::string& guid, double modTime1970) {
  // The time goes into the hash column without its fraction: 1000.9 is stored as 1000.
  runOnQueueAsync([this, guid, modTime1970] { upsert(guid, static_cast<std::int64_t>(modTime1970)); });
}

void CTVContactsShadow::deleteObject(const std::shared_ptr<CTVDiffableObject>& object) {
  if (!object) return;
  const std::string guid = object->objectIdentifier();
  runOnQueueAsync([this, guid] {
    if (auto& s = statements_[1]) {
      (void)s->bind(1, guid).run();
      s->reset(/*clearBinds=*/true);
    }
  });
}

void CTVContactsShadow::deleteAll() {
  runOnQueueAsync([this] {
    if (!db_) return;
    // Empties the table and leaves the file alone, so the open connection and its prepared
    // statements remain usable.
    if (auto done = db_->exec("delete from DQSyncState;"); !done) {
      const platform::Value* message = done.error().userInfo().find(sqlite::kSqliteMessageKey);
      syncLog().error("SQL Exec error: %{public}s", message ? message->stringValue() : std::string("unknown"));
    }
  });
}

std::shared_ptr<CTVContactsDiffObject> CTVContactsShadow::fetchByPortableKey(const CTVContactsPortableKey& key) {
  auto& s = statements_[2];
  if (!s) return nullptr;
  std::shared_ptr<CTVContactsDiffObject> found;
  // Parameters count from 1 and result columns from 0. An unknown guid gives no row and therefore
  // null.
  if (s->bind(1, key.guid()).row()) {
    found = std::make_shared<CTVContactsDiffObject>(key, static_cast<std::uint64_t>(s->integer(0)));
  }
  s->reset(/*clearBinds=*/true);
  return found;
}

void CTVContactsShadow::getSyncObjectForDiffKey(const CTVContactsPortableKey& key, CTVObjectCompletion completion) {
  runOnQueueAsync([this, key, completion = std::move(completion)] { completion(fetchByPortableKey(key)); });
}

void CTVContactsShadow::getSyncObjectForDiffKey_LOCKED(const CTVContactsPortableKey& key, CTVObjectCompletion completion) {
  // Meant for callers already on the queue, such as a forEach block, and answers before it
  // returns. It does not open the database but relies on the surrounding operation having done so.
  dbQueue_->assertCurrent();
  completion(fetchByPortableKey(key));
}

void CTVContactsShadow::forEach(const CTVForEachBlock& block) {
  closeBatch();
  auto self = shared_from_this();
  dbQueue_->sync([&] {
    doOpWhileOnQueue([&] {
      auto& count = statements_[4];
      auto& list = statements_[3];
      if (!count || !list) return;
      double step = 1;
      if (count->row()) {
        const auto n = count->integer(0);
        // Four rows give a step of 0.25 and progress from 0.25 to 1. An empty table avoids the
        // division and has no keys to report.
        step = n == 0 ? 0 : 1.0 / static_cast<double>(n);
      }
      count->reset();
      // The keys first: the block's lookups on this queue use the same statements.
      std::vector<std::string> guids;
      while (list->row()) guids.emplace_back(list->text(0));
      list->reset();
      for (std::size_t i = 0; i < guids.size(); ++i) {
        block(CTVContactsPortableKey(guids[i]), static_cast<double>(i + 1) * step);
      }
    });
  });
}

// CTVContactsSyncManager

std::shared_ptr<CTVContactsShadow> CTVContactsSyncManager::shadow() {
  // Created on first use under the lock, so that callers on different threads share one shadow,
  // and with it one queue and one connection.
  std::lock_guard lock(mutex_);
  if (!shadow_) shadow_ = std::make_shared<CTVContactsShadow>();
  return shadow_;
}

std::shared_ptr<CTVContactsReality> CTVContactsSyncManager::reality() {
  std::lock_guard lock(mutex_);
  if (!reality_) reality_ = std::make_shared<CTVContactsReality>();
  return reality_;
}

}  // namespace contactssync
