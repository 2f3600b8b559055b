/*
 * Checks that gallery collections are filled with default faces when first checked out, left alone
 * by a later start on the same build, and filled anew once the build version preference changes.
 * Each block of the first test makes its own coordinator and curators over one folder, which
 * stands for one start of the daemon. The second test calls the choice of complications directly
 * on a face, without a store.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "daemons/watch-faces/curators/ZTKDCompanionGalleryFacesCurator.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/watchface/ZTKNames.h"

namespace gallery_curator {
namespace {

namespace fs = std::filesystem;
using namespace hostrand;
using namespace platform::watchface;

// Turns the callback of the coordinator into a blocking call, then synchronizes the store before
// the caller reads faces from it.
std::shared_ptr<ZTKDCollectionStore> checkout(const std::shared_ptr<ZTKDCollectionCoordinator>& coordinator,
                                              const std::string& id, const Uuid& device) {
  std::promise<std::shared_ptr<ZTKDCollectionStore>> got;
  coordinator->checkoutStore(id, device, [&](const std::shared_ptr<ZTKDCollectionStore>& s) { got.set_value(s); });
  auto store = got.get_future().get();
  store->synchronize();
  return store;
}

TEST(GalleryCuratorTest, GalleryStoresHoldTheirDefaultsAndAreRefilledOnlyForANewBuild) {
  platform::testing::TemporaryDeviceRoot root("gallery");
  const fs::path stores = root.path() / "stores";
  const Uuid device = Uuid::random();
  struct Case {
    const char* id;
    std::size_t faces;
  } cases[] = {{ZTKCollectionIdentifierFreshsetFaces, 3}, {ZTKCollectionIdentifierTintfaceFaces, 8},
               {ZTKCollectionIdentifierTileworkFaces, 8}, {ZTKCollectionIdentifierDigitfaceFaces, 7},
               {ZTKCollectionIdentifierOrreryFaces, 1},   {ZTKCollectionIdentifierToolfaceFaces, 4}};
  std::vector<Uuid> tintOrder;
  {
    auto coordinator = ZTKDCollectionCoordinator::create(stores);
    auto curators = ZTKDRegisterGalleryCurators(coordinator);
    EXPECT_EQ(curators.size(), 21u);
    for (const auto& c : cases) {
      auto store = checkout(coordinator, c.id, device);
      EXPECT_EQ(store->orderedUUIDs().size(), c.faces) << c.id;
      EXPECT_TRUE(store->isInitialSetupComplete());
      // The filled store counts as made by the current build, which is what lets the next start
      // leave it alone.
      EXPECT_FALSE(store->isBuildVersionOutdated());
    }
    auto tint = checkout(coordinator, ZTKCollectionIdentifierTintfaceFaces, device);
    tintOrder = tint->orderedUUIDs();
    std::set<std::int64_t> colors;
    for (const Uuid& uuid : tintOrder) {
      auto face = tint->faceForUUID(uuid);
      ASSERT_TRUE(face);
      // A face without a colour option makes at() throw and so fails the test. The set drops
      // repeats: eight faces with two of one colour would leave seven entries.
      colors.insert(face->configuration().options.at(kZTKEditModeColor));
      // The bottom-left slot prefers 17, then 2; the top-left took 22.
      EXPECT_EQ(face->complicationForSlot(kZTKSlotTopLeft)->type, 22);
      EXPECT_EQ(face->complicationForSlot(kZTKSlotBottomLeft)->type, 17);
    }
    EXPECT_EQ(colors.size(), 8u) << "a colour came twice";
  }
  // The next start with the same build leaves the store as it is.
  {
    auto coordinator = ZTKDCollectionCoordinator::create(stores);
    auto curators = ZTKDRegisterGalleryCurators(coordinator);
    // Faces made again get new identifiers, so the same identifiers in the same order show that
    // nothing was refilled.
    EXPECT_EQ(checkout(coordinator, ZTKCollectionIdentifierTintfaceFaces, device)->orderedUUIDs(), tintOrder);
  }
  // A new system build: every face is made again, under new identifiers.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("ZTKBuildVersion", platform::Value("25B7"), ZTKFacePreferencesDomain).ok());
  {
    auto coordinator = ZTKDCollectionCoordinator::create(stores);
    auto curators = ZTKDRegisterGalleryCurators(coordinator);
    auto store = checkout(coordinator, ZTKCollectionIdentifierTintfaceFaces, device);
    auto order = store->orderedUUIDs();
    EXPECT_EQ(order.size(), 8u);
    // Not one identifier of the earlier build may remain, even though the number of faces is the
    // same.
    for (const Uuid& uuid : order) EXPECT_EQ(std::count(tintOrder.begin(), tintOrder.end(), uuid), 0);
    EXPECT_EQ(store->buildVersion(), "25B7");
  }
}

TEST(GalleryCuratorTest, AComplicationTypeIsSetOnceAndASlotWithNothingLeftKeepsItsOwn) {
  auto face = *ZTKFace::defaultFaceOfStyle(3);
  // 99 is in none of the lists below, so finding it afterwards shows that the slot was not
  // touched.
  face.setComplication(ZTKComplication{99, "", false}, kZTKSlotBottomRight);
  ZTKDCompanionGalleryFacesCurator::setComplications(
      {{kZTKSlotTopLeft, {5, 6}}, {kZTKSlotTopRight, {5, 6}}, {kZTKSlotBottomRight, {5, 6}}}, face);
  // The three slots want 5 first, then 6. The top left gets 5, the top right finds 5 taken and
  // gets 6, and the bottom right has no choice left and keeps 99.
  EXPECT_EQ(face.complicationForSlot(kZTKSlotTopLeft)->type, 5);
  EXPECT_EQ(face.complicationForSlot(kZTKSlotTopRight)->type, 6);
  EXPECT_EQ(face.complicationForSlot(kZTKSlotBottomRight)->type, 99);
}

}  // namespace
}  // namespace gallery_curator
