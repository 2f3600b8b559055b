/*
 * Keeps the sample templates of complication clients in memory and on disk, numbers their changes
 * and tells observers about them. A template change runs on the serial store queue: it updates
 * manifest_ and sampleData_, stages file writes in the journal, raises seqId_, commits, and only
 * then passes the news to a second serial queue that calls the observers. Queries block on the
 * store queue instead. The queue... methods and liveObservers() take no lock, so they must run on
 * the store queue; open() may call them directly because nobody else holds the store yet. Late
 * observers get a replay built from saved ids, or a full load.
 */
#include "daemons/watch-faces/complications/ZTKDComplicationStore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "daemons/watch-faces/store/ZTKDSequenceId.h"
#include "daemons/watch-faces/store/ZTKDWriteJournal.h"
#include "daemons/watch-faces/support/ZTKDTransactions.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "platform/watchface/ZTKNames.h"

namespace hostrand {
namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;
using platform::watchface::HVKStringForComplicationFamily;
using platform::watchface::ZTKLoggingObjectForDomain;

auto& storeLog() { return ZTKLoggingObjectForDomain(8); }
auto& templateLog() { return ZTKLoggingObjectForDomain(18); }
constexpr double kJournalCheckpointDelay = 2.0;

// Directory work of every complication store of the process, one at a time.
platform::dispatch::Queue& creationQueue() {
  // Allocated once and never deleted, so the queue stays usable by code that still runs while
  // static objects are destroyed at exit.
  static auto* queue = new std::shared_ptr<platform::dispatch::Queue>(
      platform::dispatch::Queue::serial("com.orvek.ztkd.collectionstorecreation"));
  return **queue;
}

std::string deviceText(const std::optional<Uuid>& device) { return device ? device->string() : std::string("(null)"); }

std::optional<platform::Data> readPlainFile(const fs::path& path) {
  auto data = platform::files::readFile(path);
  if (!data.ok()) return std::nullopt;
  return std::move(data).value();
}

}  // namespace

fs::path ZTKDComplicationStore::defaultRoot() {
  return platform::watchface::ZTKHomeDirectory() / "ComplicationCollectionStores";
}

bool ZTKDComplicationStore::isAcceptableClientIdentifier(const std::string& client) {
  return platform::watchface::ZTKIsSafePathComponent(client);
}

std::shared_ptr<ZTKDComplicationStore> ZTKDComplicationStore::create(const std::string& identifier,
                                                                     const std::optional<Uuid>& device, fs::path root) {
  // Checked before the path is built: joining with an absolute path such as "/x" would replace the
  // root entirely, and ".." would climb out of it.
  if (!platform::watchface::ZTKIsSafePathComponent(identifier)) {
    storeLog().error("Refusing a complication store for the collection identifier \"%{public}@\": no single path component",
                     identifier);
    return nullptr;
  }
  fs::path directory = device ? root / "PerDeviceStores" / device->string() / identifier : root / "GlobalStores" / identifier;
  auto store = std::make_shared<ZTKDComplicationStore>(Private{}, identifier, device, std::move(directory));
  // open() fills the queue-only state on the caller's thread, without the store queue. That holds
  // only because the pointer has not been returned yet, so nothing else can be queued on this
  // store.
  store->open();
  return store;
}

ZTKDComplicationStore::ZTKDComplicationStore(Private, std::string identifier, std::optional<Uuid> device,
                                             fs::path directory)
    : identifier_(std::move(identifier)), device_(std::move(device)), directory_(std::move(directory)),
      journal_(std::make_unique<ZTKDWriteJournal>(directory_)) {
  char address[32];
  // The object's address keeps the queue labels of stores that are alive at the same time apart.
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(this));
  queue_ = platform::dispatch::Queue::serial(std::string("com.orvek.ztkd.complicationstore.") + address);
  observerQueue_ = platform::dispatch::Queue::serial(std::string("com.orvek.ztkd.complicationstore.observercallback.") + address);
}

// Defaulted here and not in the header, where ZTKDWriteJournal is only declared: the unique_ptr
// needs the complete type to delete it.
ZTKDComplicationStore::~ZTKDComplicationStore() = default;

void ZTKDComplicationStore::open() {
  creationQueue().sync([&] {
    std::error_code ec;
    fs::create_directories(directory_ / "Complications", ec);
    // Must come before the reads below. They take the plain files directly, not through the
    // journal, so changes that were committed but not yet checkpointed would be missed otherwise.
    journal_->recover();
  });
  seqId_ = ZTKDReadSequenceId(directory_ / "sequence-id.string");
  if (auto data = readPlainFile(directory_ / "manifest.plist")) {
    auto value = platform::plist::decode(*data);
    const Dictionary* root = value.ok() ? value.value().asDictionary() : nullptr;
    const Dictionary* clients = root ? root->get("ClientToSampleTemplate").asDictionary() : nullptr;
    // Damage means the key is there with a value that is no dictionary. A manifest without the key
    // counts as an empty one.
    bool damaged = root && root->contains("ClientToSampleTemplate") && !clients;
    // Collected on the side and moved into manifest_ only if the whole file was sound. One bad
    // value rejects everything: with {"a": [1], "b": ["x"]} the entry for "a" is dropped as well
    // and the store opens without clients.
    std::map<std::string, std::vector<std::int64_t>> read;
    if (clients) {
      for (const auto& [client, families] : *clients) {
        if (!families.isArray()) {
          damaged = true;
          break;
        }
        std::vector<std::int64_t> list;
        for (const Value& f : *families.asArray()) {
          if (!f.isInteger()) damaged = true;
          // A family no longer known, or a client no folder can be named after, is no entry.
          else if (acceptable(client, f.int64Value())) list.push_back(f.int64Value());
        }
        if (damaged) break;
        // A client whose families were all turned away gets no entry, so clients() does not list
        // it.
        if (!list.empty()) read[client] = std::move(list);
      }
    }
    if (damaged) {
      storeLog().error("Unable to read manifest at path %{public}@: %@", (directory_ / "manifest.plist").string(),
                       "a value of the wrong class");
    } else {
      manifest_ = std::move(read);
    }
  }
  if (auto data = readPlainFile(directory_ / "deleted.plist")) {
    auto value = platform::plist::decode(*data);
    const Dictionary* d = value.ok() ? value.value().asDictionary() : nullptr;
    std::map<std::string, std::uint64_t> read;
    bool damaged = false;
    // The conditional yields a temporary Dictionary, which the range-for keeps alive for the whole
    // loop; an undecodable file simply gives no passes.
    for (const auto& [client, id] : d ? *d : Dictionary{}) {
      if (!id.isInteger()) damaged = true;
      else read[client] = id.uint64Value();
    }
    if (damaged) {
      storeLog().error("Error reading removals dictionary at path %{public}@: %@", (directory_ / "deleted.plist").string(),
                       "a value that is no number");
    } else {
      removals_ = std::move(read);
    }
  }
  // Loads the templates of every listed client up front, so later queries mostly find them in
  // memory.
  for (const auto& [client, families] : manifest_) queueFaultIn(client);
  storeLog().log("complication store<%{public}@,%{public}@> created with seqId: %llu, clients: %zu", identifier_,
                 deviceText(device_), seqId_, manifest_.size());
}

void ZTKDComplicationStore::cleanupOrphanedStores(const fs::path& root, const std::set<Uuid>& current) {
  // Shares the queue on which open() makes its directories, so that creating and deleting folders
  // do not interleave within the process.
  creationQueue().sync([&] {
    storeLog().log("Cleaning up orphaned complication stores...");
    std::error_code ec;
    std::vector<Uuid> gone;
    // Names are gathered first and deleted afterwards, since removing entries during a directory
    // iteration leaves it unspecified whether the iterator still sees them. A missing
    // PerDeviceStores folder sets ec and ends the loop at once.
    for (fs::directory_iterator it(root / "PerDeviceStores", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      auto uuid = Uuid::parse(name);
      // The name must be spelled just as Uuid prints it, because the deletion below rebuilds the
      // path from the parsed value. A folder whose name parses but is written differently is left
      // alone.
      if (uuid && uuid->string() == name && !current.count(*uuid)) gone.push_back(*uuid);
    }
    for (const Uuid& uuid : gone) {
      storeLog().log("...deleting complication stores for device uuid %@", uuid);
      // Each deletion has its own error code, so a failure for one device does not stop the
      // others.
      std::error_code e;
      fs::remove_all(root / "PerDeviceStores" / uuid.string(), e);
    }
  });
}

// ---- queues ----

void ZTKDComplicationStore::onQueue(std::function<void()> block) {
  // The wrapper itself holds the store weakly; the blocks passed in capture it strongly and so
  // keep it alive until they have run. The commit after the block picks up whatever the block
  // staged without committing it, as setVersion() does.
  std::weak_ptr<ZTKDComplicationStore> weak = weak_from_this();
  queue_->async(ZTKDInTransaction("com.orvek.ztkd.complicationstore.asyncwork", [weak, block = std::move(block)] {
    block();
    if (auto self = weak.lock()) self->queueCommit();
  }));
}

void ZTKDComplicationStore::onObserverQueue(std::function<void()> block) {
  // The queue is serial and is filled from the store queue, so observers are called in the order
  // in which changes were made. The blocks hold store and observer strongly until the call is
  // over.
  observerQueue_->async(ZTKDInTransaction("com.orvek.ztkd.complicationstore.asyncobservercallback", std::move(block)));
}

void ZTKDComplicationStore::queueCommit() {
  if (!journal_->hasUncommitted()) return;
  journal_->commit();
  if (!journal_->hasJournaled()) return;
  // Each commit makes the timers before it stale, so the checkpoint waits for a quiet spell. With
  // commits at 0 s and 1.5 s, the timer at 2 s finds generation 2 instead of 1 and returns; the
  // one at 3.5 s does the checkpoint.
  const std::uint64_t generation = ++journalGeneration_;
  std::weak_ptr<ZTKDComplicationStore> weak = weak_from_this();
  queue_->after(kJournalCheckpointDelay, [weak, generation] {
    auto self = weak.lock();
    if (!self || generation != self->journalGeneration_ || self->journal_->hasUncommitted()) return;
    self->journal_->checkpoint();
  });
}

std::vector<ZTKDComplicationStore::Observer> ZTKDComplicationStore::liveObservers() {
  std::vector<Observer> live;
  // One pass does two jobs: it drops observers that have gone and collects strong references to
  // the rest, so none of those can vanish before its call is made. remove_if applies the predicate
  // exactly once per element, so no observer is listed twice.
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [&](const std::weak_ptr<ZTKDComplicationStoreObserver>& weak) {
                                    auto o = weak.lock();
                                    if (o) live.push_back(o);
                                    return !o;
                                  }),
                   observers_.end());
  return live;
}

fs::path ZTKDComplicationStore::familyDir(const std::string& client, std::int64_t family) const {
  // Callers pass families that went through acceptable() or come from the manifest, which takes in
  // only such families, so "unknown" is a mere fallback.
  return directory_ / "Complications" / client / HVKStringForComplicationFamily(family).value_or("unknown");
}

bool ZTKDComplicationStore::acceptable(const std::string& client, std::optional<std::int64_t> family) const {
  if (!isAcceptableClientIdentifier(client)) {
    storeLog().error("<%{public}@,%{public}@> ignoring the client identifier \"%{public}@\": no single path component",
                     identifier_, deviceText(device_), client);
    return false;
  }
  // Without a family only the client is checked, for operations that concern the client as a
  // whole.
  if (family && !HVKStringForComplicationFamily(*family)) {
    storeLog().error("<%{public}@,%{public}@> ignoring a template of family %lld for %{public}@: no family this library knows",
                     identifier_, deviceText(device_), static_cast<long long>(*family), client);
    return false;
  }
  return true;
}

// ---- store-queue primitives ----

std::shared_ptr<const HVKComplicationTemplate> ZTKDComplicationStore::queueReadTemplate(const std::string& client,
                                                                                         std::int64_t family) {
  const fs::path file = familyDir(client, family) / "sample-template";
  // Read through the journal because the newest template may still be waiting there for a
  // checkpoint. A missing or empty file counts as no template and is not logged.
  auto data = journal_->read(file);
  if (!data || data->empty()) return nullptr;
  auto sample = HVKComplicationTemplate::fromArchive(*data);
  if (!sample.ok()) {
    templateLog().error("Error decoding sample complication template for family %{public}@: %@",
                        HVKStringForComplicationFamily(family).value_or("?"), sample.error());
    // Drops the undecodable file so that it is not tried again. The removal is only staged, which
    // is why the queries that fault in templates end with a commit.
    journal_->remove(file);
    return nullptr;
  }
  return sample.value();
}

void ZTKDComplicationStore::queueFaultIn(const std::string& client) {
  auto listed = manifest_.find(client);
  // try_emplace leaves an existing entry as it is; the family list from the manifest is used only
  // for a client not in memory yet. Afterwards the entry surely exists, and callers rely on that
  // when they use sampleData_.at().
  auto& entry = sampleData_
                    .try_emplace(client, ZTKComplicationSampleData(listed != manifest_.end() ? listed->second
                                                                                             : std::vector<std::int64_t>{}))
                    .first->second;
  // Walks a copy of the list, since setTemplate() changes the entry during the loop.
  for (std::int64_t family : std::vector<std::int64_t>(entry.supportedFamilies())) {
    if (entry.templateForFamily(family)) continue;
    if (auto sample = queueReadTemplate(client, family)) entry.setTemplate(sample, family);
  }
}

void ZTKDComplicationStore::queueWriteTemplate(const HVKComplicationTemplate& sample, const std::string& client,
                                               std::int64_t family) {
  auto bytes = sample.archived();
  if (!bytes.ok() || !journal_->write(familyDir(client, family) / "sample-template", bytes.value())) {
    storeLog().error("Could not keep the template of %{public}@ for family %lld", client, static_cast<long long>(family));
  }
}

bool ZTKDComplicationStore::queueAddFamily(const std::string& client, std::int64_t family) {
  auto& families = manifest_[client];
  // False means the family was listed already, so callers can skip rewriting the manifest. For a
  // new client, the lookup above has just created the empty list that receives its first family.
  if (std::find(families.begin(), families.end(), family) != families.end()) return false;
  families.push_back(family);
  return true;
}

void ZTKDComplicationStore::queueWriteManifest() {
  Dictionary clients;
  for (const auto& [client, families] : manifest_) {
    platform::Array list;
    for (std::int64_t f : families) list.push_back(Value(f));
    clients.set(client, Value(std::move(list)));
  }
  auto bytes = platform::plist::encode(Value(Dictionary{{"ClientToSampleTemplate", Value(std::move(clients))}}),
                                       platform::plist::Format::Xml);
  if (bytes.ok()) journal_->write(directory_ / "manifest.plist", bytes.value());
}

void ZTKDComplicationStore::queueWriteRemovals() {
  Dictionary d;
  for (const auto& [client, id] : removals_) d.set(client, Value(id));
  auto bytes = platform::plist::encode(Value(std::move(d)), platform::plist::Format::Xml);
  if (bytes.ok()) journal_->write(directory_ / "deleted.plist", bytes.value());
}

void ZTKDComplicationStore::queueWriteSeq(std::uint64_t id, const fs::path& file) { journal_->writeText(file, std::to_string(id)); }

std::uint64_t ZTKDComplicationStore::queueReadSeq(const fs::path& file) const {
  auto data = journal_->read(file);
  // A missing file reads as 0. For the last-delete file that stands for a store in which nothing
  // was removed.
  return data ? ZTKDParseSequenceId(*data) : 0;
}

void ZTKDComplicationStore::queueIncrementSeqId() {
  // Raised before it is written, and before callers stamp template or removal files, so that those
  // carry the id of the change itself.
  ++seqId_;
  queueWriteSeq(seqId_, directory_ / "sequence-id.string");
}

// ---- notifications ----

void ZTKDComplicationStore::queueNotifyTemplate(const HVKComplicationTemplate& sample, const std::string& client,
                                                std::int64_t family, bool skip) {
  // Commits first, so that the change is in the journal before any observer can act on it.
  queueCommit();
  // Copied now, because seqId_ may have moved on by the time the observer block runs.
  const std::uint64_t s = seqId_;
  auto self = shared_from_this();
  if (auto sync = syncObserver_.lock()) {
    onObserverQueue([self, sync, skip, sample, client, family, s] {
      // The flag matters to the sync observer alone; the ordinary observers below are given the
      // template either way.
      if (skip) sync->complicationStoreDidSuppressNotificationForSeqId(self, s);
      else sync->complicationStoreDidUpdateSampleTemplate(self, sample, client, family, s);
    });
  }
  for (const auto& observer : liveObservers()) {
    onObserverQueue([self, observer, sample, client, family, s] {
      observer->complicationStoreDidUpdateSampleTemplate(self, sample, client, family, s);
    });
  }
}

void ZTKDComplicationStore::queueFullLoad(const Observer& observer) {
  queueCommit();
  for (const auto& [client, families] : manifest_) queueFaultIn(client);
  // The observer queue gets its own copy of the map, since the store queue may change sampleData_
  // while the observer reads.
  auto copy = sampleData_;
  const std::uint64_t s = seqId_;
  auto self = shared_from_this();
  onObserverQueue([self, observer, copy, s] { observer->complicationStoreLoad(self, copy, s); });
}

void ZTKDComplicationStore::queuePlayback(const Observer& observer, std::uint64_t from) {
  queueCommit();
  struct Change {
    std::string client;
    std::optional<std::int64_t> family;  // none: a removal
  };
  // Only the latest id of each family is on file, so a family updated at 5 and again at 7 is
  // replayed once, at 7, with its current template.
  std::map<std::uint64_t, Change> changes;
  for (const auto& [client, families] : manifest_) {
    for (std::int64_t family : families) {
      const std::uint64_t t = queueReadSeq(familyDir(client, family) / "sample-template-sequence-id.string");
      if (ZTKDSequenceIdPrecedes(from, t)) changes.insert_or_assign(t, Change{client, family});
    }
  }
  for (const auto& [client, r] : removals_) {
    // Removals are replayed even if the client has come back since. From id 4, with a removal at 5
    // and a new template at 6, the observer hears the removal first and then the template.
    if (ZTKDSequenceIdPrecedes(from, r)) changes.insert_or_assign(r, Change{client, std::nullopt});
  }
  std::vector<std::uint64_t> ids;
  for (const auto& [id, change] : changes) ids.push_back(id);
  // The map iterates in plain numeric order; sorting applies the same precedence that chose the
  // changes above.
  std::sort(ids.begin(), ids.end(), ZTKDSequenceIdPrecedes);
  auto self = shared_from_this();
  for (std::uint64_t id : ids) {
    const Change change = changes.at(id);
    if (!change.family) {
      onObserverQueue([self, observer, client = change.client, id] {
        observer->complicationStoreDidRemoveComplication(self, client, id);
      });
      continue;
    }
    queueFaultIn(change.client);
    auto sample = sampleData_.at(change.client).templateForFamily(*change.family);
    // A listed family whose template could not be read is passed over without a call.
    if (!sample) continue;
    onObserverQueue([self, observer, t = *sample, client = change.client, family = *change.family, id] {
      observer->complicationStoreDidUpdateSampleTemplate(self, t, client, family, id);
    });
  }
}

// ---- queries ----

std::vector<std::string> ZTKDComplicationStore::clients() {
  std::vector<std::string> out;
  queue_->sync([&] {
    for (const auto& [client, families] : manifest_) out.push_back(client);
  });
  return out;
}

std::optional<HVKComplicationTemplate> ZTKDComplicationStore::sampleTemplate(const std::string& client,
                                                                             std::int64_t family) {
  std::optional<HVKComplicationTemplate> out;
  if (!isAcceptableClientIdentifier(client) || !HVKStringForComplicationFamily(family)) return out;
  queue_->sync([&] {
    // Must precede the fault-in, which would otherwise create an empty sampleData_ entry for an
    // unknown client.
    if (!manifest_.count(client)) return;
    queueFaultIn(client);
    if (auto sample = sampleData_.at(client).templateForFamily(family)) out = *sample;
    queueCommit();
  });
  return out;
}

std::optional<ZTKComplicationSampleData> ZTKDComplicationStore::sampleData(const std::string& client) {
  std::optional<ZTKComplicationSampleData> out;
  if (!isAcceptableClientIdentifier(client)) return out;
  queue_->sync([&] {
    if (manifest_.count(client)) {
      queueFaultIn(client);
      out = sampleData_.at(client);
    } else {
      out = ZTKComplicationSampleData();
    }
    queueCommit();
  });
  return out;
}

std::uint64_t ZTKDComplicationStore::seqId() {
  std::uint64_t out = 0;
  queue_->sync([&] { out = seqId_; });
  return out;
}

// ---- mutations ----

void ZTKDComplicationStore::updateSampleTemplate(HVKComplicationTemplate sample, const std::string& client,
                                                 std::int64_t family, bool skip) {
  auto self = shared_from_this();
  onQueue([self, sample = std::move(sample), client, family, skip] {
    if (!self->acceptable(client, family)) return;
    const bool isNew = self->queueAddFamily(client, family);
    self->sampleData_[client].setTemplate(std::make_shared<HVKComplicationTemplate>(sample), family);
    self->queueWriteTemplate(sample, client, family);
    if (isNew) self->queueWriteManifest();
    self->queueIncrementSeqId();
    // Written after the increment, so the file holds the id announced below; queuePlayback()
    // compares it with an observer's last id.
    self->queueWriteSeq(self->seqId_, self->familyDir(client, family) / "sample-template-sequence-id.string");
    storeLog().log("<%{public}@,%{public}@,%llu> update template of %{public}@ for family %{public}@: %{public}@",
                   self->identifier_, deviceText(self->device_), self->seqId_, client,
                   HVKStringForComplicationFamily(family).value_or("?"), sample.description());
    // Everything staged above goes out in the one commit made here: template, manifest and both
    // ids.
    self->queueNotifyTemplate(sample, client, family, skip);
  });
}

void ZTKDComplicationStore::withoutNotifyingSyncObserverSetSampleData(ZTKComplicationSampleData data,
                                                                      const std::string& client) {
  auto self = shared_from_this();
  onQueue([self, data = std::move(data), client] {
    if (!self->acceptable(client, std::nullopt)) return;
    std::vector<std::int64_t> written;
    bool anyNew = false;
    for (std::int64_t family : data.supportedFamilies()) {
      auto sample = data.templateForFamily(family);
      if (!sample || !self->acceptable(client, family)) continue;
      // The call has to stand left of the ||. With anyNew first, short-circuiting would skip
      // adding every family after the first new one.
      anyNew = self->queueAddFamily(client, family) || anyNew;
      self->sampleData_[client].setTemplate(sample, family);
      self->queueWriteTemplate(*sample, client, family);
      written.push_back(family);
    }
    if (anyNew) self->queueWriteManifest();
    // The whole set counts as one change: with seqId_ at 7, all families written here are stamped
    // 8.
    self->queueIncrementSeqId();
    for (std::int64_t family : written) {
      self->queueWriteSeq(self->seqId_, self->familyDir(client, family) / "sample-template-sequence-id.string");
    }
    storeLog().log("<%{public}@,%{public}@,%llu> set sample data of %{public}@: %{public}@", self->identifier_,
                   deviceText(self->device_), self->seqId_, client, data.description());
    // Runs after the last id is staged, because the first notification commits, and the whole set
    // has to be in that commit.
    for (std::int64_t family : written) self->queueNotifyTemplate(*data.templateForFamily(family), client, family, true);
  });
}

void ZTKDComplicationStore::removeComplication(const std::string& client, bool skip) {
  auto self = shared_from_this();
  onQueue([self, client, skip] {
    if (!self->acceptable(client, std::nullopt)) return;
    // Removing a client that is not listed uses up no id and notifies nobody.
    if (!self->manifest_.erase(client)) return;
    self->sampleData_.erase(client);
    self->journal_->remove(self->directory_ / "Complications" / client);
    self->queueWriteManifest();
    self->queueIncrementSeqId();
    self->queueWriteSeq(self->seqId_, self->directory_ / "last-delete-sequence-id.string");
    // The client's folder goes together with its per-family ids, so this entry is what a later
    // replay learns of the removal from. The last-delete file serves addObserver(), which compares
    // against a single id.
    self->removals_[client] = self->seqId_;
    self->queueWriteRemovals();
    storeLog().log("<%{public}@,%{public}@,%llu> remove complication of %{public}@", self->identifier_,
                   deviceText(self->device_), self->seqId_, client);
    self->queueCommit();
    const std::uint64_t s = self->seqId_;
    if (auto sync = self->syncObserver_.lock()) {
      self->onObserverQueue([self, sync, skip, client, s] {
        if (skip) sync->complicationStoreDidSuppressNotificationForSeqId(self, s);
        else sync->complicationStoreDidRemoveComplication(self, client, s);
      });
    }
    for (const auto& observer : self->liveObservers()) {
      self->onObserverQueue([self, observer, client, s] { observer->complicationStoreDidRemoveComplication(self, client, s); });
    }
  });
}

// The empty block gets its turn only after all work queued earlier. Observer calls may still be
// pending when this returns; flushWithObserverCallback() covers those.
void ZTKDComplicationStore::synchronize() { queue_->sync([] {}); }

void ZTKDComplicationStore::checkpoint() {
  queue_->sync([&] {
    queueCommit();
    journal_->checkpoint();
  });
}

void ZTKDComplicationStore::flushWithObserverCallback(std::function<void()> block) {
  auto self = shared_from_this();
  // Passes through both queues: once the block is reached on the store queue, earlier changes have
  // already put their calls on the observer queue, and the callback lines up behind them.
  onQueue([self, block = std::move(block)] { self->onObserverQueue(block); });
}

// ---- observers ----

void ZTKDComplicationStore::addObserver(const std::shared_ptr<ZTKDComplicationStoreObserver>& observer,
                                        std::optional<std::uint64_t> from) {
  auto self = shared_from_this();
  onQueue([self, observer, from] {
    bool member = false;
    // An observer registered twice is kept once, but the second registration still gets its load
    // or replay. As this runs on the store queue, no change can slip in between joining the list
    // and that first delivery.
    for (const auto& o : self->liveObservers()) member = member || o == observer;
    if (!member) self->observers_.push_back(observer);
    if (!from) return self->queueFullLoad(observer);
    if (*from == self->seqId_) return;
    // Ahead of the store (its tree was made anew, or a write was lost): no replay reaches it.
    if (ZTKDSequenceIdPrecedes(self->seqId_, *from) ||
        ZTKDSequenceIdPrecedes(*from, self->queueReadSeq(self->directory_ / "last-delete-sequence-id.string"))) {
      return self->queueFullLoad(observer);
    }
    self->queuePlayback(observer, *from);
  });
}

void ZTKDComplicationStore::removeObserver(const std::shared_ptr<ZTKDComplicationStoreObserver>& observer) {
  queue_->sync([&] {
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [&](const std::weak_ptr<ZTKDComplicationStoreObserver>& weak) {
                                      auto o = weak.lock();
                                      // Also clears out observers that have gone. Calls already on
                                      // the observer queue hold their own reference and can still
                                      // arrive after this returns.
                                      return !o || o == observer;
                                    }),
                     observers_.end());
  });
}

void ZTKDComplicationStore::setSyncObserver(const std::shared_ptr<ZTKDComplicationStoreSyncObserver>& observer,
                                            std::optional<std::uint64_t> from) {
  queue_->sync([&] {
    syncObserver_ = observer;
    if (!from) {
      queueFullLoad(observer);
    } else if (ZTKDSequenceIdPrecedes(seqId_, *from)) {
      // The controller recorded ids this store no longer has: it starts over from the whole store.
      storeLog().log("complication store<%{public}@,%{public}@> sync observer at seqId %llu is ahead of the store (%llu): full load",
                     identifier_, deviceText(device_), *from, seqId_);
      queueFullLoad(observer);
    } else if (*from != seqId_) {
      queuePlayback(observer, *from);
    }
    const std::uint64_t through = from.value_or(0);
    bool changed = false;
    for (auto it = removals_.begin(); it != removals_.end();) {
      // Drops removals the observer has already seen. Given {a: 3, b: 7} and an id of 5, "a" goes
      // and "b" stays. Without an id nothing is known to be seen, so all are kept.
      if (from && !ZTKDSequenceIdPrecedes(through, it->second)) {
        // erase() returns the next position, hence no increment in the loop header.
        it = removals_.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
    if (changed) queueWriteRemovals();
    queueCommit();
  });
}

void ZTKDComplicationStore::clearSyncObserver() {
  queue_->sync([&] { syncObserver_.reset(); });
}

float ZTKDComplicationStore::version() {
  float out = 0;
  // Goes through the journal, so a version set a moment ago is found even before a checkpoint.
  queue_->sync([&] { out = ZTKDReadVersion(*journal_, directory_); });
  return out;
}

void ZTKDComplicationStore::setVersion(float version) {
  auto self = shared_from_this();
  onQueue([self, version] {
    const std::string text = ZTKDVersionText(version);
    storeLog().log("store<%{public}@,%{public}@> set version: %{public}@", self->identifier_, deviceText(self->device_),
                   text);
    // A version change takes no sequence id and is not announced; onQueue() commits it once this
    // block ends.
    if (!self->journal_->writeText(self->directory_ / kZTKDVersionFileName, text)) {
      storeLog().error("Could not write the version of %{public}@", self->identifier_);
    }
  });
}

}  // namespace hostrand
