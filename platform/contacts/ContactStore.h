// The contacts store: individual contacts, their link groups (unified contacts) with the
// members preferred for the name and for the image, and the user's own contact, in one
// SQLite file.
//
//   auto store = ContactStore::openDefault();          // <device root>/var/mobile/Library/AddressBook
//   SaveRequest request;
//   request.addContact(contact);                        // an empty identifier gets a new one
//   request.linkContact(other.identifier, contact.identifier);
//   (*store)->executeSaveRequest(request);              // one transaction, then the change notice
//
// Contract:
// - Every contact has a unique identifier and a legacy integer identifier (the row number,
//   never reused); the store stamps its creation and modification dates.
// - A save that changes a group (link, unlink, preference, deletion of a member) stamps
//   every member of the groups it touched, since each member's view of its unified
//   contact changed. A group left with one member dissolves.
// - Unified contacts are ordered by family name, then given name (the organisation for a
//   contact without either) in the collation order of the root locale, then by identifier.
// - A save request runs in one transaction: all of it or nothing. The default store posts
//   kContactsChangedNotification after each save; a store opened elsewhere does not.
// - Every committed save moves the store's generation on, whichever connection or process
//   made it: a reader that saw generation G still holds the store's contents while
//   generation() answers G.
// - The faults file (<store folder>/Faults.plist, booleans "FailFetch" and "FailSave")
//   makes every fetch or every save fail while set; it is read at each call, so another
//   process (the contacts tool) can switch it.
// - A file that is not a contacts store does not open (kErrorDamaged); nothing here
//   overwrites it.
// - One object is used from one thread at a time; several processes may open the file.
#pragma once

// Kept for the code that includes this header to reach SQLite itself.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Sqlite.h"
#include "platform/contacts/Contact.h"

namespace platform::contacts {

inline constexpr const char* kErrorDomain = "platform.contacts";
enum ErrorCode : std::int64_t {
  kErrorDatabase = 1,  // SQLite refused: the message says why
  kErrorDamaged = 2,   // the file is not a contacts store
  kErrorNotFound = 3,  // no contact with that identifier
  kErrorFault = 4,     // the faults file asked this call to fail
};

inline constexpr const char* kContactsChangedNotification = "__DQDataBaseChangedByOtherProcessNotification";
inline constexpr const char* kDefaultStorePhonePath = "/var/mobile/Library/AddressBook/AddressBook.sqlitedb";

// A contact's row as the table holds it, its body (the record) not yet decoded.
struct ContactRow {
  std::int64_t legacy = 0;
  std::string identifier, link;
  std::optional<double> created, modified;
  bool preferName = false, preferImage = false;
  Data body;
};
struct UnifiedContactRows {
  std::string identifier;
  std::vector<ContactRow> rows;
};
// The contact of a row, as every fetch answers it; nothing when its body does not read.
std::optional<CNContact> decodeContactRow(ContactRow row);

class SaveRequest {
 public:
  struct Add { CNContact contact; };
  struct Update { CNContact contact; };
  struct Delete { std::string identifier; };
  struct Link { std::string member, anchor; };
  struct Unlink { std::string identifier; };
  struct PreferForName { std::string identifier; };
  struct PreferForImage { std::string identifier; };
  struct SetLinkIdentifier { std::string linkIdentifier, identifier; };
  struct SetMe { std::string identifier; };
  struct SetLinkState { std::string identifier, linkIdentifier; bool preferForName, preferForImage; };
  using Operation =
      std::variant<Add, Update, Delete, Link, Unlink, PreferForName, PreferForImage, SetLinkIdentifier, SetMe, SetLinkState>;

  void addContact(CNContact contact) { operations_.push_back(Add{std::move(contact)}); }
  // Every property but the identifiers, dates and link state.
  void updateContact(CNContact contact) { operations_.push_back(Update{std::move(contact)}); }
  void deleteContact(std::string identifier) { operations_.push_back(Delete{std::move(identifier)}); }
  // Puts `member` into the group of `anchor` (a new group when the anchor has none).
  void linkContact(std::string member, std::string anchor) { operations_.push_back(Link{std::move(member), std::move(anchor)}); }
  void unlinkContact(std::string identifier) { operations_.push_back(Unlink{std::move(identifier)}); }
  void preferLinkedContactForName(std::string identifier) { operations_.push_back(PreferForName{std::move(identifier)}); }
  void preferLinkedContactForImage(std::string identifier) { operations_.push_back(PreferForImage{std::move(identifier)}); }
  void setLinkIdentifier(std::string linkIdentifier, std::string identifier) {
    operations_.push_back(SetLinkIdentifier{std::move(linkIdentifier), std::move(identifier)});
  }
  void setMeContact(std::string identifier) { operations_.push_back(SetMe{std::move(identifier)}); }
  // A mirror's form: the contact's link state as another store reported it, as it stands
  // (no group rules, no stamps).
  void setLinkState(std::string identifier, std::string linkIdentifier, bool preferForName, bool preferForImage) {
    operations_.push_back(SetLinkState{std::move(identifier), std::move(linkIdentifier), preferForName, preferForImage});
  }

  // A value of the store's own beside the contacts (nothing: removed), written in the same
  // transaction: what its owner keeps about the contacts it saves.
  void setInfo(std::string key, std::optional<std::vector<std::uint8_t>> value) {
    infos_.emplace_back(std::move(key), std::move(value));
  }

  const std::vector<Operation>& operations() const { return operations_; }
  bool empty() const { return operations_.empty(); }
  // The identifiers the request's additions received, in order, once executed.
  const std::vector<std::string>& addedIdentifiers() const { return added_; }

 private:
  friend class ContactStore;
  std::vector<Operation> operations_;
  std::vector<std::pair<std::string, std::optional<std::vector<std::uint8_t>>>> infos_;
  std::vector<std::string> added_;
};

// One connection to the store: used by one thread at a time (callers share it through a
// queue or a lock of their own).
class ContactStore {
 public:
  static Result<std::unique_ptr<ContactStore>> open(const std::filesystem::path& path);
  static Result<std::unique_ptr<ContactStore>> openDefault();
  ~ContactStore();
  ContactStore(const ContactStore&) = delete;
  ContactStore& operator=(const ContactStore&) = delete;

  const std::filesystem::path& path() const { return path_; }

  Result<std::int64_t> unifiedContactCountWithError();
  // The unified contacts at positions [offset, offset + length) of the order above, read
  // in one snapshot; `generation`, when given, receives the snapshot's generation. The
  // order is worked out once per generation, so walking the whole store page by page costs
  // one ordering and a row lookup per contact.
  Result<std::vector<UnifiedContact>> unifiedContactsInRange(std::int64_t offset, std::int64_t length,
                                                             std::int64_t* generation = nullptr);
  // The same page with its rows as they lie in the table, bodies not yet decoded: the
  // caller decodes them where it likes (decodeContactRow, any thread), so that the store's
  // connection is held only for reading.
  Result<std::vector<UnifiedContactRows>> unifiedContactRowsInRange(std::int64_t offset, std::int64_t length,
                                                                    std::int64_t* generation = nullptr);
  // The unified contacts in name order, as of one generation: each group's identifier and
  // the row numbers of its members (members of group i: [firstMember[i], firstMember[i+1])).
  struct UnifiedOrder {
    std::int64_t generation = -1;
    std::vector<std::string> groups;
    std::vector<std::size_t> firstMember;
    std::vector<std::int64_t> members;
  };
  // The order as this connection last worked it out (by a count or a page), nothing before.
  // Handed to another connection of the same file, it spares that one working it out again:
  // a connection uses an order it adopted only while the generation it reads is the order's.
  std::shared_ptr<const UnifiedOrder> unifiedOrder() const { return order_; }
  void adoptUnifiedOrder(std::shared_ptr<const UnifiedOrder> order) { order_ = std::move(order); }
  // The generation of the store now (see the contract).
  Result<std::int64_t> generation();
  Result<std::optional<CNContact>> contactWithIdentifier(const std::string& identifier);
  Result<std::optional<CNContact>> contactWithLegacyIdentifier(std::int64_t legacyIdentifier);
  // The unified contact that holds the contact (a contact alone: itself), or the one whose
  // link identifier it is.
  Result<std::optional<UnifiedContact>> unifiedContactWithIdentifier(const std::string& identifier);
  Result<std::optional<UnifiedContact>> meContact();
  Result<std::vector<CNContact>> allContacts();

  // Runs the request in one transaction; the identifiers of additions go back into it.
  Status executeSaveRequest(SaveRequest& request);
  // A value a save request set with setInfo, nothing when none is.
  Result<std::optional<std::vector<std::uint8_t>>> info(const std::string& key);

  struct Private {};
  ContactStore(Private, std::unique_ptr<sqlite::Database> db, std::filesystem::path path, bool postsChanges);

 private:
  Status fault(const char* key) const;
  Result<std::vector<CNContact>> query(const std::string& where, const std::vector<std::string>& arguments,
                                       std::optional<std::int64_t> number = std::nullopt);
  Status apply(SaveRequest& request);
  // The fetch statements, prepared once per connection.
  sqlite::Statement* cached(const std::string& sql);
  std::map<std::string, sqlite::Statement> cache_;
  Result<std::int64_t> readGeneration();
  Status rebuildOrder(std::int64_t generation);
  // A page of the order in one snapshot: each row is made an item by `read` (nothing when it
  // does not read) and `append` adds the items to their groups in the order's order.
  template <typename Page, typename Read, typename Append>
  Result<std::vector<Page>> pageInRange(std::int64_t offset, std::int64_t length, std::int64_t* generation, Read read,
                                        Append append);
  std::shared_ptr<const UnifiedOrder> order_;

  std::unique_ptr<sqlite::Database> db_;
  std::filesystem::path path_;
  std::filesystem::path faultsPath_;
  bool postsChanges_;
};

}  // namespace platform::contacts
