// The quantity entry screens that add a little to the plain one: a blood glucose with its
// meal time, a height in feet and inches, an insulin delivery over a range with its reason,
// and a UV index over a range.
//
// Contract:
// - Each writes one quantity sample of its display type's sample type, in the type's own
//   unit, carrying WasUserEntered and what its extra row chose (an unspecified meal time
//   writes no meal-time key).
// - The glucose, height and insulin screens validate as the plain screen does (Add waits for
//   a value the ranges allow); the UV index is any whole number.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "apps/Viduva/ViewControllers/ManualEntry/QMAddDataViewController.h"

namespace viduva {

inline constexpr const char* kQMBloodGlucoseMealTimeKey = "BloodGlucoseMealTime";
inline constexpr const char* kQMInsulinDeliveryReasonKey = "InsulinDeliveryReason";
// The meal-time codes: 0 unspecified (never written), 1 before a meal, 2 after.
inline constexpr long kQMMealTimeUnspecified = 0;
// The insulin delivery reasons: 1 basal, 2 bolus.
inline constexpr long kQMInsulinDeliveryReasonBasal = 1, kQMInsulinDeliveryReasonBolus = 2;

class QMBloodGlucoseAddDataViewController : public QMDisplayTypeAddDataViewController,
                                            public QMAddDataManualEntrySpinnerDataSource {
 public:
  using QMDisplayTypeAddDataViewController::QMDisplayTypeAddDataViewController;
  std::string className() const override { return "QMBloodGlucoseAddDataViewController"; }
  std::vector<std::shared_ptr<QMAddDataManualEntryItem>> manualEntryItemsForSection(long) override;
  std::map<std::string, std::string> defaultMetadata() const override;
  QMAddDataManualEntrySpinner& mealTimeEntryItem();
  long numberOfRowsInManualEntrySpinner(QMAddDataManualEntrySpinner&) override { return 3; }
  std::string manualEntrySpinnerTitleForRow(QMAddDataManualEntrySpinner&, long row) override;

 protected:
  std::shared_ptr<QMAddDataManualEntryItem> createValueFieldManualEntryItem() override;

 private:
  std::shared_ptr<QMAddDataManualEntrySpinner> mealTime_;
};

// With feet preferred the value is picked in feet and inches; otherwise a number field.
class QMHeightAddDataViewController : public QMDisplayTypeAddDataViewController {
 public:
  using QMDisplayTypeAddDataViewController::QMDisplayTypeAddDataViewController;
  std::string className() const override { return "QMHeightAddDataViewController"; }
  // The picker, none unless feet is the preferred unit.
  QMHeightPickerManualEntryItem* heightPickerManualEntryItem() const { return picker_.get(); }

 protected:
  std::shared_ptr<QMAddDataManualEntryItem> createValueFieldManualEntryItem() override;

 private:
  std::shared_ptr<QMHeightPickerManualEntryItem> picker_;
};

class QMInsulinDeliveryAddDataViewController : public QMDisplayTypeAddDataViewController,
                                               public QMAddDataManualEntrySpinnerDataSource {
 public:
  using QMDisplayTypeAddDataViewController::QMDisplayTypeAddDataViewController;
  std::string className() const override { return "QMInsulinDeliveryAddDataViewController"; }
  std::vector<std::shared_ptr<QMAddDataManualEntryItem>> manualEntryItemsForSection(long) override;
  std::map<std::string, std::string> defaultMetadata() const override;
  std::optional<std::string> tableViewTitleForFooterInSection(platform::ui::UITableView&, long section) override;
  QMDateRangeManualEntryItem& dateTimeEntryItem();
  QMAddDataManualEntrySpinner& deliveryReasonEntryItem();
  // The chosen reason (1 or 2; 1 while the spinner shows nothing), and choosing one.
  long deliveryReason();
  void setDeliveryReason(long reason);
  long numberOfRowsInManualEntrySpinner(QMAddDataManualEntrySpinner&) override { return 2; }
  std::string manualEntrySpinnerTitleForRow(QMAddDataManualEntrySpinner&, long row) override;

 protected:
  std::pair<double, double> sampleDates() const override;

 private:
  std::shared_ptr<QMDateRangeManualEntryItem> range_;
  std::shared_ptr<QMAddDataManualEntrySpinner> reason_;
};

class QMUVExposureAddDataViewController : public QMAddDataViewController {
 public:
  using QMAddDataViewController::QMAddDataViewController;
  std::string className() const override { return "QMUVExposureAddDataViewController"; }
  void viewDidLoad() override;
  long numberOfSections() override { return 2; }
  std::vector<std::shared_ptr<QMAddDataManualEntryItem>> manualEntryItemsForSection(long section) override;
  std::shared_ptr<QMAddDataManualEntryItem> defaultEditingItem() override { return value_; }
  std::vector<platform::health::SMSample> generateObjects() override;
  void manualEntryItemDidUpdate(QMAddDataManualEntryItem&) override;
  QMDateRangeManualEntryItem& dateRangeEntryItem() { return *range_; }

 private:
  std::shared_ptr<QMNumberManualEntryItem> value_;
  std::shared_ptr<QMDateRangeManualEntryItem> range_;
};

}  // namespace viduva
