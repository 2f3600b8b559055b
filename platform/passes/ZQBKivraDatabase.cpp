#include "platform/passes/ZQBKivraDatabase.h"

#include <sqlite3.h>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/Sqlite.h"
#include "platform/log/Log.h"
#include "platform/passes/ZQBProtoRecords.h"

namespace platform::passes {

namespace fs = std::filesystem;

namespace {

auto& dbLog() { return log::Logger::get("com.orvek.passes", "kivra"); }

constexpr const char* kDatabaseErrorDomain = "com.orvek.passes.kivra";

// The error's code is SQLite's own result code, as callers have always seen it.
Error dbError(const sqlite::Database& db, const std::string& what) {
  return Error::withDescription(kDatabaseErrorDomain, sqlite3_errcode(db.handle()), db.error(what).localizedDescription());
}

// An empty blob is kept as NULL, as the mirror has always held it.
sqlite::Statement& bindBlob(sqlite::Statement& s, int index, const Data& value) {
  return value.empty() ? s.bind(index, nullptr) : s.bind(index, value);
}

// Texts are read up to their first NUL, as they are written.
std::string columnText(const sqlite::Statement& s, int column) { return std::string(s.text(column).c_str()); }

// A stored transaction that no longer reads is reported and left out.
std::optional<ZQBPaymentTransaction> transactionFromRecord(const Data& record, const std::string& identifier) {
  auto value = plist::decode(record);
  const Dictionary* dictionary = value.ok() ? value->asDictionary() : nullptr;
  auto transaction = dictionary ? ZQBPaymentTransaction::fromDictionary(*dictionary)
                                : Result<ZQBPaymentTransaction>(Error::withDescription(kDatabaseErrorDomain, 3, "not a record"));
  if (!transaction.ok()) {
    dbLog().error("Error: Skipping stored transaction %@, which does not read: %@", identifier, transaction.error());
    return std::nullopt;
  }
  return *transaction;
}

bool hasColumn(sqlite::Database& db, const char* column) {
  auto s = db.statement("SELECT name FROM pragma_table_info('passes')");
  while (s.row()) {
    if (columnText(s, 0) == column) return true;
  }
  return false;
}

// The hash versions whose complete hashes each row keeps; others are worked out from the
// archive when asked for.
const char* hashColumn(std::uint32_t version) {
  switch (version) {
    case 1: return "hash_v1";
    case 2: return "hash_v2";
    default: return nullptr;
  }
}

Result<std::unique_ptr<sqlite::Database>> openChecked(const fs::path& file) {
  // Every call on the connection holds the mirror's own lock, so SQLite's would guard nothing more.
  auto db = sqlite::Database::open(file, {.busyTimeoutMilliseconds = 5000});
  if (!db) return Error::withDescription(kDatabaseErrorDomain, 1, "Cannot open " + file.string() + ": " + db.error().localizedDescription());
  const char* schema =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE IF NOT EXISTS passes (unique_id TEXT PRIMARY KEY NOT NULL, archive BLOB NOT NULL,"
      " hash_v1 BLOB, hash_v2 BLOB);"
      "CREATE TABLE IF NOT EXISTS transactions (identifier TEXT PRIMARY KEY NOT NULL, unique_id TEXT NOT NULL,"
      " credential_type INTEGER NOT NULL, date REAL NOT NULL, record BLOB NOT NULL);"
      "CREATE INDEX IF NOT EXISTS transactions_by_pass ON transactions (unique_id, date);"
      "CREATE TABLE IF NOT EXISTS applet_states (unique_id TEXT PRIMARY KEY NOT NULL, state TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS removed_transactions (identifier TEXT PRIMARY KEY NOT NULL, unique_id TEXT NOT NULL);"
      "SELECT count(*) FROM passes;";
  Status readable = (*db)->exec(schema);
  // A mirror from before the stored hashes gets their columns; its rows' hashes are
  // worked out from their archives when first asked for, and kept.
  for (const char* column : {"hash_v1", "hash_v2"}) {
    if (!readable || hasColumn(**db, column)) continue;
    readable = (*db)->exec(std::string("ALTER TABLE passes ADD COLUMN ") + column + " BLOB");
  }
  if (!readable) {
    return Error::withDescription(kDatabaseErrorDomain, 2,
                                  "The pass mirror at " + file.string() + " is damaged: " + readable.error().localizedDescription());
  }
  return db;
}

}  // namespace

fs::path ZQBHomeDirectoryPath() { return files::devicePath(ZQBHomeDirectoryPhonePath); }

Result<std::shared_ptr<ZQBKivraDatabase>> ZQBKivraDatabase::open() { return openAt(ZQBHomeDirectoryPath() / "Kivra.sqlite"); }

Result<std::shared_ptr<ZQBKivraDatabase>> ZQBKivraDatabase::openAt(const fs::path& file) {
  if (auto made = files::createDirectory(file.parent_path(), files::Intermediates::Create); !made.ok()) return made.error();
  auto db = openChecked(file);
  if (!db.ok()) {
    dbLog().error("Error: %@; setting it aside and starting an empty mirror", db.error());
    auto aside = files::setAsideDamagedFile(file);
    if (!aside.ok()) return aside.error();
    std::error_code ec;
    fs::remove(file.string() + "-wal", ec);
    fs::remove(file.string() + "-shm", ec);
    db = openChecked(file);
    if (!db.ok()) return db.error();
  }
  return std::make_shared<ZQBKivraDatabase>(Private{}, std::move(*db));
}

ZQBKivraDatabase::~ZQBKivraDatabase() = default;

Status ZQBKivraDatabase::finishTransaction(Status result) const {
  if (result.ok()) result = exec("COMMIT");
  if (!result.ok()) (void)exec("ROLLBACK");
  return result;
}

Status ZQBKivraDatabase::exec(const char* sql) const {
  if (!db_->exec(sql)) return dbError(*db_, sql);
  return ok();
}

Status ZQBKivraDatabase::insert(const ZQBPass& pass) {
  auto s = db_->statement("INSERT OR REPLACE INTO passes (unique_id, archive, hash_v1, hash_v2) VALUES (?1, ?2, ?3, ?4)");
  if (!s.handle()) return dbError(*db_, "prepare");
  // A pass without a complete hash would count in no library hash: it is not mirrored.
  if (!pass.hasManifest()) return Error::withDescription(kZQBPassErrorDomain, kZQBPassErrorDamaged, "The pass " + pass.uniqueID() + " has no complete hash");
  const Data archive = pass.archive();
  const Data v1 = *pass.completeHashForVersion(1);
  const Data v2 = *pass.completeHashForVersion(2);
  s.bind(1, pass.uniqueID().c_str());
  bindBlob(s, 2, archive);
  bindBlob(s, 3, v1);
  bindBlob(s, 4, v2);
  if (!s.run()) return dbError(*db_, "save " + pass.uniqueID());
  return ok();
}

Status ZQBKivraDatabase::savePass(const ZQBPass& pass) {
  std::lock_guard lock(mutex_);
  return insert(pass);
}

Result<bool> ZQBKivraDatabase::removePassWithUniqueID(const std::string& uniqueID) {
  std::lock_guard lock(mutex_);
  // The card's payments and applet state go with it, in the same transaction: a card added
  // again under its ID starts with none, and a kill leaves the card whole or gone whole.
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun.ok()) return begun.error();
  bool existed = false;
  Status result = ok();
  const char* statements[] = {"DELETE FROM passes WHERE unique_id = ?1", "DELETE FROM transactions WHERE unique_id = ?1",
                              "DELETE FROM applet_states WHERE unique_id = ?1",
                              "DELETE FROM removed_transactions WHERE unique_id = ?1"};
  for (const char* sql : statements) {
    auto s = db_->statement(sql);
    if (!s.handle()) {
      result = dbError(*db_, "prepare");
      break;
    }
    s.bind(1, uniqueID.c_str());
    if (!s.run()) {
      result = dbError(*db_, "remove " + uniqueID);
      break;
    }
    // Whether the pass was there, not whether it had payments.
    if (sql == statements[0]) existed = db_->changes() > 0;
  }
  if (auto finished = finishTransaction(result); !finished.ok()) return finished.error();
  return existed;
}

std::shared_ptr<ZQBPass> ZQBKivraDatabase::passForUniqueID(const std::string& uniqueID) const {
  std::lock_guard lock(mutex_);
  auto s = db_->statement("SELECT archive FROM passes WHERE unique_id = ?1");
  if (!s.handle()) return nullptr;
  s.bind(1, uniqueID.c_str());
  if (!s.row()) return nullptr;
  auto pass = ZQBPass::unarchive(s.blob(0));
  if (!pass.ok()) {
    dbLog().error("Error: The mirrored pass %{public}@ does not read: %@", uniqueID, pass.error());
    return nullptr;
  }
  return *pass;
}

std::optional<Data> ZQBKivraDatabase::archiveForUniqueID(const std::string& uniqueID) const {
  std::lock_guard lock(mutex_);
  auto s = db_->statement("SELECT archive FROM passes WHERE unique_id = ?1");
  if (!s.handle()) return std::nullopt;
  s.bind(1, uniqueID.c_str());
  if (!s.row()) return std::nullopt;
  return s.blob(0);
}

std::vector<std::string> ZQBKivraDatabase::uniqueIDs() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  auto s = db_->statement("SELECT unique_id FROM passes ORDER BY unique_id");
  while (s.row()) out.emplace_back(columnText(s, 0));
  return out;
}

std::map<std::string, Data> ZQBKivraDatabase::archivesForUniqueIDs(const std::set<std::string>& uniqueIDs) const {
  std::lock_guard lock(mutex_);
  std::map<std::string, Data> out;
  auto s = db_->statement("SELECT unique_id, archive FROM passes ORDER BY unique_id");
  while (s.row()) {
    std::string id = columnText(s, 0);
    if (uniqueIDs.count(id)) out.emplace(std::move(id), s.blob(1));
  }
  return out;
}

std::map<std::string, Data> ZQBKivraDatabase::manifestHashesForBrelixMajorVersion(std::uint32_t version) const {
  std::lock_guard lock(mutex_);
  std::map<std::string, Data> out;
  const char* column = hashColumn(version);
  // The kept hash when the row has one; else the archive, read and checked.
  const std::string query = std::string("SELECT unique_id, ") + (column ? column : "NULL") +
                            ", CASE WHEN " + (column ? column : "NULL") + " IS NULL THEN archive END FROM passes ORDER BY unique_id";
  std::vector<std::pair<std::string, ZQBPass*>> toKeep;
  std::vector<std::shared_ptr<ZQBPass>> read;
  {
    auto s = db_->statement(query);
    while (s.row()) {
      const std::string id = columnText(s, 0);
      if (!s.isNull(1)) {
        out.emplace(id, s.blob(1));
        continue;
      }
      auto pass = ZQBPass::unarchive(s.blob(2));
      if (!pass.ok()) {
        dbLog().error("Error: The mirrored pass %{public}@ does not read: %@", id, pass.error());
        continue;
      }
      out.emplace(id, (*pass)->completeHashForVersion(version).value_or(Data{}));
      read.push_back(*pass);
      toKeep.emplace_back(id, read.back().get());
    }
  }
  // Rows from before the kept hashes get theirs now, so the next read need not unarchive.
  for (const auto& [id, pass] : toKeep) {
    auto update = db_->statement("UPDATE passes SET hash_v1 = ?1, hash_v2 = ?2 WHERE unique_id = ?3");
    if (!update.handle()) break;
    const Data v1 = pass->completeHashForVersion(1).value_or(Data{});
    const Data v2 = pass->completeHashForVersion(2).value_or(Data{});
    bindBlob(update, 1, v1);
    bindBlob(update, 2, v2);
    update.bind(3, id.c_str());
    if (!update.run()) dbLog().error("Error: Cannot keep the hashes of %{public}@", id);
  }
  return out;
}

std::optional<Data> ZQBKivraDatabase::libraryHashForBrelixMajorVersion(std::uint32_t version) const {
  auto hashes = manifestHashesForBrelixMajorVersion(version);
  return ZQBLibraryHash(std::vector<std::pair<std::string, Data>>(hashes.begin(), hashes.end()));
}

Status ZQBKivraDatabase::rebuildDatabaseWithPasses(const std::vector<std::shared_ptr<ZQBPass>>& passes) {
  std::lock_guard lock(mutex_);
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun.ok()) return begun;
  Status result = exec("DELETE FROM passes");
  for (const auto& pass : passes) {
    if (!result.ok()) break;
    result = insert(*pass);
  }
  return finishTransaction(result);
}

Status ZQBKivraDatabase::setFelicaTransitAppletState(const std::optional<std::string>& state,
                                                     const std::string& uniqueID) {
  std::lock_guard lock(mutex_);
  auto s = db_->statement(state ? "INSERT OR REPLACE INTO applet_states (unique_id, state) VALUES (?1, ?2)"
                         : "DELETE FROM applet_states WHERE unique_id = ?1");
  if (!s.handle()) return dbError(*db_, "prepare");
  s.bind(1, uniqueID.c_str());
  if (state) s.bind(2, state->c_str());
  if (!s.run()) return dbError(*db_, "applet state of " + uniqueID);
  return ok();
}

std::optional<std::string> ZQBKivraDatabase::felicaTransitAppletStateForPassWithUniqueID(const std::string& uniqueID) const {
  std::lock_guard lock(mutex_);
  auto s = db_->statement("SELECT state FROM applet_states WHERE unique_id = ?1");
  if (!s.handle()) return std::nullopt;
  s.bind(1, uniqueID.c_str());
  if (!s.row()) return std::nullopt;
  return columnText(s, 0);
}

std::optional<ZQBPaymentTransaction> ZQBKivraDatabase::transactionWithIdentifier(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  auto s = db_->statement("SELECT record FROM transactions WHERE identifier = ?1");
  if (!s.handle()) return std::nullopt;
  s.bind(1, identifier.c_str());
  if (!s.row()) return std::nullopt;
  return transactionFromRecord(s.blob(0), identifier);
}

Status ZQBKivraDatabase::saveTransaction(const ZQBPaymentTransaction& transaction, const std::string& uniqueID,
                                         std::int64_t paymentCredentialType) {
  auto record = plist::encode(Value(transaction.dictionary()), plist::Format::Binary);
  if (!record.ok()) return record.error();
  std::lock_guard lock(mutex_);
  auto s = db_->statement("INSERT OR REPLACE INTO transactions (identifier, unique_id, credential_type, date, record)"
              " VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!s.handle()) return dbError(*db_, "prepare");
  s.bind(1, transaction.identifier.c_str());
  s.bind(2, uniqueID.c_str());
  s.bind(3, paymentCredentialType);
  s.bind(4, transaction.date);
  bindBlob(s, 5, *record);
  if (!s.run()) return dbError(*db_, "save transaction " + transaction.identifier);
  return ok();
}

std::optional<std::string> ZQBKivraDatabase::passUniqueIDForTransactionWithIdentifier(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  auto s = db_->statement("SELECT unique_id FROM transactions WHERE identifier = ?1");
  if (!s.handle()) return std::nullopt;
  s.bind(1, identifier.c_str());
  if (!s.row()) return std::nullopt;
  return columnText(s, 0);
}

Result<bool> ZQBKivraDatabase::removeTransactionWithIdentifier(const std::string& identifier, const std::string& uniqueID) {
  std::lock_guard lock(mutex_);
  // The removal is kept with it, in one transaction: a late report of the payment (one
  // answered before the wrist device heard of the removal) does not bring it back.
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun.ok()) return begun.error();
  bool removed = false;
  Status result = ok();
  {
    auto s = db_->statement("DELETE FROM transactions WHERE identifier = ?1 AND unique_id = ?2");
    if (!s.handle()) {
      result = dbError(*db_, "prepare");
    } else {
      s.bind(1, identifier.c_str());
      s.bind(2, uniqueID.c_str());
      if (!s.run()) result = dbError(*db_, "remove transaction " + identifier);
      removed = result.ok() && db_->changes() > 0;
    }
  }
  if (removed) {
    auto s = db_->statement("INSERT OR REPLACE INTO removed_transactions (identifier, unique_id) VALUES (?1, ?2)");
    if (!s.handle()) {
      result = dbError(*db_, "prepare");
    } else {
      s.bind(1, identifier.c_str());
      s.bind(2, uniqueID.c_str());
      if (!s.run()) result = dbError(*db_, "keep the removal of " + identifier);
    }
  }
  if (auto finished = finishTransaction(result); !finished.ok()) return finished.error();
  return removed;
}

bool ZQBKivraDatabase::wasTransactionRemoved(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  auto s = db_->statement("SELECT 1 FROM removed_transactions WHERE identifier = ?1");
  if (!s.handle()) return false;
  s.bind(1, identifier.c_str());
  return s.row();
}

std::vector<ZQBPaymentTransaction> ZQBKivraDatabase::transactionsForPassWithUniqueID(
    const std::string& uniqueID, std::optional<std::size_t> limit) const {
  std::lock_guard lock(mutex_);
  std::vector<ZQBPaymentTransaction> transactions;
  auto s = db_->statement("SELECT identifier, record FROM transactions WHERE unique_id = ?1 ORDER BY date DESC, identifier LIMIT ?2");
  if (!s.handle()) return transactions;
  s.bind(1, uniqueID.c_str());
  s.bind(2, limit ? static_cast<std::int64_t>(*limit) : std::int64_t{-1});
  while (s.row()) {
    if (auto transaction = transactionFromRecord(s.blob(1), columnText(s, 0))) {
      transactions.push_back(std::move(*transaction));
    }
  }
  return transactions;
}

}  // namespace platform::passes
