// The category entry screens with a choice of their own: a menstruation day with whether a
// cycle starts, and a sexual activity with whether protection was used.
//
// Contract:
// - Each writes one category sample at its one date (start and end equal), carrying
//   WasUserEntered; neither validates, so Add is on from the start.
// - Menstruation always writes whether a cycle starts ("1" or "0"); sexual activity writes
//   the protection key only when the user said (a protection left unspecified writes none).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "apps/Viduva/ViewControllers/ManualEntry/QMAddDataViewController.h"

namespace viduva {

inline constexpr const char* kQMMenstrualCycleStartKey = "MenstrualCycleStart";
inline constexpr const char* kQMSexualActivityProtectionUsedKey = "SexualActivityProtectionUsed";

class QMMenstruationAddDataViewController : public QMCategoryAddDataViewController,
                                            public QMAddDataManualEntrySpinnerDataSource {
 public:
  using QMCategoryAddDataViewController::QMCategoryAddDataViewController;
  std::string className() const override { return "QMMenstruationAddDataViewController"; }
  void viewDidLoad() override;
  long numberOfSections() override { return 3; }
  std::vector<std::shared_ptr<QMAddDataManualEntryItem>> manualEntryItemsForSection(long section) override;
  std::map<std::string, std::string> defaultMetadata() const override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long section) override;
  QMAddDataManualEntrySpinner& isStartOfCycleEntryItem() { return *startOfCycle_; }
  long numberOfRowsInManualEntrySpinner(QMAddDataManualEntrySpinner&) override { return 2; }
  std::string manualEntrySpinnerTitleForRow(QMAddDataManualEntrySpinner&, long row) override;

 private:
  std::shared_ptr<QMAddDataManualEntrySpinner> startOfCycle_;
};

class QMSexualActivityAddDataViewController : public QMAddDataViewController {
 public:
  using QMAddDataViewController::QMAddDataViewController;
  std::string className() const override { return "QMSexualActivityAddDataViewController"; }
  void viewDidLoad() override;
  long numberOfSections() override { return 2; }
  std::vector<std::shared_ptr<QMAddDataManualEntryItem>> manualEntryItemsForSection(long section) override;
  std::vector<platform::health::SMSample> generateObjects() override;
  QMDateManualEntryItem& dateEntryItem() { return *date_; }

 private:
  std::shared_ptr<QMDateManualEntryItem> date_;
  std::shared_ptr<QMMultiSelectManualEntryItem> protection_;
};

}  // namespace viduva
