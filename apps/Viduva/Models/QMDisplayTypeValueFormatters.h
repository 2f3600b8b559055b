// The display types' value formatters: one numeric value of a display type as the text the
// app shows, in separately styled parts (the value, a fixed spacing, the unit, the unit's
// icon) joined by a format, or as one plain string. The class serving a type is chosen by its
// object type's code (QMValueFormatterClassForCode); each holds the number formatter it was
// made with and nothing else.
//
// Contract:
// - A duration is seconds shown as hours and minutes ("1h 30m", "2 hr", "40 min"; under a
//   minute "0 min"); rounded to hours, 30 minutes or more count as an hour.
// - A missing unit name gives empty unit parts (the plain quantity is then the number alone);
//   an enumerated value without a label gives the no-data text.
// - A height shown in feet is feet and inches ("5′ 11″") with no unit part.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMUnitPreferenceController.h"
#include "platform/ui/Graphics.h"

namespace viduva {

// One part of a formatted value: a text in a font, or a fixed spacing of some points.
struct QMValuePart {
  std::string text;
  std::optional<platform::ui::UIFont> font;
  double spacing = 0;
  bool operator==(const QMValuePart& o) const { return text == o.text && spacing == o.spacing && font.has_value() == o.font.has_value(); }
};
using QMAttributedValue = std::vector<QMValuePart>;
// The plain text of parts: spacings read as one space.
std::string QMPlainText(const QMAttributedValue& parts);

// The health UI library's number formatter of a display type and unit.
class QMNumberFormatter {
 public:
  virtual ~QMNumberFormatter() = default;
  virtual bool returnsUnitWithValueForDisplay() const { return false; }
  virtual std::string stringFromNumber(double value, const platform::healthui::SMDisplayType& type,
                                       const platform::healthui::SMUnitPreferenceController& units) const;
  int maximumFractionDigits = 0;
};

// Seconds after the start of sleep analysis's day (18:00 the evening before) as a time of
// day ("07:30"): the number formatter of bedtimes.
class QMTimeSinceStartOfDayNumberFormatter : public QMNumberFormatter {
 public:
  std::string stringFromNumber(double value, const platform::healthui::SMDisplayType& type,
                               const platform::healthui::SMUnitPreferenceController& units) const override;
};

enum class QMValueFormatterClass { Quantity, Percentage, Height, TimePeriod, Enumerated };
QMValueFormatterClass QMValueFormatterClassForCode(std::int64_t code);

class QMDisplayTypeValueFormatter {
 public:
  explicit QMDisplayTypeValueFormatter(std::shared_ptr<QMNumberFormatter> numberFormatter)
      : numberFormatter_(std::move(numberFormatter)) {}
  virtual ~QMDisplayTypeValueFormatter() = default;
  virtual QMAttributedValue attributedStringFromValue(double value, const platform::healthui::SMDisplayType& type,
                                                      const platform::healthui::SMUnitPreferenceController& units,
                                                      std::optional<platform::ui::UIFont> valueFont,
                                                      std::optional<platform::ui::UIFont> unitFont) const = 0;
  virtual std::string stringFromValue(double value, const platform::healthui::SMDisplayType& type,
                                      const platform::healthui::SMUnitPreferenceController& units) const {
    return QMPlainText(attributedStringFromValue(value, type, units, std::nullopt, std::nullopt));
  }
  const std::shared_ptr<QMNumberFormatter>& numberFormatter() const { return numberFormatter_; }

 protected:
  std::shared_ptr<QMNumberFormatter> numberFormatter_;
};

class QMQuantityDisplayTypeValueFormatter : public QMDisplayTypeValueFormatter {
 public:
  using QMDisplayTypeValueFormatter::QMDisplayTypeValueFormatter;
  QMAttributedValue attributedStringFromValue(double value, const platform::healthui::SMDisplayType& type,
                                              const platform::healthui::SMUnitPreferenceController& units,
                                              std::optional<platform::ui::UIFont> valueFont,
                                              std::optional<platform::ui::UIFont> unitFont) const override;
  std::string stringFromValue(double value, const platform::healthui::SMDisplayType& type,
                              const platform::healthui::SMUnitPreferenceController& units) const override;

 protected:
  virtual const char* attributedFormatKey() const { return "QUANTITY_VALUE_FORMAT_STRING"; }
  virtual const char* plainFormatKey() const { return "QUANTITY_TYPE_DISPLAY_FORMAT %@ %@"; }
};

class QMPercentageDisplayTypeValueFormatter : public QMQuantityDisplayTypeValueFormatter {
 public:
  using QMQuantityDisplayTypeValueFormatter::QMQuantityDisplayTypeValueFormatter;

 protected:
  const char* attributedFormatKey() const override { return "PERCENTAGE_QUANTITY_VALUE_FORMAT_STRING"; }
  const char* plainFormatKey() const override { return "PERCENTAGE_QUANTITY_TYPE_DISPLAY_FORMAT %@ %@"; }
};

// A length in feet as whole feet and inches: 5.5 reads "5′ 6″".
std::string QMFeetAndInchesText(double feet);

class QMHeightDisplayTypeValueFormatter : public QMQuantityDisplayTypeValueFormatter {
 public:
  using QMQuantityDisplayTypeValueFormatter::QMQuantityDisplayTypeValueFormatter;
  QMAttributedValue attributedStringFromValue(double value, const platform::healthui::SMDisplayType& type,
                                              const platform::healthui::SMUnitPreferenceController& units,
                                              std::optional<platform::ui::UIFont> valueFont,
                                              std::optional<platform::ui::UIFont> unitFont) const override;
  std::string stringFromValue(double value, const platform::healthui::SMDisplayType& type,
                              const platform::healthui::SMUnitPreferenceController& units) const override;
};

class QMTimePeriodDisplayTypeValueFormatter : public QMDisplayTypeValueFormatter {
 public:
  using QMDisplayTypeValueFormatter::QMDisplayTypeValueFormatter;
  QMAttributedValue attributedStringFromValue(double seconds, bool roundToHours, std::optional<platform::ui::UIFont> valueFont,
                                              std::optional<platform::ui::UIFont> unitFont) const;
  QMAttributedValue attributedStringFromValue(double value, const platform::healthui::SMDisplayType&,
                                              const platform::healthui::SMUnitPreferenceController&,
                                              std::optional<platform::ui::UIFont> valueFont,
                                              std::optional<platform::ui::UIFont> unitFont) const override {
    return attributedStringFromValue(value, false, std::move(valueFont), std::move(unitFont));
  }
  std::string stringFromValue(double value, const platform::healthui::SMDisplayType& type,
                              const platform::healthui::SMUnitPreferenceController& units) const override {
    return numberFormatter_->stringFromNumber(value, type, units);
  }
};

class QMEnumeratedDisplayTypeValueFormatter : public QMDisplayTypeValueFormatter {
 public:
  using QMDisplayTypeValueFormatter::QMDisplayTypeValueFormatter;
  QMAttributedValue attributedStringFromValue(double value, const platform::healthui::SMDisplayType& type,
                                              const platform::healthui::SMUnitPreferenceController& units,
                                              std::optional<platform::ui::UIFont> valueFont,
                                              std::optional<platform::ui::UIFont> unitFont) const override;
};

// The value formatter of a display type for a unit: its class by the type's code, around the
// type's number formatter for the unit.
std::shared_ptr<QMDisplayTypeValueFormatter> QMValueFormatterForUnit(const platform::healthui::SMDisplayType& type,
                                                                     const std::string& unit);

}  // namespace viduva
