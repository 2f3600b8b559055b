/*
 * Loads one day's health samples and activity totals, and turns them into the sections and rows of
 * a table. A load opens the latest-values query and either reads the day's activity from a shared
 * provider or opens a second query. Their answers move to the main queue, where they fill items_
 * and activity_, and rebuild() derives sections_ from these. The table callbacks read sections_
 * first and then look up the row's content, so sections_ must not outlive the data it points at.
 * The empty-day view runs its own loop beside this, asking the store about the cloud restore until
 * it ends.
 */
#include "apps/Viduva/ViewControllers/Today/QMTodayDayViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "apps/Viduva/Models/QMDataProviderValue.h"
#include "apps/Viduva/Models/QMActivitySummaryProvider.h"
#include "apps/Viduva/all-data-lists/QMSampleListDataProviders.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayDaySectionHeaderView.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/log/Log.h"
#include "platform/ui/UIProgressView.h"

namespace viduva {

namespace ui = platform::ui;
namespace health = platform::health;
using platform::dispatch::Queue;
using platform::healthui::SMCalendar;
using platform::healthui::SMDisplayType;
using platform::healthui::SMDisplayTypeController;

namespace {

platform::log::Logger& todayLog() { return platform::log::Logger::get("com.orvek.Viduva", "today"); }

// These two strings are compared with a sample's type and also serve as the keys of the pending
// map, so both uses must keep the same spelling.
constexpr const char* kSystolic = "BloodPressureSystolic";
constexpr const char* kDiastolic = "BloodPressureDiastolic";

// Keeps what follows the first 11 characters, the date and its separator; loadData() takes the
// first 10 of the same format as the day. A text shorter than 11 characters would make substr
// throw.
std::string timeText(double t) { return QMFormattedStringForDate(t).substr(11); }

}  // namespace

// Identifiers not listed fall to 0, which QMTodaySectionForCategory then places under Heart.
// Identifier 13, blood pressure, gives category 1 and so ends in the Vitals section.
long QMCategoryOfDisplayType(const SMDisplayType& type) {
  switch (type.identifier) {
    case 8: case 10: case 72: case 75: case 91: return 2;
    case 13: return 1;
    case 3: case 22: return 6;
    case 58: return 5;
    case 73: case 96: return 3;
    case 77: case 78: case 79: case 80: case 82: return 8;
    case 90: return 10;
    default: return 0;
  }
}

// Category and section numbers are separate scales: category 10 becomes section 2, category 2
// becomes section 1. The section number also decides the place on the page, because rebuild()
// collects rows in a map ordered by it.
long QMTodaySectionForCategory(long category) {
  switch (category) {
    case 2: return kQMTodaySectionFitness;
    case 10: return kQMTodaySectionMindfulness;
    case 5: return kQMTodaySectionSleep;
    case 4: return kQMTodaySectionNutrition;
    case 6: return kQMTodaySectionBody;
    case 9: return kQMTodaySectionDocuments;
    case 8: return kQMTodaySectionReproductive;
    case 3: return kQMTodaySectionResults;
    case 1: return kQMTodaySectionVitals;
    default: return kQMTodaySectionHeart;  // heart and every category without its own
  }
}

// The array is indexed by section identifier, so its order must follow the QMTodaySection enum.
// These are the fixed names sectionLines() prints; the headers on screen take theirs from
// tableViewTitleForHeaderInSection.
std::string QMTodaySectionTitle(long section) {
  static const char* kTitles[] = {"FAVORITES", "FITNESS", "MINDFULNESS", "SLEEP", "NUTRITION", "HEART",
                                  "BODY_MEASUREMENTS", "HEALTH_DOCUMENTS", "REPRODUCTIVE_HEALTH", "RESULTS",
                                  "VITAL_SIGNS"};
  return section >= 0 && section <= 10 ? kTitles[section] : "";
}

// Blood pressure depends on the sample order QMMergeLatestSamples writes, systolic before
// diastolic: 120 and 80 give "120/80 mmHg". Other types show their first sample.
std::string QMDashboardSummaryItem::valueText() const {
  if (displayType.identifier == 13 && samples.size() == 2) {
    char b[64];
    std::snprintf(b, sizeof b, "%.0f/%.0f mmHg", samples[0].value, samples[1].value);
    return b;
  }
  // front() on an empty vector is undefined, so an item without samples ends here with an empty
  // text.
  if (samples.empty()) return "";
  return QMValueTextForSample(displayType, samples.front());
}

// Adds to or overwrites `items` and never removes from it; a caller that wants a fresh day clears
// both maps first, as loadData()'s handler does. With `pending` kept between calls, a systolic 120
// from one call and a diastolic 80 from the next still make one row.
void QMMergeLatestSamples(std::map<long, QMDashboardSummaryItem>& items, std::map<std::string, health::SMSample>& pending,
                          const std::vector<health::SMSample>& samples) {
  bool pressureChanged = false;
  for (const health::SMSample& s : samples) {
    if (s.type == kSystolic || s.type == kDiastolic) {
      pending[s.type] = s;
      pressureChanged = true;
      continue;
    }
    auto type = SMDisplayTypeController::shared().displayTypeForSampleType(s.type);
    if (!type) continue;  // a type no display type knows has no row
    // Assignment replaces an existing entry, so of two samples with the same display type the
    // later one in the vector wins, whatever their end dates.
    items[type->identifier] = QMDashboardSummaryItem{*type, {s}, s.endDate};
  }
  // Without a new pressure half the existing row 13 is still right and stays untouched.
  if (!pressureChanged) return;
  // A half waits in `pending` (where it survives the next update) until its partner is
  // there; the row is then made of the latest of each.
  auto sys = pending.find(kSystolic), dia = pending.find(kDiastolic);
  if (sys == pending.end() || dia == pending.end()) return;
  auto type = SMDisplayTypeController::shared().displayTypeWithIdentifier(13);
  if (!type) return;
  // The row counts as updated when its newer half was: end dates 100 and 160 give 160. That value
  // sorts the row and supplies its time text.
  items[13] = QMDashboardSummaryItem{*type, {sys->second, dia->second}, std::max(sys->second.endDate, dia->second.endDate)};
}

// ---- the empty day

QMTodayDayNoContentView::QMTodayDayNoContentView(ui::CGRect frame, std::shared_ptr<SMHealthStore> store)
    : ui::UIView(frame), store_(std::move(store)) {
  setAccessibilityIdentifier("today-no-data");
  title_ = std::make_shared<ui::UILabel>(ui::CGRect{{0, 0}, {frame.size.width, 40}});
  title_->setText("No Data");
  title_->setTextAlignment(ui::NSTextAlignment::Center);
  title_->setTextColor(ui::UIColor::systemGrayColor());
  // The title follows the user's text size, but never below a readable floor.
  title_->setFont(ui::UIFont::boldSystemFontOfSize(
      std::max(17.0, ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Title1).pointSize())));
  addSubview(title_);
  explanation_ = std::make_shared<ui::UILabel>(ui::CGRect{{0, 48}, {frame.size.width, 30}});
  explanation_->setText("Nothing was recorded on this day.");
  explanation_->setTextAlignment(ui::NSTextAlignment::Center);
  explanation_->setTextColor(ui::UIColor::systemGrayColor());
  addSubview(explanation_);
  // Comes last because the restore handlers change the title and explanation built above.
  // Listening begins with construction, even while the page keeps this view hidden.
  beginListeningForCloudStatusUpdates();
}

// The queued handlers hold a raw `this` beside a weak pointer to this flag, and use `this` only
// after checking the flag. Clearing it here covers the moments before the member itself is
// destroyed; after that the weak pointer no longer locks.
QMTodayDayNoContentView::~QMTodayDayNoContentView() { *alive_ = false; }

float QMTodayDayNoContentView::restoreProgress() const {
  auto* bar = dynamic_cast<ui::UIProgressView*>(progress_.get());
  return bar ? bar->progress() : 0;
}

// One round of waiting: progress reports update the bar, and the final status either ends the
// restore or schedules another round. Does nothing without a store or once completeCloudRestore()
// has run, so a late retry ends here.
void QMTodayDayNoContentView::beginListeningForCloudStatusUpdates() {
  if (!shouldCheckCloudStatus_ || !store_) return;
  std::weak_ptr<bool> alive = alive_;
  store_->waitOnHealthCloudSync(
      [this, alive](double fraction) {
        // A report is shown a quarter of a second late, so it can run after the restore has
        // completed. Checking shouldCheckCloudStatus_ at that point keeps it from creating the bar
        // again.
        Queue::main()->after(0.25, [this, alive, fraction] {
          if (auto a = alive.lock(); a && *a && shouldCheckCloudStatus_) showCloudStatusWithProgress(fraction);
        });
      },
      [this, alive](std::int64_t status, std::optional<platform::Error>) {
        Queue::main()->async([this, alive, status] {
          auto a = alive.lock();
          if (!a || !*a) return;
          // Any status other than -1 ends the restore for good, since completeCloudRestore()
          // clears the flag a further round would need.
          if (status != -1) return completeCloudRestore();
          // Still restoring: asked again later, each time waiting longer.
          retryDelay_ = retryDelay_ == 0 ? 1 : std::min(64.0, retryDelay_ * 2);
          Queue::main()->after(retryDelay_, [this, alive] {
            if (auto again = alive.lock(); again && *again) beginListeningForCloudStatusUpdates();
          });
        });
      });
}

// The first call switches the view to its restoring state, later calls only move the bar. A
// non-null progress_ is itself the state that isShowingRestore() reports.
void QMTodayDayNoContentView::showCloudStatusWithProgress(double fraction) {
  if (!progress_) {
    auto bar = std::make_shared<ui::UIProgressView>(ui::UIProgressViewStyle::Bar);
    // Leaves 44 at each side: a view 375 wide gets a bar of 287. The bar lies within the
    // explanation's area, from 48 to 78, which is why that label is hidden below.
    bar->setFrame({{44, 56}, {bounds().size.width - 88, 4}});
    bar->setAccessibilityIdentifier("today-restore-progress");
    progress_ = bar;
    addSubview(progress_);
    title_->setText("Restoring from the Cloud");
    explanation_->setHidden(true);
  }
  if (auto* bar = dynamic_cast<ui::UIProgressView*>(progress_.get())) bar->setProgress(static_cast<float>(fraction));
}

// Also runs when no progress was ever reported; progress_ is then null and the texts are simply
// set to what they already say.
void QMTodayDayNoContentView::completeCloudRestore() {
  shouldCheckCloudStatus_ = false;
  if (progress_) progress_->removeFromSuperview();
  progress_.reset();
  title_->setText("No Data");
  explanation_->setHidden(false);
}

// ---- the activity card

QMActivityTodayWidgetTableViewCell::QMActivityTodayWidgetTableViewCell()
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, "ActivityCell") {
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  card_ = std::make_shared<ui::UIView>(contentView().bounds());
  card_->setBackgroundColor(ui::UIColor::colorWithWhite(0.12));
  card_->setClipsToBounds(true);
  card_->layer().cornerRadius = 6;
  contentView().addSubview(card_);
  // The labels and the separator start with empty frames; layoutSubviews() gives them their places
  // once the card's width and the texts are known.
  title_ = std::make_shared<ui::UILabel>(ui::CGRect{});
  title_->setFont(ui::UIFont::systemFontOfSize(17, ui::UIFontWeight::Semibold));
  title_->setTextColor(ui::UIColor::whiteColor());
  title_->setText("Activity Summary");
  card_->addSubview(title_);
  date_ = std::make_shared<ui::UILabel>(ui::CGRect{});
  date_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Caption1));
  date_->setTextColor(ui::UIColor::grayColor());
  date_->setAdjustsFontSizeToFitWidth(true);
  date_->setAccessibilityIdentifier("today-activity-date");
  card_->addSubview(date_);
  separator_ = std::make_shared<ui::UIView>(ui::CGRect{});
  separator_->setBackgroundColor(ui::UIColor::grayColor());
  card_->addSubview(separator_);
  // The rings get their frame here and layoutSubviews() does not move them. They span 44 to 144
  // from the card's top, inside the 150 that a 154 high row leaves the card in margin modes 0 to
  // 2.
  rings_ = std::make_shared<platform::healthui::SMActivityRingsView>(ui::CGRect{{12, kHeaderHeight + 10}, {100, 100}});
  rings_->setAccessibilityIdentifier("today-activity-rings");
  card_->addSubview(rings_);
  // Each label takes the colour of its ring: 0 move, 1 exercise, 2 stand. setActivitySummary()
  // lists the fractions in the same order, so the two must change together.
  int band = 0;
  for (auto* label : {&move_, &exercise_, &stand_}) {
    *label = std::make_shared<ui::UILabel>(ui::CGRect{});
    (*label)->setTextColor(platform::healthui::SMRingColorsForRing(band++).start);
    card_->addSubview(*label);
  }
  setAccessibilityIdentifier("today-activity");
}

void QMActivityTodayWidgetTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const ui::CGRect b = contentView().bounds();
  // Sets the card's frame from the margins. In mode 0, a content view of 375 by 154 gives a card
  // at x 8, 359 wide and 150 high. The zero floors keep a very small cell from producing negative
  // sizes.
  auto inset = [&](double top, double side, double bottom) {
    card_->setFrame({{b.origin.x + side, b.origin.y + top},
                     {std::max(0.0, b.size.width - 2 * side), std::max(0.0, b.size.height - top - bottom)}});
  };
  if (marginMode_ == 0) inset(0, 8, 4);
  else if (marginMode_ == 1) inset(4, 20, 0);
  else if (marginMode_ == 2) inset(4, 4, 0);
  // Read after the card has its new frame, so the labels follow the margins just applied.
  const double w = card_->bounds().size.width;
  // A screen scale of zero or less is replaced by 2, as the separator's height divides by it. At 2
  // the line is 0.5 high, one pixel.
  const double scale = ui::currentScreenScale() > 0 ? ui::currentScreenScale() : 2;
  const ui::CGSize t = title_->sizeThatFits({0, 0});
  // Title and date share the first baseline, 24 below the card's top.
  title_->setFrame({{12, 24 - title_->font().ascender()}, t});
  ui::CGSize d = date_->sizeThatFits({0, 0});
  // The title keeps its full width and the date gets the rest, less both 12 margins and a gap of
  // 8. With a card of 359 and a title of 140 the date may take 187; a longer one shrinks its font.
  d.width = std::max(0.0, std::min(d.width, w - t.width - 12 - 12 - 8));
  date_->setFrame({{w - 12 - d.width, 24 - date_->font().ascender()}, d});
  separator_->setFrame({{12, kHeaderHeight}, {std::max(0.0, w - 24), 1 / scale}});
  // The three lines start at 50, 80 and 110 and are 26 high, so the last ends at 136, beside the
  // rings.
  double y = kHeaderHeight + 16;
  for (auto* label : {&move_, &exercise_, &stand_}) {
    (*label)->setFrame({{130, y}, {std::max(0.0, w - 142), 26}});
    y += 30;
  }
}

// Updates rings, date and the three labels together, so a reused cell keeps nothing of its former
// day. Without a summary the labels print the values of a default-constructed one.
void QMActivityTodayWidgetTableViewCell::setActivitySummary(const std::optional<health::SMActivitySummary>& summary) {
  platform::healthui::SMRingGroup group;
  group.centre = {50, 50};
  group.diameter = 90;
  group.thickness = 11;
  group.empty = !summary;
  if (summary) group.fractions = {summary->moveFraction(), summary->exerciseFraction(), summary->standFraction()};
  rings_->setGroups({group});
  rings_->setNeedsDisplay();
  if (!summary) {
    date_->setText("");
  } else {
    const double day = health::SMStartOfCacheIndex(summary->cacheIndex, SMCalendar::timeZoneName());
    // An exact comparison works here because both sides are starts of a day in the calendar's time
    // zone. The word is chosen when the summary is set, so a card left on screen past midnight
    // keeps it until the next set.
    date_->setText(SMCalendar::startOfDay(platform::Date::now().unixTime()) == day ? std::string("Today") : QMDayText(day));
  }
  char b[96];
  const health::SMActivitySummary s = summary.value_or(health::SMActivitySummary{});
  std::snprintf(b, sizeof b, "Move %.0f/%.0f kcal", s.activeEnergy, s.activeEnergyGoal);
  move_->setText(b);
  std::snprintf(b, sizeof b, "Exercise %.0f/%.0f min", s.exerciseMinutes, s.exerciseGoal);
  exercise_->setText(b);
  std::snprintf(b, sizeof b, "Stand %.0f/%.0f hr", s.standHours, s.standGoal);
  stand_->setText(b);
  // The date's width depends on its text, so the header has to be laid out again.
  setNeedsLayout();
}

// Built from the labels, so it tells what the card really shows, such as "Move 320/500 kcal,
// Exercise 12/30 min, Stand 6/12 hr".
std::string QMActivityTodayWidgetTableViewCell::summaryText() const {
  return move_->text() + ", " + exercise_->text() + ", " + stand_->text();
}

// ---- the page

QMTodayDayViewController::QMTodayDayViewController(std::shared_ptr<QMScreenServices> profile, double date)
    : ui::UITableViewController(ui::UITableViewStyle::Plain), profile_(std::move(profile)), date_(date) {
  spinner_ = std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray);
}

// The queries stay open for updates after their first answer, so they are stopped explicitly. A
// day read from the shared provider has no activity query; its handler ends with activityToken_.
QMTodayDayViewController::~QMTodayDayViewController() {
  if (latestQuery_) profile_->healthStore()->stopQuery(latestQuery_);
  if (activityQuery_) profile_->healthStore()->stopQuery(activityQuery_);
}

// Both the spinner and the empty-day view must exist before loadData(), because updateVisibility()
// uses them without a null check.
void QMTodayDayViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  tableView().separatorStyle = ui::UITableViewCellSeparatorStyle::None;
  tableView().setAccessibilityIdentifier("today-page");
  spinner_->setFrame({{177, 200}, {20, 20}});
  view()->addSubview(spinner_);
  noContent_ = std::make_shared<QMTodayDayNoContentView>(ui::CGRect{{0, 120}, {375, 140}}, profile_->healthStore());
  noContent_->setHidden(true);
  view()->addSubview(noContent_);
  loadData();
}

// Before the view is loaded only the date is kept, and viewDidLoad() starts the load. The date may
// be any moment of the day, as loadData() goes back to the day's start.
void QMTodayDayViewController::setCurrentDate(double date) {
  todayLog().log("[VC for date: %@] Setting Today tab view controller date: %@", QMFormattedStringForDate(date_),
                 QMFormattedStringForDate(date));
  date_ = date;
  if (isViewLoaded()) loadData();
}

// Starts the day afresh: stop the old queries, raise the generation, empty the page, then open the
// new sources. It expects a loaded view, which both callers ensure.
void QMTodayDayViewController::loadData() {
  auto& store = *profile_->healthStore();
  if (latestQuery_) store.stopQuery(latestQuery_);
  if (activityQuery_) store.stopQuery(activityQuery_);
  // Answers of an earlier date that are already on their way carry an older generation.
  const std::uint64_t generation = ++generation_;
  latestReturned_ = activityReturned_ = returned_ = false;
  // Items, activity and sections are all emptied before the table reloads. A section left behind
  // would send the table to items_.at() for an entry that is gone, which throws. rowHeights_ is
  // kept, since a height belongs to a display type and not to a day.
  items_.clear();
  pendingPressure_.clear();
  activity_.reset();
  sections_.clear();
  tableView().reloadData();
  updateVisibility();

  const double start = SMCalendar::startOfDay(date_);
  // The end comes from a calendar step and not from adding 86400 seconds, because a day on which
  // the clocks change lasts 23 or 25 hours.
  const double end = SMCalendar::addDays(start, 1);
  const std::string day = QMFormattedStringForDate(start).substr(0, 10);
  // The page owns the query and the query owns its handlers; a strong pointer in them would close
  // a cycle and keep the page alive.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // Serves the first answer and the later updates alike; `update` only changes the log text and
  // what an error does.
  auto latest = [weak, generation, day](std::vector<health::SMSample> samples, std::optional<platform::Error> error, bool update) {
    Queue::main()->async([weak, generation, day, samples = std::move(samples), error, update] {
      auto self = std::static_pointer_cast<QMTodayDayViewController>(weak.lock());
      if (!self || self->generation_ != generation) return;
      // A failed update returns early, but a failed first answer goes on and counts as returned.
      // Otherwise latestReturned_ would stay false and the spinner would keep turning.
      if (error) {
        todayLog().error("[VC for date: %@] The latest values could not be read: %{public}@", day, error->description());
        if (update) return;  // the rows shown stay
      }
      todayLog().log("[VC for date: %@] Returning from the latest values %{public}@ with %ld result(s)", day,
                     update ? std::string("update") : std::string("initial answer"), static_cast<long>(samples.size()));
      // Every answer is the whole day: it replaces the rows, so a sample removed elsewhere goes.
      self->items_.clear();
      // Cleared together with the rows: a half kept from an earlier answer could pair with a new
      // one although its own sample has since been removed.
      self->pendingPressure_.clear();
      QMMergeLatestSamples(self->items_, self->pendingPressure_, samples);
      self->latestReturned_ = true;
      self->rebuild();
    });
  };
  latestQuery_ = std::make_shared<health::SMLatestSummariesQuery>(
      start, end, [latest](health::SMLatestSummariesQuery&, std::vector<health::SMSample> s, std::optional<platform::Error> e) {
        latest(std::move(s), e, false);
      });
  // Set before the query is executed at the end of this method, so the handler is in place when
  // updates begin.
  latestQuery_->setUpdateHandler(
      [latest](health::SMLatestSummariesQuery&, std::vector<health::SMSample> s, std::optional<platform::Error> e) {
        latest(std::move(s), e, true);
      });
  const std::string zone = SMCalendar::timeZoneName();
  // One second into the day, so the index is asked for a moment inside it and not on its boundary.
  const std::int64_t index = health::SMCacheIndexForDate(start + 1, zone);
  // Takes answers from the shared provider as well as from the page's own query, so both go
  // through the same generation check and the same rebuild.
  auto activity = [weak, generation, day](std::vector<health::SMActivitySummary> summaries, std::optional<platform::Error> error) {
    Queue::main()->async([weak, generation, day, summaries = std::move(summaries), error] {
      auto self = std::static_pointer_cast<QMTodayDayViewController>(weak.lock());
      if (!self || self->generation_ != generation) return;
      // An error leaves activity_ as it is: empty on a first answer, the card already shown on a
      // later one.
      if (error) todayLog().error("[VC for date: %@] The activity summary could not be read: %{public}@", day, error->description());
      else if (summaries.empty()) self->activity_.reset();
      else self->activity_ = summaries.back();
      // A day without any activity and without a move goal has no card: it is a day that holds nothing.
      if (self->activity_ && self->activity_->activeEnergy == 0 && self->activity_->activeEnergyGoal == 0 &&
          self->activity_->exerciseMinutes == 0 && self->activity_->standHours == 0 && self->activity_->steps == 0)
        self->activity_.reset();
      todayLog().log("[VC for date: %@] Returning from the activity summary with %ld result(s)", day,
                     static_cast<long>(summaries.size()));
      // Set after an error too, so that a day whose activity cannot be read still shows its value
      // rows.
      self->activityReturned_ = true;
      self->rebuild();
    });
  };
  // Dropping the token ends the previous load's provider handler. The query pointer is cleared
  // because the shared branch does not set it, and the next load or the destructor would stop the
  // old query a second time.
  activityToken_.reset();
  activityProvider_.reset();
  activityQuery_.reset();
  // A day of the year the summary cells share is read from their provider (one query for
  // the Data row and every page), any other day with a query of its own.
  auto shared = QMActivitySummaryProvider::sharedProviderForProfile(profile_);
  if (shared) {
    shared->start();
    shared->dayMayHaveChanged();
  }
  if (shared && shared->holdsCacheIndex(index)) {
    activityToken_ = std::make_shared<int>(0);
    activityProvider_ = shared;
    // The provider keeps this handler, so a strong pointer to the provider inside it would make
    // the provider own itself.
    std::weak_ptr<QMActivitySummaryProvider> weakShared = shared;
    // While the provider is loading this gives no answer and the page goes on waiting for the next
    // change. Once it has loaded, a day without a summary is passed on as an empty list, which
    // counts as an answer.
    auto answer = [weakShared, activity, index] {
      auto provider = weakShared.lock();
      if (!provider || provider->activitySummariesAreLoading()) return;
      const auto summary = provider->activitySummaryForCacheIndex(index);
      activity(summary ? std::vector<health::SMActivitySummary>{*summary} : std::vector<health::SMActivitySummary>{},
               std::nullopt);
    };
    // Registered before the direct call below, so no change can fall between the two. Answering
    // twice does no harm, as each answer replaces activity_ and rebuild() starts from scratch.
    shared->addChangeHandler(activityToken_, answer);
    answer();  // already answered: the page need not wait for the next change
  } else {
  activityQuery_ = std::make_shared<health::SMActivitySummaryQuery>(
      index, index, zone,
      [activity](health::SMActivitySummaryQuery&, std::vector<health::SMActivitySummary> s, std::optional<platform::Error> e) {
        activity(std::move(s), e);
      });
  activityQuery_->setUpdateHandler(
      [activity](health::SMActivitySummaryQuery&, std::vector<health::SMActivitySummary> s, std::optional<platform::Error> e) {
        activity(std::move(s), e);
      });
  store.executeQuery(activityQuery_);
  }
  store.executeQuery(latestQuery_);
}

// Needs no generation check because rebuild() works on the page's present state. It also completes
// a first build that was held back only by favourites still loading.
void QMTodayDayViewController::favoritesDidChange() {
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  Queue::main()->async([weak] {
    if (auto self = std::static_pointer_cast<QMTodayDayViewController>(weak.lock())) self->rebuild();
  });
}

// Derives all sections again from items_, activity_ and the favourites. It is called after each
// answer and each change of favourites, and returns without effect until all three are there, so
// the order of their arrival does not matter.
void QMTodayDayViewController::rebuild() {
  if (!latestReturned_ || !activityReturned_) return;
  auto& favorites = profile_->favoritesController();
  // Rows wait for the favourites: a row shown under its category and then moved under
  // the favourites would jump.
  if (!favorites.hasLoadedInitialState()) return;
  // Set here and not when the queries answer, so the spinner also covers the wait for the
  // favourites.
  returned_ = true;
  const auto& favorite = favorites.favorites();
  std::map<long, std::vector<Row>> bySection;
  std::map<long, double> updated;
  for (const auto& [id, item] : items_) {
    const bool isFavorite = std::find(favorite.begin(), favorite.end(), id) != favorite.end();
    // A favourite leaves its category's section, so each display type has exactly one row on the
    // page.
    const long section = isFavorite ? kQMTodaySectionFavorites : QMTodaySectionForCategory(QMCategoryOfDisplayType(item.displayType));
    bySection[section].push_back({false, id});
    updated[id] = item.lastUpdated;
  }
  // The card belongs to Fitness whatever the favourites are, and creates that section even when no
  // value falls into it.
  if (activity_) bySection[kQMTodaySectionFitness].push_back({true, 0});
  sections_.clear();
  for (auto& [section, rows] : bySection) {
    // The activity card first, then the newest values.
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
      if (a.activity != b.activity) return a.activity;
      // Equal times keep the ascending identifier order of items_, because the sort is stable.
      // Fitness rows 8, 10 and 75 updated at 900, 1000 and 1000 come out as 10, 75, 8.
      return updated[a.displayType] > updated[b.displayType];
    });
    sections_.push_back({section, rows});
  }
  // Counts the value items only, so with an activity card it is one less than rowCount().
  todayLog().log("[VC for date: %@] New computed summary item count: %ld", QMFormattedStringForDate(date_).substr(0, 10),
                 static_cast<long>(items_.size()));
  updateVisibility();
  tableView().reloadData();
}

// Shows one of three states: the spinner while the load is unfinished, the rows, or the empty-day
// view once the load has finished without a section. Scrolling is enabled only with rows.
void QMTodayDayViewController::updateVisibility() {
  if (!isViewLoaded()) return;
  if (returned_) spinner_->stopAnimating();
  else spinner_->startAnimating();
  const bool any = !sections_.empty();
  tableView().scrollEnabled = returned_ && any;
  noContent_->setHidden(!returned_ || any);
}

long QMTodayDayViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  if (section < 0 || static_cast<std::size_t>(section) >= sections_.size()) return 0;
  return static_cast<long>(sections_[static_cast<std::size_t>(section)].second.size());
}

// The names shown on screen, again in the order of the QMTodaySection enum. A section index
// outside sections_ has no title, which in turn gives it no header view and a header height of 0.
std::optional<std::string> QMTodayDayViewController::tableViewTitleForHeaderInSection(ui::UITableView&, long section) {
  if (section < 0 || static_cast<std::size_t>(section) >= sections_.size()) return std::nullopt;
  static const char* kShown[] = {"Favourites", "Fitness", "Mindfulness", "Sleep", "Nutrition", "Heart",
                                 "Body Measurements", "Health Records", "Reproductive Health", "Results", "Vital Signs"};
  const long id = sections_[static_cast<std::size_t>(section)].first;
  return id >= 0 && id <= 10 ? std::string(kShown[id]) : QMTodaySectionTitle(id);
}

std::shared_ptr<ui::UIView> QMTodayDayViewController::tableViewViewForHeaderInSection(ui::UITableView& table,
                                                                                    long section) {
  const auto title = tableViewTitleForHeaderInSection(table, section);
  if (!title) return nullptr;
  auto header = std::dynamic_pointer_cast<QMTodayDaySectionHeaderView>(
      table.dequeueReusableHeaderFooterViewWithIdentifier("SectionHeader"));
  // A new header carries the same identifier it is looked up by, so the table can hand it out
  // again later.
  if (!header) header = std::make_shared<QMTodayDaySectionHeaderView>("SectionHeader");
  header->setTitle(*title);
  return header;
}

std::optional<double> QMTodayDayViewController::tableViewHeightForHeaderInSection(ui::UITableView& table, long section) {
  const auto title = tableViewTitleForHeaderInSection(table, section);
  if (!title) return 0.0;
  // A title too long for one line makes its header taller rather than being cut.
  QMTodayDaySectionHeaderView measure("");
  measure.setTitle(*title);
  return measure.sizeThatFits({table.bounds().width(), 0}).height;
}

// The activity card is always 154 high, 120 plus its 34 header. A value row uses the height its
// cell last asked for through updateHeightForCell(), or the standard height until then.
std::optional<double> QMTodayDayViewController::tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  if (p.section >= 0 && static_cast<std::size_t>(p.section) < sections_.size()) {
    const auto& rows = sections_[static_cast<std::size_t>(p.section)].second;
    if (p.row >= 0 && static_cast<std::size_t>(p.row) < rows.size() && rows[static_cast<std::size_t>(p.row)].activity)
      return QMActivityTodayWidgetTableViewCell::kPreferredHeight;
    if (p.row >= 0 && static_cast<std::size_t>(p.row) < rows.size())
      if (auto h = rowHeights_.find(rows[static_cast<std::size_t>(p.row)].displayType); h != rowHeights_.end()) return h->second;
  }
  return QMCurrentValueTableViewCell::preferredHeight();
}

std::shared_ptr<ui::UITableViewCell> QMTodayDayViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                             ui::NSIndexPath p) {
  if (p.section < 0 || static_cast<std::size_t>(p.section) >= sections_.size())
    return std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "empty");
  const auto& rows = sections_[static_cast<std::size_t>(p.section)].second;
  if (p.row < 0 || static_cast<std::size_t>(p.row) >= rows.size())
    return std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "empty");
  const Row& row = rows[static_cast<std::size_t>(p.row)];
  if (row.activity) {
    auto cell = std::dynamic_pointer_cast<QMActivityTodayWidgetTableViewCell>(table.dequeueReusableCellWithIdentifier("ActivityCell"));
    if (!cell) cell = std::make_shared<QMActivityTodayWidgetTableViewCell>();
    cell->setActivitySummary(activity_);
    return cell;
  }
  auto cell = std::dynamic_pointer_cast<QMCurrentValueTableViewCell>(table.dequeueReusableCellWithIdentifier("CurrentValueCell"));
  if (!cell) {
    // Shares ownership with the page but points at its delegate base, which spares a cast from the
    // view controller type that shared_from_this() returns.
    std::shared_ptr<QMCurrentValueTableViewCellDelegate> self(shared_from_this(), this);
    cell = std::make_shared<QMCurrentValueTableViewCell>("CurrentValueCell", self);
  }
  // at() relies on rebuild() having made each value row from an entry of items_. The source holds
  // its own copy of the item, so a cell still knows its type after items_ has been cleared.
  cell->setPrimaryValueSource(std::make_shared<QMDashboardSummaryItemSource>(items_.at(row.displayType)));
  cell->setAccessibilityIdentifier("today-row-" + std::to_string(row.displayType));
  return cell;
}

// Finds the row by the display type of the cell's source, not by a stored position, because a
// rebuild may have moved it. Cells with another kind of source are ignored.
void QMTodayDayViewController::updateHeightForCell(double height, QMCurrentValueTableViewCell& cell) {
  auto* source = dynamic_cast<QMDashboardSummaryItemSource*>(cell.primaryValueSource().get());
  if (!source) return;
  const long id = source->item().displayType.identifier;
  // Ends the cycle of reload and measurement: a cell asking for 96 is stored and reloaded, and
  // when the reloaded cell asks for 96 again nothing more happens.
  if (auto h = rowHeights_.find(id); h != rowHeights_.end() && h->second == height) return;
  rowHeights_[id] = height;
  // If the type has no row any more, the height is still remembered for the next time it appears.
  if (auto path = indexPathForDisplayType(id)) tableView().reloadRowsAtIndexPaths({*path}, ui::UITableViewRowAnimation::None);
}

// Uses the type's own categoryIdentifier, not the QMCategoryOfDisplayType table that sorts rows
// into sections. An unknown category gives a default-constructed one.
platform::healthui::SMDisplayCategory QMDashboardSummaryItemSource::displayCategory() const {
  return platform::healthui::SMDisplayCategoryController::shared()
      .categoryWithID(item_.displayType.categoryIdentifier)
      .value_or(platform::healthui::SMDisplayCategory{});
}

std::optional<std::string> QMDashboardSummaryItemSource::primaryValueContextualText() const {
  // Written as a negation so that NaN, like zero and negative times, gives no time text.
  if (!(item_.lastUpdated > 0)) return std::nullopt;
  return timeText(item_.lastUpdated);
}

// The time scope is set before the delegate is told, so that whatever it opens finds the new
// scope. If the delegate is gone the scope still changes and nothing else happens.
void QMTodayDayViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  if (p.section < 0 || static_cast<std::size_t>(p.section) >= sections_.size()) return;
  const auto& rows = sections_[static_cast<std::size_t>(p.section)].second;
  if (p.row < 0 || static_cast<std::size_t>(p.row) >= rows.size()) return;
  auto d = delegate.lock();
  if (rows[static_cast<std::size_t>(p.row)].activity) {
    // The activity card opens the activity chart on the day's week.
    platform::healthui::SMDisplayType activity;
    // The activity card has no entry in items_, so a display type is made up for it; the delegate
    // can recognise it by this sample type.
    activity.sampleType = "ActivitySummary";
    activity.displayName = "Activity";
    profile_->selectedTimeScopeController().setSelectedTimeScope(2);
    if (d) d->dayViewControllerDidSelectDisplayType(*this, activity);
    return;
  }
  profile_->selectedTimeScopeController().setSelectedTimeScope(3);
  if (d) d->dayViewControllerDidSelectDisplayType(*this, items_.at(rows[static_cast<std::size_t>(p.row)].displayType).displayType);
}

// Writes each section in page order as one line, using the fixed section names, with a semicolon
// after every row.
std::vector<std::string> QMTodayDayViewController::sectionLines() const {
  std::vector<std::string> out;
  for (const auto& [section, rows] : sections_) {
    std::string line = QMTodaySectionTitle(section) + ":";
    for (const Row& row : rows) {
      if (row.activity) {
        char b[128];
        // An activity row exists only while activity_ holds a value: both are cleared together on
        // a load, and every change of activity_ is followed by a rebuild.
        const auto& s = *activity_;
        std::snprintf(b, sizeof b, " Activity (move %.0f/%.0f kcal, exercise %.0f/%.0f min, stand %.0f/%.0f hr);",
                      s.activeEnergy, s.activeEnergyGoal, s.exerciseMinutes, s.exerciseGoal, s.standHours, s.standGoal);
        line += b;
        continue;
      }
      const auto& item = items_.at(row.displayType);
      line += " " + item.displayType.displayName + " " + item.valueText() + ";";
    }
    out.push_back(line);
  }
  return out;
}

std::size_t QMTodayDayViewController::rowCount() const {
  std::size_t n = 0;
  for (const auto& [section, rows] : sections_) n += rows.size();
  return n;
}

// The activity row is skipped explicitly, since its displayType of 0 is only a filler and could
// match a search for 0. Returns nothing when the type has no row.
std::optional<ui::NSIndexPath> QMTodayDayViewController::indexPathForDisplayType(long identifier) const {
  for (std::size_t s = 0; s < sections_.size(); ++s)
    for (std::size_t r = 0; r < sections_[s].second.size(); ++r)
      if (!sections_[s].second[r].activity && sections_[s].second[r].displayType == identifier)
        return ui::NSIndexPath{static_cast<long>(s), static_cast<long>(r)};
  return std::nullopt;
}

}  // namespace viduva
