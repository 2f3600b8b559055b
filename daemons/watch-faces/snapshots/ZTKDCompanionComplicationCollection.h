// The remote complications of one paired device as the snapshot controller sees them: the
// device's "RemoteComplications" store, whose clients with a sample template count as
// having their sample. Loaded once the store's first full load arrived.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/watch-faces/complications/ZTKDComplicationStoreCoordinator.h"
#include "daemons/watch-faces/snapshots/ZTKDFaceSnapshotController.h"

namespace hostrand {

class ZTKDCompanionComplicationCollection : public ZTKComplicationCollection,
                                            public ZTKDComplicationStoreObserver,
                                            public std::enable_shared_from_this<ZTKDCompanionComplicationCollection> {
 public:
  // Checks the device's store out of the coordinator; without a device, a collection that
  // never loads.
  static std::shared_ptr<ZTKDCompanionComplicationCollection> create(
      const std::shared_ptr<ZTKDComplicationStoreCoordinator>& coordinator, const std::optional<Uuid>& device);

  bool hasLoaded() override;
  std::optional<Uuid> deviceUUID() const override { return device_; }
  bool hasSampleForClient(const std::string& client) override;
  void addObserver(const std::shared_ptr<ZTKComplicationCollectionObserver>& observer) override;
  void removeObserver(const std::shared_ptr<ZTKComplicationCollectionObserver>& observer) override;

  void complicationStoreLoad(const Store& store, const std::map<std::string, ZTKComplicationSampleData>& sampleData,
                             std::uint64_t seqId) override;
  void complicationStoreDidUpdateSampleTemplate(const Store& store, const HVKComplicationTemplate& sample,
                                                const std::string& client, std::int64_t family,
                                                std::uint64_t seqId) override;
  void complicationStoreDidRemoveComplication(const Store& store, const std::string& client, std::uint64_t seqId) override;

  struct Private {};
  ZTKDCompanionComplicationCollection(Private, std::optional<Uuid> device) : device_(std::move(device)) {}

 private:
  std::vector<std::shared_ptr<ZTKComplicationCollectionObserver>> liveObservers();

  const std::optional<Uuid> device_;
  std::mutex mutex_;
  bool loaded_ = false;
  std::set<std::string> clientsWithSamples_;
  std::vector<std::weak_ptr<ZTKComplicationCollectionObserver>> observers_;
  std::shared_ptr<ZTKDComplicationStore> store_;
};

}  // namespace hostrand
