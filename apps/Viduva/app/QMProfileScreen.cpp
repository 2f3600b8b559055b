/*
 * Shows and edits the user's profile, and lists the apps that may read one characteristic. Three
 * copies of the data matter: storedRecord_ is the raw record, stored_ its parsed values, and
 * display_ what the rows show while editing. Picks go into display_ and are noted in changed_;
 * Done merges only those into a freshly read record, and Cancel copies stored_ back. Names take a
 * separate path through the user defaults. Store answers are moved to the main queue and check
 * alive_ before they touch a screen.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <utility>

#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDescriptionView.h"
#include "apps/Viduva/app/QMScreens.h"
#include "platform/health/SMHealthStore.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/contacts/ContactStore.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/health/SMMedicalIDData.h"
#include "platform/log/Log.h"
#include "platform/ui/Bars.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISwitch.h"

namespace viduva {

namespace ui = platform::ui;
namespace health = platform::health;
using platform::Dictionary;
using platform::Value;

namespace {

platform::log::Logger& profileLog() { return platform::log::Logger::get("com.orvek.Viduva", "profile"); }

// Held weakly, so remembering the screen does not keep it alive; current() gives null once it is
// gone.
std::weak_ptr<QMProfileTableViewController>& currentProfile() {
  static std::weak_ptr<QMProfileTableViewController> screen;
  return screen;
}

// The place in each list is the code kept in the store and also the picker's row, with 0 for Not
// Set. "O+" stands at index 7, so picking it saves 7. Reordering a list or inserting into it would
// change the meaning of records already saved.
const std::vector<std::string>& choices(QMProfileTableViewController::Row row) {
  static const std::vector<std::string> sex = {"Not Set", "Female", "Male", "Other"};
  static const std::vector<std::string> blood = {"Not Set", "A+", "A-", "B+", "B-", "AB+", "AB-", "O+", "O-"};
  static const std::vector<std::string> skin = {"Not Set", "Type I", "Type II", "Type III", "Type IV", "Type V", "Type VI"};
  static const std::vector<std::string> wheelchair = {"Not Set", "No", "Yes"};
  static const std::vector<std::string> none;
  switch (row) {
    case QMProfileTableViewController::Sex: return sex;
    case QMProfileTableViewController::BloodType: return blood;
    case QMProfileTableViewController::SkinType: return skin;
    case QMProfileTableViewController::Wheelchair: return wheelchair;
    // Names and date of birth have no fixed choices, so the picker gets zero rows for them.
    default: return none;
  }
}

// Gives a reference, so the same call reads a code and writes it. Rows that carry no code get a
// scratch value, reset to 0 on each call, so a write there reaches no field of v.
std::int64_t& valueOf(QMProfileTableViewController::Values& v, QMProfileTableViewController::Row row) {
  static std::int64_t none = 0;
  switch (row) {
    case QMProfileTableViewController::Sex: return v.sex;
    case QMProfileTableViewController::BloodType: return v.bloodType;
    case QMProfileTableViewController::SkinType: return v.skinType;
    case QMProfileTableViewController::Wheelchair: return v.wheelchair;
    default: return none = 0;
  }
}

// Whole years from a day to another.
std::int64_t yearsBetween(const ui::UIDatePickerDay& from, const ui::UIDatePickerDay& to) {
  std::int64_t years = to.year - from.year;
  // Takes one year off when the anniversary has not come yet. From 15 June 1990 to 14 June 2024
  // the years differ by 34, and the earlier day makes it 33; on 15 June it is 34.
  if (to.month < from.month || (to.month == from.month && to.day < from.day)) --years;
  return years;
}

// The lower bound for both the date picker and a birthday proposed from the contacts.
constexpr ui::UIDatePickerDay kEarliestBirthday{1850, 1, 1};

// Forwards the table's questions to the screen, which holds the cells and the values. The screen
// is held weakly: once it is gone the section has no rows, and a request for a cell still gets a
// plain one, since the table needs a cell.
class QMProfileCharacteristicsSection : public QMTableViewSection {
 public:
  QMProfileCharacteristicsSection(QMTableViewSectionDelegate* delegate, std::size_t index,
                                  std::weak_ptr<QMProfileTableViewController> screen)
      : QMTableViewSection(delegate, index), screen_(std::move(screen)) {}
  long numberOfRows() override {
    auto s = screen_.lock();
    return s ? s->characteristicRows() : 0;
  }
  std::shared_ptr<ui::UITableViewCell> cellForRow(long row, ui::UITableView&) override {
    auto s = screen_.lock();
    return s ? s->cellFor(row) : std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "none");
  }
  void didSelectRow(long row, ui::UITableViewCell*, std::function<void(bool, bool)> completion) override {
    // The completion is answered before the row acts, because acting may push a list or open an
    // input.
    completion(true, true);
    if (auto s = screen_.lock()) s->selectCharacteristicRow(row);
  }
  std::optional<std::string> titleForFooter() override {
    return std::string("With Wheelchair turned on, your wrist device counts pushes in place of steps and offers wheelchair "
                       "workouts.");
  }

 private:
  std::weak_ptr<QMProfileTableViewController> screen_;
};

// The profile's export row.
class QMExportSection : public QMTableViewSection {
 public:
  QMExportSection(QMTableViewSectionDelegate* delegate, std::size_t index, std::function<void()> exportAll)
      : QMTableViewSection(delegate, index), exportAll_(std::move(exportAll)) {}
  long numberOfRows() override { return 1; }
  std::shared_ptr<ui::UITableViewCell> cellForRow(long, ui::UITableView&) override {
    auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "exportButton");
    cell->textLabel()->setText("Export All Health Data");
    return cell;
  }
  void didSelectRow(long, ui::UITableViewCell*, std::function<void(bool, bool)> completion) override {
    completion(true, true);
    // The callback may be empty, in which case the tap does nothing more.
    if (exportAll_) exportAll_();
  }

 private:
  std::function<void()> exportAll_;
};

}  // namespace

QMProfileTableViewController::QMProfileTableViewController(std::shared_ptr<QMProfile> profile)
    : profile_(std::move(profile)) {
  setTitle("Profile");
}

std::shared_ptr<QMProfileTableViewController> QMProfileTableViewController::current() { return currentProfile().lock(); }

// The characteristics must stay the first section: selectCharacteristicRow scrolls to its row in
// section 0. The factories catch the screen weakly, so the sections they make do not keep it
// alive.
std::vector<QMTableViewController::Factory> QMProfileTableViewController::tableViewSectionFactories() {
  std::weak_ptr<QMProfileTableViewController> weak = std::static_pointer_cast<QMProfileTableViewController>(shared_from_this());
  return {[weak](QMTableViewSectionDelegate* delegate, std::size_t index) -> std::unique_ptr<QMTableViewSection> {
            return std::make_unique<QMProfileCharacteristicsSection>(delegate, index, weak);
          },
          [weak](QMTableViewSectionDelegate* delegate, std::size_t index) -> std::unique_ptr<QMTableViewSection> {
            return std::make_unique<QMExportSection>(delegate, index, [weak] {
              auto self = weak.lock();
              // The handler gets a strong pointer, so the screen lives at least until the export
              // call returns.
              if (self && self->onExport) self->onExport(self);
            });
          }};
}

// Builds the header, the seven cells and the inputs, then asks for the name. It needs the screen
// to be owned by a shared_ptr already, as shared_from_this is used here.
void QMProfileTableViewController::viewDidLoad() {
  QMTableViewController::viewDidLoad();
  tableView().allowsSelectionDuringEditing = true;
  currentProfile() = std::static_pointer_cast<QMProfileTableViewController>(shared_from_this());
  familyNameFirst_ = QMLocalePutsFamilyNameFirst();
  // The header: the picture and the full name.
  header_ = std::make_shared<QMProfileHeaderView>();
  avatar_ = std::make_shared<QMProfileAvatarView>();
  header_->setAvatarView(avatar_);
  header_->setFrame({{0, 0}, header_->sizeThatFits({tableView().bounds().size.width, 0})});
  tableView().setTableHeaderView(header_);
  // The cells, made once.
  static const std::map<Row, const char*> kNames = {{FirstName, "First Name"}, {LastName, "Last Name"},
                                                    {Birthdate, "Date of Birth"}, {Sex, "Sex"},
                                                    {BloodType, "Blood Type"}, {SkinType, "Fitzpatrick Skin Type"},
                                                    {Wheelchair, "Wheelchair"}};
  // All seven cells are made even though the name cells appear only while editing. They are kept
  // in cells_ and handed out again on each reload, so typed text stays in its cell.
  for (const auto& [row, name] : kNames) {
    std::shared_ptr<QMProfileTableViewCell> cell;
    if (row == FirstName || row == LastName) {
      cell = std::make_shared<QMProfileEditableTableViewCell>(ui::UITableViewCellStyle::Default, "QMProfileEditableTableViewCell");
    } else {
      cell = std::make_shared<QMProfileTableViewCell>(ui::UITableViewCellStyle::Default, "QMProfileTableViewCell");
      cell->setAccessibilityIdentifier(std::string("profile-row-") + std::to_string(row));
    }
    cell->setDisplayName(name);
    cells_[row] = cell;
  }
  // The name cells' own fields are typed into.
  auto nameField = [this](Row row, const char* id, const char* placeholder) {
    auto& cell = cells_[row];
    // Shares ownership with the cell but points at the field inside it, so the field's pointer
    // keeps the whole cell alive and never deletes the field by itself.
    std::shared_ptr<ui::UITextField> field(cell, &cell->displayValueTextField());
    field->setAccessibilityIdentifier(id);
    field->placeholder = placeholder;
    return field;
  };
  firstNameField_ = nameField(FirstName, "profile-first-name", "First");
  lastNameField_ = nameField(LastName, "profile-last-name", "Last");
  // A characteristic row's picker takes the keyboard's place, in a white view of its own.
  inputHost_ = std::make_shared<ui::UIView>();
  inputHost_->setBackgroundColor(ui::UIColor::whiteColor());
  // The five characteristic cells share this one host view, so only one input can be open at a
  // time; showInput changes what is inside it.
  for (Row row : {Birthdate, Sex, BloodType, SkinType, Wheelchair}) cells_[row]->setInputView(inputHost_);
  cells_[Birthdate]->setClearButtonAction([this] { didClearBirthdate(); });
  cells_[Birthdate]->clearButton().setAccessibilityIdentifier("profile-birthdate-clear");
  birthdatePicker_ = std::make_shared<ui::UIDatePicker>();
  birthdatePicker_->setAccessibilityIdentifier("profile-birthdate-picker");
  birthdatePicker_->setBackgroundColor(ui::UIColor::whiteColor());
  birthdatePicker_->setMinimumDate(kEarliestBirthday);
  birthdatePicker_->setMaximumDate(ui::UIDatePickerDay::today());
  birthdatePicker_->addTarget(this, [this](ui::UIControl&) { birthdateChanged(); }, ui::UIControlEventValueChanged);
  dismissItem_ = std::make_shared<ui::UIBarButtonItem>("Done", ui::UIBarButtonItemStyle::Done, [this](ui::UIBarButtonItem&) {
    if (auto* nav = navigationController()) nav->dismissViewControllerAnimated(true);
  });
  cancelItem_ = std::make_shared<ui::UIBarButtonItem>("Cancel", ui::UIBarButtonItemStyle::Plain,
                                                      [this](ui::UIBarButtonItem&) { cancelButtonTapped(); });
  navigationItem().setLeftBarButtonItem(dismissItem_);
  // The name record, read once; until it answers there is no Edit button.
  std::weak_ptr<bool> alive = alive_;
  // The answer may come late, so the block goes to the main queue and checks the alive token
  // before touching a member; the captured this alone would not show that the screen is gone.
  profile_->userDefaults().valueForKey(kSMQuelmarNameUserDefaultKey, [this, alive](Value v, std::optional<platform::Error>) {
    platform::dispatch::Queue::main()->async([this, alive, v] {
      auto still = alive.lock();
      if (!still || !*still) return;
      // A value that is no dictionary leaves both names as they were.
      if (const Dictionary* d = v.asDictionary()) {
        firstName_ = (*d)[kSMQuelmarFirstNameUserDefaultKey].stringValue();
        lastName_ = (*d)[kSMQuelmarLastNameUserDefaultKey].stringValue();
      }
      showNamesInCells(firstName_, lastName_);
      // Nothing is edited in the store demonstration.
      auto edit = editButtonItem();
      edit->setEnabled(!platform::UserDefaults::shared().copyAppValue("StoreDemoMode", platform::healthui::kSMBehaviorDomain).boolValue());
      // The button appears only now, so editing cannot begin with empty name fields that a save
      // would then write over the real name.
      navigationItem().setRightBarButtonItem(edit);
      header_->setFirstName(firstName_, lastName_);
      titleFromHeader();
      avatar_->setInitials(std::string(firstName_.empty() ? "" : firstName_.substr(0, 1)) +
                           std::string(lastName_.empty() ? "" : lastName_.substr(0, 1)));
      // The header is measured again because the name just set can change its height, and it is
      // handed to the table again with the new frame.
      header_->setFrame({{0, 0}, header_->sizeThatFits({tableView().bounds().size.width, 0})});
      tableView().setTableHeaderView(header_);
    });
  });
}

void QMProfileTableViewController::viewWillAppear(bool animated) {
  QMTableViewController::viewWillAppear(animated);
  // Read on each appearance, so coming back from a sharing list also brings the rows up to date.
  fetch();
}

// Reads the characteristics and refreshes the rows. It can be answered at any moment, also in the
// middle of an edit, and must then not undo what the user has picked.
void QMProfileTableViewController::fetch() {
  std::weak_ptr<bool> alive = alive_;
  profile_->healthStore()->characteristics([this, alive](Dictionary c, std::optional<platform::Error> error) {
    platform::dispatch::Queue::main()->async([this, alive, c, error] {
      auto still = alive.lock();
      if (!still || !*still) return;
      // Counted before the error check, so failed reads count as answered too.
      ++fetchesAnswered_;
      if (error) {
        profileLog().error("The characteristics could not be read: %{public}@", error->description());
        return;  // the rows keep what they showed
      }
      storedRecord_ = c;
      stored_ = valuesOf(c);
      if (!isEditing()) {
        display_ = stored_;
      } else {
        // Answered while the user edits: the rows not touched show what is stored.
        for (Row row : {Sex, BloodType, SkinType, Wheelchair})
          if (!changed_.count(row)) valueOf(display_, row) = valueOf(stored_, row);
        if (!changed_.count(Birthdate)) display_.birthdate = stored_.birthdate;
      }
      loaded_ = true;
      refreshRows();
    });
  });
}

// Codes that the record does not hold become 0, which the rows show as Not Set.
QMProfileTableViewController::Values QMProfileTableViewController::valuesOf(const Dictionary& c) {
  Values v;
  v.birthdate = c[health::kSMCharacteristicDateOfBirth].stringValue();
  v.sex = c[health::kSMCharacteristicBiologicalSex].int64Value(0);
  v.bloodType = c[health::kSMCharacteristicBloodType].int64Value(0);
  v.skinType = c[health::kSMCharacteristicSkinType].int64Value(0);
  v.wheelchair = c[health::kSMCharacteristicWheelchairUse].int64Value(0);
  return v;
}

// Turns a row's value into its text. Blood type 2 gives "A-", and 0 or a code past the end of the
// list gives "Not Set". Skin type differs: a code outside 0 to 6 gives an empty text. The name
// rows give an empty text, as their cells are filled elsewhere.
std::string QMProfileTableViewController::displayText(Row row, const Values& v) {
  auto pick = [&](std::int64_t code, const char* notSet) {
    const auto& list = choices(row);
    return code >= 1 && code < static_cast<std::int64_t>(list.size()) ? list[static_cast<std::size_t>(code)] : std::string(notSet);
  };
  switch (row) {
    case Birthdate: return v.birthdate.empty() ? "Not Set" : birthdateText(v.birthdate, ui::UIDatePickerDay::today());
    case Sex: return pick(v.sex, "Not Set");
    case BloodType: return pick(v.bloodType, "Not Set");
    case SkinType: return v.skinType >= 0 && v.skinType <= 6 ? pick(v.skinType, "Not Set") : "";
    case Wheelchair: return pick(v.wheelchair, "Not Set");
    default: return "";
  }
}

// Writes the day with the age in brackets. The day 1990-06-15 seen on 14 June 2024 becomes "Jun
// 15, 1990 (33)". Text that is no ISO day is shown unchanged.
std::string QMProfileTableViewController::birthdateText(const std::string& isoDay, const ui::UIDatePickerDay& today) {
  auto day = ui::UIDatePickerDay::fromIsoString(isoDay);
  if (!day) return isoDay;
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Months count from 1 and the array from 0, hence the minus one.
  return std::string(kMonths[day->month - 1]) + " " + std::to_string(day->day) + ", " + std::to_string(day->year) + " (" +
         std::to_string(yearsBetween(*day, today)) + ")";
}

// Looks for a birthday on the cards linked to the user's own contact and takes the first usable
// one. Without a store, a card or such a birthday it proposes today's date thirty years back.
std::string QMProfileTableViewController::proposedInitialBirthday() {
  const ui::UIDatePickerDay today = ui::UIDatePickerDay::today();
  if (auto store = platform::contacts::ContactStore::openDefault(); store.ok()) {
    auto me = (*store)->meContact();
    if (!me.ok() || !*me) {
      profileLog().log("Error getting Me card: %{public}@", std::string(me.ok() ? "no card" : me.error().description()));
    } else {
      for (const auto& contact : (*me)->linkedContacts) {
        // A birthday may lack its year, month or day; only a complete one can be proposed.
        if (!contact.birthday || !contact.birthday->year || !contact.birthday->month || !contact.birthday->day) continue;
        const ui::UIDatePickerDay day{static_cast<int>(*contact.birthday->year), static_cast<int>(*contact.birthday->month),
                                      static_cast<int>(*contact.birthday->day)};
        // The date is written as ISO text and parsed again, so parts that form no valid day come
        // back empty and the next card is tried. The result must also lie between 1 January 1850
        // and today.
        auto iso = ui::UIDatePickerDay::fromIsoString(day.isoString());
        if (iso && *iso <= today && *iso >= kEarliestBirthday) return iso->isoString();
      }
    }
  } else {
    profileLog().log("Error getting Me card: %{public}@", store.error().description());
  }
  return today.addingYears(-30).isoString();
}

// Maps a table row to its field. Outside editing the two name rows are hidden, so row 0 is field
// 2, the date of birth. While editing the names take rows 0 and 1 in the locale's order, and from
// row 2 on the row number is the field itself.
QMProfileTableViewController::Row QMProfileTableViewController::identifierForRow(long row) const {
  if (!isEditing()) return static_cast<Row>(row + 2);
  if (row == 0) return familyNameFirst_ ? LastName : FirstName;
  if (row == 1) return familyNameFirst_ ? FirstName : LastName;
  return static_cast<Row>(row);
}

// Null for a field without a cell, so callers test the result.
QMProfileTableViewCell* QMProfileTableViewController::cellForIdentifier(Row row) const {
  auto it = cells_.find(row);
  return it == cells_.end() ? nullptr : it->second.get();
}

ui::UIView* QMProfileTableViewController::openInput() const {
  // With nothing open pickerRow_ is empty and equals no row; picker_ is then null too, because
  // closeInput clears both.
  if (pickerRow_ == Birthdate) return birthdatePicker_.get();
  return picker_.get();
}

// Writes the texts straight into the existing cells instead of reloading the table, so a cell
// whose input is open is left in place while its value follows the picker.
void QMProfileTableViewController::updateCells() {
  for (Row row : {Birthdate, Sex, BloodType, SkinType, Wheelchair})
    if (auto* cell = cellForIdentifier(row)) cell->setDisplayValue(displayText(row, display_));
}

std::shared_ptr<ui::UITableViewCell> QMProfileTableViewController::cellFor(long index) {
  const Row row = identifierForRow(index);
  auto it = cells_.find(row);
  if (it == cells_.end()) return std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "QMProfileTableViewController");
  auto& cell = it->second;
  cell->setEditing(isEditing());
  // Name cells leave here without a text: theirs comes from showNamesInCells and from typing, and
  // display_ holds no names.
  if (row == FirstName || row == LastName) return cell;
  // The arrow shows only outside editing, when a tap pushes the sharing list; while editing the
  // tap opens an input instead.
  cell->accessoryType = isEditing() ? ui::UITableViewCellAccessoryType::None : ui::UITableViewCellAccessoryType::DisclosureIndicator;
  cell->setDisplayValue(displayText(row, display_));
  return cell;
}

void QMProfileTableViewController::refreshRows() {
  // A store answer that arrives before the view is loaded only changes the values; the table reads
  // them when it asks for cells.
  if (isViewLoaded()) tableView().reloadData();
}

// Handles a tap in both modes. Outside editing it pushes the list of apps that may read the
// characteristic. While editing it closes the open input and then opens the tapped row's own: the
// text field, the date picker or the list of choices.
void QMProfileTableViewController::selectCharacteristicRow(long index) {
  const Row row = identifierForRow(index);
  if (!isEditing()) {
    // Indexed by the field's number, so the two name fields need the blank places in front. Row 0
    // is field 2 and gives "DateOfBirth". The order must match the Row enum, here and in the
    // titles below.
    static const char* kTypes[] = {"", "", "DateOfBirth", "BiologicalSex", "BloodType", "FitzpatrickSkinType", "WheelchairUse"};
    static const char* kTitles[] = {"", "", "Date of Birth", "Sex", "Blood Type", "Fitzpatrick Skin Type", "Wheelchair"};
    auto list = std::make_shared<QMProfileSharingTableViewController>(profile_, kTypes[row]);
    list->setTitle(kTitles[row]);
    if (auto* nav = navigationController()) nav->pushViewController(list, true);
    return;
  }
  // Remembered before closeInput, which clears pickerRow_; otherwise the test for a second tap
  // could never match.
  const std::optional<Row> wasOpen = pickerRow_;
  closeInput();
  if (row == FirstName || row == LastName) {
    if (auto* cell = cellForIdentifier(row)) cell->becomeFirstResponder();
    return;
  }
  if (wasOpen == row) return;  // a second tap closes it
  // Must be set before the picker gets its data source, because the row count and the titles are
  // looked up through pickerRow_.
  pickerRow_ = row;
  auto* cell = cellForIdentifier(row);
  if (cell) cell->setShouldUseSelectedColorForDisplayValue(true);
  // The input stands where a keyboard would, over the screen (not scrolled with the rows);
  // the rows make room for it and the tapped one stays in sight.
  ui::UIView* host = navigationController() ? navigationController()->view().get() : view().get();
  // A strip 216 high along the host's bottom edge. In a host 667 high whose bounds start at 0 it
  // begins at 451.
  const ui::CGRect input{{0, host->bounds().origin.y + host->bounds().size.height - 216}, {host->bounds().size.width, 216}};
  ui::UIEdgeInsets inset = tableView().contentInset();
  // The same 216 as the input's height, so the last rows can scroll clear of it. The inset comes
  // before the scroll below, which would otherwise reckon with the full height.
  inset.bottom = 216;
  tableView().setContentInset(inset);
  tableView().layoutIfNeeded();
  tableView().scrollToRowAtIndexPath(ui::NSIndexPath::indexPathForRow(index, 0), ui::UITableViewScrollPosition::None, false);
  if (row == Birthdate) {
    // An empty date of birth takes the proposed one at once.
    if (display_.birthdate.empty()) {
      display_.birthdate = proposedInitialBirthday();
      // The proposal counts as a change, so Done saves it even when the user never moves the
      // picker. Cancel or the clear button drops it.
      changed_.insert(Birthdate);
      updateCells();
    }
    if (auto day = ui::UIDatePickerDay::fromIsoString(display_.birthdate)) birthdatePicker_->setDate(*day);
    if (cell) cell->setShouldDisplayClearButtonDuringEditing(true);
    showInput(*host, input, birthdatePicker_, cell);
    return;
  }
  // A new picker for each opening, as the number of choices depends on the row; the date picker is
  // kept and used again.
  picker_ = std::make_shared<ui::UIPickerView>();
  picker_->setAccessibilityIdentifier("profile-picker");
  picker_->setBackgroundColor(ui::UIColor::whiteColor());
  auto self = std::static_pointer_cast<QMProfileTableViewController>(shared_from_this());
  picker_->setDataSource(self);
  picker_->setDelegate(self);
  // The stored code is the picker's row, so a sex of 2 starts on "Male".
  picker_->selectRow(valueOf(display_, row), 0);
  showInput(*host, input, picker_, cell);
}

// Puts one picker into the shared host and the host over the screen. The earlier picker is taken
// out first, so two never lie on top of each other.
void QMProfileTableViewController::showInput(ui::UIView& host, const ui::CGRect& frame, std::shared_ptr<ui::UIView> picker,
                                             QMProfileTableViewCell* cell) {
  for (auto& old : inputHost_->subviews()) old->removeFromSuperview();
  inputHost_->setFrame(frame);
  // The frame places the host; inside it the picker starts at its own origin.
  picker->setFrame({{0, 0}, frame.size});
  inputHost_->addSubview(std::move(picker));
  host.addSubview(inputHost_);
  // Comes last, when the cell's input view already has its size and content.
  if (cell) cell->becomeFirstResponder();
}

void QMProfileTableViewController::titleFromHeader() {
  // Read back from the header's label and not joined again here, so title and header always show
  // the name in the same form.
  const std::string& name = header_->nameLabel().text();
  setTitle(name.empty() ? "Profile" : name);
}

void QMProfileTableViewController::showNamesInCells(const std::string& first, const std::string& last) {
  cells_[FirstName]->setDisplayValue(first);
  cells_[LastName]->setDisplayValue(last);
}

// Closes whatever is open and can be called when nothing is. It must run before pickerRow_ is set
// for the next row, since it clears it.
void QMProfileTableViewController::closeInput() {
  // The inset is put back only when a picker row was open, as only then was it enlarged; this is
  // why pickerRow_ is cleared last.
  if (pickerRow_ && isViewLoaded()) {
    ui::UIEdgeInsets inset = tableView().contentInset();
    inset.bottom = 0;
    tableView().setContentInset(inset);
  }
  if (picker_) picker_->removeFromSuperview();
  picker_.reset();
  if (birthdatePicker_) birthdatePicker_->removeFromSuperview();
  if (inputHost_) inputHost_->removeFromSuperview();
  // Goes over all the cells, names too, so a name field being typed in also gives up the keyboard.
  for (auto& [row, cell] : cells_) {
    cell->setShouldUseSelectedColorForDisplayValue(false);
    cell->setShouldDisplayClearButtonDuringEditing(false);
    cell->resignFirstResponder();
  }
  pickerRow_.reset();
}

void QMProfileTableViewController::birthdateChanged() {
  // A change reported while cancelling or after editing has ended must not mark the row as
  // changed.
  if (isCancelling_ || !isEditing()) return;
  display_.birthdate = birthdatePicker_->date().isoString();
  changed_.insert(Birthdate);
  updateCells();
}

// An empty date counts as a change, and save then removes the key from the record. The input
// closes as well; tapping the row again proposes a date anew.
void QMProfileTableViewController::didClearBirthdate() {
  display_.birthdate.clear();
  changed_.insert(Birthdate);
  updateCells();
  closeInput();
}

long QMProfileTableViewController::pickerViewNumberOfRowsInComponent(ui::UIPickerView&, long) {
  return pickerRow_ ? static_cast<long>(choices(*pickerRow_).size()) : 0;
}

std::optional<std::string> QMProfileTableViewController::pickerViewTitleForRow(ui::UIPickerView&, long row, long) {
  // The range is checked because pickerRow_ decides the list, and no open row means no titles.
  if (!pickerRow_ || row < 0 || row >= static_cast<long>(choices(*pickerRow_).size())) return std::string();
  return choices(*pickerRow_)[static_cast<std::size_t>(row)];
}

void QMProfileTableViewController::pickerViewDidSelectRow(ui::UIPickerView&, long row, long) {
  if (isCancelling_ || !pickerRow_) return;
  // The picker's row is stored as the code directly, which works because choices keeps its lists
  // in code order.
  valueOf(display_, *pickerRow_) = row;
  changed_.insert(*pickerRow_);
  updateCells();
}

// Picks a value by its text as if the user had done it, and tells whether that worked. For the
// date of birth the text is an ISO day such as 1990-06-15; for the other rows it must equal one of
// the choices exactly.
bool QMProfileTableViewController::pickTitle(const std::string& title) {
  if (pickerRow_ == Birthdate) {
    auto day = ui::UIDatePickerDay::fromIsoString(title);
    if (!day) return false;
    birthdatePicker_->pickDate(*day);
    // False when the picker did not end up on the day asked for.
    return birthdatePicker_->date() == *day;
  }
  if (!picker_ || !pickerRow_) return false;
  const auto& list = choices(*pickerRow_);
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == title) {
      picker_->selectRow(static_cast<long>(i), 0);
      // Called directly after the picker is moved, so that display_, changed_ and the cell's text
      // follow the choice.
      pickerViewDidSelectRow(*picker_, static_cast<long>(i), 0);
      return true;
    }
  return false;
}

// Switches between showing and editing. Leaving edit mode saves unless cancelButtonTapped has set
// isCancelling_ first.
void QMProfileTableViewController::setEditing(bool editing, bool animated) {
  // Without this a repeated call with the same value would clear the noted changes or save a
  // second time.
  if (editing == isEditing()) return;
  QMTableViewController::setEditing(editing, animated);
  if (editing) {
    isCancelling_ = false;
    // Each edit starts with no noted changes; what a cancelled edit left behind goes here.
    changed_.clear();
    navigationItem().setLeftBarButtonItem(cancelItem_);
    // While editing the name stands in its own two rows, so the header hides it and is measured
    // again.
    header_->setNameHidden(true);
    header_->setFrame({{0, 0}, header_->sizeThatFits({tableView().bounds().size.width, 0})});
    tableView().setTableHeaderView(header_);
    refreshRows();
    return;
  }
  // The input closes before the save, and save still finds the picks, since closing touches
  // neither display_ nor changed_.
  closeInput();
  header_->setNameHidden(false);
  navigationItem().setLeftBarButtonItem(dismissItem_);
  if (!isCancelling_) save();
  refreshRows();
}

void QMProfileTableViewController::cancelButtonTapped() {
  // Set before setEditing, which would otherwise save, and before the pickers close, so that a
  // late change from them is ignored.
  isCancelling_ = true;
  // Every row goes back, skin type and wheelchair use too.
  display_ = stored_;
  showNamesInCells(firstName_, lastName_);
  setEditing(false, true);
}

// Starts two independent writes: the name into the user defaults, and the changed characteristics
// into the health store. One can fail while the other succeeds, and each puts back only its own
// part.
void QMProfileTableViewController::save() {
  const std::string first = firstNameField_->text(), last = lastNameField_->text();
  // The new name shows at once; if the write fails, the callback below restores the old one in
  // cells, header and title.
  header_->setFirstName(first, last);
  titleFromHeader();
  std::weak_ptr<bool> alive = alive_;
  const Dictionary name{{kSMQuelmarFirstNameUserDefaultKey, Value(first)}, {kSMQuelmarLastNameUserDefaultKey, Value(last)}};
  profile_->userDefaults().setValue(Value(name), kSMQuelmarNameUserDefaultKey, [this, alive, first, last](std::optional<platform::Error> e) {
    platform::dispatch::Queue::main()->async([this, alive, first, last, e] {
      auto still = alive.lock();
      if (!still || !*still) return;
      if (!e) {
        // The kept names change only after the write has succeeded, so until then they are what a
        // failure or a cancel returns to.
        firstName_ = first;
        lastName_ = last;
        return;
      }
      profileLog().error("Error setting name dictionary. Error: %{public}@", e->description());
      showNamesInCells(firstName_, lastName_);
      header_->setFirstName(firstName_, lastName_);
      titleFromHeader();
    });
  });
  // Takes the set and leaves an empty one, so an edit begun while the store is still answering
  // gathers its own changes.
  const std::set<Row> changed = std::exchange(changed_, {});
  if (changed.empty()) {
    display_ = stored_;
    refreshRows();
    return saveFinished();
  }
  // Only the rows the user changed, merged into the record as the store holds it now: a
  // record never read (a slow or failing store) is not taken for an empty one, and keys
  // others keep stay as they are.
  const Values chosen = display_;
  // Reads, merges, then writes. If the store holds sex 1 and blood type 3 and the user picked only
  // blood type 7, the record written has sex 1 and blood type 7, even if the sex was changed
  // elsewhere since this screen last read it.
  profile_->healthStore()->characteristics([this, alive, changed, chosen](Dictionary fresh, std::optional<platform::Error> error) {
    platform::dispatch::Queue::main()->async([this, alive, changed, chosen, fresh, error] {
      auto still = alive.lock();
      if (!still || !*still) return;
      if (error) {
        profileLog().error("The characteristics could not be read; nothing is saved: %{public}@", error->description());
        // Without a fresh record there is nothing to merge into, so the picks are given up and the
        // rows return to the last values known.
        display_ = stored_;
        refreshRows();
        return saveFinished();
      }
      storedRecord_ = fresh;
      stored_ = valuesOf(fresh);
      loaded_ = true;
      Dictionary record = fresh;
      // A copy of chosen is needed because valueOf takes a changeable reference, and what the
      // lambda has captured is const.
      Values written = stored_, picked = chosen;
      for (Row row : changed) {
        if (row == Birthdate) {
          written.birthdate = chosen.birthdate;
          // A cleared date removes the key; it is not stored as empty text.
          if (chosen.birthdate.empty()) record.erase(health::kSMCharacteristicDateOfBirth);
          else record.set(health::kSMCharacteristicDateOfBirth, Value(chosen.birthdate));
          continue;
        }
        static const std::map<Row, const char*> kKeys = {{Sex, health::kSMCharacteristicBiologicalSex},
                                                         {BloodType, health::kSMCharacteristicBloodType},
                                                         {SkinType, health::kSMCharacteristicSkinType},
                                                         {Wheelchair, health::kSMCharacteristicWheelchairUse}};
        auto key = kKeys.find(row);
        // Rows without a key in the record are passed over and write nothing.
        if (key == kKeys.end()) continue;
        valueOf(written, row) = valueOf(picked, row);
        record.set(key->second, Value(valueOf(picked, row)));
      }
      profile_->healthStore()->setCharacteristics(record, [this, alive, record, written](std::optional<platform::Error> e) {
        platform::dispatch::Queue::main()->async([this, alive, record, written, e] {
          auto still = alive.lock();
          if (!still || !*still) return;
          if (e) {
            // Not kept: the rows show what the store holds, not what was lost.
            profileLog().error("Error setting the characteristics: %{public}@", e->description());
            display_ = stored_;
          } else {
            // The record and its values move on together, and only once the store has confirmed
            // the write.
            storedRecord_ = record;
            stored_ = written;
            // If the user is editing again by now, display_ already belongs to that edit and is
            // left alone.
            if (!isEditing()) display_ = stored_;
            profileLog().log("Saved the characteristics: born %{public}@, sex %lld, blood type %lld, skin type %lld, wheelchair %lld",
                             written.birthdate, static_cast<long long>(written.sex), static_cast<long long>(written.bloodType),
                             static_cast<long long>(written.skinType), static_cast<long long>(written.wheelchair));
          }
          refreshRows();
          saveFinished();
        });
      });
    });
  });
}

// Counts each end of the characteristics' save: nothing changed, read failed, write failed or
// written. The name's write is not counted.
void QMProfileTableViewController::saveFinished() { ++savesFinished_; }

}  // namespace viduva

namespace viduva {

// The type's name is both the key for the authorization records and the one by which the
// description is looked up. The title is set by the caller, and the footer text is made from it.
QMProfileSharingTableViewController::QMProfileSharingTableViewController(std::shared_ptr<QMProfile> profile,
                                                                         std::string characteristicType)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), profile_(std::move(profile)),
      type_(std::move(characteristicType)) {}

// Adds the description if there is one, then asks the store which apps have a status for this
// type. Until the answer comes the table shows its single "None" row.
void QMProfileSharingTableViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  // The characteristic's description under the list, where the health library describes it.
  if (auto type = platform::healthui::SMDisplayTypeController::shared().displayTypeForSampleType(type_);
      type && !QMDisplayTypeDescriptionTextsFor(*type).summary.empty()) {
    auto footer = std::make_shared<QMDisplayTypeDescriptionTableFooterView>(*type);
    const double width = tableView().bounds().size.width;
    footer->setFrame({{0, 0}, footer->sizeThatFits({width, 0})});
    tableView().setTableFooterView(footer);
  }
  // Asked without holding the main thread; the rows come when the store answers.
  std::weak_ptr<bool> alive = alive_;
  profile_->healthStore()->allAuthorizationRecordsForType(
      type_, [this, alive](std::map<std::string, std::int64_t> found, std::optional<platform::Error> error) {
        platform::dispatch::Queue::main()->async([this, alive, found, error] {
          if (!alive.lock() || !*alive.lock()) return;
          if (error) profileLog().error("The apps that may read %{public}@ could not be read: %{public}@", type_, error->description());
          // The map becomes a vector because the table and the switches address the apps by row
          // number.
          records_.assign(found.begin(), found.end());
          // Orders the apps without regard to case. The map's own order would put "Zeta" before
          // "alpha"; this puts "alpha" first.
          std::sort(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
            return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                                [](char x, char y) { return std::tolower(x) < std::tolower(y); });
          });
          loaded_ = true;
          tableView().reloadData();
        });
      });
}

std::optional<std::string> QMProfileSharingTableViewController::tableViewTitleForFooterInSection(ui::UITableView&, long) {
  std::string name = title();
  // Lowered to fit inside the sentence, so "Blood Type" reads "can read your blood type from
  // Viduva."
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "Apps you allow here can read your " + name + " from Viduva.";
}

long QMProfileSharingTableViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  // An empty list still has one row, for the "None" cell that tableViewCellForRowAtIndexPath
  // makes. The two must agree, or that method would look for a record that is not there.
  return records_.empty() ? 1 : static_cast<long>(records_.size());
}

// The statuses form two pairs, 101 with 102 and 103 with 104, and the switch moves only within a
// pair. From 101, off gives 102 and on gives 101 again; from 104, on gives 103. A status outside
// the four is treated like the second pair.
std::int64_t QMProfileSharingTableViewController::statusAfterSwitch(std::int64_t status, bool on) {
  const bool sharing = status == 101 || status == 102;
  return on ? (sharing ? 101 : 103) : (sharing ? 102 : 104);
}

std::shared_ptr<ui::UITableViewCell> QMProfileSharingTableViewController::tableViewCellForRowAtIndexPath(ui::UITableView&,
                                                                                                      ui::NSIndexPath p) {
  auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "source");
  cell->selectionStyle = ui::UITableViewCellSelectionStyle::None;
  if (records_.empty()) {
    cell->textLabel()->setText("None");
    cell->textLabel()->setTextColor(ui::UIColor::lightGrayColor());
    return cell;
  }
  const std::size_t row = static_cast<std::size_t>(p.row);
  cell->textLabel()->setText(platform::health::SMSourceDisplayName(records_[row].first));
  auto toggle = std::make_shared<ui::UISwitch>();
  // On for 101 and 103, the two values that statusAfterSwitch gives for on.
  toggle->setOn(records_[row].second == 101 || records_[row].second == 103);
  toggle->setAccessibilityIdentifier("sharing-" + records_[row].first);
  // The switch remembers its row, not the app, so switchChanged checks the row against the list
  // before using it.
  toggle->addTarget(this, [this, row](ui::UIControl& control) {
    switchChanged(row, static_cast<ui::UISwitch&>(control).isOn());
  }, ui::UIControlEventValueChanged);
  cell->accessoryView = toggle;
  return cell;
}

// Changes the record first and tells the store afterwards, so the switch and the list agree while
// the write is under way. The earlier status is kept for the case that it fails.
void QMProfileSharingTableViewController::switchChanged(std::size_t row, bool on) {
  if (row >= records_.size()) return;
  const std::int64_t before = records_[row].second;
  const std::int64_t status = statusAfterSwitch(before, on);
  records_[row].second = status;
  const std::string app = records_[row].first;
  std::weak_ptr<bool> alive = alive_;
  // Sends the status of this one type for this one app. Success needs no further step, as the
  // record already holds the new status.
  profile_->healthStore()->setAuthorizationStatuses({{type_, status}}, app, [this, alive, row, app, before](std::optional<platform::Error> e) {
    if (!e) return;
    platform::dispatch::Queue::main()->async([this, alive, row, app, before, e] {
      // Logged before the alive check, since it uses only what the block has captured; a failure
      // is noted even when the screen is gone.
      profileLog().error("Error saving sharing state: %{public}@", e->description());
      if (!alive.lock() || !*alive.lock()) return;
      // Not kept: the switch shows what the store holds.
      if (row < records_.size() && records_[row].first == app) records_[row].second = before;
      tableView().reloadData();
    });
  });
  profileLog().log("%{public}@ may %{public}@ read %{public}@ (status %lld)", app, std::string(on ? "now" : "no longer"), type_,
                   static_cast<long long>(status));
}

}  // namespace viduva
