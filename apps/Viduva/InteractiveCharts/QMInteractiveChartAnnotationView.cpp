/*
 * Fills the floating box above a chart with columns pulled from a data source, and holds the three
 * sources and the sleep consistency formatter. Control runs one way: a screen updates its source,
 * then calls reloadData, which asks for the column count and for each column by index. A source
 * doesn't notify the box, so an update without a reload leaves the old set of columns in place.
 * The default source builds its columns during the update and hands them out by index, while the
 * sleep and activity sources build theirs on request. fittedSize and the text readers work on
 * whatever the last reload put in the stack.
 */
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartAnnotationView.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "apps/Viduva/Charts/QMLocalizedStrings.h"
#include "apps/Viduva/Models/QMDataProviderValue.h"
#include "platform/healthui/SMActivityRingsView.h"
#include "platform/healthui/SMBehavior.h"

namespace viduva {

namespace ui = platform::ui;
using platform::healthui::SMSleepAnalysis;

namespace {

constexpr const char* kAnnotationMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kAnnotationShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kAnnotationWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::shared_ptr<ui::UILabel> annotationLabel(double size, ui::UIFontWeight weight, ui::UIColor color, const std::string& text) {
  auto l = std::make_shared<ui::UILabel>();
  l->setFont(ui::UIFont::systemFontOfSize(size, weight));
  l->setTextColor(color);
  l->setText(text);
  return l;
}

std::shared_ptr<ui::UIStackView> verticalStack(std::vector<std::shared_ptr<ui::UIView>> views) {
  auto stack = std::make_shared<ui::UIStackView>(std::move(views));
  stack->setAxis(ui::UILayoutConstraintAxis::Vertical);
  return stack;
}

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
// tm_mon counts from 0 and tm_year from 1900, so mday 5, mon 2, year 124 reads "5 Mar 2024".
std::string annotationDayText(const std::tm& t) {
  return std::to_string(t.tm_mday) + " " + kAnnotationShortMonths[t.tm_mon] + " " + std::to_string(t.tm_year + 1900);
}
// Splits seconds since 1970 into calendar fields in the process's local time zone. The floor
// matters for times before 1970: -0.5 becomes -1, where a plain cast would give 0, a second too
// late.
std::tm annotationComponents(double t) {
  const std::time_t seconds = static_cast<std::time_t>(std::floor(t));
  std::tm out{};
  localtime_r(&seconds, &out);
  return out;
}

// The texts of a column as they read: labels in order, a ring view as "rings".
void collectColumnTexts(const ui::UIView& view, std::vector<std::string>& out) {
  if (const auto* l = dynamic_cast<const ui::UILabel*>(&view)) {
    // Empty labels are left out, so a date column whose lower line was cleared reads as its upper
    // line alone, with no trailing space.
    if (!l->text().empty()) out.push_back(l->text());
    return;
  }
  // A ring view has no text of its own, so a fixed word stands for it. This test has to come
  // before the walk through subviews below, which would lose it.
  if (dynamic_cast<const platform::healthui::SMActivityRingsView*>(&view)) {
    out.push_back("rings");
    return;
  }
  // Arranged subviews come in display order, which gives the reading order. Other views fall
  // through to their plain subviews.
  if (const auto* s = dynamic_cast<const ui::UIStackView*>(&view)) {
    for (const auto& v : s->arrangedSubviews()) collectColumnTexts(*v, out);
    return;
  }
  for (const auto& v : view.subviews()) collectColumnTexts(*v, out);
}

// A view of a set size in a stack: the separator and the rings.
template <typename Base>
class Sized : public Base {
 public:
  // The size serves as the starting frame and is also kept, so intrinsicContentSize goes on
  // reporting it after a layout has changed the frame.
  explicit Sized(ui::CGSize size) : Base(ui::CGRect{{0, 0}, size}), size_(size) {}
  ui::CGSize intrinsicContentSize() const override { return size_; }

 private:
  ui::CGSize size_;
};

// Separators are told from columns by this identifier alone, which reloadData sets. If the two
// strings drift apart, separatorCount gives 0 and columnTexts gains an empty entry for each line.
bool isAnnotationSeparator(const ui::UIView& v) { return v.accessibilityIdentifier() == "chart-annotation-separator"; }

// Makes new labels at each call, for the sleep and activity sources; the default source keeps one
// date column and changes its texts instead.
std::shared_ptr<ui::UIView> annotationDateColumn(const std::string& upper, const std::string& lower) {
  return verticalStack({annotationLabel(12, ui::UIFontWeight::Regular, ui::UIColor::systemMidGrayColor(), upper),
                   annotationLabel(12, ui::UIFontWeight::Regular, ui::UIColor::systemMidGrayColor(), lower)});
}

std::shared_ptr<ui::UIView> annotationTitleAndBody(const std::string& title, const std::string& body, ui::UIColor bodyColor) {
  auto column = verticalStack({annotationLabel(10, ui::UIFontWeight::Regular, ui::UIColor::whiteColor(), title),
                          annotationLabel(15, ui::UIFontWeight::Regular, bodyColor, body)});
  return column;
}

}  // namespace

// ---- the box

QMInteractiveChartAnnotationView::QMInteractiveChartAnnotationView() {
  setAccessibilityIdentifier("chart-annotation");
  layer().cornerRadius = 5;
  // Clipping cuts off whatever a column would draw outside the box or its rounded corners.
  setClipsToBounds(true);
  columnStack_ = std::make_shared<ui::UIStackView>();
  columnStack_->setDistribution(ui::UIStackViewDistribution::EqualSpacing);
  columnStack_->setSpacing(10);
  columnStack_->setAlignment(ui::UIStackViewAlignment::Center);
  // The outer stack is the box's direct subview and the one layoutSubviews gives a frame; the row
  // of columns is laid out inside it.
  containerStack_ = verticalStack({columnStack_});
  addSubview(containerStack_);
}

void QMInteractiveChartAnnotationView::reloadData() {
  // The loop runs over a copy, because removing a column changes the stack's own list. The copied
  // pointers also keep a column alive until both removals are done.
  for (auto column : std::vector<std::shared_ptr<ui::UIView>>(columnStack_->arrangedSubviews())) {
    // Taking a view out of the arranged list does not take it out of the view tree, so both calls
    // are needed. The default source hands back the same date column at the next reload, and it
    // has to be fully detached by then.
    columnStack_->removeArrangedSubview(column.get());
    column->removeFromSuperview();
  }
  // A source that is unset or already destroyed gives no pointer here, and the box stays empty
  // after the clearing above.
  if (auto source = dataSource_.lock()) {
    const std::int64_t n = source->numberOfColumnsForAnnotationView(*this);
    for (std::int64_t i = 0; i < n; ++i) {
      // A source may answer null for an index; that column is skipped and the rest still follow.
      if (auto column = source->columnViewForColumnAtIndex(i)) columnStack_->addArrangedSubview(column);
      // One line between the first column (the date) and the values.
      if (i == 0 && showSeparators_ && n > 1) {
        // The test for more than one column keeps a date that stands alone from being followed by
        // a line.
        auto separator = std::make_shared<Sized<ui::UIView>>(ui::CGSize{1, 24});
        separator->setBackgroundColor(ui::UIColor::colorWithWhite(1, 0.6));
        separator->setAccessibilityIdentifier("chart-annotation-separator");
        columnStack_->addArrangedSubview(separator);
      }
    }
  }
  if (containerStack_->arrangedSubviews().empty()) containerStack_->addArrangedSubview(columnStack_);
  // This asks for a new layout of the contents but leaves the box's own frame as it is; its owner
  // can take the new size from fittedSize after the reload.
  setNeedsLayout();
}

// Adds the margins that layoutSubviews takes off again, so the two must change together. Columns
// of 200 by 30 give a box of 220 by 35. The width stops at 360: columns of 400 would need 420 and
// get 360, with the height unchanged.
ui::CGSize QMInteractiveChartAnnotationView::fittedSize() const {
  const ui::CGSize columns = columnStack_->sizeThatFits({});
  return {std::min(columns.width + 20, 360.0), columns.height + 5};
}

void QMInteractiveChartAnnotationView::layoutSubviews() {
  const ui::CGRect b = bounds();
  // The lower limit of 0 covers a box smaller than its margins, such as one that has no size yet,
  // which would otherwise give a negative width or height.
  containerStack_->setFrame({{10, 3}, {std::max(0.0, b.size.width - 20), std::max(0.0, b.size.height - 5)}});
  // Lays the columns out in the same pass, so their frames are current when this returns.
  containerStack_->layoutIfNeeded();
}

// A column with no text still adds an empty string, so entry i stays the i-th column with
// separators left out.
std::vector<std::string> QMInteractiveChartAnnotationView::columnTexts() const {
  std::vector<std::string> out;
  for (const auto& column : columnStack_->arrangedSubviews()) {
    if (isAnnotationSeparator(*column)) continue;
    std::vector<std::string> texts;
    collectColumnTexts(*column, texts);
    std::string joined;
    // Collected texts are not empty, so joined is empty just before the first one and the space
    // falls between texts: "Tuesday" and "5 Mar 2024" become "Tuesday 5 Mar 2024".
    for (const auto& t : texts) joined += (joined.empty() ? "" : " ") + t;
    out.push_back(joined);
  }
  return out;
}

std::size_t QMInteractiveChartAnnotationView::separatorCount() const {
  return static_cast<std::size_t>(std::count_if(columnStack_->arrangedSubviews().begin(),
                                                columnStack_->arrangedSubviews().end(),
                                                [](const auto& v) { return isAnnotationSeparator(*v); }));
}

std::string QMInteractiveChartAnnotationView::summary() const {
  std::string out;
  for (const auto& column : columnTexts()) out += (out.empty() ? "" : " | ") + column;
  return out;
}

// ---- a value column of the default source

QMInteractiveChartAnnotationViewKeyValueLabel::QMInteractiveChartAnnotationViewKeyValueLabel() {
  // Both labels start white while color_ is unset. setTextColor relies on that pairing, since it
  // returns early when told to use no colour on a new column.
  setAxis(ui::UILayoutConstraintAxis::Vertical);
  key_ = annotationLabel(10, ui::UIFontWeight::Medium, ui::UIColor::whiteColor(), "");
  value_ = annotationLabel(15, ui::UIFontWeight::Regular, ui::UIColor::whiteColor(), "");
  addArrangedSubview(key_);
  addArrangedSubview(value_);
}

void QMInteractiveChartAnnotationViewKeyValueLabel::setTextColor(std::optional<ui::UIColor> color) {
  if (color == color_) return;
  color_ = color;
  key_->setTextColor(color.value_or(ui::UIColor::whiteColor()));
  value_->setTextColor(color.value_or(ui::UIColor::whiteColor()));
}

// ---- dates

std::string SMUpperStringForAnnotationDateWithTimeScope(const std::tm& c, std::int64_t timeScope) {
  // Scope 0 is the year, 1 the month, 2 the week and 3 the day; other values read as an hour
  // chart. The name tables are indexed directly, so the fields must be in range, with month 0 as
  // January and weekday 0 as Sunday.
  switch (timeScope) {
    case 0: return kAnnotationMonths[c.tm_mon];
    case 1:
    case 2: return kAnnotationWeekdays[c.tm_wday];
    // The remainder wraps the last hour of the day: hour 23 reads "23:00–00:00" and not
    // "23:00–24:00".
    case 3: return twoDigits(c.tm_hour) + ":00–" + twoDigits((c.tm_hour + 1) % 24) + ":00";
    default: return twoDigits(c.tm_hour) + ":" + twoDigits(c.tm_min);
  }
}

std::string SMLowerStringForAnnotationDateWithTimeScope(const std::tm& c, std::int64_t timeScope) {
  // On a year chart the upper line is already the month, so just the year is left to add.
  return timeScope == 0 ? std::to_string(c.tm_year + 1900) : annotationDayText(c);
}

// ---- the default source

QMInteractiveChartAnnotationViewDataSource::QMInteractiveChartAnnotationViewDataSource(std::optional<SMUIMetricColors> colors)
    : colors_(std::move(colors)) {}

ui::UIColor QMInteractiveChartAnnotationViewDataSource::secondaryColor() const {
  // The fallback is the same translucent white as the default in SMUIMetricColors, so no colours
  // and default colours look alike here.
  return colors_ ? colors_->contextViewSecondaryTextColor : ui::UIColor::colorWithWhite(1, 0.6);
}

// Builds the column at the first call and returns the same object afterwards. upper_ and lower_
// are null until then, which is why setMetricColors tests them.
const std::shared_ptr<ui::UIStackView>& QMInteractiveChartAnnotationViewDataSource::dateColumn() {
  if (!dateColumn_) {
    upper_ = annotationLabel(12, ui::UIFontWeight::Regular, secondaryColor(), "");
    upper_->setAccessibilityIdentifier("chart-annotation-date");
    lower_ = annotationLabel(12, ui::UIFontWeight::Regular, secondaryColor(), "");
    lower_->setAccessibilityIdentifier("chart-annotation-date-lower");
    dateColumn_ = verticalStack({upper_, lower_});
  }
  return dateColumn_;
}

void QMInteractiveChartAnnotationViewDataSource::setMetricColors(std::optional<SMUIMetricColors> colors) {
  // Recolours the date labels at once if they exist. Value columns already built keep their colour
  // until the next updateWithSelectionContext makes new ones.
  if (colors == colors_) return;
  colors_ = std::move(colors);
  if (upper_) upper_->setTextColor(secondaryColor());
  if (lower_) lower_->setTextColor(secondaryColor());
}

void QMInteractiveChartAnnotationViewDataSource::updateDateText() {
  // Called for its side effect: it makes sure upper_ and lower_ exist before they are written to
  // below.
  dateColumn();
  if (override_) {
    upper_->setText(*override_);
    // The override is a single line, so the lower label has to be cleared of the date left by an
    // earlier selection.
    lower_->setText("");
    return;
  }
  upper_->setText(SMUpperStringForAnnotationDateWithTimeScope(components_, scope_));
  lower_->setText(SMLowerStringForAnnotationDateWithTimeScope(components_, scope_));
}

void QMInteractiveChartAnnotationViewDataSource::updateWithSelectionContext(const QMAnnotationSelectionContext& context,
                                                                            std::int64_t timeScope) {
  // Scope, date fields and override are stored first, because updateDateText at the end reads all
  // three.
  scope_ = timeScope;
  components_ = annotationComponents(context.startDate);
  override_ = context.dateTextOverride;
  // The date takes index 0, so item i becomes column i + 1, while the identifiers below count
  // items from 0.
  std::vector<std::shared_ptr<ui::UIView>> columns{dateColumn()};
  for (std::size_t i = 0; i < context.items.size(); ++i) {
    auto column = std::make_shared<QMInteractiveChartAnnotationViewKeyValueLabel>();
    column->keyLabel()->setText(QMCaptionForSelectedRangeData(context.items[i]));
    column->keyLabel()->setAccessibilityIdentifier("chart-annotation-caption-" + std::to_string(i));
    column->valueLabel()->setText(context.items[i].text());
    column->valueLabel()->setAccessibilityIdentifier("chart-annotation-value-" + std::to_string(i));
    // Without metric colours the column is given no colour, which leaves its labels white.
    column->setTextColor(colors_ ? std::optional(colors_->contextViewPrimaryTextColor) : std::nullopt);
    columns.push_back(column);
  }
  labels_ = std::move(columns);
  updateDateText();
}

std::shared_ptr<ui::UIView> QMInteractiveChartAnnotationViewDataSource::columnViewForColumnAtIndex(std::int64_t index) {
  // The index is checked while still signed, so a negative one is refused rather than turned into
  // a huge position. Null makes reloadData skip the column.
  return index >= 0 && index < static_cast<std::int64_t>(labels_.size()) ? labels_[static_cast<std::size_t>(index)] : nullptr;
}

// ---- sleep

std::int64_t QMSleepAnnotationViewDataSource::numberOfColumnsForAnnotationView(const QMInteractiveChartAnnotationView&) {
  // One more than the night's own columns, for the date. Without a night there are none, not even
  // a date.
  return info_ ? static_cast<std::int64_t>(info_->numberOfColumns()) + 1 : 0;
}

std::shared_ptr<ui::UIView> QMSleepAnnotationViewDataSource::columnViewForColumnAtIndex(std::int64_t index) {
  // The last valid index equals numberOfColumns, because index 0 is the date. With 3 columns,
  // indexes 0 to 3 are valid and index 3 reads titles[2] and values[2], so both lists need an
  // entry for each counted column.
  if (!info_ || index < 0 || index > static_cast<std::int64_t>(info_->numberOfColumns())) return nullptr;
  if (index == 0) {
    const std::tm c = annotationComponents(info_->date);
    return annotationDateColumn(kAnnotationWeekdays[c.tm_wday], annotationDayText(c));
  }
  const auto i = static_cast<std::size_t>(index - 1);
  return annotationTitleAndBody(info_->titles[i], info_->values[i], ui::UIColor::whiteColor());
}

// ---- activity

std::int64_t QMActivitySummaryAnnotationViewDataSource::numberOfColumnsForAnnotationView(const QMInteractiveChartAnnotationView&) {
  // This count must agree with the rings test in columnViewForColumnAtIndex, which decides what
  // each index means.
  return scope_ == 0 || scope_ == 3 ? 4 : 5;
}

// The value 0 is move, 1 exercise and anything else stand. On a year chart 300 of a goal of 400
// reads "75%"; on a week chart 20 of 30 minutes reads "20/30 min", and on a day chart "20/30 MIN".
std::string QMActivitySummaryAnnotationViewDataSource::bodyText(std::int64_t value) const {
  if (!summary_) return kSMLocalizedNoDataString;
  const auto& s = *summary_;
  const std::optional<double> v = value == 0 ? s.activeEnergy : value == 1 ? s.exerciseTime : s.standHours;
  const std::optional<double> g = value == 0 ? s.activeEnergyGoal : value == 1 ? s.exerciseTimeGoal : s.standHoursGoal;
  // A missing or non-finite amount or goal counts as 0, so the arithmetic below can't produce a
  // NaN text.
  const double amount = v && std::isfinite(*v) ? *v : 0;
  const double goal = g && std::isfinite(*g) ? *g : 0;
  if (scope_ == 0) {
    // Without a goal there is no share of it.
    if (!(goal > 0)) return kSMLocalizedNoDataString;
    return QMValueFormatter::formatNumber(amount / goal * 100, 0) + "%";
  }
  std::string unit;
  if (value == 0) {
    auto profile = profile_.lock();
    const auto energy = platform::healthui::SMDisplayTypeController::shared().displayTypeForSampleType(
        platform::health::kSMActiveEnergyType);
    // The energy unit follows the profile's choice; once the profile is gone, or if the energy
    // type isn't found, it reads "kcal".
    unit = profile && energy ? profile->unitController().unitForDisplayType(*energy) : "kcal";
  } else {
    unit = value == 1 ? "min" : "hr";
  }
  // An hour, or a day before any goal was set, carries no goal: the value stands alone
  // rather than as a share of a goal of 0.
  const std::string ofGoal = QMValueFormatter::formatNumber(amount, 0) + (goal > 0 ? "/" + QMValueFormatter::formatNumber(goal, 0) : "");
  if (scope_ == 3) {
    std::string upper = unit;
    // std::toupper is defined for unsigned char values and EOF, so the cast is needed for unit
    // names with bytes outside ASCII, which may be negative as plain char.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return ofGoal + " " + upper;
  }
  return ofGoal + " " + unit;
}

// The value indexes kColors directly and must be 0, 1 or 2; columnViewForColumnAtIndex checks its
// index before it calls this. The wheelchair setting changes the stand title and not the figures.
std::shared_ptr<ui::UIView> QMActivitySummaryAnnotationViewDataSource::valueColumn(std::int64_t value) const {
  static const ui::UIColor kColors[] = {ui::UIColor::colorWithRGBA(0.98, 0.07, 0.31), ui::UIColor::colorWithRGBA(0.6, 1, 0.01),
                                        ui::UIColor::colorWithRGBA(0.1, 0.89, 0.94)};
  const std::string title = value == 0   ? QMLocalizedString("MOVE_CHART_TITLE")
                            : value == 1 ? QMLocalizedString("EXERCISE_CHART_TITLE")
                                         : QMLocalizedString(wheelchair_ ? "STAND_CHART_TITLE_WHEELCHAIR" : "STAND_CHART_TITLE");
  auto column = annotationTitleAndBody(title, bodyText(value), kColors[value]);
  column->setAccessibilityIdentifier("chart-annotation-activity-" + std::to_string(value));
  return column;
}

std::shared_ptr<ui::UIView> QMActivitySummaryAnnotationViewDataSource::columnViewForColumnAtIndex(std::int64_t index) {
  const bool rings = !(scope_ == 0 || scope_ == 3);
  if (index < 0 || index >= (rings ? 5 : 4)) return nullptr;
  if (index == 0) {
    const std::tm c = annotationComponents(summary_ ? summary_->start : 0);
    return annotationDateColumn(SMUpperStringForAnnotationDateWithTimeScope(c, scope_),
                        SMLowerStringForAnnotationDateWithTimeScope(c, scope_));
  }
  if (rings && index == 1) {
    auto view = std::make_shared<Sized<platform::healthui::SMActivityRingsView>>(ui::CGSize{25, 25});
    view->setAccessibilityIdentifier("chart-annotation-rings");
    platform::healthui::SMRingGroup group;
    // The centre is half of the 25 point view, so the ring group fills it exactly.
    group.centre = {12.5, 12.5};
    group.diameter = 25;
    group.thickness = 3;
    if (summary_) {
      // A missing value, or a goal that is missing or 0, gives an unfilled ring instead of a
      // division by 0. The share is not capped: 600 of 400 gives 1.5.
      auto fraction = [](const std::optional<double>& v, const std::optional<double>& g) {
        return v && g && *g > 0 ? *v / *g : 0.0;
      };
      group.fractions = {fraction(summary_->activeEnergy, summary_->activeEnergyGoal),
                         fraction(summary_->exerciseTime, summary_->exerciseTimeGoal),
                         fraction(summary_->standHours, summary_->standHoursGoal)};
    } else {
      // No summary at all is marked as empty, which differs from a summary whose three shares are
      // 0.
      group.empty = true;
    }
    view->setGroups({group});
    return view;
  }
  // Takes off the columns before the values: with rings, index 2 is move (0); without them, index
  // 1 is.
  return valueColumn(index - (rings ? 2 : 1));
}

// ---- the sleep room's consistency formatter

std::vector<QMSelectedRangeData> QMSleepAnalysisInteractiveChartDataFormatter::formattedSelectedRangeLabelDataWithChartData(
    const std::vector<std::any>& records, QMFormatterContext) const {
  std::vector<platform::healthui::SMSleepDay> days;
  for (const auto& r : records)
    if (const auto* info = std::any_cast<SMSleepChartPointUserInfo>(&r)) days.push_back(info->sleepDay);
  const auto analysis = SMSleepAnalysis::sleepAnalysisForSleepDays(days);
  // At least 1, so a selection without nights does not divide by 0. Two nights of 7 and 8 hours
  // asleep make 54000 / 2 = 27000 seconds, or 7 and a half hours.
  const double count = std::max<double>(1, static_cast<double>(analysis.sleepDays().size()));
  const double asleep = analysis.asleepDuration() / count, inBed = analysis.inBedDuration() / count;
  // Compared with a tiny amount rather than 0, so a rounding remainder does not count as sleep.
  // Otherwise the time in bed is shown.
  const bool byAsleep = asleep > std::numeric_limits<double>::epsilon();
  auto item = QMInteractiveChartTimePeriodFormatter::durationItem(byAsleep ? asleep : inBed);
  // One night is its own value and not an average, so it gets no such text.
  if (analysis.sleepDays().size() >= 2)
    item.unitText = QMLocalizedString(byAsleep ? "SLEEP_CURRENT_VALUE_ASLEEP_AVERAGE" : "SLEEP_CURRENT_VALUE_IN_BED_AVERAGE");
  return {item};
}

}  // namespace viduva
