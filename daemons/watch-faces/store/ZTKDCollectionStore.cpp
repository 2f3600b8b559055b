/*
 * Keeps one face collection in memory and on disk, and tells observers of changes under rising
 * sequence ids. A mutator queues a block on the store's serial queue; the block changes the
 * manifest, faces or selection, journals the files and takes an id, and notify commits before
 * putting the calls on a second queue for observers. The id is also written beside what changed,
 * so a returning observer can be sent what it missed, or the whole collection when that cannot be
 * told. Methods whose names start with queue expect to run on the store queue, except while open()
 * prepares a store nobody else holds yet.
 */
#include "daemons/watch-faces/store/ZTKDCollectionStore.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "daemons/watch-faces/store/ZTKDSequenceId.h"
#include "daemons/watch-faces/store/ZTKDWriteJournal.h"
#include "daemons/watch-faces/support/ZTKDTransactions.h"
#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/PropertyList.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/log/Log.h"
#include "platform/watchface/ZTKNames.h"

namespace hostrand {
namespace {

namespace fs = std::filesystem;
using platform::Data;
using platform::Value;
using platform::watchface::ZTKLoggingObjectForDomain;

auto& storeLog() { return ZTKLoggingObjectForDomain(8); }
auto& filesLog() { return ZTKLoggingObjectForDomain(10); }

constexpr auto kProtection = platform::files::DataProtection::CompleteUntilFirstUserAuthentication;
constexpr const char* kLibrary = platform::watchface::ZTKCollectionIdentifierLibraryFaces;

// Directory work of every store of the process, one at a time.
platform::dispatch::Queue& creationQueue() {
  // Allocated once and not freed, so no static destructor can take the queue away from a thread
  // that still uses it while the process exits.
  static auto* queue = new std::shared_ptr<platform::dispatch::Queue>(
      platform::dispatch::Queue::serial("com.orvek.ztkd.collectionstorecreation"));
  return **queue;
}

std::optional<std::string> readText(const fs::path& path) {
  auto data = platform::files::readFile(path);
  if (!data.ok()) return std::nullopt;
  return std::string(data.value().begin(), data.value().end());
}

// A folder that is missing or cannot be read gives the names found so far, possibly none, with no
// exception. The names are sorted because directory iteration has no defined order.
std::vector<std::string> listNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Swaps rather than rotates: with the library third in A, B, library, Z the result is library, B,
// A, Z. The other names may therefore lose their sorted order.
void libraryFirst(std::vector<std::string>& names) {
  auto it = std::find(names.begin(), names.end(), kLibrary);
  if (it != names.end() && it != names.begin()) std::iter_swap(names.begin(), it);
}

// An acknowledgement that counts once, however often it is called.
ZTKDAcknowledge once(std::function<void()> block) {
  // The flag is shared by all copies of the returned function, and the atomic exchange lets one
  // caller through even when two threads acknowledge at the same moment. An empty block is
  // accepted and does nothing.
  auto called = std::make_shared<std::atomic<bool>>(false);
  return [called, block = std::move(block)] {
    if (called->exchange(true)) return;
    if (block) block();
  };
}

// Waits for several acknowledgements, then runs its completion once.
class AckGroup : public std::enable_shared_from_this<AckGroup> {
 public:
  explicit AckGroup(std::function<void()> done) : done_(std::move(done)) {}
  void enter() { pending_.fetch_add(1); }
  // fetch_sub returns the value before the subtraction, so 1 means this was the last hold. With
  // two observers the count goes from 1 to 3; an early acknowledgement makes it 2, the setter's
  // own leave 1, and the second acknowledgement 0, which runs done_.
  void leave() {
    if (pending_.fetch_sub(1) == 1 && done_) done_();
  }
  ZTKDAcknowledge acknowledgement() {
    enter();
    // The acknowledgement owns the group, so the group outlives the setter that made it for as
    // long as an observer still holds its callback.
    auto self = shared_from_this();
    return once([self] { self->leave(); });
  }

 private:
  std::atomic<int> pending_{1};  // the setter's own hold, left once every observer is queued
  std::function<void()> done_;
};


}  // namespace

fs::path ZTKDCollectionStore::defaultRoot() { return platform::watchface::ZTKHomeDirectory() / "CollectionStores"; }

std::shared_ptr<ZTKDCollectionStore> ZTKDCollectionStore::create(const std::string& identifier,
                                                                 const std::optional<Uuid>& device, fs::path root,
                                                                 std::optional<fs::path> stagingRoot) {
  // The identifier becomes a folder name in the path below, so one that could name another place
  // is refused. Callers must be ready for a null store.
  if (!platform::watchface::ZTKIsSafePathComponent(identifier)) {
    storeLog().error("Refusing a store for the collection identifier \"%{public}@\": it is no single path component",
                     identifier);
    return nullptr;
  }
  // The same identifier can exist once globally and once per device; the two folder trees keep
  // them apart.
  fs::path directory = device ? root / "PerDeviceStores" / device->string() / identifier : root / "GlobalStores" / identifier;
  auto store = std::make_shared<ZTKDCollectionStore>(Private{}, identifier, device, std::move(directory), std::move(stagingRoot));
  store->open();
  return store;
}

ZTKDCollectionStore::ZTKDCollectionStore(Private, std::string identifier, std::optional<Uuid> device, fs::path directory,
                                         std::optional<fs::path> stagingRoot)
    : identifier_(std::move(identifier)), device_(std::move(device)), directory_(std::move(directory)),
      stagingRoot_(std::move(stagingRoot)), journal_(std::make_unique<ZTKDWriteJournal>(directory_)) {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(this));
  // Observers are called on a queue of their own, so a callback may use the synchronous queries,
  // which wait on queue_, without waiting for itself, and a slow observer does not hold up the
  // store's work.
  queue_ = platform::dispatch::Queue::serial(std::string("com.orvek.ztkd.collectionstore.") + address);
  observerQueue_ = platform::dispatch::Queue::serial(std::string("com.orvek.ztkd.collectionstore.observercallback.") + address);
}

ZTKDCollectionStore::~ZTKDCollectionStore() = default;

std::string ZTKDCollectionStore::description() const {
  return identifier_ + ":" + (device_ ? device_->string() : std::string("global"));
}

std::string deviceText(const std::optional<Uuid>& device) { return device ? device->string() : std::string("(null)"); }

// Loads the state in dependent steps: journal recovery, setup mark, folders, then sequence id,
// manifest, selection and removals. It touches the fields directly because create has not handed
// the store out yet.
void ZTKDCollectionStore::open() {
  // What the last run committed comes back before anything is read, the setup mark too.
  creationQueue().sync([&] { journal_->recover(); });
  setupComplete_ = platform::files::fileExists(directory_ / "setup-complete");
  creationQueue().sync([&] {
    std::error_code ec;
    // Without the setup mark the first filling of the store was not finished, so what is there is
    // thrown away and everything read below starts empty.
    if (!setupComplete_) fs::remove_all(directory_, ec);
    fs::create_directories(directory_ / "Faces", ec);
    fs::create_directories(directory_ / "Resources", ec);
  });
  seqId_ = ZTKDReadSequenceId(directory_ / "sequence-id.string");
  const fs::path manifestPath = directory_ / "manifest.plist";
  std::size_t leftOut = 0;
  auto read = ZTKDCollectionManifest::initWithContentsOfFile(manifestPath, &leftOut);
  if (read && leftOut > 0) {
    // A lost block of the file reads as one bad entry that swallowed those around it: more
    // faces missing from it than entries it could not read is a damaged manifest, which
    // would otherwise drop those faces here and then on the wrist device.
    const std::size_t unnamed = queueCountFacesNotIn(*read);
    // With one unreadable entry and three readable face folders the manifest does not name, 3 > 1
    // and the manifest is given up. With one of each, the bad entry accounts for the face and the
    // rest of the manifest is kept.
    if (unnamed > leftOut) {
      storeLog().error("The manifest of store<%{public}@> could not read %zu entries but leaves out %zu faces",
                       description(), leftOut, unnamed);
      // With read empty and the file still there, control goes on into the rebuild branch below,
      // just as for a file that did not decode.
      read.reset();
    }
  }
  if (read) {
    manifest_ = std::move(*read);
  } else if (platform::files::fileExists(manifestPath)) {
    // A manifest that does not read is no empty library: the faces are still in their
    // folders, and the manifest is made again from them (in the order they were added).
    auto aside = platform::files::setAsideDamagedFile(manifestPath);
    manifest_ = queueRebuildManifest();
    storeLog().error("The manifest of store<%{public}@> does not read; set aside (%{public}@) and rebuilt from its %zu faces",
                     description(), aside ? aside->string() : std::string("not moved"), manifest_.orderedUUIDs().size());
    // Committed at once, so the next start reads a good manifest and need not rebuild again.
    queueWriteManifest();
    if (!journal_->commit()) filesLog().error("Could not write the rebuilt manifest of store<%{public}@>", description());
  } else {
    manifest_ = ZTKDCollectionManifest::emptyManifest();
  }
  // No file means nothing is selected. Text that is no UUID is logged and leaves the selection
  // empty too; the store opens either way.
  if (auto text = readText(directory_ / "selected-uuid.string")) {
    selected_ = Uuid::parse(*text);
    if (!selected_) {
      storeLog().log("Error reading selected UUID at path %{public}@: string could not be converted to UUID: %@",
                     (directory_ / "selected-uuid.string").string(), *text);
    }
  }
  if (auto data = platform::files::readFile(directory_ / "deleted.plist"); data.ok()) {
    auto value = platform::plist::decode(data.value());
    bool damaged = !value.ok() || !value.value().asDictionary();
    // Collected aside and moved into removals_ only when every entry reads. One bad key or value
    // drops them all, so no half-read list is taken for a full one.
    std::map<Uuid, std::uint64_t> read;
    if (!damaged) {
      for (const auto& [key, v] : *value.value().asDictionary()) {
        auto uuid = Uuid::parse(key);
        if (!uuid || !v.isInteger()) {
          damaged = true;
          break;
        }
        read[*uuid] = v.uint64Value();
      }
    }
    if (damaged) {
      storeLog().error("Unable to read removals dictionary at path %{public}@", (directory_ / "deleted.plist").string());
    } else {
      removals_ = std::move(read);
    }
  }
  storeLog().log("store<%{public}@,%{public}@> created with setupComplete: %{public}@, seqId: %llu, manifest: %@",
                 identifier_, deviceText(device_), setupComplete_ ? "yes" : "no", seqId_, manifest_.description());
}

// Lists the global stores first, then those of each device, with the library at the head of each
// group. The block runs outside the creation queue on purpose: it may create a store, and open()
// waits on that same queue.
void ZTKDCollectionStore::enumerateStoreIdentifiers(
    const fs::path& root, const std::function<void(const std::string&, const std::optional<Uuid>&)>& block) {
  std::vector<std::string> globals;
  creationQueue().sync([&] {
    globals = listNames(root / "GlobalStores");
    libraryFirst(globals);
  });
  for (const auto& id : globals) {
    if (platform::watchface::ZTKIsSafePathComponent(id)) block(id, std::nullopt);
  }
  std::vector<Uuid> devices;
  creationQueue().sync([&] {
    for (const auto& name : listNames(root / "PerDeviceStores")) {
      // The name must be exactly the text the UUID prints. A folder spelled another way would
      // parse, but the path built from the UUID below would not be the folder that was listed.
      if (auto uuid = Uuid::parse(name); uuid && uuid->string() == name) devices.push_back(*uuid);
    }
  });
  for (const Uuid& device : devices) {
    std::vector<std::string> ids;
    creationQueue().sync([&] {
      ids = listNames(root / "PerDeviceStores" / device.string());
      libraryFirst(ids);
    });
    for (const auto& id : ids) block(id, device);
  }
}

void ZTKDCollectionStore::cleanupOrphanedStores(const fs::path& root, const std::set<Uuid>& current) {
  creationQueue().sync([&] {
    storeLog().log("Cleaning up orphaned face collection stores...");
    std::error_code ec;
    for (const auto& name : listNames(root / "PerDeviceStores")) {
      auto uuid = Uuid::parse(name);
      // Entries that are not a device folder by their exact name are left alone, as are the
      // folders of current devices.
      if (!uuid || uuid->string() != name || current.count(*uuid)) continue;
      storeLog().log("...deleting face collection stores for device uuid %@", *uuid);
      fs::remove_all(root / "PerDeviceStores" / uuid->string(), ec);
    }
    bool anyDevice = false;
    for (const auto& name : listNames(root / "PerDeviceStores")) {
      if (auto uuid = Uuid::parse(name); uuid && uuid->string() == name) anyDevice = true;
    }
    if (anyDevice) {
      storeLog().log("...deleting GLOBAL face collection stores");
      fs::remove_all(root / "GlobalStores", ec);
    }
  });
}

// ---- queues ----

void ZTKDCollectionStore::onQueue(std::function<void()> block) {
  // The block is followed by a commit, so file work that notifies nobody, such as the build
  // version, is committed as well. After a block that already committed through notify,
  // queueCommit finds nothing new and returns.
  std::weak_ptr<ZTKDCollectionStore> weak = weak_from_this();
  queue_->async(ZTKDInTransaction("com.orvek.ztkd.collectionstore.asyncwork", [weak, block = std::move(block)] {
    block();
    if (auto self = weak.lock()) self->queueCommit();
  }));
}

bool ZTKDCollectionStore::journalText(const fs::path& path, const std::string& text) {
  const bool written = journal_->writeText(path, text);
  if (!written) filesLog().error("Could not write %{public}@", path.string());
  return written;
}

void ZTKDCollectionStore::journalSeq(std::uint64_t id, const fs::path& path) {
  if (!journal_->writeText(path, std::to_string(id))) {
    filesLog().error("Could not write the sequence id %llu to %{public}@", id, path.string());
  }
}

// One flushed write for all the file work of a change, before anybody hears of it: an
// observer never records an id the store could lose.
void ZTKDCollectionStore::queueCommit() {
  // Most calls to this end here: it runs after each queued block, including those that changed no
  // file.
  if (!journal_->hasUncommitted()) return;
  journal_->commit();
  if (!journal_->hasJournaled()) return;
  // Once the store has been quiet a while, the files themselves are flushed and the
  // journal emptied, so it does not grow with every face ever touched.
  const std::uint64_t generation = ++journalGeneration_;
  std::weak_ptr<ZTKDCollectionStore> weak = weak_from_this();
  queue_->after(kJournalCheckpointDelay, [weak, generation] {
    auto self = weak.lock();
    // Each commit that leaves journaled work raises the generation and starts its own timer. If
    // commits 4 and 5 fall within one delay, the timer of 4 sees 5 and stops, and the timer of 5
    // does the checkpoint. Uncommitted work also makes it step back, since the commit of that work
    // starts a new timer.
    if (!self || generation != self->journalGeneration_ || self->journal_->hasUncommitted()) return;
    self->journal_->checkpoint();
  });
}

void ZTKDCollectionStore::onObserverQueue(std::function<void()> block) {
  observerQueue_->async(ZTKDInTransaction("com.orvek.ztkd.collectionstore.asyncobservercallback", std::move(block)));
}

// Drops observers that have gone and collects the others in one pass. The result holds strong
// references, so an observer cannot vanish between this call and its notification.
std::vector<ZTKDCollectionStore::Observer> ZTKDCollectionStore::liveObservers() {
  std::vector<Observer> live;
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [&](const std::weak_ptr<ZTKDCollectionStoreObserver>& weak) {
                                    auto o = weak.lock();
                                    if (o) live.push_back(o);
                                    return !o;
                                  }),
                   observers_.end());
  return live;
}

fs::path ZTKDCollectionStore::faceDir(const Uuid& uuid) const { return directory_ / "Faces" / uuid.string(); }

// ---- queries ----

std::vector<Uuid> ZTKDCollectionStore::orderedUUIDs() {
  // The sync hop waits for work queued earlier, so a caller who has just used a setter reads its
  // result. The other queries work the same way.
  std::vector<Uuid> out;
  queue_->sync([&] { out = manifest_.orderedUUIDs(); });
  return out;
}
std::optional<Uuid> ZTKDCollectionStore::selectedUUID() {
  std::optional<Uuid> out;
  queue_->sync([&] { out = selected_; });
  return out;
}
std::int64_t ZTKDCollectionStore::faceStyleForUUID(const Uuid& uuid) {
  std::int64_t out = -1;
  queue_->sync([&] { out = manifest_.faceStyleForUUID(uuid); });
  return out;
}
std::optional<ZTKFace> ZTKDCollectionStore::faceForUUID(const Uuid& uuid) {
  std::optional<ZTKFace> out;
  queue_->sync([&] { out = queueFaceForUUID(uuid); });
  return out;
}
bool ZTKDCollectionStore::isEmpty() {
  bool out = true;
  queue_->sync([&] { out = queueIsEmptyExcept(std::nullopt); });
  return out;
}
bool ZTKDCollectionStore::isInitialSetupComplete() {
  bool out = false;
  queue_->sync([&] { out = setupComplete_; });
  return out;
}
std::optional<std::string> ZTKDCollectionStore::buildVersion() {
  std::optional<std::string> out;
  queue_->sync([&] {
    if (auto data = journal_->read(directory_ / "build-version.string")) out = std::string(data->begin(), data->end());
  });
  return out;
}
bool ZTKDCollectionStore::isBuildVersionOutdated() {
  auto version = buildVersion();
  // A store with no recorded version counts as outdated, the same as one written by another build.
  return !version || *version != platform::watchface::ZTKBuildVersion();
}
std::uint64_t ZTKDCollectionStore::seqId() {
  std::uint64_t out = 0;
  queue_->sync([&] { out = seqId_; });
  return out;
}
bool ZTKDCollectionStore::refusesToDeleteLastFace() {
  bool out = false;
  queue_->sync([&] { out = refusesToDeleteLastFace_; });
  return out;
}

// ---- store-queue primitives ----

std::optional<fs::path> ZTKDCollectionStore::resourceDirectoryForFace(const Uuid& uuid) const {
  return journal_->readLink(faceDir(uuid) / "Resources");
}

std::uint64_t ZTKDCollectionStore::queueReadSeq(const fs::path& file) const {
  auto data = journal_->read(file);
  // A missing file reads as 0: a face that was never upgraded, for one, has no upgrade id on
  // record.
  return data ? ZTKDParseSequenceId(*data) : 0;
}

// Gives the face from the cache, or reads it and fills the cache. Failures are not cached, so each
// later call tries the file again, and callers treat such a face as absent although the manifest
// may still name it.
std::optional<ZTKFace> ZTKDCollectionStore::queueFaceForUUID(const Uuid& uuid) {
  if (auto it = faces_.find(uuid); it != faces_.end()) return it->second;
  auto data = journal_->read(faceDir(uuid) / "face.json");
  if (!data) return std::nullopt;
  auto json = platform::json::decode(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  if (!json.ok()) {
    storeLog().error("Unable to extract face from JSON object. Error = %@", json.error());
    return std::nullopt;
  }
  auto face = ZTKFace::faceWithJSONObjectRepresentation(json.value());
  if (!face.ok()) {
    storeLog().error("Unable to extract face from JSON object. Error = %@. JSON object = %@", face.error(), json.value());
    return std::nullopt;
  }
  ZTKFace result = std::move(face).value();
  // The resource folder comes from the link in the face's folder and is set after decoding, so the
  // path in memory is the one the store itself keeps.
  result.setResourceDirectory(resourceDirectoryForFace(uuid));
  faces_.emplace(uuid, result);
  return result;
}

bool ZTKDCollectionStore::queueIsEmptyExcept(const std::optional<Uuid>& except) {
  for (const Uuid& uuid : manifest_.orderedUUIDs()) {
    if (except && *except == uuid) continue;
    // A face that cannot be read does not count, so a collection that holds nothing else is empty.
    if (queueFaceForUUID(uuid)) return false;
  }
  return true;
}

// Runs before a change writes its own id file, so that both hold the same number: adding a face at
// id 41 makes the store 42, and 42 then goes into the face's added-sequence-id.string.
void ZTKDCollectionStore::queueIncrementSeqId() {
  ++seqId_;
  journalSeq(seqId_, directory_ / "sequence-id.string");
}

std::map<Uuid, ZTKFace> ZTKDCollectionStore::queueCopyAllFaces() {
  std::map<Uuid, ZTKFace> all;
  for (const Uuid& uuid : manifest_.orderedUUIDs()) {
    if (auto face = queueFaceForUUID(uuid)) all.emplace(uuid, *face);
  }
  return all;
}

std::size_t ZTKDCollectionStore::queueCountFacesNotIn(const ZTKDCollectionManifest& manifest) {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory_ / "Faces", ec)) {
    auto uuid = Uuid::parse(entry.path().filename().string());
    // A folder counts when its name is exactly a UUID, the manifest does not hold it and, on the
    // next line, its face reads. Leftover or damaged folders therefore do not make a good manifest
    // look damaged.
    if (!uuid || uuid->string() != entry.path().filename().string() || manifest.containsUUID(*uuid)) continue;
    if (queueFaceForUUID(*uuid)) ++count;
  }
  return count;
}

// Makes the order again from the id under which each face was added: ids 7, 3 and 5 come out as 3,
// 5, 7. A face without such an id sorts first as 0, and equal ids fall back on the UUID.
ZTKDCollectionManifest ZTKDCollectionStore::queueRebuildManifest() {
  std::vector<std::pair<std::uint64_t, Uuid>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory_ / "Faces", ec)) {
    auto uuid = Uuid::parse(entry.path().filename().string());
    if (!uuid || uuid->string() != entry.path().filename().string()) continue;
    if (!queueFaceForUUID(*uuid)) continue;
    found.emplace_back(queueReadSeq(faceDir(*uuid) / "added-sequence-id.string"), *uuid);
  }
  std::sort(found.begin(), found.end());
  ZTKDCollectionManifest manifest = ZTKDCollectionManifest::emptyManifest();
  // at() cannot fail here: queueFaceForUUID has just succeeded for each UUID in found, and that
  // leaves the face in the cache.
  for (const auto& [added, uuid] : found) manifest.addUUID(uuid, faces_.at(uuid).faceStyle());
  return manifest;
}

void ZTKDCollectionStore::queueWriteManifest() {
  if (!journal_->write(directory_ / "manifest.plist", manifest_.encoded())) {
    filesLog().error("Could not write the manifest of store<%{public}@>", description());
  }
}

void ZTKDCollectionStore::queueWriteRemovals() {
  platform::Dictionary d;
  for (const auto& [uuid, id] : removals_) d.set(uuid.string(), Value(id));
  auto bytes = platform::plist::encode(Value(std::move(d)), platform::plist::Format::Xml);
  if (!bytes.ok() || !journal_->write(directory_ / "deleted.plist", bytes.value())) {
    filesLog().error("Could not write the removals of store<%{public}@>", description());
  }
}

// Forgets the removals an observer at the given id already knows. Through 6, removals at 4 and 6
// go and one at 9 stays. No id given counts as 0. The file is written again when something was
// dropped.
void ZTKDCollectionStore::queueClearRemovalsThrough(std::optional<std::uint64_t> through) {
  const std::uint64_t x = through.value_or(0);
  bool changed = false;
  for (auto it = removals_.begin(); it != removals_.end();) {
    if (!ZTKDSequenceIdPrecedes(x, it->second)) {
      it = removals_.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (changed) queueWriteRemovals();
}

// Gives a face its own copy of a resource folder and points the link in the face's folder at it.
// No source means the face has no resources and the link is removed. The result is the store's
// path, not the caller's.
std::optional<fs::path> ZTKDCollectionStore::queueLinkResourceDirectory(const Uuid& uuid,
                                                                       const std::optional<fs::path>& source) {
  std::optional<fs::path> target;
  std::error_code ec;
  if (source) {
    // A fresh random name, so the copy does not overwrite the folder the face had before.
    // Observers may still be reading that one, and it is removed after they acknowledge.
    target = directory_ / "Resources" / Uuid::random().string();
    // Links inside the source are not followed: only its own files enter the store.
    fs::copy(*source, *target, fs::copy_options::recursive | fs::copy_options::skip_symlinks, ec);
    if (ec) {
      filesLog().error("Could not copy the resources %{public}@ into store<%{public}@>: %{public}@", source->string(),
                       description(), ec.message());
      // Clears away what a broken copy left, so no partial folder stays behind under a name
      // nothing links to.
      fs::remove_all(*target, ec);
      target.reset();
    }
  }
  if (target) journal_->link(faceDir(uuid) / "Resources", *target);
  else journal_->remove(faceDir(uuid) / "Resources");
  return target;
}

// Compares folder names, not paths, so the caller passes the last part of each directory to keep.
// One folder that cannot be removed is logged and the others are still tried.
void ZTKDCollectionStore::queueRemoveResourceDirectoriesExcept(const std::set<std::string>& keep) {
  for (const auto& name : listNames(directory_ / "Resources")) {
    fs::path path = directory_ / "Resources" / name;
    if (keep.count(name)) {
      filesLog().log("_RemoveResourceDirectoriesExceptUUIDs: Keeping %{public}@", path.string());
      continue;
    }
    filesLog().log("_RemoveResourceDirectoriesExceptUUIDs: Removing %{public}@", path.string());
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) {
      filesLog().error("Could not remove Resources directory at path (%{public}@) with error (%{public}@)", path.string(),
                       ec.message());
    }
  }
}

// The face is taken by reference and changed: on return it carries the store's own resource
// folder, and that is the face the caller announces. A UUID already present returns false before
// any file is touched or an id taken.
bool ZTKDCollectionStore::queueAddFace(ZTKFace& face, const Uuid& uuid) {
  if (!manifest_.addUUID(uuid, face.faceStyle())) {
    storeLog().log("<%{public}@,%{public}@> did not add face (because face already present) for UUID: %@", identifier_,
                   deviceText(device_), uuid);
    return false;
  }
  std::error_code ec;
  fs::create_directories(faceDir(uuid), ec);
  auto json = platform::json::encode(face.JSONObjectRepresentation());
  if (json.ok()) journalText(faceDir(uuid) / "face.json", json.value());
  queueWriteManifest();
  // The face folder must exist by now, as the link goes inside it. The path is set before the face
  // enters the cache, so that the cached copy and the announced one agree.
  face.setResourceDirectory(queueLinkResourceDirectory(uuid, face.resourceDirectory()));
  faces_.insert_or_assign(uuid, face);
  queueIncrementSeqId();
  journalSeq(seqId_, faceDir(uuid) / "added-sequence-id.string");
  storeLog().log("<%{public}@,%{public}@,%llu> add face for UUID %@: %{public}@", identifier_, deviceText(device_), seqId_,
                 uuid, platform::watchface::ZTKFaceStyleDescription(face.faceStyle()));
  return true;
}

bool ZTKDCollectionStore::queueSetSelectedUUID(const std::optional<Uuid>& uuid) {
  // Selecting what is selected takes no id and writes nothing, so repeating a request does not
  // make observers work.
  if (uuid == selected_) {
    storeLog().log("<%{public}@,%{public}@> ignoring attempt to select already-selected UUID %@", identifier_,
                   deviceText(device_), uuid);
    return false;
  }
  selected_ = uuid;
  if (uuid) {
    journalText(directory_ / "selected-uuid.string", uuid->string());
  } else {
    journal_->remove(directory_ / "selected-uuid.string");
  }
  queueIncrementSeqId();
  // The selection has an id file of its own, as the order has, and queuePlayback compares it with
  // an observer's id to see whether the selection changed since.
  journalSeq(seqId_, directory_ / "selected-uuid-sequence-id.string");
  storeLog().log("<%{public}@,%{public}@,%llu> set selected UUID: %@", identifier_, deviceText(device_), seqId_, uuid);
  return true;
}

// The manifest cleans the request first, so an order that names the same faces in the same places,
// or just faces it does not hold, ends here without an id.
bool ZTKDCollectionStore::queueSetOrderedUUIDs(const std::vector<Uuid>& uuids) {
  if (!manifest_.updateOrderWithUUIDs(uuids)) {
    storeLog().log("<%{public}@,%{public}@> ignoring reorder request that would not change face order", identifier_,
                   deviceText(device_));
    return false;
  }
  queueWriteManifest();
  queueIncrementSeqId();
  journalSeq(seqId_, directory_ / "manifest-sequence-id.string");
  storeLog().log("<%{public}@,%{public}@,%llu> set ordered UUIDs (first uuid = %@)", identifier_, deviceText(device_),
                 seqId_, uuids.empty() ? std::optional<Uuid>() : std::optional<Uuid>(uuids.front()));
  return true;
}

// ---- notifications ----

void ZTKDCollectionStore::notify(Kind, bool skip,
                                 const std::function<void(ZTKDCollectionStoreObserver&, std::uint64_t)>& call) {
  // Commits before any call is queued. The id is copied next because seqId_ may have moved on by
  // the time the observer queue gets to the call.
  queueCommit();
  const std::uint64_t s = seqId_;
  auto self = shared_from_this();
  if (auto sync = syncObserver_.lock()) {
    onObserverQueue([self, sync, skip, call, s] {
      // The skip flag concerns the sync observer alone. It is told the id without the change, so
      // it can account for that id, while the ordinary observers below get the change in full.
      if (skip) sync->collectionStoreDidSuppressNotificationForSeqId(self, s);
      else call(*sync, s);
    });
  }
  for (const auto& observer : liveObservers()) {
    onObserverQueue([observer, call, s] { call(*observer, s); });
  }
}

// Like notify, but for changes that leave files to clean up: completion runs once everybody who
// was called has acknowledged. Until then the old files must stay, since an observer may still be
// copying them.
void ZTKDCollectionStore::notifyAcknowledged(
    bool skip, const std::function<void(ZTKDCollectionStoreObserver&, std::uint64_t, ZTKDAcknowledge)>& call,
    std::function<void()> completion) {
  queueCommit();
  const std::uint64_t s = seqId_;
  auto self = shared_from_this();
  std::weak_ptr<ZTKDCollectionStore> weak = self;
  // The last acknowledgement can come on any thread, so the completion is sent back to the store
  // queue. If the store has gone by then, it does not run.
  auto group = std::make_shared<AckGroup>([weak, completion = std::move(completion)] {
    if (auto store = weak.lock(); store && completion) store->onQueue(completion);
  });
  if (auto sync = syncObserver_.lock()) {
    // A suppressed sync observer gets no files to work with and no acknowledgement to give, so the
    // group does not count it.
    if (skip) {
      onObserverQueue([self, sync, s] { sync->collectionStoreDidSuppressNotificationForSeqId(self, s); });
    } else {
      auto ack = group->acknowledgement();
      onObserverQueue([sync, call, s, ack] { call(*sync, s, ack); });
    }
  }
  for (const auto& observer : liveObservers()) {
    auto ack = group->acknowledgement();
    onObserverQueue([observer, call, s, ack] { call(*observer, s, ack); });
  }
  // Gives up the setter's own hold. With no observers this is the last one and runs the completion
  // right away; otherwise an observer quick to acknowledge could not finish the group before all
  // were counted.
  group->leave();
}

// Copies order, selection, faces and id together on the store queue, so the observer gets one
// consistent state even if the store changes before the call runs. The order may name a UUID that
// is missing from the faces map, because faces that cannot be read are left out of it.
void ZTKDCollectionStore::queueFullLoad(const Observer& observer, std::function<void()> completion) {
  queueCommit();
  auto order = manifest_.orderedUUIDs();
  auto selected = selected_;
  auto faces = queueCopyAllFaces();
  const std::uint64_t s = seqId_;
  auto self = shared_from_this();
  auto ack = once(std::move(completion));
  onObserverQueue([self, observer, order, selected, faces, s, ack] {
    observer->collectionStoreLoad(self, order, selected, faces, s, ack);
  });
}

// Replays from the last id of each kind of change, not from a log. For an observer at 10, with
// face A added at 11, the selection changed at 12 and again at 15, and A configured at 14, it
// sends the addition, the configuration and then the selection. The values sent are the current
// ones, so repeated changes of a kind arrive as one.
void ZTKDCollectionStore::queuePlayback(const Observer& observer, std::uint64_t from) {
  storeLog().log("store<%{public}@,%{public}@> playback changes since seqId %llu", identifier_, deviceText(device_), from);
  enum class Change { Selection, Order, Addition, Upgrade, Configuration, Resources, Removal };
  struct Entry {
    Change change;
    Uuid uuid;
  };
  std::map<std::uint64_t, Entry> changes;
  auto consider = [&](const fs::path& file, Change change, const Uuid& uuid) {
    const std::uint64_t x = queueReadSeq(file);
    if (ZTKDSequenceIdPrecedes(from, x)) changes.insert_or_assign(x, Entry{change, uuid});
  };
  consider(directory_ / "selected-uuid-sequence-id.string", Change::Selection, Uuid());
  consider(directory_ / "manifest-sequence-id.string", Change::Order, Uuid());
  // A removed face is no longer in the manifest, so it shows up through removals_ alone. One
  // removed at 5 and added again at 8 yields both entries, replayed in that order.
  for (const Uuid& uuid : manifest_.orderedUUIDs()) {
    consider(faceDir(uuid) / "added-sequence-id.string", Change::Addition, uuid);
    consider(faceDir(uuid) / "upgrade-sequence-id.string", Change::Upgrade, uuid);
    consider(faceDir(uuid) / "configuration-sequence-id.string", Change::Configuration, uuid);
    consider(faceDir(uuid) / "resources-sequence-id.string", Change::Resources, uuid);
  }
  for (const auto& [uuid, x] : removals_) {
    if (ZTKDSequenceIdPrecedes(from, x)) changes.insert_or_assign(x, Entry{Change::Removal, uuid});
  }
  std::vector<std::uint64_t> ids;
  for (const auto& [id, entry] : changes) ids.push_back(id);
  // The map sorts ids as plain numbers; the replay order is settled by ZTKDSequenceIdPrecedes, the
  // same comparison that decided which changes are new.
  std::sort(ids.begin(), ids.end(), ZTKDSequenceIdPrecedes);
  auto self = shared_from_this();
  for (std::uint64_t id : ids) {
    const Entry entry = changes.at(id);
    switch (entry.change) {
      case Change::Selection: {
        auto selected = selected_;
        onObserverQueue([self, observer, selected, id] { observer->collectionStoreDidUpdateSelectedUUID(self, selected, id); });
        break;
      }
      case Change::Order: {
        auto order = manifest_.orderedUUIDs();
        onObserverQueue([self, observer, order, id] { observer->collectionStoreDidUpdateOrderedUUIDs(self, order, id); });
        break;
      }
      case Change::Addition:
      case Change::Upgrade: {
        auto face = queueFaceForUUID(entry.uuid);
        if (!face) break;  // a face that cannot be read is absent everywhere
        const bool add = entry.change == Change::Addition;
        onObserverQueue([self, observer, face, uuid = entry.uuid, id, add] {
          if (add) observer->collectionStoreDidAddFace(self, *face, uuid, id);
          else observer->collectionStoreDidUpgradeFace(self, *face, uuid, id);
        });
        break;
      }
      case Change::Configuration: {
        auto face = queueFaceForUUID(entry.uuid);
        if (!face) break;
        onObserverQueue([self, observer, c = face->configuration(), uuid = entry.uuid, id] {
          observer->collectionStoreDidUpdateFaceConfiguration(self, uuid, c, id);
        });
        break;
      }
      case Change::Resources: {
        auto face = queueFaceForUUID(entry.uuid);
        if (!face) break;
        onObserverQueue([self, observer, dir = face->resourceDirectory(), uuid = entry.uuid, id] {
          // The empty acknowledgement is deliberate: a replay removes no old folder, so nothing
          // waits for the observer to finish.
          observer->collectionStoreDidUpdateFaceResourceDirectory(self, uuid, dir, id, [] {});
        });
        break;
      }
      case Change::Removal:
        onObserverQueue([self, observer, uuid = entry.uuid, id] {
          // The manifest forgot the style along with the face, so a replayed removal reports -1,
          // the value used for an unknown style.
          observer->collectionStoreDidRemoveFace(self, -1, uuid, id, [] {});
        });
        break;
    }
  }
}

// Picks between nothing, a playback and a full load. An observer without an id is new and gets
// everything; one at the store's own id is up to date and gets no call.
void ZTKDCollectionStore::queueBringUpToDate(const Observer& observer, std::optional<std::uint64_t> from, bool isSync) {
  if (!from) {
    queueFullLoad(observer, nullptr);
    return;
  }
  if (*from == seqId_) return;
  // An observer ahead of its store saw ids the store no longer has (a write was lost): no
  // playback could reach it, so it starts over from the whole collection.
  if (ZTKDSequenceIdPrecedes(seqId_, *from)) {
    storeLog().log("store<%{public}@,%{public}@> observer at seqId %llu is ahead of the store (%llu): full load",
                   identifier_, deviceText(device_), *from, seqId_);
    queueFullLoad(observer, nullptr);
    return;
  }
  // removals_ is trimmed to what the sync observer has seen, so it cannot tell an ordinary
  // observer everything it missed. With the last removal at 8, an ordinary observer at 5 gets a
  // full load, while the sync observer at 5 gets a playback with the removal in it.
  if (!isSync && ZTKDSequenceIdPrecedes(*from, queueReadSeq(directory_ / "last-delete-sequence-id.string"))) {
    queueFullLoad(observer, nullptr);
    return;
  }
  queuePlayback(observer, *from);
}

// ---- mutations ----

void ZTKDCollectionStore::setOrderedUUIDs(std::vector<Uuid> uuids, bool skip) {
  auto self = shared_from_this();
  onQueue([self, uuids = std::move(uuids), skip] {
    if (!self->queueSetOrderedUUIDs(uuids)) return;
    // Observers get the order the manifest settled on, not the one asked for, which may have named
    // unknown faces or left some out.
    auto order = self->manifest_.orderedUUIDs();
    self->notify(Kind::Order, skip, [self, order](ZTKDCollectionStoreObserver& o, std::uint64_t s) {
      o.collectionStoreDidUpdateOrderedUUIDs(self, order, s);
    });
  });
}

void ZTKDCollectionStore::setSelectedUUID(std::optional<Uuid> uuid, bool skip) {
  auto self = shared_from_this();
  onQueue([self, uuid, skip] {
    if (!self->queueSetSelectedUUID(uuid)) return;
    self->notify(Kind::Selection, skip, [self, uuid](ZTKDCollectionStoreObserver& o, std::uint64_t s) {
      o.collectionStoreDidUpdateSelectedUUID(self, uuid, s);
    });
  });
}

void ZTKDCollectionStore::addFace(ZTKFace face, const Uuid& uuid, bool skip) {
  auto self = shared_from_this();
  // The lambda is mutable because queueAddFace rewrites the face's resource folder; the face
  // passed to observers is the rewritten one.
  onQueue([self, face = std::move(face), uuid, skip]() mutable {
    if (!self->queueAddFace(face, uuid)) return;
    self->notify(Kind::Addition, skip, [self, face, uuid](ZTKDCollectionStoreObserver& o, std::uint64_t s) {
      o.collectionStoreDidAddFace(self, face, uuid, s);
    });
  });
}

void ZTKDCollectionStore::updateFaceConfiguration(const Uuid& uuid, ZTKFaceConfiguration configuration, bool skip) {
  auto self = shared_from_this();
  onQueue([self, uuid, configuration = std::move(configuration), skip] {
    // Besides checking that the face exists, this brings it into the cache, so the at() on the
    // next line finds it.
    if (!self->queueFaceForUUID(uuid)) return;
    ZTKFace& face = self->faces_.at(uuid);
    // The configuration is applied to the cached face itself. When that reports false, the block
    // ends with no write, no id and no notice.
    if (!face.applyConfiguration(configuration)) return;
    auto json = platform::json::encode(face.JSONObjectRepresentation());
    if (json.ok()) self->journalText(self->faceDir(uuid) / "face.json", json.value());
    self->queueIncrementSeqId();
    self->journalSeq(self->seqId_, self->faceDir(uuid) / "configuration-sequence-id.string");
    storeLog().log("<%{public}@,%{public}@,%llu> update face for UUID %@: configuration = %{public}@", self->identifier_,
                   deviceText(self->device_), self->seqId_, uuid, configuration.validationString());
    auto c = face.configuration();
    self->notify(Kind::Configuration, skip, [self, uuid, c](ZTKDCollectionStoreObserver& o, std::uint64_t s) {
      o.collectionStoreDidUpdateFaceConfiguration(self, uuid, c, s);
    });
  });
}

void ZTKDCollectionStore::updateFaceResourceDirectory(const Uuid& uuid, std::optional<fs::path> directory, bool skip) {
  auto self = shared_from_this();
  onQueue([self, uuid, directory, skip] {
    std::optional<fs::path> source = directory;
    // With a staging root set, the folder must lie below it, and the path that check returns is
    // the one copied from. Without a staging root any existing folder will do. No directory at all
    // skips both checks and clears the face's resources.
    if (source && self->stagingRoot_) {
      source = platform::watchface::ZTKPathInside(*source, *self->stagingRoot_);
      if (!source || !fs::is_directory(*source)) {
        storeLog().error("<%{public}@,%{public}@> refusing resources for UUID %@ from %{public}@: not a folder below %{public}@",
                         self->identifier_, deviceText(self->device_), uuid, directory->string(),
                         self->stagingRoot_->string());
        return;
      }
    } else if (source && !fs::is_directory(*source)) {
      storeLog().error("<%{public}@,%{public}@> refusing resources for UUID %@: %{public}@ is no folder", self->identifier_,
                       deviceText(self->device_), uuid, directory->string());
      return;
    }
    if (!self->queueFaceForUUID(uuid)) return;
    ZTKFace& face = self->faces_.at(uuid);
    // Taken before the link changes, because it is needed afterwards to remove the old folder.
    std::optional<fs::path> previous = face.resourceDirectory();
    auto next = self->queueLinkResourceDirectory(uuid, source);
    if (source && !next) return;  // the copy failed: the face keeps what it had
    face.setResourceDirectory(next);
    self->queueIncrementSeqId();
    self->journalSeq(self->seqId_, self->faceDir(uuid) / "resources-sequence-id.string");
    storeLog().log("<%{public}@,%{public}@,%llu> update face for UUID %@: new resource directory = %@", self->identifier_,
                   deviceText(self->device_), self->seqId_, uuid, next ? next->string() : std::string("(null)"));
    self->notifyAcknowledged(
        skip,
        [self, uuid, next](ZTKDCollectionStoreObserver& o, std::uint64_t s, ZTKDAcknowledge ack) {
          o.collectionStoreDidUpdateFaceResourceDirectory(self, uuid, next, s, ack);
        },
        [previous] {
          if (!previous) return;
          std::error_code ec;
          fs::remove_all(*previous, ec);
        });
  });
}

void ZTKDCollectionStore::upgradeFace(ZTKFace face, const Uuid& uuid, bool skip) {
  auto self = shared_from_this();
  onQueue([self, face = std::move(face), uuid, skip]() mutable {
    // An upgrade of a face the collection does not hold would announce a face nobody has.
    if (!self->manifest_.containsUUID(uuid)) {
      storeLog().log("<%{public}@,%{public}@> ignoring upgrade of a face not in the collection: %@", self->identifier_,
                     deviceText(self->device_), uuid);
      return;
    }
    // An upgrade replaces the face but not its resources: whatever folder the given face names is
    // overwritten by the one the store already links. This also comes before the face is cached
    // and announced.
    face.setResourceDirectory(self->resourceDirectoryForFace(uuid));
    auto json = platform::json::encode(face.JSONObjectRepresentation());
    if (json.ok()) self->journalText(self->faceDir(uuid) / "face.json", json.value());
    self->faces_.insert_or_assign(uuid, face);
    self->queueIncrementSeqId();
    self->journalSeq(self->seqId_, self->faceDir(uuid) / "upgrade-sequence-id.string");
    storeLog().log("<%{public}@,%{public}@,%llu> upgrade face for UUID %@", self->identifier_, deviceText(self->device_),
                   self->seqId_, uuid);
    self->notify(Kind::Upgrade, skip, [self, face, uuid](ZTKDCollectionStoreObserver& o, std::uint64_t s) {
      o.collectionStoreDidUpgradeFace(self, face, uuid, s);
    });
  });
}

// Takes a face out of the manifest, cache and folders, and records the removal so that it can be
// replayed. The resource folder goes last, after the observers have acknowledged. A UUID that is
// not in the collection ends without an id or a notice.
void ZTKDCollectionStore::removeFace(const Uuid& uuid, bool skip) {
  auto self = shared_from_this();
  onQueue([self, uuid, skip] {
    // Asks whether any other face can be read. With A readable and B damaged, removing A is
    // refused, since nothing usable would be left.
    if (self->refusesToDeleteLastFace_ && self->queueIsEmptyExcept(uuid)) {
      auto face = self->queueFaceForUUID(uuid);
      if (!face) return;
      // The removal is refused: everybody, the wrist device included, is told to put it back.
      self->notify(Kind::Addition, false, [self, face, uuid](ZTKDCollectionStoreObserver& o, std::uint64_t s) {
        o.collectionStoreDidAddFace(self, *face, uuid, s);
      });
      return;
    }
    // Style and resource folder are both read before the entries that hold them go: the style from
    // the manifest, the folder from the link inside the face's own folder.
    const std::int64_t style = self->manifest_.faceStyleForUUID(uuid);
    if (!self->manifest_.removeUUID(uuid)) return;
    auto resources = self->resourceDirectoryForFace(uuid);
    self->faces_.erase(uuid);
    self->journal_->remove(self->faceDir(uuid));
    self->queueWriteManifest();
    self->queueIncrementSeqId();
    // The id is kept twice: this file tells a returning ordinary observer that it needs a full
    // load, and the removals entry lets the sync observer be told of this very face.
    self->journalSeq(self->seqId_, self->directory_ / "last-delete-sequence-id.string");
    self->removals_[uuid] = self->seqId_;
    self->queueWriteRemovals();
    storeLog().log("<%{public}@,%{public}@,%llu> remove face for UUID %@", self->identifier_, deviceText(self->device_),
                   self->seqId_, uuid);
    self->notifyAcknowledged(
        skip,
        [self, style, uuid](ZTKDCollectionStoreObserver& o, std::uint64_t s, ZTKDAcknowledge ack) {
          o.collectionStoreDidRemoveFace(self, style, uuid, s, ack);
        },
        [resources] {
          if (!resources) return;
          std::error_code e;
          fs::remove_all(*resources, e);
        });
  });
}

// Replaces the whole collection in one queued block, so no query sees it half filled. Ordinary
// observers get one full load in place of a call per face.
void ZTKDCollectionStore::withoutNotifyingSyncObserverReset(std::map<Uuid, ZTKFace> faces, std::vector<Uuid> order,
                                                            std::optional<Uuid> selected) {
  auto self = shared_from_this();
  onQueue([self, faces = std::move(faces), order = std::move(order), selected]() mutable {
    std::error_code ec;
    self->journal_->remove(self->directory_ / "Faces");
    fs::create_directories(self->directory_ / "Faces", ec);
    self->manifest_.removeAllUUIDs();
    self->faces_.clear();
    self->queueWriteManifest();
    // All recorded removals are at or before the current id, so this empties the list: the faces
    // they name belong to the collection being replaced.
    self->queueClearRemovalsThrough(self->seqId_);
    self->queueIncrementSeqId();
    // A reset counts as a removal. An ordinary observer returning with an older id then gets a
    // full load; a playback could not tell it which faces were dropped.
    self->journalSeq(self->seqId_, self->directory_ / "last-delete-sequence-id.string");
    // The map yields the faces by UUID, so they enter the manifest in that order and are put right
    // by the next call. From id 20 with two faces the marker above is 21 and the faces are 22 and
    // 23; order and selection take an id each if they change.
    for (auto& [uuid, face] : faces) self->queueAddFace(face, uuid);
    self->queueSetOrderedUUIDs(order);
    self->queueSetSelectedUUID(selected);
    // Committed by hand, since this path does not go through notify, and the observers told below
    // must not hear of an id that is not yet written.
    self->queueCommit();
    if (auto sync = self->syncObserver_.lock()) sync->collectionStoreDidSuppressNotificationForSeqId(self, self->seqId_);
    auto observers = self->liveObservers();
    std::weak_ptr<ZTKDCollectionStore> weak = self;
    auto group = std::make_shared<AckGroup>([weak] {
      auto store = weak.lock();
      if (!store) return;
      store->onQueue([store] {
        // Every face that stays keeps its resources, whether or not the order names it.
        std::set<std::string> keep;
        for (const Uuid& uuid : store->manifest_.orderedUUIDs()) {
          if (auto face = store->queueFaceForUUID(uuid); face && face->resourceDirectory()) {
            keep.insert(face->resourceDirectory()->filename().string());
          }
        }
        // Runs on the store queue after the loads are acknowledged, and works out the folders to
        // keep at that time, so a face added meanwhile keeps its resources.
        store->queueRemoveResourceDirectoriesExcept(keep);
      });
    });
    for (const auto& observer : observers) {
      auto ack = group->acknowledgement();
      self->queueFullLoad(observer, ack);
    }
    group->leave();
  });
}

// Sweeps up folders no face links to, such as one whose removal still waited for an
// acknowledgement when the process ended. It must run on the store queue, where no copy is half
// way between its folder and its link.
void ZTKDCollectionStore::removeUnusedResourceDirectories() {
  auto self = shared_from_this();
  onQueue([self] {
    std::set<std::string> keep;
    for (const Uuid& uuid : self->manifest_.orderedUUIDs()) {
      if (auto face = self->queueFaceForUUID(uuid); face && face->resourceDirectory()) {
        keep.insert(face->resourceDirectory()->filename().string());
      }
    }
    self->queueRemoveResourceDirectoriesExcept(keep);
  });
}

void ZTKDCollectionStore::markInitialSetupComplete() {
  auto self = shared_from_this();
  onQueue([self] {
    storeLog().log("store<%{public}@,%{public}@> mark initial setup complete", self->identifier_, deviceText(self->device_));
    if (self->setupComplete_) return;
    // The flag takes the result of the write, so a failed one leaves it false and a later call
    // tries again. Until the mark is on disk, the next open() discards the store.
    self->setupComplete_ = self->journalText(self->directory_ / "setup-complete", "");
  });
}

// The build version takes no sequence id and notifies nobody. The same holds for the setup mark,
// the store version and the refusal flag.
void ZTKDCollectionStore::setBuildVersion(std::string version) {
  auto self = shared_from_this();
  onQueue([self, version = std::move(version)] {
    storeLog().log("store<%{public}@,%{public}@> set build version: %{public}@", self->identifier_,
                   deviceText(self->device_), version);
    self->journalText(self->directory_ / "build-version.string", version);
  });
}

void ZTKDCollectionStore::setRefusesToDeleteLastFace(bool refuses) {
  auto self = shared_from_this();
  onQueue([self, refuses] { self->refusesToDeleteLastFace_ = refuses; });
}

void ZTKDCollectionStore::synchronize() {
  // An empty block on a serial queue returns when the work queued before it is done. It does not
  // wait for the observer queue; flushWithObserverCallback covers that.
  queue_->sync([] {});
}

// Does now what queueCommit leaves to its timer. The commit comes first, so the checkpoint covers
// the latest changes too.
void ZTKDCollectionStore::checkpoint() {
  queue_->sync([&] {
    queueCommit();
    journal_->checkpoint();
  });
}

// Answers whether the changes queued before it are on disk. The commit comes before the question,
// or the answer would leave out the newest work. The block runs on the observer queue, after the
// notices already waiting there.
void ZTKDCollectionStore::flushDurably(std::function<void(bool)> block) {
  auto self = shared_from_this();
  onQueue([self, block = std::move(block)] {
    self->queueCommit();
    const bool kept = self->journal_->isDurable();
    if (!kept) filesLog().error("store<%{public}@>: its changes are not on disk", self->description());
    self->onObserverQueue([block, kept] { block(kept); });
  });
}

bool ZTKDCollectionStore::isDurable() {
  bool kept = false;
  queue_->sync([&] {
    queueCommit();
    kept = journal_->isDurable();
  });
  return kept;
}

// Passes through both queues in turn: changes asked for earlier have queued their notices by the
// time the first block runs, so the given block comes after them.
void ZTKDCollectionStore::flushWithObserverCallback(std::function<void()> block) {
  auto self = shared_from_this();
  onQueue([self, block = std::move(block)] { self->onObserverQueue(block); });
}

std::string ZTKDCollectionStore::queueComputeValidationHash() {
  std::vector<std::optional<ZTKFace>> faces;
  // A face that cannot be read stays in the list as an empty entry, so the faces after it keep
  // their positions.
  for (const Uuid& uuid : manifest_.orderedUUIDs()) faces.push_back(queueFaceForUUID(uuid));
  std::string text = platform::watchface::ZTKLibraryValidationText(faces, selected_);
  storeLog().log("collection store string: %@", text);
  std::string hash = platform::watchface::ZTKLibraryValidationHash(faces, selected_);
  storeLog().log("generated library collection store hash: %{public}@", hash);
  return hash;
}

void ZTKDCollectionStore::flushAndComputeValidationHash(std::function<void(std::string)> block) {
  auto self = shared_from_this();
  onQueue([self, block = std::move(block)] {
    std::string hash = self->queueComputeValidationHash();
    self->onObserverQueue([block, hash] { block(hash); });
  });
}

// ---- observers ----

void ZTKDCollectionStore::addObserver(const std::shared_ptr<ZTKDCollectionStoreObserver>& observer) {
  // Takes part from the next change on, without being told the present state. An observer already
  // in the list is not added twice, which would bring it each notice twice.
  auto self = shared_from_this();
  onQueue([self, observer] {
    for (const auto& o : self->liveObservers()) {
      if (o == observer) return;
    }
    self->observers_.push_back(observer);
  });
}

void ZTKDCollectionStore::addObserver(const std::shared_ptr<ZTKDCollectionStoreObserver>& observer,
                                      std::optional<std::uint64_t> from) {
  // Joining and catching up happen in one block, so no change can fall between them. An observer
  // already in the list is not added again but is still brought up to date from the given id.
  auto self = shared_from_this();
  onQueue([self, observer, from] {
    bool member = false;
    for (const auto& o : self->liveObservers()) member = member || o == observer;
    if (!member) self->observers_.push_back(observer);
    self->queueBringUpToDate(observer, from, false);
  });
}

// Synchronous, so changes handled after it returns no longer reach the observer. Calls already on
// the observer queue hold their own reference and still arrive.
void ZTKDCollectionStore::removeObserver(const std::shared_ptr<ZTKDCollectionStoreObserver>& observer) {
  queue_->sync([&] {
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [&](const std::weak_ptr<ZTKDCollectionStoreObserver>& weak) {
                                      auto o = weak.lock();
                                      return !o || o == observer;
                                    }),
                     observers_.end());
  });
}

// Sets the observer, queues what it missed and then drops the removals it has already seen. With
// an id of 6 given, a removal at 9 is replayed and stays on record, while one at 4 is forgotten.
// The commit is explicit because this block does not go through onQueue.
void ZTKDCollectionStore::setSyncObserver(const std::shared_ptr<ZTKDCollectionStoreSyncObserver>& observer,
                                          std::optional<std::uint64_t> from) {
  queue_->sync([&] {
    syncObserver_ = observer;
    queueBringUpToDate(observer, from, true);
    queueClearRemovalsThrough(from);
    queueCommit();
  });
}

void ZTKDCollectionStore::clearSyncObserver() {
  queue_->sync([&] { syncObserver_.reset(); });
}

float ZTKDCollectionStore::version() {
  float out = 0;
  queue_->sync([&] { out = ZTKDReadVersion(*journal_, directory_); });
  return out;
}

// Journaled on the store queue like other files and committed by onQueue when the block ends;
// version() reads it back through the same journal.
void ZTKDCollectionStore::setVersion(float version) {
  auto self = shared_from_this();
  onQueue([self, version] {
    const std::string text = ZTKDVersionText(version);
    storeLog().log("store<%{public}@,%{public}@> set version: %{public}@", self->identifier_, deviceText(self->device_),
                   text);
    if (!self->journal_->writeText(self->directory_ / kZTKDVersionFileName, text)) {
      storeLog().error("Could not write the version of %{public}@", self->identifier_);
    }
  });
}

}  // namespace hostrand
