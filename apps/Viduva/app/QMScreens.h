// The screens of the tabs and the profile as this app has them today: stand-ins that keep
// the other screens' calls (the Today summary, the Viduva Data list of stored types with
// their date ranges, Sources, Medical ID, the profile with the export of all data).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "apps/Viduva/app/QMProfile.h"
#include "apps/Viduva/app/QMSummaryCells.h"
#include "apps/Viduva/app/QMProfileViews.h"
#include "apps/Viduva/app/QMTableViews.h"
#include "apps/Viduva/ViewControllers/MedicalID/QMMedicalIDViewController.h"
#include "apps/Viduva/ViewControllers/Sources/QMSourcesViewController.h"
#include "apps/Viduva/ViewControllers/Today/QMActivityRingTableViewCell.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIDatePicker.h"
#include "platform/ui/UIPickerView.h"
#include "platform/ui/UISegmentedControl.h"
#include "platform/ui/UITextField.h"

namespace viduva {

class QMAppDelegate;

// The summary rows of every stored type, pushed over the Health Data tab by the runner's
// "storedtypes" verb for the charts' steps: a summary row per stored type (its chart, its
// current and secondary values, the first and last date of its samples), following the
// store by push, at the time scope chosen above the rows (week, month or year). Below
// them, in a section of its own, the activity row: the ring cell at the same scope, fed
// by a summary row model of its own over the profile's one activity-summary provider. A
// change of the device's locale marks every row's item (the activity row's too) and
// reloads the rows, each of which then writes its dated texts anew.
class QMStoredTypesViewController : public platform::ui::UITableViewController,
                                   public QMUserActivityResponder,
                                   public QMDateRangeObserver,
                                   public QMSelectedTimeScopeObserver {
 public:
  explicit QMStoredTypesViewController(std::shared_ptr<QMProfile> profile);
  ~QMStoredTypesViewController() override;
  void viewDidLoad() override;
  long numberOfSectionsInTableView(platform::ui::UITableView&) override { return 2; }
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override {
    return p.section == kActivitySection ? QMActivityRingTableViewCell::kPreferredCellHeight
                                         : QMDashboardTableViewCell_Harrel::kHeight;
  }
  static constexpr long kActivitySection = 1;
  // The activity row (made with the view).
  const std::shared_ptr<QMActivityRingTableViewCell>& activityRingCell() const { return activityCell_; }
  std::optional<std::string> tableViewTitleForFooterInSection(platform::ui::UITableView&, long) override;
  // A row opens its type's detail with the interactive chart.
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;
  void dateRangeControllerDidUpdate() override;
  void selectedTimeScopeDidChange(std::int64_t timeScope) override;
  // The rows of the current scope, in order (made as they are first shown).
  std::vector<std::shared_ptr<QMDashboardTableViewCell_Harrel>> summaryCells();
  // Whether every row of the scope has its values and its picture.
  bool chartsSettled();
  static std::shared_ptr<QMStoredTypesViewController> current();

 private:
  struct Row {
    platform::healthui::SMDisplayType displayType;
    std::string rangeText;
  };
  std::vector<Row> rows() const;
  std::shared_ptr<QMDashboardTableViewCell_Harrel> cellFor(const Row& row);
  void rowsChanged();
  // Every row's item is marked, so each row redraws its dated texts once when next shown.
  void localeDidChange();
  std::shared_ptr<QMProfile> profile_;
  std::int32_t localeToken_ = -1;
  std::shared_ptr<platform::ui::UISegmentedControl> scopes_;
  std::shared_ptr<platform::ui::UILabel> ready_;
  std::map<std::pair<long, std::int64_t>, std::shared_ptr<QMDashboardTableViewCell_Harrel>> cells_;
  std::shared_ptr<QMActivityRingTableViewCell> activityCell_;
  std::shared_ptr<QMDashboardChartItem> activityItem_;
};

// The profile: the user's name and the five characteristics (date of birth, sex, blood
// type, skin type, wheelchair use), edited in one pass of edit mode and saved together on
// Done, and the export row.
//
// Contract:
// - Done writes the five characteristics as one record (the store keeps them whole: after
//   any end of the app they are the old ones or the new ones) and the name record; a write
//   that fails puts the rows back to what the store holds and is logged.
// - Cancel puts every row back, skin type and wheelchair use included, and writes nothing.
// - The store is read each time the screen appears; nothing blocks the main thread.
// - The header shows the user's picture and full name (hidden while editing). In edit mode
//   a row opens its picker below the table, the birth date its date picker; an empty birth
//   date takes the proposed one at once, and its clear button empties it. The date shows
//   with the age after it. Edit is disabled in the store demonstration.
// The apps that may read one characteristic, each with a switch written to the store at
// once. The records load without holding the main thread; a list that could not be read
// shows "None" and says so in the log. A write the store refuses turns the switch back.
class QMProfileSharingTableViewController : public platform::ui::UITableViewController {
 public:
  QMProfileSharingTableViewController(std::shared_ptr<QMProfile> profile, std::string characteristicType);
  void viewDidLoad() override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(platform::ui::UITableView&, long) override {
    return std::string("ALLOW TO READ DATA");
  }
  // What switching an app on lets it do, naming the characteristic.
  std::optional<std::string> tableViewTitleForFooterInSection(platform::ui::UITableView&, long) override;
  // The status a switch change writes: reading as switched, sharing kept.
  static std::int64_t statusAfterSwitch(std::int64_t status, bool on);
  bool loaded() const { return loaded_; }
  const std::vector<std::pair<std::string, std::int64_t>>& records() const { return records_; }
  void switchChanged(std::size_t row, bool on);

 private:
  std::shared_ptr<QMProfile> profile_;
  std::string type_;
  std::vector<std::pair<std::string, std::int64_t>> records_;  // sorted by app, case-insensitively
  bool loaded_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

inline constexpr const char* kSMQuelmarNameUserDefaultKey = "QuelmarName";
inline constexpr const char* kSMQuelmarFirstNameUserDefaultKey = "FirstName";
inline constexpr const char* kSMQuelmarLastNameUserDefaultKey = "LastName";

class QMProfileTableViewController : public QMTableViewController,
                                     public platform::ui::UIPickerViewDataSource,
                                     public platform::ui::UIPickerViewDelegate {
 public:
  explicit QMProfileTableViewController(std::shared_ptr<QMProfile> profile);
  std::vector<Factory> tableViewSectionFactories() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void setEditing(bool editing, bool animated) override;
  std::optional<platform::ui::UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(
      platform::ui::UITableView&, platform::ui::NSIndexPath) override {
    return platform::ui::UITableViewCellEditingStyle::None;
  }
  std::function<void(const std::shared_ptr<platform::ui::UIViewController>&)> onExport;

  enum Row : long { FirstName = 0, LastName, Birthdate, Sex, BloodType, SkinType, Wheelchair };
  struct Values {
    std::string birthdate;  // "yyyy-MM-dd", empty when not set
    std::int64_t sex = 0, bloodType = 0, skinType = 0, wheelchair = 0;
    bool operator==(const Values&) const = default;
  };
  const Values& displayValues() const { return display_; }
  const Values& storedValues() const { return stored_; }
  std::string firstName() const { return firstName_; }
  std::string lastName() const { return lastName_; }
  static std::string displayText(Row row, const Values& values);
  // "Apr 12, 1988 (38)": the day, then the whole years from it to `today`.
  static std::string birthdateText(const std::string& isoDay, const platform::ui::UIDatePickerDay& today);
  // What an empty birth date row proposes: the own contact card's birthday when it has a
  // year, month and day between 1850 and today, else 30 years before today.
  static std::string proposedInitialBirthday();
  long characteristicRows() const { return isEditing() ? 7 : 5; }
  // In edit mode the name rows come first, the family name first where the locale puts it so.
  Row identifierForRow(long row) const;
  void cancelButtonTapped();
  // The birth date cell's clear button: no date of birth, the picker closed.
  void didClearBirthdate();
  void birthdateChanged();
  QMProfileHeaderView* headerView() const { return header_.get(); }
  QMProfileTableViewCell* cellForIdentifier(Row row) const;
  // The input open now (a picker), none when closed.
  platform::ui::UIView* openInput() const;
  // The open picker's row with this title becomes the row's value (the runner's "pick").
  bool pickTitle(const std::string& title);
  bool loaded() const { return loaded_; }
  // How many reads of the characteristics have answered (with the record or an error), and
  // how many Done saves have ended (written, refused or not written).
  int fetchesAnswered() const { return fetchesAnswered_; }
  int savesFinished() const { return savesFinished_; }
  static std::shared_ptr<QMProfileTableViewController> current();

  long numberOfComponentsInPickerView(platform::ui::UIPickerView&) override { return 1; }
  long pickerViewNumberOfRowsInComponent(platform::ui::UIPickerView&, long) override;
  std::optional<std::string> pickerViewTitleForRow(platform::ui::UIPickerView&, long row, long) override;
  void pickerViewDidSelectRow(platform::ui::UIPickerView&, long row, long) override;

  // For the rows' section.
  std::shared_ptr<platform::ui::UITableViewCell> cellFor(long row);
  void selectCharacteristicRow(long row);

 private:
  void fetch();
  void save();
  void refreshRows();
  void saveFinished();
  static Values valuesOf(const platform::Dictionary& record);
  std::shared_ptr<QMProfile> profile_;
  platform::Dictionary storedRecord_;  // the characteristics record as last read, other keys kept
  Values stored_, display_;
  // The rows the user changed since Edit, and the date of birth the field was given then:
  // only they are written, into the record as read at Done.
  std::set<Row> changed_;
  int fetchesAnswered_ = 0, savesFinished_ = 0;
  std::string firstName_, lastName_;
  bool loaded_ = false, isCancelling_ = false;
  void closeInput();
  void updateCells();
  void showInput(platform::ui::UIView& host, const platform::ui::CGRect& frame, std::shared_ptr<platform::ui::UIView> picker,
                 QMProfileTableViewCell* cell);
  void showNamesInCells(const std::string& first, const std::string& last);
  void titleFromHeader();
  std::shared_ptr<platform::ui::UIView> inputHost_;
  std::optional<Row> pickerRow_;
  std::shared_ptr<platform::ui::UIPickerView> picker_;
  std::shared_ptr<platform::ui::UIDatePicker> birthdatePicker_;
  std::shared_ptr<platform::ui::UITextField> firstNameField_, lastNameField_;
  std::shared_ptr<QMProfileHeaderView> header_;
  std::shared_ptr<QMProfileAvatarView> avatar_;
  std::map<Row, std::shared_ptr<QMProfileTableViewCell>> cells_;
  bool familyNameFirst_ = false;
  std::shared_ptr<platform::ui::UIBarButtonItem> cancelItem_, dismissItem_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace viduva
