/*
 * Checks out stores through a coordinator rooted in a fresh temporary folder and compares the
 * calls that come back with the expected sequence. The curator, the lifecycle observers and the
 * checkout handlers write into a shared list, so their relative order shows in one place.
 * Callbacks answer through promises, and the test waits on the futures before it reads what they
 * left. A separate test gives the client's resource path check folders inside and outside a
 * staging folder.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "daemons/watch-faces/coordinator/ZTKDCollectionClient.h"
#include "daemons/watch-faces/coordinator/ZTKDCollectionCoordinator.h"

namespace collection_coordinator {
namespace {

namespace fs = std::filesystem;
using namespace hostrand;

struct Events {
  std::mutex mutex;
  std::vector<std::string> lines;
  void note(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// Holds back its completion so the test decides when setup ends. curating is a one-shot promise,
// so a second curation would throw at set_value instead of passing unnoticed.
class SlowCurator : public ZTKDCollectionCurator {
 public:
  explicit SlowCurator(Events& events) : events_(events) {}
  void curateCollectionStore(const std::shared_ptr<ZTKDCollectionStore>& store, std::function<void()> completion) override {
    events_.note("curate " + store->collectionIdentifier());
    store->addFace(*ZTKFace::defaultFaceOfStyle(2), Uuid::random());
    store->markInitialSetupComplete();
    pending = std::move(completion);
    // Signalled last: the test moves pending out as soon as this future is ready, so pending has
    // to be stored by then.
    curating.set_value();
  }
  std::promise<void> curating;
  std::function<void()> pending;

 private:
  Events& events_;
};

class Lifecycle : public ZTKDCollectionLifecycleObserver {
 public:
  explicit Lifecycle(Events& events) : events_(events) {}
  void collectionStoreHasBeenCreated(const std::shared_ptr<ZTKDCollectionStore>& store) override {
    events_.note("created " + store->collectionIdentifier());
  }

 private:
  Events& events_;
};

TEST(CollectionCoordinatorTest, OneStorePerKeyCuratedOnceAndAnnouncedBeforeItIsHandedOut) {
  const fs::path root = fs::path(::testing::TempDir()) / ("coordinator-" + Uuid::random().string());
  auto coordinator = ZTKDCollectionCoordinator::create(root);
  Events events;
  auto curator = std::make_shared<SlowCurator>(events);
  auto early = std::make_shared<Lifecycle>(events);
  coordinator->registerCurator(curator, "Gallery");
  coordinator->addCollectionLifecycleObserver(early);

  const Uuid device = Uuid::random();
  std::promise<void> both;
  std::vector<std::shared_ptr<ZTKDCollectionStore>> got;
  std::mutex gotMutex;
  // Both requests name the same key and go in before the completion has run, so the second must
  // join the first's setup rather than start one.
  for (int i = 0; i < 2; ++i) {
    coordinator->checkoutStore("Gallery", device, [&, i](const std::shared_ptr<ZTKDCollectionStore>& store) {
      events.note("handler " + std::to_string(i));
      std::lock_guard lock(gotMutex);
      got.push_back(store);
      if (got.size() == 2) both.set_value();
    });
  }
  ASSERT_EQ(curator->curating.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto finish = std::move(curator->pending);
  curator->pending = nullptr;
  finish();
  ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(got[0], got[1]);
  // A second curation, a late announcement or swapped handlers would each change this list.
  EXPECT_EQ(events.all(), (std::vector<std::string>{"curate Gallery", "created Gallery", "handler 0", "handler 1"}));
  EXPECT_FALSE(got[0]->isEmpty());

  // No curator: set up at once. A late observer hears of every curated store once.
  std::promise<std::shared_ptr<ZTKDCollectionStore>> library;
  coordinator->checkoutStore("LibraryFaces", device, [&](const auto& store) { library.set_value(store); });
  auto store = library.get_future().get();
  EXPECT_TRUE(store->isInitialSetupComplete());
  Events late;
  auto lateObserver = std::make_shared<Lifecycle>(late);
  coordinator->addCollectionLifecycleObserver(lateObserver);
  std::promise<void> flushed;
  // The store exists by now, so this checkout serves only as a marker: once its handler runs, the
  // late observer is expected to have heard everything.
  coordinator->checkoutStore("LibraryFaces", device, [&](const auto&) { flushed.set_value(); });
  flushed.get_future().get();
  auto heard = late.all();
  // The order of the two announcements is left open, so the lines are sorted before comparing.
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<std::string>{"created Gallery", "created LibraryFaces"}));

  // An identifier that is no path component is never checked out.
  bool called = false;
  coordinator->checkoutStore("..", device, [&](const auto&) { called = true; });
  // A valid checkout queued after the refused one gives that one's handler time to run, if it were
  // going to, before called is read.
  std::promise<void> after;
  coordinator->checkoutStore("LibraryFaces", device, [&](const auto&) { after.set_value(); });
  after.get_future().get();
  EXPECT_FALSE(called);
  EXPECT_FALSE(fs::exists(root / "PerDeviceStores" / device.string() / ".."  / "CollectionStores"));
  ZTKDCollectionStoreKey key{"LibraryFaces", std::nullopt};
  EXPECT_EQ(key.plistRepresentation(), "LibraryFaces:global");
  EXPECT_NE(key, (ZTKDCollectionStoreKey{"LibraryFaces", device}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace collection_coordinator

namespace collection_coordinator {
namespace {

TEST(CollectionClientTest, APeersResourceFolderIsTakenOnlyFromBelowTheStagingFolder) {
  namespace fs = std::filesystem;
  using hostrand::ZTKDCollectionClient;
  const fs::path root = fs::path(::testing::TempDir()) / ("staging-" + hostrand::Uuid::random().string());
  fs::create_directories(root / "staging" / "pictures");
  fs::create_directories(root / "elsewhere");
  // By its spelling this link lies below staging, but it resolves to elsewhere, so a comparison of
  // unresolved paths would let it through.
  fs::create_directory_symlink(root / "elsewhere", root / "staging" / "link-out");
  EXPECT_EQ(ZTKDCollectionClient::acceptedResourceDirectory(root / "staging" / "pictures", root / "staging"),
            fs::canonical(root / "staging" / "pictures"));
  for (const fs::path& bad : {root / "elsewhere", root / "staging" / ".." / "elsewhere", root / "staging" / "link-out",
                              root / "staging", fs::path("/etc"), root / "staging" / "missing"}) {
    EXPECT_FALSE(ZTKDCollectionClient::acceptedResourceDirectory(bad, root / "staging")) << bad;
  }
  // Without a staging folder even a folder accepted a moment ago is refused.
  EXPECT_FALSE(ZTKDCollectionClient::acceptedResourceDirectory(root / "staging" / "pictures", std::nullopt));
  fs::remove_all(root);
}

}  // namespace
}  // namespace collection_coordinator
