// Current and secondary values of the summary rows: the QMDataProviderValue protocol and
// its value classes (a number, a quantity, no data, an average, blood pressure, sleep, the
// last update time and day), the value of a most recent sample, and the value formatter
// stand-in that writes a value with its unit.
//
// Contract:
// - Texts never fail: an absent part is the no-data text ("No Data").
// - Value objects do not change once handed on (their maker sets the date first).
// - Quantities are held in the display type's own unit and written in the unit
//   controller's preferred one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/health/SMHealthTypes.h"
#include "platform/health/SMQueryUtilities.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/healthui/SMUnitPreferenceController.h"

namespace viduva {

using platform::healthui::SMDateCache;
using platform::healthui::SMDisplayType;
using platform::healthui::SMUnitPreferenceController;

inline constexpr const char* kSMLocalizedNoDataString = "No Data";

// The stand-in of the display types' value formatters: ICU number formatting of the value
// (grouped, the precision the type needs) followed by its unit's label.
struct QMValueFormatter {
  // A number with `fractionDigits` at most.
  static std::string formatNumber(double value, int fractionDigits);
  // The value (in the preferred unit already) and its unit: "72 BPM", "8,120 steps",
  // "7 hr 20 min".
  static std::string stringFromValue(double value, const SMDisplayType& displayType,
                                     const SMUnitPreferenceController& units);
  // A value in the display type's own unit, converted and written.
  static std::string stringFromDaemonValue(std::optional<double> value, const SMDisplayType& displayType,
                                           const SMUnitPreferenceController& units);
};

class QMDataProviderValue {
 public:
  virtual ~QMDataProviderValue() = default;
  virtual std::string stringWithDisplayType(const SMDisplayType& displayType, const SMUnitPreferenceController& units,
                                            const SMDateCache& dateCache) const = 0;
  virtual std::optional<double> date() const { return std::nullopt; }
  // When the value was last updated ("Updated today", "Updated Jan 3" in the device's locale).
  std::string contextualDescriptionWithDateCache(const SMDateCache& dateCache) const;
};
using QMDataProviderValueRef = std::shared_ptr<QMDataProviderValue>;

class QMGenericDataProviderCurrentValue : public QMDataProviderValue {
 public:
  explicit QMGenericDataProviderCurrentValue(double value) : value_(value) {}
  double value() const { return value_; }
  std::optional<double> date() const override { return date_; }
  void setDate(std::optional<double> d) { date_ = d; }
  std::string stringWithDisplayType(const SMDisplayType& t, const SMUnitPreferenceController& u,
                                    const SMDateCache&) const override;

 private:
  double value_;
  std::optional<double> date_;
};

// A quantity in the display type's own unit.
class QMGenericQuantityDataProviderCurrentValue : public QMGenericDataProviderCurrentValue {
 public:
  using QMGenericDataProviderCurrentValue::QMGenericDataProviderCurrentValue;
  std::string stringWithDisplayType(const SMDisplayType& t, const SMUnitPreferenceController& u,
                                    const SMDateCache&) const override;
};

class QMDataProviderNoDataCurrentValue : public QMDataProviderValue {
 public:
  std::string stringWithDisplayType(const SMDisplayType&, const SMUnitPreferenceController&,
                                    const SMDateCache&) const override {
    return kSMLocalizedNoDataString;
  }
};

class QMGenericDataProviderSecondaryValue : public QMDataProviderValue {
 public:
  explicit QMGenericDataProviderSecondaryValue(std::optional<double> average) : average_(average) {}
  std::optional<double> average() const { return average_; }
  // "AVERAGE %@" unless set.
  void setFormatString(std::string f) { format_ = std::move(f); }
  std::string stringWithDisplayType(const SMDisplayType& t, const SMUnitPreferenceController& u,
                                    const SMDateCache&) const override;

 private:
  std::optional<double> average_;
  std::string format_ = "AVERAGE %@";
};

class QMBloodPressureDataProviderCurrentValue : public QMDataProviderValue {
 public:
  QMBloodPressureDataProviderCurrentValue(std::optional<double> systolic, std::optional<double> diastolic, double date)
      : systolic_(systolic), diastolic_(diastolic), date_(date) {}
  std::optional<double> systolicValue() const { return systolic_; }
  std::optional<double> diastolicValue() const { return diastolic_; }
  std::optional<double> date() const override { return date_; }
  std::string stringWithDisplayType(const SMDisplayType& t, const SMUnitPreferenceController& u,
                                    const SMDateCache&) const override;

 private:
  std::optional<double> systolic_, diastolic_;
  double date_;
};

class QMSleepDataProviderCurrentValue : public QMDataProviderValue {
 public:
  QMSleepDataProviderCurrentValue(double timeIntervalSlept, std::int64_t categoryValue)
      : slept_(timeIntervalSlept), category_(categoryValue) {}
  // A sleep value, or no data when the result holds no sleep.
  static QMDataProviderValueRef dataProviderValueWithSleepQueryResult(
      const std::optional<platform::health::SMSleepQueryResult>& result);
  double timeIntervalSlept() const { return slept_; }
  std::int64_t categoryValue() const { return category_; }
  std::optional<double> date() const override { return date_; }
  void setDate(std::optional<double> d) { date_ = d; }
  std::string stringWithDisplayType(const SMDisplayType& t, const SMUnitPreferenceController& u,
                                    const SMDateCache&) const override;

 private:
  double slept_;
  std::int64_t category_;
  std::optional<double> date_;
};

class QMLastUpdatedTimeDataProviderCurrentValue : public QMDataProviderValue {
 public:
  explicit QMLastUpdatedTimeDataProviderCurrentValue(double date) : date_(date) {}
  std::optional<double> date() const override { return date_; }
  std::string stringWithDisplayType(const SMDisplayType&, const SMUnitPreferenceController&,
                                    const SMDateCache&) const override;

 private:
  double date_;
};

// "Today", "Yesterday", "N days ago" (2 to 40) or the date.
class QMLastUpdatedDayDataProviderCurrentValue : public QMDataProviderValue {
 public:
  explicit QMLastUpdatedDayDataProviderCurrentValue(double date) : date_(date) {}
  std::optional<double> date() const override { return date_; }
  std::string stringWithDisplayType(const SMDisplayType&, const SMUnitPreferenceController&,
                                    const SMDateCache& cache) const override;

 private:
  double date_;
};

// The value of a most recent sample: a quantity, a category value, or (for the members of
// a blood pressure correlation, given both) blood pressure; nothing for other kinds.
QMDataProviderValueRef QMDataProviderValueForSample(const platform::health::SMSample& sample);

// "Mar 3" / "Mar 3, 2025".
std::string QMDayText(double date);

}  // namespace viduva
