// The phone's mirror of the wrist device's app registry: one folder per application and
// per standalone glance under the pairing's store folder, the registry's identity (UUID)
// and version (sequence number), and the in-memory indexes over them.
//
//   R/Applications/storeMetadata.dat            keyed archive {"UUID", "sequenceNumber"}
//   R/Applications/<applicationIdentifier>/Application.dat
//   R/Glances/<glanceID>/Glance.dat
//   R/Transaction.journal                       a commit in progress (see below)
//
// Contract:
// - Every mutation runs on the store's queue ("com.orvek.veskappregistry.applicationstore")
//   and checks that it does; readers (snapshot) hop there synchronously and must not be
//   called from it.
// - Changes reach the store only through a transaction, all at once at commit. Before its
//   operations run, the commit writes them to the journal (atomically); the journal goes
//   once they all ran. A process that dies in the middle replays the journal when the store
//   opens again, so the store holds the state before a commit or the whole of it, never
//   half of it.
// - A commit whose disk step fails answers the error. The indexes then are read back from
//   the disk (they never claim what the disk lacks) and the metadata is dropped, so the
//   next reunion resyncs everything instead of trusting a half-written mirror.
// - Identifiers name folders: an application or glance whose identifier is not a single
//   path component is refused (the commit fails) and nothing outside the store is touched.
// - Every commit that ran posts "ZARApplicationsChangedNotification"; a rollback posts
//   nothing and changes nothing.
// - Files are written atomically, with no data protection, so they can be read while the
//   phone is locked. Entity folders carry the extended attribute "version" (uint64, 1); a
//   folder without it counts as version 1, one of another version is skipped and kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/appcatalog/ZARApplication.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace appregistry {

inline constexpr const char* kStoreFolderName = "VeskAppRegistry";
inline constexpr const char* kStoreMetadataFileName = "storeMetadata.dat";
inline constexpr const char* kJournalFileName = "Transaction.journal";
inline constexpr const char* kVersionAttribute = "user.version";
inline constexpr const char* kZARApplicationsChangedNotification = "ZARApplicationsChangedNotification";

// Reads and writes one record file in an entity folder, with the folder's version.
class ZADAppSerializer {
 public:
  static ZADAppSerializer applicationSerializer() { return ZADAppSerializer("Application.dat"); }
  static ZADAppSerializer glanceSerializer() { return ZADAppSerializer("Glance.dat"); }
  explicit ZADAppSerializer(std::string fileName) : fileName_(std::move(fileName)) {}

  const std::string& fileName() const { return fileName_; }
  std::filesystem::path URLForFileInDirectory(const std::filesystem::path& folder) const { return folder / fileName_; }
  // Archives the record into folder/fileName and marks the folder version 1.
  platform::Status persistObject(const platform::Value& record, const std::filesystem::path& folder) const;
  // The record, or none for a missing or unreadable file or a folder of another version.
  std::optional<platform::Value> objectAtDirectory(const std::filesystem::path& folder) const;
  static std::uint64_t versionForApplicationAtURL(const std::filesystem::path& folder);
  static bool setVersion(std::uint64_t version, const std::filesystem::path& folder);

 private:
  std::string fileName_;
};

// A folder of entity folders, one per record, named by the record's identifier.
class ZADEntityStore {
 public:
  using IdentifierBlock = std::function<std::string(const platform::Value& record)>;
  ZADEntityStore(std::filesystem::path directory, ZADAppSerializer serializer, IdentifierBlock identifier);

  const std::filesystem::path& directory() const { return directory_; }
  std::filesystem::path directoryForEntity(const std::string& identifier) const { return directory_ / identifier; }
  // The records of every readable entity folder, in name order; plain files are skipped.
  std::vector<platform::Value> allEntities() const;
  platform::Status addEntity(const platform::Value& record) const;
  // A folder that is already gone counts as removed.
  platform::Status removeEntity(const std::string& identifier) const;
  platform::Status clearStore() const;

 private:
  std::filesystem::path directory_;
  ZADAppSerializer serializer_;
  IdentifierBlock identifier_;
};

class ZADApplicationStoreTransaction;

class ZADApplicationStore : public std::enable_shared_from_this<ZADApplicationStore> {
 public:
  // Opens the store at root R (created when missing), replaying an unfinished commit.
  static std::shared_ptr<ZADApplicationStore> initWithURL(const std::filesystem::path& root);
  // "<library>/VeskAppRegistry" directly in the user's library folder.
  static std::filesystem::path legacyDefaultURL();
  // The active pairing's store folder followed by VeskAppRegistry; waits for the pairing.
  static std::filesystem::path defaultURL();
  // The same; `notPairedYet` runs once, when the registry first answers that no watch is
  // paired.
  static std::filesystem::path defaultURL(const std::function<void()>& notPairedYet);

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path applicationDirectory() const { return root_ / "Applications"; }

  // ---- store queue only ----
  platform::Status removeAllEntities();
  platform::Status insertApplication(const platform::appcatalog::ZARApplication& application);
  platform::Status removeApplicationWithBundleIdentifier(const std::string& identifier);
  platform::Status removeApplicationsWithParentApplicationBundleIdentifier(const std::string& parent);
  platform::Status addStandaloneGlance(const platform::appcatalog::ZARGlance& glance);
  platform::Status setSequenceNumber(std::optional<std::uint64_t> sequenceNumber, std::optional<platform::Uuid> uuid);
  std::optional<platform::Uuid> UUID() const;
  std::optional<std::uint64_t> sequenceNumber() const;
  std::set<std::string> watchAppIDsForParentBundleID(const std::string& parent) const;

  // ---- any queue but the store's ----
  platform::appcatalog::ZARWorkspaceInfo snapshot(bool includeHidden) const;
  std::vector<platform::appcatalog::ZARApplication> allApplicationsIncludingHidden(bool includeHidden) const;

  std::shared_ptr<ZADApplicationStoreTransaction> beginTransaction();
  // Begins a transaction, hands it to the block and commits it.
  platform::Status performTransactionWithBlock(const std::function<void(ZADApplicationStoreTransaction&)>& block);

  // "<ZADApplicationStore 0x...; path=...>"
  std::string description() const;

  struct Private {};
  ZADApplicationStore(Private, std::filesystem::path root);

 private:
  friend class ZADApplicationStoreTransaction;
  using Operation = platform::Dictionary;  // {"op": name, ...}

  void open();
  void load();
  platform::Status writeMetadata();
  platform::Status apply(const Operation& op);
  platform::Status commitOperations(const std::vector<Operation>& operations);
  void indexInsert(const platform::appcatalog::ZARApplication& application);
  void indexRemove(const std::string& identifier);

  const std::filesystem::path root_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  ZADEntityStore applicationStore_;
  ZADEntityStore glanceStore_;
  platform::Dictionary storeMetadata_;
  std::map<std::string, std::set<std::string>> parentBundleIDToWatchAppMap_;
  std::map<std::string, platform::appcatalog::ZARApplication> bundleIDToApplicationMap_;
  std::vector<platform::appcatalog::ZARGlance> standaloneGlances_;
};

// Collects a sync session's changes; nothing reaches the store before commit.
class ZADApplicationStoreTransaction {
 public:
  explicit ZADApplicationStoreTransaction(std::shared_ptr<ZADApplicationStore> store) : store_(std::move(store)) {}

  void removeAllEntities();
  void insertApplication(const platform::appcatalog::ZARApplication& application);
  void removeApplicationWithBundleIdentifier(const std::string& identifier);
  void setSequenceNumber(std::optional<std::uint64_t> sequenceNumber, std::optional<platform::Uuid> uuid);
  void addStandaloneGlance(const platform::appcatalog::ZARGlance& glance);

  // Runs every queued operation in order on the store queue (not to be called there). A
  // second commit, or one after rollback, fails without touching the store.
  [[nodiscard]] platform::Status commit();
  // Drops every queued operation; later calls do nothing.
  void rollback();
  bool isFinalized() const { return finalized_; }
  std::size_t operationCount() const { return operations_.size(); }

 private:
  std::shared_ptr<ZADApplicationStore> store_;
  std::vector<platform::Dictionary> operations_;
  bool finalized_ = false;
};

}  // namespace appregistry
