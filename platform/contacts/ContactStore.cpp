/*
 * Keeps contacts in an SQLite table, one row each, with the properties as an encoded body and the
 * link state, dates and sort key in columns of their own, which win over the body when a row is
 * read. Ranges of unified contacts come from an in-memory order of link groups that holds only for
 * the generation number it was built at. A save applies its operations in sequence, settles the
 * link groups they touched and raises that number, all in one transaction, so a stale order is
 * noticed and rebuilt at the next count or range read.
 */
#include "platform/contacts/ContactStore.h"

#include <unistd.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/Sqlite.h"
#include "platform/notify/Notify.h"

namespace platform::contacts {
namespace {

// Runs at every open, so each statement must leave an existing store as it is; the generation in
// particular keeps its value. AUTOINCREMENT keeps the number of a deleted contact from being given
// to a later one, and the CHECK limits Me to a single row.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS ContactStoreInfo (key TEXT PRIMARY KEY, value TEXT);"
    "CREATE TABLE IF NOT EXISTS Contact (legacy INTEGER PRIMARY KEY AUTOINCREMENT, identifier TEXT UNIQUE NOT NULL,"
    " created REAL, modified REAL, link TEXT NOT NULL DEFAULT '', preferName INTEGER NOT NULL DEFAULT 0,"
    " preferImage INTEGER NOT NULL DEFAULT 0, sortKey BLOB, body BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS ContactLink ON Contact (link);"
    "CREATE INDEX IF NOT EXISTS ContactGroup ON Contact (CASE WHEN link = '' THEN identifier ELSE link END);"
    "CREATE TABLE IF NOT EXISTS Me (id INTEGER PRIMARY KEY CHECK (id = 1), identifier TEXT);"
    "INSERT OR IGNORE INTO ContactStoreInfo VALUES ('kind', 'contacts');"
    "INSERT OR IGNORE INTO ContactStoreInfo VALUES ('generation', 0);";

// rowContact and rawRow read these columns by position, 0 to 7. A change of order or a new column
// must be made in both.
constexpr const char* kColumns = "legacy, identifier, created, modified, link, preferName, preferImage, body";
// A contact without a link forms a group of its own under its own identifier. The text matches the
// expression of the ContactGroup index, which SQLite needs in order to use that index for it.
constexpr const char* kGroup = "CASE WHEN link = '' THEN identifier ELSE link END";

// Puts the connection's message under the store's own domain and code, so callers of the store
// need not know SQLite's error codes.
Error dbError(const sqlite::Database& db, const std::string& what) {
  return Error::withDescription(kErrorDomain, kErrorDatabase, db.error(what).localizedDescription());
}

double now1970() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The collation key of the name order: family name, given name, else the organisation.
Data sortKeyOf(const CNContact& contact) {
  // Opened once per thread, at its first key. If that fails, the pointer stays null and each key
  // shrinks to the separator alone, so the groups then sort by identifier.
  thread_local UCollator* collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* made = ucol_open("", &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  auto keyOf = [](const std::string& text) {
    Data key;
    if (!collator || text.empty()) return key;
    // UTF-8 never needs more UTF-16 units than it has bytes, so the text's size plus a terminator
    // is always room enough. Malformed input becomes U+FFFD instead of failing.
    std::u16string wide(text.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()), &length,
                         text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return key;
    // The first call has no buffer and only returns the size needed; the second one writes the
    // key.
    int32_t needed = ucol_getSortKey(collator, reinterpret_cast<const UChar*>(wide.data()), length, nullptr, 0);
    key.resize(static_cast<std::size_t>(needed));
    ucol_getSortKey(collator, reinterpret_cast<const UChar*>(wide.data()), length, key.data(), needed);
    // ICU ends a sort key with a zero byte. Dropping it lets the two parts be joined: family key
    // 2A 00 and given key 31 00 would become 2A 01 31.
    if (!key.empty() && key.back() == 0) key.pop_back();
    return key;
  };
  // The organisation takes the family name's place only when both names are empty. With just a
  // given name the key starts at the separator, and with no name at all it is the separator alone.
  const bool unnamed = contact.familyName.empty() && contact.givenName.empty();
  Data key = keyOf(unnamed ? contact.organizationName : contact.familyName);
  key.push_back(0x01);
  Data given = keyOf(unnamed ? std::string() : contact.givenName);
  key.insert(key.end(), given.begin(), given.end());
  return key;
}

// A statement for one use. One the store keeps prepared is reset and unbound when done, not
// finalized; one of its own is finalized. Empty when the SQL did not prepare.
class Statement {
 public:
  explicit Statement(sqlite::Statement* cached) : s_(cached) {}
  explicit Statement(Result<sqlite::Statement> own) {
    if (own) {
      own_.emplace(std::move(*own));
      // Points into this very object, which is why copying is deleted: a copy would point at the
      // original's statement.
      s_ = &*own_;
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() {
    // A kept statement that was left in the middle of its rows would hold its read open, and old
    // bindings would leak into the next use. An owned one ends with own_.
    if (!own_ && s_) s_->reset(true);
  }
  explicit operator bool() const { return s_ != nullptr; }
  sqlite::Statement* operator->() const { return s_; }
  sqlite::Statement& operator*() const { return *s_; }

 private:
  std::optional<sqlite::Statement> own_;
  sqlite::Statement* s_ = nullptr;
};

// The contact a body holds, on the in-place road when it can be; nothing when it does not read.
std::optional<CNContact> bodyContact(const std::uint8_t* bytes, std::size_t size) {
  // An empty answer here is no error; it only means that the body needs the general decoder.
  if (auto contact = contactFromRecordInPlace(bytes, size)) return contact;
  if (!bytes) return std::nullopt;
  auto decoded = plist::decode(bytes, size);
  if (!decoded.ok() || !decoded.value().asDictionary()) return std::nullopt;
  return contactFromDictionary(*decoded.value().asDictionary());
}

// A row of the table as a contact; nothing when its body does not read. The body is read
// where SQLite holds it.
std::optional<CNContact> rowContact(const sqlite::Statement& s) {
  // The view belongs to SQLite and holds only until the statement moves on, so the body is decoded
  // before the next step.
  const auto body = s.blobView(7);
  std::optional<CNContact> contact = bodyContact(body.data(), body.size());
  if (!contact) return std::nullopt;
  // The columns are set after decoding because they are the authority: linking and stamping change
  // them by SQL without rewriting the body.
  contact->legacyIdentifier = s.integer(0);
  contact->identifier = s.text(1);
  if (!s.isNull(2)) contact->creationDate = s.real(2);
  if (!s.isNull(3)) contact->modificationDate = s.real(3);
  contact->linkIdentifier = s.text(4);
  contact->isPreferredForName = s.integer(5) != 0;
  contact->isPreferredForImage = s.integer(6) != 0;
  return contact;
}

// Copies the row out undecoded, so that decodeContactRow can do the costly part later, when the
// statement and the transaction are over.
ContactRow rawRow(const sqlite::Statement& s) {
  ContactRow row;
  row.legacy = s.integer(0);
  row.identifier = s.text(1);
  if (!s.isNull(2)) row.created = s.real(2);
  if (!s.isNull(3)) row.modified = s.real(3);
  row.link = s.text(4);
  row.preferName = s.integer(5) != 0;
  row.preferImage = s.integer(6) != 0;
  const auto body = s.blobView(7);
  row.body.assign(body.begin(), body.end());
  return row;
}

Status execSql(sqlite::Database& db, const char* sql) {
  if (!db.exec(sql)) return dbError(db, "A contacts save failed");
  return platform::ok();
}

}  // namespace

// Gives the same contact as rowContact, from a copied row and without needing the store. The two
// must go on setting the same fields.
std::optional<CNContact> decodeContactRow(ContactRow row) {
  std::optional<CNContact> contact = bodyContact(row.body.data(), row.body.size());
  if (!contact) return std::nullopt;
  contact->legacyIdentifier = row.legacy;
  contact->identifier = std::move(row.identifier);
  contact->creationDate = row.created;
  contact->modificationDate = row.modified;
  contact->linkIdentifier = std::move(row.link);
  contact->isPreferredForName = row.preferName;
  contact->isPreferredForImage = row.preferImage;
  return contact;
}

// faultsPath_ is built from the member path_, since the parameter has been moved from by then;
// path_ must therefore be declared before faultsPath_ in the class.
ContactStore::ContactStore(Private, std::unique_ptr<sqlite::Database> db, std::filesystem::path path, bool postsChanges)
    : db_(std::move(db)), path_(std::move(path)), faultsPath_(path_.parent_path() / "Faults.plist"), postsChanges_(postsChanges) {}

ContactStore::~ContactStore() {
  // The kept statements end before their connection.
  cache_.clear();
}

// Keeps one statement per SQL text. The same text must not be in use twice at once, as both users
// would step the same statement. A failed prepare is not kept, so the next call tries again.
sqlite::Statement* ContactStore::cached(const std::string& sql) {
  auto found = cache_.find(sql);
  if (found != cache_.end()) return &found->second;
  auto statement = db_->prepare(sql);
  if (!statement) return nullptr;
  return &cache_.emplace(sql, std::move(*statement)).first->second;
}

Result<std::unique_ptr<ContactStore>> ContactStore::open(const std::filesystem::path& path) {
  if (auto made = files::createDirectory(path.parent_path(), files::Intermediates::Create); !made) return made.error();
  // A store, with its cached statements and order, serves one thread at a time; SQLite's own
  // lock around every call on the connection would guard nothing more (the layer opens so).
  auto db = sqlite::Database::open(path);
  if (!db) {
    return Error::withDescription(kErrorDomain, kErrorDatabase,
                                  "The contacts store does not open: " + db.error().localizedDescription());
  }
  // In WAL mode, readers on other connections keep their snapshot while a save is being written.
  Status made = (*db)->exec("PRAGMA journal_mode=WAL;");
  if (made) made = (*db)->exec(kSchema);
  if (!made) {
    // Damage gets its own code, so a caller can tell a broken file from one that merely failed to
    // open.
    const bool damaged = made.error().code() == sqlite::kSqliteErrorDamaged;
    return Error::withDescription(kErrorDomain, damaged ? kErrorDamaged : kErrorDatabase,
                                  "The contacts store " + path.string() + " does not open: " + made.error().localizedDescription());
  }
  return std::make_unique<ContactStore>(Private{}, std::move(*db), path, false);
}

Result<std::unique_ptr<ContactStore>> ContactStore::openDefault() {
  auto opened = open(files::devicePath(kDefaultStorePhonePath));
  // Only the default store announces its saves; a store opened by path stays quiet.
  if (opened.ok()) (*opened)->postsChanges_ = true;
  return opened;
}

Status ContactStore::fault(const char* key) const {
  // Asked at every call: the usual answer, no faults file, costs one system call.
  if (::access(faultsPath_.c_str(), F_OK) != 0) return platform::ok();
  auto data = files::readFile(faultsPath_);
  // A faults file that cannot be read or decoded counts as no fault, the same as a file without
  // the key.
  if (!data.ok()) return platform::ok();
  auto value = plist::decode(*data);
  if (value.ok() && value.value().asDictionary() && value.value().asDictionary()->get(key).boolValue()) {
    return Error::withDescription(kErrorDomain, kErrorFault, std::string("The contacts store was told to fail (") + key + ")");
  }
  return platform::ok();
}

// The where text goes into the SQL and its statement is then kept, so it must be one of a few
// fixed texts; anything that varies belongs in the bound arguments. The strings are bound first
// and the number after them.
Result<std::vector<CNContact>> ContactStore::query(const std::string& where, const std::vector<std::string>& arguments,
                                                   std::optional<std::int64_t> number) {
  if (auto failed = fault("FailFetch"); !failed) return failed.error();
  Statement s(cached(std::string("SELECT ") + kColumns + " FROM Contact WHERE " + where + " ORDER BY legacy"));
  if (!s) return dbError(*db_, "A contacts fetch does not prepare");
  int i = 1;
  for (const auto& argument : arguments) s->bind(i++, argument);
  if (number) s->bind(i++, *number);
  std::vector<CNContact> out;
  while (s->row()) {
    auto contact = rowContact(*s);
    if (!contact) {
      // One unreadable record fails the whole fetch, so a caller never takes a partial list for a
      // complete one.
      return Error::withDescription(kErrorDomain, kErrorDamaged, "A contact record of the store does not read");
    }
    out.push_back(std::move(*contact));
  }
  // The loop ends in the same way after the last row and after an error; this test tells the two
  // apart.
  if (s->failed()) return dbError(*db_, "A contacts fetch failed");
  return out;
}

Result<std::int64_t> ContactStore::unifiedContactCountWithError() {
  if (auto failed = fault("FailFetch"); !failed) return failed.error();
  // The count is the order's, worked out in one snapshot: a walk that follows reuses it.
  const bool own = !db_->inTransaction();
  // A plain BEGIN takes its snapshot at the first read, which is the generation, so number and
  // rows belong together. Inside a caller's transaction no second one can begin, and the caller's
  // snapshot serves.
  if (own && !db_->exec("BEGIN")) return dbError(*db_, "The unified contacts cannot be counted");
  auto result = [&]() -> Result<std::int64_t> {
    auto current = readGeneration();
    if (!current) return current.error();
    // A finished order has at least the closing entry in firstMember, even for an empty store, so
    // an empty vector means that there is no usable order.
    if (!order_ || order_->generation != *current || order_->firstMember.empty()) {
      if (auto built = rebuildOrder(*current); !built) return built.error();
    }
    return static_cast<std::int64_t>(order_->groups.size());
  }();
  // The lambda has returned by now, so its statements are reset before the transaction ends.
  // Nothing was written; COMMIT merely lets the snapshot go.
  if (own) (void)db_->exec(result.ok() ? "COMMIT" : "ROLLBACK");
  return result;
}

Result<std::int64_t> ContactStore::readGeneration() {
  Statement s(cached("SELECT CAST(value AS INTEGER) FROM ContactStoreInfo WHERE key = 'generation'"));
  if (!s) return dbError(*db_, "The contacts store's generation cannot be read");
  auto row = s->step();
  // Three outcomes: a row gives its number, no row counts as generation 0, and a failed step is an
  // error.
  if (row && *row) return s->integer(0);
  if (row) return std::int64_t{0};
  return dbError(*db_, "The contacts store's generation cannot be read");
}

// The public form asks for an injected fault first; the internal callers have done so already and
// use readGeneration directly.
Result<std::int64_t> ContactStore::generation() {
  if (auto failed = fault("FailFetch"); !failed) return failed.error();
  return readGeneration();
}

Status ContactStore::rebuildOrder(std::int64_t generation) {
  // One plain scan; the grouping and sorting happen here, which costs a fraction of
  // SQLite's window and two sorts. The order is SQLite's own: a group by the smallest
  // sort key of its members (no key before any key, keys byte by byte, a shorter key
  // first), then by its identifier byte by byte, members by row number.
  Statement s(cached(std::string("SELECT ") + kGroup + ", legacy, sortKey FROM Contact"));
  if (!s) return dbError(*db_, "The unified contacts cannot be ordered");
  struct Group {
    std::string identifier;
    bool hasKey = false;
    Data key;
    std::vector<std::int64_t> members;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> byIdentifier;
  while (s->row()) {
    std::string group = s->text(0);
    // The map holds positions and not pointers, because groups moves its elements as it grows.
    // try_emplace copies the text, so group can still be moved into the new entry on the next
    // line.
    auto [at, added] = byIdentifier.try_emplace(group, groups.size());
    if (added) groups.push_back(Group{std::move(group), false, {}, {}});
    Group& g = groups[at->second];
    g.members.push_back(s->integer(1));
    // The member was added above, so a row without a sort key still belongs to its group; it only
    // has no say in the group's place.
    if (s->isNull(2)) continue;
    const auto key = s->blobView(2);
    if (!g.hasKey || std::lexicographical_compare(key.begin(), key.end(), g.key.begin(), g.key.end())) {
      g.key.assign(key.begin(), key.end());
      g.hasKey = true;
    }
  }
  if (s->failed()) return dbError(*db_, "The unified contacts cannot be ordered");
  std::vector<std::size_t> sorted(groups.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  // Group identifiers are unique, so no two groups compare equal and the result does not depend on
  // the sort being stable.
  std::sort(sorted.begin(), sorted.end(), [&](std::size_t x, std::size_t y) {
    const Group& a = groups[x];
    const Group& b = groups[y];
    if (a.hasKey != b.hasKey) return !a.hasKey;
    if (a.key != b.key) return a.key < b.key;
    return a.identifier < b.identifier;
  });
  auto made = std::make_shared<UnifiedOrder>();
  UnifiedOrder& order = *made;
  order.generation = generation;
  order.groups.reserve(groups.size());
  order.firstMember.reserve(groups.size() + 1);
  for (std::size_t i : sorted) {
    Group& g = groups[i];
    std::sort(g.members.begin(), g.members.end());
    // firstMember holds each group's start in the flat member list. Groups of 2, 1 and 3 members
    // give 0, 2, 3 and, with the closing entry added after the loop, 6; group i runs from entry i
    // up to entry i + 1.
    order.firstMember.push_back(order.members.size());
    order.members.insert(order.members.end(), g.members.begin(), g.members.end());
    order.groups.push_back(std::move(g.identifier));
  }
  order.firstMember.push_back(order.members.size());
  // Replaced only once complete: a scan that fails returns earlier and leaves the former order in
  // place.
  order_ = std::move(made);
  return platform::ok();
}

template <typename Page, typename Read, typename Append>
Result<std::vector<Page>> ContactStore::pageInRange(std::int64_t offset, std::int64_t length, std::int64_t* generation,
                                                    Read read, Append append) {
  // The shared walk behind both range methods: read turns the current row into an optional item
  // and append adds that item to its group's page.
  if (auto failed = fault("FailFetch"); !failed) return failed.error();
  // One snapshot for the generation, the order and the rows, unless the caller holds one.
  const bool own = !db_->inTransaction();
  if (own && !db_->exec("BEGIN")) return dbError(*db_, "The unified contacts cannot be listed");
  auto result = [&]() -> Result<std::vector<Page>> {
    auto current = readGeneration();
    if (!current) return current.error();
    if (!order_ || order_->generation != *current || order_->firstMember.empty()) {
      if (auto built = rebuildOrder(*current); !built) return built.error();
    }
    // Lets a caller who reads page after page notice that the store changed in between and that
    // its offsets may have shifted.
    if (generation) *generation = *current;
    std::vector<Page> out;
    const UnifiedOrder& order = *order_;
    const auto count = static_cast<std::int64_t>(order.groups.size());
    // The range counts groups, not contacts, and is cut to what exists. With 10 groups, offset 8
    // and length 5 give groups 8 and 9; offset 12 gives first and last 10, an empty page.
    const std::int64_t first = std::clamp<std::int64_t>(offset, 0, count);
    const std::int64_t last = std::clamp<std::int64_t>(first + std::max<std::int64_t>(length, 0), first, count);
    out.reserve(static_cast<std::size_t>(last - first));
    // The range's rows in one statement: a lookup a row would open its cursor and run its
    // program once for each. The rows come in table order and are put in the range's here.
    const std::size_t firstMember = order.firstMember[static_cast<std::size_t>(first)];
    // When last equals the number of groups, this reads the closing entry, so the index is valid
    // for the final page and for an empty store too.
    const std::size_t lastMember = order.firstMember[static_cast<std::size_t>(last)];
    // The row numbers travel as one JSON array, such as [4,9,12], in a single parameter. The SQL
    // text is thus the same for every range, and one kept statement serves them all.
    std::string members = "[";
    members.reserve(2 + (lastMember - firstMember) * 8);
    for (std::size_t m = firstMember; m < lastMember; ++m) {
      if (m != firstMember) members += ',';
      members += std::to_string(order.members[m]);
    }
    members += ']';
    Statement s(cached(std::string("SELECT ") + kColumns + " FROM Contact WHERE legacy IN (SELECT value FROM json_each(?))"));
    if (!s) return dbError(*db_, "The unified contacts cannot be listed");
    s->bind(1, members);
    std::unordered_map<std::int64_t, decltype(read(*s))> rows;
    rows.reserve(lastMember - firstMember);
    while (s->row()) {
      // The item must own its contents, since the statement moves on to other rows before the item
      // is used.
      auto item = read(*s);
      if (!item) return Error::withDescription(kErrorDomain, kErrorDamaged, "A contact record of the store does not read");
      rows.emplace(s->integer(0), std::move(item));
    }
    if (s->failed()) return dbError(*db_, "The unified contacts cannot be listed");
    for (std::int64_t g = first; g < last; ++g) {
      const auto at = static_cast<std::size_t>(g);
      for (std::size_t m = order.firstMember[at]; m < order.firstMember[at + 1]; ++m) {
        auto row = rows.find(order.members[m]);
        if (row == rows.end()) continue;
        const std::string& group = order.groups[at];
        // A page entry is opened at the group's first row that was found, so a group without rows
        // leaves no empty entry behind.
        if (out.empty() || out.back().identifier != group) out.push_back(Page{group, {}});
        append(std::move(*row->second), out.back());
      }
    }
    return out;
  }();
  if (own) (void)db_->exec(result.ok() ? "COMMIT" : "ROLLBACK");
  return result;
}

Result<std::vector<UnifiedContact>> ContactStore::unifiedContactsInRange(std::int64_t offset, std::int64_t length,
                                                                         std::int64_t* generation) {
  return pageInRange<UnifiedContact>(
      offset, length, generation, [](const sqlite::Statement& s) { return rowContact(s); },
      [](CNContact contact, UnifiedContact& unified) { unified.linkedContacts.push_back(std::move(contact)); });
}

Result<std::vector<UnifiedContactRows>> ContactStore::unifiedContactRowsInRange(std::int64_t offset, std::int64_t length,
                                                                                std::int64_t* generation) {
  return pageInRange<UnifiedContactRows>(
      offset, length, generation, [](const sqlite::Statement& s) { return std::optional<ContactRow>(rawRow(s)); },
      [](ContactRow row, UnifiedContactRows& unified) { unified.rows.push_back(std::move(row)); });
}

Result<std::optional<CNContact>> ContactStore::contactWithIdentifier(const std::string& identifier) {
  auto found = query("identifier = ?", {identifier});
  if (!found.ok()) return found.error();
  // The identifier column is UNIQUE, so there is at most one match; none is an empty answer and
  // not an error.
  if (found->empty()) return std::optional<CNContact>();
  return std::optional<CNContact>(std::move(found->front()));
}

Result<std::optional<CNContact>> ContactStore::contactWithLegacyIdentifier(std::int64_t legacyIdentifier) {
  auto found = query("legacy = ?", {}, legacyIdentifier);
  if (!found.ok()) return found.error();
  if (found->empty()) return std::optional<CNContact>();
  return std::optional<CNContact>(std::move(found->front()));
}

// Accepts either a member's identifier or the group's own and answers under the group's
// identifier, which may differ from the one asked for.
Result<std::optional<UnifiedContact>> ContactStore::unifiedContactWithIdentifier(const std::string& identifier) {
  auto contact = contactWithIdentifier(identifier);
  if (!contact.ok()) return contact.error();
  if (!*contact) {
    // The identifier of a unified contact is its group's link identifier.
    auto members = query("link = ?", {identifier});
    if (!members.ok()) return members.error();
    if (members->empty()) return std::optional<UnifiedContact>();
    return std::optional<UnifiedContact>(UnifiedContact{identifier, std::move(*members)});
  }
  const std::string group = (*contact)->linkIdentifier.empty() ? identifier : (*contact)->linkIdentifier;
  // A contact alone is answered here, because its link column is empty and the query by link below
  // would not find it.
  if ((*contact)->linkIdentifier.empty()) return std::optional<UnifiedContact>(UnifiedContact{group, {**contact}});
  auto members = query("link = ?", {group});
  if (!members.ok()) return members.error();
  return std::optional<UnifiedContact>(UnifiedContact{group, std::move(*members)});
}

Result<std::optional<UnifiedContact>> ContactStore::meContact() {
  if (auto failed = fault("FailFetch"); !failed) return failed.error();
  Statement s(db_->prepare("SELECT identifier FROM Me WHERE id = 1"));
  if (!s) return dbError(*db_, "The user's own contact cannot be read");
  // No row means that no contact has been set as the user's own. Deleting that contact removes the
  // row as well, in apply().
  if (!s->row()) return std::optional<UnifiedContact>();
  return unifiedContactWithIdentifier(s->text(0));
}

Result<std::optional<std::vector<std::uint8_t>>> ContactStore::info(const std::string& key) {
  // The cast gives back the bytes whether the value was stored as text or as a blob. A key that
  // does not exist has no row and gives no value.
  Statement s(db_->prepare("SELECT CAST(value AS BLOB) FROM ContactStoreInfo WHERE key = ?"));
  if (!s) return dbError(*db_, "A value of the contacts store cannot be read");
  s->bind(1, key);
  auto stepped = s->step();
  if (!stepped) return dbError(*db_, "A value of the contacts store cannot be read");
  if (!*stepped) return std::optional<std::vector<std::uint8_t>>();
  return std::optional<std::vector<std::uint8_t>>(s->blob(0));
}

// The condition 1 holds for every row, so this returns single contacts by row number, not grouped
// and not in name order.
Result<std::vector<CNContact>> ContactStore::allContacts() { return query("1", {}); }

Status ContactStore::executeSaveRequest(SaveRequest& request) {
  if (auto failed = fault("FailSave"); !failed) return failed.error();
  auto transaction = sqlite::Transaction::begin(*db_);
  if (!transaction) return dbError(*db_, "A contacts save cannot begin");
  // A request may be run again, so identifiers from an earlier run are dropped first.
  request.added_.clear();
  // A failure here skips the loop below and the generation step and ends in the rollback.
  Status applied = apply(request);
  for (const auto& [key, value] : request.infos_) {
    if (!applied) break;
    // The store's own keys are not the caller's to change.
    if (key == "kind" || key == "generation") {
      applied = Error::withDescription(kErrorDomain, kErrorDatabase, "A reserved key of the contacts store");
      break;
    }
    Statement s(db_->prepare(value ? "INSERT OR REPLACE INTO ContactStoreInfo (key, value) VALUES (?1, ?2)"
                                   : "DELETE FROM ContactStoreInfo WHERE key = ?1"));
    if (!s) {
      applied = dbError(*db_, "A value of the contacts store cannot be written");
      break;
    }
    // The delete text has no ?2, which is why the value is bound only when there is one.
    s->bind(1, key);
    // An empty value is kept as NULL, as files written before hold it.
    if (value) value->empty() ? s->bind(2, nullptr) : s->bind(2, *value);
    if (!s->run()) applied = dbError(*db_, "A value of the contacts store cannot be written");
  }
  if (applied) {
    // Part of the same transaction, so another connection sees the new rows and the new number
    // together or neither. The column is TEXT, hence the cast: a stored 4 becomes 5. Any
    // successful save counts, even an empty request.
    applied = execSql(*db_, "UPDATE ContactStoreInfo SET value = CAST(value AS INTEGER) + 1 WHERE key = 'generation'");
  }
  if (!applied) {
    transaction->rollback();
    // The identifiers noted by apply() belong to rows that have just been rolled back.
    request.added_.clear();
    return applied;
  }
  if (auto committed = transaction->commit(); !committed) {
    return Error::withDescription(kErrorDomain, kErrorDatabase,
                                  "A contacts save cannot commit: " + committed.error().localizedDescription());
  }
  // Posted after the commit, so that a listener who reads at once finds the new state. A failed
  // post does not undo the save and is ignored.
  if (postsChanges_) (void)notify::post(kContactsChangedNotification);
  return platform::ok();
}

// Runs inside the caller's transaction and never rolls back itself: it returns at the first
// failure, and the rows written until then vanish with the caller's rollback.
Status ContactStore::apply(SaveRequest& request) {
  // One time for the whole save, so all records it writes or stamps carry the same date.
  const double now = now1970();
  // Groups are settled after the last operation and once each. A group that falls to one member
  // and gains another within the same request is therefore not dissolved in between.
  std::set<std::string> touchedGroups;
  // A save of a few hundred records runs each of its statements as often: they stay prepared.
  // Only fixed texts are kept, so the cache stays as small as the list below.
  auto linkOf = [&](const std::string& identifier) -> std::optional<std::string> {
    // Callers rely on three answers: nothing when there is no such contact, an empty text for a
    // contact without a link, else the group's identifier.
    Statement s(cached("SELECT link FROM Contact WHERE identifier = ?"));
    if (!s || !s->bind(1, identifier).row()) return std::nullopt;
    return s->text(0);
  };
  auto exec = [&](const char* sql, const std::vector<std::string>& arguments) -> Status {
    // The text is kept as a cache key, so callers pass literals and bind whatever varies.
    Statement s(cached(sql));
    if (!s) return dbError(*db_, "A contacts save does not prepare");
    int i = 1;
    for (const auto& a : arguments) s->bind(i++, a);
    if (!s->run()) return dbError(*db_, "A contacts save failed");
    return platform::ok();
  };
  auto missing = [](const std::string& identifier) {
    return Error::withDescription(kErrorDomain, kErrorNotFound, "No contact " + identifier);
  };
  auto write = [&](const CNContact& contact, bool adding) -> Status {
    CNContact body = contact;
    // The link lives in its column only; a copy in the body would go stale as soon as the group
    // changes.
    body.linkIdentifier.clear();
    auto encoded = plist::encode(Value(contactToDictionary(body)), plist::Format::Binary);
    if (!encoded.ok()) return encoded.error();
    // A new row takes the column defaults, so it starts unlinked and without preferences whatever
    // the contact says; SetLinkState can fill them in. An update leaves the link, the preferences
    // and the creation date alone.
    Statement s(cached(adding ? "INSERT INTO Contact (identifier, created, modified, sortKey, body) VALUES (?1, ?2, ?2, ?3, ?4)"
                              : "UPDATE Contact SET modified = ?2, sortKey = ?3, body = ?4 WHERE identifier = ?1"));
    if (!s) return dbError(*db_, "A contact cannot be written");
    s->bind(1, contact.identifier).bind(2, now).bind(3, sortKeyOf(contact)).bind(4, *encoded);
    if (!s->run()) return dbError(*db_, "A contact cannot be written");
    // An UPDATE that matches no row is no error to SQLite, so the count of changed rows is what
    // reveals an unknown identifier. An insert with a known identifier already failed above, on
    // the UNIQUE column.
    if (!adding && db_->changes() != 1) return missing(contact.identifier);
    return platform::ok();
  };

  // The sequence counts: a later operation sees what the earlier ones wrote, so a contact added
  // here can be linked further on in the same request.
  for (const auto& operation : request.operations_) {
    Status done = platform::ok();
    if (const auto* add = std::get_if<SaveRequest::Add>(&operation)) {
      // A copy, because the operation is const and the contact may need an identifier made here,
      // which added_ then reports to the caller.
      CNContact contact = add->contact;
      if (contact.identifier.empty()) contact.identifier = Uuid::random().string();
      done = write(contact, true);
      if (done) request.added_.push_back(contact.identifier);
    } else if (const auto* update = std::get_if<SaveRequest::Update>(&operation)) {
      done = write(update->contact, false);
    } else if (const auto* del = std::get_if<SaveRequest::Delete>(&operation)) {
      // Read before the delete, since the row holds the only record of which group loses a member.
      auto link = linkOf(del->identifier);
      if (!link) {
        done = missing(del->identifier);
      } else {
        if (!link->empty()) touchedGroups.insert(*link);
        done = exec("DELETE FROM Contact WHERE identifier = ?", {del->identifier});
        if (done) done = exec("DELETE FROM Me WHERE identifier = ?", {del->identifier});
      }
    } else if (const auto* link = std::get_if<SaveRequest::Link>(&operation)) {
      auto memberLink = linkOf(link->member);
      auto anchorLink = linkOf(link->anchor);
      if (!memberLink || !anchorLink) {
        done = missing(!memberLink ? link->member : link->anchor);
      } else {
        // The anchor's group wins. A member of G1 linked to an anchor in G2 moves to G2, and G1 is
        // settled at the end; if neither has a link, a new identifier starts the group.
        std::string group = anchorLink->empty() ? Uuid::random().string() : *anchorLink;
        if (!memberLink->empty()) touchedGroups.insert(*memberLink);
        touchedGroups.insert(group);
        // The anchor is written too, because for a new group its own link is still empty;
        // otherwise this sets the value it already has.
        done = exec("UPDATE Contact SET link = ?1 WHERE identifier = ?2 OR identifier = ?3", {group, link->member, link->anchor});
        // A member joins without its preferences: the group has one of each at most.
        if (done) done = exec("UPDATE Contact SET preferName = 0, preferImage = 0 WHERE identifier = ?", {link->member});
      }
    } else if (const auto* unlink = std::get_if<SaveRequest::Unlink>(&operation)) {
      auto current = linkOf(unlink->identifier);
      if (!current) {
        done = missing(unlink->identifier);
      } else if (!current->empty()) {
        touchedGroups.insert(*current);
        // The date is set here since the contact has left its group, and the stamping at the end
        // reaches only those who remain. For a contact without a link the operation succeeds and
        // changes nothing.
        Statement s(cached("UPDATE Contact SET link = '', preferName = 0, preferImage = 0, modified = ?1 WHERE identifier = ?2"));
        if (s) s->bind(1, now).bind(2, unlink->identifier);
        if (!s || !s->run()) done = dbError(*db_, "A contacts save failed");
      }
    } else if (const auto* name = std::get_if<SaveRequest::PreferForName>(&operation)) {
      auto current = linkOf(name->identifier);
      if (!current) {
        done = missing(name->identifier);
      } else if (!current->empty()) {
        touchedGroups.insert(*current);
        // The comparison yields 1 for the chosen contact and 0 for the rest of the group, so one
        // statement moves the preference and leaves a single holder.
        done = exec("UPDATE Contact SET preferName = (identifier = ?1) WHERE link = ?2", {name->identifier, *current});
      }
    } else if (const auto* image = std::get_if<SaveRequest::PreferForImage>(&operation)) {
      auto current = linkOf(image->identifier);
      if (!current) {
        done = missing(image->identifier);
      } else if (!current->empty()) {
        touchedGroups.insert(*current);
        // Works as for the name, on the image preference; a contact without a link is again left
        // alone.
        done = exec("UPDATE Contact SET preferImage = (identifier = ?1) WHERE link = ?2", {image->identifier, *current});
      }
    } else if (const auto* set = std::get_if<SaveRequest::SetLinkIdentifier>(&operation)) {
      auto current = linkOf(set->identifier);
      if (!current) {
        done = missing(set->identifier);
      } else if (!current->empty() && *current != set->linkIdentifier) {
        touchedGroups.insert(*current);
        touchedGroups.insert(set->linkIdentifier);
        // Moves every member of the contact's group, not just the contact named. The old
        // identifier then matches no rows in the settling below, so only the new one has an effect
        // there.
        done = exec("UPDATE Contact SET link = ?1 WHERE link = ?2", {set->linkIdentifier, *current});
      }
    } else if (const auto* state = std::get_if<SaveRequest::SetLinkState>(&operation)) {
      // Writes the state exactly as given and marks no group as touched, so this operation by
      // itself neither dissolves nor stamps a group. Members can thus be restored one by one
      // without the first being taken for a group of one.
      Statement s(cached("UPDATE Contact SET link = ?1, preferName = ?2, preferImage = ?3 WHERE identifier = ?4"));
      if (!s) return dbError(*db_, "A link state cannot be written");
      s->bind(1, state->linkIdentifier)
          .bind(2, static_cast<std::int64_t>(state->preferForName))
          .bind(3, static_cast<std::int64_t>(state->preferForImage))
          .bind(4, state->identifier);
      if (!s->run()) done = dbError(*db_, "A link state cannot be written");
    } else if (const auto* me = std::get_if<SaveRequest::SetMe>(&operation)) {
      if (!linkOf(me->identifier)) {
        done = missing(me->identifier);
      } else {
        // The row number is fixed at 1, so a new choice replaces the former one.
        done = exec("INSERT OR REPLACE INTO Me (id, identifier) VALUES (1, ?)", {me->identifier});
      }
    }
    if (!done) return done;
  }
  // Groups of one dissolve; every member of a touched group is stamped.
  for (const auto& group : touchedGroups) {
    {
      // When one of two members is deleted, the count is 1 and the other loses its link and
      // preferences. It is stamped here, because with its link gone the next statement no longer
      // finds it.
      Statement s(cached("UPDATE Contact SET link = '', preferName = 0, preferImage = 0, modified = ?2 WHERE link = ?1 AND "
                         "(SELECT count(*) FROM Contact WHERE link = ?1) = 1"));
      if (!s) return dbError(*db_, "A link group cannot be stamped");
      s->bind(1, group).bind(2, now);
      if (!s->run()) return dbError(*db_, "A contacts save failed");
    }
    // Must follow the dissolving, so that it reaches only groups that still stand. In a group of
    // three it stamps all three, including members that no operation named.
    Statement s(cached("UPDATE Contact SET modified = ?1 WHERE link = ?2"));
    if (!s) return dbError(*db_, "A link group cannot be stamped");
    s->bind(1, now).bind(2, group);
    if (!s->run()) return dbError(*db_, "A link group cannot be stamped");
  }
  return platform::ok();
}

}  // namespace platform::contacts
