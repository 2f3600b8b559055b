/*
 * Shows five health characteristics as rows, edits them through wheel pickers and writes the
 * changes back to the health store. Values last read sit in stored_, picks in edits_, and
 * heldValue lays the second over the first for both the row texts and the picker positions. Edit
 * sets editing_, without which taps and turned wheels are ignored; Done copies the picks into
 * stored_, starts the write and then clears them, while Cancel clears them and reads again. Store
 * answers are passed to the main queue before they touch the pane. The rest is unit conversion by
 * locale, the wheelchair data question with its information page, and the class registration.
 */
#include "bundles/settings-panes/Vitrello/VitrelloPane.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "bundles/settings-panes/health-common/HPRFChoicePane.h"
#include "platform/base/Files.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthStore.h"
#include "platform/log/Log.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/settings/PSInternational.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UITextView.h"

namespace vitrello {

namespace ps = platform::settings;
namespace ui = platform::ui;
using platform::Dictionary;
using platform::Value;

namespace {

// Whole centimetres with both ends included, so the metric wheel has 275 - 30 + 1 = 246 rows. Row
// 0 is 30 cm; rowsOf, titleOf, positionPicker and picked all count from there.
constexpr std::int64_t kMinimumHeight = 30, kMaximumHeight = 275;
constexpr double kDefaultHeight = 162;                  // centimetres
constexpr double kKilogramsPerPound = 0.45359237, kCentimetresPerInch = 2.54;
constexpr double kDefaultWeightPounds = 159;

const platform::log::Logger& logger() { return platform::log::Logger::get("com.orvek.healthd", "HPRF"); }

struct Row {
  const char* key;
  const char* identifier;
  const char* title;
};
// The order here is the order on screen. Wheelchair use has to stay last, because loadSpecifiers
// puts its footer group just before the last row.
constexpr Row kRows[] = {{kDateOfBirthKey, "BIRTHDATE_ID", "BIRTHDATE"},
                         {kBiologicalSexKey, "BIOLOGICAL_SEX_ID", "BIOLOGICAL_SEX"},
                         {kHeightKey, "HEIGHT_ID", "HEIGHT"},
                         {kWeightKey, "WEIGHT_ID", "WEIGHT"},
                         {kWheelchairUseKey, "WHEELCHAIR_USE_ID", "WHEELCHAIR_USE"}};

// The code doubles as the row number in the sex picker, so row 0 reads as not set. A new code
// needs a case here and a larger count in rowsOf.
std::string sexText(std::int64_t code) {
  switch (code) {
    case 1: return text("FEMALE");
    case 2: return text("MALE");
    case 3: return text("OTHER");
    default: return text("BIOLOGICAL_SEX_NOT_SET");
  }
}

std::string wheelchairText(std::int64_t code) {
  switch (code) {
    case 1: return text("WHEELCHAIR_NO");
    case 2: return text("WHEELCHAIR_YES");
    default: return text("WHEELCHAIR_NOT_SET");
  }
}

// A stored date of birth: "yyyy-mm-dd", or the {year, month, day} record an earlier
// pane wrote; nothing for none or one that is no day.
std::optional<ui::UIDatePickerDay> birthDay(const Value& value) {
  if (auto text = value.asString()) return ui::UIDatePickerDay::fromIsoString(*text);
  const Dictionary* date = value.asDictionary();
  if (!date) return std::nullopt;
  const auto year = date->get("year").asInt64(), month = date->get("month").asInt64(), day = date->get("day").asInt64();
  // A record lacking one of the three numbers counts as no date at all, not as a partly filled
  // one.
  if (!year || !month || !day) return std::nullopt;
  char iso[32];
  // Year 1988, month 4, day 12 becomes "1988-04-12". Going through the same parser as stored
  // strings gives records the same check for impossible days.
  std::snprintf(iso, sizeof iso, "%04lld-%02lld-%02lld", static_cast<long long>(*year), static_cast<long long>(*month),
                static_cast<long long>(*day));
  return ui::UIDatePickerDay::fromIsoString(iso);
}

// "Apr 12, 1988".
std::string birthdayDescription(const ui::UIDatePickerDay& day) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Needs a month from 1 to 12, since it indexes the table directly; callers pass days that
  // birthDay accepted.
  return std::string(kMonths[day.month - 1]) + " " + std::to_string(day.day) + ", " + std::to_string(day.year);
}

// The region of a locale identifier ("en_GB", "en-US", "de_CH@currency=CHF").
std::string regionOf(const std::string& locale) {
  // The part after "@" or "." goes first, so that a separator inside it cannot be mistaken for the
  // one before the region: "de_CH@currency=CHF" is cut to "de_CH" and then yields "CH".
  const std::string base = locale.substr(0, locale.find_first_of("@."));
  const auto at = base.find_last_of("_-");
  // A bare language such as "en" has no region, which forLocale then treats as metric with
  // kilograms.
  if (at == std::string::npos) return "";
  std::string region = base.substr(at + 1);
  // toupper is undefined for negative values other than EOF, hence the step through unsigned char.
  for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return region;
}

}  // namespace

VitrelloUnits VitrelloUnits::forLocale(const std::string& localeIdentifier) {
  const std::string region = regionOf(localeIdentifier);
  // The regions that measure people in feet and pounds; stones where they weigh people so.
  const bool imperial = region == "US" || region == "LR" || region == "MM";
  VitrelloUnits units;
  // Height and weight are decided separately: GB gets centimetres together with stones.
  units.metricHeight = !imperial;
  units.weightUnit = imperial ? "lb" : region == "GB" ? "st" : "kg";
  // Reads weightUnit, so the unit must be set before this line.
  const double perUnit = units.kilogramsPerUnit();
  // The bounds are 1 lb and 1000 lb in whole units. Pounds give 1 to 1000; stones give 0.07 and
  // 71.4, so 0 to 71; kilograms give 0.45 and 453.6, so 0 to 454.
  units.minWeight = std::llround(1 * kKilogramsPerPound / perUnit);
  units.maxWeight = std::llround(1000 * kKilogramsPerPound / perUnit);
  return units;
}

double VitrelloUnits::kilogramsPerUnit() const {
  if (weightUnit == "lb") return kKilogramsPerPound;
  if (weightUnit == "st") return 14 * kKilogramsPerPound;
  return 1;
}

std::string VitrelloUnits::heightText(double centimetres) const {
  if (metricHeight) return std::to_string(std::llround(centimetres)) + " cm";
  // Rounding the total before splitting it keeps the inches within 0 to 11. 182.8 cm is 71.97 in,
  // rounded to 72, and reads "6 ft 0 in" where rounding the remainder alone would give "5 ft 12
  // in".
  const std::int64_t inches = std::llround(centimetres / kCentimetresPerInch);
  return std::to_string(inches / 12) + " ft " + std::to_string(inches % 12) + " in";
}

std::string VitrelloUnits::weightText(std::int64_t amount) const { return std::to_string(amount) + " " + weightUnit; }

std::string text(const std::string& key) { return hprf::bundleText(kBundleIdentifier, key, "Localizable"); }

// The pane.

// The pickers' rows and titles, and a turned wheel, handed to the pane.
class HPRFVitrelloController::Pickers : public ui::UIPickerViewDataSource, public ui::UIPickerViewDelegate {
 public:
  // The pane is held by a plain pointer that its destructor sets to null, so each callback checks
  // it before use and otherwise answers with nothing.
  explicit Pickers(HPRFVitrelloController* pane) : pane_(pane) {}
  long numberOfComponentsInPickerView(ui::UIPickerView& picker) override {
    // Two wheels, feet and inches, exist just for the height picker in a non-metric locale.
    return pane_ && &picker == pane_->heightPicker_.get() && !pane_->units_.metricHeight ? 2 : 1;
  }
  long pickerViewNumberOfRowsInComponent(ui::UIPickerView& picker, long component) override {
    return pane_ ? pane_->rowsOf(picker, component) : 0;
  }
  std::optional<std::string> pickerViewTitleForRow(ui::UIPickerView& picker, long row, long component) override {
    return pane_ ? pane_->titleOf(picker, row, component) : std::string();
  }
  void pickerViewDidSelectRow(ui::UIPickerView& picker, long row, long component) override {
    if (pane_) pane_->picked(picker, row, component);
  }
  HPRFVitrelloController* pane_;
};


// Watch capability and locale are read once, so the rows and units stay fixed for the life of the
// pane. The store is not read yet: updateUserCharacteristics takes a weak pointer to the pane, and
// none can be had before a shared_ptr owns it.
HPRFVitrelloController::HPRFVitrelloController() {
  store_ = platform::health::SMHealthStore::create();
  deviceSupportsWheelchair_ = hprf::activeWatchSupports(kWheelchairCapability);
  units_ = VitrelloUnits::forLocale(ps::PSLocaleSelector::shared().currentLocaleIdentifier());
  setTitle(text("PANE_TITLE"));
  // The block captures the bare pane pointer, so the destructor has to remove this observer by its
  // token.
  foregroundToken_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UIApplicationWillEnterForegroundNotification, nullptr,
      [this](const ui::NSNotification&) { applicationWillEnterForeground(); });
  updateButtons();
}

HPRFVitrelloController::~HPRFVitrelloController() {
  ui::NSNotificationCenter::defaultCenter().removeObserver(foregroundToken_);
  // The source is shared and may outlive the pane; with the pointer cleared, late calls find no
  // pane.
  if (pickerSource_) pickerSource_->pane_ = nullptr;
  if (birthdatePicker_) birthdatePicker_->removeTarget(this, ui::UIControlEventValueChanged);
}

void HPRFVitrelloController::viewDidLoad() {
  PSListController::viewDidLoad();
  makePickers();
}

void HPRFVitrelloController::makePickers() {
  // Both viewDidLoad and togglePicker call this, and the pickers are built once. They must exist
  // before positionPicker, which uses them without a null check.
  if (pickerSource_) return;
  pickerSource_ = std::make_shared<Pickers>(this);
  const ui::UIColor background = ui::UIColor::colorWithWhite(28.0 / 255), lines = ui::UIColor::colorWithWhite(38.0 / 255);
  auto picker = [&](const char* id) {
    auto p = std::make_shared<ui::UIPickerView>();
    p->setDataSource(pickerSource_);
    p->setDelegate(pickerSource_);
    p->setBackgroundColor(background);
    p->setTextColor(ui::UIColor::lightGrayColor());
    p->setSelectionBandColor(lines);
    p->setAccessibilityIdentifier(id);
    return p;
  };
  sexPicker_ = picker("vitrello.picker.sex");
  heightPicker_ = picker("vitrello.picker.height");
  weightPicker_ = picker("vitrello.picker.weight");
  wheelchairPicker_ = picker("vitrello.picker.wheelchair");
  birthdatePicker_ = std::make_shared<ui::UIDatePicker>();
  birthdatePicker_->setAccessibilityIdentifier("vitrello.picker.birthdate");
  birthdatePicker_->setBackgroundColor(background);
  birthdatePicker_->wheels().setBackgroundColor(background);
  birthdatePicker_->wheels().setTextColor(ui::UIColor::lightGrayColor());
  birthdatePicker_->wheels().setSelectionBandColor(lines);
  // From 1 January 150 years back to today.
  const ui::UIDatePickerDay today = ui::UIDatePickerDay::today();
  birthdatePicker_->setMinimumDate(ui::UIDatePickerDay{today.year - 150, 1, 1});
  birthdatePicker_->setMaximumDate(today);
  // Registered with the pane as target, which is what the destructor passes to removeTarget.
  birthdatePicker_->addTarget(this, [this](ui::UIControl&) { birthdatePicked(); }, ui::UIControlEventValueChanged);
}

// Pickers are told apart by address. Row counts must agree with titleOf, positionPicker and
// picked, which share one mapping from row to value.
long HPRFVitrelloController::rowsOf(ui::UIPickerView& picker, long component) const {
  if (&picker == sexPicker_.get()) return 4;
  if (&picker == wheelchairPicker_.get()) return 3;
  if (&picker == heightPicker_.get()) {
    if (units_.metricHeight) return kMaximumHeight - kMinimumHeight + 1;
    // Feet run from 1 to 9, inches from 0 to 11.
    return component == 0 ? 9 : 12;
  }
  // Both ends count: 1 to 1000 lb is 1000 rows, 0 to 71 st is 72.
  if (&picker == weightPicker_.get()) return units_.maxWeight - units_.minWeight + 1;
  return 0;
}

std::string HPRFVitrelloController::titleOf(ui::UIPickerView& picker, long row, long component) const {
  if (&picker == sexPicker_.get()) return sexText(row);
  if (&picker == wheelchairPicker_.get()) return wheelchairText(row);
  if (&picker == heightPicker_.get()) {
    // Row 132 is 162 cm. In the other layout feet start at 1, so row 4 is "5 ft", while inches
    // start at 0, so row 4 is "4 in".
    if (units_.metricHeight) return std::to_string(row + kMinimumHeight) + " cm";
    return component == 0 ? std::to_string(row + 1) + " ft" : std::to_string(row) + " in";
  }
  if (&picker == weightPicker_.get()) return units_.weightText(units_.minWeight + row);
  return "";
}

// A pick wins over the stored value, even when it was picked as not set (0).
Value HPRFVitrelloController::heldValue(const std::string& key) const {
  auto edited = edits_.find(key);
  return edited != edits_.end() ? edited->second : stored_.get(key);
}

// Turns the wheels to the held value or a default and leaves edits_ alone, so opening a picker
// does not count as picking.
void HPRFVitrelloController::positionPicker(const std::string& key) {
  const Value held = heldValue(key);
  // The stored code is the row number, and a missing value falls back to row 0, not set.
  if (key == kBiologicalSexKey) sexPicker_->selectRow(held.int64Value(0), 0);
  if (key == kWheelchairUseKey) wheelchairPicker_->selectRow(held.int64Value(0), 0);
  if (key == kDateOfBirthKey) {
    auto day = birthDay(held);
    birthdatePicker_->setDate(day ? *day : ui::UIDatePickerDay::today().addingYears(-30));
  }
  if (key == kHeightKey) {
    const double stored = held.asDouble().value_or(0);
    // Zero and negative heights count as missing, as does a value that is no number.
    const double cm = stored > 0 ? stored : kDefaultHeight;
    if (units_.metricHeight) {
      // A stored height outside the wheel shows at its nearest end: 300 cm lands on row 245, which
      // is 275 cm.
      heightPicker_->selectRow(std::clamp<std::int64_t>(std::llround(cm), kMinimumHeight, kMaximumHeight) - kMinimumHeight, 0);
    } else {
      // The default of 162 cm is 63.8 in, rounded to 64: 5 ft and 4 in, so row 4 on both wheels.
      const std::int64_t inches = std::llround(cm / kCentimetresPerInch), feet = inches / 12;
      heightPicker_->selectRow(std::clamp<std::int64_t>(feet, 1, 9) - 1, 0);
      heightPicker_->selectRow(std::min<std::int64_t>(inches - 12 * feet, 11), 1);
    }
  }
  if (key == kWeightKey) {
    const double stored = held.asDouble().value_or(0);
    const double kg = stored > 0 ? stored : kDefaultWeightPounds * kKilogramsPerPound;
    // The default 159 lb is 72.12 kg. That gives row 158 in pounds (159 - 1), row 72 in kilograms
    // and, from 11.36 st, row 11 in stones.
    const std::int64_t amount = std::llround(kg / units_.kilogramsPerUnit());
    weightPicker_->selectRow(std::clamp(amount, units_.minWeight, units_.maxWeight) - units_.minWeight, 0);
  }
}

void HPRFVitrelloController::picked(ui::UIPickerView& picker, long row, long component) {
  // Outside editing a turned wheel must leave no pick behind, because viewWillAppear and the
  // foreground reread take a pane that is not editing to have nothing to lose.
  if (!editing_) return;
  std::string key;
  Value value;
  if (&picker == sexPicker_.get()) {
    key = kBiologicalSexKey;
    value = Value(static_cast<std::int64_t>(row));
  } else if (&picker == wheelchairPicker_.get()) {
    key = kWheelchairUseKey;
    // Wheelchair use picked as it is stored is no change: Done does not write it again.
    if (Value(static_cast<std::int64_t>(row)) == stored_.get(key)) {
      // Also drops an earlier pick: with 2 stored, turning to 1 and back to 2 leaves no entry, so
      // toggleEdit does not ask the wheelchair data question either.
      edits_.erase(key);
      reloadSpecifiers();
      return;
    }
    value = Value(static_cast<std::int64_t>(row));
  } else if (&picker == heightPicker_.get()) {
    key = kHeightKey;
    if (units_.metricHeight) {
      value = Value(static_cast<double>(row + kMinimumHeight));
    } else {
      // One turned wheel reports just its own row, so both are read. The extra 12 is there because
      // feet row 0 means 1 ft: rows 4 and 11 give 48 + 12 + 11 = 71 in, stored as 180.34 cm.
      const long inches = 12 * picker.selectedRowInComponent(0) + 12 + picker.selectedRowInComponent(1);
      value = Value(static_cast<double>(inches) * kCentimetresPerInch);
    }
  } else if (&picker == weightPicker_.get()) {
    key = kWeightKey;
    // Kept in kilograms whatever unit is shown. Row 164 in pounds is 165 lb, or about 74.84 kg,
    // which valueText rounds back to 165.
    value = Value(static_cast<double>(units_.minWeight + row) * units_.kilogramsPerUnit());
  } else {
    return;
  }
  (void)component;
  edits_[key] = value;
  // The row's text comes from valueText when it is asked for, so the reload is what brings the
  // pick on screen.
  reloadSpecifiers();
}

void HPRFVitrelloController::birthdatePicked() {
  if (!editing_) return;
  // The pick is held as an ISO string, so on Done it replaces a stored {year, month, day} record
  // with the string form.
  edits_[kDateOfBirthKey] = Value(birthdatePicker_->date().isoString());
  reloadSpecifiers();
}

// openKey_ alone records which picker is open. The returned pointer is borrowed; the pane keeps
// ownership.
ui::UIView* HPRFVitrelloController::openPicker() const {
  if (openKey_ == kDateOfBirthKey) return birthdatePicker_.get();
  if (openKey_ == kBiologicalSexKey) return sexPicker_.get();
  if (openKey_ == kHeightKey) return heightPicker_.get();
  if (openKey_ == kWeightKey) return weightPicker_.get();
  if (openKey_ == kWheelchairUseKey) return wheelchairPicker_.get();
  return nullptr;
}

void HPRFVitrelloController::closePicker() {
  // The view has to be found before openKey_ is cleared, as openPicker looks it up by that key.
  // With nothing open this does nothing.
  if (auto* open = openPicker()) open->removeFromSuperview();
  openKey_.clear();
}

void HPRFVitrelloController::togglePicker(const std::string& key) {
  // Has to be read before closePicker, which clears openKey_. Tapping a different row closes the
  // open picker and goes on to open the new one.
  const bool wasOpen = openKey_ == key;
  closePicker();
  if (wasOpen) return;  // a second tap closes it
  makePickers();
  openKey_ = key;
  positionPicker(key);
  ui::UIView* picker = openPicker();
  if (!picker || !isViewLoaded()) return;
  // Where a keyboard would stand: along the bottom of what the pane shows.
  const ui::CGRect shown = view()->bounds();
  // The frame is in the view's own coordinates, so the bounds origin is added in: with an origin
  // of 100 and a height of 500 the picker starts at 384 and ends at the visible bottom, 600.
  picker->setFrame({{0, shown.origin.y + shown.size.height - 216}, {shown.size.width, 216}});
  // openPicker gives a plain pointer, so shared ownership is recovered here for addSubview. The
  // pane's own reference keeps the picker alive after closePicker removes it from the view.
  view()->addSubview(std::static_pointer_cast<ui::UIView>(picker->shared_from_this()));
}

void HPRFVitrelloController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  table.deselectRowAtIndexPath(path, true);
  if (!row || !editing_) return;
  for (const Row& r : kRows)
    if (row->identifier() == r.identifier) return togglePicker(r.key);
}

// Accepts the same rows under the same condition as the tap handler, so a row that highlights is
// one that opens a picker. Keep the two in step.
bool HPRFVitrelloController::tableViewShouldHighlightRowAtIndexPath(ui::UITableView&, ui::NSIndexPath path) {
  auto row = specifierAtIndexPath(path);
  if (!row || !editing_) return false;
  for (const Row& r : kRows)
    if (row->identifier() == r.identifier) return true;
  return false;
}

void HPRFVitrelloController::viewWillDisappear(bool animated) {
  // Only the picker goes away. editing_ and edits_ stay, so a pane that comes back still has its
  // picks.
  closePicker();
  PSListController::viewWillDisappear(animated);
}

// Builds the buttons from editing_, so it has to run after each change of that flag, as toggleEdit
// and cancel do.
void HPRFVitrelloController::updateButtons() {
  auto edit = std::make_shared<ui::UIBarButtonItem>(text(editing_ ? "DONE_BUTTON" : "EDIT_BUTTON"),
                                                    editing_ ? ui::UIBarButtonItemStyle::Done : ui::UIBarButtonItemStyle::Plain,
                                                    [this](ui::UIBarButtonItem&) { toggleEdit(); });
  edit->accessibilityIdentifier = editing_ ? "vitrello.done" : "vitrello.edit";
  navigationItem().setRightBarButtonItem(edit);
  if (editing_) {
    auto cancelButton = std::make_shared<ui::UIBarButtonItem>(text("CANCEL_BUTTON"), ui::UIBarButtonItemStyle::Plain,
                                                              [this](ui::UIBarButtonItem&) { cancel(); });
    cancelButton->accessibilityIdentifier = "vitrello.cancel";
    navigationItem().setLeftBarButtonItem(cancelButton);
  } else {
    navigationItem().setLeftBarButtonItem(nullptr);
  }
}

void HPRFVitrelloController::updateUserCharacteristics() {
  // Set before the answer arrives, so that loadSpecifiers does not ask a second time while the
  // first read is under way.
  requested_ = true;
  std::weak_ptr<HPRFVitrelloController> weak = std::dynamic_pointer_cast<HPRFVitrelloController>(weak_from_this().lock());
  store_->characteristics([weak](Dictionary characteristics, std::optional<platform::Error> error) {
    if (error) logger().error("[HPRF] Failed to get characteristics: %s", error->description().c_str());
    // The weak pointer is locked inside the main queue block, so the pane's members are touched
    // there and a pane closed meanwhile is just skipped. An answer that comes during editing
    // replaces stored_, but picks still win in heldValue.
    platform::dispatch::Queue::main()->async([weak, characteristics = std::move(characteristics), failed = error.has_value()] {
      auto pane = weak.lock();
      if (!pane) return;
      // A store that cannot be read shows as not set; nothing of it is written back.
      pane->stored_ = failed ? Dictionary{} : characteristics;
      // Cleared after a failed read too, otherwise the rows would stay on the loading text.
      pane->loading_ = false;
      // Rows not built yet need no reload; they will read stored_ when they are.
      if (pane->specifiersLoaded()) pane->reloadSpecifiers();
    });
  });
}

void HPRFVitrelloController::viewWillAppear(bool animated) {
  PSListController::viewWillAppear(animated);
  // Values being edited are kept; a pane that only shows reads the store again.
  if (editing_) return;
  updateUserCharacteristics();
}

void HPRFVitrelloController::applicationWillEnterForeground() {
  if (editing_) return;
  updateUserCharacteristics();
}

void HPRFVitrelloController::requestWheelchairDiagnosticsSubmissionIfNecessary() {
  auto& policy = platform::policy::MCProfileConnection::sharedConnection();
  // Asks when diagnostics are allowed and the wheelchair setting is still unset. Once an answer is
  // kept the second test ends the matter, which makes it safe to call this again after the
  // information page.
  if (policy.effectiveBoolValueForSetting(platform::policy::MCFeatureDiagnosticsSubmissionAllowed) != platform::policy::MCBoolYes ||
      policy.effectiveBoolValueForSetting(platform::policy::MCFeatureWheelchairDataSubmissionAllowed) != platform::policy::MCBoolUnset) {
    return;
  }
  auto alert = ui::UIAlertController::alertControllerWithTitle(text("FEEDBACK_WHEELCHAIR_TITLE"), text("FEEDBACK_WHEELCHAIR_DESCRIPTION"),
                                                               ui::UIAlertControllerStyle::Alert);
  // Makes the handler for one answer. It captures just the flag, so it works even if the pane has
  // gone by the time a button is pressed.
  auto answer = [](bool allowed) {
    return [allowed](ui::UIAlertAction&) {
      (void)platform::policy::MCProfileConnection::sharedConnection().setBoolValue(
          allowed, platform::policy::MCFeatureWheelchairDataSubmissionAllowed);
    };
  };
  alert->addAction(ui::UIAlertAction::actionWithTitle(text("FEEDBACK_WHEELCHAIR_ALLOW"), ui::UIAlertActionStyle::Default, answer(true)));
  // More information, then the question again while it is still unanswered.
  std::weak_ptr<HPRFVitrelloController> weak = std::dynamic_pointer_cast<HPRFVitrelloController>(shared_from_this());
  alert->addAction(ui::UIAlertAction::actionWithTitle(text("FEEDBACK_WHEELCHAIR_MORE_INFO"), ui::UIAlertActionStyle::Default,
                                                      [weak](ui::UIAlertAction&) {
    auto page = std::make_shared<HPRFTextViewController>();
    // This choice leaves the setting unset, so the call after dismissal passes the same checks and
    // shows the question again.
    page->onDismiss = [weak] {
      if (auto pane = weak.lock()) pane->requestWheelchairDiagnosticsSubmissionIfNecessary();
    };
    auto& windows = ui::UIApplication::sharedApplication().windows();
    auto root = windows.empty() ? nullptr : windows.front()->rootViewController();
    if (!root) {
      if (auto pane = weak.lock()) root = pane;
    }
    // The navigation controller gives the page a bar for its Done button, and dismissButtonPressed
    // needs it to dismiss the page.
    if (root) root->presentViewController(std::make_shared<ui::UINavigationController>(page), true);
  }));
  alert->addAction(ui::UIAlertAction::actionWithTitle(text("FEEDBACK_WHEELCHAIR_DENY"), ui::UIAlertActionStyle::Default, answer(false)));
  presentViewController(alert, true);
}

void HPRFTextViewController::viewDidLoad() {
  ui::UIViewController::viewDidLoad();
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  setTitle(text("FEEDBACK_WHEELCHAIR_MORE_INFO_TITLE"));
  createTextView();
  createDismissButton();
}

void HPRFTextViewController::createTextView() {
  // Sized from the current view, which setView below then replaces. That is why the text view gets
  // its own white background.
  auto textView = std::make_shared<ui::UITextView>(view()->bounds());
  textView->editable = false;
  textView->font = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body);
  textView->setText(text("FEEDBACK_WHEELCHAIR_MORE_INFO_DESCRIPTION"));
  textView->setAccessibilityIdentifier("FEEDBACK_WHEELCHAIR_MORE_INFO_DESCRIPTION");
  textView->setBackgroundColor(ui::UIColor::whiteColor());
  setView(textView);
}

void HPRFTextViewController::createDismissButton() {
  // The page holds the button through its navigation item, so a strong pointer in the handler
  // would form a cycle.
  auto self = weak_from_this();
  navigationItem().setRightBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
      text("FEEDBACK_WHEELCHAIR_MORE_INFO_DONE"), ui::UIBarButtonItemStyle::Plain, [self](ui::UIBarButtonItem&) {
        if (auto page = std::dynamic_pointer_cast<HPRFTextViewController>(self.lock())) page->dismissButtonPressed();
      }));
}

void HPRFTextViewController::dismissButtonPressed() {
  auto* navigation = navigationController();
  if (!navigation) return;
  // The completion takes a copy of the callback and so does not depend on the page still existing
  // when the dismissal ends.
  auto done = onDismiss;
  navigation->dismissViewControllerAnimated(true, [done] {
    if (done) done();
  });
}

// Serves both Edit and Done, depending on editing_. On Done the order matters: the wheelchair
// check and the write need edits_ before it is cleared.
void HPRFVitrelloController::toggleEdit() {
  closePicker();
  if (editing_) {
    auto wheelchair = edits_.find(kWheelchairUseKey);
    // Code 2 is yes. picked drops a choice equal to the stored one, so a yes that was already
    // stored does not bring up the question.
    const bool askWheelchair = wheelchair != edits_.end() && wheelchair->second.int64Value(0) == 2;
    // The picks show until the store's answer after the write replaces them.
    for (const auto& [key, value] : edits_) stored_.set(key, value);
    // Copies edits_ for its store callback, so clearing the picks on the next line does not affect
    // the write.
    writeEdits();
    edits_.clear();
    if (askWheelchair) requestWheelchairDiagnosticsSubmissionIfNecessary();
  }
  editing_ = !editing_;
  updateButtons();
  reloadSpecifiers();
}

void HPRFVitrelloController::cancel() {
  closePicker();
  edits_.clear();
  editing_ = false;
  // The rows show the old stored_ at once through the reload below and are refreshed when this
  // read answers.
  updateUserCharacteristics();
  updateButtons();
  reloadSpecifiers();
}

// Reads, merges and writes through nested callbacks. They hold the store strongly, so closing the
// pane does not stop the write, and the pane weakly, since it is needed just for the reread.
void HPRFVitrelloController::writeEdits() {
  if (edits_.empty()) return;
  std::weak_ptr<HPRFVitrelloController> weak = std::dynamic_pointer_cast<HPRFVitrelloController>(weak_from_this().lock());
  auto store = store_;
  // Over what the store holds now: a store that cannot be read is not written over.
  store->characteristics([weak, store, edits = edits_](Dictionary current, std::optional<platform::Error> error) {
    // Runs after a failed read, after a merge that changed nothing and after the write, so the
    // rows end on what the store holds.
    auto reread = [weak] {
      platform::dispatch::Queue::main()->async([weak] {
        // If Edit was pressed again before the answer, the reread is skipped and the rows go on
        // from stored_, which already includes the last picks.
        if (auto pane = weak.lock(); pane && !pane->editing_) pane->updateUserCharacteristics();
      });
    };
    if (error) {
      logger().error("_setCharacteristics: the store cannot be read, nothing was written: %s", error->description().c_str());
      return reread();
    }
    Dictionary merged = current;
    for (const auto& [key, value] : edits) {
      // Skipping the key leaves the weight already in the store. Row 0 in kilograms or stones
      // yields such a 0.
      if (key == kWeightKey && value.asDouble().value_or(0) <= 0) continue;  // no weight of 0
      merged.set(key, value);
    }
    // Picks equal to what the store holds cause no write.
    if (merged == current) return reread();
    // Every characteristic in one call, which the store keeps in one statement: a kill at
    // any point leaves them all old or all new. Tests stop at either side of the call.
    if (platform::files::testing::killPointsAvailable()) platform::files::testing::killPoint("vitrello:writing");
    store->setCharacteristics(merged, [reread](std::optional<platform::Error> failed) {
      // A failed write is logged, and the reread then replaces the picks on screen with the stored
      // values.
      if (failed) logger().error("_setCharacteristics: error: %s", failed->description().c_str());
      reread();
    });
    if (platform::files::testing::killPointsAvailable()) platform::files::testing::killPoint("vitrello:asked");
  });
}

std::string HPRFVitrelloController::valueText(const std::string& key) const {
  // The first pick ends the loading text for all rows, even if the store has not answered yet.
  if (loading_ && edits_.empty()) return text("LOADING");
  const Value value = heldValue(key);
  if (key == kDateOfBirthKey) {
    auto day = birthDay(value);
    return day ? birthdayDescription(*day) : text("BIRTHDATE_NOT_SET");
  }
  if (key == kBiologicalSexKey) return sexText(value.int64Value(0));
  if (key == kWheelchairUseKey) return wheelchairText(value.int64Value(0));
  if (key == kHeightKey) {
    const double cm = value.asDouble().value_or(0);
    // Tested after rounding, so 0.4 cm reads as not set instead of "0 cm".
    return std::llround(cm) > 0 ? units_.heightText(cm) : text("HEIGHT_NOT_SET");
  }
  // Reached for weight, the one key left. The test is on the rounded amount in the shown unit: 3
  // kg is 0.47 st, which rounds to 0 and reads as not set.
  const std::int64_t amount = std::llround(value.asDouble().value_or(0) / units_.kilogramsPerUnit());
  return amount > 0 ? units_.weightText(amount) : text("WEIGHT_NOT_SET");
}

ps::PSSpecifierArray HPRFVitrelloController::loadSpecifiers() {
  auto self = std::dynamic_pointer_cast<HPRFVitrelloController>(shared_from_this());
  // Rows can be asked for before the pane appears, so the first read starts here if nothing has
  // started it.
  if (!requested_) updateUserCharacteristics();
  std::weak_ptr<HPRFVitrelloController> weak = self;
  ps::PSSpecifierArray rows;
  rows.push_back(ps::PSSpecifier::emptyGroupSpecifier());
  for (const Row& r : kRows) {
    const std::string key = r.key;
    if (key == kWheelchairUseKey && !deviceSupportsWheelchair_) continue;
    auto row = ps::PSSpecifier::preferenceSpecifierNamed(text(r.title), self, "", "", "", ps::PSTitleValueCell);
    row->setIdentifier(r.identifier);
    // The pane keeps its rows, so the getter holds it weakly to avoid a cycle. It is called for
    // the current text, so a reload is enough to show a change.
    row->setGetter([weak, key](const ps::PSSpecifier&) {
      auto pane = weak.lock();
      return pane ? Value(pane->valueText(key)) : Value();
    });
    // Rows open their pickers only while editing.
    row->setProperty(ps::PSEnabledKey, Value(editing_));
    // The enabled flag was fixed when the row was built, which is why toggleEdit and cancel reload
    // the rows after changing editing_.
    rows.push_back(row);
  }
  if (deviceSupportsWheelchair_) {
    auto footer = ps::PSSpecifier::emptyGroupSpecifier();
    footer->setIdentifier("WHEELCHAIR_USE_DESCRIPTION_FOOTER_ID");
    footer->setProperty(ps::PSFooterTextGroupKey, Value(text("WHEELCHAIR_USE_DESCRIPTION_FOOTER")));
    // Places the group just before the last row: with group, four rows and wheelchair use there
    // are 6 entries, and the footer goes in at index 5. Wheelchair use thus becomes the sole row
    // of that group, with the text beneath it.
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(rows.size()) - 1, footer);
  }
  return rows;
}

}  // namespace vitrello

// C linkage keeps the symbol name unmangled, so the entry point can be looked up by name. The
// class is registered under the same name that className returns.
extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  return &registry->registerClass<vitrello::HPRFVitrelloController, platform::ui::UIViewController>("HPRFVitrelloController");
}
