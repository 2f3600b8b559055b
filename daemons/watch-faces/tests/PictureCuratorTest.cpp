/*
 * Checks the two curators that make faces from pictures, one for the old-album collection and one
 * for the snapface collection, against a photo library of generated images. A test fills the
 * library, names the synced album in the preferences, starts a coordinator with both curators and
 * checks out a store, then compares its faces and their picture folders with the library. The
 * library is shared by the whole process, so SetUp empties it, while each test gets its own stores
 * folder. Starting again over that folder shows which faces are kept and which are made anew.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "daemons/watch-faces/curators/ZTKDPictureFacesCurators.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/photos/PHJpeg.h"
#include "platform/watchface/ZTKNames.h"
#include "platform/base/testing/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
namespace ph = platform::photos;
using namespace hostrand;
using namespace platform::watchface;

// One device root for the whole program: the process's photo library is opened once.
platform::testing::TemporaryDeviceRoot& deviceRoot() {
  // Created on the first call and never deleted, so its destructor does not run at exit while
  // something may still use the folder.
  static auto* root = new platform::testing::TemporaryDeviceRoot("picture-curators");
  return *root;
}

// Curators follow the library on queues of their own, so a test has to poll for the result of a
// change, up to a time limit.
bool eventually(const std::function<bool()>& condition, double seconds = 60) {
  return platform::testing::waitUntil(condition, seconds);
}

class PictureCuratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)deviceRoot();
    // The library is opened once for the process, so the device root above has to be in place
    // before this call.
    library_ = ph::PHPhotoLibrary::sharedPhotoLibrary();
    // Drops the photos and collections of the test that ran before, which the shared library would
    // still hold.
    ASSERT_TRUE(library_->performChanges([](ph::PHLibrarySnapshot& l) {
      l.assets.clear();
      l.collections.clear();
      return platform::ok();
    }).ok());
    stores_ = deviceRoot().path() / ("stores-" + Uuid::random().string());
    // The queries read the two sets when they are called, so a test can add devices after SetUp. A
    // missing identifier answers false before the set is searched. They keep a pointer to the
    // fixture, so curators must not outlive it; a Run local to the test body ends earlier.
    devices_.isPairedDevice = [this](const std::optional<Uuid>& d) { return d && paired_.count(*d); };
    devices_.hasSnapfaceFaceCapability = [this](const std::optional<Uuid>& d) { return d && snapfaceCapable_.count(*d); };
    devices_.activeDeviceUUID = [this] { return std::optional<Uuid>(device_); };
    devices_.preferenceQueue = platform::dispatch::Queue::serial("test.preferences");
    // The default device is paired but not in the capable set, and both collections are filled for
    // it.
    paired_.insert(device_);
  }

  // A photo of invented pixels; `readable` false stores bytes no decoder takes.
  Uuid addPhoto(double created, bool readable = true) {
    ph::PHAsset asset;
    asset.uuid = Uuid::random();
    asset.creationDate = platform::Date{created};
    asset.pixelWidth = 64;
    asset.pixelHeight = 48;
    asset.imageFile = "Photos/" + asset.uuid.string() + ".jpg";
    // One byte value fills the whole image and gives a plain grey: a creation date of 100 gives
    // 700, which wraps to 188. Dates less than 256 apart get different greys, as 7 and 256 share
    // no factor.
    platform::Data rgb(64 * 48 * 3, static_cast<std::uint8_t>(static_cast<int>(created) * 7));
    platform::Data bytes = readable ? *ph::encodeJpeg(rgb.data(), 64, 48, 80) : platform::dataFromString("no picture");
    EXPECT_TRUE(library_->performChanges([&](ph::PHLibrarySnapshot& l) {
      fs::create_directories(library_->folder() / "Photos");
      // The image is written before the asset is listed, so whoever hears of the change finds the
      // file in place.
      EXPECT_TRUE(platform::files::writeAtomically(library_->folder() / asset.imageFile, bytes,
                                                   platform::files::DataProtection::None).ok());
      l.assets.push_back(asset);
      return platform::ok();
    }).ok());
    return asset.uuid;
  }
  // The returned collection is a copy taken when it was added; later changes in the library do not
  // show in it. Score and creation date matter for memories, whose choice depends on them, and
  // albums leave them at 0.
  ph::PHAssetCollection addCollection(ph::PHAssetCollectionType type, const std::vector<Uuid>& assets, double score = 0,
                                      double created = 0) {
    ph::PHAssetCollection c;
    c.uuid = Uuid::random();
    c.type = type;
    c.subtype = type == ph::PHAssetCollectionType::Memory ? ph::PHAssetCollectionSubtype::Memory
                                                          : ph::PHAssetCollectionSubtype::AlbumRegular;
    c.title = "Trip " + c.uuid.string().substr(0, 4);
    c.assetUUIDs = assets;
    c.score = score;
    c.creationDate = platform::Date{created};
    EXPECT_TRUE(library_->performChanges([&](ph::PHLibrarySnapshot& l) {
      l.collections.push_back(c);
      return platform::ok();
    }).ok());
    return c;
  }
  // The curators learn from this preference which album to follow. The tests set it before
  // start(), so that the first fill already knows the album.
  void syncAlbum(const ph::PHAssetCollection& album) {
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(kZTKSyncedAlbumPreferenceKey, platform::Value(album.localIdentifier()),
                                 kZTKPhotosPreferencesDomain)
                    .ok());
    (void)platform::UserDefaults::shared().synchronize(kZTKPhotosPreferencesDomain);
  }
  // Replaces the whole list of the album with the same identifier. Its order counts, because the
  // old-album faces show the last pictures.
  void setAlbumAssets(const ph::PHAssetCollection& album, const std::vector<Uuid>& assets) {
    ASSERT_TRUE(library_->performChanges([&](ph::PHLibrarySnapshot& l) {
      for (auto& c : l.collections)
        if (c.uuid == album.uuid) c.assetUUIDs = assets;
      return platform::ok();
    }).ok());
  }

  // A coordinator with both curators on queues of their own, as a start of the daemon.
  struct Run {
    // Members are destroyed in reverse order once the destructor has drained the queues: the
    // references to the queues go first, then those to the curators, then the coordinator.
    std::shared_ptr<ZTKDCollectionCoordinator> coordinator;
    std::vector<std::shared_ptr<ZTKDCollectionCurator>> curators;
    std::vector<std::shared_ptr<ZTKFirstUnlockQueue>> queues;
    // The workers go with the curators, here, not with the last block of their queue.
    ~Run() {
      for (const auto& queue : queues) queue->drain();
    }
  };
  // May be called more than once in a test. The stores folder stays the same, so a later call
  // meets what the earlier run left.
  Run start() {
    Run run;
    run.coordinator = ZTKDCollectionCoordinator::create(stores_);
    run.queues = {std::make_shared<ZTKFirstUnlockQueue>("test.oldalbum"), std::make_shared<ZTKFirstUnlockQueue>("test.snapface")};
    auto oldAlbum = std::make_shared<ZTKDCompanionGalleryOldAlbumFacesCurator>(devices_, run.queues[0]);
    auto snapface = std::make_shared<ZTKDCompanionGallerySnapfaceFacesCurator>(devices_, run.queues[1]);
    run.coordinator->registerCurator(oldAlbum, ZTKCollectionIdentifierOldAlbumFaces);
    run.coordinator->registerCurator(snapface, ZTKCollectionIdentifierSnapfaceFaces);
    run.curators = {oldAlbum, snapface};
    // The written destructor leaves Run without an implicit move, so this return either builds the
    // result in place or copies shared pointers. A copy would just drain the queues once more.
    return run;
  }
  // Waits for the store the coordinator passes to the callback and synchronizes it, so that its
  // faces and their order can be read right after.
  static std::shared_ptr<ZTKDCollectionStore> checkout(const Run& run, const std::string& id, const Uuid& device) {
    std::promise<std::shared_ptr<ZTKDCollectionStore>> got;
    run.coordinator->checkoutStore(id, device, [&](const std::shared_ptr<ZTKDCollectionStore>& s) { got.set_value(s); });
    auto future = got.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto store = future.get();
    store->synchronize();
    return store;
  }
  // The picture identifier each face of the store shows, in order ("" for none).
  static std::vector<std::string> oldAlbumPictures(ZTKDCollectionStore& store) {
    std::vector<std::string> pictures;
    for (const Uuid& uuid : store.orderedUUIDs()) {
      auto face = store.faceForUUID(uuid);
      // A face that is missing or has no folder still adds an entry, so position i in the result
      // is position i in the store.
      pictures.push_back(face && face->resourceDirectory()
                             ? ZPTOSidecarPhoto::initWithPath(*face->resourceDirectory()).identifier
                             : std::string());
    }
    return pictures;
  }
  // Sidecars and the library's fetch calls name a picture by this string, not by the bare
  // identifier.
  static std::string id(const Uuid& asset) { return ph::PHAsset::localIdentifierWithUUID(asset); }
  static std::size_t leftoverFolders() {
    std::size_t n = 0;
    std::error_code ec;
    // With an error code a folder that does not exist counts as 0 and does not throw. Anything
    // above 0 means a temporary picture folder was not removed after use.
    for (fs::directory_iterator it(ZTKHomeDirectory() / "tmp" / "Pictures", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }

  std::shared_ptr<ph::PHPhotoLibrary> library_;
  fs::path stores_;
  Uuid device_ = Uuid::random();
  std::set<Uuid> paired_;
  std::set<Uuid> snapfaceCapable_;
  ZTKDPictureDeviceQueries devices_;
};

TEST_F(PictureCuratorTest, OldAlbumFacesFollowTheAlbumsLastPicturesAndReuseFacesWhosePictureLeft) {
  std::vector<Uuid> photos;
  for (int i = 0; i < 20; ++i) photos.push_back(addPhoto(100 + i));
  auto album = addCollection(ph::PHAssetCollectionType::Album, photos);
  syncAlbum(album);
  auto run = start();
  auto store = checkout(run, ZTKCollectionIdentifierOldAlbumFaces, device_);

  // The album face shows picture 0; the user faces pictures 12 to 19, in order.
  std::vector<std::string> expected = {id(photos[0])};
  // Eight user faces for twenty pictures: 20 - 8 = 12 is the first one shown.
  for (int i = 12; i < 20; ++i) expected.push_back(id(photos[i]));
  EXPECT_EQ(oldAlbumPictures(*store), expected);
  const std::vector<Uuid> order = store->orderedUUIDs();
  ASSERT_EQ(order.size(), 9u);
  EXPECT_EQ(store->faceStyleForUUID(order[0]), kZTKAlbumFaceStyle);
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0) {
      EXPECT_EQ(store->faceStyleForUUID(order[i]), kZTKUserPhotoFaceStyle);
    }
    const auto face = store->faceForUUID(order[i]);
    ASSERT_TRUE(face);
    for (const auto& [slot, c] : face->configuration().complications) {
      // Complications alternate by position: faces 0, 2, 4, 6 and 8 have the picture type in their
      // slots, the odd ones have none.
      EXPECT_EQ(c.type, i % 2 == 0 ? kZTKPictureFaceComplicationType : kZTKNoComplicationType) << i << slot;
    }
  }
  EXPECT_TRUE(store->isInitialSetupComplete());

  // Picture 15 leaves and a new one comes last: its face takes the new picture.
  const Uuid fresh = addPhoto(500);
  std::vector<Uuid> next = photos;
  // One picture goes and one comes, so the album stays at twenty. Its last eight are now 12, 13,
  // 14, 16, 17, 18, 19 and the new one, so seven of the user faces keep their picture.
  next.erase(next.begin() + 15);
  next.push_back(fresh);
  setAlbumAssets(album, next);
  // Nothing is called on the curator here; it has to notice the change in the library by itself.
  ASSERT_TRUE(eventually([&] { return oldAlbumPictures(*store).back() == id(fresh); })) << oldAlbumPictures(*store).back();
  std::vector<std::string> after = {id(photos[0])};
  for (std::size_t i = next.size() - 8; i < next.size(); ++i) after.push_back(id(next[i]));
  EXPECT_EQ(oldAlbumPictures(*store), after);
  std::set<Uuid> before(order.begin(), order.end());
  // The order may change, as the face that lost picture 15 now comes last, but no identifier may
  // appear that was not there before.
  for (const Uuid& uuid : store->orderedUUIDs()) EXPECT_TRUE(before.count(uuid)) << "a face was made, not reused";
  EXPECT_EQ(leftoverFolders(), 0u);
}

TEST_F(PictureCuratorTest, AnOldAlbumStoreIsReadAndCleanedBeforeItFollowsTheAlbum) {
  std::vector<Uuid> photos;
  for (int i = 0; i < 10; ++i) photos.push_back(addPhoto(200 + i));
  // The other seven photos exist in the library but not in the album, so their faces have to go
  // because of the album and not for want of a picture.
  auto album = addCollection(ph::PHAssetCollectionType::Album, {photos[0], photos[1], photos[2]});
  syncAlbum(album);
  // A store an earlier build left: a face of another style first, then ten picture faces.
  std::vector<Uuid> userFaces;
  {
    // Opened without a coordinator, so no curator touches the store while the test arranges its
    // faces.
    auto store = ZTKDCollectionStore::create(ZTKCollectionIdentifierOldAlbumFaces, device_, stores_);
    store->addFace(*ZTKFace::defaultFaceOfStyle(2), Uuid::random());
    for (const Uuid& photo : photos) {
      auto sidecar = ZTKCreateSidecarFor(ZPTOLocketPhoto{library_->fetchAssetsWithLocalIdentifiers({id(photo)})->firstObject()});
      ASSERT_TRUE(sidecar.isValid());
      ZTKFace face = *ZTKFace::defaultFaceOfStyle(kZTKUserPhotoFaceStyle);
      face.setResourceDirectory(sidecar.path);
      userFaces.push_back(Uuid::random());
      store->addFace(face, userFaces.back());
      // The store has to have taken over the pictures before their source folder is deleted on the
      // next line.
      store->synchronize();
      fs::remove_all(sidecar.path);
    }
    // A face store that was never marked as set up starts empty at its next opening, and the faces
    // added here would be lost.
    store->markInitialSetupComplete();
    store->checkpoint();
  }
  auto run = start();
  auto store = checkout(run, ZTKCollectionIdentifierOldAlbumFaces, device_);
  const std::vector<Uuid> order = store->orderedUUIDs();
  // Eleven faces went in. The one of the other style goes, as do the last two picture faces beyond
  // the limit of eight and the five of pictures 3 to 7. Three stay, and a new album face is put
  // before them.
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(store->faceStyleForUUID(order[0]), kZTKAlbumFaceStyle);
  // Picture 0 comes up twice, once on the album face and once on its own user face.
  EXPECT_EQ(oldAlbumPictures(*store), (std::vector<std::string>{id(photos[0]), id(photos[0]), id(photos[1]), id(photos[2])}));
  // The first eight picture faces were read; those of pictures 0 to 2 kept, the others
  // removed; the two over the limit went at once.
  EXPECT_EQ(std::vector<Uuid>(order.begin() + 1, order.end()), std::vector<Uuid>(userFaces.begin(), userFaces.begin() + 3));
}

TEST_F(PictureCuratorTest, StoresOfDevicesTheCuratorsDoNotServeAreLeftAlone) {
  auto album = addCollection(ph::PHAssetCollectionType::Album, {addPhoto(1)});
  syncAlbum(album);
  const Uuid unpaired = Uuid::random();
  const Uuid capable = Uuid::random();
  // This device is paired too, so its empty old-album store can be due to nothing but the snapface
  // capability.
  paired_.insert(capable);
  snapfaceCapable_.insert(capable);
  auto run = start();
  struct Case {
    const char* collection;
    Uuid device;
    std::size_t faces;
  } cases[] = {{ZTKCollectionIdentifierOldAlbumFaces, unpaired, 0},
               {ZTKCollectionIdentifierOldAlbumFaces, capable, 0},
               {ZTKCollectionIdentifierSnapfaceFaces, unpaired, 0},
               {ZTKCollectionIdentifierSnapfaceFaces, capable, 1}};
  for (const auto& c : cases) {
    auto store = checkout(run, c.collection, c.device);
    EXPECT_EQ(store->orderedUUIDs().size(), c.faces) << c.collection;
    // A store that is not served must not be marked as set up either. With no memories in the
    // library, the served one holds just the album face.
    EXPECT_EQ(store->isInitialSetupComplete(), c.faces > 0) << c.collection;
  }
}

TEST_F(PictureCuratorTest, SnapfaceFacesShowTheAlbumAndTheNewestGreatMemoriesAndStayPutAcrossStarts) {
  auto album = addCollection(ph::PHAssetCollectionType::Album, {addPhoto(1), addPhoto(2)});
  syncAlbum(album);
  // Eight great memories of three pictures, the newest with a picture no decoder reads,
  // and a poor one.
  std::vector<ph::PHAssetCollection> memories;
  // Memory m is created at 1000 + m, which makes memory 7 the newest, and it is the one with an
  // unreadable third picture.
  for (int m = 0; m < 8; ++m) {
    memories.push_back(addCollection(ph::PHAssetCollectionType::Memory,
                                     {addPhoto(10 * m + 1), addPhoto(10 * m + 2), addPhoto(10 * m + 3, m != 7)}, 0.9,
                                     1000 + m));
  }
  // This memory is newer than the eight others but has a low score, so choosing by date alone
  // would wrongly bring it in.
  addCollection(ph::PHAssetCollectionType::Memory, {addPhoto(99)}, 0.1, 5000);

  std::vector<Uuid> firstOrder;
  std::map<std::string, Uuid> faceOfMemory;
  {
    auto run = start();
    auto store = checkout(run, ZTKCollectionIdentifierSnapfaceFaces, device_);
    firstOrder = store->orderedUUIDs();
    // One face for the synced album and five for memories, although eight memories score high
    // enough.
    ASSERT_EQ(firstOrder.size(), 6u);
    auto albumFace = store->faceForUUID(firstOrder[0]);
    ASSERT_TRUE(albumFace);
    EXPECT_TRUE(ZTKSnapfaceIsSyncedAlbumSnapfaceFace(*albumFace));
    auto albumReader = ZTKSnapfaceReader::readerForResourceDirectory(albumFace->resourceDirectory());
    ASSERT_TRUE(albumReader);
    EXPECT_EQ(albumReader->firstObject()->localIdentifier,
              ph::PHAsset::localIdentifierWithUUID(album.assetUUIDs.front()));
    for (std::size_t i = 1; i < firstOrder.size(); ++i) {
      auto face = store->faceForUUID(firstOrder[i]);
      ASSERT_TRUE(face);
      EXPECT_FALSE(ZTKSnapfaceIsSyncedAlbumSnapfaceFace(*face));
      EXPECT_EQ(face->complicationForSlot(kZTKSlotTop)->type, 1);
      EXPECT_EQ(face->complicationForSlot(kZTKSlotBottom)->type, 8);
      auto reader = ZTKSnapfaceReader::readerForResourceDirectory(face->resourceDirectory());
      // The reader names the memory a face was made from, which ties each face to its memory for
      // the comparison with the next start.
      ASSERT_TRUE(reader && reader->assetCollection());
      faceOfMemory[*reader->assetCollection()] = firstOrder[i];
      // Newest first; the unreadable picture is left out.
      EXPECT_EQ(reader->count(), *reader->assetCollection() == memories[7].localIdentifier() ? 2u : 3u);
    }
    std::set<std::string> expected;
    // Of the eight created at 1000 to 1007, the newest five are 3 to 7.
    for (int m = 3; m < 8; ++m) expected.insert(memories[m].localIdentifier());
    std::set<std::string> got;
    for (const auto& [memory, uuid] : faceOfMemory) got.insert(memory);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(leftoverFolders(), 0u);
  }

  // The next start: memory 5 gained a newer picture, memory 3 fell out of the newest five.
  const Uuid newer = addPhoto(7000);
  // No curator is running at this point, so the changes are first met by the start below.
  ASSERT_TRUE(library_->performChanges([&](ph::PHLibrarySnapshot& l) {
    for (auto& c : l.collections)
      if (c.uuid == memories[5].uuid) c.assetUUIDs.push_back(newer);
    // The copy keeps the pictures and the high score of memory 0 but is a new collection with the
    // latest date. The newest five are now this one, 7, 6, 5 and 4, which pushes memory 3 out.
    ph::PHAssetCollection late = memories[0];
    late.uuid = Uuid::random();
    late.creationDate = platform::Date{9000};
    l.collections.push_back(late);
    return platform::ok();
  }).ok());
  auto run = start();
  auto store = checkout(run, ZTKCollectionIdentifierSnapfaceFaces, device_);
  const std::vector<Uuid> order = store->orderedUUIDs();
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[0], firstOrder[0]) << "the synced-album face was made again";
  std::set<Uuid> now(order.begin(), order.end());
  EXPECT_FALSE(now.count(faceOfMemory[memories[3].localIdentifier()])) << "the old memory's face stayed";
  // Memory 5 is still among the newest five. Its old identifier goes because the contents changed,
  // so the face had to be made again.
  EXPECT_FALSE(now.count(faceOfMemory[memories[5].localIdentifier()])) << "the changed memory kept its stale face";
  // Memories 6 and 4 did not change and are still chosen, so their faces have to keep their
  // identifiers.
  EXPECT_TRUE(now.count(faceOfMemory[memories[6].localIdentifier()]));
  EXPECT_TRUE(now.count(faceOfMemory[memories[4].localIdentifier()]));
}

TEST_F(PictureCuratorTest, ASnapfaceStoreWhoseFirstFaceIsCustomGetsItsAlbumFaceFirstOnce) {
  auto album = addCollection(ph::PHAssetCollectionType::Album, {addPhoto(1)});
  syncAlbum(album);
  addCollection(ph::PHAssetCollectionType::Memory, {addPhoto(2), addPhoto(3)}, 0.9, 10);
  // A memory of nothing readable gets no face, and leaves no pictures behind.
  addCollection(ph::PHAssetCollectionType::Memory, {addPhoto(4, false)}, 0.9, 20);
  std::vector<Uuid> afterFirst;
  {
    auto run = start();
    auto store = checkout(run, ZTKCollectionIdentifierSnapfaceFaces, device_);
    // Move the custom face to the front, as an older build could have left it.
    auto order = store->orderedUUIDs();
    // The album face and the face of the readable memory; the memory with no readable picture adds
    // none.
    ASSERT_EQ(order.size(), 2u);
    store->setOrderedUUIDs({order[1], order[0]});
    store->synchronize();
    // Writes the swapped order to disk before this run ends, so the next start opens the store
    // with the custom face in front.
    store->checkpoint();
  }
  {
    auto run = start();
    auto store = checkout(run, ZTKCollectionIdentifierSnapfaceFaces, device_);
    afterFirst = store->orderedUUIDs();
    ASSERT_EQ(afterFirst.size(), 2u);
    // Having an album face somewhere in the store is not enough; the curator has to bring one to
    // the front again.
    EXPECT_TRUE(ZTKSnapfaceIsSyncedAlbumSnapfaceFace(*store->faceForUUID(afterFirst[0])));
    store->checkpoint();
  }
  auto run = start();
  auto store = checkout(run, ZTKCollectionIdentifierSnapfaceFaces, device_);
  // With the order right and the library unchanged, a third start has nothing to do. Equal
  // identifiers in equal order show that the correction above is not repeated.
  EXPECT_EQ(store->orderedUUIDs(), afterFirst) << "faces were made again at a start";
  EXPECT_EQ(leftoverFolders(), 0u);
}

}  // namespace
