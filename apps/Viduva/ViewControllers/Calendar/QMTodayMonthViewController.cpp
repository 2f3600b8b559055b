/*
 * Hosts the scrolling month calendar as a child controller and stands between it and the owner's
 * callbacks. Taps come in through the delegate, pass the check in selectDate and leave through
 * onSelectDate, while setCurrentDate carries the owner's choice the other way. Scroll reports
 * become the navigation title, and requests for accessory views become dots on days with samples.
 * Dates are reduced to the start of their day before they are stored or compared, and days after
 * today are neither selected nor marked. Separate helpers compute a month's grid of days from
 * arithmetic alone.
 */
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
// Weak, so it never keeps a closed calendar alive; current() then gives null.
std::weak_ptr<QMTodayMonthViewController> gCurrentMonth;
const char* const kMonths[] = {"January", "February", "March", "April", "May", "June", "July", "August",
                               "September", "October", "November", "December"};

int daysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap only when divisible by 400: 2000 has a 29 February, 1900 does not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[(month - 1) % 12];
}

// 0 Sunday .. 6 Saturday of the month's first day (Zeller's congruence, Gregorian).
int firstWeekday(int year, int month) {
  int y = year, m = month;
  // The formula counts January and February as months 13 and 14 of the year before.
  if (m < 3) {
    m += 12;
    y -= 1;
  }
  // For January 2027, m is 13 and y is 2026: 1 + 36 + 2026 + 506 - 20 + 5 = 2554, which leaves 6,
  // a Friday. The next line turns that into 5, counted from Sunday.
  const int h = (1 + (13 * (m + 1)) / 5 + y + y / 4 - y / 100 + y / 400) % 7;  // 0 Saturday
  return (h + 6) % 7;
}
}  // namespace

// Rows run Sunday to Saturday, with 0 in places outside the month; a month outside 1 to 12 gives
// no rows. January 2027 starts in column 5, so its first row is 0 0 0 0 0 1 2 and its sixth holds
// only the 31st.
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
      // Without this reset, a short last row would still show the previous week's days after its
      // own.
      row = {};
      column = 0;
    }
  }
  // The last week counts even when it holds a single day.
  if (column != 0) rows.push_back(row);
  return rows;
}

namespace {

// A small dot in the middle of the space under a day, whatever that space's size.
class QMSampleMarkView : public ui::UIView {
 public:
  explicit QMSampleMarkView(ui::UIColor colour) : dot_(std::make_shared<ui::UIView>()) {
    setBackgroundColor(ui::UIColor::clearColor());
    dot_->setBackgroundColor(colour);
    // Half the dot's side of 6, which makes it a circle.
    dot_->layer().cornerRadius = 3;
    addSubview(dot_);
  }
  void layoutSubviews() override { dot_->setFrame({bounds().midX() - 3, bounds().midY() - 3, 6, 6}); }

 private:
  std::shared_ptr<ui::UIView> dot_;
};

}  // namespace

std::string QMMonthTitleForWeek(double weekStart) {
  // The row holding a 1st shows that month's title, so the title names the new month.
  double day = SMCalendar::startOfDay(weekStart);
  // The week from 27 December 2026 reaches 1 January at i = 5 and is titled January 2027. A week
  // without a 1st keeps the month of its first day.
  for (int i = 0; i < 7; ++i)
    if (SMCalendar::dayOfMonth(SMCalendar::addDays(day, i)) == 1) {
      day = SMCalendar::addDays(day, i);
      break;
    }
  return std::string(kMonths[(SMCalendar::month(day) - 1) % 12]) + " " + std::to_string(SMCalendar::year(day));
}

std::shared_ptr<QMTodayMonthViewController> QMTodayMonthViewController::current() { return gCurrentMonth.lock(); }

QMTodayMonthViewController::QMTodayMonthViewController(double selectedDate)
    : selected_(SMCalendar::startOfDay(std::isfinite(selectedDate) ? selectedDate : platform::Date::now().unixTime())) {
  calendar_ = QMCalendarScrollViewController::create(selected_);
  // Later days are drawn but take no tap: the tab shows no day that has not begun.
  calendar_->dayOffered = [](double day) {
    // Reads the clock at each call, so a new day becomes selectable after midnight without
    // rebuilding anything.
    return SMCalendar::startOfDay(day) <= SMCalendar::startOfDay(platform::Date::now().unixTime());
  };
  setTitle(QMMonthTitleForWeek(selected_));
}

void QMTodayMonthViewController::viewDidLoad() {
  ui::UIViewController::viewDidLoad();
  // shared_from_this needs an owning shared_ptr, which does not exist yet in the constructor, so
  // the registration and the delegate wait until here.
  gCurrentMonth = std::static_pointer_cast<QMTodayMonthViewController>(shared_from_this());
  calendar_->delegate = std::dynamic_pointer_cast<QMCalendarScrollViewControllerDelegate>(shared_from_this());
  addChildViewController(calendar_);
  view()->addSubview(calendar_->view());
  calendar_->didMoveToParentViewController(this);
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
      "Today", ui::UIBarButtonItemStyle::Plain, [this](ui::UIBarButtonItem&) {
        // Hands over the present moment and leaves selected_ as it is; the calendar moves when
        // setCurrentDate is called.
        if (onSelectDate) onSelectDate(platform::Date::now().unixTime());
      }));
  navigationItem().setRightBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
      ui::UIBarButtonSystemItem::Cancel, [this](ui::UIBarButtonItem&) {
        if (onCancel) onCancel();
      }));
}

void QMTodayMonthViewController::viewWillAppear(bool animated) {
  ui::UIViewController::viewWillAppear(animated);
  // Shown again (Today's stays): the calendar a verb or test reaches is the one on screen.
  gCurrentMonth = std::static_pointer_cast<QMTodayMonthViewController>(shared_from_this());
}

void QMTodayMonthViewController::viewWillLayoutSubviews() {
  ui::UIViewController::viewWillLayoutSubviews();
  // Setting the frame only when it differs keeps a layout pass from asking for another one without
  // end.
  if (calendar_->view()->frame() != view()->bounds()) {
    calendar_->view()->setFrame(view()->bounds());
    calendar_->view()->setNeedsLayout();
  }
}

void QMTodayMonthViewController::dayDidChange() { calendar_->dateCacheDidUpdate(); }

// Moves the calendar without calling onSelectDate itself, so an owner can use it to answer that
// callback. Dates that are not finite are ignored.
void QMTodayMonthViewController::setCurrentDate(double date, bool animateIfPossible) {
  if (!std::isfinite(date)) return;
  selected_ = SMCalendar::startOfDay(date);
  calendar_->scrollToDate(selected_, animateIfPossible);
}

// Returns false, changing nothing, for a date that is not finite or falls after today; any time
// today is accepted. selected_ is set before the callback, so code called from there already sees
// the new day.
bool QMTodayMonthViewController::selectDate(double date) {
  const double today = SMCalendar::startOfDay(platform::Date::now().unixTime());
  if (!std::isfinite(date) || SMCalendar::startOfDay(date) > today) return false;
  selected_ = SMCalendar::startOfDay(date);
  if (onSelectDate) onSelectDate(selected_);
  return true;
}

void QMTodayMonthViewController::calendarScrollViewControllerDidSelectDate(QMCalendarScrollViewController&, double date) {
  selectDate(date);
}

void QMTodayMonthViewController::calendarScrollViewControllerDidUpdateCenteredMonth(QMCalendarScrollViewController&,
                                                                                    double weekStart) {
  const std::string title = QMMonthTitleForWeek(weekStart);
  // Sent on every scroll: the title changes only with the month.
  if (title != this->title()) setTitle(title);
}

void QMTodayMonthViewController::accessoryViewForDate(QMCalendarScrollViewController&, double date,
                                                      std::function<void(std::shared_ptr<ui::UIView>)> completion) {
  const double today = SMCalendar::startOfDay(platform::Date::now().unixTime());
  // Returning without calling the completion leaves the day unmarked. The date is compared first,
  // so dayHasSamples is never asked about a day after today.
  if (!dayHasSamples || SMCalendar::startOfDay(date) > today || !dayHasSamples(date)) return;
  auto dot = std::make_shared<QMSampleMarkView>(sampleColor);
  char id[40];
  // The remainders bound each number's digits; an identifier such as month-mark-2027-01-15 takes
  // 21 characters and fits the buffer.
  std::snprintf(id, sizeof id, "month-mark-%04d-%02d-%02d", SMCalendar::year(date) % 10000, SMCalendar::month(date) % 100,
                SMCalendar::dayOfMonth(date) % 100);
  dot->setAccessibilityIdentifier(id);
  completion(dot);
}

// Counts the dots inside the rows' accessory views, and gives 0 before the calendar's view is
// loaded. Rows not yet fetched are skipped, because accessoryViews would create their containers
// just to be counted.
std::size_t QMTodayMonthViewController::markedDays() const {
  std::size_t marks = 0;
  if (!calendar_->isViewLoaded()) return 0;
  for (const auto& row : calendar_->weekViews())
    if (row->accessoryContentsFetched)
      for (const auto& box : row->accessoryViews()) marks += box->subviews().size();
  return marks;
}

}  // namespace viduva
