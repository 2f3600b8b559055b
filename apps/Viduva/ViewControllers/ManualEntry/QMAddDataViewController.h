// Entering a sample by hand: the modal add-data screen of a display type, its entry rows
// (items) and the screens for quantities, blood pressure, workouts and category values.
//
// Contract:
// - An item owns its rows, holds one value and tells its delegate (the screen) after every
//   change. A typed text is sanitised as it is typed (QMSanitizeEntryText).
// - Add is enabled only while the values can be saved: a value the validation refuses
//   keeps it disabled; one outside the usual range asks first (an alert to save anyway).
// - A locale change empties the number fields and disables Add until a value is typed
//   again, so nothing is saved from a field the user no longer sees.
// - The screen closes only once the store holds what it wrote. A failed save keeps the
//   screen open with the values as typed and says so in an alert.
// - Everything written carries WasUserEntered; a blood pressure is one correlation of its
//   two samples, a workout is stored with its energy and distance samples in one write.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "apps/Viduva/Models/Data/QMSourceOrderController.h"
#include "apps/Viduva/Models/QMUserActivityManager.h"
#include "platform/health/SMHealthStore.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMUnitPreferenceController.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIPickerView.h"
#include "platform/ui/UITextField.h"

namespace viduva {

class QMAddDataManualEntryItem;

class QMAddDataManualEntryItemDelegate {
 public:
  virtual ~QMAddDataManualEntryItemDelegate() = default;
  virtual void manualEntryItemDidUpdate(QMAddDataManualEntryItem& item) = 0;
};

// A row with a name, a value field and a unit. Type 0 shows text only; 1 whole numbers,
// 2 decimals (both sanitised as typed).
class QMManualDataEntryTableViewCell : public platform::ui::UITableViewCell {
 public:
  QMManualDataEntryTableViewCell(std::string displayName, std::string unitName, int entryType);
  std::string className() const override { return "QMManualDataEntryTableViewCell"; }
  const std::string& value() const { return field_->text(); }
  void setValue(const std::string& v) { field_->setText(v); lastValid_ = v; }
  void setDisplayName(const std::string& name);
  std::string displayName() const;
  std::string unitName() const;
  void setUnitName(const std::string& unit);
  int entryType() const { return entryType_; }
  platform::ui::UITextField& valueField() { return *field_; }
  // What a typed change does: sanitise, then tell.
  void valueFieldChanged();
  void localeDidChange(const std::string& decimalSeparator);
  std::function<void(const std::string&)> onValueChange;
  void layoutSubviews() override;

 private:
  int entryType_;
  std::shared_ptr<platform::ui::UILabel> name_, unit_;
  std::shared_ptr<platform::ui::UITextField> field_;
  std::string lastValid_, separator_ = ".";
};

class QMAddDataManualEntryItem : public std::enable_shared_from_this<QMAddDataManualEntryItem> {
 public:
  virtual ~QMAddDataManualEntryItem() = default;
  const std::string& title() const { return title_; }
  virtual void setTitle(std::string t) { title_ = std::move(t); }
  std::weak_ptr<QMAddDataManualEntryItemDelegate> delegate;
  // Rows are made once, on first use.
  virtual std::vector<std::shared_ptr<platform::ui::UITableViewCell>> tableViewCells() = 0;
  virtual void cellForItemTapped(platform::ui::UITableViewCell&) {}
  // The number the item holds, for the kinds that hold one (none while it holds nothing),
  // and its text as the row shows it.
  virtual std::optional<double> numericValue() const { return std::nullopt; }
  virtual std::string displayedValue() const { return ""; }
  // The picker a user edits the item with, for the kinds edited on one.
  virtual platform::ui::UIPickerView* pickerView() { return nullptr; }
  // Shows a choice the item needs of the user (which instant a repeated hour means); the
  // screen sets it on every item, so no date item is left without one.
  using ChoicePresenter = std::function<void(std::shared_ptr<platform::ui::UIViewController>)>;
  virtual void setChoicePresenter(ChoicePresenter presenter) { presenter_ = std::move(presenter); }

 protected:
  void didUpdateValue() {
    if (auto d = delegate.lock()) d->manualEntryItemDidUpdate(*this);
  }
  std::string title_;
  ChoicePresenter presenter_;
};

// A date and time, never after its maximum; seconds are dropped.
class QMDateManualEntryItem : public QMAddDataManualEntryItem {
 public:
  QMDateManualEntryItem(std::string title, double initial, std::optional<double> maximum);
  double value() const { return date_; }
  void setValue(double date);
  // A wall-clock time of the device's zone, as a picker gives it. In the hour the clocks go
  // back it names two instants: the user is asked which, and the date stays until then.
  void setWallClock(int year, int month, int day, int hour, int minute, const std::string& zone = "");
  std::vector<std::shared_ptr<platform::ui::UITableViewCell>> tableViewCells() override;
  std::function<void()> onChange;  // the range item's coupling

 private:
  void updateCell();
  double date_;
  std::optional<double> maximum_;
  std::shared_ptr<QMManualDataEntryTableViewCell> cell_;
};

// A start and an end: moving one past the other moves the other with it.
class QMDateRangeManualEntryItem : public QMAddDataManualEntryItem {
 public:
  QMDateRangeManualEntryItem(double initial, std::optional<double> maximumEnd);
  double start() const { return start_->value(); }
  double end() const { return end_->value(); }
  void setStart(double d);
  void setEnd(double d);
  QMDateManualEntryItem& startItem() { return *start_; }
  QMDateManualEntryItem& endItem() { return *end_; }
  void setChoicePresenter(ChoicePresenter presenter) override;
  std::vector<std::shared_ptr<platform::ui::UITableViewCell>> tableViewCells() override;

 private:
  std::shared_ptr<QMDateManualEntryItem> start_, end_;
};

class QMNumberManualEntryItem : public QMAddDataManualEntryItem {
 public:
  QMNumberManualEntryItem(std::string title, std::string unit, int entryType);
  std::optional<double> value() const;
  void setValue(std::optional<double> v);
  void setTitle(std::string t) override;
  const std::string& unit() const { return unit_; }
  void setUnit(std::string unit);
  std::vector<std::shared_ptr<platform::ui::UITableViewCell>> tableViewCells() override;
  void cellForItemTapped(platform::ui::UITableViewCell&) override;
  std::optional<double> numericValue() const override { return value(); }
  std::string displayedValue() const override { return cell_ ? cell_->value() : ""; }
  QMManualDataEntryTableViewCell* cell() const { return cell_.get(); }
  // Empties the field without telling (a locale change).
  void clear();

 private:
  std::string unit_;
  int entryType_;
  std::shared_ptr<QMManualDataEntryTableViewCell> cell_;
};

// One row per choice, the chosen one checkmarked.
class QMMultiSelectManualEntryItem : public QMAddDataManualEntryItem {
 public:
  QMMultiSelectManualEntryItem(std::vector<std::string> titles, std::size_t selected, std::string idPrefix);
  std::size_t value() const { return selected_; }
  void select(std::size_t index);
  std::vector<std::shared_ptr<platform::ui::UITableViewCell>> tableViewCells() override;
  void cellForItemTapped(platform::ui::UITableViewCell& cell) override;

 private:
  std::vector<std::string> titles_;
  std::size_t selected_;
  std::string idPrefix_;
  std::vector<std::shared_ptr<platform::ui::UITableViewCell>> cells_;
};

class QMAddDataManualEntrySpinner;
class QMAddDataManualEntrySpinnerDataSource {
 public:
  virtual ~QMAddDataManualEntrySpinnerDataSource() = default;
  virtual long numberOfRowsInManualEntrySpinner(QMAddDataManualEntrySpinner& spinner) = 0;
  virtual std::string manualEntrySpinnerTitleForRow(QMAddDataManualEntrySpinner& spinner, long row) = 0;
};

// One choice of a few, picked on a one-column picker; the row shows the chosen title. It
// holds no value while its row shows nothing (its rows not made yet, or a data source
// that titles the row empty).
// The kinds edited on a picker: one text-only row that shows the choice, and the picker,
// both made once, on first use.
class QMPickerBasedManualEntryItem : public QMAddDataManualEntryItem {
 public:
  void setTitle(std::string t) override;
  std::string displayedValue() const override { return cell_ ? cell_->value() : ""; }
  platform::ui::UIPickerView* pickerView() override;

 protected:
  struct PickerSource : platform::ui::UIPickerViewDataSource, platform::ui::UIPickerViewDelegate {};
  // Makes the row and the picker answered by `source`, unless they exist; true when made now.
  bool makeRows(const std::function<std::shared_ptr<PickerSource>()>& source);
  std::shared_ptr<PickerSource> source_;
  std::shared_ptr<platform::ui::UIPickerView> view_;
  std::shared_ptr<QMManualDataEntryTableViewCell> cell_;
};

class QMAddDataManualEntrySpinner : public QMPickerBasedManualEntryItem {
 public:
  explicit QMAddDataManualEntrySpinner(std::string title);
  std::weak_ptr<QMAddDataManualEntrySpinnerDataSource> dataSource;
  std::optional<long> value() const;
  // Chooses a row; before the rows exist, the row they start on.
  void setValue(long row);
  std::vector<std::shared_ptr<platform::ui::UITableViewCell>> tableViewCells() override;
  std::optional<double> numericValue() const override;

 private:
  class Picker;
  void updateCell();
  long selected_ = 0;
};

// A height in feet and inches on a two-column picker (0–9 feet, 0–11 inches), starting
// at 5 feet 4 inches; its value is a number of feet.
class QMHeightPickerManualEntryItem : public QMPickerBasedManualEntryItem {
 public:
  QMHeightPickerManualEntryItem(std::string feetUnit, std::string inchUnit);
  std::optional<double> value() const;
  std::vector<std::shared_ptr<platform::ui::UITableViewCell>> tableViewCells() override;
  std::optional<double> numericValue() const override { return value(); }

 private:
  class Picker;
  void updateCell();
  std::string feetUnit_, inchUnit_;
};

class QMAddDataViewController : public platform::ui::UITableViewController, public QMAddDataManualEntryItemDelegate {
 public:
  QMAddDataViewController(platform::healthui::SMDisplayType type, std::shared_ptr<QMScreenServices> profile, double initialStartDate);
  std::string className() const override { return "QMAddDataViewController"; }
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

  // What a kind of screen decides.
  virtual long numberOfSections() { return 1; }
  virtual std::vector<std::shared_ptr<QMAddDataManualEntryItem>> manualEntryItemsForSection(long section) = 0;
  virtual std::shared_ptr<QMAddDataManualEntryItem> defaultEditingItem() { return nullptr; }
  // (valid, the out-of-range text when not)
  virtual std::pair<bool, std::string> validateData() { return {true, ""}; }
  virtual std::vector<platform::health::SMSample> generateObjects() = 0;
  virtual void saveObjects(std::function<void(std::optional<platform::Error>)> completion);
  virtual std::map<std::string, std::string> defaultMetadata() const { return {{"WasUserEntered", "1"}}; }
  void manualEntryItemDidUpdate(QMAddDataManualEntryItem&) override {}

  bool savingEnabled() const;
  void setSavingEnabled(bool enabled);
  void addButtonTapped();
  void cancelButtonTapped();
  // The locale changed: number fields are emptied; Add waits for a new value.
  virtual void localeDidChange(const std::string& decimalSeparator);
  void reloadManualEntryItems(bool reloadTable = true);

  const platform::healthui::SMDisplayType& displayType() const { return type_; }
  // The item whose row is titled so (a script picks on its picker), none if no row is.
  std::shared_ptr<QMAddDataManualEntryItem> manualEntryItemTitled(const std::string& title) const;
  bool isSaving() const { return saving_; }
  // The objects the last successful save wrote.
  const std::vector<platform::health::SMSample>& savedObjects() const { return saved_; }
  static std::shared_ptr<QMAddDataViewController> current();

  long numberOfSectionsInTableView(platform::ui::UITableView&) override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;

 protected:
  std::vector<std::shared_ptr<QMNumberManualEntryItem>> numberItems() const;
  void save();
  void close();
  platform::healthui::SMDisplayType type_;
  std::shared_ptr<QMScreenServices> profile_;
  double initialStartDate_;
  std::vector<std::vector<std::shared_ptr<platform::ui::UITableViewCell>>> cells_;
  std::map<platform::ui::NSIndexPath, std::shared_ptr<QMAddDataManualEntryItem>> items_;
  std::shared_ptr<platform::ui::UIBarButtonItem> add_;
  bool saving_ = false;
  std::vector<platform::health::SMSample> saved_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One quantity at a date and time.
class QMDisplayTypeAddDataViewController : public QMAddDataViewController {
 public:
  using QMAddDataViewController::QMAddDataViewController;
  std::string className() const override { return "QMDisplayTypeAddDataViewController"; }
  void viewDidLoad() override;
  std::vector<std::shared_ptr<QMAddDataManualEntryItem>> manualEntryItemsForSection(long) override;
  std::shared_ptr<QMAddDataManualEntryItem> defaultEditingItem() override { return value_; }
  std::pair<bool, std::string> validateData() override;
  std::vector<platform::health::SMSample> generateObjects() override;
  void manualEntryItemDidUpdate(QMAddDataManualEntryItem&) override;
  QMAddDataManualEntryItem& valueItem() { return *value_; }
  QMDateManualEntryItem& dateItem() { return *date_; }

 protected:
  // The value's item: a number field in the preferred unit, titled by the type.
  virtual std::shared_ptr<QMAddDataManualEntryItem> createValueFieldManualEntryItem();
  // When the sample starts and ends (the one date here).
  virtual std::pair<double, double> sampleDates() const { return {date_->value(), date_->value()}; }
  std::optional<double> storedValue() const;  // the typed value in the type's own unit
  void setDefaultValuesIfNecessary();
  void updateManualEntryItemWithCurrentBMI(std::optional<double> bmi);
  std::shared_ptr<QMDateManualEntryItem> date_;
  std::shared_ptr<QMAddDataManualEntryItem> value_;
};

// A systolic and a diastolic pressure at one date, as one correlation of two samples.
class QMBloodPressureAddDataViewController : public QMAddDataViewController {
 public:
  using QMAddDataViewController::QMAddDataViewController;
  std::string className() const override { return "QMBloodPressureAddDataViewController"; }
  void viewDidLoad() override;
  std::vector<std::shared_ptr<QMAddDataManualEntryItem>> manualEntryItemsForSection(long) override;
  std::shared_ptr<QMAddDataManualEntryItem> defaultEditingItem() override { return systolic_; }
  std::pair<bool, std::string> validateData() override;
  std::vector<platform::health::SMSample> generateObjects() override;
  void manualEntryItemDidUpdate(QMAddDataManualEntryItem&) override;

 private:
  std::shared_ptr<QMDateManualEntryItem> date_;
  std::shared_ptr<QMNumberManualEntryItem> systolic_, diastolic_;
};

// A workout of a kind over a range, with its active energy and, for a kind that covers
// one, its distance.
// The energy and distance rows are in the user's units (the distance in the unit of the
// chosen activity's distance type) and follow a change of them at once; the samples are
// stored in kilocalories and metres.
class QMWorkoutAddDataViewController : public QMAddDataViewController, public platform::healthui::SMUnitPreferenceObserver {
 public:
  using QMAddDataViewController::QMAddDataViewController;
  void unitPreferencesDidChange(const std::set<std::string>& changedSampleTypes) override;
  QMNumberManualEntryItem& energyItem() { return *energy_; }
  QMNumberManualEntryItem& distanceItem() { return *distance_; }
  std::string className() const override { return "QMWorkoutAddDataViewController"; }
  void viewDidLoad() override;
  long numberOfSections() override { return 2; }
  std::vector<std::shared_ptr<QMAddDataManualEntryItem>> manualEntryItemsForSection(long) override;
  std::pair<bool, std::string> validateData() override;
  std::vector<platform::health::SMSample> generateObjects() override;
  void saveObjects(std::function<void(std::optional<platform::Error>)> completion) override;
  void manualEntryItemDidUpdate(QMAddDataManualEntryItem&) override;
  std::int64_t activityType() const;
  QMDateRangeManualEntryItem& dateRangeItem() { return *range_; }

 private:
  std::vector<std::int64_t> codes_;
  std::shared_ptr<QMDateRangeManualEntryItem> range_;
  std::shared_ptr<QMMultiSelectManualEntryItem> activity_;
  std::string energyUnit() const;
  std::string unitForDistanceType(const std::optional<std::string>& distanceType) const;
  // An item's number in its unit, brought to `unit`; none without a number.
  static std::optional<double> quantityFromEntryItem(const QMNumberManualEntryItem& item, const std::string& unit);
  void retitleItems();
  std::shared_ptr<QMNumberManualEntryItem> energy_, distance_;
  bool hadDistance_ = true;
};

// One category value (or an event) at a date or over a range.
class QMCategoryAddDataViewController : public QMAddDataViewController {
 public:
  using QMAddDataViewController::QMAddDataViewController;
  std::string className() const override { return "QMCategoryAddDataViewController"; }
  void viewDidLoad() override;
  long numberOfSections() override { return values_ ? 2 : 1; }
  std::vector<std::shared_ptr<QMAddDataManualEntryItem>> manualEntryItemsForSection(long) override;
  std::vector<platform::health::SMSample> generateObjects() override;

 protected:
  std::shared_ptr<QMMultiSelectManualEntryItem> values_;
  std::shared_ptr<QMDateRangeManualEntryItem> range_;
  std::shared_ptr<QMDateManualEntryItem> date_;
};

// The minute today ends on (23:59), the latest most entry dates may be.
double QMLastMinuteOfToday();
// A quantity sample with its metadata.
platform::health::SMSample QMQuantitySample(const std::string& type, double value, const std::string& unit, double start,
                                            double end, std::map<std::string, std::string> metadata);

// The entry screen of a display type, none when it takes no typed values.
std::shared_ptr<QMAddDataViewController> QMAddDataViewControllerForDisplayType(const platform::healthui::SMDisplayType& type,
                                                                               std::shared_ptr<QMScreenServices> profile,
                                                                               double initialStartDate);

}  // namespace viduva
