#include "apps/Viduva/ViewControllers/Calendar/QMTodayMonthViewController.h"

#include <array>
#include <cmath>

#include "platform/base/Value.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controllers.h"

namespace viduva {

namespace ui = platform::ui;
using platform::healthui::SMCalendar;

namespace {
std::weak_ptr<QMTodayMonthViewController> gCurrentMonth;
const char* const kMonths[] = {"January", "February", "March", "April", "May", "June", "July", "August",
                               "September", "October", "November", "December"};
const char* const kWeekdayLetters[] = {"S", "M", "T", "W", "T", "F", "S"};

// The weekday header's columns: 5 points in from each side, the rest in seven.
constexpr double kColumnMargin = 5, kRowWidth = 375, kDayWidth = 46;
constexpr double kColumn = (kRowWidth - 2 * kColumnMargin) / 7;

int daysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[(month - 1) % 12];
}

// 0 Sunday .. 6 Saturday of the month's first day (Zeller's congruence, Gregorian).
int firstWeekday(int year, int month) {
  int y = year, m = month;
  if (m < 3) {
    m += 12;
    y -= 1;
  }
  const int h = (1 + (13 * (m + 1)) / 5 + y + y / 4 - y / 100 + y / 400) % 7;  // 0 Saturday
  return (h + 6) % 7;
}
}  // namespace

std::vector<std::array<int, 7>> QMMonthWeekRows(int year, int month) {
  std::vector<std::array<int, 7>> rows;
  if (month < 1 || month > 12) return rows;
  const int first = firstWeekday(year, month), count = daysInMonth(year, month);
  std::array<int, 7> row{};
  int column = first;
  for (int day = 1; day <= count; ++day) {
    row[static_cast<std::size_t>(column)] = day;
    if (++column == 7) {
      rows.push_back(row);
      row = {};
      column = 0;
    }
  }
  // The last week counts even when it holds a single day.
  if (column != 0) rows.push_back(row);
  return rows;
}

QMMonthTableViewCell::QMMonthTableViewCell() : ui::UITableViewCell(ui::UITableViewCellStyle::Default, "Month") {
  title_ = std::make_shared<ui::UILabel>(ui::CGRect{{16, 4}, {343, 30}});
  title_->setFont(ui::UIFont::boldSystemFontOfSize(18));
  contentView().addSubview(title_);
  for (int i = 0; i < 7; ++i) {
    auto letter = std::make_shared<ui::UILabel>(ui::CGRect{{kColumnMargin + i * kColumn, 36}, {kColumn, 20}});
    letter->setText(kWeekdayLetters[i]);
    letter->setTextAlignment(ui::NSTextAlignment::Center);
    contentView().addSubview(letter);
    letters_.push_back(letter);
  }
}

void QMMonthTableViewCell::setWeekdayLettersHidden(bool hidden) {
  for (auto& letter : letters_) letter->setHidden(hidden);
}

void QMMonthTableViewCell::setMonth(double monthStart, double selected, double today, std::function<void(double)> pick,
                                    const std::function<bool(double)>& dayHasSamples, ui::UIColor markColor) {
  pick_ = std::move(pick);
  for (auto& m : marks_) m->removeFromSuperview();
  marks_.clear();
  marked_ = 0;
  const int year = SMCalendar::year(monthStart), month = SMCalendar::month(monthStart);
  title_->setText(std::string(kMonths[(month - 1) % 12]) + " " + std::to_string(year));
  for (auto& d : days_) d->removeFromSuperview();
  days_.clear();
  dates_.clear();
  const auto rows = QMMonthWeekRows(year, month);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < 7; ++c) {
      const int day = rows[r][c];
      if (!day) continue;
      const double date = SMCalendar::addDays(monthStart, day - 1);
      auto button = ui::UIButton::buttonWithType(ui::UIButtonType::System);
      button->setFrame({{kColumnMargin + static_cast<double>(c) * kColumn + (kColumn - kDayWidth) / 2, 60.0 + static_cast<double>(r) * 38.0},
                        {kDayWidth, 34}});
      button->setTitle(std::to_string(day), ui::UIControlStateNormal);
      char id[32];
      std::snprintf(id, sizeof id, "month-day-%04d-%02d-%02d", year % 10000, month % 100, day % 100);
      button->setAccessibilityIdentifier(id);
      button->setEnabled(date <= today);
      if (date == selected) button->setBackgroundColor(ui::UIColor::systemRedColor().colorWithAlphaComponent(0.3));
      const std::size_t index = dates_.size();
      button->addTarget(this, [this, index](ui::UIControl&) {
        if (pick_ && index < dates_.size()) pick_(dates_[index]);
      }, ui::UIControlEventTouchUpInside);
      contentView().addSubview(button);
      if (dayHasSamples && date <= today && dayHasSamples(date)) {
        const ui::CGRect f = button->frame();
        auto dot = std::make_shared<ui::UIView>(ui::CGRect{{f.origin.x + f.size.width / 2 - 3, f.origin.y + f.size.height - 4}, {6, 6}});
        dot->setBackgroundColor(markColor);
        dot->layer().cornerRadius = 3;
        std::snprintf(id, sizeof id, "month-mark-%04d-%02d-%02d", year % 10000, month % 100, day % 100);
        dot->setAccessibilityIdentifier(id);
        contentView().addSubview(dot);
        marks_.push_back(dot);
        ++marked_;
      }
      days_.push_back(button);
      dates_.push_back(date);
    }
  }
}

std::shared_ptr<QMTodayMonthViewController> QMTodayMonthViewController::current() { return gCurrentMonth.lock(); }

QMTodayMonthViewController::QMTodayMonthViewController(double selectedDate)
    : ui::UITableViewController(ui::UITableViewStyle::Plain), selected_(SMCalendar::startOfDay(selectedDate)) {
  setTitle("Calendar");
}

void QMTodayMonthViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  gCurrentMonth = std::static_pointer_cast<QMTodayMonthViewController>(shared_from_this());
  tableView().setAccessibilityIdentifier("month-calendar");
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
      "Today", ui::UIBarButtonItemStyle::Plain, [this](ui::UIBarButtonItem&) {
        if (onSelectDate) onSelectDate(platform::Date::now().unixTime());
      }));
  navigationItem().setRightBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
      ui::UIBarButtonSystemItem::Cancel, [this](ui::UIBarButtonItem&) {
        if (onCancel) onCancel();
      }));
  // The selected date's month at the top (this month is there already).
  scrollToSelectedMonth(false);
}

void QMTodayMonthViewController::viewWillAppear(bool animated) {
  ui::UITableViewController::viewWillAppear(animated);
  // Shown again (Today's stays): the calendar a verb or test reaches is the one on screen.
  gCurrentMonth = std::static_pointer_cast<QMTodayMonthViewController>(shared_from_this());
}

void QMTodayMonthViewController::scrollToSelectedMonth(bool animated) {
  for (long row = 0; row < months_; ++row)
    if (monthStart(row) <= selected_ && selected_ < SMCalendar::addMonths(monthStart(row), 1)) {
      tableView().layoutIfNeeded();
      if (row > 0 || tableView().contentOffset().y != 0)
        tableView().scrollToRowAtIndexPath({0, row}, ui::UITableViewScrollPosition::Top, animated);
      return;
    }
}

void QMTodayMonthViewController::dayDidChange() {
  if (isViewLoaded()) tableView().reloadData();
}

void QMTodayMonthViewController::setCurrentDate(double date, bool animateIfPossible) {
  if (!std::isfinite(date)) return;
  selected_ = SMCalendar::startOfDay(date);
  if (!isViewLoaded()) return;
  tableView().reloadData();
  scrollToSelectedMonth(animateIfPossible);
}

double QMTodayMonthViewController::monthStart(long row) const {
  return SMCalendar::addMonths(SMCalendar::startOfMonth(platform::Date::now().unixTime()), -static_cast<int>(row));
}

std::shared_ptr<ui::UITableViewCell> QMTodayMonthViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                             ui::NSIndexPath p) {
  auto cell = std::dynamic_pointer_cast<QMMonthTableViewCell>(table.dequeueReusableCellWithIdentifier("Month"));
  if (!cell) cell = std::make_shared<QMMonthTableViewCell>();
  cell->setWeekdayLettersHidden(weekdayHeaderAbove);
  const double today = SMCalendar::startOfDay(platform::Date::now().unixTime());
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  cell->setMonth(monthStart(p.row), selected_, today, [weak](double date) {
    if (auto self = std::static_pointer_cast<QMTodayMonthViewController>(weak.lock())) self->selectDate(date);
  }, dayHasSamples, sampleColor);
  return cell;
}

bool QMTodayMonthViewController::selectDate(double date) {
  const double today = SMCalendar::startOfDay(platform::Date::now().unixTime());
  if (!std::isfinite(date) || SMCalendar::startOfDay(date) > today) return false;
  selected_ = SMCalendar::startOfDay(date);
  if (onSelectDate) onSelectDate(selected_);
  return true;
}

void QMTodayMonthViewController::scrollViewDidScroll(ui::UIScrollView& scrollView) {
  // Endless into the past: a year more whenever the end comes near.
  const double remaining = scrollView.contentSize().height - (scrollView.contentOffset().y + scrollView.frame().size.height);
  if (remaining < 2 * QMMonthTableViewCell::kHeight) {
    months_ += 12;
    tableView().reloadData();
  }
}

}  // namespace viduva
