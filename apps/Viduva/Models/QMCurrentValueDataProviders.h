// Current-value providers of the summary rows: the most recent sample's value, the day of
// the last update, the sum, count or total duration of the most recent sample's day, and
// last night's sleep. Each delivers a value object (a no-data value when there is
// nothing); query errors go to the base's retries.
//
// Contract:
// - The sum and the count take the calendar day of the most recent matching sample; the
//   count and its most recent sample use the same predicate (stand hours: the hours stood).
// - The total duration and the sleep use the display type's start of day (sleep: 6 PM)
//   and count only what lies inside that day.
// - Blood pressure's most recent value takes both members' latest readings; a side that is
//   missing shows as no data.
#pragma once

#include "apps/Viduva/Models/QMPortraitDataProvider.h"

namespace viduva {

class QMMostRecentValueDataProvider : public QMPortraitDataProvider {
 public:
  using QMPortraitDataProvider::QMPortraitDataProvider;
  QMDataProviderValueRef currentValue() override;

 protected:
  std::shared_ptr<SMHealthQueryFetchOperation> fetchOperationWithCompletion(FetchCompletion completion) override;
};

class QMLastUpdatedDayCurrentValueDataProvider : public QMMostRecentValueDataProvider {
 public:
  using QMMostRecentValueDataProvider::QMMostRecentValueDataProvider;
  // A new object on every call.
  QMDataProviderValueRef currentValue() override;
};

// The day's sum (statistics option 16), the count of matching samples, or the coalesced
// duration of the most recent sample's day.
class QMDayOfMostRecentSampleDataProvider : public QMPortraitDataProvider {
 public:
  enum class Measure { Sum, Count, Duration };
  QMDayOfMostRecentSampleDataProvider(std::weak_ptr<QMProfileServices> profile, SMDisplayType displayType,
                                      Measure measure)
      : QMPortraitDataProvider(std::move(profile), std::move(displayType)), measure_(measure) {}
  QMDataProviderValueRef currentValue() override;

 protected:
  std::shared_ptr<SMHealthQueryFetchOperation> fetchOperationWithCompletion(FetchCompletion completion) override;

 private:
  Measure measure_;
};

class QMCumulativeSumCurrentValueDataProvider : public QMDayOfMostRecentSampleDataProvider {
 public:
  QMCumulativeSumCurrentValueDataProvider(std::weak_ptr<QMProfileServices> p, SMDisplayType t)
      : QMDayOfMostRecentSampleDataProvider(std::move(p), std::move(t), Measure::Sum) {}
};
class QMCountCurrentValueDataProvider : public QMDayOfMostRecentSampleDataProvider {
 public:
  QMCountCurrentValueDataProvider(std::weak_ptr<QMProfileServices> p, SMDisplayType t)
      : QMDayOfMostRecentSampleDataProvider(std::move(p), std::move(t), Measure::Count) {}
};
class QMMostRecentTimePeriodCurrentValueDataProvider : public QMDayOfMostRecentSampleDataProvider {
 public:
  QMMostRecentTimePeriodCurrentValueDataProvider(std::weak_ptr<QMProfileServices> p, SMDisplayType t)
      : QMDayOfMostRecentSampleDataProvider(std::move(p), std::move(t), Measure::Duration) {}
};

class QMSleepCurrentValueDataProvider : public QMPortraitDataProvider {
 public:
  using QMPortraitDataProvider::QMPortraitDataProvider;
  QMDataProviderValueRef currentValue() override;

 protected:
  std::shared_ptr<SMHealthQueryFetchOperation> fetchOperationWithCompletion(FetchCompletion completion) override;
};

// The predicate of the samples a display type's values count (stand hours: value 1).
platform::health::SMPredicate QMDefaultValuePredicate(const SMDisplayType& displayType);

}  // namespace viduva
