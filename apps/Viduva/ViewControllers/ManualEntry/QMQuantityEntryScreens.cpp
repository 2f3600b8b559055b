/*
 * Specialises quantity entry for blood glucose, height, insulin delivery and UV exposure. The
 * first three extend the display-type screen, replacing its value field or adding rows, and pass
 * extra choices on through defaultMetadata or sampleDates. The UV screen builds on the general
 * screen instead, so it makes its own items, decides when Add is enabled and generates its own
 * sample. Items made on first use are kept, so the accessors, the table rows and the metadata all
 * read the same objects.
 */
#include "apps/Viduva/ViewControllers/ManualEntry/QMQuantityEntryScreens.h"

#include <algorithm>

#include "apps/Viduva/Models/Data/QMManualEntry.h"
#include "platform/base/Value.h"
#include "platform/healthui/SMDateCache.h"

namespace viduva {

namespace ui = platform::ui;
namespace health = platform::health;
using platform::healthui::SMCalendar;

namespace {

// The midnight that ends today: the plain and insulin screens' dates may reach it.
double endOfToday() { return SMCalendar::startOfDay(platform::Date::now().unixTime()) + 86400; }

}  // namespace

// ---- blood glucose

std::shared_ptr<QMAddDataManualEntryItem> QMBloodGlucoseAddDataViewController::createValueFieldManualEntryItem() {
  // Titled by the type's name, with the preferred unit beside the value.
  const std::string unit = profile_->unitController().unitForDisplayType(type_);
  // Entry type 2 accepts decimals and 1 whole numbers only, so the choice depends on the preferred
  // unit as well as the type.
  return std::make_shared<QMNumberManualEntryItem>(type_.displayName, unit, QMAllowsDecimalEntry(type_, unit) ? 2 : 1);
}

QMAddDataManualEntrySpinner& QMBloodGlucoseAddDataViewController::mealTimeEntryItem() {
  // Made on first use, so a caller may ask for the item before the rows are built.
  // shared_from_this needs the screen to be owned by a shared_ptr already, which rules out calling
  // this from a constructor.
  if (!mealTime_) {
    mealTime_ = std::make_shared<QMAddDataManualEntrySpinner>("Meal Time");
    mealTime_->dataSource = std::dynamic_pointer_cast<QMBloodGlucoseAddDataViewController>(shared_from_this());
  }
  return *mealTime_;
}

std::string QMBloodGlucoseAddDataViewController::manualEntrySpinnerTitleForRow(QMAddDataManualEntrySpinner&, long row) {
  static const char* const kTitles[] = {"Unspecified", "Before Meal", "After Meal"};
  // The row number doubles as the stored meal time code, so the order of these titles matters. A
  // row outside 0 to 2 gets an empty title.
  return row >= 0 && row < 3 ? kTitles[row] : "";
}

std::vector<std::shared_ptr<QMAddDataManualEntryItem>> QMBloodGlucoseAddDataViewController::manualEntryItemsForSection(long section) {
  auto items = QMDisplayTypeAddDataViewController::manualEntryItemsForSection(section);
  // Called for its side effect: it makes sure mealTime_ exists before the pointer is added.
  mealTimeEntryItem();
  items.push_back(mealTime_);
  return items;
}

std::map<std::string, std::string> QMBloodGlucoseAddDataViewController::defaultMetadata() const {
  auto metadata = QMDisplayTypeAddDataViewController::defaultMetadata();
  // Being const, this reads mealTime_ directly instead of creating it. A missing item, a spinner
  // without a value and the unspecified code all leave the key out.
  if (mealTime_)
    if (auto code = mealTime_->value(); code && *code != kQMMealTimeUnspecified)
      metadata[kQMBloodGlucoseMealTimeKey] = std::to_string(*code);
  return metadata;
}

// ---- height

std::shared_ptr<QMAddDataManualEntryItem> QMHeightAddDataViewController::createValueFieldManualEntryItem() {
  // Units other than feet keep the ordinary number field, and picker_ is not set on that path.
  if (profile_->unitController().unitForDisplayType(type_) != "ft") return QMDisplayTypeAddDataViewController::createValueFieldManualEntryItem();
  // Picked in feet and inches, saved as a number of feet like any other value in feet.
  picker_ = std::make_shared<QMHeightPickerManualEntryItem>("ft", "in");
  picker_->setTitle("ft");
  return picker_;
}

// ---- insulin delivery

QMDateRangeManualEntryItem& QMInsulinDeliveryAddDataViewController::dateTimeEntryItem() {
  if (!range_) range_ = std::make_shared<QMDateRangeManualEntryItem>(platform::Date::now().unixTime(), endOfToday());
  return *range_;
}

QMAddDataManualEntrySpinner& QMInsulinDeliveryAddDataViewController::deliveryReasonEntryItem() {
  if (!reason_) {
    reason_ = std::make_shared<QMAddDataManualEntrySpinner>("Reason");
    reason_->dataSource = std::dynamic_pointer_cast<QMInsulinDeliveryAddDataViewController>(shared_from_this());
    // Rows count from 0 and reason codes from one higher, so the code less one selects the bolus
    // row as the starting choice.
    reason_->setValue(kQMInsulinDeliveryReasonBolus - 1);
  }
  return *reason_;
}

long QMInsulinDeliveryAddDataViewController::deliveryReason() {
  auto row = deliveryReasonEntryItem().value();
  // Turns the row back into a code, capped at the bolus code. While the spinner holds no value the
  // result is basal.
  return row ? std::min(*row + 1, kQMInsulinDeliveryReasonBolus) : kQMInsulinDeliveryReasonBasal;
}

// Takes a reason code, not a row; deliveryReason applies the opposite shift.
void QMInsulinDeliveryAddDataViewController::setDeliveryReason(long reason) { deliveryReasonEntryItem().setValue(reason - 1); }

std::string QMInsulinDeliveryAddDataViewController::manualEntrySpinnerTitleForRow(QMAddDataManualEntrySpinner&, long row) {
  if (row + 1 == kQMInsulinDeliveryReasonBasal) return "Basal";
  if (row + 1 == kQMInsulinDeliveryReasonBolus) return "Bolus";
  return "";
}

std::vector<std::shared_ptr<QMAddDataManualEntryItem>> QMInsulinDeliveryAddDataViewController::manualEntryItemsForSection(long) {
  // Both calls create their items if needed, so range_ and reason_ are not null in the list below.
  // The range takes the place of the base screen's single date row, and the section number is
  // ignored.
  dateTimeEntryItem();
  deliveryReasonEntryItem();
  return {range_, value_, reason_};
}

std::optional<std::string> QMInsulinDeliveryAddDataViewController::tableViewTitleForFooterInSection(ui::UITableView&, long section) {
  if (section != 0) return std::nullopt;
  return "Basal insulin is delivered steadily through the day; a bolus is taken for a meal or to correct a high "
         "glucose level.";
}

std::map<std::string, std::string> QMInsulinDeliveryAddDataViewController::defaultMetadata() const {
  auto metadata = QMDisplayTypeAddDataViewController::defaultMetadata();
  // The cast is needed because deliveryReason may create the spinner on first use. Unlike the meal
  // time, a reason is written every time.
  metadata[kQMInsulinDeliveryReasonKey] = std::to_string(const_cast<QMInsulinDeliveryAddDataViewController*>(this)->deliveryReason());
  return metadata;
}

// Gives the sample the start and end of the range instead of one date. range_ must exist by now,
// which building the rows ensures.
std::pair<double, double> QMInsulinDeliveryAddDataViewController::sampleDates() const {
  return {range_->start(), range_->end()};
}

// ---- UV exposure

void QMUVExposureAddDataViewController::viewDidLoad() {
  // Whole numbers only, and no unit beside the field; the sample itself is stored in "count".
  value_ = std::make_shared<QMNumberManualEntryItem>("UV Index", "", 1);
  value_->delegate = std::static_pointer_cast<QMUVExposureAddDataViewController>(shared_from_this());
  range_ = std::make_shared<QMDateRangeManualEntryItem>(platform::Date::now().unixTime(), QMLastMinuteOfToday());
  QMAddDataViewController::viewDidLoad();
  // Nothing has been typed yet, so Add stays off until manualEntryItemDidUpdate finds a number.
  setSavingEnabled(false);
}

std::vector<std::shared_ptr<QMAddDataManualEntryItem>> QMUVExposureAddDataViewController::manualEntryItemsForSection(long section) {
  if (section == 0) return {value_};
  return {range_};
}

void QMUVExposureAddDataViewController::manualEntryItemDidUpdate(QMAddDataManualEntryItem&) {
  // Checking saving_ keeps an edit made during a save from enabling Add again and starting a
  // second one.
  setSavingEnabled(!saving_ && value_->value().has_value());
}

std::vector<health::SMSample> QMUVExposureAddDataViewController::generateObjects() {
  auto v = value_->value();
  // Without a number there is nothing to write, so the list is empty.
  if (!v) return {};
  return {QMQuantitySample(type_.sampleType, *v, "count", range_->start(), range_->end(), defaultMetadata())};
}

}  // namespace viduva
