// The remote complications of one collection of one paired device (or a global one): for
// each client identifier, at most one sample template per complication family, numbered
// by a sequence id that counts every change, written through to its directory and
// announced to its observers with the id at which it happened.
//
// Directory tree, below a root ("<home>/ComplicationCollectionStores"):
//   GlobalStores/<identifier>/ or PerDeviceStores/<DEVICE-UUID>/<identifier>/ holding
//   "sequence-id.string", "manifest.plist" ({"ClientToSampleTemplate": {client: [family]}}),
//   "last-delete-sequence-id.string", "deleted.plist" ({client: removal id}) and
//   "Complications/<client>/<family name>/{sample-template, sample-template-sequence-id.string}".
//
// Contract:
// - A store exists only for an identifier that is one safe path component. A client
//   identifier that is not one ("", ".", "..", anything with "/") is ignored by every
//   operation, and so is a family the watch-face library has no name for: neither ever
//   becomes a folder name.
// - Queries wait for the store queue and must not be made from it or from an observer
//   call; they hand out copies. Mutations are queued and return at once.
// - Every change's file work reaches the disk in one flushed write of the store's journal
//   before any observer hears of it; reopening plays it back.
// - Observers (held weakly) get every change on the store's one observer queue, in
//   sequence-id order. The sync observer (held strongly) gets the same, except for the
//   changes made with `skipSyncObserver` (they came from the wrist device), of which it
//   hears only the id.
// - An observer registering with the last id it saw gets nothing when that is the store's
//   id, a replay of what it missed, or a full load when a removal came after its id, when
//   it gives none, or when its id is ahead of the store's. A sync observer gets the replay
//   (removals are kept for it until it has been set with an id past them).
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

#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/watchface/ZTKComplication.h"

namespace hostrand {

using platform::Uuid;
using platform::watchface::HVKComplicationTemplate;
using platform::watchface::ZTKComplicationSampleData;

class ZTKDComplicationStore;
class ZTKDWriteJournal;

class ZTKDComplicationStoreObserver {
 public:
  virtual ~ZTKDComplicationStoreObserver() = default;
  using Store = std::shared_ptr<ZTKDComplicationStore>;
  virtual void complicationStoreLoad(const Store& store, const std::map<std::string, ZTKComplicationSampleData>& sampleData,
                                     std::uint64_t seqId) = 0;
  virtual void complicationStoreDidUpdateSampleTemplate(const Store& store, const HVKComplicationTemplate& sample,
                                                        const std::string& client, std::int64_t family,
                                                        std::uint64_t seqId) = 0;
  virtual void complicationStoreDidRemoveComplication(const Store& store, const std::string& client,
                                                      std::uint64_t seqId) = 0;
};

class ZTKDComplicationStoreSyncObserver : public ZTKDComplicationStoreObserver {
 public:
  virtual void complicationStoreDidSuppressNotificationForSeqId(const Store& store, std::uint64_t seqId) = 0;
};

class ZTKDComplicationStore : public std::enable_shared_from_this<ZTKDComplicationStore> {
 public:
  // "<home>/ComplicationCollectionStores".
  static std::filesystem::path defaultRoot();
  static std::shared_ptr<ZTKDComplicationStore> create(const std::string& collectionIdentifier,
                                                       const std::optional<Uuid>& deviceUUID,
                                                       std::filesystem::path root = defaultRoot());
  ~ZTKDComplicationStore();
  // Deletes the device stores of devices not in `current`; global stores stay.
  static void cleanupOrphanedStores(const std::filesystem::path& root, const std::set<Uuid>& current);
  static bool isAcceptableClientIdentifier(const std::string& client);

  const std::string& collectionIdentifier() const { return identifier_; }
  const std::optional<Uuid>& deviceUUID() const { return device_; }
  const std::filesystem::path& storeDirectory() const { return directory_; }

  // Queries (wait for the store queue).
  std::vector<std::string> clients();
  std::optional<HVKComplicationTemplate> sampleTemplate(const std::string& client, std::int64_t family);
  // Empty sample data for a client without templates; none for an identifier ignored.
  std::optional<ZTKComplicationSampleData> sampleData(const std::string& client);
  std::uint64_t seqId();
  // The store's version: the number in "version.string" ("%f"), 0 when missing or unreadable.
  float version();

  // Mutations (queued).
  void updateSampleTemplate(HVKComplicationTemplate sample, const std::string& client, std::int64_t family,
                            bool skipSyncObserver = false);
  // Every family of the sample data stored in one change; the sync observer hears only the id.
  void withoutNotifyingSyncObserverSetSampleData(ZTKComplicationSampleData data, const std::string& client);
  void removeComplication(const std::string& client, bool skipSyncObserver = false);
  void setVersion(float version);

  void synchronize();
  // Waits for what was queued, then writes what the journal holds into the store's own
  // files and flushes them (the store does so by itself once it has been quiet a while).
  void checkpoint();
  // The block runs on the observer queue after every change queued before it was announced.
  void flushWithObserverCallback(std::function<void()> block);

  void addObserver(const std::shared_ptr<ZTKDComplicationStoreObserver>& observer, std::optional<std::uint64_t> seqId);
  void removeObserver(const std::shared_ptr<ZTKDComplicationStoreObserver>& observer);
  void setSyncObserver(const std::shared_ptr<ZTKDComplicationStoreSyncObserver>& observer,
                       std::optional<std::uint64_t> seqId);
  void clearSyncObserver();

  struct Private {};
  ZTKDComplicationStore(Private, std::string identifier, std::optional<Uuid> device, std::filesystem::path directory);

 private:
  using Observer = std::shared_ptr<ZTKDComplicationStoreObserver>;
  void open();
  void onQueue(std::function<void()> block);
  void onObserverQueue(std::function<void()> block);
  void queueCommit();
  std::vector<Observer> liveObservers();
  std::filesystem::path familyDir(const std::string& client, std::int64_t family) const;
  bool acceptable(const std::string& client, std::optional<std::int64_t> family) const;

  void queueFaultIn(const std::string& client);
  std::shared_ptr<const HVKComplicationTemplate> queueReadTemplate(const std::string& client, std::int64_t family);
  void queueWriteTemplate(const HVKComplicationTemplate& sample, const std::string& client, std::int64_t family);
  bool queueAddFamily(const std::string& client, std::int64_t family);
  void queueWriteManifest();
  void queueWriteRemovals();
  void queueIncrementSeqId();
  void queueWriteSeq(std::uint64_t id, const std::filesystem::path& file);
  std::uint64_t queueReadSeq(const std::filesystem::path& file) const;
  void queueNotifyTemplate(const HVKComplicationTemplate& sample, const std::string& client, std::int64_t family,
                           bool skip);
  void queueFullLoad(const Observer& observer);
  void queuePlayback(const Observer& observer, std::uint64_t from);

  const std::string identifier_;
  const std::optional<Uuid> device_;
  const std::filesystem::path directory_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::dispatch::Queue> observerQueue_;

  // On the queue.
  std::unique_ptr<ZTKDWriteJournal> journal_;
  std::uint64_t journalGeneration_ = 0;
  std::uint64_t seqId_ = 0;
  std::map<std::string, std::vector<std::int64_t>> manifest_;
  std::map<std::string, ZTKComplicationSampleData> sampleData_;
  std::map<std::string, std::uint64_t> removals_;
  std::vector<std::weak_ptr<ZTKDComplicationStoreObserver>> observers_;
  // The sync controller, which holds the store while it syncs it: not the store's to keep.
  std::weak_ptr<ZTKDComplicationStoreSyncObserver> syncObserver_;
};

}  // namespace hostrand
