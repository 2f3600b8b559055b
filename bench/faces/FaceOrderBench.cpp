// A face-order change in a 50-face library, from the collection service's store call to
// the persisted outgoing message of the sync controller (manifest, sequence ids, the
// observer hop, the message list and its payload-free entry written), beside a bare
// atomic write of the same manifest bytes.
//
//   build/release/bench/faces/bench_faces
#include <benchmark/benchmark.h>

#include <future>
#include <memory>

#include "daemons/watch-faces/coordinator/ZTKDCollectionCoordinator.h"
#include "daemons/watch-faces/store/ZTKDCollectionManifest.h"
#include "daemons/watch-faces/sync/ZTKDSyncController.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/log/Log.h"
#include "platform/watchface/ZTKNames.h"

namespace {

using namespace hostrand;

struct Library {
  Library() {
    platform::log::setMinimumLevel(platform::log::Level::Error);
    coordinator = ZTKDCollectionCoordinator::create(platform::watchface::ZTKHomeDirectory() / "CollectionStores");
    controller = ZTKDSyncController::create(coordinator, nullptr, platform::watchface::ZTKHomeDirectory() / "Sync");
    controller->start();
    std::promise<std::shared_ptr<ZTKDCollectionStore>> got;
    coordinator->checkoutStore(platform::watchface::ZTKCollectionIdentifierLibraryFaces, device,
                               [&](const std::shared_ptr<ZTKDCollectionStore>& s) { got.set_value(s); });
    store = got.get_future().get();
    for (int i = 0; i < 50; ++i) {
      const Uuid uuid = Uuid::random();
      order.push_back(uuid);
      store->addFace(*ZTKFace::defaultFaceOfStyle(i % 2 ? 14 : 2), uuid);
    }
    settle();
  }
  ~Library() { controller->stop(); }
  // Until the change has gone through the observer queue into the persisted list.
  void settle() {
    std::promise<void> done;
    store->flushWithObserverCallback([&] { done.set_value(); });
    done.get_future().wait();
    controller->synchronize();
  }
  platform::testing::TemporaryDeviceRoot root{"faces-bench"};
  Uuid device = Uuid::random();
  std::shared_ptr<ZTKDCollectionCoordinator> coordinator;
  std::shared_ptr<ZTKDSyncController> controller;
  std::shared_ptr<ZTKDCollectionStore> store;
  std::vector<Uuid> order;
};

void BM_FaceOrderChangeToPersistedMessage(benchmark::State& state) {
  Library library;
  for (auto _ : state) {
    std::rotate(library.order.begin(), library.order.begin() + 1, library.order.end());
    library.store->setOrderedUUIDs(library.order);
    library.settle();
  }
  if (library.controller->outgoingCount(library.device) == 0) state.SkipWithError("no message was queued");
}
BENCHMARK(BM_FaceOrderChangeToPersistedMessage)->Unit(benchmark::kMicrosecond);

void BM_AtomicWriteOfTheManifestBytes(benchmark::State& state) {
  Library library;
  auto manifest = ZTKDCollectionManifest::initWithContentsOfFile(library.store->storeDirectory() / "manifest.plist");
  const platform::Data bytes = manifest ? manifest->encoded() : platform::Data{};
  const auto path = library.store->storeDirectory() / "manifest-copy.plist";
  for (auto _ : state) {
    if (!platform::files::writeAtomically(path, bytes, platform::files::DataProtection::CompleteUntilFirstUserAuthentication).ok()) {
      state.SkipWithError("the write failed");
    }
  }
}
BENCHMARK(BM_AtomicWriteOfTheManifestBytes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
