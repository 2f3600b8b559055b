#include "platform/health/service/HDDatabase.h"

#include <unicode/ucal.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/base/DamagedDatabase.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMUnit.h"
#include "platform/log/Log.h"

namespace platform::health {

namespace {

log::Logger& dbLog() { return log::Logger::get("com.orvek.healthd", "database"); }

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS samples (
  anchor INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  type TEXT NOT NULL,
  kind INTEGER NOT NULL,
  start_date REAL NOT NULL,
  end_date REAL NOT NULL,
  value REAL NOT NULL DEFAULT 0,
  unit TEXT NOT NULL DEFAULT '',
  category_value INTEGER NOT NULL DEFAULT 0,
  objects TEXT NOT NULL DEFAULT '',
  document BLOB,
  source TEXT NOT NULL DEFAULT '',
  device TEXT NOT NULL DEFAULT '');
CREATE INDEX IF NOT EXISTS samples_type_start ON samples(type, start_date);
CREATE INDEX IF NOT EXISTS samples_type_anchor ON samples(type, anchor);
CREATE INDEX IF NOT EXISTS samples_type_end ON samples(type, end_date);
CREATE TABLE IF NOT EXISTS metadata (
  sample INTEGER NOT NULL REFERENCES samples(anchor) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS metadata_sample ON metadata(sample);
CREATE TABLE IF NOT EXISTS tombstones (anchor INTEGER PRIMARY KEY, uuid TEXT NOT NULL, type TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sequence (id INTEGER PRIMARY KEY CHECK (id = 0), anchor INTEGER NOT NULL);
INSERT OR IGNORE INTO sequence (id, anchor) VALUES (0, 0);
CREATE TABLE IF NOT EXISTS defaults (key TEXT PRIMARY KEY, value BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS badges (key TEXT PRIMARY KEY, value BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS characteristics (key TEXT PRIMARY KEY, value BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS authorization (app TEXT NOT NULL, type TEXT NOT NULL, read INTEGER NOT NULL,
  write INTEGER NOT NULL, PRIMARY KEY (app, type));
-- What each app was ever granted: the privacy settings keep offering a switch the user
-- turned off. A table of its own, so databases made before it need no change of theirs.
CREATE TABLE IF NOT EXISTS authorization_requests (app TEXT NOT NULL, type TEXT NOT NULL, read INTEGER NOT NULL,
  write INTEGER NOT NULL, PRIMARY KEY (app, type));
-- The user's order of the sources of a type, one row per place.
CREATE TABLE IF NOT EXISTS source_order (type TEXT NOT NULL, position INTEGER NOT NULL, source TEXT NOT NULL,
  PRIMARY KEY (type, position));
CREATE TABLE IF NOT EXISTS object_authorization (app TEXT NOT NULL, uuid TEXT NOT NULL, status INTEGER NOT NULL,
  PRIMARY KEY (app, uuid));
)SQL";

// Every source the store has known: what wrote samples and the apps that asked for
// access. A write that adds one changes the source list, which the service announces. A
// table of its own, filled from what a database made before it holds.
constexpr const char* kSourcesSchema = R"SQL(
CREATE TABLE sources (name TEXT PRIMARY KEY);
INSERT OR IGNORE INTO sources (name) SELECT DISTINCT source FROM samples;
INSERT OR IGNORE INTO sources (name) SELECT DISTINCT app FROM authorization;
)SQL";

constexpr const char* kColumns =
    "s.anchor, s.uuid, s.type, s.kind, s.start_date, s.end_date, s.value, s.unit, s.category_value, s.objects, "
    "s.document, s.source, s.device";

Error dbError(std::int64_t code, const std::string& text) {
  return Error::withDescription(kSMHealthErrorDomain, code, text);
}

// A prepared statement that finalizes itself.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr); }
  // One the database keeps prepared, only reset and unbound when done with; without one,
  // the statement is prepared for this use.
  Statement(sqlite3* db, sqlite3_stmt* kept, const std::string& sql) : s_(kept), kept_(kept != nullptr) {
    if (!kept_) sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr);
  }
  ~Statement() {
    if (!kept_) {
      sqlite3_finalize(s_);
    } else {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  explicit operator bool() const { return s_ != nullptr; }
  sqlite3_stmt* get() const { return s_; }
  void bind(int i, const Value& v) {
    if (v.isNull()) {
      sqlite3_bind_null(s_, i);
    } else if (v.isInteger() || v.isBool()) {
      sqlite3_bind_int64(s_, i, v.isBool() ? (v.boolValue() ? 1 : 0) : v.int64Value());
    } else if (v.type() == ValueType::Double) {
      sqlite3_bind_double(s_, i, v.doubleValue());
    } else if (const Data* d = v.asData()) {
      sqlite3_bind_blob(s_, i, d->data(), static_cast<int>(d->size()), SQLITE_TRANSIENT);
    } else {
      const std::string text = v.stringValue();
      sqlite3_bind_text(s_, i, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
  }
  void bindAll(const std::vector<Value>& binds) {
    int i = 1;
    for (const Value& v : binds) bind(i++, v);
  }
  int step() { return sqlite3_step(s_); }
  void reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  std::string text(int column) const {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s_, column));
    return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s_, column))) : std::string();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
  bool kept_ = false;
};

// The SQL test of a sample of the type holding a quantity. Stand hours are stored without a
// unit on purpose, each hour a count; any other quantity stored without a unit holds none.
std::string hasQuantity(const std::string& type) {
  if (type == kSMStandHourType) return "1";
  return "NOT (s.kind = " + std::to_string(static_cast<std::int64_t>(SMSampleKind::Quantity)) + " AND s.unit = '')";
}

// The WHERE clause of a predicate over samples "s" of one type, with its parameters.
void compile(const std::string& type, const SMPredicate& p, std::string& where, std::vector<Value>& binds) {
  where = "s.type = ?";
  binds.push_back(Value(type));
  if (p.startDate) {
    where += " AND s.end_date >= ?";
    binds.push_back(Value(*p.startDate));
  }
  if (p.endDate) {
    where += " AND s.start_date < ?";
    binds.push_back(Value(*p.endDate));
  }
  if (p.categoryValue) {
    where += p.categoryComparison == SMComparison::NotEqual ? " AND s.category_value <> ?" : " AND s.category_value = ?";
    binds.push_back(Value(*p.categoryValue));
  }
  if (p.source) {
    where += " AND s.source = ?";
    binds.push_back(Value(*p.source));
  }
  if (p.device) {
    where += " AND s.device = ?";
    binds.push_back(Value(*p.device));
  }
  if (p.metadataKey) {
    where += p.metadataValue ? " AND EXISTS (SELECT 1 FROM metadata m WHERE m.sample = s.anchor AND m.key = ? AND m.value = ?)"
                             : " AND EXISTS (SELECT 1 FROM metadata m WHERE m.sample = s.anchor AND m.key = ?)";
    binds.push_back(Value(*p.metadataKey));
    if (p.metadataValue) binds.push_back(Value(*p.metadataValue));
  }
  if (p.afterEndDate) {
    // Row values keep the page boundary exact among samples ending at the same instant.
    if (p.afterAnchor) {
      where += " AND (s.end_date, s.anchor) < (?, ?)";
      binds.push_back(Value(*p.afterEndDate));
      binds.push_back(Value(*p.afterAnchor));
    } else {
      where += " AND s.end_date < ?";
      binds.push_back(Value(*p.afterEndDate));
    }
  }
  if (!p.uuids.empty()) {
    where += " AND s.uuid IN (";
    for (std::size_t i = 0; i < p.uuids.size(); ++i) {
      where += i ? ",?" : "?";
      binds.push_back(Value(p.uuids[i].string()));
    }
    where += ")";
  }
}

std::string joinUuids(const std::vector<Uuid>& uuids) {
  std::string out;
  for (const Uuid& u : uuids) {
    if (!out.empty()) out += ",";
    out += u.string();
  }
  return out;
}

bool isDamage(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

}  // namespace

HDDatabase::HDDatabase(Private, sqlite3* db, std::filesystem::path path) : db_(db), path_(std::move(path)) {
  Statement s(db_, "SELECT anchor FROM sequence WHERE id = 0");
  if (s && s.step() == SQLITE_ROW) anchor_ = sqlite3_column_int64(s.get(), 0);
}

HDDatabase::~HDDatabase() {
  for (auto& [sql, statement] : prepared_) sqlite3_finalize(statement);
  sqlite3_close_v2(db_);
}

sqlite3_stmt* HDDatabase::prepared(const std::string& sql) {
  if (auto found = prepared_.find(sql); found != prepared_.end()) return found->second;
  // A few shapes of query come again and again; any other is prepared for its one use.
  constexpr std::size_t kKept = 32;
  if (prepared_.size() >= kKept) return nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  prepared_.emplace(sql, statement);
  return statement;
}

namespace {

// One attempt at opening the file as a sound health database: the handle, or none with
// why, and whether the file itself is damaged (then set aside) rather than out of reach.
struct Attempt {
  sqlite3* db = nullptr;
  bool damaged = false;
  std::string why;
};

Attempt openSound(const std::filesystem::path& path) {
  Attempt out;
  if (auto own = files::prepareOwnDatabaseFiles(path); !own) {
    out.why = own.error().description();
    return out;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::string why;
  auto run = [&](const char* sql) {
    if (rc != SQLITE_OK) return;
    char* message = nullptr;
    rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (message) why = message;
    sqlite3_free(message);
  };
  if (rc == SQLITE_OK) sqlite3_busy_timeout(db, 10000);
  // The integrity check reads every page: a truncated file fails it even where its first
  // pages still read.
  bool sound = true;
  if (rc == SQLITE_OK) {
    sqlite3_stmt* check = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr);
    if (rc == SQLITE_OK) {
      int step = sqlite3_step(check);
      if (step == SQLITE_ROW) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
        sound = t && std::string(t) == "ok";
        if (!sound) why = t ? t : "integrity check failed";
      } else if (step != SQLITE_DONE) {
        rc = step;
      }
    }
    sqlite3_finalize(check);
  }
  // A damaged file is set aside as it was found: not even its journal mode is written.
  if (sound) {
    run("PRAGMA journal_mode=WAL;");
    run("PRAGMA synchronous=FULL;");
    run("PRAGMA foreign_keys=ON;");
  }
  if (rc == SQLITE_OK && sound) run(kSchema);
  if (rc == SQLITE_OK && sound) {
    bool hasSources = false;
    sqlite3_stmt* probe = nullptr;
    rc = sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sources'", -1, &probe, nullptr);
    if (rc == SQLITE_OK) {
      const int step = sqlite3_step(probe);
      hasSources = step == SQLITE_ROW;
      if (step != SQLITE_ROW && step != SQLITE_DONE) rc = step;
    }
    sqlite3_finalize(probe);
    if (rc == SQLITE_OK && !hasSources) {
      run("BEGIN IMMEDIATE");
      run(kSourcesSchema);
      if (rc == SQLITE_OK) {
        run("COMMIT");
      } else {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      }
    }
  }
  if (rc == SQLITE_OK && sound) {
    // The log and index SQLite has just made take the file's own mode; an older pair is narrowed here.
    (void)files::prepareOwnDatabaseFiles(path);
    out.db = db;
    return out;
  }
  if (why.empty() && db) why = sqlite3_errmsg(db);
  sqlite3_close_v2(db);
  out.damaged = !sound || isDamage(rc);
  out.why = why;
  return out;
}

}  // namespace

Result<std::unique_ptr<HDDatabase>> HDDatabase::open(const std::filesystem::path& path) {
  Attempt first = openSound(path);
  if (first.db) return std::make_unique<HDDatabase>(Private{}, first.db, path);
  if (!first.damaged) return dbError(kSMHealthErrorDatabase, "The health database does not open: " + first.why);
  // The damaged file goes aside once, with its reason kept for the health app to tell; a
  // fresh database takes its name, so that what is written from now on is kept.
  const std::string reason = "The health database did not read (" + first.why + ")";
  auto aside = files::setAsideDamagedDatabase(path, reason);
  if (!aside.ok()) {
    dbLog().error("The damaged health database was not set aside (%{public}@): %{public}@", first.why, aside.error());
    return dbError(kSMHealthErrorDatabaseDamaged,
                   "The health database is damaged and could not be set aside; it is not served as empty");
  }
  dbLog().error("The health database does not read (%{public}@); set aside at %{public}@, a fresh one is opened",
                first.why, aside->setAsideAt.string());
  Attempt fresh = openSound(path);
  if (fresh.db) return std::make_unique<HDDatabase>(Private{}, fresh.db, path);
  return dbError(kSMHealthErrorDatabase, "A fresh health database does not open: " + fresh.why);
}

Error HDDatabase::failure(const std::string& what) const {
  const int code = sqlite3_errcode(db_);
  return dbError(isDamage(code) ? kSMHealthErrorDatabaseDamaged : kSMHealthErrorDatabase,
                 what + ": " + sqlite3_errmsg(db_));
}

Status HDDatabase::exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  sqlite3_free(message);
  if (rc != SQLITE_OK) return failure(std::string("\"") + sql + "\" failed");
  return platform::ok();
}

Result<std::int64_t> HDDatabase::insert(const std::vector<SMSample>& samples, const std::string& source) {
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return begun.error();
  std::int64_t anchor = anchor_;
  auto rollback = [&](const Error& error) -> Result<std::int64_t> {
    (void)exec("ROLLBACK");
    return error;
  };
  Statement put(db_,
                "INSERT INTO samples (anchor, uuid, type, kind, start_date, end_date, value, unit, category_value, "
                "objects, document, source, device) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
  Statement meta(db_, "INSERT INTO metadata (sample, key, value) VALUES (?,?,?)");
  if (!put || !meta) return rollback(failure("A sample write does not prepare"));
  for (const SMSample& s : samples) {
    ++anchor;
    put.reset();
    put.bindAll({Value(anchor), Value(s.uuid.string()), Value(s.type), Value(static_cast<std::int64_t>(s.kind)),
                 Value(s.startDate), Value(s.endDate), Value(s.value), Value(s.unit), Value(s.categoryValue),
                 Value(joinUuids(s.objects)), s.document.empty() ? Value() : Value(s.document), Value(source),
                 Value(s.device)});
    if (put.step() != SQLITE_DONE) return rollback(failure("A sample " + s.uuid.string() + " was not stored"));
    for (const auto& [key, value] : s.metadata) {
      meta.reset();
      meta.bindAll({Value(anchor), Value(key), Value(value)});
      if (meta.step() != SQLITE_DONE) return rollback(failure("A sample's metadata was not stored"));
    }
    if (sampleWritten) sampleWritten(static_cast<std::size_t>(anchor - anchor_));
  }
  Statement seq(db_, "UPDATE sequence SET anchor = ? WHERE id = 0");
  seq.bindAll({Value(anchor)});
  if (!seq || seq.step() != SQLITE_DONE) return rollback(failure("The anchor was not stored"));
  auto added = addSource(source);
  if (!added.ok()) return rollback(added.error());
  if (auto committed = exec("COMMIT"); !committed) return rollback(committed.error());
  anchor_ = anchor;
  if (*added) sourceListChanged_ = true;
  return anchor;
}

Result<std::int64_t> HDDatabase::remove(const std::vector<Uuid>& uuids, std::set<std::string>& types) {
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return begun.error();
  std::int64_t anchor = anchor_;
  std::int64_t removed = 0;
  std::set<std::string> changed, writers;
  auto rollback = [&](const Error& error) -> Result<std::int64_t> {
    (void)exec("ROLLBACK");
    return error;
  };
  Statement find(db_, "SELECT anchor, type, source FROM samples WHERE uuid = ?");
  Statement drop(db_, "DELETE FROM samples WHERE anchor = ?");
  Statement tomb(db_, "INSERT INTO tombstones (anchor, uuid, type) VALUES (?,?,?)");
  if (!find || !drop || !tomb) return rollback(failure("A delete does not prepare"));
  for (const Uuid& uuid : uuids) {
    find.reset();
    find.bindAll({Value(uuid.string())});
    const int rc = find.step();
    if (rc == SQLITE_DONE) continue;
    if (rc != SQLITE_ROW) return rollback(failure("A sample to delete was not found"));
    const std::int64_t row = sqlite3_column_int64(find.get(), 0);
    const std::string type = find.text(1);
    writers.insert(find.text(2));
    drop.reset();
    drop.bindAll({Value(row)});
    if (drop.step() != SQLITE_DONE) return rollback(failure("A sample was not deleted"));
    tomb.reset();
    tomb.bindAll({Value(++anchor), Value(uuid.string()), Value(type)});
    if (tomb.step() != SQLITE_DONE) return rollback(failure("A tombstone was not stored"));
    changed.insert(type);
    ++removed;
    if (sampleRemoved) sampleRemoved(static_cast<std::size_t>(removed));
  }
  Statement seq(db_, "UPDATE sequence SET anchor = ? WHERE id = 0");
  seq.bindAll({Value(anchor)});
  if (!seq || seq.step() != SQLITE_DONE) return rollback(failure("The anchor was not stored"));
  // A writer left with no sample drops out of the list of sources that stored data.
  bool writerGone = false;
  Statement left(db_, "SELECT 1 FROM samples WHERE source = ? LIMIT 1");
  if (!left) return rollback(failure("A delete does not prepare"));
  for (const std::string& writer : writers) {
    left.reset();
    left.bindAll({Value(writer)});
    const int rc = left.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rollback(failure("The sources left do not read"));
    writerGone = writerGone || rc == SQLITE_DONE;
  }
  if (auto committed = exec("COMMIT"); !committed) return rollback(committed.error());
  anchor_ = anchor;
  types.insert(changed.begin(), changed.end());
  if (writerGone) sourceListChanged_ = true;
  return removed;
}

Result<std::int64_t> HDDatabase::removeMatching(const std::vector<std::string>& sampleTypes,
                                                const SMPredicate& predicate, std::set<std::string>& types) {
  std::vector<Uuid> uuids;
  for (const std::string& type : sampleTypes) {
    std::string where;
    std::vector<Value> binds;
    compile(type, predicate, where, binds);
    Statement s(db_, "SELECT s.uuid FROM samples s WHERE " + where);
    if (!s) return failure("A deletion's selection does not prepare");
    s.bindAll(binds);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
      if (auto u = Uuid::parse(s.text(0))) uuids.push_back(*u);
    if (rc != SQLITE_DONE) return failure("A deletion's selection failed");
  }
  if (uuids.empty()) return std::int64_t{0};
  return remove(uuids, types);
}

Result<std::int64_t> HDDatabase::obliterate(std::set<std::string>& types) {
  std::vector<std::string> all;
  {
    Statement s(db_, "SELECT DISTINCT type FROM samples");
    if (!s) return failure("The sample types do not read");
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) all.push_back(s.text(0));
    if (rc != SQLITE_DONE) return failure("The sample types do not read");
  }
  auto removed = removeMatching(all, SMPredicate{}, types);
  if (!removed.ok()) return removed;
  // The samples are gone either way; a file that keeps its size is only space not yet given back.
  // (The vacuum goes through the journal, which the checkpoint then empties.)
  if (auto vacuumed = exec("VACUUM"); !vacuumed) dbLog().error("The health database keeps its freed space: %{public}@", vacuumed.error());
  else if (auto truncated = exec("PRAGMA wal_checkpoint(TRUNCATE)"); !truncated)
    dbLog().error("The health database's journal keeps its size: %{public}@", truncated.error());
  return removed;
}

Result<std::vector<SMSample>> HDDatabase::latestSamples(double start, double end) {
  const std::string where =
      "s.anchor IN (SELECT (SELECT t.anchor FROM samples t WHERE t.type = g.type AND t.start_date >= ? AND "
      "t.start_date < ? ORDER BY t.start_date DESC, t.anchor DESC LIMIT 1) FROM (SELECT DISTINCT type FROM samples "
      "WHERE start_date >= ? AND start_date < ?) g)";
  return select(where, {Value(start), Value(end), Value(start), Value(end)}, "s.type ASC", 0);
}

Result<std::vector<SMSample>> HDDatabase::select(const std::string& where, const std::vector<Value>& binds,
                                                 const std::string& order, std::int64_t limit) {
  std::string sql = std::string("SELECT ") + kColumns + " FROM samples s WHERE " + where + " ORDER BY " + order;
  std::vector<Value> all = binds;
  if (limit > 0) {
    sql += " LIMIT ?";
    all.push_back(Value(limit));
  }
  Statement s(db_, prepared(sql), sql);
  if (!s) return failure("A sample query does not prepare");
  s.bindAll(all);
  std::vector<SMSample> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    SMSample sample;
    sqlite3_stmt* r = s.get();
    sample.anchor = sqlite3_column_int64(r, 0);
    auto uuid = Uuid::parse(s.text(1));
    const std::int64_t kind = sqlite3_column_int64(r, 3);
    if (!uuid || kind < 0 || kind > static_cast<std::int64_t>(SMSampleKind::Document))
      return dbError(kSMHealthErrorDatabaseDamaged, "A stored sample does not read");
    sample.uuid = *uuid;
    sample.type = s.text(2);
    sample.kind = static_cast<SMSampleKind>(kind);
    sample.startDate = sqlite3_column_double(r, 4);
    sample.endDate = sqlite3_column_double(r, 5);
    sample.value = sqlite3_column_double(r, 6);
    sample.unit = s.text(7);
    sample.categoryValue = sqlite3_column_int64(r, 8);
    const std::string objects = s.text(9);
    for (std::size_t at = 0; at < objects.size();) {
      std::size_t comma = objects.find(',', at);
      if (comma == std::string::npos) comma = objects.size();
      if (auto u = Uuid::parse(std::string_view(objects).substr(at, comma - at))) sample.objects.push_back(*u);
      at = comma + 1;
    }
    if (const void* blob = sqlite3_column_blob(r, 10)) {
      const auto* bytes = static_cast<const std::uint8_t*>(blob);
      sample.document.assign(bytes, bytes + sqlite3_column_bytes(r, 10));
    }
    sample.source = s.text(11);
    sample.device = s.text(12);
    out.push_back(std::move(sample));
  }
  if (rc != SQLITE_DONE) return failure("A sample query failed");
  // The metadata of many samples in a few statements rather than one per sample.
  constexpr std::size_t kChunk = 400;
  for (std::size_t from = 0; from < out.size(); from += kChunk) {
    const std::size_t to = std::min(out.size(), from + kChunk);
    std::string sql = "SELECT sample, key, value FROM metadata WHERE sample IN (";
    std::map<std::int64_t, std::size_t> index;
    for (std::size_t i = from; i < to; ++i) {
      sql += i == from ? "?" : ",?";
      index[out[i].anchor] = i;
    }
    sql += ")";
    Statement meta(db_, prepared(sql), sql);
    if (!meta) return failure("A metadata query does not prepare");
    int at = 1;
    for (std::size_t i = from; i < to; ++i) meta.bind(at++, Value(out[i].anchor));
    int mrc;
    while ((mrc = meta.step()) == SQLITE_ROW) {
      auto found = index.find(sqlite3_column_int64(meta.get(), 0));
      if (found != index.end()) out[found->second].metadata[meta.text(1)] = meta.text(2);
    }
    if (mrc != SQLITE_DONE) return failure("A metadata query failed");
  }
  return out;
}

Result<std::vector<SMSample>> HDDatabase::samples(const std::string& type, const SMPredicate& predicate,
                                                  std::int64_t limit, Sort sort, std::optional<After> after) {
  std::string where;
  std::vector<Value> binds;
  compile(type, predicate, where, binds);
  if (after) {
    // Row values follow the order below exactly, ties on the date broken by the anchor.
    if (sort == Sort::AnchorAscending) {
      where += " AND s.anchor > ?";
    } else {
      where += sort == Sort::StartAscending    ? " AND (s.start_date, s.anchor) > (?, ?)"
               : sort == Sort::StartDescending ? " AND (s.start_date, s.anchor) < (?, ?)"
                                               : " AND (s.end_date, s.anchor) < (?, ?)";
      binds.push_back(Value(after->date));
    }
    binds.push_back(Value(after->anchor));
  }
  const char* order = sort == Sort::StartDescending ? "s.start_date DESC, s.anchor DESC"
                      : sort == Sort::EndDescending ? "s.end_date DESC, s.anchor DESC"
                      : sort == Sort::AnchorAscending ? "s.anchor ASC"
                                                      : "s.start_date ASC, s.anchor ASC";
  return select(where, binds, order, limit);
}

Result<HDDatabase::Anchored> HDDatabase::anchored(const std::string& type, const SMPredicate& predicate,
                                                  std::int64_t anchor, std::int64_t limit) {
  if (anchor < 0) {  // from now on: nothing yet, the current anchor
    Anchored now;
    now.anchor = anchor_;
    return now;
  }
  std::string where;
  std::vector<Value> binds;
  compile(type, predicate, where, binds);
  where += " AND s.anchor > ?";
  binds.push_back(Value(anchor));
  auto added = select(where, binds, "s.anchor ASC", limit);
  if (!added.ok()) return added.error();
  Anchored out;
  out.added = std::move(*added);
  // With a limit the new anchor is the last sample answered, so the rest comes next time;
  // tombstones up to it come with it.
  const bool full = limit > 0 && static_cast<std::int64_t>(out.added.size()) >= limit;
  const std::int64_t upTo = full ? out.added.back().anchor : anchor_;
  Statement t(db_, "SELECT uuid FROM tombstones WHERE type = ? AND anchor > ? AND anchor <= ? ORDER BY anchor");
  if (!t) return failure("A tombstone query does not prepare");
  t.bindAll({Value(type), Value(anchor), Value(upTo)});
  int rc;
  while ((rc = t.step()) == SQLITE_ROW) {
    if (auto u = Uuid::parse(t.text(0))) out.deleted.push_back(*u);
  }
  if (rc != SQLITE_DONE) return failure("A tombstone query failed");
  out.anchor = std::max(anchor, upTo);
  return out;
}

Result<SMStatistics> HDDatabase::statistics(const std::string& type, const SMPredicate& predicate,
                                            std::int64_t options) {
  std::string where;
  std::vector<Value> binds;
  compile(type, predicate, where, binds);
  // A quantity stored without a unit of a type that has one holds no quantity: it is counted,
  // adds nothing to the sum, and is no figure of the lowest, highest or average.
  const std::string measured = "(" + hasQuantity(type) + ")";
  Statement s(db_, "SELECT count(*), avg(CASE WHEN " + measured + " THEN s.value END), min(CASE WHEN " + measured +
                   " THEN s.value END), max(CASE WHEN " + measured + " THEN s.value END), total(s.value), "
                   "min(s.start_date), max(s.end_date) FROM samples s WHERE " + where);
  if (!s) return failure("A statistics query does not prepare");
  s.bindAll(binds);
  if (s.step() != SQLITE_ROW) return failure("A statistics query failed");
  sqlite3_stmt* r = s.get();
  SMStatistics out;
  out.count = sqlite3_column_int64(r, 0);
  out.startDate = predicate.startDate.value_or(sqlite3_column_double(r, 5));
  out.endDate = predicate.endDate.value_or(sqlite3_column_double(r, 6));
  if (out.count > 0) {
    const bool anyMeasured = sqlite3_column_type(r, 1) != SQLITE_NULL;
    if ((options & kSMStatisticsAverage) && anyMeasured) out.average = sqlite3_column_double(r, 1);
    if ((options & kSMStatisticsMin) && anyMeasured) out.minimum = sqlite3_column_double(r, 2);
    if ((options & kSMStatisticsMax) && anyMeasured) out.maximum = sqlite3_column_double(r, 3);
    if (options & kSMStatisticsSum) out.sum = sqlite3_column_double(r, 4);
  }
  return out;
}

Result<SMStatistics> HDDatabase::statistics(const std::string& type, const SMPredicate& predicate,
                                            std::int64_t options, const std::string& unit) {
  std::string where;
  std::vector<Value> binds;
  compile(type, predicate, where, binds);
  Statement s(db_, "SELECT s.unit, count(*), total(s.value), min(s.value), max(s.value), min(s.start_date), "
                   "max(s.end_date) FROM samples s WHERE " + where + " GROUP BY s.unit");
  if (!s) return failure("A statistics query does not prepare");
  s.bindAll(binds);
  SMStatistics out;
  double total = 0;
  std::optional<double> first, last;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    sqlite3_stmt* r = s.get();
    const std::string stored = s.text(0);
    // Samples stored without a unit hold no quantity in any unit: they count for nothing,
    // rather than failing the figures of every other sample.
    if (stored.empty() && !unit.empty()) continue;
    const auto factor = SMUnitFactor(stored, unit);
    if (!factor)
      return dbError(kSMHealthErrorInvalidArgument,
                     "Samples of " + type + " stored in \"" + stored + "\" cannot be read in \"" + unit + "\"");
    out.count += sqlite3_column_int64(r, 1);
    total += sqlite3_column_double(r, 2) * *factor;
    const double low = sqlite3_column_double(r, 3) * *factor, high = sqlite3_column_double(r, 4) * *factor;
    out.minimum = out.minimum ? std::min(*out.minimum, low) : low;
    out.maximum = out.maximum ? std::max(*out.maximum, high) : high;
    const double start = sqlite3_column_double(r, 5), end = sqlite3_column_double(r, 6);
    first = first ? std::min(*first, start) : start;
    last = last ? std::max(*last, end) : end;
  }
  if (rc != SQLITE_DONE) return failure("A statistics query failed");
  out.startDate = predicate.startDate.value_or(first.value_or(0));
  out.endDate = predicate.endDate.value_or(last.value_or(0));
  if (out.count == 0 || !(options & kSMStatisticsMin)) out.minimum.reset();
  if (out.count == 0 || !(options & kSMStatisticsMax)) out.maximum.reset();
  if (out.count > 0) {
    if (options & kSMStatisticsAverage) out.average = total / static_cast<double>(out.count);
    if (options & kSMStatisticsSum) out.sum = total;
  }
  return out;
}

std::vector<double> calendarBoundaries(double anchorDate, SMIntervalComponents interval, const std::string& timeZone,
                                       double start, double end) {
  std::vector<double> out;
  if (!(end > start) || interval.count < 1 || !std::isfinite(anchorDate)) return out;
  UErrorCode status = U_ZERO_ERROR;
  std::u16string zone(timeZone.begin(), timeZone.end());
  UCalendar* cal = ucal_open(reinterpret_cast<const UChar*>(zone.c_str()), static_cast<int32_t>(zone.size()),
                             "en_US_POSIX", UCAL_GREGORIAN, &status);
  if (U_FAILURE(status)) return out;
  UCalendarDateFields field = UCAL_DATE;
  std::int64_t step = interval.count;
  double approx = 86400.0 * static_cast<double>(interval.count);
  switch (interval.unit) {
    case SMCalendarUnit::Hour: field = UCAL_HOUR; approx = 3600.0 * static_cast<double>(step); break;
    case SMCalendarUnit::Day: break;
    case SMCalendarUnit::Week: step *= 7; approx *= 7; break;
    case SMCalendarUnit::Month: field = UCAL_MONTH; approx *= 30.44; break;
    case SMCalendarUnit::Year: field = UCAL_YEAR; approx *= 365.25; break;
  }
  // Each boundary is counted from the anchor afresh, so months of 28 to 31 days do not drift.
  auto boundary = [&](std::int64_t k) {
    UErrorCode e = U_ZERO_ERROR;
    ucal_setMillis(cal, anchorDate * 1000.0, &e);
    ucal_add(cal, field, static_cast<int32_t>(k * step), &e);
    return ucal_getMillis(cal, &e) / 1000.0;
  };
  std::int64_t k = static_cast<std::int64_t>(std::floor((start - anchorDate) / approx)) - 1;
  while (boundary(k) > start) --k;
  while (boundary(k + 1) <= start) ++k;
  for (double b = boundary(k); b < end; b = boundary(++k)) out.push_back(b);
  out.push_back(boundary(k));
  ucal_close(cal);
  return out;
}

Result<std::vector<SMStatistics>> HDDatabase::statisticsCollection(const std::string& type,
                                                                   const SMPredicate& predicate, std::int64_t options,
                                                                   double anchorDate, SMIntervalComponents interval,
                                                                   const std::string& timeZone, double start,
                                                                   double end) {
  const std::vector<double> bounds = calendarBoundaries(anchorDate, interval, timeZone, start, end);
  if (bounds.size() < 2) {
    return dbError(kSMHealthErrorInvalidArgument, "A statistics collection needs a range, an interval and a time zone");
  }
  std::string where;
  std::vector<Value> binds;
  SMPredicate p = predicate;
  p.startDate.reset();
  p.endDate.reset();
  compile(type, p, where, binds);
  where += " AND s.start_date >= ? AND s.start_date < ?";
  binds.push_back(Value(std::max(start, bounds.front())));
  binds.push_back(Value(std::min(end, bounds.back())));
  if (predicate.startDate || predicate.endDate) {
    std::string extra;
    std::vector<Value> more;
    SMPredicate only;
    only.startDate = predicate.startDate;
    only.endDate = predicate.endDate;
    compile(type, only, extra, more);
    where += " AND " + extra;
    binds.insert(binds.end(), more.begin(), more.end());
  }
  Statement s(db_, "SELECT s.start_date, s.value, (" + hasQuantity(type) + ") FROM samples s WHERE " + where +
                   " ORDER BY s.start_date");
  if (!s) return failure("A statistics collection does not prepare");
  s.bindAll(binds);
  std::vector<SMStatistics> out;
  std::size_t i = 0;
  SMStatistics current;
  double total = 0;
  std::int64_t measured = 0;
  auto flush = [&] {
    if (current.count == 0) return;
    if ((options & kSMStatisticsAverage) && measured > 0) current.average = total / static_cast<double>(measured);
    if (options & kSMStatisticsSum) current.sum = total;
    if (!(options & kSMStatisticsMin)) current.minimum.reset();
    if (!(options & kSMStatisticsMax)) current.maximum.reset();
    out.push_back(current);
  };
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    const double at = sqlite3_column_double(s.get(), 0);
    const double v = sqlite3_column_double(s.get(), 1);
    const bool hasValue = sqlite3_column_int(s.get(), 2) != 0;
    if (at < bounds[i] ) continue;
    if (at >= bounds[i + 1] || current.count == 0) {
      if (at >= bounds[i + 1]) {
        flush();
        while (i + 2 < bounds.size() && at >= bounds[i + 1]) ++i;
      }
      current = SMStatistics{bounds[i], bounds[i + 1], 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
      total = 0;
      measured = 0;
    }
    ++current.count;
    // A sample without a quantity is counted but is no figure (see statistics()).
    if (!hasValue) continue;
    ++measured;
    total += v;
    if (!current.minimum || v < *current.minimum) current.minimum = v;
    if (!current.maximum || v > *current.maximum) current.maximum = v;
  }
  if (rc != SQLITE_DONE) return failure("A statistics collection failed");
  flush();
  return out;
}

Result<std::map<std::string, SMDateRange>> HDDatabase::dateRanges() {
  Statement s(db_, "SELECT type, min(start_date), max(end_date) FROM samples GROUP BY type");
  if (!s) return failure("A date-range query does not prepare");
  std::map<std::string, SMDateRange> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    out[s.text(0)] = SMDateRange{sqlite3_column_double(s.get(), 1), sqlite3_column_double(s.get(), 2)};
  }
  if (rc != SQLITE_DONE) return failure("A date-range query failed");
  return out;
}

Result<std::vector<HDDatabase::SourceTypes>> HDDatabase::sampleSources() {
  // The device's maker, model and local identifier come from its samples' metadata, so a
  // device is told apart from another of the same name.
  Statement s(db_,
              "SELECT coalesce(s.source, ''), coalesce(s.device, ''), coalesce(mm.value, ''), coalesce(mo.value, ''), "
              "coalesce(li.value, ''), s.type, count(*) FROM samples s "
              "LEFT JOIN metadata mm ON mm.sample = s.anchor AND mm.key = ?1 "
              "LEFT JOIN metadata mo ON mo.sample = s.anchor AND mo.key = ?2 "
              "LEFT JOIN metadata li ON li.sample = s.anchor AND li.key = ?3 "
              "GROUP BY 1, 2, 3, 4, 5, 6 ORDER BY 1, 2, 3, 4, 5, 6");
  if (!s) return failure("A source query does not prepare");
  s.bindAll({Value(kSMMetadataKeyDeviceManufacturer), Value(kSMMetadataKeyDeviceModel), Value(kSMMetadataKeyDeviceLocalIdentifier)});
  std::vector<SourceTypes> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    SourceTypes entry{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), {}};
    if (out.empty() || out.back().source != entry.source || out.back().device != entry.device ||
        out.back().manufacturer != entry.manufacturer || out.back().model != entry.model ||
        out.back().localIdentifier != entry.localIdentifier)
      out.push_back(std::move(entry));
    out.back().types[s.text(5)] = sqlite3_column_int64(s.get(), 6);
  }
  if (rc != SQLITE_DONE) return failure("A source query failed");
  return out;
}

Result<std::vector<SMActivitySummary>> HDDatabase::allActivitySummaries(const std::string& timeZone, double setUpGoal) {
  // The days that hold a sample of an activity type, each found once: the samples come by
  // start, so a day's bounds are worked out only when a sample leaves the day before.
  Statement s(db_, "SELECT start_date FROM samples WHERE type IN (?, ?, ?, ?) ORDER BY start_date");
  if (!s) return failure("An activity query does not prepare");
  s.bindAll({Value(kSMActiveEnergyType), Value(kSMExerciseTimeType), Value(kSMStandHourType), Value(kSMStepCountType)});
  std::vector<std::int64_t> held;
  double dayEnd = -std::numeric_limits<double>::infinity();
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    const double at = sqlite3_column_double(s.get(), 0);
    if (at < dayEnd) continue;
    const std::int64_t day = SMCacheIndexForDate(at, timeZone);
    dayEnd = SMStartOfCacheIndex(day + 1, timeZone);
    if (held.empty() || held.back() != day) held.push_back(day);
  }
  if (rc != SQLITE_DONE) return failure("An activity query failed");
  // Neighbouring days are read as one span; a long gap starts the next one.
  std::vector<SMActivitySummary> days;
  for (std::size_t i = 0; i < held.size();) {
    std::size_t j = i;
    while (j + 1 < held.size() && held[j + 1] - held[j] <= 31 && held[j + 1] - held[i] < 3660) ++j;
    auto span = activitySummaries(held[i], held[j], timeZone, setUpGoal);
    if (!span.ok()) return span.error();
    days.insert(days.end(), span->begin(), span->end());
    i = j + 1;
  }
  return days;
}

Result<std::vector<SMActivitySummary>> HDDatabase::activitySummaries(std::int64_t first, std::int64_t last,
                                                                     const std::string& timeZone, double setUpGoal) {
  std::vector<SMActivitySummary> days;
  if (last < first) return days;
  const std::vector<double> bounds = SMStartsOfCacheIndices(first, static_cast<std::size_t>(last - first + 2), timeZone);
  std::vector<SMActivitySummary> all(static_cast<std::size_t>(last - first + 1));
  std::vector<bool> held(all.size(), false);
  for (std::size_t i = 0; i < all.size(); ++i) all[i].cacheIndex = first + static_cast<std::int64_t>(i);
  // Each type once over the whole range, cut into days by the sample's start.
  struct Part {
    const char* type;
    double SMActivitySummary::*field;
    bool countStood;
  };
  const Part parts[] = {{kSMActiveEnergyType, &SMActivitySummary::activeEnergy, false},
                        {kSMExerciseTimeType, &SMActivitySummary::exerciseMinutes, false},
                        {kSMStandHourType, &SMActivitySummary::standHours, true},
                        {kSMStepCountType, &SMActivitySummary::steps, false}};
  Statement s(db_, "SELECT start_date, value, category_value FROM samples WHERE type = ? AND start_date >= ? AND "
                   "start_date < ? ORDER BY start_date");
  if (!s) return failure("An activity query does not prepare");
  for (const Part& part : parts) {
    s.reset();
    s.bindAll({Value(part.type), Value(bounds.front()), Value(bounds.back())});
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      const double at = sqlite3_column_double(s.get(), 0);
      const double value = sqlite3_column_double(s.get(), 1);
      const auto day = static_cast<std::size_t>(std::upper_bound(bounds.begin(), bounds.end(), at) - bounds.begin() - 1);
      if (day >= all.size()) continue;
      held[day] = true;
      if (part.countStood) {
        if (sqlite3_column_int64(s.get(), 2) == 1) all[day].*part.field += 1;
      } else if (std::isfinite(value) && value > 0) {
        all[day].*part.field += value;
      }
    }
    if (rc != SQLITE_DONE) return failure("An activity query failed");
  }
  // The goals in force: the last positive goal set before each day's end.
  Statement g(db_, "SELECT start_date, value FROM samples WHERE type = ? AND start_date < ? ORDER BY start_date, anchor");
  if (!g) return failure("A goal query does not prepare");
  g.bindAll({Value(kSMMoveGoalType), Value(bounds.back())});
  std::vector<std::pair<double, double>> goals;
  int rc;
  while ((rc = g.step()) == SQLITE_ROW) {
    const double value = sqlite3_column_double(g.get(), 1);
    if (std::isfinite(value) && value > 0) goals.emplace_back(sqlite3_column_double(g.get(), 0), value);
  }
  if (rc != SQLITE_DONE) return failure("A goal query failed");
  const double before = std::isfinite(setUpGoal) && setUpGoal > 0 ? setUpGoal : 0;
  std::size_t next = 0;
  double goal = before;
  for (std::size_t i = 0; i < all.size(); ++i) {
    while (next < goals.size() && goals[next].first < bounds[i + 1]) goal = goals[next++].second;
    all[i].activeEnergyGoal = goal;
    if (held[i] || i + 1 == all.size()) days.push_back(all[i]);
  }
  return days;
}

Status HDDatabase::setValue(const std::string& table, const std::string& key, const Value& value) {
  // `table` is one of this store's own names, never a caller's.
  if (table != "defaults" && table != "badges" && table != "characteristics")
    return dbError(kSMHealthErrorInvalidArgument, "No table " + table);
  if (value.isNull()) {
    Statement s(db_, "DELETE FROM " + table + " WHERE key = ?");
    s.bindAll({Value(key)});
    if (!s || s.step() != SQLITE_DONE) return failure("A value was not removed");
    return platform::ok();
  }
  auto encoded = plist::encode(value, plist::Format::Binary);
  if (!encoded.ok()) return dbError(kSMHealthErrorInvalidArgument, "The value is not a property list");
  Statement s(db_, "INSERT OR REPLACE INTO " + table + " (key, value) VALUES (?, ?)");
  s.bindAll({Value(key), Value(*encoded)});
  if (!s || s.step() != SQLITE_DONE) return failure("A value was not stored");
  return platform::ok();
}

Result<Value> HDDatabase::value(const std::string& table, const std::string& key) {
  if (table != "defaults" && table != "badges" && table != "characteristics")
    return dbError(kSMHealthErrorInvalidArgument, "No table " + table);
  Statement s(db_, "SELECT value FROM " + table + " WHERE key = ?");
  if (!s) return failure("A value query does not prepare");
  s.bindAll({Value(key)});
  const int rc = s.step();
  if (rc == SQLITE_DONE) return Value();
  if (rc != SQLITE_ROW) return failure("A value query failed");
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(s.get(), 0));
  auto decoded = plist::decode(bytes, static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 0)));
  if (!decoded.ok()) return dbError(kSMHealthErrorDatabaseDamaged, "A stored value does not read");
  return *decoded;
}

HDDatabase::Authorization HDDatabase::authorization(const std::string& app, const std::string& type) {
  Statement s(db_, "SELECT read, write FROM authorization WHERE app = ? AND type = ?");
  Authorization out;
  if (!s) return out;
  s.bindAll({Value(app), Value(type)});
  if (s.step() == SQLITE_ROW) {
    out.read = sqlite3_column_int64(s.get(), 0) != 0;
    out.write = sqlite3_column_int64(s.get(), 1) != 0;
  }
  return out;
}

Status HDDatabase::storeAuthorization(const std::string& app, const std::string& type, Authorization a) {
  Statement s(db_, "INSERT OR REPLACE INTO authorization (app, type, read, write) VALUES (?,?,?,?)");
  s.bindAll({Value(app), Value(type), Value(a.read), Value(a.write)});
  if (!s || s.step() != SQLITE_DONE) return failure("An authorization was not stored");
  Statement asked(db_,
                  "INSERT INTO authorization_requests (app, type, read, write) VALUES (?,?,?,?) ON CONFLICT (app, type) "
                  "DO UPDATE SET read = read OR excluded.read, write = write OR excluded.write");
  asked.bindAll({Value(app), Value(type), Value(a.read), Value(a.write)});
  if (!asked || asked.step() != SQLITE_DONE) return failure("An authorization request was not stored");
  return platform::ok();
}

Status HDDatabase::setAuthorization(const std::string& app, const std::string& type, Authorization a) {
  return setAuthorizations(app, {{type, a}});
}

Result<std::map<std::string, HDDatabase::Authorization>> HDDatabase::authorizations(const std::string& type) {
  Statement s(db_, "SELECT app, read, write FROM authorization WHERE type = ? ORDER BY app");
  if (!s) return failure("An authorization query does not prepare");
  s.bindAll({Value(type)});
  std::map<std::string, Authorization> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW)
    out[s.text(0)] = {sqlite3_column_int64(s.get(), 1) != 0, sqlite3_column_int64(s.get(), 2) != 0};
  if (rc != SQLITE_DONE) return failure("An authorization query failed");
  return out;
}

Status HDDatabase::setAuthorizations(const std::string& app, const std::map<std::string, Authorization>& byType) {
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return begun;
  for (const auto& [type, a] : byType) {
    if (auto set = storeAuthorization(app, type, a); !set) {
      (void)exec("ROLLBACK");
      return set;
    }
  }
  auto added = addSource(app);
  if (!added.ok()) {
    (void)exec("ROLLBACK");
    return added.error();
  }
  if (auto committed = exec("COMMIT"); !committed) return committed;
  if (*added) sourceListChanged_ = true;
  return platform::ok();
}

Result<bool> HDDatabase::addSource(const std::string& name) {
  Statement s(db_, "INSERT OR IGNORE INTO sources (name) VALUES (?)");
  s.bindAll({Value(name)});
  if (!s || s.step() != SQLITE_DONE) return failure("A source was not stored");
  return sqlite3_changes(db_) > 0;
}

bool HDDatabase::takeSourceListChange() {
  const bool changed = sourceListChanged_;
  sourceListChanged_ = false;
  return changed;
}

Result<std::vector<std::string>> HDDatabase::knownSources() {
  Statement s(db_, "SELECT name FROM sources ORDER BY name");
  if (!s) return failure("The sources do not read");
  std::vector<std::string> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(s.text(0));
  if (rc != SQLITE_DONE) return failure("The sources do not read");
  return out;
}

Result<std::map<std::string, std::map<std::string, HDDatabase::AuthorizationRecord>>> HDDatabase::authorizationsByApp() {
  // A record stored before requests were kept counts what it grants as asked for.
  Statement s(db_,
              "SELECT a.app, a.type, a.read, a.write, COALESCE(r.read, 0) OR a.read, COALESCE(r.write, 0) OR a.write "
              "FROM authorization a LEFT JOIN authorization_requests r ON r.app = a.app AND r.type = a.type "
              "ORDER BY a.app, a.type");
  if (!s) return failure("An authorization query does not prepare");
  std::map<std::string, std::map<std::string, AuthorizationRecord>> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    auto column = [&](int i) { return sqlite3_column_int64(s.get(), i) != 0; };
    out[s.text(0)][s.text(1)] = {{column(2), column(3)}, {column(4), column(5)}};
  }
  if (rc != SQLITE_DONE) return failure("An authorization query failed");
  return out;
}

Status HDDatabase::setObjectAuthorizations(const std::string& app, const std::map<Uuid, std::int64_t>& statuses) {
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return begun;
  for (const auto& [uuid, status] : statuses) {
    Statement s(db_, "INSERT OR REPLACE INTO object_authorization (app, uuid, status) VALUES (?,?,?)");
    s.bindAll({Value(app), Value(uuid.string()), Value(status)});
    if (!s || s.step() != SQLITE_DONE) {
      (void)exec("ROLLBACK");
      return failure("An object authorization was not stored");
    }
  }
  return exec("COMMIT");
}

Result<std::map<Uuid, std::int64_t>> HDDatabase::objectAuthorizations(const std::string& app) {
  Statement s(db_, "SELECT uuid, status FROM object_authorization WHERE app = ?");
  if (!s) return failure("An object authorization query does not prepare");
  s.bindAll({Value(app)});
  std::map<Uuid, std::int64_t> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    if (auto uuid = Uuid::parse(s.text(0))) out[*uuid] = sqlite3_column_int64(s.get(), 1);
  }
  if (rc != SQLITE_DONE) return failure("An object authorization query failed");
  return out;
}

Result<std::map<std::string, std::int64_t>> HDDatabase::objectAuthorizationsForObject(const Uuid& object) {
  Statement s(db_, "SELECT app, status FROM object_authorization WHERE uuid = ? ORDER BY app");
  if (!s) return failure("An object authorization query does not prepare");
  s.bindAll({Value(object.string())});
  std::map<std::string, std::int64_t> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out[s.text(0)] = sqlite3_column_int64(s.get(), 1);
  if (rc != SQLITE_DONE) return failure("An object authorization query failed");
  return out;
}

Status HDDatabase::resetObjectAuthorizations(const std::vector<Uuid>& objects) {
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return begun;
  for (const Uuid& uuid : objects) {
    Statement s(db_, "DELETE FROM object_authorization WHERE uuid = ?");
    s.bindAll({Value(uuid.string())});
    if (!s || s.step() != SQLITE_DONE) {
      (void)exec("ROLLBACK");
      return failure("An object authorization was not reset");
    }
  }
  return exec("COMMIT");
}

// ---- the user's order of the sources of a type

Result<std::vector<std::string>> HDDatabase::orderedSources(const std::string& type) {
  Statement s(db_, "SELECT source FROM source_order WHERE type = ? ORDER BY position");
  if (!s) return failure("A source order query does not prepare");
  s.bindAll({Value(type)});
  std::vector<std::string> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(s.text(0));
  if (rc != SQLITE_DONE) return failure("A source order query failed");
  return out;
}

Status HDDatabase::setOrderedSources(const std::string& type, const std::vector<std::string>& order) {
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return begun.error();
  auto rollback = [&](const Error& error) -> Status {
    (void)exec("ROLLBACK");
    return error;
  };
  Statement drop(db_, "DELETE FROM source_order WHERE type = ?");
  Statement put(db_, "INSERT INTO source_order (type, position, source) VALUES (?,?,?)");
  if (!drop || !put) return rollback(failure("A source order write does not prepare"));
  drop.bindAll({Value(type)});
  if (drop.step() != SQLITE_DONE) return rollback(failure("The old source order was not removed"));
  std::int64_t position = 0;
  for (const std::string& source : order) {
    put.reset();
    put.bindAll({Value(type), Value(position++), Value(source)});
    if (put.step() != SQLITE_DONE) return rollback(failure("A source order was not stored"));
    if (sourceOrderWritten) sourceOrderWritten(static_cast<std::size_t>(position));
  }
  if (auto committed = exec("COMMIT"); !committed) return rollback(committed.error());
  return platform::ok();
}

}  // namespace platform::health
