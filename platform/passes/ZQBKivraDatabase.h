// The phone's mirror of the passes on the wrist device: one SQLite file under the agent's
// home directory, holding each pass's archive and manifest.
//
// Contract:
// - Each operation is one SQLite transaction, so a process killed at any moment leaves
//   every pass as it was before or after the operation; rebuildDatabaseWithPasses is one
//   transaction too.
// - Beside the passes it keeps what the wrist device's secure element reports of them: the
//   payments made with its cards (one row per transaction identifier, so a payment reported
//   again replaces itself) and each transit applet's state. A rebuild of the passes leaves
//   both alone; removing a pass removes its payments and applet state with it, in the
//   same transaction.
// - A file that does not open as this database is set aside (files::setAsideDamagedFile)
//   with a logged error and a new empty one is made: the mirror is rebuilt from the
//   library by the next sync, nothing of the phone's library is lost.
// - Hashes follow the complete-hash version asked for: the manifest hash of a pass is its
//   complete hash of that version, the library hash is ZQBLibraryHash over them. Each row
//   keeps its complete hashes of versions 1 and 2, worked out from the pass as saved, so
//   reading hashes reads no archive.
// - A stored row whose archive no longer reads is reported and skipped, never returned.
// - Thread-safe; changes post ZQBKivraDatabaseChangedNotificationName in process through
//   the callback set with setChangeHandler.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Sqlite.h"
#include "platform/passes/ZQBPass.h"
#include "platform/passes/ZQBRemoteAdminRecords.h"

namespace platform::passes {

inline constexpr const char* ZQBHomeDirectoryPhonePath = "/var/mobile/Library/VeskQuenby";
std::filesystem::path ZQBHomeDirectoryPath();

class ZQBKivraDatabase {
 public:
  // The database at ZQBHomeDirectoryPath()/Kivra.sqlite.
  static Result<std::shared_ptr<ZQBKivraDatabase>> open();
  static Result<std::shared_ptr<ZQBKivraDatabase>> openAt(const std::filesystem::path& file);
  ~ZQBKivraDatabase();

  Status savePass(const ZQBPass& pass);
  // False when there was no such pass (its payments and applet state go all the same).
  Result<bool> removePassWithUniqueID(const std::string& uniqueID);
  std::shared_ptr<ZQBPass> passForUniqueID(const std::string& uniqueID) const;
  // The pass's stored archive as it is (what ZQBPass::archive() gave when it was saved),
  // without reading it back: for sending a pass on unchanged.
  std::optional<Data> archiveForUniqueID(const std::string& uniqueID) const;
  // The stored archives of those of these passes the mirror holds, in one read.
  std::map<std::string, Data> archivesForUniqueIDs(const std::set<std::string>& uniqueIDs) const;
  std::vector<std::string> uniqueIDs() const;
  std::map<std::string, Data> manifestHashesForBrelixMajorVersion(std::uint32_t version) const;
  std::optional<Data> libraryHashForBrelixMajorVersion(std::uint32_t version) const;
  Status rebuildDatabaseWithPasses(const std::vector<std::shared_ptr<ZQBPass>>& passes);

  // The state of the pass's transit applet; none forgets it.
  Status setFelicaTransitAppletState(const std::optional<std::string>& state, const std::string& uniqueID);
  std::optional<std::string> felicaTransitAppletStateForPassWithUniqueID(const std::string& uniqueID) const;
  std::optional<ZQBPaymentTransaction> transactionWithIdentifier(const std::string& identifier) const;
  Status saveTransaction(const ZQBPaymentTransaction& transaction, const std::string& uniqueID,
                         std::int64_t paymentCredentialType);
  std::optional<std::string> passUniqueIDForTransactionWithIdentifier(const std::string& identifier) const;
  // False when the pass held no such transaction. A removed payment is remembered (until
  // its card leaves the mirror), so a late report of it can be told from a new one.
  Result<bool> removeTransactionWithIdentifier(const std::string& identifier, const std::string& uniqueID);
  bool wasTransactionRemoved(const std::string& identifier) const;
  // The pass's transactions, the latest first; at most `limit` of them when one is given.
  std::vector<ZQBPaymentTransaction> transactionsForPassWithUniqueID(const std::string& uniqueID,
                                                                      std::optional<std::size_t> limit = std::nullopt) const;

  struct Private {};
  ZQBKivraDatabase(Private, std::unique_ptr<sqlite::Database> db) : db_(std::move(db)) {}

 private:
  Status exec(const char* sql) const;
  // Ends the transaction a BEGIN opened: committed when `result` is good, else (or when the
  // commit fails) rolled back, with the error.
  Status finishTransaction(Status result) const;
  Status insert(const ZQBPass& pass);
  mutable std::mutex mutex_;
  std::unique_ptr<sqlite::Database> db_;
};

}  // namespace platform::passes
