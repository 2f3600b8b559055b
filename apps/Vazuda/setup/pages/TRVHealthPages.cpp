/*
 * Runs the health part of the set-up as three pages: an offer, a profile form and a move goal. The
 * offer is held back until a lookup tells whether a move goal exists, and is then released or
 * skipped; accepting it leads to the profile, which leads to the goal. The form's cells, data
 * source and table edit one shared settings object, which the profile page commits to two stores
 * in turn. Both saving pages number their attempts and race the save against a timer, and the
 * first answer decides. A failed save shows an alert whose OK still moves the flow on.
 */
#include "apps/Vazuda/setup/pages/TRVHealthPages.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/FIActivityModel.h"
#include "platform/health/SMHealthStore.h"
#include "platform/log/Log.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/settings/companion/BPSStyle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/Views.h"

namespace vazuda {

using namespace platform::ui;
using platform::health::HKHealthStore;

namespace {

platform::log::Logger& healthLog() { return platform::log::Logger::get("com.orvek.healthd", "setup"); }

std::string health(const std::string& key) { return TRVLocalizedString(key, "HealthLocalizable"); }

// The year on the app's clock (the run's, when it gives one).
int currentYear() {
  const std::time_t now = static_cast<std::time_t>(platform::Date::now().unixTime());
  std::tm parts{};
  // The time is read as UTC, and tm_year counts from 1900, so 2024 is held as 124.
  gmtime_r(&now, &parts);
  return parts.tm_year + 1900;
}

// An alert that a save failed; its OK goes on.
void presentSaveFailure(UIViewController& page, const std::string& titleKey, const std::string& failure,
                        std::function<void()> goOn) {
  auto alert = UIAlertController::alertControllerWithTitle(health(titleKey), failure, UIAlertControllerStyle::Alert);
  // The flow moves on from inside the action, so the page stays under the alert until OK is
  // pressed.
  alert->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyle::Default,
                                                  [goOn = std::move(goOn)](UIAlertAction&) { goOn(); }));
  page.presentViewController(alert, true);
}

}  // namespace

// Halves round away from zero, so 412.5 becomes 413. The limits are applied afterwards, in
// applyLevel().
double TRVRoundMoveGoal(double value) { return std::round(value); }

// ---- choice

TRVHealthChoiceViewController::TRVHealthChoiceViewController() { setStyle(82); }

std::optional<bool> TRVHealthChoiceViewController::needsToRun(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
  return TRVActiveWatchSupportsCapability(registry, kTRVHealthSetupCapability);
}

// The first call starts the lookup and asks for the hold. Later calls start nothing and just tell
// whether the hold still stands, so the engine may ask repeatedly without causing a second lookup.
std::optional<bool> TRVHealthChoiceViewController::holdBeforeDisplaying() {
  if (asked_) return held_ && !released_;
  asked_ = true;
  held_ = true;
  store_ = HKHealthStore::create();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // The lookup keeps the page weakly, so an answer for a page that is gone is dropped. A live page
  // gets the answer through the main queue, where the timeout runs too.
  store_->fetchHasExistingMoveGoal([weak](bool hasGoal, const std::optional<platform::Error>& error) {
    TRVOnMainQueue<TRVHealthChoiceViewController>(
        weak, [hasGoal, error](TRVHealthChoiceViewController& page) { page.moveGoalLookupAnswered(hasGoal, error); });
  });
  return true;
}

// Called once the hold is in place. If the lookup has answered by then, decide() could not release
// anything yet, so it is run again with the stored result. Otherwise the timer starts, and the
// hold cannot outlast it for want of an answer.
void TRVHealthChoiceViewController::didEstablishHold() {
  if (decided_) {
    decide(runs_);
    return;
  }
  std::weak_ptr<UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->after(kTRVHealthWait, [weak] {
    auto page = std::dynamic_pointer_cast<TRVHealthChoiceViewController>(weak.lock());
    if (!page || page->decided_) return;
    healthLog().log(platform::log::Level::Fault, "Existing move goal lookup timed out");
    // No answer in time counts as a reason to skip: the page is not offered on a guess that there
    // is no goal.
    page->decide(false);
  });
}

void TRVHealthChoiceViewController::moveGoalLookupAnswered(bool hasGoal, const std::optional<platform::Error>& error) {
  if (decided_) return;  // late: the flow has gone on
  if (error) healthLog().log(platform::log::Level::Fault, "Existing move goal lookup failed with error %@", error->description());
  // The page is offered on a successful lookup that found no goal. An error skips it even when
  // hasGoal is false, since false then proves nothing.
  decide(!error && !hasGoal);
}

// Stores the decision before looking at the engine, because didEstablishHold() replays it when the
// answer came too early. It can therefore run twice for one page, and released_ keeps the second
// run from releasing the hold again.
void TRVHealthChoiceViewController::decide(bool runs) {
  decided_ = true;
  runs_ = runs;
  auto engine = delegate();
  // The answer can come before the engine has placed its hold: the release waits for it.
  if (!engine || released_ || !engine->guidrelControllerIsBeingHeldOff(*this)) return;
  // Set before the engine is called, so that if the release leads back into holdBeforeDisplaying()
  // or decide(), both see the hold as ended.
  released_ = true;
  mgb_setup_log().log("Viduva set-up %@", runs ? "offered" : "skipped");
  if (runs) {
    engine->guidrelControllerReleaseHold(*this);
  } else {
    engine->guidrelControllerReleaseHoldAndSkip(*this);
  }
}

std::string TRVHealthChoiceViewController::titleString() { return health("HEALTH_TITLE"); }
std::string TRVHealthChoiceViewController::detailTitleString() { return health("WHAT_IS_HEALTH"); }
std::string TRVHealthChoiceViewController::detailString() { return health("HEALTH_DETAIL_FYI"); }
std::string TRVHealthChoiceViewController::imageResource() { return TRVDeviceAssetPath("Screen-Viduva"); }
std::string TRVHealthChoiceViewController::suggestedButtonTitle() { return health("HEALTH_CHOICE_OK"); }
std::string TRVHealthChoiceViewController::learnMoreButtonTitle() { return health("SKIP_THIS_STEP"); }

void TRVHealthChoiceViewController::suggestedButtonPressed() {
  mgb_setup_log().log("Started Viduva Setup");
  // Accepting names the profile page as the next one, while skipping names none and leaves the
  // next page to the flow.
  reportDone("TRVHealthStatsViewController");
}

// The learn-more button carries the Skip title on this page, so this is the way past the health
// set-up and opens no text.
void TRVHealthChoiceViewController::learnMoreButtonPressed() {
  mgb_setup_log().log("Skipped Viduva Setup");
  reportDone();
}

// ---- profile

namespace {

namespace ps = platform::settings;
using Row = TRVHealthSettingsDataSource::Row;

// Values outside these are no one's: a typed one is not taken.
constexpr double kMinimumHeight = 30, kMaximumHeight = 275;  // centimetres
// Both ends count as valid in take(): a weight of 454 is kept and 455 is not.
constexpr double kMinimumWeight = 1, kMaximumWeight = 454;   // kilograms
// The profile goes to the set-up's store and to health-service, which the bus may have to
// start first.
constexpr double kTRVHealthProfileWait = 15;

// The switch has no default, so a compiler that checks enum switches can point out a row added
// without a title. The empty string covers values outside the enum.
const char* rowTitleKey(Row row) {
  switch (row) {
    case Row::DateOfBirth: return "BIRTHDATE";
    case Row::Sex: return "BIOLOGICAL_SEX";
    case Row::Height: return "HEIGHT";
    case Row::Weight: return "WEIGHT";
    case Row::Wheelchair: return "WHEELCHAIR_USE";
  }
  return "";
}

// These names go into the cells' reuse identifiers as well as their accessibility identifiers. The
// cell's constructor and the dequeue call both build "health." plus this name, and reuse stops
// working if the two differ.
const char* rowIdentifier(Row row) {
  switch (row) {
    case Row::DateOfBirth: return "birthdate";
    case Row::Sex: return "sex";
    case Row::Height: return "height";
    case Row::Weight: return "weight";
    case Row::Wheelchair: return "wheelchair";
  }
  return "";
}

// Decides whether a cell shows buttons or a number field. take() stores the choice of any row but
// Sex as wheelchair use, so a third choice row needs a change there and in choicesOf().
bool isChoice(Row row) { return row == Row::Sex || row == Row::Wheelchair; }

// The choices of a choice row: (stored code, text key).
std::vector<std::pair<int, const char*>> choicesOf(Row row) {
  // Meant for choice rows only, since every row but Sex gets the wheelchair answers. No code is 0,
  // which leaves 0 to mean not set, both in the value text and when the profile is saved.
  if (row == Row::Sex) return {{1, "FEMALE"}, {2, "MALE"}, {3, "OTHER"}};
  return {{2, "WHEELCHAIR_YES"}, {1, "WHEELCHAIR_NO"}};
}

// One row of the profile: its title and value, and while it is edited a field for a number
// or a button per choice.
class TRVHealthSettingsCell : public UITableViewCell {
 public:
  explicit TRVHealthSettingsCell(Row row)
      : UITableViewCell(UITableViewCellStyle::Value1, std::string("health.") + rowIdentifier(row)), row_(row) {
    setAccessibilityIdentifier(std::string("setup.health.row.") + rowIdentifier(row));
  }
  std::string className() const override { return "TRVHealthSettingsCell"; }
  Row row() const { return row_; }

  void beginEditingValue() {
    // A second call while editing changes nothing, so the controls are not added twice and typed
    // text is not lost.
    if (editingValue_) return;
    editingValue_ = true;
    // A choice from an earlier edit would otherwise be taken again when this one ends without a
    // tap.
    chosen_.reset();
    if (isChoice(row_)) {
      // The buttons are 70 wide and start 76 apart, so three choices begin at 120, 196 and 272,
      // with 6 between them.
      double x = 120;
      for (const auto& [code, key] : choicesOf(row_)) {
        auto button = TRVPageButton(health(key), {x, 6, 70, 32},
                                    (std::string("setup.health.choice.") + key).c_str());
        std::weak_ptr<UIView> weak = weak_from_this();
        // A structured binding cannot be captured by a lambda before C++20, so the code is copied
        // into a plain variable first.
        const int value = code;
        button->addTarget(this, [weak, value](UIControl&) {
          if (auto cell = std::dynamic_pointer_cast<TRVHealthSettingsCell>(weak.lock())) cell->choose(value);
        }, UIControlEventTouchUpInside);
        contentView().addSubview(button);
        controls_.push_back(button);
        x += 76;
      }
    } else {
      field_ = std::make_shared<UITextField>(CGRect{150, 6, 150, 32});
      field_->setAccessibilityIdentifier("setup.health.field");
      field_->keyboardType = UIKeyboardType::NumberPad;
      field_->textColor = ps::BPSTextColor();
      contentView().addSubview(field_);
      controls_.push_back(field_);
      field_->becomeFirstResponder();
    }
  }
  // What was typed or chosen; nothing when nothing was.
  std::optional<double> takenNumber() const {
    // The whole text must be a finite number. "180" gives 180, while "180cm" stops strtod before
    // the end and gives nothing. The isfinite test is needed because strtod also accepts "inf" and
    // "nan" and turns a huge number into infinity.
    if (!field_ || field_->text().empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(field_->text().c_str(), &end);
    if (end == field_->text().c_str() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
  }
  std::optional<int> takenChoice() const { return chosen_; }
  // Removes the controls and the field, so takenNumber() has to be read before this call. The
  // chosen code stays until the next beginEditingValue() clears it.
  void endEditingValue() {
    if (field_) field_->resignFirstResponder();
    for (const auto& control : controls_) control->removeFromSuperview();
    controls_.clear();
    field_.reset();
    editingValue_ = false;
  }

 private:
  // Shows the choice in the row and remembers it. The settings do not change until take() reads it
  // at the end of the row's edit.
  void choose(int value) {
    chosen_ = value;
    for (const auto& [code, key] : choicesOf(row_)) {
      if (code == value && detailTextLabel()) detailTextLabel()->setText(health(key));
    }
  }
  Row row_;
  bool editingValue_ = false;
  std::shared_ptr<UITextField> field_;
  std::vector<std::shared_ptr<UIView>> controls_;
  std::optional<int> chosen_;
};

}  // namespace

TRVHealthHeaderView::TRVHealthHeaderView(const std::string& title, const std::string& detail) {
  auto label = [](const std::string& text, double size, const char* identifier) {
    auto made = std::make_shared<UILabel>();
    made->setText(text);
    made->setBackgroundColor(UIColor::clearColor());
    made->setTextColor(ps::BPSTextColor());
    made->setFont(ps::BPSFontWithSize(size));
    // Zero means no limit on lines, so a long translation wraps and the measured height covers all
    // of it.
    made->setNumberOfLines(0);
    made->setTextAlignment(NSTextAlignment::Center);
    made->setAccessibilityIdentifier(identifier);
    return made;
  };
  title_ = label(title, 27, "setup.health.title");
  detail_ = label(detail, 18, "setup.health.detail");
  addSubview(title_);
  addSubview(detail_);
}

// The widths and gaps here must match sizeThatFits(), which sets the height of the frame these
// labels are placed in. Both labels get the width less 45 on each side.
void TRVHealthHeaderView::layoutSubviews() {
  UIView::layoutSubviews();
  const double width = bounds().width();
  const CGSize title = title_->sizeThatFits({width - 90, 0});
  title_->setFrame({45, 20, width - 90, title.height});
  const double side = 45, gap = 10;
  const CGSize detail = detail_->sizeThatFits({width - 2 * side, 0});
  detail_->setFrame({side, 20 + title.height + gap, width - 2 * side, detail.height});
}

CGSize TRVHealthHeaderView::sizeThatFits(CGSize size) const {
  const double width = size.width;
  const CGSize title = title_->sizeThatFits({width - 90, 0});
  const CGSize detail = detail_->sizeThatFits({width - 90, 0});
  // With a title 32 high and a detail text 44 high this gives 20 + 32 + 10 + 44 + 12 + 20 = 138.
  // The detail label ends at 106, which leaves 32 free below it.
  return {width, 20 + title.height + 10 + detail.height + 12 + 20};
}

// Replaces every value at once, including those the stored profile leaves unset, so calling it
// during an edit would lose what was entered.
void TRVActivitySettingsController::populateExistingCharacteristics(const platform::health::HKCharacteristics& stored) {
  values_ = stored;
}

TRVHealthSettingsDataSource::TRVHealthSettingsDataSource(std::shared_ptr<TRVActivitySettingsController> settings,
                                                         bool showWheelchair)
    : settings_(std::move(settings)), rows_{Row::DateOfBirth, Row::Sex, Row::Height, Row::Weight} {
  // The wheelchair row goes last, so the other four keep their positions whether or not it is
  // shown.
  if (showWheelchair) rows_.push_back(Row::Wheelchair);
}

long TRVHealthSettingsDataSource::tableViewNumberOfRowsInSection(UITableView&, long section) {
  return section == 0 ? static_cast<long>(rows_.size()) : 0;
}

// Zero or less, or a code outside the row's choices, reads as not set. Height and weight are
// rounded for display alone: a stored 172.6 shows as "173 cm" and stays 172.6 in the settings.
std::string TRVHealthSettingsDataSource::valueText(Row row) const {
  const auto& v = settings_->values();
  const std::string notSet = health("NOT_SET");
  switch (row) {
    case Row::DateOfBirth: return v.birthYear > 0 ? std::to_string(v.birthYear) : notSet;
    case Row::Sex:
    case Row::Wheelchair: {
      const int code = row == Row::Sex ? v.biologicalSex : v.wheelchairUse;
      for (const auto& [value, key] : choicesOf(row)) {
        if (value == code) return health(key);
      }
      return notSet;
    }
    case Row::Height: return v.heightCentimetres > 0 ? std::to_string(std::lround(v.heightCentimetres)) + " cm" : notSet;
    case Row::Weight: return v.weightKilograms > 0 ? std::to_string(std::lround(v.weightKilograms)) + " kg" : notSet;
  }
  return notSet;
}

std::shared_ptr<UITableViewCell> TRVHealthSettingsDataSource::tableViewCellForRowAtIndexPath(UITableView& table,
                                                                                         NSIndexPath path) {
  const Row row = rowAt(path.row);
  // Each kind of row has its own reuse identifier, so a reused cell was made for the same row and
  // its row_ still fits. Its texts are set again below because the value may have changed.
  auto reused = std::dynamic_pointer_cast<TRVHealthSettingsCell>(
      table.dequeueReusableCellWithIdentifier(std::string("health.") + rowIdentifier(row)));
  auto cell = reused ? reused : std::make_shared<TRVHealthSettingsCell>(row);
  cell->textLabel()->setText(health(rowTitleKey(row)));
  cell->detailTextLabel()->setText(valueText(row));
  return cell;
}

void TRVHealthSettingsDataSource::startEditing() {
  // The first snapshot is kept for the whole edit, so Cancel goes back to the values from before
  // the first row was opened.
  if (!before_) before_ = settings_->values();
}

void TRVHealthSettingsDataSource::cellDidBecomeFirstResponder(UITableViewCell& cell) {
  if (auto* row = dynamic_cast<TRVHealthSettingsCell*>(&cell)) row->beginEditingValue();
}

void TRVHealthSettingsDataSource::cellDidResignFirstResponder(UITableViewCell& cell) { take(cell); }

// A value typed or chosen goes into the settings; one that is no one's is not taken.
void TRVHealthSettingsDataSource::take(UITableViewCell& cell) {
  auto* row = dynamic_cast<TRVHealthSettingsCell*>(&cell);
  if (!row) return;
  auto& v = settings_->values();
  // A cell has either buttons or a number field, so at most one of these branches has something to
  // take. When neither has, the setting keeps its value.
  if (auto choice = row->takenChoice()) {
    (row->row() == Row::Sex ? v.biologicalSex : v.wheelchairUse) = *choice;
  } else if (auto number = row->takenNumber()) {
    switch (row->row()) {
      case Row::DateOfBirth:
        // The current year and the 150 before it are accepted: in 2024 that is 1874 to 2024. A
        // fraction is cut off, so 1980.5 is stored as 1980.
        if (*number >= currentYear() - 150 && *number <= currentYear()) v.birthYear = static_cast<int>(*number);
        break;
      case Row::Height:
        if (*number >= kMinimumHeight && *number <= kMaximumHeight) v.heightCentimetres = *number;
        break;
      case Row::Weight:
        if (*number >= kMinimumWeight && *number <= kMaximumWeight) v.weightKilograms = *number;
        break;
      default: break;
    }
  }
  // Runs after the value was read, since it removes the field. The row then shows the setting
  // itself, so after a refused weight of 500 the earlier weight appears again.
  row->endEditingValue();
  if (row->detailTextLabel()) row->detailTextLabel()->setText(valueText(row->row()));
}

// Discarding puts back the snapshot of all rows, not just the last one edited. Clearing the
// snapshot in both cases lets the next startEditing() take a fresh one.
void TRVHealthSettingsDataSource::endEditingAndDiscardChanges(bool discard) {
  if (discard && before_) settings_->values() = *before_;
  before_.reset();
}

TRVHealthStatsTableViewController::TRVHealthStatsTableViewController(
    std::shared_ptr<TRVActivitySettingsController> settings, bool showWheelchair)
    : UITableViewController(UITableViewStyle::Grouped),
      dataSource_(std::make_shared<TRVHealthSettingsDataSource>(std::move(settings), showWheelchair)),
      showWheelchair_(showWheelchair) {}

void TRVHealthStatsTableViewController::loadView() {
  UITableViewController::loadView();
  const double width = UIScreen::mainScreen().bounds().width();
  headerView_ = std::make_shared<TRVHealthHeaderView>(health("SET_UP_ACTIVITY"), health("SET_UP_ACTIVITY_DETAIL"));
  // The header gets its measured height before it is handed to the table, because until then its
  // frame is empty.
  const CGSize header = headerView_->sizeThatFits({width, 0});
  headerView_->setFrame({0, 0, width, header.height});
  auto& table = tableView();
  table.setTableHeaderView(headerView_);
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // Makes a button handler out of a member function. The buttons are owned by this controller, so
  // the handler refers back to it weakly.
  auto on = [weak](void (TRVHealthStatsTableViewController::*step)()) {
    return [weak, step](UIControl&) {
      if (auto self = std::dynamic_pointer_cast<TRVHealthStatsTableViewController>(weak.lock())) ((*self).*step)();
    };
  };
  // The footer button exists only together with the wheelchair row. The two section footer methods
  // below take its absence to mean no footer and a height of zero.
  if (showWheelchair_) {
    footerView_ = TRVPageButton(health("ABOUT_WHEELCHAIR_USE_BUTTON_TITLE"), {0, 0, width, 44}, "setup.health.aboutWheelchair");
    footerView_->setTitleColor(ps::BPSVazudaTintColor(), UIControlStateNormal);
    footerView_->titleLabel().setFont(ps::BPSFontWithSize(16));
    footerView_->addTarget(this, on(&TRVHealthStatsTableViewController::tappedAboutWheelchairUse),
                           UIControlEventTouchUpInside);
  }
  continueButton_ = TRVPageButton(health("CONTINUE_SET_UP"), {0, 0, width - 40, 44}, "setup.health.continue");
  continueButton_->addTarget(this, on(&TRVHealthStatsTableViewController::tappedContinue), UIControlEventTouchUpInside);
  // Continue is the footer of the whole table, so it comes after the section's own footer with the
  // wheelchair button.
  table.setTableFooterView(continueButton_);
  table.separatorColor = ps::BPSSeparatorColor();
  // As in UIKit, a zero estimate turns estimating off, so the table works with the real heights.
  table.estimatedRowHeight = table.estimatedSectionHeaderHeight = table.estimatedSectionFooterHeight = 0;
  table.setBackgroundColor(UIColor::clearColor());
  view()->setTintColor(ps::BPSVazudaTintColor());
}

long TRVHealthStatsTableViewController::tableViewNumberOfRowsInSection(UITableView& table, long section) {
  return dataSource_->tableViewNumberOfRowsInSection(table, section);
}

std::shared_ptr<UITableViewCell> TRVHealthStatsTableViewController::tableViewCellForRowAtIndexPath(UITableView& table,
                                                                                               NSIndexPath path) {
  auto cell = dataSource_->tableViewCellForRowAtIndexPath(table, path);
  cell->textLabel()->setTextColor(ps::BPSTextColor());
  cell->detailTextLabel()->setTextColor(ps::BPSDetailTextColor());
  cell->setBackgroundColor(ps::BPSForegroundColor());
  auto selected = std::make_shared<UIView>();
  selected->setBackgroundColor(ps::BPSCellHightlightColor());
  cell->setSelectedBackgroundView(selected);
  return cell;
}

std::shared_ptr<UIView> TRVHealthStatsTableViewController::tableViewViewForFooterInSection(UITableView&, long) {
  return footerView_;
}

std::optional<double> TRVHealthStatsTableViewController::tableViewHeightForFooterInSection(UITableView&, long) {
  if (!footerView_) return 0.0;
  return footerView_->sizeThatFits({UIScreen::mainScreen().bounds().width(), 0}).height + 12;
}

UINavigationItem& TRVHealthStatsTableViewController::barItems() {
  // The bar shows the page's items: the page is what the flow pushed.
  if (auto page = parentController.lock()) return page->navigationItem();
  return navigationItem();
}

// Handles three cases. A tap on the row being edited ends the edit and keeps it. A tap on another
// row takes the first row's value and goes on under the same snapshot, so Cancel after editing
// height and then weight undoes both. A tap with no row open adds Done and Cancel and takes the
// snapshot.
void TRVHealthStatsTableViewController::tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath path) {
  table.deselectRowAtIndexPath(path, true);
  view()->endEditing(true);
  auto cell = table.cellForRowAtIndexPath(path);
  if (!cell) return;
  if (cell == selectedCell_) {
    endEditing(false);
    return;
  }
  if (selectedCell_) {
    selectedCell_->resignFirstResponder();
    dataSource_->cellDidResignFirstResponder(*selectedCell_);
  } else {
    std::weak_ptr<UIViewController> weak = weak_from_this();
    auto end = [weak](bool discard) {
      return [weak, discard](UIBarButtonItem&) {
        if (auto self = std::dynamic_pointer_cast<TRVHealthStatsTableViewController>(weak.lock())) self->endEditing(discard);
      };
    };
    auto done = std::make_shared<UIBarButtonItem>(health("DONE_BUTTON"), UIBarButtonItemStyle::Done, end(false));
    done->accessibilityIdentifier = "setup.health.done";
    auto cancel = std::make_shared<UIBarButtonItem>(health("CANCEL_BUTTON"), UIBarButtonItemStyle::Plain, end(true));
    cancel->accessibilityIdentifier = "setup.health.cancel";
    barItems().setRightBarButtonItem(done);
    barItems().setLeftBarButtonItem(cancel);
    // The snapshot has to be taken before the row opens, as it is what Cancel restores.
    dataSource_->startEditing();
  }
  cell->becomeFirstResponder();
  dataSource_->cellDidBecomeFirstResponder(*cell);
  selectedCell_ = cell;
}

// Does nothing outside an edit, so Continue can call it every time. The open row's value is taken
// before the changes are kept or discarded: in the other order, Cancel would restore the snapshot
// and the open row would then write its value over it.
void TRVHealthStatsTableViewController::endEditing(bool discard) {
  if (!dataSource_->isEditing()) return;
  auto cell = std::move(selectedCell_);
  selectedCell_.reset();
  // What the row being edited holds is kept with the rest, or dropped with it.
  if (cell) dataSource_->cellDidResignFirstResponder(*cell);
  view()->endEditing(true);
  barItems().setRightBarButtonItem(nullptr);
  barItems().setLeftBarButtonItem(nullptr);
  dataSource_->endEditingAndDiscardChanges(discard);
  // The rows still show the values taken from them, so after a discard they must be read again
  // from the restored settings.
  if (isViewLoaded()) tableView().reloadData();
  mgb_setup_log().log("Health profile editing ended (%@)", discard ? "discarded" : "kept");
  // 2 is the Yes code of the wheelchair row in choicesOf(). The test looks at the value and not at
  // whether it changed, so the request below decides by itself whether to ask.
  if (!discard && dataSource_->editedSettingsController()->values().wheelchairUse == 2) {
    requestWheelchairDiagnosticsSubmissionIfNecessary();
  }
}

void TRVHealthStatsTableViewController::tappedContinue() {
  // What is being edited is kept: Continue commits what the rows show.
  endEditing(false);
  if (auto page = parentController.lock()) page->tappedContinue();
}

void TRVHealthStatsTableViewController::tappedAboutWheelchairUse() {
  auto about = std::make_shared<TRVAboutTextViewController>(health("ABOUT_WHEELCHAIR_USE_TITLE"),
                                                            health("ABOUT_WHEELCHAIR_USE_DESCRIPTION"));
  presentViewController(std::make_shared<UINavigationController>(about), true);
}

// Asks only when diagnostics submission is allowed and the wheelchair setting has no value yet.
// Allow and Deny both set that value, which ends the asking; More Info sets nothing, so the
// question can return once the text is closed.
void TRVHealthStatsTableViewController::requestWheelchairDiagnosticsSubmissionIfNecessary() {
  auto& policy = platform::policy::MCProfileConnection::sharedConnection();
  if (policy.effectiveBoolValueForSetting(platform::policy::MCFeatureDiagnosticsSubmissionAllowed) !=
          platform::policy::MCBoolYes ||
      policy.effectiveBoolValueForSetting(platform::policy::MCFeatureWheelchairDataSubmissionAllowed) !=
          platform::policy::MCBoolUnset) {
    return;
  }
  mgb_setup_log().log("Asking for the wheelchair data consent");
  auto alert = UIAlertController::alertControllerWithTitle(health("FEEDBACK_WHEELCHAIR_TITLE"),
                                                           health("FEEDBACK_WHEELCHAIR_DESCRIPTION"),
                                                           UIAlertControllerStyle::Alert);
  // The handler holds just the answer and writes to the shared policy connection, so it needs
  // neither the page nor this controller.
  auto answer = [](bool allowed) {
    return [allowed](UIAlertAction&) {
      (void)platform::policy::MCProfileConnection::sharedConnection().setBoolValue(
          allowed, platform::policy::MCFeatureWheelchairDataSubmissionAllowed);
    };
  };
  alert->addAction(UIAlertAction::actionWithTitle(health("FEEDBACK_WHEELCHAIR_ALLOW"), UIAlertActionStyle::Default, answer(true)));
  std::weak_ptr<UIViewController> weak = weak_from_this();
  alert->addAction(UIAlertAction::actionWithTitle(health("FEEDBACK_WHEELCHAIR_MORE_INFO"), UIAlertActionStyle::Default,
                                                  [weak](UIAlertAction&) {
    auto self = std::dynamic_pointer_cast<TRVHealthStatsTableViewController>(weak.lock());
    if (!self) return;
    auto about = std::make_shared<TRVAboutTextViewController>(health("FEEDBACK_WHEELCHAIR_MORE_INFO_TITLE"),
                                                              health("FEEDBACK_WHEELCHAIR_MORE_INFO_DESCRIPTION"));
    // Until the user allows or denies, the question comes back after the text.
    about->onDismiss = [weak] {
      if (auto again = std::dynamic_pointer_cast<TRVHealthStatsTableViewController>(weak.lock())) {
        again->requestWheelchairDiagnosticsSubmissionIfNecessary();
      }
    };
    self->presentViewController(std::make_shared<UINavigationController>(about), true);
  }));
  alert->addAction(UIAlertAction::actionWithTitle(health("FEEDBACK_WHEELCHAIR_DENY"), UIAlertActionStyle::Default, answer(false)));
  presentViewController(alert, true);
}

TRVAboutTextViewController::TRVAboutTextViewController(std::string title, std::string text) : text_(std::move(text)) {
  setTitle(std::move(title));
}

void TRVAboutTextViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  view()->setBackgroundColor(ps::BPSBackgroundColor());
  auto label = TRVPageLabel(text_, {20, 20, view()->bounds().width() - 40, 300}, "setup.about.text");
  label->setNumberOfLines(0);
  label->setTextAlignment(NSTextAlignment::Natural);
  view()->addSubview(label);
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto done = std::make_shared<UIBarButtonItem>(health("ABOUT_DONE"), UIBarButtonItemStyle::Done, [weak](UIBarButtonItem&) {
    auto self = std::dynamic_pointer_cast<TRVAboutTextViewController>(weak.lock());
    if (!self) return;
    // Copied before the dismissal, because the page may already be destroyed when the completion
    // runs.
    auto dismissed = self->onDismiss;
    // This page is normally shown inside a navigation controller, and that is what was presented
    // and has to be dismissed. Without one, the page dismisses itself.
    UIViewController* shown = self->navigationController() ? static_cast<UIViewController*>(self->navigationController())
                                                           : self.get();
    shown->dismissViewControllerAnimated(true, [dismissed] {
      if (dismissed) dismissed();
    });
  });
  done->accessibilityIdentifier = "setup.about.done";
  navigationItem().setRightBarButtonItem(done);
}

TRVHealthStatsViewController::TRVHealthStatsViewController()
    : store_(HKHealthStore::create()), settings_(std::make_shared<TRVActivitySettingsController>()) {
  // The rows open with what the store already holds. The table shares this settings object, so
  // edits reach tappedContinue() without being copied back.
  settings_->populateExistingCharacteristics(store_->characteristics());
}

bool TRVHealthStatsViewController::showWheelchair() const {
  return TRVActiveWatchSupportsCapability(appServices().registry(), kTRVWheelchairCapability);
}

// Builds the table at the first request and not in the constructor, because the link back to the
// page needs shared_from_this(). Later calls return the same table, and with it the same edit in
// progress.
std::shared_ptr<TRVHealthStatsTableViewController> TRVHealthStatsViewController::tableViewController() {
  if (!table_) {
    table_ = std::make_shared<TRVHealthStatsTableViewController>(settings_, showWheelchair());
    table_->parentController = std::dynamic_pointer_cast<TRVHealthStatsViewController>(shared_from_this());
  }
  return table_;
}

// The order follows UIKit's rule for child controllers: the child is added first, then its view,
// and then it is told that the move is complete.
void TRVHealthStatsViewController::viewDidLoad() {
  TRVSetupPageViewController::viewDidLoad();
  auto table = tableViewController();
  addChildViewController(table);
  contentView().addSubview(table->view());
  table->didMoveToParentViewController(this);
}

void TRVHealthStatsViewController::viewDidLayoutSubviews() {
  TRVSetupPageViewController::viewDidLayoutSubviews();
  // Asking for view() would load it, so a table that has not loaded yet is left alone.
  if (table_ && table_->isViewLoaded()) table_->view()->setFrame(contentView().bounds());
}

// Starts one save at a time and ignores taps while one runs or after the page is done. The profile
// is copied first, so an edit made during the save does not change what is written.
void TRVHealthStatsViewController::tappedContinue() {
  if (busy_ || done_) return;
  busy_ = true;
  const std::uint64_t attempt = ++attempt_;
  const auto profile = settings_->values();
  mgb_setup_log().log("Committing the health profile");
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto answered = [weak, attempt](const std::optional<platform::Error>& error) {
    TRVOnMainQueue<TRVHealthStatsViewController>(
        weak, [attempt, error](TRVHealthStatsViewController& page) { page.commitAnswered(attempt, error); });
  };
  // The set-up's store is written first, and health-service is not contacted when that fails. Each
  // step passes its error to the same answer function, so the page hears of a failure at any stage
  // in one way.
  store_->commitCharacteristics(profile, [profile, answered](const std::optional<platform::Error>& error) {
    if (error) return answered(error);
    // Then health-service, over what it holds: the values the profile does not show stay.
    auto service = platform::health::SMHealthStore::create();
    // The callbacks capture the service so that it lives until its last answer; nothing else holds
    // it once this function returns.
    service->characteristics([service, profile, answered](platform::Dictionary current, std::optional<platform::Error> read) {
      if (read) return answered(read);
      // Unset values are skipped, so what health-service holds for them stays. Only a year is
      // asked for, so 1980 is saved as 1 January 1980.
      if (profile.birthYear > 0) {
        current.set("dateOfBirth", platform::Value(platform::Dictionary{{"year", platform::Value(std::int64_t{profile.birthYear})},
                                                                        {"month", platform::Value(std::int64_t{1})},
                                                                        {"day", platform::Value(std::int64_t{1})}}));
      }
      if (profile.biologicalSex > 0) current.set("biologicalSex", platform::Value(std::int64_t{profile.biologicalSex}));
      if (profile.heightCentimetres > 0) current.set("heightCentimetres", platform::Value(profile.heightCentimetres));
      if (profile.weightKilograms > 0) current.set("weightKilograms", platform::Value(profile.weightKilograms));
      if (profile.wheelchairUse > 0) current.set("wheelchairUse", platform::Value(std::int64_t{profile.wheelchairUse}));
      service->setCharacteristics(current, [service, answered](std::optional<platform::Error> written) { answered(written); });
    });
  });
  // The timer does not cancel the save, it just stops the page from waiting. An answer that
  // arrives later finds busy_ cleared and is ignored, though the values may still have been
  // written.
  platform::dispatch::Queue::main()->after(kTRVHealthProfileWait, [weak, attempt] {
    if (auto page = std::dynamic_pointer_cast<TRVHealthStatsViewController>(weak.lock())) {
      page->finish(attempt, std::string("The health profile could not be saved in time."));
    }
  });
}

void TRVHealthStatsViewController::commitAnswered(std::uint64_t attempt, const std::optional<platform::Error>& error) {
  finish(attempt, error ? std::optional<std::string>(error->description()) : std::nullopt);
}

// Both the save's answer and the timer end here, and the first to arrive wins. If attempt 1 times
// out and its answer comes afterwards, busy_ is already false; if attempt 2 is running by then,
// the numbers differ. Either way the late answer does nothing.
void TRVHealthStatsViewController::finish(std::uint64_t attempt, const std::optional<std::string>& failure) {
  if (attempt != attempt_ || !busy_ || done_) return;
  busy_ = false;
  if (!failure) {
    done_ = true;
    mgb_setup_log().log("Health profile committed");
    reportDone("TRVHealthGoalViewController");
    return;
  }
  healthLog().log(platform::log::Level::Error, "Saving the health profile failed: %@", *failure);
  std::weak_ptr<UIViewController> weak = weak_from_this();
  presentSaveFailure(*this, "HEALTH_PROFILE_NOT_SAVED", *failure, [weak] {
    auto page = std::dynamic_pointer_cast<TRVHealthStatsViewController>(weak.lock());
    // The page may have finished in another way while the alert was up, and the flow must not be
    // told twice.
    if (!page || page->done_) return;
    page->done_ = true;
    page->reportDone("TRVHealthGoalViewController");
  });
}

// ---- move goal

TRVHealthGoalViewController::TRVHealthGoalViewController() : store_(HKHealthStore::create()) {
  // The suggested goals come from the profile as the store has it when this page is created; a
  // profile saved after that does not change them.
  const auto profile = store_->characteristics();
  const double rate = platform::health::FIBasalMetabolicRate(profile, currentYear());
  setActivityLevels(platform::health::FIActivityMoveGoals(rate));
}

std::string TRVHealthGoalViewController::titleString() { return health("SET_UP_GOAL"); }

void TRVHealthGoalViewController::viewDidLoad() {
  TRVSetupPageViewController::viewDidLoad();
  contentView().addSubview(TRVPageLabel(health("DAILY_MOVE_GOAL_DESCRIPTION"), {20, 10, 335, 50}, "setup.goal.detail"));
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto on = [weak](std::function<void(TRVHealthGoalViewController&)> step) {
    return [weak, step](UIControl&) {
      if (auto self = std::dynamic_pointer_cast<TRVHealthGoalViewController>(weak.lock())) step(*self);
    };
  };
  const char* levels[] = {"ACTIVITY_LEVEL_LIGHTLY", "ACTIVITY_LEVEL_MODERATELY", "ACTIVITY_LEVEL_HIGHLY"};
  for (std::size_t i = 0; i < 3; ++i) {
    // The buttons start at 20, 132 and 244 and are 108 wide, which leaves 4 between them. There
    // are always three, however many levels were worked out, so selectActivityLevel() has to check
    // the index.
    auto segment = TRVPageButton(health(levels[i]), {20 + 112.0 * static_cast<double>(i), 70, 108, 36},
                                 ("setup.goal.level." + std::to_string(i)).c_str());
    segment->addTarget(this, on([i](TRVHealthGoalViewController& page) { page.selectActivityLevel(i); }),
                       UIControlEventTouchUpInside);
    contentView().addSubview(segment);
  }
  auto minus = TRVPageButton("-", {32, 150, 41, 41}, "setup.goal.minus");
  minus->addTarget(this, on([](TRVHealthGoalViewController& page) { page.decrement(); }), UIControlEventTouchUpInside);
  contentView().addSubview(minus);
  goalLabel_ = TRVPageLabel("", {80, 140, 215, 60}, "setup.goal.value");
  contentView().addSubview(goalLabel_);
  auto plus = TRVPageButton("+", {302, 150, 41, 41}, "setup.goal.plus");
  plus->addTarget(this, on([](TRVHealthGoalViewController& page) { page.increment(); }), UIControlEventTouchUpInside);
  contentView().addSubview(plus);
  continue_ = TRVPageButton(health("SET_MOVE_GOAL"), {20, 300, 335, 44}, "setup.goal.continue");
  continue_->addTarget(this, on([](TRVHealthGoalViewController& page) { page.tappedContinue(); }),
                       UIControlEventTouchUpInside);
  contentView().addSubview(continue_);
  // The goal was already set in the constructor, before there was a label to show it.
  updateLabel();
}

// The first level is selected from the start. With an empty list the goal keeps the value it had.
void TRVHealthGoalViewController::setActivityLevels(std::vector<double> levels) {
  levels_ = std::move(levels);
  if (!levels_.empty()) applyLevel(levels_.front());
}

void TRVHealthGoalViewController::selectActivityLevel(std::size_t index) {
  // A button without a matching level leaves the goal as it is and writes a log line, so the list
  // is never read past its end.
  if (index >= levels_.size()) {
    mgb_setup_log().log("No move goal for activity level %@; the goal stays %@", std::to_string(index),
                        std::to_string(static_cast<long>(value_)));
    return;
  }
  applyLevel(levels_[index]);
}

void TRVHealthGoalViewController::applyLevel(double level) {
  // Rounded first and limited second, so the result cannot leave the allowed range: 412.6 becomes
  // 413 if that lies within the limits.
  value_ = std::clamp(TRVRoundMoveGoal(level), platform::health::kFIMinimumMoveGoal, platform::health::kFIMaximumMoveGoal);
  updateLabel();
}

// A step that would pass the maximum stops on it, so from half a step below, the goal moves just
// that half. Stepping down from there starts at the maximum, and the goal need not return to its
// earlier value.
void TRVHealthGoalViewController::increment() {
  value_ = std::min(value_ + platform::health::kFIMoveGoalIncrement, platform::health::kFIMaximumMoveGoal);
  updateLabel();
}

void TRVHealthGoalViewController::decrement() {
  value_ = std::max(value_ - platform::health::kFIMoveGoalIncrement, platform::health::kFIMinimumMoveGoal);
  updateLabel();
}

// The constructor gets here before viewDidLoad() has made the label, hence the test. The value is
// stored either way.
void TRVHealthGoalViewController::updateLabel() {
  if (goalLabel_) goalLabel_->setText(std::to_string(static_cast<long>(value_)));
}

// Saves the goal under a new attempt number and starts the timer that competes with the answer.
// The button is disabled for the save, and finish() does not enable it again: after a failure, the
// alert's OK is the way on.
void TRVHealthGoalViewController::tappedContinue() {
  if (busy_ || done_) return;
  busy_ = true;
  if (continue_) continue_->setEnabled(false);
  const std::uint64_t attempt = ++attempt_;
  mgb_setup_log().log("Saving the move goal %{public}@", std::to_string(static_cast<long>(value_)));
  std::weak_ptr<UIViewController> weak = weak_from_this();
  store_->saveMoveGoal(value_, [weak, attempt](const std::optional<platform::Error>& error) {
    TRVOnMainQueue<TRVHealthGoalViewController>(
        weak, [attempt, error](TRVHealthGoalViewController& page) { page.saveAnswered(attempt, error); });
  });
  platform::dispatch::Queue::main()->after(kTRVHealthWait, [weak, attempt] {
    auto page = std::dynamic_pointer_cast<TRVHealthGoalViewController>(weak.lock());
    // finish() makes these checks as well, but without them here every save that had been answered
    // would still log a timeout.
    if (!page || attempt != page->attempt_ || !page->busy_) return;
    healthLog().log(platform::log::Level::Fault, "Saving weekly goal timed out");
    page->finish(attempt, std::string("The move goal could not be saved in time."));
  });
}

void TRVHealthGoalViewController::saveAnswered(std::uint64_t attempt, const std::optional<platform::Error>& error) {
  finish(attempt, error ? std::optional<std::string>(error->description()) : std::nullopt);
}

// Takes the first answer for the current attempt and ignores the rest, as on the profile page. On
// success the flow goes on at once; on failure it waits for the alert's OK.
void TRVHealthGoalViewController::finish(std::uint64_t attempt, const std::optional<std::string>& failure) {
  if (attempt != attempt_ || !busy_ || done_) return;
  busy_ = false;
  // Set after a failed save too, because the flow goes on in both cases.
  platform::health::FISetNeedsActivityRingExplanation(true);
  if (!failure) {
    done_ = true;
    reportDone();
    return;
  }
  healthLog().log(platform::log::Level::Error, "Saving the move goal failed: %@", *failure);
  std::weak_ptr<UIViewController> weak = weak_from_this();
  presentSaveFailure(*this, "MOVE_GOAL_NOT_SAVED", *failure, [weak] {
    auto page = std::dynamic_pointer_cast<TRVHealthGoalViewController>(weak.lock());
    if (!page || page->done_) return;
    // Marked done before the flow is told, so a call that comes back into this page during the
    // report does nothing.
    page->done_ = true;
    page->reportDone();
  });
}

// The names must match the strings the pages pass to reportDone(), which is how the profile and
// goal pages are asked for. The offer page alone is registered with a needsToRun test; the other
// two follow from the page before them.
void TRVRegisterHealthPages() {
  TRVRegisterGuidrelClass<TRVHealthChoiceViewController>(
      "TRVHealthChoiceViewController", TRVGuidrelTraitsOfFlowRegistry(&TRVHealthChoiceViewController::needsToRun));
  TRVRegisterGuidrelClass<TRVHealthStatsViewController>("TRVHealthStatsViewController");
  TRVRegisterGuidrelClass<TRVHealthGoalViewController>("TRVHealthGoalViewController");
}

}  // namespace vazuda
