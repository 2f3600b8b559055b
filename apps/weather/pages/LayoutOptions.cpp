#include "apps/weather/pages/LayoutOptions.h"

namespace weather {

struct WAWeatherCityViewLayoutOptions::Row {
  std::int64_t uid, columns, basicInfo;
  double inset, edgePadding, pageFontSize, conditionBaselineOffset, pageBaselineOffset, conditionBaseline;
  double temperatureFontSize, originY, maximumScrollOffset, temperatureFade, dayInfoFade, dividerPadding;
  double temperatureToFirstDay, cityNameBaselineY, temperatureBaselineOffset;
};

WAWeatherCityViewLayoutOptions::WAWeatherCityViewLayoutOptions() { configureFor667Height(); }

WAWeatherCityViewLayoutOptions::WAWeatherCityViewLayoutOptions(platform::ui::CGSize size,
                                                               const platform::ui::UITraitCollection& traits) {
  const double w = size.width, h = size.height;
  // Portrait phones go by height alone; landscape, square and taller views by the
  // vertical size class, then the width.
  const bool portrait = h > w;
  if (portrait && h <= 480) configureFor480Height();
  else if (portrait && h <= 568) configureFor568Height();
  else if (portrait && h <= 667) configureFor667Height();
  else if (portrait && h <= 736) configureForLargePhoneOneColumn();
  else if (portrait && h <= 812) configureFor812Height();
  else if (traits.verticalSizeClass == platform::ui::UIUserInterfaceSizeClass::Compact) configureForLargePhoneTwoColumns();
  else if (w < 1024) configureForRegularSlatekOneColumn();
  else configureForRegularSlatekTwoColumns();
}

void WAWeatherCityViewLayoutOptions::apply(const Row& r) {
  uid = r.uid;
  columnConfiguration = r.columns;
  basicInfoConfiguration = r.basicInfo;
  pageScrollViewInset = r.inset;
  edgePadding = r.edgePadding;
  pageFontSize = r.pageFontSize;
  conditionBaselineOffset = r.conditionBaselineOffset;
  pageBaselineOffset = r.pageBaselineOffset;
  conditionBaseline = r.conditionBaseline;
  temperatureFontSize = r.temperatureFontSize;
  pageScrollViewOriginY = r.originY;
  headerMaximumScrollOffset = r.maximumScrollOffset;
  pageTemperatureFadeMultiplier = r.temperatureFade;
  pageDayInfoFadeMultiplier = r.dayInfoFade;
  verticalDividerLateralPadding = r.dividerPadding;
  temperatureBaselineToFirstDayBaseline = r.temperatureToFirstDay;
  pageCityNameBaselineY = r.cityNameBaselineY;
  temperatureBaselineOffset = r.temperatureBaselineOffset;
}

namespace {

using Row = WAWeatherCityViewLayoutOptions::Row;

// uid, columns, header, inset, padding, page font, condition offset, page offset, condition
// baseline, temperature font, origin, maximum scroll, temperature fade, day fade, divider
// padding, temperature to first day, name baseline, temperature offset.
constexpr Row kRows[8] = {
    {0, 0, 0, 0, 20, 90, 0, 31, 70, 80, 100, 0, 3, 4, 53, 40, 66, 90},
    {1, 0, 0, 0, 20, 90, 0, 36, 100, 100, 100, 30, 2.2, 2.2, 53, 61, 91, 90},
    {2, 0, 0, 0, 20, 90, 0, 36, 129, 100, 125, 4, 2.2, 3, 53, 52, 82, 90},
    {3, 0, 0, 0, 20, 100, 0, 53, 161, 100, 151, 27, 2.2, 3, 53, 82, 109, 100},
    {4, 1, 1, 0, 32, 62, 40, 34, 40, 60, 90, 0, 0, 10, 32, 43, 0, 0},
    {5, 0, 0, 0, 20, 138, 0, 53, 161, 138, 151, 60, 2.2, 10, 53, 0, 0, 0},
    // The divider padding is set from the two paddings once they are.
    {6, 1, 0, 30, 20, 138, 0, 53, 121, 138, 131, 60, 0, 0, 0, 0, 0, 0},
    {7, 0, 0, 0, 20, 100, 0, 36, 129, 100, 125, 64, 2.2, 3, 53, 97, 141, 100},
};

}  // namespace

void WAWeatherCityViewLayoutOptions::configureFor480Height() { apply(kRows[0]); }
void WAWeatherCityViewLayoutOptions::configureFor568Height() { apply(kRows[1]); }
void WAWeatherCityViewLayoutOptions::configureFor667Height() { apply(kRows[2]); }
void WAWeatherCityViewLayoutOptions::configureForLargePhoneOneColumn() { apply(kRows[3]); }
void WAWeatherCityViewLayoutOptions::configureForLargePhoneTwoColumns() { apply(kRows[4]); }
void WAWeatherCityViewLayoutOptions::configureForRegularSlatekOneColumn() { apply(kRows[5]); }
void WAWeatherCityViewLayoutOptions::configureForRegularSlatekTwoColumns() {
  apply(kRows[6]);
  // The divider keeps the page's own side room on each side of it.
  verticalDividerLateralPadding = edgePadding + pageScrollViewInset;
}
void WAWeatherCityViewLayoutOptions::configureFor812Height() { apply(kRows[7]); }

}  // namespace weather
