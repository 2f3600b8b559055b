/*
 * Keeps health samples, their metadata, deletions, settings and access records in one SQLite file,
 * and answers queries and statistics over them. Opening checks the file first and puts a fresh one
 * in place of a damaged one. A predicate becomes a WHERE clause plus a list of parameters in the
 * same order, and whole samples are read back through select(). Inserts and deletes draw numbers
 * from one rising anchor, held in memory and in the sequence table, so a reader can ask what
 * changed since a given number. Writes of several rows share a transaction, and the in-memory
 * state follows only after its commit.
 */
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

// Run at every open, so each statement must be harmless on a database that already has its tables.
// A column added to a CREATE TABLE here would not reach an existing file. Samples and tombstones
// both take their anchor from the single row of sequence, which the CHECK keeps single; an anchor
// therefore stands for one event, either a write or a delete.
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

// select() reads these by position, from 0 for the anchor to 12 for the device. A column added or
// moved here needs the same change there.
constexpr const char* kColumns =
    "s.anchor, s.uuid, s.type, s.kind, s.start_date, s.end_date, s.value, s.unit, s.category_value, s.objects, "
    "s.document, s.source, s.device";

Error dbError(std::int64_t code, const std::string& text) {
  return Error::withDescription(kSMHealthErrorDomain, code, text);
}

// A caller's values, bound in order from the first parameter.
void bindValues(sqlite::Statement& s, const std::vector<Value>& binds) {
  // SQLite numbers its parameters from 1. select() relies on this when it binds its limit at one
  // past the number of values.
  int i = 1;
  for (const Value& v : binds) {
    if (v.isNull()) {
      s.bind(i++, nullptr);
    } else if (v.isBool()) {
      s.bind(i++, v.boolValue());
    } else if (v.isInteger()) {
      s.bind(i++, v.int64Value());
    } else if (v.type() == ValueType::Double) {
      s.bind(i++, v.doubleValue());
    } else if (const Data* d = v.asData()) {
      s.bind(i++, *d);
    } else {
      // Whatever is not null, a bool, a number or data is bound as text.
      s.bind(i++, v.stringValue());
    }
  }
}

// The statement of one query: one the database keeps prepared, reset and unbound when done
// with, or, without one, one prepared for this use.
class Query {
 public:
  // A kept statement has one cursor and one set of bindings, so two live Query objects must not
  // share the same SQL text. When preparing fails, own_ stays empty and the object tests false.
  Query(sqlite::Database& db, sqlite::Statement* kept, const std::string& sql) : kept_(kept) {
    if (kept_) return;
    if (auto prepared = db.prepare(sql)) own_.emplace(std::move(*prepared));
  }
  ~Query() {
    // Returns the kept statement to a state the next user can bind afresh. It also ends its read,
    // which would otherwise stay open as long as the database keeps the statement.
    if (kept_) kept_->reset(true);
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  explicit operator bool() const { return kept_ || own_; }
  sqlite::Statement& operator*() { return kept_ ? *kept_ : *own_; }
  sqlite::Statement* operator->() { return &**this; }

 private:
  sqlite::Statement* kept_ = nullptr;
  std::optional<sqlite::Statement> own_;
};

// The SQL test of a sample of the type holding a quantity. Stand hours are stored without a
// unit on purpose, each hour a count; any other quantity stored without a unit holds none.
std::string hasQuantity(const std::string& type) {
  // The answer is SQL text put straight into a query, with the table alias "s" expected there; "1"
  // is the test that is true for every row.
  if (type == kSMStandHourType) return "1";
  return "NOT (s.kind = " + std::to_string(static_cast<std::int64_t>(SMSampleKind::Quantity)) + " AND s.unit = '')";
}

// The WHERE clause of a predicate over samples "s" of one type, with its parameters.
void compile(const std::string& type, const SMPredicate& p, std::string& where, std::vector<Value>& binds) {
  where = "s.type = ?";
  // The clause replaces what `where` held, while parameters are appended to `binds`. Each further
  // test must add its text and its values in the same order, since they are matched by position
  // alone.
  binds.push_back(Value(type));
  // The two dates select samples that overlap the range, not those that lie inside it. For a range
  // of 100 to 200, a sample from 90 to 100 matches, because the start is inclusive on the sample's
  // end, and one starting at 200 does not.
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
  // A key alone asks whether the sample has it at all; with a value, one metadata row must hold
  // both. A value given without a key has no effect.
  if (p.metadataKey) {
    where += p.metadataValue ? " AND EXISTS (SELECT 1 FROM metadata m WHERE m.sample = s.anchor AND m.key = ? AND m.value = ?)"
                             : " AND EXISTS (SELECT 1 FROM metadata m WHERE m.sample = s.anchor AND m.key = ?)";
    binds.push_back(Value(*p.metadataKey));
    if (p.metadataValue) binds.push_back(Value(*p.metadataValue));
  }
  // This is the position of the last sample of a page when walking from the latest end date
  // backwards. An anchor without an end date is ignored. With only the date, every sample ending
  // at that same instant is left out of the next page.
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
  // An empty list means no restriction, not an empty answer.
  if (!p.uuids.empty()) {
    where += " AND s.uuid IN (";
    for (std::size_t i = 0; i < p.uuids.size(); ++i) {
      where += i ? ",?" : "?";
      binds.push_back(Value(p.uuids[i].string()));
    }
    where += ")";
  }
}

// The text kept in the objects column, which select() splits again at the commas. No identifiers
// give an empty string, which splits back into none.
std::string joinUuids(const std::vector<Uuid>& uuids) {
  std::string out;
  for (const Uuid& u : uuids) {
    if (!out.empty()) out += ",";
    out += u.string();
  }
  return out;
}

bool isDamage(const Error& error) { return error.is(sqlite::kSqliteErrorDomain, sqlite::kSqliteErrorDamaged); }

}  // namespace

HDDatabase::HDDatabase(Private, std::unique_ptr<sqlite::Database> db, std::filesystem::path path)
    : db_(std::move(db)), path_(std::move(path)) {
  // The anchor last committed is taken up again, so numbers go on from where the previous run
  // ended and anchors held by callers keep their meaning.
  auto s = db_->statement("SELECT anchor FROM sequence WHERE id = 0");
  if (s.row()) anchor_ = s.integer(0);
}

HDDatabase::~HDDatabase() = default;

// Null means that the caller must prepare a statement for itself, either because the store is full
// or because this one did not prepare; Query handles both by trying on its own. Nothing is ever
// dropped from the store, so the first 32 texts to arrive stay.
sqlite::Statement* HDDatabase::prepared(const std::string& sql) {
  if (auto found = prepared_.find(sql); found != prepared_.end()) return &found->second;
  // A few shapes of query come again and again; any other is prepared for its one use.
  constexpr std::size_t kKept = 32;
  if (prepared_.size() >= kKept) return nullptr;
  auto statement = db_->prepare(sql);
  if (!statement) return nullptr;
  return &prepared_.emplace(sql, std::move(*statement)).first->second;
}

namespace {

// The file opened as a sound health database, or why not: an error of
// kSqliteErrorDamaged when the file itself is damaged (then set aside) rather than out of
// reach.
Result<std::unique_ptr<sqlite::Database>> openSound(const std::filesystem::path& path) {
  if (auto own = files::prepareOwnDatabaseFiles(path); !own)
    return Error::withDescription(sqlite::kSqliteErrorDomain, sqlite::kSqliteErrorFailed, own.error().description());
  auto opened = sqlite::Database::open(path);
  if (!opened) return opened.error();
  sqlite::Database& db = **opened;
  // The integrity check reads every page: a truncated file fails it even where its first
  // pages still read.
  {
    // The block ends with the check's statement gone, so no read is open when the journal mode is
    // changed below.
    auto check = db.prepare("PRAGMA quick_check");
    if (!check) return check.error();
    auto row = check->step();
    // An error met while stepping goes out as it is; open() then decides from its code whether the
    // file counts as damaged.
    if (!row) return row.error();
    if (*row && check->text(0) != "ok") {
      const std::string found = check->text(0);
      return Error::withDescription(sqlite::kSqliteErrorDomain, sqlite::kSqliteErrorDamaged,
                                    found.empty() ? "integrity check failed" : found);
    }
  }
  // A damaged file is set aside as it was found: not even its journal mode is written.
  for (const char* sql : {"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=FULL;", "PRAGMA foreign_keys=ON;", kSchema})
    if (auto done = db.exec(sql); !done) return done.error();
  // The sources table is made and filled in one step, and only when it is absent. The scan over
  // all samples is thus paid once, and a failure midway leaves no half-filled table that later
  // opens would take as complete.
  auto probe = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sources'");
  if (!probe) return probe.error();
  auto hasSources = probe->step();
  if (!hasSources) return hasSources.error();
  // Ends the probe's read before a write transaction starts on the same connection. The step's
  // answer is already held in hasSources.
  probe->reset();
  if (!*hasSources) {
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) return transaction.error();
    if (auto added = db.exec(kSourcesSchema); !added) return added.error();
    if (auto committed = transaction->commit(); !committed) return committed.error();
  }
  // The log and index SQLite has just made take the file's own mode; an older pair is narrowed here.
  (void)files::prepareOwnDatabaseFiles(path);
  return std::move(*opened);
}

}  // namespace

// Three outcomes: the file opens; it is out of reach, and an error is returned with the file left
// where it was; or it is damaged, and it is moved away before a second attempt under the same
// path. The fresh file goes through the same openSound(), which makes its tables. A damaged file
// that cannot be moved ends in an error, so that callers do not take an empty store for the user's
// data.
Result<std::unique_ptr<HDDatabase>> HDDatabase::open(const std::filesystem::path& path) {
  auto first = openSound(path);
  if (first) return std::make_unique<HDDatabase>(Private{}, std::move(*first), path);
  const std::string why = first.error().localizedDescription();
  if (!isDamage(first.error())) return dbError(kSMHealthErrorDatabase, "The health database does not open: " + why);
  // The damaged file goes aside once, with its reason kept for the health app to tell; a
  // fresh database takes its name, so that what is written from now on is kept.
  const std::string reason = "The health database did not read (" + why + ")";
  auto aside = files::setAsideDamagedDatabase(path, reason);
  if (!aside.ok()) {
    dbLog().error("The damaged health database was not set aside (%{public}@): %{public}@", why, aside.error());
    return dbError(kSMHealthErrorDatabaseDamaged,
                   "The health database is damaged and could not be set aside; it is not served as empty");
  }
  dbLog().error("The health database does not read (%{public}@); set aside at %{public}@, a fresh one is opened",
                why, aside->setAsideAt.string());
  auto fresh = openSound(path);
  if (fresh) return std::make_unique<HDDatabase>(Private{}, std::move(*fresh), path);
  return dbError(kSMHealthErrorDatabase, "A fresh health database does not open: " + fresh.error().localizedDescription());
}

// Reads the connection's latest error, so it must be called straight after the call that failed;
// another statement run in between could change what is reported. Damage gets a code of its own so
// that callers can tell it from an ordinary failure.
Error HDDatabase::failure(const std::string& what) const {
  const Error error = db_->error();
  return dbError(isDamage(error) ? kSMHealthErrorDatabaseDamaged : kSMHealthErrorDatabase,
                 what + ": " + error.localizedDescription());
}

Status HDDatabase::exec(const char* sql) {
  if (!db_->exec(sql)) return failure(std::string("\"") + sql + "\" failed");
  return platform::ok();
}

// Callers must leave through commit() to keep their writes; an early return leaves the transaction
// uncommitted. SQLite does not nest BEGIN, so helpers such as addSource() and storeAuthorization()
// open none of their own and rely on the caller's.
Result<sqlite::Transaction> HDDatabase::begin() {
  auto transaction = sqlite::Transaction::begin(*db_);
  if (!transaction) return failure("\"BEGIN IMMEDIATE\" failed");
  return transaction;
}

Status HDDatabase::commit(sqlite::Transaction& transaction) {
  // What COMMIT met, taken before the rollback that follows a failed one.
  if (auto committed = transaction.commit(); !committed)
    return dbError(isDamage(committed.error()) ? kSMHealthErrorDatabaseDamaged : kSMHealthErrorDatabase,
                   "\"COMMIT\" failed: " + committed.error().localizedDescription());
  return platform::ok();
}

// Stores all the samples under one source, or none of them, and returns the new anchor. Samples
// get consecutive anchors in the order given: with the store at 10, three samples become 11, 12
// and 13, and 13 is returned. An empty list stores no sample, but still records the source.
Result<std::int64_t> HDDatabase::insert(const std::vector<SMSample>& samples, const std::string& source) {
  auto transaction = begin();
  if (!transaction) return transaction.error();
  // Counting goes on in a local copy. If anything below fails, anchor_ still matches what the file
  // holds, and the numbers are used again by the next write.
  std::int64_t anchor = anchor_;
  auto put = db_->prepare(
      "INSERT INTO samples (anchor, uuid, type, kind, start_date, end_date, value, unit, category_value, "
      "objects, document, source, device) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
  auto meta = db_->prepare("INSERT INTO metadata (sample, key, value) VALUES (?,?,?)");
  if (!put || !meta) return failure("A sample write does not prepare");
  for (const SMSample& s : samples) {
    ++anchor;
    // The statement is used again for each sample; it has to be reset, and its old values cleared,
    // before new ones are bound.
    put->reset(true);
    put->bind(1, anchor).bind(2, s.uuid.string()).bind(3, s.type).bind(4, static_cast<std::int64_t>(s.kind));
    put->bind(5, s.startDate).bind(6, s.endDate).bind(7, s.value).bind(8, s.unit).bind(9, s.categoryValue);
    put->bind(10, joinUuids(s.objects));
    // No document is stored as NULL rather than as an empty blob; select() reads it back as an
    // empty document.
    if (s.document.empty()) put->bind(11, nullptr);
    else put->bind(11, s.document);
    put->bind(12, source).bind(13, s.device);
    // The uuid column is unique, so a sample that is already stored makes the run fail, and the
    // whole batch with it.
    if (!put->run()) return failure("A sample " + s.uuid.string() + " was not stored");
    for (const auto& [key, value] : s.metadata) {
      meta->reset(true);
      if (!meta->bind(1, anchor).bind(2, key).bind(3, value).run()) return failure("A sample's metadata was not stored");
    }
    // Called with the number of samples stored so far, 1 for the first, while the transaction is
    // still open: what it reports may yet be undone.
    if (sampleWritten) sampleWritten(static_cast<std::size_t>(anchor - anchor_));
  }
  if (!db_->statement("UPDATE sequence SET anchor = ? WHERE id = 0").bind(1, anchor).run())
    return failure("The anchor was not stored");
  auto added = addSource(source);
  if (!added.ok()) return added.error();
  if (auto committed = commit(*transaction); !committed) return committed.error();
  // Memory changes only once the commit has held. An anchor raised earlier would let anchored()
  // hand out a number the file does not know.
  anchor_ = anchor;
  if (*added) sourceListChanged_ = true;
  return anchor;
}

// Deletes samples by identifier and leaves a tombstone for each, so that readers who hold an older
// anchor learn of the delete. It returns how many were removed, not the anchor. `types` is added
// to, not replaced, and `span` is set to the range covered by the removed samples, or to nothing
// when none was found. Neither is touched when the delete fails.
Result<std::int64_t> HDDatabase::remove(const std::vector<Uuid>& uuids, std::set<std::string>& types,
                                        std::optional<SMDateRange>* span) {
  auto transaction = begin();
  if (!transaction) return transaction.error();
  std::int64_t anchor = anchor_;
  std::int64_t removed = 0;
  std::set<std::string> changed, writers;
  auto find = db_->prepare("SELECT anchor, type, source, start_date, end_date FROM samples WHERE uuid = ?");
  std::optional<SMDateRange> spanned;
  auto drop = db_->prepare("DELETE FROM samples WHERE anchor = ?");
  auto tomb = db_->prepare("INSERT INTO tombstones (anchor, uuid, type) VALUES (?,?,?)");
  if (!find || !drop || !tomb) return failure("A delete does not prepare");
  for (const Uuid& uuid : uuids) {
    find->reset(true);
    auto found = find->bind(1, uuid.string()).step();
    if (!found) return failure("A sample to delete was not found");
    // An unknown identifier is passed over without an error. One listed twice is found the first
    // time only, as its row is gone by the second, so it gets one tombstone and counts once.
    if (!*found) continue;
    const std::int64_t row = find->integer(0);
    const std::string type = find->text(1);
    writers.insert(find->text(2));
    const SMDateRange dates{find->real(3), find->real(4)};
    // Widens the range to hold this sample too: 100 to 200 followed by 150 to 260 gives 100 to
    // 260.
    spanned = spanned ? SMDateRange{std::min(spanned->startDate, dates.startDate), std::max(spanned->endDate, dates.endDate)}
                      : dates;
    drop->reset(true);
    if (!drop->bind(1, row).run()) return failure("A sample was not deleted");
    tomb->reset(true);
    // A tombstone takes a new anchor, not that of the deleted sample. With the store at 20,
    // deleting the sample of anchor 5 writes tombstone 21, which a reader who stopped at 20 will
    // still see.
    if (!tomb->bind(1, ++anchor).bind(2, uuid.string()).bind(3, type).run()) return failure("A tombstone was not stored");
    changed.insert(type);
    ++removed;
    if (sampleRemoved) sampleRemoved(static_cast<std::size_t>(removed));
  }
  // Ends the last lookup's read, which would otherwise remain open beyond the commit.
  find->reset(true);
  if (!db_->statement("UPDATE sequence SET anchor = ? WHERE id = 0").bind(1, anchor).run())
    return failure("The anchor was not stored");
  // A writer left with no sample drops out of the list of sources that stored data.
  bool writerGone = false;
  auto left = db_->prepare("SELECT 1 FROM samples WHERE source = ? LIMIT 1");
  if (!left) return failure("A delete does not prepare");
  // Asked after the deletes and inside the same transaction, so the answer reflects what is left.
  // One writer without samples is enough to raise the flag; its row in the sources table stays.
  for (const std::string& writer : writers) {
    left->reset(true);
    auto any = left->bind(1, writer).step();
    if (!any) return failure("The sources left do not read");
    writerGone = writerGone || !*any;
  }
  left->reset(true);
  if (auto committed = commit(*transaction); !committed) return committed.error();
  anchor_ = anchor;
  types.insert(changed.begin(), changed.end());
  if (writerGone) sourceListChanged_ = true;
  if (span) *span = spanned;
  return removed;
}

// Works in two steps, first collecting the identifiers of every type and then deleting them
// together, so that no selection is being read while its rows are deleted. All types go in one
// transaction. When nothing matches, it returns 0 without starting one, and neither the anchor nor
// `types` changes.
Result<std::int64_t> HDDatabase::removeMatching(const std::vector<std::string>& sampleTypes,
                                                const SMPredicate& predicate, std::set<std::string>& types) {
  std::vector<Uuid> uuids;
  for (const std::string& type : sampleTypes) {
    std::string where;
    std::vector<Value> binds;
    compile(type, predicate, where, binds);
    auto s = db_->prepare("SELECT s.uuid FROM samples s WHERE " + where);
    if (!s) return failure("A deletion's selection does not prepare");
    bindValues(*s, binds);
    while (s->row())
      if (auto u = Uuid::parse(s->text(0))) uuids.push_back(*u);
    if (s->failed()) return failure("A deletion's selection failed");
  }
  if (uuids.empty()) return std::int64_t{0};
  return remove(uuids, types);
}

// Deletes every sample through removeMatching() with an empty predicate, so tombstones are written
// as for any other delete and readers with an anchor are told. Settings, access records and source
// orders are not touched.
Result<std::int64_t> HDDatabase::obliterate(std::set<std::string>& types) {
  std::vector<std::string> all;
  {
    // The block closes this statement before the deletes and the VACUUM, which SQLite refuses
    // while another statement is still running.
    auto s = db_->prepare("SELECT DISTINCT type FROM samples");
    if (!s) return failure("The sample types do not read");
    while (s->row()) all.push_back(s->text(0));
    if (s->failed()) return failure("The sample types do not read");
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

// Gives the latest sample of each type among those starting in the range, with the start included
// and the end left out. Among samples with the same start, the one with the higher anchor, stored
// later, is taken. A type with none in the range is absent.
Result<std::vector<SMSample>> HDDatabase::latestSamples(double start, double end) {
  const std::string where =
      "s.anchor IN (SELECT (SELECT t.anchor FROM samples t WHERE t.type = g.type AND t.start_date >= ? AND "
      "t.start_date < ? ORDER BY t.start_date DESC, t.anchor DESC LIMIT 1) FROM (SELECT DISTINCT type FROM samples "
      "WHERE start_date >= ? AND start_date < ?) g)";
  // The range appears twice in the clause, so both dates are bound twice, in the order of the
  // question marks. A limit of 0 means no limit.
  return select(where, {Value(start), Value(end), Value(start), Value(end)}, "s.type ASC", 0);
}

// `where` and `order` go into the SQL as text and must come from this store's own code; callers'
// values belong in `binds`. The clause must name the table as "s".
Result<std::vector<SMSample>> HDDatabase::select(const std::string& where, const std::vector<Value>& binds,
                                                 const std::string& order, std::int64_t limit) {
  std::string sql = std::string("SELECT ") + kColumns + " FROM samples s WHERE " + where + " ORDER BY " + order;
  // The limit is a parameter and not part of the text, so queries that differ only in their limit
  // share one kept statement.
  if (limit > 0) sql += " LIMIT ?";
  Query s(*db_, prepared(sql), sql);
  if (!s) return failure("A sample query does not prepare");
  bindValues(*s, binds);
  if (limit > 0) s->bind(static_cast<int>(binds.size()) + 1, limit);
  std::vector<SMSample> out;
  while (s->row()) {
    SMSample sample;
    sample.anchor = s->integer(0);
    auto uuid = Uuid::parse(s->text(1));
    const std::int64_t kind = s->integer(3);
    // A row with an unreadable identifier or a kind outside the enumeration fails the whole query
    // as damage, rather than giving a list with a sample silently missing.
    if (!uuid || kind < 0 || kind > static_cast<std::int64_t>(SMSampleKind::Document))
      return dbError(kSMHealthErrorDatabaseDamaged, "A stored sample does not read");
    sample.uuid = *uuid;
    sample.type = s->text(2);
    sample.kind = static_cast<SMSampleKind>(kind);
    sample.startDate = s->real(4);
    sample.endDate = s->real(5);
    sample.value = s->real(6);
    sample.unit = s->text(7);
    sample.categoryValue = s->integer(8);
    const std::string objects = s->text(9);
    // Walks the list comma by comma, with the end of the text standing in for the last one. In
    // "a,b" the first piece is at 0 with its comma at 1, the next starts at 2 and ends at 3, and
    // the following start, 4, ends the loop. Pieces that do not parse are left out.
    for (std::size_t at = 0; at < objects.size();) {
      std::size_t comma = objects.find(',', at);
      if (comma == std::string::npos) comma = objects.size();
      if (auto u = Uuid::parse(std::string_view(objects).substr(at, comma - at))) sample.objects.push_back(*u);
      at = comma + 1;
    }
    const auto document = s->blobView(10);
    sample.document.assign(document.begin(), document.end());
    sample.source = s->text(11);
    sample.device = s->text(12);
    out.push_back(std::move(sample));
  }
  if (s->failed()) return failure("A sample query failed");
  // The metadata of many samples in a few statements rather than one per sample.
  constexpr std::size_t kChunk = 400;
  for (std::size_t from = 0; from < out.size(); from += kChunk) {
    const std::size_t to = std::min(out.size(), from + kChunk);
    std::string sql = "SELECT sample, key, value FROM metadata WHERE sample IN (";
    // Maps an anchor to the sample's place in the result, because metadata rows come in no set
    // order.
    std::map<std::int64_t, std::size_t> index;
    for (std::size_t i = from; i < to; ++i) {
      sql += i == from ? "?" : ",?";
      // Full chunks share one SQL text and so one kept statement. For 900 samples the loop covers
      // 0 to 399, 400 to 799 and 800 to 899, which needs two texts, one of 400 parameters and one
      // of 100.
      index[out[i].anchor] = i;
    }
    sql += ")";
    Query meta(*db_, prepared(sql), sql);
    if (!meta) return failure("A metadata query does not prepare");
    int at = 1;
    for (std::size_t i = from; i < to; ++i) meta->bind(at++, out[i].anchor);
    while (meta->row()) {
      auto found = index.find(meta->integer(0));
      if (found != index.end()) out[found->second].metadata[meta->text(1)] = meta->text(2);
    }
    if (meta->failed()) return failure("A metadata query failed");
  }
  return out;
}

// Pages through the samples of one type: the caller passes the date and anchor of the last sample
// it has, and gets those that follow it in the same order. The date must be the one the order
// sorts by, the end date for EndDescending and the start date for the two start orders.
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
    // Bound after the date, as the question marks stand. For StartAscending after date 100 and
    // anchor 7, a sample starting at 100 with anchor 8 follows and one with anchor 6 does not. The
    // anchor order uses this value alone.
    binds.push_back(Value(after->anchor));
  }
  const char* order = sort == Sort::StartDescending ? "s.start_date DESC, s.anchor DESC"
                      : sort == Sort::EndDescending ? "s.end_date DESC, s.anchor DESC"
                      : sort == Sort::AnchorAscending ? "s.anchor ASC"
                                                      : "s.start_date ASC, s.anchor ASC";
  return select(where, binds, order, limit);
}

// Answers what was added and deleted since an anchor, together with the anchor to ask from next.
// Samples must come in rising anchor order, as the last of them marks how far this answer reaches.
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
  // With anchor 10, a limit of 2, samples 12 and 15 found and the store at 20, the answer reaches
  // 15 and carries tombstones 11 to 15; the next call starts at 15. Returning 20 here would skip
  // the samples between. When the limit is not reached, the answer covers everything up to the
  // store's anchor.
  const std::int64_t upTo = full ? out.added.back().anchor : anchor_;
  // A tombstone keeps just the identifier and the type, so the predicate cannot be applied to it.
  // The list may name samples the caller never received.
  auto t = db_->prepare("SELECT uuid FROM tombstones WHERE type = ? AND anchor > ? AND anchor <= ? ORDER BY anchor");
  if (!t) return failure("A tombstone query does not prepare");
  t->bind(1, type).bind(2, anchor).bind(3, upTo);
  while (t->row()) {
    if (auto u = Uuid::parse(t->text(0))) out.deleted.push_back(*u);
  }
  if (t->failed()) return failure("A tombstone query failed");
  // A caller's anchor beyond the store's own is returned as it was, so the number never goes
  // backwards.
  out.anchor = std::max(anchor, upTo);
  return out;
}

// Lets SQLite work out the figures in one row, on the values as stored and without converting
// units. The range is the predicate's where it gives one, otherwise that of the samples found.
Result<SMStatistics> HDDatabase::statistics(const std::string& type, const SMPredicate& predicate,
                                            std::int64_t options) {
  std::string where;
  std::vector<Value> binds;
  compile(type, predicate, where, binds);
  // A quantity stored without a unit of a type that has one holds no quantity: it is counted,
  // adds nothing to the sum, and is no figure of the lowest, highest or average.
  const std::string measured = "(" + hasQuantity(type) + ")";
  auto s = db_->prepare("SELECT count(*), avg(CASE WHEN " + measured + " THEN s.value END), min(CASE WHEN " + measured +
                   " THEN s.value END), max(CASE WHEN " + measured + " THEN s.value END), total(s.value), "
                   "min(s.start_date), max(s.end_date) FROM samples s WHERE " + where);
  if (!s) return failure("A statistics query does not prepare");
  bindValues(*s, binds);
  // An aggregate without GROUP BY gives one row even when no sample matches, so no row here means
  // a failure.
  if (!s->row()) return failure("A statistics query failed");
  SMStatistics out;
  out.count = s->integer(0);
  out.startDate = predicate.startDate.value_or(s->real(5));
  out.endDate = predicate.endDate.value_or(s->real(6));
  if (out.count > 0) {
    // The average is NULL when no sample held a quantity. The lowest and highest are then NULL
    // too, so this one test serves all three, and the figures stay unset instead of reading as 0.
    const bool anyMeasured = !s->isNull(1);
    if ((options & kSMStatisticsAverage) && anyMeasured) out.average = s->real(1);
    if ((options & kSMStatisticsMin) && anyMeasured) out.minimum = s->real(2);
    if ((options & kSMStatisticsMax) && anyMeasured) out.maximum = s->real(3);
    if (options & kSMStatisticsSum) out.sum = s->real(4);
  }
  return out;
}

// Gives the figures in a unit the caller names. SQLite first groups the samples by stored unit;
// each group is then converted by one factor and merged. A group of count 1 and total 2 with
// factor 1000, and one of count 1 and total 500 with factor 1, give a sum of 2500 and an average
// of 1250.
Result<SMStatistics> HDDatabase::statistics(const std::string& type, const SMPredicate& predicate,
                                            std::int64_t options, const std::string& unit) {
  std::string where;
  std::vector<Value> binds;
  compile(type, predicate, where, binds);
  auto s = db_->prepare("SELECT s.unit, count(*), total(s.value), min(s.value), max(s.value), min(s.start_date), "
                   "max(s.end_date) FROM samples s WHERE " + where + " GROUP BY s.unit");
  if (!s) return failure("A statistics query does not prepare");
  bindValues(*s, binds);
  SMStatistics out;
  double total = 0;
  std::optional<double> first, last;
  while (s->row()) {
    const std::string stored = s->text(0);
    // Samples stored without a unit hold no quantity in any unit: they count for nothing,
    // rather than failing the figures of every other sample.
    if (stored.empty() && !unit.empty()) continue;
    const auto factor = SMUnitFactor(stored, unit);
    // One unit that cannot be converted fails the whole answer, as figures that left its samples
    // out would look complete.
    if (!factor)
      return dbError(kSMHealthErrorInvalidArgument,
                     "Samples of " + type + " stored in \"" + stored + "\" cannot be read in \"" + unit + "\"");
    out.count += s->integer(1);
    total += s->real(2) * *factor;
    const double low = s->real(3) * *factor, high = s->real(4) * *factor;
    // The lowest and highest are compared after conversion, since raw values of different units
    // have no common order. Both are tracked whatever the options say and are cleared at the end
    // if not asked for.
    out.minimum = out.minimum ? std::min(*out.minimum, low) : low;
    out.maximum = out.maximum ? std::max(*out.maximum, high) : high;
    const double start = s->real(5), end = s->real(6);
    first = first ? std::min(*first, start) : start;
    last = last ? std::max(*last, end) : end;
  }
  if (s->failed()) return failure("A statistics query failed");
  out.startDate = predicate.startDate.value_or(first.value_or(0));
  out.endDate = predicate.endDate.value_or(last.value_or(0));
  if (out.count == 0 || !(options & kSMStatisticsMin)) out.minimum.reset();
  if (out.count == 0 || !(options & kSMStatisticsMax)) out.maximum.reset();
  if (out.count > 0) {
    // The average comes from the merged total and count. Averaging the groups' averages would give
    // a small group the same weight as a large one.
    if (options & kSMStatisticsAverage) out.average = total / static_cast<double>(out.count);
    if (options & kSMStatisticsSum) out.sum = total;
  }
  return out;
}

// Gives the edges of the calendar intervals that cover a range, lined up with an anchor date. The
// first edge is at or before `start` and the last at or after `end`, so n intervals have n + 1
// edges. An empty or reversed range, a count below 1, an anchor that is not finite or a calendar
// that does not open gives an empty list.
std::vector<double> calendarBoundaries(double anchorDate, SMIntervalComponents interval, const std::string& timeZone,
                                       double start, double end) {
  std::vector<double> out;
  if (!(end > start) || interval.count < 1 || !std::isfinite(anchorDate)) return out;
  UErrorCode status = U_ZERO_ERROR;
  // Time zone names are ASCII, so each byte becomes one UTF-16 unit.
  std::u16string zone(timeZone.begin(), timeZone.end());
  UCalendar* cal = ucal_open(reinterpret_cast<const UChar*>(zone.c_str()), static_cast<int32_t>(zone.size()),
                             "en_US_POSIX", UCAL_GREGORIAN, &status);
  if (U_FAILURE(status)) return out;
  UCalendarDateFields field = UCAL_DATE;
  std::int64_t step = interval.count;
  // A rough length in seconds, used just for the first guess of the interval's number. The edges
  // themselves come from the calendar, so a day on which clocks change is 23 or 25 hours long.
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
  // The guess is put right in both directions until interval k holds `start`. With anchor 0, one
  // hour, start 5400 and end 9000, the guess is 0, which moves up to 1 as 3600 is not past 5400.
  // The edges are then 3600, 7200 and 10800.
  std::int64_t k = static_cast<std::int64_t>(std::floor((start - anchorDate) / approx)) - 1;
  while (boundary(k) > start) --k;
  while (boundary(k + 1) <= start) ++k;
  for (double b = boundary(k); b < end; b = boundary(++k)) out.push_back(b);
  // The loop stops at the first edge that is not before `end`; it is added here to close the last
  // interval.
  out.push_back(boundary(k));
  ucal_close(cal);
  return out;
}

// Reads the samples once in start order and cuts them into calendar intervals as they come. A
// sample belongs wholly to the interval in which it starts, even if it ends in a later one.
// Intervals without samples get no entry.
Result<std::vector<SMStatistics>> HDDatabase::statisticsCollection(const std::string& type,
                                                                   const SMPredicate& predicate, std::int64_t options,
                                                                   double anchorDate, SMIntervalComponents interval,
                                                                   const std::string& timeZone, double start,
                                                                   double end) {
  const std::vector<double> bounds = calendarBoundaries(anchorDate, interval, timeZone, start, end);
  // A valid request yields at least two edges, so fewer means that calendarBoundaries() refused
  // its input.
  if (bounds.size() < 2) {
    return dbError(kSMHealthErrorInvalidArgument, "A statistics collection needs a range, an interval and a time zone");
  }
  std::string where;
  std::vector<Value> binds;
  SMPredicate p = predicate;
  // The predicate's dates are taken out here because the collection chooses samples by their start
  // alone; they come back below as a further test.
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
    // This second clause repeats the type test and the type's parameter. Its values are therefore
    // appended whole, after the two dates, to match the order of the text.
    compile(type, only, extra, more);
    where += " AND " + extra;
    binds.insert(binds.end(), more.begin(), more.end());
  }
  auto s = db_->prepare("SELECT s.start_date, s.value, (" + hasQuantity(type) + ") FROM samples s WHERE " + where +
                   " ORDER BY s.start_date");
  if (!s) return failure("A statistics collection does not prepare");
  bindValues(*s, binds);
  std::vector<SMStatistics> out;
  std::size_t i = 0;
  SMStatistics current;
  double total = 0;
  std::int64_t measured = 0;
  // Closes the current interval. One without samples is dropped, and the average divides by the
  // samples that held a quantity, not by the count. It is called when a sample passes the
  // interval's end and once more after the last row.
  auto flush = [&] {
    if (current.count == 0) return;
    if ((options & kSMStatisticsAverage) && measured > 0) current.average = total / static_cast<double>(measured);
    if (options & kSMStatisticsSum) current.sum = total;
    if (!(options & kSMStatisticsMin)) current.minimum.reset();
    if (!(options & kSMStatisticsMax)) current.maximum.reset();
    out.push_back(current);
  };
  while (s->row()) {
    const double at = s->real(0);
    const double v = s->real(1);
    const bool hasValue = s->integer(2) != 0;
    if (at < bounds[i] ) continue;
    // With edges 0, 10, 20, 30 and samples at 1, 2 and 25, the first two fill 0 to 10. The third
    // passes 10, so that interval is closed and i moves to the one from 20 to 30; 10 to 20 is
    // skipped. The moves are forward only, which depends on the query's order by start.
    if (at >= bounds[i + 1] || current.count == 0) {
      if (at >= bounds[i + 1]) {
        flush();
        while (i + 2 < bounds.size() && at >= bounds[i + 1]) ++i;
      }
      current = SMStatistics{bounds[i], bounds[i + 1], 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
      // The running figures belong to one interval and restart with it.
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
  if (s->failed()) return failure("A statistics collection failed");
  flush();
  return out;
}

// For each type stored, the earliest start and the latest end, which may come from two different
// samples. A type without samples has no entry.
Result<std::map<std::string, SMDateRange>> HDDatabase::dateRanges() {
  auto s = db_->prepare("SELECT type, min(start_date), max(end_date) FROM samples GROUP BY type");
  if (!s) return failure("A date-range query does not prepare");
  std::map<std::string, SMDateRange> out;
  while (s->row()) {
    out[s->text(0)] = SMDateRange{s->real(1), s->real(2)};
  }
  if (s->failed()) return failure("A date-range query failed");
  return out;
}

Result<std::vector<HDDatabase::SourceTypes>> HDDatabase::sampleSources() {
  // The device's maker, model and local identifier come from its samples' metadata, so a
  // device is told apart from another of the same name.
  auto s = db_->prepare("SELECT coalesce(s.source, ''), coalesce(s.device, ''), coalesce(mm.value, ''), coalesce(mo.value, ''), "
              "coalesce(li.value, ''), s.type, count(*) FROM samples s "
              "LEFT JOIN metadata mm ON mm.sample = s.anchor AND mm.key = ?1 "
              "LEFT JOIN metadata mo ON mo.sample = s.anchor AND mo.key = ?2 "
              "LEFT JOIN metadata li ON li.sample = s.anchor AND li.key = ?3 "
              "GROUP BY 1, 2, 3, 4, 5, 6 ORDER BY 1, 2, 3, 4, 5, 6");
  if (!s) return failure("A source query does not prepare");
  s->bind(1, kSMMetadataKeyDeviceManufacturer).bind(2, kSMMetadataKeyDeviceModel).bind(3, kSMMetadataKeyDeviceLocalIdentifier);
  // The outer joins keep samples that lack one of the three keys; the missing value reads as an
  // empty string and takes part in the grouping as such.
  std::vector<SourceTypes> out;
  while (s->row()) {
    SourceTypes entry{s->text(0), s->text(1), s->text(2), s->text(3), s->text(4), {}};
    // The rows are sorted by the same five columns, so all types of one source and device come one
    // after another, and comparing with the last entry is enough to group them.
    if (out.empty() || out.back().source != entry.source || out.back().device != entry.device ||
        out.back().manufacturer != entry.manufacturer || out.back().model != entry.model ||
        out.back().localIdentifier != entry.localIdentifier)
      out.push_back(std::move(entry));
    out.back().types[s->text(5)] = s->integer(6);
  }
  if (s->failed()) return failure("A source query failed");
  return out;
}

Result<std::vector<SMActivitySummary>> HDDatabase::allActivitySummaries(const std::string& timeZone, double setUpGoal) {
  // The days that hold a sample of an activity type, each found once: the samples come by
  // start, so a day's bounds are worked out only when a sample leaves the day before.
  auto s = db_->prepare("SELECT start_date FROM samples WHERE type IN (?, ?, ?, ?) ORDER BY start_date");
  if (!s) return failure("An activity query does not prepare");
  s->bind(1, kSMActiveEnergyType).bind(2, kSMExerciseTimeType).bind(3, kSMStandHourType).bind(4, kSMStepCountType);
  std::vector<std::int64_t> held;
  // Minus infinity makes the first sample, whatever its date, open a day.
  double dayEnd = -std::numeric_limits<double>::infinity();
  while (s->row()) {
    const double at = s->real(0);
    if (at < dayEnd) continue;
    const std::int64_t day = SMCacheIndexForDate(at, timeZone);
    // The start of the next day is asked for, rather than adding 24 hours, because a day may be
    // shorter or longer when clocks change.
    dayEnd = SMStartOfCacheIndex(day + 1, timeZone);
    if (held.empty() || held.back() != day) held.push_back(day);
  }
  if (s->failed()) return failure("An activity query failed");
  // Neighbouring days are read as one span; a long gap starts the next one.
  std::vector<SMActivitySummary> days;
  // Joins days into spans so that gaps of years are not built day by day. For held days 100, 101
  // and 140 the last gap is 39, more than 31, so 100 to 101 is one span and 140 another. The
  // second limit bounds the size of a single span.
  for (std::size_t i = 0; i < held.size();) {
    std::size_t j = i;
    while (j + 1 < held.size() && held[j + 1] - held[j] <= 31 && held[j + 1] - held[i] < 3660) ++j;
    // activitySummaries() also reports the last day of its range when it is empty, but here that
    // day is one that holds samples, so no empty day slips in.
    auto span = activitySummaries(held[i], held[j], timeZone, setUpGoal);
    if (!span.ok()) return span.error();
    days.insert(days.end(), span->begin(), span->end());
    i = j + 1;
  }
  return days;
}

// Builds one summary for each day from `first` to `last`, both included, and returns the days with
// samples. The last day is returned even without any, so a caller asking up to today finds today's
// entry. A reversed range gives an empty list.
Result<std::vector<SMActivitySummary>> HDDatabase::activitySummaries(std::int64_t first, std::int64_t last,
                                                                     const std::string& timeZone, double setUpGoal) {
  std::vector<SMActivitySummary> days;
  if (last < first) return days;
  // One start more than there are days, to close the last one: for days 100 to 102 there are three
  // days and four starts.
  const std::vector<double> bounds = SMStartsOfCacheIndices(first, static_cast<std::size_t>(last - first + 2), timeZone);
  std::vector<SMActivitySummary> all(static_cast<std::size_t>(last - first + 1));
  std::vector<bool> held(all.size(), false);
  for (std::size_t i = 0; i < all.size(); ++i) all[i].cacheIndex = first + static_cast<std::int64_t>(i);
  // Each type once over the whole range, cut into days by the sample's start.
  struct Part {
    const char* type;
    // A pointer to the member of the summary this type adds to, which lets one loop fill all four
    // figures.
    double SMActivitySummary::*field;
    bool countStood;
  };
  const Part parts[] = {{kSMActiveEnergyType, &SMActivitySummary::activeEnergy, false},
                        {kSMExerciseTimeType, &SMActivitySummary::exerciseMinutes, false},
                        {kSMStandHourType, &SMActivitySummary::standHours, true},
                        {kSMStepCountType, &SMActivitySummary::steps, false}};
  auto s = db_->prepare("SELECT start_date, value, category_value FROM samples WHERE type = ? AND start_date >= ? AND "
                   "start_date < ? ORDER BY start_date");
  if (!s) return failure("An activity query does not prepare");
  for (const Part& part : parts) {
    s->reset(true);
    s->bind(1, part.type).bind(2, bounds.front()).bind(3, bounds.back());
    while (s->row()) {
      const double at = s->real(0);
      const double value = s->real(1);
      // Finds the last day start that is not after the sample. With starts 0, 10 and 20, a sample
      // at 10 gets place 2 from the search, less 1 gives day 1, so midnight belongs to the day it
      // begins.
      const auto day = static_cast<std::size_t>(std::upper_bound(bounds.begin(), bounds.end(), at) - bounds.begin() - 1);
      if (day >= all.size()) continue;
      // Set before the value is looked at: a day with a sample of zero, or an hour not stood,
      // still counts as a day with data.
      held[day] = true;
      if (part.countStood) {
        // Stand samples count one for each whose category value is 1; their quantity is not used.
        if (s->integer(2) == 1) all[day].*part.field += 1;
      } else if (std::isfinite(value) && value > 0) {
        all[day].*part.field += value;
      }
    }
    if (s->failed()) return failure("An activity query failed");
  }
  // The goals in force: the last positive goal set before each day's end.
  auto g = db_->prepare("SELECT start_date, value FROM samples WHERE type = ? AND start_date < ? ORDER BY start_date, anchor");
  if (!g) return failure("A goal query does not prepare");
  // All goals before the range's end are read, not just those inside it, because a goal set long
  // before is still in force on the first day.
  g->bind(1, kSMMoveGoalType).bind(2, bounds.back());
  std::vector<std::pair<double, double>> goals;
  while (g->row()) {
    const double value = g->real(1);
    if (std::isfinite(value) && value > 0) goals.emplace_back(g->real(0), value);
  }
  if (g->failed()) return failure("A goal query failed");
  const double before = std::isfinite(setUpGoal) && setUpGoal > 0 ? setUpGoal : 0;
  std::size_t next = 0;
  double goal = before;
  // Days and goals both rise in time, so `next` moves through the goals once. A goal set during a
  // day already holds for that whole day, and the last of several wins. With 400 set on the first
  // day and 500 on the third, the days get 400, 400 and 500. Days before any goal use the one from
  // set-up, or 0.
  for (std::size_t i = 0; i < all.size(); ++i) {
    while (next < goals.size() && goals[next].first < bounds[i + 1]) goal = goals[next++].second;
    all[i].activeEnergyGoal = goal;
    if (held[i] || i + 1 == all.size()) days.push_back(all[i]);
  }
  return days;
}

// Stores one setting as a binary property list, replacing the earlier value. A null value deletes
// the row.
Status HDDatabase::setValue(const std::string& table, const std::string& key, const Value& value) {
  // `table` is one of this store's own names, never a caller's.
  if (table != "defaults" && table != "badges" && table != "characteristics")
    return dbError(kSMHealthErrorInvalidArgument, "No table " + table);
  if (value.isNull()) {
    if (!db_->statement("DELETE FROM " + table + " WHERE key = ?").bind(1, key).run())
      return failure("A value was not removed");
    return platform::ok();
  }
  auto encoded = plist::encode(value, plist::Format::Binary);
  if (!encoded.ok()) return dbError(kSMHealthErrorInvalidArgument, "The value is not a property list");
  if (!db_->statement("INSERT OR REPLACE INTO " + table + " (key, value) VALUES (?, ?)").bind(1, key).bind(2, *encoded).run())
    return failure("A value was not stored");
  return platform::ok();
}

Result<Value> HDDatabase::value(const std::string& table, const std::string& key) {
  // The name becomes part of the SQL text, where a parameter cannot stand, so it is held to the
  // same three tables as in setValue().
  if (table != "defaults" && table != "badges" && table != "characteristics")
    return dbError(kSMHealthErrorInvalidArgument, "No table " + table);
  auto s = db_->prepare("SELECT value FROM " + table + " WHERE key = ?");
  if (!s) return failure("A value query does not prepare");
  s->bind(1, key);
  auto found = s->step();
  if (!found) return failure("A value query failed");
  // An absent key answers null, the same value that setValue() takes as a removal, so a value read
  // can be written back unchanged.
  if (!*found) return Value();
  const auto bytes = s->blobView(0);
  auto decoded = plist::decode(bytes.data(), bytes.size());
  if (!decoded.ok()) return dbError(kSMHealthErrorDatabaseDamaged, "A stored value does not read");
  return *decoded;
}

// Returns no error: a query that fails and an app without a record both give a default-made
// Authorization.
HDDatabase::Authorization HDDatabase::authorization(const std::string& app, const std::string& type) {
  auto s = db_->prepare("SELECT read, write FROM authorization WHERE app = ? AND type = ?");
  Authorization out;
  if (!s) return out;
  s->bind(1, app).bind(2, type);
  if (s->row()) {
    out.read = s->integer(0) != 0;
    out.write = s->integer(1) != 0;
  }
  return out;
}

// Writes what holds now and, apart from it, what was ever granted. The second is merged with OR
// and so never loses a grant: after read is turned on and then off, authorization has read 0 and
// authorization_requests has read 1. The two belong together, so it must run inside the
// transaction of setAuthorizations().
Status HDDatabase::storeAuthorization(const std::string& app, const std::string& type, Authorization a) {
  auto s = db_->statement("INSERT OR REPLACE INTO authorization (app, type, read, write) VALUES (?,?,?,?)");
  if (!s.bind(1, app).bind(2, type).bind(3, a.read).bind(4, a.write).run()) return failure("An authorization was not stored");
  auto asked = db_->statement(
      "INSERT INTO authorization_requests (app, type, read, write) VALUES (?,?,?,?) ON CONFLICT (app, type) "
      "DO UPDATE SET read = read OR excluded.read, write = write OR excluded.write");
  if (!asked.bind(1, app).bind(2, type).bind(3, a.read).bind(4, a.write).run())
    return failure("An authorization request was not stored");
  return platform::ok();
}

Status HDDatabase::setAuthorization(const std::string& app, const std::string& type, Authorization a) {
  return setAuthorizations(app, {{type, a}});
}

Result<std::map<std::string, HDDatabase::Authorization>> HDDatabase::authorizations(const std::string& type) {
  auto s = db_->prepare("SELECT app, read, write FROM authorization WHERE type = ? ORDER BY app");
  if (!s) return failure("An authorization query does not prepare");
  s->bind(1, type);
  std::map<std::string, Authorization> out;
  while (s->row())
    out[s->text(0)] = {s->integer(1) != 0, s->integer(2) != 0};
  if (s->failed()) return failure("An authorization query failed");
  return out;
}

// Stores the access of one app to several types, all or none. The app is recorded as a source even
// when the map is empty. The change of the source list is flagged after the commit, so a write
// that was undone is not announced.
Status HDDatabase::setAuthorizations(const std::string& app, const std::map<std::string, Authorization>& byType) {
  auto transaction = begin();
  if (!transaction) return transaction.error();
  for (const auto& [type, a] : byType)
    if (auto set = storeAuthorization(app, type, a); !set) return set;
  auto added = addSource(app);
  if (!added.ok()) return added.error();
  if (auto committed = commit(*transaction); !committed) return committed;
  if (*added) sourceListChanged_ = true;
  return platform::ok();
}

// True when the name was new: INSERT OR IGNORE changes no row for a known one. The count is that
// of the latest statement, so it must be read before any other write. Callers raise
// sourceListChanged_ themselves once they have committed.
Result<bool> HDDatabase::addSource(const std::string& name) {
  if (!db_->statement("INSERT OR IGNORE INTO sources (name) VALUES (?)").bind(1, name).run())
    return failure("A source was not stored");
  return db_->changes() > 0;
}

// Reading clears the flag, so each change is reported to one caller; several changes before a call
// are reported as one.
bool HDDatabase::takeSourceListChange() {
  const bool changed = sourceListChanged_;
  sourceListChanged_ = false;
  return changed;
}

// Includes sources whose samples have all been deleted and apps that were only given access,
// unlike sampleSources(), which lists what samples name now.
Result<std::vector<std::string>> HDDatabase::knownSources() {
  auto s = db_->prepare("SELECT name FROM sources ORDER BY name");
  if (!s) return failure("The sources do not read");
  std::vector<std::string> out;
  while (s->row()) out.push_back(s->text(0));
  if (s->failed()) return failure("The sources do not read");
  return out;
}

Result<std::map<std::string, std::map<std::string, HDDatabase::AuthorizationRecord>>> HDDatabase::authorizationsByApp() {
  // A record stored before requests were kept counts what it grants as asked for.
  auto s = db_->prepare("SELECT a.app, a.type, a.read, a.write, COALESCE(r.read, 0) OR a.read, COALESCE(r.write, 0) OR a.write "
              "FROM authorization a LEFT JOIN authorization_requests r ON r.app = a.app AND r.type = a.type "
              "ORDER BY a.app, a.type");
  if (!s) return failure("An authorization query does not prepare");
  std::map<std::string, std::map<std::string, AuthorizationRecord>> out;
  while (s->row()) {
    auto column = [&](int i) { return s->integer(i) != 0; };
    // The first pair is the access that holds now, the second what was ever asked for.
    out[s->text(0)][s->text(1)] = {{column(2), column(3)}, {column(4), column(5)}};
  }
  if (s->failed()) return failure("An authorization query failed");
  return out;
}

// Sets one app's status for several objects, all or none. An earlier status for the same app and
// object is replaced.
Status HDDatabase::setObjectAuthorizations(const std::string& app, const std::map<Uuid, std::int64_t>& statuses) {
  auto transaction = begin();
  if (!transaction) return transaction.error();
  for (const auto& [uuid, status] : statuses) {
    auto s = db_->statement("INSERT OR REPLACE INTO object_authorization (app, uuid, status) VALUES (?,?,?)");
    if (!s.bind(1, app).bind(2, uuid.string()).bind(3, status).run()) return failure("An object authorization was not stored");
  }
  return commit(*transaction);
}

Result<std::map<Uuid, std::int64_t>> HDDatabase::objectAuthorizations(const std::string& app) {
  auto s = db_->prepare("SELECT uuid, status FROM object_authorization WHERE app = ?");
  if (!s) return failure("An object authorization query does not prepare");
  s->bind(1, app);
  std::map<Uuid, std::int64_t> out;
  while (s->row()) {
    // A row whose identifier does not parse is left out, and the rest are still answered.
    if (auto uuid = Uuid::parse(s->text(0))) out[*uuid] = s->integer(1);
  }
  if (s->failed()) return failure("An object authorization query failed");
  return out;
}

Result<std::map<std::string, std::int64_t>> HDDatabase::objectAuthorizationsForObject(const Uuid& object) {
  auto s = db_->prepare("SELECT app, status FROM object_authorization WHERE uuid = ? ORDER BY app");
  if (!s) return failure("An object authorization query does not prepare");
  s->bind(1, object.string());
  std::map<std::string, std::int64_t> out;
  while (s->row()) out[s->text(0)] = s->integer(1);
  if (s->failed()) return failure("An object authorization query failed");
  return out;
}

// Forgets the status of these objects for every app, in one transaction. An object without a
// record deletes no row and is not an error.
Status HDDatabase::resetObjectAuthorizations(const std::vector<Uuid>& objects) {
  auto transaction = begin();
  if (!transaction) return transaction.error();
  for (const Uuid& uuid : objects) {
    if (!db_->statement("DELETE FROM object_authorization WHERE uuid = ?").bind(1, uuid.string()).run())
      return failure("An object authorization was not reset");
  }
  return commit(*transaction);
}

// ---- the user's order of the sources of a type

Result<std::vector<std::string>> HDDatabase::orderedSources(const std::string& type) {
  auto s = db_->prepare("SELECT source FROM source_order WHERE type = ? ORDER BY position");
  if (!s) return failure("A source order query does not prepare");
  s->bind(1, type);
  std::vector<std::string> out;
  while (s->row()) out.push_back(s->text(0));
  if (s->failed()) return failure("A source order query failed");
  return out;
}

// Replaces the whole order of a type. The old rows must go first, as the new positions start from
// 0 again and would clash with them on the primary key. Both steps share a transaction, so a
// failure leaves the old order in place. An empty list removes the order altogether.
Status HDDatabase::setOrderedSources(const std::string& type, const std::vector<std::string>& order) {
  auto transaction = begin();
  if (!transaction) return transaction.error();
  auto drop = db_->prepare("DELETE FROM source_order WHERE type = ?");
  auto put = db_->prepare("INSERT INTO source_order (type, position, source) VALUES (?,?,?)");
  if (!drop || !put) return failure("A source order write does not prepare");
  if (!drop->bind(1, type).run()) return failure("The old source order was not removed");
  std::int64_t position = 0;
  for (const std::string& source : order) {
    put->reset(true);
    if (!put->bind(1, type).bind(2, position++).bind(3, source).run()) return failure("A source order was not stored");
    // The position has already moved on, so this passes the number of sources written so far,
    // starting at 1. The transaction is still open at that point.
    if (sourceOrderWritten) sourceOrderWritten(static_cast<std::size_t>(position));
  }
  if (auto committed = commit(*transaction); !committed) return committed;
  return platform::ok();
}

}  // namespace platform::health
