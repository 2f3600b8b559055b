/*
 * Maps a display type's presentation bits and identifier to the providers that feed its current
 * value, chart and secondary value. Each factory reads the option bits for a scope, tests them in
 * a fixed order and gives back a provider that is already observing, or null when no bit matches.
 * Chart providers are configured before they start to observe, and some secondary values reuse the
 * chart provider held by the cache. The table of constructors at the end is shared by the whole
 * process.
 */
#include "apps/Viduva/Models/Categories/SMDisplayType+QMExtensions.h"

#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMCurrentValueDataProviders.h"
#include "apps/Viduva/Models/QMPortraitChartDataProviders.h"

namespace viduva {

namespace O = QMPresentationOption;

namespace {

// Observing starts only after make_shared has returned, so the object is already owned by a
// shared_ptr when it begins.
template <typename T, typename... Extra>
std::shared_ptr<T> made(const std::shared_ptr<QMProfileServices>& profile, const SMDisplayType& t, Extra... extra) {
  auto p = std::make_shared<T>(profile, t, extra...);
  p->startObserving();
  return p;
}

}  // namespace

std::shared_ptr<QMPortraitDataProvider> QMDisplayTypeExtensions::createCurrentValueDataProvider(
    const SMDisplayType& t, const std::shared_ptr<QMProfileServices>& profile) {
  const std::uint64_t o = t.presentationOptionsForTimeScope(2);
  // The order of the tests settles overlapping bits: options 0x3 hold both day sum and most
  // recent, and give the day sum provider.
  if (o & O::kDaySum) return made<QMCumulativeSumCurrentValueDataProvider>(profile, t);
  if (o & O::kDayCount) return made<QMCountCurrentValueDataProvider>(profile, t);
  if (o & O::kMostRecent) return made<QMMostRecentValueDataProvider>(profile, t);
  if (o & O::kDayDuration) return made<QMMostRecentTimePeriodCurrentValueDataProvider>(profile, t);
  if (o & O::kSleep) return made<QMSleepCurrentValueDataProvider>(profile, t);
  return nullptr;
}

std::shared_ptr<QMPortraitDataProvider> QMDisplayTypeExtensions::createAlternateCurrentValueDataProvider(
    const SMDisplayType& t, const std::shared_ptr<QMProfileServices>& profile) {
  // Tested apart from the main current value, so a type may have both providers, either one or
  // none.
  if (t.presentationOptionsForTimeScope(2) & O::kLastUpdatedDay)
    return made<QMLastUpdatedDayCurrentValueDataProvider>(profile, t);
  return nullptr;
}

std::shared_ptr<QMPortraitChartDataProvider> QMDisplayTypeExtensions::createChartDataProvider(
    const SMDisplayType& t, std::int64_t scope, const std::shared_ptr<QMProfileServices>& profile) {
  const std::uint64_t o = t.presentationOptionsForTimeScope(scope);
  std::shared_ptr<QMPortraitChartDataProvider> provider;
  auto statistics = [&](std::uint64_t options) {
    auto p = std::make_shared<QMPortraitStatisticsChartDataProvider>(profile, t);
    p->setChartStyle(t.chartStyleForTimeScope(scope));
    p->setStatisticsOptions(options);
    return p;
  };
  // Again the first match wins: 0x28000 carries the min/max and the average bits and gives min/max
  // statistics. Moving a branch changes the chart of types with several bits.
  if (o & O::kMinMaxStatistics) provider = statistics(12);
  else if (o & O::kAverageStatistics) provider = statistics(2);
  else if (o & O::kSumStatistics) provider = statistics(16);
  else if (o & O::kTimePeriodLines) provider = std::make_shared<QMPortraitTimePeriodHorizontalLineChartDataProvider>(profile, t);
  else if (o & O::kCumulativeDuration) provider = std::make_shared<QMPortraitTimePeriodCumulativeDurationDataProvider>(profile, t);
  else if (o & O::kStackedCategories) provider = std::make_shared<QMPortraitStackedCategoryValueChartDataProvider>(profile, t);
  else if (o & O::kSamplesExist) provider = std::make_shared<QMPortraitSamplesExistChartDataProvider>(profile, t);
  else if (o & O::kCountChart) provider = std::make_shared<QMPortraitCountChartDataProvider>(profile, t);
  else if (o & O::kBloodPressure) provider = std::make_shared<QMPortraitBloodPressureChartDataProvider>(profile, t);
  else if (o & O::kDailySleep) provider = std::make_shared<QMPortraitDailySleepChartDataProvider>(profile, t);
  // Without a chart bit there is nothing to configure, so this must come before the calls on
  // provider below.
  if (!provider) return nullptr;
  if (o & O::kMinMaxSecondary) provider->setSecondaryValueType(1);
  else if (o & O::kAverageSecondary) provider->setSecondaryValueType(2);
  // The scope and secondary type are set before observing starts, which is why this path does not
  // use made().
  provider->setTimeScope(scope);
  provider->startObserving();
  return provider;
}

std::shared_ptr<QMPortraitDataProvider> QMDisplayTypeExtensions::createSecondaryValueDataProvider(
    const SMDisplayType& t, std::int64_t scope, const std::shared_ptr<QMProfileServices>& profile,
    QMChartDataCacheController& cache) {
  const std::uint64_t o = t.presentationOptionsForTimeScope(scope);
  // These values are read from the chart provider, so it is requested from the cache instead of
  // being built here. This test also wins over 0x80 when both are set.
  if (o & (O::kMinMaxSecondary | O::kAverageSecondary | O::kBloodPressure))
    return cache.chartDataProviderForDisplayType(t, scope, profile);
  if (o & O::kMostRecentDateSecondary) return made<QMMostRecentDateSecondaryValueDataProvider>(profile, t);
  return nullptr;
}

// With days cut at 6 PM, a span from 23:00 to 07:00 stays within one day instead of being split at
// midnight.
platform::healthui::SMCalendarDateTransform QMDisplayTypeExtensions::qm_startOfDayTransform(const SMDisplayType& t) {
  return t.identifier == 58 ? platform::healthui::SMCalendarDateTransform::Preceding6PM
                            : platform::healthui::SMCalendarDateTransform::None;
}

// A new identifier is reported as independent of the scope until it gets a case here.
bool QMDisplayTypeExtensions::qm_interactiveChartsDataSourceDependsOnTimeScope(const SMDisplayType& t) {
  switch (t.identifier) {
    case 58: case 72: case 75: case 90: case 95: case 97: return true;
    default: return false;
  }
}

// Built on the first call and returned by reference, so an entry filled anywhere is seen by every
// later caller. Calling an empty std::function throws, so test an entry before use.
QMDisplayTypeConstructors& QMDisplayTypeConstructors::shared() {
  static QMDisplayTypeConstructors constructors;
  return constructors;
}

}  // namespace viduva
