// The device pictures: which face a watch picture shows (face library, cache, face files),
// which phone picture is chosen and how it falls back, and the set-up separator.
#include <gtest/gtest.h>

#include <filesystem>

#include "apps/Vazuda/devices/TRVPhoneView.h"
#include "apps/Vazuda/devices/TRVWatchView.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/UserDefaults.h"
#include "platform/registry/Device.h"
#include "platform/settings/BPSDevice.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Driver.h"

namespace vazuda {
namespace {

using namespace platform::ui;
namespace reg = platform::registry;
namespace fs = std::filesystem;
using platform::Value;

// A one-colour image, so that a test can tell which one a view shows.
std::shared_ptr<UIImage> solid(const UIColor& color, CGSize size = {40, 48}) {
  UIGraphicsBeginImageContextWithOptions(size, true, 1);
  UIGraphicsGetCurrentContext()->setFillColor(color);
  UIGraphicsGetCurrentContext()->fillRect({0, 0, size.width, size.height});
  auto image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return image;
}

// The colour in the middle of an image, or nothing without one.
std::optional<UIColor> middle(const std::shared_ptr<UIImage>& image) {
  if (!image) return std::nullopt;
  return image->pixelAt(image->pixelWidth() / 2, image->pixelHeight() / 2);
}

ZRDevice watch(const platform::Uuid& id, bool customizable, std::optional<fs::path> folder = std::nullopt) {
  reg::ZRDeviceProperties properties{{reg::ZRDevicePropertyPairingID, Value(id)},
                                     {reg::ZRDevicePropertyName, Value("Heron")},
                                     {reg::ZRDevicePropertyHWModelString, Value("Kivra4,2")}};
  if (customizable) {
    properties[reg::ZRDevicePropertyCapabilities] =
        Value(platform::Array{Value(platform::settings::BPSHasZTKCustomizationCapabilityKey)});
  }
  if (folder) properties[reg::ZRDevicePropertyLocalPairingDataStorePath] = Value(folder->string());
  return std::make_shared<const reg::ZRMutableDevice>(properties);
}

class DevicePicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZTKLibrarySelectedFaceSnapshotProvider::resetForTesting();
    TRVWatchView::_screenCache().removeAllObjects();
    TRVPhoneView::resetForTesting();
  }
  void TearDown() override {
    ZTKLibrarySelectedFaceSnapshotProvider::resetForTesting();
    TRVWatchView::_screenCache().removeAllObjects();
  }

  platform::ui::testing::AppDriver driver;
  const UIColor red = UIColor::redColor(), blue = UIColor::blueColor(), green = UIColor::greenColor();
};

TEST_F(DevicePicturesTest, AWatchWithoutFaceLibraryShowsItsFaceFileOrNothing) {
  const fs::path folder = driver.deviceRoot() / "pairing";
  fs::create_directories(folder);
  ASSERT_TRUE(solid(red)->writePNG(folder / "ActiveWatchFace-b.png"));
  ASSERT_TRUE(solid(blue)->writePNG(folder / "ActiveWatchFace-a.png"));
  ASSERT_TRUE(solid(green)->writePNG(folder / "Background.png"));
  const fs::path explicitFile = driver.deviceRoot() / "chosen.png";
  ASSERT_TRUE(solid(green)->writePNG(explicitFile));

  auto view = std::make_shared<TRVWatchView>(3);
  view->setAssociatedDevice(watch(platform::Uuid::random(), false));
  EXPECT_FALSE(view->watchScreenImageView().image()) << "no folder, no file: the screen stays empty";

  view->setAssociatedDevice(watch(platform::Uuid::random(), false, folder));
  EXPECT_EQ(middle(view->watchScreenImageView().image()), blue) << "the first face file by name";
  const CGSize screen = view->screenImageSize();
  const CGSize shown = view->watchScreenImageView().image()->size();
  EXPECT_LE(shown.width, screen.width + 0.5);
  EXPECT_LE(shown.height, screen.height + 0.5);

  view->setWatchFaceFilePath(explicitFile);
  EXPECT_EQ(middle(view->watchScreenImageView().image()), green);
  view->setWatchFaceFilePath(driver.deviceRoot() / "missing.png");
  EXPECT_FALSE(view->watchScreenImageView().image()) << "a face file that is not there shows nothing";
}

TEST_F(DevicePicturesTest, FaceLibrarySnapshotsAreShownAndCachedPerWatchAndStyle) {
  const auto id = platform::Uuid::random();
  auto first = std::make_shared<TRVWatchView>(3);
  first->setAssociatedDevice(watch(id, true));
  EXPECT_FALSE(first->watchScreenImageView().image()) << "no snapshot yet and nothing cached";

  auto& center = NSNotificationCenter::defaultCenter();
  const auto announced = center.postCount(kTRVWatchFaceDidChangeNotification);
  ZTKLibrarySelectedFaceSnapshotProvider::setSelectedFaceSnapshot(id, solid(red));
  EXPECT_EQ(middle(first->watchScreenImageView().image()), red) << "the provider tells the picture";
  EXPECT_EQ(center.postCount(kTRVWatchFaceDidChangeNotification), announced + 1);

  // The library loses its snapshot (a new run): the same watch and style show the cached
  // one, another style or another watch nothing.
  ZTKLibrarySelectedFaceSnapshotProvider::resetForTesting();
  auto same = std::make_shared<TRVWatchView>(3);
  same->setAssociatedDevice(watch(id, true));
  EXPECT_EQ(middle(same->watchScreenImageView().image()), red);
  auto otherStyle = std::make_shared<TRVWatchView>(2);
  otherStyle->setAssociatedDevice(watch(id, true));
  EXPECT_FALSE(otherStyle->watchScreenImageView().image());
  auto otherWatch = std::make_shared<TRVWatchView>(3);
  otherWatch->setAssociatedDevice(watch(platform::Uuid::random(), true));
  EXPECT_FALSE(otherWatch->watchScreenImageView().image());

  // A picture that went away no longer hears of snapshots.
  first.reset();
  ZTKLibrarySelectedFaceSnapshotProvider::setSelectedFaceSnapshot(id, solid(blue));
  EXPECT_EQ(middle(same->watchScreenImageView().image()), blue);
}

TEST_F(DevicePicturesTest, ScreenCacheKeepsOneMoreThanThePairedWatchesOldestFirstOut) {
  auto& cache = TRVWatchView::_screenCache();
  const std::size_t limit = ZRAppRegistry::kMaxPairedDevices + 1;
  ASSERT_EQ(cache.countLimit(), limit);
  for (std::size_t i = 0; i <= limit; ++i) cache.setObject("watch" + std::to_string(i) + ".3", solid(red));
  EXPECT_EQ(cache.count(), limit);
  EXPECT_FALSE(cache.objectForKey("watch0.3"));
  EXPECT_TRUE(cache.objectForKey("watch" + std::to_string(limit) + ".3"));
}

TEST_F(DevicePicturesTest, ScreenStyleOneMultipliesTheScreenOntoTheCase) {
  auto view = std::make_shared<TRVWatchView>(3);
  view->setScreenStyle(TRVWatchScreenStyleMultiply);
  EXPECT_EQ(view->watchScreenImageView().layer().compositingFilter, "multiply");
  view->setAssociatedDevice(watch(platform::Uuid::random(), false));
  EXPECT_EQ(view->watchScreenImageView().layer().compositingFilter, "multiply") << "kept over a new face";
  view->setScreenStyle(0);
  EXPECT_EQ(view->watchScreenImageView().layer().compositingFilter, "");
}

TEST(PhoneModelTest, ModelAndColourParts) {
  EXPECT_EQ(TRVPhoneModelPartForProductType(TRVPhoneFirstProductTypeForModel("m1c")), "m1c");
  EXPECT_EQ(TRVPhoneModelPartForProductType(TRVPhoneFirstProductTypeForModel("m2")), "m2");
  EXPECT_EQ(TRVPhoneModelPartForProductType(0x12345678), std::nullopt);
  struct Case {
    const char* model;
    const char* enclosure;
    std::optional<std::int64_t> housing;
    std::optional<std::string> color;
  } cases[] = {
      {"m1", "#d7d9d8", std::nullopt, "silver"},   {"m2-big-b", "#e5bdb5", std::nullopt, "copperpink"},
      {"m1s", "#e1ccb7", 3, "tavelle"},            {"m1", "#123456", std::nullopt, std::nullopt},
      {"m1", "", std::nullopt, std::nullopt},       {"m3", "#d7d9d8", 5, "piano-black"},
      {"m4-c", "", 1, "dunmoss"},                   {"m3-big", "", 7, std::nullopt},
      {"m4-a", "#d7d9d8", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.enclosure);
    EXPECT_EQ(TRVPhoneColorPart(c.model, c.enclosure, c.housing), c.color);
  }
  EXPECT_EQ(TRVPhoneImageName(TRVPhoneViewStyleUnlock, "m3", "silver"), "PhoneUnlock-m3-silver");
  EXPECT_EQ(TRVPhoneImageName(0, "m3", "silver"), "-m3-silver");
}

class PhoneViewTest : public ::testing::Test {
 protected:
  PhoneViewTest() : driver(options()) {}
  static platform::ui::testing::AppDriver::Options options() {
    platform::ui::testing::AppDriver::Options o;
    o.resources = resources();
    return o;
  }
  static fs::path resources() { return fs::temp_directory_path() / ("phone-assets-" + std::to_string(::getpid())); }
  void SetUp() override {
    TRVPhoneView::resetForTesting();
    fs::create_directories(resources() / "DeviceAssets");
    for (const char* name : {"-m1-gold", "-m3-piano-black", "PhoneUnlock-m2-big-b-silver", "-m1c-white"}) {
      ASSERT_TRUE(solid(UIColor::grayColor(), {60, 120})->writePNG(resources() / "DeviceAssets" / (std::string(name) + ".png")));
    }
  }
  void TearDown() override { fs::remove_all(resources()); }
  void phone(std::optional<std::uint32_t> code, const char* enclosure, std::optional<std::int64_t> housing, bool internal) {
    auto& defaults = platform::UserDefaults::shared();
    TRVPhoneView::resetForTesting();
    ASSERT_TRUE(defaults.setAppValue(kTRVPhoneProductTypeKey, code ? Value(std::int64_t{*code}) : Value(), kMGBSupportDomain).ok());
    ASSERT_TRUE(defaults.setAppValue(kTRVDeviceEnclosureColorKey, Value(enclosure), kMGBSupportDomain).ok());
    ASSERT_TRUE(defaults.setAppValue(kTRVHousingColorKey, housing ? Value(*housing) : Value(), kMGBSupportDomain).ok());
    ASSERT_TRUE(defaults.setAppValue(kMGBInternalInstallKey, Value(internal), kMGBSupportDomain).ok());
  }

  platform::ui::testing::AppDriver driver;
};

TEST_F(PhoneViewTest, PicksThePictureOfTheModelAndColourOrFallsBack) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> code;
    const char* enclosure;
    std::optional<std::int64_t> housing;
    std::int64_t style;
    const char* image;
    bool hint;  // on an internal install
  } cases[] = {
      {"known model and colour", TRVPhoneFirstProductTypeForModel("m1"), "#d4c5b3", std::nullopt, 0, "-m1-gold", false},
      {"housing colour", TRVPhoneFirstProductTypeForModel("m3"), "", 5, 0, "-m3-piano-black", false},
      {"unknown colour of m1c", TRVPhoneFirstProductTypeForModel("m1c"), "#000000", std::nullopt, 0, "-m1c-white", true},
      {"no picture of this colour", TRVPhoneFirstProductTypeForModel("m1"), "#d7d9d8", std::nullopt, 0, "-m1-silver", true},
      {"unknown model", 0x0BADC0DE, "#d4c5b3", std::nullopt, TRVPhoneViewStyleUnlock, "PhoneUnlock-m2-big-b-silver", false},
      {"no model code", std::nullopt, "", std::nullopt, 0, "-m2-big-b-silver", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    phone(c.code, c.enclosure, c.housing, true);
    TRVPhoneView view(c.style);
    EXPECT_EQ(view.deviceImageName(), std::string("DeviceAssets/") + c.image);
    ASSERT_TRUE(view.deviceImageView().image()) << "a drawn phone stands in for a missing picture";
    EXPECT_EQ(view.internalErrorLabel() != nullptr, c.hint);
  }
  phone(std::nullopt, "", std::nullopt, false);
  EXPECT_FALSE(TRVPhoneView(0).internalErrorLabel()) << "the hint is for internal installs only";
}

TEST_F(PhoneViewTest, ScreenImageAndLayout) {
  phone(TRVPhoneFirstProductTypeForModel("m2-big-b"), "#d7d9d8", std::nullopt, false);
  platform::settings::BPSSetMainScreen(375, 667);
  TRVPhoneView view(TRVPhoneViewStyleUnlock);
  view.setFrame({0, 0, 201, 300});
  view.setScreenImageName("-m1-gold");
  ASSERT_TRUE(view.screenImageView().image());
  view.layoutIfNeeded();
  const CGRect phone = view.deviceImageView().frame();
  EXPECT_EQ(phone.size.width, 60);
  EXPECT_DOUBLE_EQ(phone.origin.x, 70.5) << "centred on whole pixels at 2x";
  ASSERT_EQ(platform::settings::BPSCurrentScreenType(), 2);
  const CGRect screen = view.screenImageView().frame();
  EXPECT_EQ(screen.origin, (CGPoint{39.0, 43.0})) << "the unlock picture's screen inset for screen type 2";
  EXPECT_EQ(screen.size, (CGSize{60, 120}));
  view.setScreenImageName("");
  EXPECT_FALSE(view.screenImageView().image());
}

TEST(SetupSeparatorTest, FadesInAndOutAcrossTheScreenOnePixelHigh) {
  platform::ui::testing::AppDriver driver;
  TRVSetupSeparatorView separator;
  const CGSize size = separator.sizeThatFits({});
  EXPECT_EQ(size.width, UIScreen::mainScreen().bounds().width() - 30);
  EXPECT_EQ(size.height, 1 / UIScreen::mainScreen().scale());
  auto& gradient = separator.gradientLayer();
  ASSERT_EQ(gradient.colors.size(), 4u);
  EXPECT_EQ(gradient.colors[0].alpha, 0);
  EXPECT_EQ(gradient.colors[1], UIColor::colorWithWhite(0.44));
  EXPECT_EQ(gradient.colors[3].alpha, 0);
  EXPECT_EQ(gradient.locations, (std::vector<double>{0, 0.07, 0.93, 1}));
  EXPECT_EQ(gradient.startPoint, (CGPoint{0, 0}));
  EXPECT_EQ(gradient.endPoint, (CGPoint{1, 0}));
}

}  // namespace
}  // namespace vazuda
