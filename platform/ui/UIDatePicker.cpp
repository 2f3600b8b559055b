/*
 * Keeps one calendar day and three wheels in step. A turned wheel reaches the nested Wheels
 * object, which passes it to wheelPicked; that replaces one part of the current day and hands the
 * result to pickDate, which sends the value-changed event. setDate and the limit setters share the
 * same clamping and redisplay but send nothing. A new day must go through clamped before showDate,
 * because the rows and the month name are computed from it without further checks.
 */
#include "platform/ui/UIDatePicker.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/base/Value.h"

namespace platform::ui {

namespace {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

}  // namespace

int UIDatePickerDaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Checked before the table is read, since month - 1 would index outside it.
  if (month < 1 || month > 12) return 31;
  // By this rule 2024 and 2000 are leap years, while 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::string UIDatePickerDay::isoString() const {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

std::optional<UIDatePickerDay> UIDatePickerDay::fromIsoString(const std::string& text) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  // The trailing %c catches leftover text: "1988-04-12" fills three fields and passes,
  // "1988-04-12x" fills four and is refused, "1988-04" fills only two.
  if (std::sscanf(text.c_str(), "%d-%d-%d%c", &y, &m, &d, &tail) != 3) return std::nullopt;
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > UIDatePickerDaysInMonth(y, m)) return std::nullopt;
  return UIDatePickerDay{y, m, d};
}

UIDatePickerDay UIDatePickerDay::addingYears(int years) const {
  UIDatePickerDay moved{year + years, month, day};
  // 2024-02-29 plus one year is first 2025-02-29, then cut to the 28th.
  moved.day = std::min(moved.day, UIDatePickerDaysInMonth(moved.year, moved.month));
  return moved;
}

UIDatePickerDay UIDatePickerDay::today() {
  const std::time_t now = static_cast<std::time_t>(platform::Date::now().unixTime());
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// The three wheels' rows and titles, and a turned wheel back to the picker.
class UIDatePicker::Wheels : public UIPickerViewDataSource, public UIPickerViewDelegate {
 public:
  explicit Wheels(UIDatePicker* owner) : owner_(owner) {}
  long numberOfComponentsInPickerView(UIPickerView&) override { return 3; }
  long pickerViewNumberOfRowsInComponent(UIPickerView&, long component) override {
    // Null once the picker is destroyed; the picker view is shared and may still ask for rows
    // after that.
    if (!owner_) return 0;
    if (component == 0) return 12;
    // The day wheel has 31 rows in every month; a day the month lacks is corrected after the pick,
    // in clamped.
    if (component == 1) return 31;
    return owner_->lastYear() - owner_->firstYear() + 1;
  }
  std::optional<std::string> pickerViewTitleForRow(UIPickerView&, long row, long component) override {
    if (!owner_) return std::nullopt;
    if (component == 0) return row >= 0 && row < 12 ? std::optional<std::string>(kMonths[row]) : std::nullopt;
    if (component == 1) return std::to_string(row + 1);
    return std::to_string(owner_->firstYear() + row);
  }
  void pickerViewDidSelectRow(UIPickerView&, long row, long component) override {
    if (owner_) owner_->wheelPicked(row, component);
  }
  UIDatePicker* owner_;
};

UIDatePicker::UIDatePicker(CGRect frame)
    : UIControl(frame.isEmpty() ? CGRect{frame.origin, {320, 216}} : frame),
      source_(std::make_shared<Wheels>(this)),
      wheels_(std::make_shared<UIPickerView>(bounds())) {
  wheels_->setDataSource(source_);
  wheels_->setDelegate(source_);
  addSubview(wheels_);
  showDate();
}

UIDatePicker::~UIDatePicker() { source_->owner_ = nullptr; }

UIDatePickerDay UIDatePicker::clamped(UIDatePickerDay day) const {
  day.month = std::clamp(day.month, 1, 12);
  // The month is settled first because the day's range depends on it: month 13, day 40 becomes 31
  // December. The limits come last, the maximum after the minimum, so the maximum wins if the two
  // cross.
  day.day = std::clamp(day.day, 1, UIDatePickerDaysInMonth(day.year, day.month));
  if (minimum_ && day < *minimum_) day = *minimum_;
  if (maximum_ && day > *maximum_) day = *maximum_;
  return day;
}

void UIDatePicker::showDate() {
  // Reloaded before rows are selected, because a changed limit alters the year rows. With a
  // minimum in 2000, the year 2024 is row 24.
  wheels_->reloadAllComponents();
  wheels_->selectRow(date_.month - 1, 0);
  wheels_->selectRow(date_.day - 1, 1);
  wheels_->selectRow(date_.year - firstYear(), 2);
  wheels_->setNeedsDisplay();
}

void UIDatePicker::setDate(UIDatePickerDay day, bool) {
  date_ = clamped(day);
  showDate();
}

void UIDatePicker::setMinimumDate(std::optional<UIDatePickerDay> day) {
  minimum_ = day;
  date_ = clamped(date_);
  showDate();
}

void UIDatePicker::setMaximumDate(std::optional<UIDatePickerDay> day) {
  maximum_ = day;
  date_ = clamped(date_);
  showDate();
}

void UIDatePicker::pickDate(UIDatePickerDay day) {
  const UIDatePickerDay before = date_;
  date_ = clamped(day);
  showDate();
  // Compared after clamping: turning the day wheel to 31 on 30 April gives 30 again, so nothing is
  // sent, though showDate has already set the wheel back.
  if (date_ != before) sendActionsForControlEvents(UIControlEventValueChanged);
}

void UIDatePicker::wheelPicked(long row, long component) {
  UIDatePickerDay day = date_;
  if (component == 0) day.month = static_cast<int>(row) + 1;
  if (component == 1) day.day = static_cast<int>(row) + 1;
  if (component == 2) day.year = firstYear() + static_cast<int>(row);
  pickDate(day);
}

void UIDatePicker::layoutSubviews() {
  UIControl::layoutSubviews();
  wheels_->setFrame(bounds());
}

std::string UIDatePicker::visibleText() const {
  return std::string(kMonths[date_.month - 1]) + " " + std::to_string(date_.day) + ", " + std::to_string(date_.year);
}

}  // namespace platform::ui
