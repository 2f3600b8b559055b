/*
 * Stores searchable items as rows of one FTS5 table and answers plain-text queries from it.
 * Changes pass through a single wrapper that checks the failure switch, opens a transaction, runs
 * the caller's statements and commits. Queries are first rewritten into quoted prefix terms, then
 * matched and read back row by row into items. Opening creates the folder and the table as needed,
 * and keeps damage apart from other failures so that callers can tell them by code.
 */
#include "platform/search/CSSearchableIndex.h"

#include <cctype>
#include <set>

#include "platform/base/DamagedDatabase.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"

namespace platform::search {

namespace fs = std::filesystem;

namespace {

log::Logger& indexLog() { return log::Logger::get("com.orvek.search", "index"); }

constexpr const char* kDatabaseName = "index.db";
// UNINDEXED columns are stored but never matched, so a query sees only display_name and keywords.
// The keywords are held twice: as searchable text in keywords, and one a line in keyword_list,
// from which the exact list is rebuilt. An FTS5 table takes no unique constraint, so the code
// itself has to keep one row for each bundle and uid.
constexpr const char* kSchema =
    "CREATE VIRTUAL TABLE IF NOT EXISTS items USING fts5("
    " bundle UNINDEXED, uid UNINDEXED, domain UNINDEXED, content_type UNINDEXED, display_name, keywords,"
    " created UNINDEXED, duration UNINDEXED, keyword_list UNINDEXED);";

Error indexError(int code, const std::string& what) { return Error::withDescription(kCSErrorDomain, code, what); }

// Read again at each write, so flipping the setting takes effect without reopening the index.
bool indexFails() {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kCSSettingsDomain);
  return defaults.getAppBooleanValue("IndexFails", kCSSettingsDomain);
}

// Keywords are kept one a line: a keyword never holds a line feed (it is a word).
std::string joinKeywords(const std::vector<std::string>& words, const char* separator) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += separator;
    out += w;
  }
  return out;
}

// Undoes joinKeywords with a line feed: "a\nb" gives "a" and "b". Empty text gives an empty list,
// and a line feed at the very end adds no empty word.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    const auto at = text.find('\n', from);
    out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return out;
}

}  // namespace

// For example, "Rock & roll" becomes "Rock"* AND "roll"*, and "don't" becomes two terms, don and
// t. Text without a letter or digit gives an empty expression, which search has to catch before it
// asks the database.
std::string CSMatchExpression(const std::string& text) {
  // Words are runs of letters and digits (UTF-8 bytes above 0x7F count as letters); each
  // becomes a quoted prefix term, so quotes, operators and column filters in the text are
  // only ever text.
  std::string out, word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += " AND ";
    out += "\"" + word + "\"*";
    word.clear();
  };
  for (char c : text) {
    // std::isalnum is undefined for negative values, which a plain char can hold for UTF-8 bytes.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || std::isalnum(u)) word += c;
    else flush();
  }
  // The last word has no separator after it to flush it.
  flush();
  return out;
}

Result<std::unique_ptr<CSSearchableIndex>> CSSearchableIndex::defaultSearchableIndex() { return open(files::devicePath(kCSIndexFolder)); }

// A failure can come from opening the file or from the first statement run on it. Both paths leave
// their error in failure, and the code below turns it into one of this index's own errors.
Result<std::unique_ptr<CSSearchableIndex>> CSSearchableIndex::open(const fs::path& folder) {
  if (auto made = files::createDirectory(folder, files::Intermediates::Create); !made) return made.error();
  const fs::path path = folder / kDatabaseName;
  auto opened = sqlite::Database::open(path, {.writeAheadLog = true, .fullSync = true, .setAsideDamaged = true});
  std::optional<Error> failure;
  if (opened) {
    auto schema = (*opened)->exec(kSchema);
    if (schema) return std::make_unique<CSSearchableIndex>(Private{}, std::move(*opened));
    // Damage may show only once the schema runs. The database handle is given up here, so it must
    // not be used afterwards.
    failure = schema.error().code() == sqlite::kSqliteErrorDamaged
                  ? sqlite::setAsideDamaged(std::move(*opened), schema.error().localizedDescription())
                  : schema.error();
  } else {
    failure = opened.error();
  }
  if (failure->is(sqlite::kSqliteErrorDomain, sqlite::kSqliteErrorDamaged)) {
    // Either detail may be absent from the error, hence the fallbacks to its description and to
    // the original path.
    const Value* reason = failure->userInfo().find(sqlite::kSqliteDamageReasonKey);
    const Value* at = failure->userInfo().find(sqlite::kSqliteSetAsideAtKey);
    indexLog().error("The search index does not read (%{public}@); set aside",
                     reason ? reason->stringValue() : failure->localizedDescription());
    return indexError(kCSErrorDamaged, "The search index was damaged and set aside at " + (at ? at->stringValue() : path.string()));
  }
  return indexError(kCSErrorIndex, "The search index does not open: " + failure->localizedDescription());
}

CSSearchableIndex::~CSSearchableIndex() = default;

// The work must run its statements on db_, the connection that holds the transaction. When it
// fails, its own error is returned and the commit is never reached, so a batch that fails at its
// third item does not keep the first two.
Status CSSearchableIndex::write(const std::function<Status()>& work) {
  if (indexFails()) return indexError(kCSErrorUnavailable, "The search index is not available (IndexFails is set)");
  auto transaction = sqlite::Transaction::begin(*db_);
  if (!transaction) return indexError(kCSErrorIndex, "The search index was not written: " + transaction.error().localizedDescription());
  Status done = work();
  if (!done) return done;
  if (auto committed = transaction->commit(); !committed)
    return indexError(kCSErrorIndex, "The search index was not written: " + committed.error().localizedDescription());
  return done;
}

Status CSSearchableIndex::indexSearchableItems(const std::string& bundle, const std::vector<CSSearchableItem>& items) {
  return write([&]() -> Status {
    for (const auto& item : items) {
      // Deleting before inserting is what makes this a replacement. If one batch names the same
      // identifier twice, the later item wins, because its delete removes the earlier row.
      auto drop = db_->statement("DELETE FROM items WHERE bundle = ? AND uid = ?");
      if (!drop.bind(1, bundle).bind(2, item.uniqueIdentifier).run())
        return indexError(kCSErrorIndex, "An item was not replaced");
      auto put = db_->statement("INSERT INTO items(bundle, uid, domain, content_type, display_name, keywords, created, duration, keyword_list)"
                    " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
      put.bind(1, bundle).bind(2, item.uniqueIdentifier).bind(3, item.domainIdentifier).bind(4, item.contentType);
      put.bind(5, item.displayName).bind(6, joinKeywords(item.keywords, " ")).bind(7, item.contentCreationDate);
      // A parameter left unbound is NULL in SQLite, and search reads that back as no duration,
      // distinct from a duration of 0.
      if (item.duration) put.bind(8, *item.duration);
      put.bind(9, joinKeywords(item.keywords, "\n"));
      if (auto added = put.run(); !added)
        return indexError(kCSErrorIndex, "An item was not indexed: " + added.error().localizedDescription());
    }
    return platform::ok();
  });
}

// An identifier without a row deletes nothing and is no error, so repeating a deletion is
// harmless.
Status CSSearchableIndex::deleteSearchableItemsWithIdentifiers(const std::string& bundle, const std::vector<std::string>& identifiers) {
  return write([&]() -> Status {
    for (const auto& id : identifiers) {
      auto drop = db_->statement("DELETE FROM items WHERE bundle = ? AND uid = ?");
      if (!drop.bind(1, bundle).bind(2, id).run()) return indexError(kCSErrorIndex, "An item was not deleted");
    }
    return platform::ok();
  });
}

Status CSSearchableIndex::deleteAllSearchableItems(const std::string& bundle) {
  return write([&]() -> Status {
    auto drop = db_->statement("DELETE FROM items WHERE bundle = ?");
    if (!drop.bind(1, bundle).run()) return indexError(kCSErrorIndex, "The items were not deleted");
    return platform::ok();
  });
}

Result<std::vector<CSSearchableIndex::Hit>> CSSearchableIndex::search(const std::string& query) const {
  std::vector<Hit> out;
  const std::string match = CSMatchExpression(query);
  // A query of only spaces or punctuation finds nothing, rather than everything.
  if (match.empty()) return out;
  // FTS5 gives better matches a lower rank, so plain ascending order puts the best first. The
  // reads below go by position in this column list, which leaves out keywords: duration is 6 and
  // keyword_list is 7.
  auto find = db_->statement("SELECT bundle, uid, domain, content_type, display_name, created, duration, keyword_list FROM items"
                 " WHERE items MATCH ? ORDER BY rank");
  find.bind(1, match);
  while (find.row()) {
    Hit hit;
    hit.bundle = find.text(0);
    hit.item.uniqueIdentifier = find.text(1);
    hit.item.domainIdentifier = find.text(2);
    hit.item.contentType = find.text(3);
    hit.item.displayName = find.text(4);
    hit.item.contentCreationDate = find.real(5);
    if (!find.isNull(6)) hit.item.duration = find.real(6);
    hit.item.keywords = splitLines(find.text(7));
    out.push_back(std::move(hit));
  }
  // The loop ends both after the last row and on a read error. Without this check a broken read
  // would pass for a short result.
  if (find.failed()) return indexError(kCSErrorIndex, "The search index does not read: " + find.error().localizedDescription());
  return out;
}

Result<std::size_t> CSSearchableIndex::count(const std::string& bundle) const {
  auto get = db_->statement("SELECT count(*) FROM items WHERE bundle = ?");
  get.bind(1, bundle);
  // count(*) yields one row even for a bundle without items, so a missing row means the read
  // failed, not zero.
  if (!get.row()) return indexError(kCSErrorIndex, "The search index does not read");
  return static_cast<std::size_t>(get.integer(0));
}

}  // namespace platform::search
