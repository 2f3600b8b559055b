/*
 * Lists the workouts or breathing sessions of a date span with the heart-rate range of each, and
 * opens a fixed chart of the one tapped. startSessionQuery fetches the samples; its answer fills
 * sessions_ and starts one statistics query per session, whose answer writes the range into the
 * model and reloads that row. The table callbacks read this model, so answers may come before or
 * after the view loads. Query handlers hop to the main queue and check alive_ before touching the
 * screen, and active_ holds the unfinished queries so that the destructor can stop them.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/QMHeartRateSessionListViewController.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartSpecialCharts.h"
#include "apps/Viduva/Models/QMDisplayTypeValueFormatters.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartTableViewCell.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMFixedChartViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRoomStrings.h"
#include "apps/Viduva/all-data-lists/QMSampleListDataProviders.h"
#include "apps/Viduva/export/QMExportTypes.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthRooms.h"
#include "platform/healthui/SMHeartRooms.h"
#include "platform/log/Log.h"

namespace viduva {

namespace ui = platform::ui;
using platform::dispatch::Queue;
using platform::health::SMSample;

namespace {

platform::log::Logger& sessionsLog() { return platform::log::Logger::get("com.orvek.Viduva", "heart-sessions"); }

// Weak, so that it never keeps a closed list alive. A list that loads later takes the place of an
// earlier one.
std::weak_ptr<QMHeartRateSessionListViewController> gCurrentList;

bool notAccessible(const platform::Error& e) { return e.code() == platform::health::kSMHealthErrorDatabaseDamaged; }

}  // namespace

// ---- the row

QMSubtitleDateTableViewCell::QMSubtitleDateTableViewCell(const std::string& reuseIdentifier)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Subtitle, reuseIdentifier) {
  subtitle_ = std::make_shared<ui::UILabel>();
  subtitle_->setTextColor(ui::UIColor::lightGrayColor());
  subtitle_->setNumberOfLines(0);
  main_ = std::make_shared<ui::UILabel>();
  date_ = std::make_shared<ui::UILabel>();
  date_->setTextColor(ui::UIColor::grayColor());
  // The labels must exist by now, since this call sets the fonts of all three.
  updateForCurrentSizeCategory();
  for (const auto& l : {subtitle_, main_, date_}) contentView().addSubview(l);
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
}

void QMSubtitleDateTableViewCell::updateForCurrentSizeCategory() {
  subtitle_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Subheadline));
  main_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
  date_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
  setNeedsLayout();
}

void QMSubtitleDateTableViewCell::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  ui::UITableViewCell::traitCollectionDidChange(previous);
  if (previous.preferredContentSizeCategory != traitCollection().preferredContentSizeCategory) updateForCurrentSizeCategory();
}

// Places the date first and gives the texts what is left. In a row 320 wide with a date 100 wide,
// the date starts at 320 - 8 - 100 = 212 and the texts get 212 - 8 - 16 = 188.
void QMSubtitleDateTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const ui::CGRect b = contentView().bounds();
  const double leading = 16;
  // The date keeps its whole width; the other two give way.
  const ui::CGSize dateSize = date_->sizeThatFits({b.size.width, b.size.height});
  // A date too wide for the row starts at the leading edge, 16, instead of left of it; the text
  // width would then be 16 - 8 - 16 = -8 and is held at 0.
  const double dateX = std::max(leading, b.size.width - kSpacing - dateSize.width);
  date_->setFrame({{dateX, (b.size.height - dateSize.height) / 2}, dateSize});
  const double textWidth = std::max(0.0, dateX - kSpacing - leading);
  const ui::CGSize sub = subtitle_->sizeThatFits({textWidth, 1e6});
  subtitle_->setFrame({{leading, kSpacing}, {textWidth, sub.height}});
  const ui::CGSize main = main_->sizeThatFits({textWidth, 1e6});
  main_->setFrame({{leading, kSpacing + sub.height + kSpacing}, {textWidth, main.height}});
}

// Repeats the arithmetic of layoutSubviews, so the two must change together: at width 320 with a
// date 100 wide the texts get 320 - 16 - 16 - 100 = 188 here too. Three gaps go above, between and
// below the texts, so texts of 18 and 20 need 24 + 38 = 62, unless the date with its two gaps is
// taller.
double QMSubtitleDateTableViewCell::fittingHeight(double width) const {
  const ui::CGSize dateSize = date_->sizeThatFits({width, 1e6});
  const double textWidth = std::max(0.0, width - 16 - 2 * kSpacing - dateSize.width);
  const double texts = subtitle_->sizeThatFits({textWidth, 1e6}).height + main_->sizeThatFits({textWidth, 1e6}).height;
  return std::max(3 * kSpacing + texts, dateSize.height + 2 * kSpacing);
}

// ---- the row model

QMHeartRateSession::QMHeartRateSession(SMSample sample, std::uint64_t sessionType)
    : sample_(std::move(sample)), type_(sessionType), range_(QMRoomString("HEART_RATE_NO_VALUE")) {}

// One missing bound is replaced by the other, which then gives a single number. The comparison is
// made on the formatted texts, so two different readings that print alike also show as one number
// rather than as a range.
void QMHeartRateSession::setHeartRateRange(std::optional<double> minimum, std::optional<double> maximum) {
  // Statistics without readings are no value, not 0 beats per minute.
  if (!minimum && !maximum) {
    range_ = QMRoomString("HEART_RATE_NO_VALUE");
    return;
  }
  const std::string lo = platform::healthui::SMHeartRateNumberString(minimum ? *minimum : *maximum);
  const std::string hi = platform::healthui::SMHeartRateNumberString(maximum ? *maximum : *minimum);
  const std::string value = lo == hi ? lo : QMRoomFormat("SHOW_ALL_DATA_MIN_MAX", lo, hi);
  range_ = value + " " + QMRoomString("BEATS_PER_MINUTE_NUMBERLESS_UNIT");
}

// Sessions are dated by their end, not their start.
std::string QMHeartRateSession::dateString() const { return QMFormattedStringForDate(sample_.endDate); }

std::optional<std::string> QMHeartRateSession::sessionDetail() const {
  if (type_ == QMHeartRateSessionWorkouts) {
    // A sample without this metadata entry is looked up as activity 0, and so is one whose text
    // doesn't start with a number, because atoll gives 0 for it.
    auto it = sample_.metadata.find("_ActivityType");
    // The activity's name without the identifier's prefix, its words apart ("Running").
    std::string name = QMWorkoutActivityName(it == sample_.metadata.end() ? 0 : std::atoll(it->second.c_str()));
    const std::string prefix = "SMWorkoutActivityType";
    if (name.rfind(prefix, 0) == 0) name = name.substr(prefix.size());
    std::string spaced;
    // A space goes before each capital except the first character, so
    // "TraditionalStrengthTraining" becomes "Traditional Strength Training". Capitals in a row are
    // split letter by letter.
    for (char c : name) {
      if (!spaced.empty() && std::isupper(static_cast<unsigned char>(c))) spaced += ' ';
      spaced += c;
    }
    return spaced;
  }
  // A breathing session's length, as the time-period values are shown.
  if (type_ == QMHeartRateSessionBreathe)
    return QMPlainText(QMTimePeriodDisplayTypeValueFormatter(nullptr).attributedStringFromValue(
        sample_.endDate - sample_.startDate, false, std::nullopt, std::nullopt));
  return std::nullopt;
}

std::string QMHeartRateSession::fixedChartTitle() const {
  return QMRoomString(type_ == QMHeartRateSessionWorkouts ? "WORKOUT_SINGULAR" : "BREATHE") + " " +
         QMRoomString("HEART_RATE");
}

// The same two colours as contextColor in the heart room gives for contexts 2 and 1, the values of
// contextType(), so a session looks alike in both charts. Change them together.
ui::UIColor QMHeartRateSession::color() const {
  return type_ == QMHeartRateSessionWorkouts ? ui::UIColor{0.64, 0.93, 0.0, 1} : ui::UIColor{0.35, 0.78, 0.98, 1};
}

// ---- the screen

std::shared_ptr<QMHeartRateSessionListViewController> QMHeartRateSessionListViewController::current() {
  return gCurrentList.lock();
}

QMHeartRateSessionListViewController::QMHeartRateSessionListViewController(std::uint64_t sessionType,
                                                                           platform::healthui::SMDateSpan dateInterval,
                                                                           std::shared_ptr<QMScreenServices> profile)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), type_(sessionType), interval_(dateInterval),
      profile_(std::move(profile)) {}

// Stops what is still running. A handler block already waiting on the main queue finds alive_
// expired, because the token goes with the screen's members.
QMHeartRateSessionListViewController::~QMHeartRateSessionListViewController() {
  for (const auto& q : active_) profile_->healthStore()->stopQuery(q);
}

void QMHeartRateSessionListViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  // shared_from_this needs an owner, so the list has to be held by a shared pointer before its
  // view loads.
  gCurrentList = std::static_pointer_cast<QMHeartRateSessionListViewController>(shared_from_this());
  view()->setAccessibilityIdentifier("heart-sessions");
}

std::string QMHeartRateSessionListViewController::sampleType() const {
  return type_ == QMHeartRateSessionWorkouts ? platform::health::kSMWorkoutType : platform::health::kSMMindfulSessionType;
}

// Only drops the list's hold on a query that has answered; it doesn't stop it. A query not in the
// list changes nothing.
void QMHeartRateSessionListViewController::forget(const std::shared_ptr<platform::health::SMQuery>& query) {
  active_.erase(std::remove(active_.begin(), active_.end(), query), active_.end());
}

// Runs once per screen: started_ turns later calls into no-ops, even after a failed query.
// sessions_ is therefore filled at most once, and the indexes held by the range queries stay
// valid.
void QMHeartRateSessionListViewController::startSessionQuery() {
  if (started_) return;
  started_ = true;
  std::weak_ptr<bool> alive = alive_;
  auto query = std::make_shared<platform::health::SMSampleQuery>(
      sampleType(), platform::health::SMPredicate::between(interval_.start, interval_.end), 0,
      platform::health::SMSampleQuery::StartAscending,
      [this, alive](platform::health::SMSampleQuery& q, std::vector<SMSample> samples, std::optional<platform::Error> e) {
        // Keeps the query object alive until the block has run, and gives forget() the pointer to
        // look for in active_.
        auto self = q.shared_from_this();
        Queue::main()->async([this, alive, self, samples = std::move(samples), e]() mutable {
          // Must come before any use of this, which the block holds as a raw pointer.
          if (!alive.lock()) return;
          forget(self);
          // Set before the error is looked at, so sessionsReturned() also becomes true after a
          // failure, with the list left empty.
          returned_ = true;
          if (e) {
            if (notAccessible(*e)) sessionsLog().debug("%{public}@ sample query returned error: %{public}@", className(), e->description());
            else sessionsLog().error("%{public}@ sample query returned error: %{public}@", className(), e->description());
            return;
          }
          sessions_.clear();
          for (auto& s : samples) {
            // Breathing sessions count only when a paired wrist device recorded them.
            if (type_ == QMHeartRateSessionBreathe && !platform::health::SMIsWristDevice(s.device)) continue;
            sessions_.emplace_back(std::move(s), type_);
          }
          // The rows have to exist in the table before a range answer reloads one of them by
          // index, so the full reload comes first.
          if (isViewLoaded()) tableView().reloadData();
          startHeartRateRangeQueries();
        });
      });
  active_.push_back(query);
  profile_->healthStore()->executeQuery(query);
}

// Asks for the minimum and maximum over each session's own time span. The queries go out without
// waiting for one another, so each handler carries the index of its session and the order of the
// answers doesn't matter.
void QMHeartRateSessionListViewController::startHeartRateRangeQueries() {
  std::weak_ptr<bool> alive = alive_;
  for (std::size_t i = 0; i < sessions_.size(); ++i) {
    const SMSample& s = sessions_[i].sample();
    auto query = std::make_shared<platform::health::SMStatisticsQuery>(
        platform::health::kSMHeartRateType, platform::health::SMPredicate::between(s.startDate, s.endDate),
        // In beats per minute, so that a reading stored without a unit is never taken as 0.
        platform::health::kSMStatisticsMin | platform::health::kSMStatisticsMax, "count/min",
        [this, alive, i](platform::health::SMStatisticsQuery& q, std::optional<platform::health::SMStatistics> stats,
                         std::optional<platform::Error> e) {
          auto self = q.shared_from_this();
          Queue::main()->async([this, alive, self, i, stats, e] {
            if (!alive.lock()) return;
            forget(self);
            if (e || !stats) {
              if (e && notAccessible(*e)) sessionsLog().debug("%{public}@ statistics query returned error: %{public}@", className(), e->description());
              else sessionsLog().error("%{public}@ statistics query returned error: %{public}@", className(),
                                       e ? e->description() : std::string("no statistics"));
              return;
            }
            if (i >= sessions_.size()) return;
            sessions_[i].setHeartRateRange(stats->minimum, stats->maximum);
            // Without a loaded view the range is just stored; the cell reads it when it is made.
            if (isViewLoaded()) tableView().reloadRowsAtIndexPaths({{0, static_cast<long>(i)}}, ui::UITableViewRowAnimation::Automatic);
          });
        });
    active_.push_back(query);
    profile_->healthStore()->executeQuery(query);
  }
}

std::optional<std::string> QMHeartRateSessionListViewController::tableViewTitleForHeaderInSection(ui::UITableView&, long) {
  return QMRoomString(type_ == QMHeartRateSessionWorkouts ? "WORKOUTS" : "BREATHE");
}

std::shared_ptr<ui::UITableViewCell> QMHeartRateSessionListViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                                         ui::NSIndexPath p) {
  auto cell = std::dynamic_pointer_cast<QMSubtitleDateTableViewCell>(table.dequeueReusableCellWithIdentifier("CellIdentifier"));
  if (!cell) cell = std::make_shared<QMSubtitleDateTableViewCell>("CellIdentifier");
  if (p.row < 0 || p.row >= static_cast<long>(sessions_.size())) return cell;
  const auto& s = sessions_[static_cast<std::size_t>(p.row)];
  cell->mainTextLabel().setText(s.heartRateRange());
  cell->subtitleTextLabel().setText(s.sessionDetail().value_or(""));
  cell->dateTextLabel().setText(s.dateString());
  cell->accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
  cell->setAccessibilityIdentifier("heart-session-" + std::to_string(p.row));
  return cell;
}

std::optional<double> QMHeartRateSessionListViewController::tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) {
  return 64.0;
}

void QMHeartRateSessionListViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  // A negative row would turn into a huge index in the cast.
  if (p.row >= 0) pushControllerForSession(static_cast<std::size_t>(p.row));
}

// Builds a heart-rate chart over exactly the session's span, lays the session over it as one band
// and wraps it in the fixed screen. The controller is returned even when there is no navigation
// controller to push it on; an index past the end gives null.
std::shared_ptr<ui::UIViewController> QMHeartRateSessionListViewController::pushControllerForSession(std::size_t index) {
  if (index >= sessions_.size()) return nullptr;
  const auto& s = sessions_[index];
  auto chart = std::make_shared<QMInteractiveChartHeartRateViewController>(
      platform::healthui::SMDateSpan{s.sample().startDate, s.sample().endDate}, profile_, std::nullopt);
  chart->overlayHeartRateContext(s.contextType(), s.color(), s.sample().startDate, s.sample().endDate);
  chart->setOverlayPeriods({{s.sample().startDate, s.sample().endDate}});
  auto fixed = std::make_shared<QMFixedChartViewController>(chart, s.sample(), profile_, s.fixedChartTitle());
  if (auto* nav = navigationController()) nav->pushViewController(fixed, true);
  return fixed;
}

std::vector<std::string> QMHeartRateSessionListViewController::sessionLines() const {
  std::vector<std::string> out;
  for (const auto& s : sessions_) out.push_back(s.heartRateRange() + ", " + s.sessionDetail().value_or("") + ", " + s.dateString());
  return out;
}

}  // namespace viduva
