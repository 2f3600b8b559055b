// A date picker: month, day and year wheels over one picker, between a minimum and a
// maximum date.
//
// Contract:
// - Dates are calendar days (year, month 1-12, day 1-31) of the Gregorian calendar; the
//   date shown is always a real day within the range: one outside it is moved to the
//   nearest end, a day past the month's end to its last day.
// - setDate moves the wheels and tells no one; a user's pick (a wheel turned, or pickDate)
//   moves them and sends UIControlEventValueChanged once the date changed.
// - The year wheel runs from the minimum's year to the maximum's (1900 to 2100 without
//   them).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UIControl.h"
#include "platform/ui/UIPickerView.h"

namespace platform::ui {

struct UIDatePickerDay {
  int year = 1970, month = 1, day = 1;
  auto operator<=>(const UIDatePickerDay&) const = default;
  // "1988-04-12".
  std::string isoString() const;
  static std::optional<UIDatePickerDay> fromIsoString(const std::string& text);
  // The day of this one `years` years later (earlier when negative); 29 February becomes 28.
  UIDatePickerDay addingYears(int years) const;
  // Today in the local time zone.
  static UIDatePickerDay today();
};

int UIDatePickerDaysInMonth(int year, int month);

class UIDatePicker : public UIControl {
 public:
  explicit UIDatePicker(CGRect frame = {});
  ~UIDatePicker() override;
  std::string className() const override { return "UIDatePicker"; }

  UIDatePickerDay date() const { return date_; }
  void setDate(UIDatePickerDay day, bool animated = false);
  const std::optional<UIDatePickerDay>& minimumDate() const { return minimum_; }
  const std::optional<UIDatePickerDay>& maximumDate() const { return maximum_; }
  void setMinimumDate(std::optional<UIDatePickerDay> day);
  void setMaximumDate(std::optional<UIDatePickerDay> day);
  void setTextColor(UIColor color) { textColor_ = color; setNeedsDisplay(); }
  const UIColor& textColor() const { return textColor_; }
  // A user choosing a date: the wheels move and, when it changed, the value-changed actions run.
  void pickDate(UIDatePickerDay day);
  // The wheels: 0 month, 1 day, 2 year.
  UIPickerView& wheels() { return *wheels_; }
  CGSize sizeThatFits(CGSize) const override { return {320, 216}; }
  void layoutSubviews() override;
  std::string visibleText() const override;

 private:
  class Wheels;
  UIDatePickerDay clamped(UIDatePickerDay day) const;
  int firstYear() const { return minimum_ ? minimum_->year : 1900; }
  int lastYear() const { return maximum_ ? maximum_->year : 2100; }
  void showDate();
  void wheelPicked(long row, long component);

  UIDatePickerDay date_ = UIDatePickerDay::today();
  std::optional<UIDatePickerDay> minimum_, maximum_;
  UIColor textColor_ = UIColor::blackColor();
  std::shared_ptr<Wheels> source_;
  std::shared_ptr<UIPickerView> wheels_;
};

}  // namespace platform::ui
