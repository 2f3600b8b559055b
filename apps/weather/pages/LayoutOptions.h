// The metrics of a city page for one view size: the header's fonts and baselines, the
// scroll origin and collapse distance, the fade rates, the paddings and the columns.
// There are eight fixed configurations, each with its identity; two options are equal
// exactly when their configuration is, so a host lays itself out again only when a new
// size really changes its configuration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

namespace weather {

class WAWeatherCityViewLayoutOptions {
 public:
  // Configured for a 375 x 667 portrait view.
  WAWeatherCityViewLayoutOptions();
  WAWeatherCityViewLayoutOptions(platform::ui::CGSize viewSize, const platform::ui::UITraitCollection& traits);
  virtual ~WAWeatherCityViewLayoutOptions() = default;
  WAWeatherCityViewLayoutOptions(const WAWeatherCityViewLayoutOptions&) = default;
  WAWeatherCityViewLayoutOptions& operator=(const WAWeatherCityViewLayoutOptions&) = default;

  // 0: the days above the details; 1: the days and the details side by side.
  std::int64_t columnConfiguration = 0;
  // 0: name, condition and temperature centred one under the other; 1: the name and the
  // temperature side by side.
  std::int64_t basicInfoConfiguration = 0;
  double pageScrollViewInset = 0;
  double edgePadding = 0;
  double pageFontSize = 0;
  double conditionBaselineOffset = 0;
  double pageBaselineOffset = 0;
  double conditionBaseline = 0;
  double temperatureFontSize = 0;
  double pageScrollViewOriginY = 0;
  double headerMaximumScrollOffset = 0;
  double pageTemperatureFadeMultiplier = 0;
  double pageDayInfoFadeMultiplier = 0;
  double verticalDividerLateralPadding = 0;
  double temperatureBaselineToFirstDayBaseline = 0;
  double pageCityNameBaselineY = 0;
  double temperatureBaselineOffset = 0;
  std::int64_t uid = 0;

  bool isEqual(const WAWeatherCityViewLayoutOptions& other) const { return this == &other || uid == other.uid; }
  bool operator==(const WAWeatherCityViewLayoutOptions& other) const { return isEqual(other); }
  std::size_t hash() const { return static_cast<std::size_t>(uid); }

  void configureFor480Height();
  void configureFor568Height();
  void configureFor667Height();
  void configureForLargePhoneOneColumn();
  void configureForLargePhoneTwoColumns();
  void configureForRegularSlatekOneColumn();
  void configureForRegularSlatekTwoColumns();
  void configureFor812Height();

  // One configuration's values, in the order of the members they fill.
  struct Row;

 private:
  void apply(const Row& row);
};

}  // namespace weather
