/*
 * Checks the list icons by their pixels rather than against stored pictures. expectIcon tests
 * size, clear corners, background colour and the presence of a white glyph, using near and
 * whiteShare; the tests apply it to the icons of display types and of categories. Distinctness is
 * tested separately, by comparing pairs of images.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMDisplayCategory.h"
#include "platform/healthui/SMListIcons.h"

namespace {

namespace healthui = platform::healthui;
namespace ui = platform::ui;

// Compares an opaque pixel with a 0xRRGGBB colour. The tolerance of 0.02 is about 5 steps of 255,
// so a channel wanted at 0xff passes at 250 and fails at 249.
bool near(const ui::UIColor& pixel, unsigned rgb) {
  const double want[] = {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0};
  return std::abs(pixel.red - want[0]) < 0.02 && std::abs(pixel.green - want[1]) < 0.02 &&
         std::abs(pixel.blue - want[2]) < 0.02 && pixel.alpha > 0.98;
}

// The share of the icon's pixels that are the glyph's white.
double whiteShare(const ui::UIImage& image) {
  int white = 0;
  for (int y = 0; y < image.pixelHeight(); ++y)
    for (int x = 0; x < image.pixelWidth(); ++x) white += near(image.pixelAt(x, y), 0xffffff) ? 1 : 0;
  return static_cast<double>(white) / (image.pixelWidth() * image.pixelHeight());
}

// The icon's frame: a rounded square of the colour (its corners clear) with a white glyph.
void expectIcon(const std::shared_ptr<ui::UIImage>& icon, unsigned color) {
  // A failed ASSERT leaves only this helper, not the test that called it, so callers go on and
  // must allow for a null icon.
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->size().width, healthui::kSMListIconSize);
  EXPECT_EQ(icon->size().height, healthui::kSMListIconSize);
  EXPECT_LT(icon->pixelAt(0, 0).alpha, 0.1) << "square corners";
  // Samples the middle column near the top edge, away from the rounded corners, where the
  // background is expected rather than the glyph.
  EXPECT_TRUE(near(icon->pixelAt(icon->pixelWidth() / 2, 2), color)) << "not in the category's colour";
  EXPECT_GT(whiteShare(*icon), 0.02) << "no glyph";
}

TEST(ListIconsTest, EveryTypeThatNamesAnIconGetsItInItsCategorysColour) {
  std::size_t named = 0;
  for (const healthui::SMDisplayType& type : healthui::SMDisplayTypeController::shared().allDisplayTypes()) {
    SCOPED_TRACE(type.sampleType);
    if (type.listIconImageName.empty()) {
      // A type may go without an icon only if it cannot become a favourite.
      EXPECT_FALSE(type.canBecomeFavorite) << "a charted type without an icon";
      continue;
    }
    ++named;
    auto category = healthui::SMDisplayCategoryController::shared().categoryWithID(type.categoryIdentifier);
    ASSERT_TRUE(category);
    auto icon = healthui::SMListIconImageNamed(type.listIconImageName);
    expectIcon(icon, category->color);
    // Compares pointers, not pixels: a second request for the same name must return the very same
    // image object.
    EXPECT_EQ(icon, healthui::SMListIconImageNamed(type.listIconImageName)) << "drawn again";
  }
  // Keeps the test from passing emptily if the types lost their icon names, since the loop would
  // then skip them all.
  EXPECT_GE(named, 21u);
}

TEST(ListIconsTest, TypesOfOneCategoryTellApartAndNamesNoTypeCarriesGetNothing) {
  const struct {
    const char *a, *b;
  } apart[] = {
      {"SMListIconMenstrualFlow", "SMListIconIntermenstrualBleeding"},
      {"SMListIconCervicalMucusQuality", "SMListIconOvulationTestResult"},
      {"SMListIconBloodGlucose", "SMListIconUVExposure"},
      {"SMListIconBodyMass", "SMListIconHeight"},
      {"SMListIconBodyMassIndex", "SMListIconBodyMass"},
      {"SMListIconHeartRate", "SMListIconBloodPressure"},
  };
  for (const auto& pair : apart) {
    SCOPED_TRACE(pair.a);
    auto a = healthui::SMListIconImageNamed(pair.a), b = healthui::SMListIconImageNamed(pair.b);
    ASSERT_TRUE(a && b);
    EXPECT_GT(ui::imageDifference(*a, *b, 8), 0.01);
  }
  // A lookup must match the whole name, case included: the bare prefix and a lower-case spelling
  // of a name that works above both give null.
  for (const char* name : {"", "SMListIcon", "SMListIconCDADocument", "SMListIconStationaryHeartRateDiscordance",
                           "SMListIconDietaryWater", "smlisticonheartrate"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(healthui::SMListIconImageNamed(name));
  }
}

TEST(ListIconsTest, EveryBrowsedCategoryHasItsOwnIconAndTheCharacteristicsNone) {
  std::vector<std::shared_ptr<ui::UIImage>> icons;
  for (const healthui::SMDisplayCategory& category : healthui::SMDisplayCategoryController::shared().allDisplayCategories()) {
    SCOPED_TRACE(category.categoryName);
    auto icon = healthui::SMDisplayCategoryListIcon(category);
    if (category.categoryID == healthui::kSMDisplayCategoryCharacteristics) {
      EXPECT_FALSE(icon);
      continue;
    }
    expectIcon(icon, category.color);
    // Compares with the icons gathered so far, so each pair is met once: a third icon is compared
    // with two. The null test is needed because expectIcon does not stop this loop.
    for (const auto& other : icons) {
      if (icon && other) {
        EXPECT_GT(ui::imageDifference(*icon, *other, 8), 0.01);
      }
    }
    icons.push_back(icon);
  }
  healthui::SMDisplayCategory unknown;
  unknown.categoryID = 404;
  EXPECT_FALSE(healthui::SMDisplayCategoryListIcon(unknown));
}

}  // namespace
