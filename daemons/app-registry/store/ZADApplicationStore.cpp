/*
 * Keeps the mirrored applications and glances as one folder per record, with in-memory indexes
 * beside them, and changes both through journaled commits. A transaction only queues dictionaries;
 * commitOperations writes them to the journal, runs each through apply on the store's serial
 * queue, and apply calls the mutators, which touch the disk first and the indexes after. Opening
 * uses the same apply path to finish a leftover journal, then load rebuilds the indexes from the
 * folders. Readers take a copy through snapshot on that same queue, so they see the state between
 * commits and not one in progress.
 */
#include "daemons/app-registry/store/ZADApplicationStore.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

namespace appregistry {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;
using platform::Dictionary;
using platform::Status;
using platform::Value;
using platform::appcatalog::ZARApplication;
using platform::appcatalog::ZARGlance;

auto& workspaceLog() { return platform::log::Logger::get("com.orvek.veskappregistry", "workspace"); }

// The codes tell the failures apart: 1 is an identifier refused as a folder name, 2 a folder
// version that could not be set, 3 a queued operation that cannot be carried out, 4 a transaction
// already finished.
platform::Error storeError(std::int64_t code, std::string description) {
  return platform::Error::withDescription("ZADApplicationStoreErrorDomain", code, std::move(description));
}

// A record that is not a dictionary yields an empty name, which matches no folder in allEntities,
// so such a record is skipped on reading.
std::string glanceIdentifier(const Value& record) {
  const Dictionary* d = record.asDictionary();
  return d ? d->get("glanceID").stringValue() : "";
}
// The name comes from the nested infoPlist dictionary. It has to agree with
// ZARApplication::applicationIdentifier(), because the index is keyed by that one and removal uses
// the index key as the folder name.
std::string applicationIdentifier(const Value& record) {
  const Dictionary* d = record.asDictionary();
  const Dictionary* info = d ? d->get("infoPlist").asDictionary() : nullptr;
  return info ? info->get("CFBundleIdentifier").stringValue() : "";
}

}  // namespace

// ---- serializer ----

Status ZADAppSerializer::persistObject(const Value& record, const fs::path& folder) const {
  // The folder must exist already; addEntity creates it. The file is written before the version is
  // set, so a process that dies between the two leaves a new folder without the attribute, which
  // objectAtDirectory still reads as version 1.
  auto archive = platform::archive::KeyedArchiver::archivedDataWithRootValue(record);
  if (!archive.ok()) return archive.error();
  if (auto written = files::writeAtomically(URLForFileInDirectory(folder), *archive, files::DataProtection::None);
      !written.ok()) {
    return written;
  }
  if (!setVersion(1, folder)) return storeError(2, "the folder's version cannot be set: " + folder.string());
  return platform::ok();
}

// Reading can also write: a folder at version 0, meaning no usable attribute, is stamped 1 on the
// way. The result of the stamping is ignored, since the record can be read without it and the next
// read simply tries again. Version 2, say, returns none before the file is opened, and the folder
// stays as it was.
std::optional<Value> ZADAppSerializer::objectAtDirectory(const fs::path& folder) const {
  const std::uint64_t version = versionForApplicationAtURL(folder);
  if (version == 0) {
    (void)setVersion(1, folder);
  } else if (version != 1) {
    return std::nullopt;
  }
  auto bytes = files::readFile(URLForFileInDirectory(folder));
  if (!bytes.ok()) return std::nullopt;
  auto record = platform::archive::KeyedUnarchiver::unarchiveRootValue(*bytes);
  if (!record.ok()) return std::nullopt;
  return std::move(record).value();
}

// Returns 0 for a missing attribute, for any getxattr error and for a value shorter than eight
// bytes: a 4-byte attribute gives n = 4, not 8, so the partly filled number is not used. The value
// is stored in the machine's own byte order.
std::uint64_t ZADAppSerializer::versionForApplicationAtURL(const fs::path& folder) {
  std::uint64_t version = 0;
  const ssize_t n = ::getxattr(folder.c_str(), kVersionAttribute, &version, sizeof version);
  return n == static_cast<ssize_t>(sizeof version) ? version : 0;
}

// The flags argument 0 lets setxattr create the attribute or replace it. On ENOTSUP only version 1
// may report success, because a folder without the attribute will be read back as 1; any other
// number would be lost.
bool ZADAppSerializer::setVersion(std::uint64_t version, const fs::path& folder) {
  if (::setxattr(folder.c_str(), kVersionAttribute, &version, sizeof version, 0) == 0) return true;
  // A file system without user attributes keeps folders at the version their absence means.
  return errno == ENOTSUP && version == 1;
}

// ---- entity store ----

ZADEntityStore::ZADEntityStore(fs::path directory, ZADAppSerializer serializer, IdentifierBlock identifier)
    : directory_(std::move(directory)), serializer_(std::move(serializer)), identifier_(std::move(identifier)) {
  // A failure here is logged and not reported to the caller. The store then lists no records, and
  // addEntity tries again to create the directory together with the entity's folder.
  if (auto made = files::createDirectory(directory_, files::Intermediates::Create); made.ok()) {
    workspaceLog().log("Creating directory at location %{public}@", directory_.string());
  } else {
    workspaceLog().error("Error creating application directory: %{public}@", made.error());
  }
}

std::vector<Value> ZADEntityStore::allEntities() const {
  std::vector<fs::path> folders;
  std::error_code ec;
  // With the error code passed in, a directory that cannot be opened gives an empty range instead
  // of an exception, so the result is an empty list.
  for (const auto& entry : fs::directory_iterator(directory_, ec)) {
    std::error_code typeError;
    if (entry.is_directory(typeError) && !typeError) folders.push_back(entry.path());
  }
  // Directory iteration has no defined order. Sorting makes the order the same at each load, which
  // is what decides the order of standaloneGlances_.
  std::sort(folders.begin(), folders.end());
  std::vector<Value> records;
  for (const auto& folder : folders) {
    auto record = serializer_.objectAtDirectory(folder);
    // A folder must hold the record named after it; anything else was not written here.
    if (record && identifier_(*record) == folder.filename().string()) records.push_back(std::move(*record));
  }
  return records;
}

Status ZADEntityStore::addEntity(const Value& record) const {
  const std::string identifier = identifier_(record);
  // Checked before any path is built: joining "../x" would climb out of the directory, and joining
  // an absolute path such as "/x" would replace the directory altogether.
  if (!platform::appcatalog::isSafeRecordIdentifier(identifier)) {
    return storeError(1, "the identifier \"" + identifier + "\" is not a single path component");
  }
  const fs::path folder = directoryForEntity(identifier);
  // Replacing a record takes the same route as adding one: the folder is kept and its file is
  // rewritten. If persistObject fails, a newly made folder stays behind; without a readable record
  // allEntities passes over it.
  Status status = files::createDirectory(folder, files::Intermediates::Create);
  if (status.ok()) status = serializer_.persistObject(record, folder);
  if (!status.ok()) workspaceLog().error("Error writing entity: %{public}@ - %{public}@", identifier, status.error());
  return status;
}

Status ZADEntityStore::removeEntity(const std::string& identifier) const {
  if (!platform::appcatalog::isSafeRecordIdentifier(identifier)) {
    return storeError(1, "the identifier \"" + identifier + "\" is not a single path component");
  }
  const fs::path folder = directoryForEntity(identifier);
  Status removed = files::removeItem(folder);
  // Treating an absent folder as success lets a removal be repeated without turning into an error.
  if (!removed.ok() && removed.error().code() == files::kErrorNotFound) return platform::ok();
  if (!removed.ok()) {
    workspaceLog().error("Error removing application at directory: %{public}@ - %{public}@", folder.string(),
                         removed.error());
  }
  return removed;
}

// Deletes the whole directory, including plain files that allEntities skips, and creates it again
// empty. For the applications this takes storeMetadata.dat with it. A directory that was already
// missing is just created; any other deletion error returns before the creation.
Status ZADEntityStore::clearStore() const {
  Status removed = files::removeItem(directory_);
  if (!removed.ok() && removed.error().code() != files::kErrorNotFound) {
    workspaceLog().error("Error resetting application directory.  Couldn't delete - %{public}@", removed.error());
    return removed;
  }
  workspaceLog().log("Resetting store directory");
  return files::createDirectory(directory_, files::Intermediates::Create);
}

// ---- store ----

ZADApplicationStore::ZADApplicationStore(Private, fs::path root)
    : root_(std::move(root)),
      queue_(platform::dispatch::Queue::serial("com.orvek.veskappregistry.applicationstore")),
      applicationStore_(root_ / "Applications", ZADAppSerializer::applicationSerializer(), applicationIdentifier),
      glanceStore_(root_ / "Glances", ZADAppSerializer::glanceSerializer(), glanceIdentifier) {}

// open() runs on the store's queue because replaying a journal calls the mutators, which assert
// that queue. The sync call means the caller receives the store only after replay and loading are
// over.
std::shared_ptr<ZADApplicationStore> ZADApplicationStore::initWithURL(const fs::path& root) {
  auto store = std::make_shared<ZADApplicationStore>(Private{}, root);
  store->queue_->sync([&] { store->open(); });
  return store;
}

fs::path ZADApplicationStore::legacyDefaultURL() { return files::devicePath("/var/mobile/Library/VeskAppRegistry"); }

fs::path ZADApplicationStore::defaultURL() { return defaultURL({}); }

// Blocks the calling thread until the registry names a pairing, so it does not belong on the main
// queue. The callback fills a local variable by reference and therefore has to run before the wait
// returns. A pairing path "/p" gives "/p/VeskAppRegistry".
fs::path ZADApplicationStore::defaultURL(const std::function<void()>& notPairedYet) {
  fs::path folder;
  platform::registry::ZRPairedDeviceRegistry::sharedInstance()->waitForPairingStorePathPairingID(
      [&](const std::string& path, const platform::Uuid&) { folder = fs::path(path) / kStoreFolderName; }, notPairedYet);
  return folder;
}

std::string ZADApplicationStore::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return std::string("<ZADApplicationStore ") + address + "; path=" + applicationDirectory().string() + ">";
}

// Example: a journal holds remove a, insert b and metadata 7, and the process died after the
// first. load() finds no folder for a, so the removal does nothing, b is written, 7 is stored and
// the journal is deleted. The closing load() then reads everything from disk once more, whether or
// not there was a journal.
void ZADApplicationStore::open() {
  files::removeAtomicWriteTemporaries(applicationDirectory());
  files::removeAtomicWriteTemporaries(root_);
  const fs::path journal = root_ / kJournalFileName;
  if (files::fileExists(journal)) {
    // A commit was cut short: it runs again to its end (its operations repeat harmlessly).
    auto bytes = files::readFile(journal);
    auto value = bytes.ok() ? platform::archive::KeyedUnarchiver::unarchiveRootValue(*bytes)
                            : platform::Result<Value>(bytes.error());
    // A journal that cannot be read, cannot be unarchived or is not an array ends up as a null
    // pointer here, and all three take the same failure path below. An empty array counts as
    // replayed.
    const platform::Array* operations = value.ok() ? value.value().asArray() : nullptr;
    bool replayed = operations != nullptr;
    if (operations) {
      // The indexes must be filled before the operations run:
      // removeApplicationWithBundleIdentifier does nothing for an identifier it does not find
      // there, so with empty indexes a journaled removal would report success and leave its folder
      // on disk.
      load();
      for (const auto& op : *operations) {
        const Dictionary* d = op.asDictionary();
        if (!d || !apply(*d).ok()) {
          replayed = false;
          break;
        }
      }
    }
    if (replayed) {
      workspaceLog().log("Finished the commit an earlier process left in the journal");
      (void)files::removeItem(journal);
    } else {
      // The mirror may hold part of a session: forget its version so that a full sync follows.
      workspaceLog().error("The commit journal cannot be replayed; the store's version is dropped");
      (void)files::setAsideDamagedFile(journal);
      storeMetadata_ = Dictionary{};
      (void)files::removeItem(applicationDirectory() / kStoreMetadataFileName);
    }
  }
  load();
}

// Everything is cleared first because this also runs on a store already in use, after
// removeAllEntities and after a failed commit. A missing metadata file is not logged and leaves
// the dictionary empty, the state of a mirror with no known version. Records that do not convert
// are left out of the indexes, while their folders stay.
void ZADApplicationStore::load() {
  parentBundleIDToWatchAppMap_.clear();
  bundleIDToApplicationMap_.clear();
  standaloneGlances_.clear();
  storeMetadata_ = Dictionary{};
  auto bytes = files::readFile(applicationDirectory() / kStoreMetadataFileName);
  if (bytes.ok()) {
    auto value = platform::archive::KeyedUnarchiver::unarchiveRootValue(*bytes);
    if (value.ok() && value.value().asDictionary()) {
      storeMetadata_ = *value.value().asDictionary();
    } else {
      workspaceLog().error("Caught exception trying to open store metadata: %{public}@",
                           value.ok() ? std::string("not a dictionary") : value.error().description());
    }
  }
  for (const auto& record : applicationStore_.allEntities()) {
    if (auto app = ZARApplication::fromValue(record)) indexInsert(*app);
  }
  for (const auto& record : glanceStore_.allEntities()) {
    if (auto glance = ZARGlance::fromValue(record)) standaloneGlances_.push_back(std::move(*glance));
  }
}

// Example: an application indexed under parent P arrives again with parent Q. It is erased from
// P's set, added to Q's, and only then is the stored record replaced, since the old record is the
// one place that still names P. With an unchanged parent the erase and insert cancel out.
void ZADApplicationStore::indexInsert(const ZARApplication& application) {
  const std::string identifier = application.applicationIdentifier();
  // A record that moved to another parent leaves its former parent's set.
  if (auto old = bundleIDToApplicationMap_.find(identifier); old != bundleIDToApplicationMap_.end()) {
    if (auto parent = old->second.parentApplicationBundleIdentifier()) parentBundleIDToWatchAppMap_[*parent].erase(identifier);
  }
  if (auto parent = application.parentApplicationBundleIdentifier()) parentBundleIDToWatchAppMap_[*parent].insert(identifier);
  bundleIDToApplicationMap_[identifier] = application;
}

// The parent is read from the record before the record is erased. A parent's set may remain in the
// map empty, which watchAppIDsForParentBundleID reports just like an unknown parent.
void ZADApplicationStore::indexRemove(const std::string& identifier) {
  auto it = bundleIDToApplicationMap_.find(identifier);
  if (it == bundleIDToApplicationMap_.end()) return;
  if (auto parent = it->second.parentApplicationBundleIdentifier()) parentBundleIDToWatchAppMap_[*parent].erase(identifier);
  bundleIDToApplicationMap_.erase(it);
}

// Both stores are cleared even if the first fails, and the glance error is the one returned when
// both do. The stored UUID and sequence number go too, so a transaction must queue its metadata
// after this operation: metadata 7 followed by removeAll ends with no version.
Status ZADApplicationStore::removeAllEntities() {
  queue_->assertCurrent();
  workspaceLog().info("Remove all entities");
  Status glances = glanceStore_.clearStore();
  Status apps = applicationStore_.clearStore();
  // The metadata file lay in the applications folder: what is left in memory follows the disk.
  load();
  if (!glances.ok()) return glances;
  return apps;
}

// The index changes only after the record is on disk, so a refused identifier or a failed write
// leaves the index as it was.
Status ZADApplicationStore::insertApplication(const ZARApplication& application) {
  queue_->assertCurrent();
  Status written = applicationStore_.addEntity(application.toValue());
  if (written.ok()) indexInsert(application);
  return written;
}

Status ZADApplicationStore::removeApplicationWithBundleIdentifier(const std::string& identifier) {
  queue_->assertCurrent();
  // An identifier that is not indexed succeeds without touching the disk.
  if (!bundleIDToApplicationMap_.count(identifier)) return platform::ok();
  Status removed = applicationStore_.removeEntity(identifier);
  if (removed.ok()) indexRemove(identifier);
  return removed;
}

Status ZADApplicationStore::removeApplicationsWithParentApplicationBundleIdentifier(const std::string& parent) {
  queue_->assertCurrent();
  // Works on a copy of the set, because each removal erases its identifier from the original. The
  // first failure ends the loop, and applications removed before it stay removed.
  const std::set<std::string> identifiers = watchAppIDsForParentBundleID(parent);
  for (const auto& identifier : identifiers) {
    if (Status removed = removeApplicationWithBundleIdentifier(identifier); !removed.ok()) return removed;
  }
  return platform::ok();
}

// Glances live in a list, so a repeated glanceID has to replace its entry in place; appending
// would show two glances until the next load, when the single folder would give one.
Status ZADApplicationStore::addStandaloneGlance(const ZARGlance& glance) {
  queue_->assertCurrent();
  Status written = glanceStore_.addEntity(glance.toValue());
  if (!written.ok()) return written;
  // One record per folder, as a restart would read them.
  auto same = std::find_if(standaloneGlances_.begin(), standaloneGlances_.end(),
                           [&](const ZARGlance& g) { return g.glanceID == glance.glanceID; });
  if (same != standaloneGlances_.end()) {
    *same = glance;
  } else {
    standaloneGlances_.push_back(glance);
  }
  return written;
}

// A missing argument keeps the stored value: with UUID U and number 5 stored, passing only 6
// leaves U and 6. Memory changes before the file does; if the write fails, commitOperations
// reloads and drops the metadata, so the new number does not survive in memory.
Status ZADApplicationStore::setSequenceNumber(std::optional<std::uint64_t> sequenceNumber,
                                              std::optional<platform::Uuid> uuid) {
  queue_->assertCurrent();
  if (sequenceNumber) storeMetadata_.set("sequenceNumber", Value(*sequenceNumber));
  if (uuid) storeMetadata_.set("UUID", Value(*uuid));
  return writeMetadata();
}

Status ZADApplicationStore::writeMetadata() {
  workspaceLog().info("Writing store metadata: %@", Value(storeMetadata_));
  auto archive = platform::archive::KeyedArchiver::archivedDataWithRootValue(Value(storeMetadata_));
  // An archiving error and a write error leave through the same status. The file goes into the
  // applications folder, which clearStore recreates for that reason too.
  Status written = archive.ok() ? files::writeAtomically(applicationDirectory() / kStoreMetadataFileName, *archive,
                                                         files::DataProtection::None)
                                : Status(archive.error());
  if (!written.ok()) workspaceLog().error("Couldn't write store metadata: %{public}@", written.error());
  return written;
}

// Neither getter checks the queue or takes a lock, so both are to be called on the store's queue;
// elsewhere, snapshot carries the same two values.
std::optional<platform::Uuid> ZADApplicationStore::UUID() const { return storeMetadata_.get("UUID").asUuid(); }
std::optional<std::uint64_t> ZADApplicationStore::sequenceNumber() const {
  return storeMetadata_.get("sequenceNumber").asUInt64();
}

// Returns the set by value, so the caller can remove applications while iterating over it.
std::set<std::string> ZADApplicationStore::watchAppIDsForParentBundleID(const std::string& parent) const {
  auto it = parentBundleIDToWatchAppMap_.find(parent);
  return it == parentBundleIDToWatchAppMap_.end() ? std::set<std::string>{} : it->second;
}

std::vector<ZARApplication> ZADApplicationStore::allApplicationsIncludingHidden(bool includeHidden) const {
  return snapshot(includeHidden).applications;
}

platform::appcatalog::ZARWorkspaceInfo ZADApplicationStore::snapshot(bool includeHidden) const {
  // A synchronous hop from the serial queue onto itself would never finish, so the assertion comes
  // first.
  queue_->assertNotCurrent();
  platform::appcatalog::ZARWorkspaceInfo info;
  // One block collects all the fields, and a commit also occupies a single block on this serial
  // queue, so the applications always belong to the version reported with them. Applications come
  // out in identifier order from the map; the hidden filter does not apply to glances.
  queue_->sync([&] {
    for (const auto& [identifier, app] : bundleIDToApplicationMap_) {
      if (includeHidden || !app.isHidden()) info.applications.push_back(app);
    }
    info.UUID = UUID();
    info.sequenceNumber = sequenceNumber();
    info.standaloneGlances = standaloneGlances_;
  });
  return info;
}

// ---- commits ----

Status ZADApplicationStore::apply(const Operation& op) {
  // The names and keys here must match what the transaction methods queue. They are also the
  // journal's format on disk: a name that cannot be matched makes open() give up the replay and
  // drop the version.
  const std::string name = op.get("op").stringValue();
  if (name == "removeAll") return removeAllEntities();
  if (name == "insert") {
    auto app = ZARApplication::fromValue(op.get("record"));
    if (!app) return storeError(3, "an application record that does not read back");
    return insertApplication(*app);
  }
  if (name == "remove") return removeApplicationWithBundleIdentifier(op.get("identifier").stringValue());
  if (name == "glance") {
    auto glance = ZARGlance::fromValue(op.get("record"));
    if (!glance || !glance->glanceID) return storeError(3, "a glance record without an identifier");
    return addStandaloneGlance(*glance);
  }
  if (name == "metadata") {
    // Keys the transaction left out read back as none, which setSequenceNumber takes as "keep the
    // stored value".
    return setSequenceNumber(op.get("sequenceNumber").asUInt64(), op.get("UUID").asUuid());
  }
  return storeError(3, "an unknown store operation \"" + name + "\"");
}

// The journal write, the operations and the journal's removal share one block, so commits from
// several threads run one after another. The change notification is posted after that block has
// ended, so a client that reacts by asking for a snapshot is not served a half-applied commit.
Status ZADApplicationStore::commitOperations(const std::vector<Operation>& operations) {
  queue_->assertNotCurrent();
  Status result = platform::ok();
  queue_->sync([&] {
    const fs::path journal = root_ / kJournalFileName;
    platform::Array list;
    for (const auto& op : operations) list.emplace_back(op);
    auto archive = platform::archive::KeyedArchiver::archivedDataWithRootValue(Value(std::move(list)));
    result = archive.ok() ? files::writeAtomically(journal, *archive, files::DataProtection::None)
                          : Status(archive.error());
    // Without a journal no operation may run, since an interruption could then not be finished at
    // the next opening. Returning here leaves the folders and the indexes unchanged.
    if (!result.ok()) {
      workspaceLog().error("The commit journal cannot be written: %{public}@", result.error());
      return;
    }
    for (const auto& op : operations) {
      result = apply(op);
      if (!result.ok()) break;
    }
    // Operations that already ran are not undone. Example: if the first insert is written and the
    // second is refused, the first stays on disk and load() indexes it. The metadata is cleared
    // after load(), which would otherwise read the old version back from the file. The journal
    // goes last, even on failure, so the failed commit is not replayed at the next opening.
    if (!result.ok()) {
      workspaceLog().error("A commit failed on disk: %{public}@; the store is read back and its version dropped",
                           result.error());
      load();
      storeMetadata_ = Dictionary{};
      (void)files::removeItem(applicationDirectory() / kStoreMetadataFileName);
    }
    (void)files::removeItem(journal);
  });
  (void)platform::notify::post(kZARApplicationsChangedNotification);
  return result;
}

// The transaction holds a shared pointer, so the store lives at least as long as it does.
// Beginning one locks nothing: several may be open, and their commits apply in the order they
// reach the queue.
std::shared_ptr<ZADApplicationStoreTransaction> ZADApplicationStore::beginTransaction() {
  return std::make_shared<ZADApplicationStoreTransaction>(shared_from_this());
}

// The block runs on the calling thread, not on the store's queue, so it may take a snapshot, which
// will not show its own queued changes. If the block commits or rolls back itself, the commit here
// finds the transaction finished and returns error 4.
Status ZADApplicationStore::performTransactionWithBlock(const std::function<void(ZADApplicationStoreTransaction&)>& block) {
  queue_->assertNotCurrent();
  auto transaction = beginTransaction();
  block(*transaction);
  return transaction->commit();
}

// ---- transaction ----

void ZADApplicationStoreTransaction::removeAllEntities() {
  if (!finalized_) operations_.push_back(Dictionary{{"op", Value("removeAll")}});
}

// The record is converted to a value at once, so later changes to the caller's object do not reach
// the commit. A bad identifier is not noticed here; it makes commit() fail.
void ZADApplicationStoreTransaction::insertApplication(const ZARApplication& application) {
  if (!finalized_) operations_.push_back(Dictionary{{"op", Value("insert")}, {"record", application.toValue()}});
}

void ZADApplicationStoreTransaction::removeApplicationWithBundleIdentifier(const std::string& identifier) {
  if (!finalized_) operations_.push_back(Dictionary{{"op", Value("remove")}, {"identifier", Value(identifier)}});
}

// With both arguments absent an operation is still queued; it rewrites the metadata file with the
// values already stored.
void ZADApplicationStoreTransaction::setSequenceNumber(std::optional<std::uint64_t> sequenceNumber,
                                                       std::optional<platform::Uuid> uuid) {
  if (finalized_) return;
  Dictionary op{{"op", Value("metadata")}};
  if (sequenceNumber) op.set("sequenceNumber", Value(*sequenceNumber));
  if (uuid) op.set("UUID", Value(*uuid));
  operations_.push_back(std::move(op));
}

void ZADApplicationStoreTransaction::addStandaloneGlance(const ZARGlance& glance) {
  if (!finalized_) operations_.push_back(Dictionary{{"op", Value("glance")}, {"record", glance.toValue()}});
}

Status ZADApplicationStoreTransaction::commit() {
  if (finalized_) return storeError(4, "the transaction was already finished");
  // Set before the store is called, so a commit that fails cannot be tried again on this object;
  // the caller has to begin a new transaction. The flag has no lock, so a transaction belongs to
  // one thread at a time.
  finalized_ = true;
  auto operations = std::move(operations_);
  operations_.clear();
  return store_->commitOperations(operations);
}

void ZADApplicationStoreTransaction::rollback() {
  if (finalized_) return;
  finalized_ = true;
  operations_.clear();
}

}  // namespace appregistry
