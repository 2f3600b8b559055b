/*
 * Builds the rows of two category entry screens and turns the chosen rows into sample metadata.
 * Each viewDidLoad makes its items before running the base version, because
 * manualEntryItemsForSection hands out those same pointers. The menstruation screen adds its
 * choice by extending defaultMetadata, while the sexual activity screen fills in a whole sample in
 * generateObjects.
 */
#include "apps/Viduva/ViewControllers/ManualEntry/QMCategoryEntryScreens.h"

#include "platform/base/Value.h"

namespace viduva {

namespace ui = platform::ui;
namespace health = platform::health;

// ---- menstruation

void QMMenstruationAddDataViewController::viewDidLoad() {
  startOfCycle_ = std::make_shared<QMAddDataManualEntrySpinner>("Start of Cycle");
  // The item holds its data source weakly, so the screen can own the spinner without an ownership
  // cycle.
  startOfCycle_->dataSource = std::dynamic_pointer_cast<QMMenstruationAddDataViewController>(shared_from_this());
  QMCategoryAddDataViewController::viewDidLoad();
}

std::string QMMenstruationAddDataViewController::manualEntrySpinnerTitleForRow(QMAddDataManualEntrySpinner&, long row) {
  if (row == 1) return "Yes";
  if (row == 0) return "No";
  return "";
}

std::vector<std::shared_ptr<QMAddDataManualEntryItem>> QMMenstruationAddDataViewController::manualEntryItemsForSection(long section) {
  switch (section) {
    // With no values_ the section is empty rather than holding a null item.
    case 0: return values_ ? std::vector<std::shared_ptr<QMAddDataManualEntryItem>>{values_} : std::vector<std::shared_ptr<QMAddDataManualEntryItem>>{};
    case 1: return {startOfCycle_};
    case 2: return {date_};
    default: return {};
  }
}

std::optional<std::string> QMMenstruationAddDataViewController::tableViewTitleForHeaderInSection(ui::UITableView&, long section) {
  if (section == 0) return "Flow";
  return std::nullopt;
}

std::map<std::string, std::string> QMMenstruationAddDataViewController::defaultMetadata() const {
  auto metadata = QMCategoryAddDataViewController::defaultMetadata();
  // Row 1 is "Yes" and writes "1". Row 0, a spinner without a value and a spinner not yet made all
  // write "0".
  metadata[kQMMenstrualCycleStartKey] = startOfCycle_ && startOfCycle_->value() == 1 ? "1" : "0";
  return metadata;
}

// ---- sexual activity

void QMSexualActivityAddDataViewController::viewDidLoad() {
  date_ = std::make_shared<QMDateManualEntryItem>("Date", platform::Date::now().unixTime(), QMLastMinuteOfToday());
  date_->delegate = std::static_pointer_cast<QMSexualActivityAddDataViewController>(shared_from_this());
  protection_ = std::make_shared<QMMultiSelectManualEntryItem>(
      std::vector<std::string>{"Unspecified", "Protection Used", "Protection Not Used"}, 0, "protection");
  QMAddDataViewController::viewDidLoad();
}

std::vector<std::shared_ptr<QMAddDataManualEntryItem>> QMSexualActivityAddDataViewController::manualEntryItemsForSection(long section) {
  if (section == 0) return {protection_};
  return {date_};
}

std::vector<health::SMSample> QMSexualActivityAddDataViewController::generateObjects() {
  health::SMSample s;
  s.uuid = platform::Uuid::random();
  s.type = type_.sampleType;
  s.kind = health::SMSampleKind::Category;
  s.startDate = s.endDate = date_->value();
  s.categoryValue = 0;
  s.metadata = defaultMetadata();
  // The numbers are positions in the title list given in viewDidLoad, so reordering those titles
  // would change what is stored. Position 0 leaves the key out.
  if (protection_->value() == 1) s.metadata[kQMSexualActivityProtectionUsedKey] = "1";
  if (protection_->value() == 2) s.metadata[kQMSexualActivityProtectionUsedKey] = "0";
  return {s};
}

}  // namespace viduva
