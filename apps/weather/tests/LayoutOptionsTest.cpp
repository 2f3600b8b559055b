/*
 * Pins down how a page size and its traits turn into one of eight numbered layout configurations,
 * and which numbers each one carries. The first test goes through the constructor, from size and
 * traits to a uid. The second calls the configure methods directly and compares each field with a
 * table indexed by that same uid. The last checks that equality and hash follow the uid and not
 * the size that led to it.
 */
#include "apps/weather/pages/LayoutOptions.h"

#include <gtest/gtest.h>

#include <array>
#include <unordered_set>

namespace weather::testing::layout_options {
namespace {

namespace ui = platform::ui;

// Sets the vertical size class alone; the other traits keep their defaults, so a case differs from
// another only by its size and this flag.
ui::UITraitCollection traits(bool verticallyCompact) {
  ui::UITraitCollection t;
  t.verticalSizeClass = verticallyCompact ? ui::UIUserInterfaceSizeClass::Compact : ui::UIUserInterfaceSizeClass::Regular;
  return t;
}

// Each size picks its configuration by the first rule that holds: portrait phones by their
// height (a height on a threshold belongs to the lower row), the rest by the vertical size
// class and then the width.
TEST(LayoutOptionsTest, EachSizePicksItsConfiguration) {
  struct Case {
    double w, h;
    bool compact;
    std::int64_t uid;
  };
  // Neighbouring sizes probe the edges of the rules. 320 x 480 gives 0 and one point more of
  // height gives 1; 375 x 812 gives 7, but 813 is past the last phone height, so the width
  // decides: under 1024 gives 5, from 1024 on gives 6.
  const Case cases[] = {
      {320, 480, false, 0}, {320, 568, false, 1}, {375, 667, false, 2}, {414, 736, false, 3}, {375, 812, false, 7},
      {320, 481, false, 1}, {567, 568, false, 1}, {568, 569, false, 2}, {375, 813, false, 5},
      {480, 320, true, 4},  {480, 320, false, 5}, {812, 375, true, 4},  {768, 1024, false, 5}, {1024, 768, false, 6},
      {1366, 1024, false, 6}, {1023, 1366, false, 5}, {1024, 1366, false, 6},
      // A square never counts as a portrait phone.
      {400, 400, false, 5}, {400, 400, true, 4}, {1100, 1100, false, 6},
      // A portrait phone goes by its height whatever its traits.
      {375, 667, true, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WAWeatherCityViewLayoutOptions({c.w, c.h}, traits(c.compact)).uid, c.uid)
        << c.w << " x " << c.h << (c.compact ? " compact" : "");
  }
}

// Every configuration's metrics, column by column.
TEST(LayoutOptionsTest, EveryConfigurationSetsItsMetrics) {
  using Options = WAWeatherCityViewLayoutOptions;
  using Configure = void (Options::*)();
  // The position in this array is the uid that the method must set, so the order matters: the 812
  // height comes last because its uid is 7, not by its height.
  const std::array<Configure, 8> configure = {
      &Options::configureFor480Height,          &Options::configureFor568Height,
      &Options::configureFor667Height,          &Options::configureForLargePhoneOneColumn,
      &Options::configureForLargePhoneTwoColumns, &Options::configureForRegularSlatekOneColumn,
      &Options::configureForRegularSlatekTwoColumns, &Options::configureFor812Height,
  };
  struct Metric {
    const char* name;
    // A pointer to member lets one loop read a different field for each row.
    double Options::*member;
    std::array<double, 8> values;
  };
  // Each row holds its values in uid order. For pageFontSize, index 2 is 90 and index 4 is 62, the
  // ratio by which PageLayoutTest expects the temperature's picture to scale on turning.
  const Metric metrics[] = {
      {"pageScrollViewInset", &Options::pageScrollViewInset, {0, 0, 0, 0, 0, 0, 30, 0}},
      {"edgePadding", &Options::edgePadding, {20, 20, 20, 20, 32, 20, 20, 20}},
      {"pageFontSize", &Options::pageFontSize, {90, 90, 90, 100, 62, 138, 138, 100}},
      {"conditionBaselineOffset", &Options::conditionBaselineOffset, {0, 0, 0, 0, 40, 0, 0, 0}},
      {"pageBaselineOffset", &Options::pageBaselineOffset, {31, 36, 36, 53, 34, 53, 53, 36}},
      {"conditionBaseline", &Options::conditionBaseline, {70, 100, 129, 161, 40, 161, 121, 129}},
      {"temperatureFontSize", &Options::temperatureFontSize, {80, 100, 100, 100, 60, 138, 138, 100}},
      {"pageScrollViewOriginY", &Options::pageScrollViewOriginY, {100, 100, 125, 151, 90, 151, 131, 125}},
      {"headerMaximumScrollOffset", &Options::headerMaximumScrollOffset, {0, 30, 4, 27, 0, 60, 60, 64}},
      {"pageTemperatureFadeMultiplier", &Options::pageTemperatureFadeMultiplier, {3, 2.2, 2.2, 2.2, 0, 2.2, 0, 2.2}},
      {"pageDayInfoFadeMultiplier", &Options::pageDayInfoFadeMultiplier, {4, 2.2, 3, 3, 10, 10, 0, 3}},
      {"verticalDividerLateralPadding", &Options::verticalDividerLateralPadding, {53, 53, 53, 53, 32, 53, 50, 53}},
      {"temperatureBaselineToFirstDayBaseline", &Options::temperatureBaselineToFirstDayBaseline, {40, 61, 52, 82, 43, 0, 0, 97}},
      {"pageCityNameBaselineY", &Options::pageCityNameBaselineY, {66, 91, 82, 109, 0, 0, 0, 141}},
      {"temperatureBaselineOffset", &Options::temperatureBaselineOffset, {90, 90, 90, 100, 0, 0, 0, 100}},
  };
  // Two columns belong to uids 4 and 6, but the basic info differs for 4 alone.
  const std::array<std::int64_t, 8> columns = {0, 0, 0, 0, 1, 0, 1, 0}, basicInfo = {0, 0, 0, 0, 1, 0, 0, 0};
  for (std::size_t uid = 0; uid < configure.size(); ++uid) {
    // Configured over another configuration, so that nothing is left of the one before.
    Options options({1024, 768}, traits(false));
    (options.*configure[uid])();
    EXPECT_EQ(options.uid, static_cast<std::int64_t>(uid));
    EXPECT_EQ(options.columnConfiguration, columns[uid]) << "uid " << uid;
    EXPECT_EQ(options.basicInfoConfiguration, basicInfo[uid]) << "uid " << uid;
    for (const auto& m : metrics) EXPECT_DOUBLE_EQ(options.*m.member, m.values[uid]) << m.name << ", uid " << uid;
  }
}

// Options are equal by their configuration alone, and hash by it.
TEST(LayoutOptionsTest, OptionsOfTheSameConfigurationAreEqualAndHashAlike) {
  // Both sizes lead to uid 6, while 768 x 1024 below leads to 5.
  const WAWeatherCityViewLayoutOptions a({1024, 768}, traits(false)), b({1366, 1024}, traits(false));
  const WAWeatherCityViewLayoutOptions c({768, 1024}, traits(false));
  EXPECT_TRUE(a.isEqual(b));
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(a.isEqual(c));
  EXPECT_TRUE(a.isEqual(a));
  // A set drops repeated values, so a final size of 8 proves that no two configurations share a
  // hash.
  std::unordered_set<std::size_t> hashes;
  // The first element names its type so that the list's type can be deduced; the bare pairs then
  // convert to it. With regular traits these sizes give uids 0, 1, 2, 3, 7, 5 and 6.
  for (const auto& size : {ui::CGSize{320, 480}, {320, 568}, {375, 667}, {414, 736}, {375, 812}, {768, 1024}, {1024, 768}}) {
    hashes.insert(WAWeatherCityViewLayoutOptions(size, traits(false)).hash());
  }
  // Uid 4 needs the compact class, so it's added apart from the loop.
  hashes.insert(WAWeatherCityViewLayoutOptions({812, 375}, traits(true)).hash());
  EXPECT_EQ(hashes.size(), 8u);
}

}  // namespace
}  // namespace weather::testing::layout_options
