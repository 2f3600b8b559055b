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
constexpr const char* kSchema =
    "CREATE VIRTUAL TABLE IF NOT EXISTS items USING fts5("
    " bundle UNINDEXED, uid UNINDEXED, domain UNINDEXED, content_type UNINDEXED, display_name, keywords,"
    " created UNINDEXED, duration UNINDEXED, keyword_list UNINDEXED);";

Error indexError(int code, const std::string& what) { return Error::withDescription(kCSErrorDomain, code, what); }

bool indexFails() {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kCSSettingsDomain);
  return defaults.getAppBooleanValue("IndexFails", kCSSettingsDomain);
}

struct Statement {
  sqlite3_stmt* s = nullptr;
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  ~Statement() { sqlite3_finalize(s); }
  Statement& bind(int i, const std::string& t) {
    sqlite3_bind_text(s, i, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int i, double v) {
    sqlite3_bind_double(s, i, v);
    return *this;
  }
  int step() { return s ? sqlite3_step(s) : SQLITE_ERROR; }
  std::string text(int c) const {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
    return t ? t : "";
  }
};

// Keywords are kept one a line: a keyword never holds a line feed (it is a word).
std::string joinKeywords(const std::vector<std::string>& words, const char* separator) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += separator;
    out += w;
  }
  return out;
}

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
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || std::isalnum(u)) word += c;
    else flush();
  }
  flush();
  return out;
}

Result<std::unique_ptr<CSSearchableIndex>> CSSearchableIndex::defaultSearchableIndex() { return open(files::devicePath(kCSIndexFolder)); }

Result<std::unique_ptr<CSSearchableIndex>> CSSearchableIndex::open(const fs::path& folder) {
  if (auto made = files::createDirectory(folder, files::Intermediates::Create); !made) return made.error();
  const fs::path path = folder / kDatabaseName;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::string why;
  for (const char* sql : {"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=FULL;", kSchema}) {
    if (rc != SQLITE_OK) break;
    sqlite3_busy_timeout(db, 10000);
    char* message = nullptr;
    rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (message) why = message;
    sqlite3_free(message);
  }
  if (rc == SQLITE_OK) return std::make_unique<CSSearchableIndex>(Private{}, db);
  if (why.empty() && db) why = sqlite3_errmsg(db);
  sqlite3_close_v2(db);
  if (rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB) {
    auto aside = files::setAsideDamagedDatabase(path);
    indexLog().error("The search index does not read (%{public}@); set aside", why);
    return indexError(kCSErrorDamaged, "The search index was damaged and set aside at " +
                                           (aside.ok() ? aside->string() : path.string()));
  }
  return indexError(kCSErrorIndex, "The search index does not open: " + why);
}

CSSearchableIndex::~CSSearchableIndex() { sqlite3_close_v2(db_); }

Status CSSearchableIndex::write(const std::function<Status()>& work) {
  if (indexFails()) return indexError(kCSErrorUnavailable, "The search index is not available (IndexFails is set)");
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return indexError(kCSErrorIndex, std::string("The search index was not written: ") + sqlite3_errmsg(db_));
  Status done = work();
  if (done && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    done = indexError(kCSErrorIndex, std::string("The search index was not written: ") + sqlite3_errmsg(db_));
  if (!done) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return done;
}

Status CSSearchableIndex::indexSearchableItems(const std::string& bundle, const std::vector<CSSearchableItem>& items) {
  return write([&]() -> Status {
    for (const auto& item : items) {
      Statement drop(db_, "DELETE FROM items WHERE bundle = ? AND uid = ?");
      if (drop.bind(1, bundle).bind(2, item.uniqueIdentifier).step() != SQLITE_DONE)
        return indexError(kCSErrorIndex, "An item was not replaced");
      Statement put(db_,
                    "INSERT INTO items(bundle, uid, domain, content_type, display_name, keywords, created, duration, keyword_list)"
                    " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
      put.bind(1, bundle).bind(2, item.uniqueIdentifier).bind(3, item.domainIdentifier).bind(4, item.contentType);
      put.bind(5, item.displayName).bind(6, joinKeywords(item.keywords, " ")).bind(7, item.contentCreationDate);
      if (item.duration) put.bind(8, *item.duration);
      put.bind(9, joinKeywords(item.keywords, "\n"));
      if (put.step() != SQLITE_DONE) return indexError(kCSErrorIndex, std::string("An item was not indexed: ") + sqlite3_errmsg(db_));
    }
    return platform::ok();
  });
}

Status CSSearchableIndex::deleteSearchableItemsWithIdentifiers(const std::string& bundle, const std::vector<std::string>& identifiers) {
  return write([&]() -> Status {
    for (const auto& id : identifiers) {
      Statement drop(db_, "DELETE FROM items WHERE bundle = ? AND uid = ?");
      if (drop.bind(1, bundle).bind(2, id).step() != SQLITE_DONE) return indexError(kCSErrorIndex, "An item was not deleted");
    }
    return platform::ok();
  });
}

Status CSSearchableIndex::deleteAllSearchableItems(const std::string& bundle) {
  return write([&]() -> Status {
    Statement drop(db_, "DELETE FROM items WHERE bundle = ?");
    if (drop.bind(1, bundle).step() != SQLITE_DONE) return indexError(kCSErrorIndex, "The items were not deleted");
    return platform::ok();
  });
}

Result<std::vector<CSSearchableIndex::Hit>> CSSearchableIndex::search(const std::string& query) const {
  std::vector<Hit> out;
  const std::string match = CSMatchExpression(query);
  if (match.empty()) return out;
  Statement find(db_,
                 "SELECT bundle, uid, domain, content_type, display_name, created, duration, keyword_list FROM items"
                 " WHERE items MATCH ? ORDER BY rank");
  find.bind(1, match);
  int rc;
  while ((rc = find.step()) == SQLITE_ROW) {
    Hit hit;
    hit.bundle = find.text(0);
    hit.item.uniqueIdentifier = find.text(1);
    hit.item.domainIdentifier = find.text(2);
    hit.item.contentType = find.text(3);
    hit.item.displayName = find.text(4);
    hit.item.contentCreationDate = sqlite3_column_double(find.s, 5);
    if (sqlite3_column_type(find.s, 6) != SQLITE_NULL) hit.item.duration = sqlite3_column_double(find.s, 6);
    hit.item.keywords = splitLines(find.text(7));
    out.push_back(std::move(hit));
  }
  if (rc != SQLITE_DONE) return indexError(kCSErrorIndex, std::string("The search index does not read: ") + sqlite3_errmsg(db_));
  return out;
}

Result<std::size_t> CSSearchableIndex::count(const std::string& bundle) const {
  Statement get(db_, "SELECT count(*) FROM items WHERE bundle = ?");
  get.bind(1, bundle);
  if (get.step() != SQLITE_ROW) return indexError(kCSErrorIndex, "The search index does not read");
  return static_cast<std::size_t>(sqlite3_column_int64(get.s, 0));
}

}  // namespace platform::search
