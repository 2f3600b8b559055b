/*
 * Builds the manual entry screens, one per kind of health data, from items that each own their
 * table cells and the value typed or picked in them. A subclass creates its items and then calls
 * the base viewDidLoad, which turns them into sections and rows. A changed item calls
 * manualEntryItemDidUpdate on its delegate, where a screen decides whether Add is enabled. Add
 * runs validateData, asks the user when a value is unusual, and then saves through the health
 * store; the answer comes back to the main queue, which closes the screen or shows the error.
 */
#include "apps/Viduva/ViewControllers/ManualEntry/QMAddDataViewController.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "apps/Viduva/Models/Data/QMManualEntry.h"
#include "apps/Viduva/Models/Data/QMServices.h"
#include "apps/Viduva/ViewControllers/ManualEntry/QMCategoryEntryScreens.h"
#include "apps/Viduva/ViewControllers/ManualEntry/QMQuantityEntryScreens.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMUnit.h"
#include "platform/health/SMWorkoutActivityTypes.h"
#include "platform/log/Log.h"
#include "platform/ui/Bars.h"
#include "platform/ui/UILabel.h"

namespace viduva {

namespace ui = platform::ui;
namespace health = platform::health;
using platform::dispatch::Queue;
using platform::healthui::SMCalendar;
using platform::healthui::SMDisplayType;

namespace {

platform::log::Logger& entryLog() { return platform::log::Logger::get("com.orvek.Viduva", "entry"); }
// The entry screen that loaded last, held weakly so that this does not keep a closed screen alive.
std::weak_ptr<QMAddDataViewController> gCurrent;

std::string dateText(double t) {
  // Floors rather than truncates, so a fractional time before 1970 also falls to the second it
  // lies in. The text is in the device's time zone, such as "05 Jan 2027, 14:30".
  const std::time_t s = static_cast<std::time_t>(std::floor(t));
  std::tm tm{};
  localtime_r(&s, &tm);
  char out[64];
  std::strftime(out, sizeof out, "%d %b %Y, %H:%M", &tm);
  return out;
}

// "entry-Active-Energy": a script names a field without quotes.
std::string fieldIdentifier(std::string name) {
  for (char& c : name)
    if (c == ' ') c = '-';
  return "entry-" + name;
}

std::string numberText(double v) {
  char out[64];
  // Up to ten significant digits without trailing zeros: 80.0 gives "80" and 72.5 gives "72.5".
  // From ten thousand million up the text turns to exponent form, such as "1e+10".
  std::snprintf(out, sizeof out, "%.10g", v);
  return out;
}

}  // namespace

// The latest moment the date items accept: 23:59 on a day of 24 hours. It allows a time later
// today but not tomorrow.
double QMLastMinuteOfToday() { return SMCalendar::startOfDay(platform::Date::now().unixTime()) + 86400 - 60; }

health::SMSample QMQuantitySample(const std::string& type, double value, const std::string& unit, double start, double end,
                                  std::map<std::string, std::string> metadata) {
  health::SMSample s = health::SMSample::quantity(type, value, unit, start, end);
  s.metadata = std::move(metadata);
  return s;
}

// ---- the entry cell

QMManualDataEntryTableViewCell::QMManualDataEntryTableViewCell(std::string displayName, std::string unitName, int entryType)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, ""), entryType_(entryType) {
  name_ = std::make_shared<ui::UILabel>();
  name_->setText(displayName);
  name_->setTextColor(ui::UIColor::grayColor());
  unit_ = std::make_shared<ui::UILabel>();
  unit_->setText(unitName);
  field_ = std::make_shared<ui::UITextField>();
  field_->textAlignment = ui::NSTextAlignment::Right;
  // Entry type 0 shows a value that is set from code, 1 takes whole numbers and 2 takes decimals.
  field_->keyboardType = entryType == 1 ? ui::UIKeyboardType::NumberPad : ui::UIKeyboardType::DecimalPad;
  // A type 0 field lets touches through to the row, and the text comes from the item that owns the
  // cell.
  field_->setUserInteractionEnabled(entryType != 0);
  field_->setAccessibilityIdentifier(fieldIdentifier(displayName));
  field_->addTarget(this, [this](ui::UIControl&) { valueFieldChanged(); }, ui::UIControlEventEditingChanged);
  contentView().addSubview(name_);
  contentView().addSubview(field_);
  contentView().addSubview(unit_);
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
}

std::string QMManualDataEntryTableViewCell::displayName() const { return name_->text(); }

void QMManualDataEntryTableViewCell::setDisplayName(const std::string& name) {
  name_->setText(name);
  // The identifier is made from the name, so it has to change with it; a lookup by the old name
  // finds nothing afterwards.
  field_->setAccessibilityIdentifier(fieldIdentifier(name));
  setNeedsLayout();
}

std::string QMManualDataEntryTableViewCell::unitName() const { return unit_->text(); }

void QMManualDataEntryTableViewCell::setUnitName(const std::string& unit) {
  unit_->setText(unit);
  setNeedsLayout();
}

// Runs on each edit of the field. The sanitiser gets the new text and the last accepted one; an
// empty result for a text that is not empty counts as refused, and the last accepted text goes
// back into the field. A field the user has emptied is accepted as empty.
void QMManualDataEntryTableViewCell::valueFieldChanged() {
  if (entryType_ == 1 || entryType_ == 2) {
    const std::string sane = QMSanitizeEntryText(field_->text(), lastValid_, entryType_ == 1, separator_);
    if (!sane.empty() || field_->text().empty()) lastValid_ = sane;
    field_->setText(lastValid_);
  }
  // Called after the field has been corrected, so listeners hear the accepted text rather than the
  // raw one.
  if (onValueChange) onValueChange(field_->text());
}

// Drops the typed text, which may contain the old separator. lastValid_ has to go too, or the next
// refused edit would bring the old text back. This does not call onValueChange itself.
void QMManualDataEntryTableViewCell::localeDidChange(const std::string& decimalSeparator) {
  separator_ = decimalSeparator;
  field_->setText("");
  lastValid_.clear();
}

void QMManualDataEntryTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const auto b = contentView().bounds();
  const bool hasUnit = !unit_->text().empty();
  // In a content view 375 wide with a unit, the name runs from 15 to 187.5, the field is 187.5 -
  // 15 - 60 - 3 = 109.5 wide, and the unit takes 300 to 360. Without a unit the field gets 172.5.
  // The max calls keep widths from going negative in a very narrow cell.
  const double unitWidth = hasUnit ? 60 : 0;
  name_->setFrame({{15, 10}, {std::max(0.0, b.size.width * 0.5 - 15), b.size.height - 20}});
  field_->setFrame({{b.size.width * 0.5, 10}, {std::max(0.0, b.size.width * 0.5 - 15 - unitWidth - (hasUnit ? 3 : 0)), b.size.height - 20}});
  unit_->setFrame({{b.size.width - 15 - unitWidth, 10}, {unitWidth, b.size.height - 20}});
}

// ---- items

QMDateManualEntryItem::QMDateManualEntryItem(std::string title, double initial, std::optional<double> maximum)
    : date_(0), maximum_(maximum) {
  title_ = std::move(title);
  // The initial date goes through the same rounding and cap as later ones.
  setValue(initial);
}

// Ignores a date that is not finite, drops the seconds (125 becomes 120) and caps the rest at the
// maximum. The cell is updated before the callbacks run, and onChange comes before the delegate,
// so a date range has brought its other end in line by the time this item's own delegate hears.
void QMDateManualEntryItem::setValue(double date) {
  if (!std::isfinite(date)) return;
  date = std::floor(date / 60) * 60;
  if (maximum_ && date > *maximum_) date = *maximum_;
  date_ = date;
  updateCell();
  if (onChange) onChange();
  didUpdateValue();
}

// Sets the date from a clock reading in a zone. A reading that matches no instant leaves the date
// as it was; one that matches several, as when clocks go back, is put to the user on a sheet with
// one action per instant.
void QMDateManualEntryItem::setWallClock(int year, int month, int day, int hour, int minute, const std::string& zone) {
  const auto instants = QMInstantsForWallClock(year, month, day, hour, minute, zone);
  if (instants.empty()) return;
  if (instants.size() == 1 || !presenter_) {
    // Without a screen to ask, the first instant: the user's pick is never dropped.
    setValue(instants.front());
    return;
  }
  auto sheet = ui::UIAlertController::alertControllerWithTitle(std::nullopt, std::nullopt, ui::UIAlertControllerStyle::ActionSheet);
  for (double instant : instants) {
    const std::time_t t = static_cast<std::time_t>(instant);
    std::tm tm{};
    localtime_r(&t, &tm);
    char title[96];
    // The zone's abbreviation at the end is what tells apart two instants with the same clock
    // time.
    std::strftime(title, sizeof title, "%d %B %Y, %H:%M %Z", &tm);
    // The sheet lives no longer than the screen that shows the item: held weakly.
    std::weak_ptr<QMDateManualEntryItem> weak =
        std::static_pointer_cast<QMDateManualEntryItem>(shared_from_this());
    sheet->addAction(ui::UIAlertAction::actionWithTitle(title, ui::UIAlertActionStyle::Default, [weak, instant](ui::UIAlertAction&) {
      if (auto self = weak.lock()) self->setValue(instant);
    }));
  }
  presenter_(sheet);
}

void QMDateManualEntryItem::updateCell() {
  // The item can hold a date before its cell exists; tableViewCells fills the text in when it
  // makes the cell.
  if (cell_) cell_->setValue(dateText(date_));
}

// Makes the cell on first use and returns the same one after that, so reloading the screen's items
// does not lose what the row shows.
std::vector<std::shared_ptr<ui::UITableViewCell>> QMDateManualEntryItem::tableViewCells() {
  if (!cell_) {
    cell_ = std::make_shared<QMManualDataEntryTableViewCell>(title_, "", 0);
    updateCell();
  }
  return {cell_};
}

QMDateRangeManualEntryItem::QMDateRangeManualEntryItem(double initial, std::optional<double> maximumEnd) {
  start_ = std::make_shared<QMDateManualEntryItem>("Starts", initial, maximumEnd);
  end_ = std::make_shared<QMDateManualEntryItem>("Ends", initial, maximumEnd);
  // However a date changes (typed in, or chosen on a sheet), the other follows and the
  // range's screen hears it; the two items live only as long as this one.
  start_->onChange = [this] {
    // Moving the start past the end pulls the end along. That runs the end's own onChange, which
    // finds the two equal and stops, so the callbacks do not loop. Both items share one maximum,
    // so the end can reach any start that was accepted.
    if (start_->value() > end_->value()) end_->setValue(start_->value());
    didUpdateValue();
  };
  end_->onChange = [this] {
    // The mirror case: an end set before the start moves the start back to it.
    if (end_->value() < start_->value()) start_->setValue(end_->value());
    didUpdateValue();
  };
}

void QMDateRangeManualEntryItem::setStart(double d) { start_->setValue(d); }

void QMDateRangeManualEntryItem::setEnd(double d) { end_->setValue(d); }

void QMDateRangeManualEntryItem::setChoicePresenter(ChoicePresenter presenter) {
  // The two inner items get copies, because they present their own sheets; the move into the base
  // comes last, since it leaves the parameter empty.
  start_->setChoicePresenter(presenter);
  end_->setChoicePresenter(presenter);
  QMAddDataManualEntryItem::setChoicePresenter(std::move(presenter));
}

// Gives two rows, the start first. The workout screen's fixed row number for the distance counts
// on these two.
std::vector<std::shared_ptr<ui::UITableViewCell>> QMDateRangeManualEntryItem::tableViewCells() {
  auto cells = start_->tableViewCells();
  auto more = end_->tableViewCells();
  cells.insert(cells.end(), more.begin(), more.end());
  return cells;
}

QMNumberManualEntryItem::QMNumberManualEntryItem(std::string title, std::string unit, int entryType)
    : unit_(std::move(unit)), entryType_(entryType) {
  title_ = std::move(title);
}

// The number lives in the cell's text and nowhere else, so there is none before the cell is made
// or while its text does not read as a number.
std::optional<double> QMNumberManualEntryItem::value() const {
  return cell_ ? QMNumberFromEntryText(cell_->value()) : std::nullopt;
}

// Makes the cell first, as it is the storage. A missing or non-finite number leaves the present
// text alone, but the delegate is told in either case.
void QMNumberManualEntryItem::setValue(std::optional<double> v) {
  tableViewCells();
  if (v && std::isfinite(*v)) cell_->setValue(numberText(*v));
  didUpdateValue();
}

void QMNumberManualEntryItem::setTitle(std::string t) {
  title_ = std::move(t);
  if (cell_) cell_->setDisplayName(title_);
}

// Changes the unit shown and leaves the typed number as it is: 5 beside "km" becomes 5 beside
// "mi", and a conversion that goes by unit() then reads it as miles.
void QMNumberManualEntryItem::setUnit(std::string unit) {
  unit_ = std::move(unit);
  if (cell_) cell_->setUnitName(unit_);
}

void QMNumberManualEntryItem::clear() {
  if (cell_) cell_->localeDidChange(".");
}

std::vector<std::shared_ptr<ui::UITableViewCell>> QMNumberManualEntryItem::tableViewCells() {
  if (!cell_) {
    cell_ = std::make_shared<QMManualDataEntryTableViewCell>(title_, unit_, entryType_);
    cell_->onValueChange = [this](const std::string&) { didUpdateValue(); };
  }
  return {cell_};
}

// A tap anywhere on the row starts editing in its field.
void QMNumberManualEntryItem::cellForItemTapped(ui::UITableViewCell&) {
  if (cell_) cell_->valueField().becomeFirstResponder();
}

// A starting index beyond the titles falls back to the first row.
QMMultiSelectManualEntryItem::QMMultiSelectManualEntryItem(std::vector<std::string> titles, std::size_t selected,
                                                           std::string idPrefix)
    : titles_(std::move(titles)), selected_(selected < titles_.size() ? selected : 0), idPrefix_(std::move(idPrefix)) {}

// Ignores an index out of range. Before the cells exist only the index is kept, and tableViewCells
// sets the checkmark from it later.
void QMMultiSelectManualEntryItem::select(std::size_t index) {
  if (index >= titles_.size()) return;
  selected_ = index;
  for (std::size_t i = 0; i < cells_.size(); ++i)
    cells_[i]->accessoryType = i == selected_ ? ui::UITableViewCellAccessoryType::Checkmark : ui::UITableViewCellAccessoryType::None;
  didUpdateValue();
}

std::vector<std::shared_ptr<ui::UITableViewCell>> QMMultiSelectManualEntryItem::tableViewCells() {
  if (cells_.empty()) {
    for (std::size_t i = 0; i < titles_.size(); ++i) {
      auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "");
      cell->textLabel()->setText(titles_[i]);
      cell->setAccessibilityIdentifier(idPrefix_ + "-" + std::to_string(i));
      cell->accessoryType = i == selected_ ? ui::UITableViewCellAccessoryType::Checkmark : ui::UITableViewCellAccessoryType::None;
      cells_.push_back(cell);
    }
  }
  return cells_;
}

void QMMultiSelectManualEntryItem::cellForItemTapped(ui::UITableViewCell& cell) {
  // Finds the row by the identity of its cell, so it works wherever the screen places the rows; a
  // cell from another item selects nothing.
  for (std::size_t i = 0; i < cells_.size(); ++i)
    if (cells_[i].get() == &cell) return select(i);
}

void QMPickerBasedManualEntryItem::setTitle(std::string t) {
  title_ = std::move(t);
  if (cell_) cell_->setDisplayName(title_);
}

ui::UIPickerView* QMPickerBasedManualEntryItem::pickerView() {
  // The picker is made together with the cell, so asking for it first makes both.
  tableViewCells();
  return view_.get();
}

// Makes the cell, the picker and its data source once. It returns true on that first call alone,
// which tells the subclass to set the starting row then and not to reset the user's choice on
// later calls.
bool QMPickerBasedManualEntryItem::makeRows(const std::function<std::shared_ptr<PickerSource>()>& source) {
  if (cell_) return false;
  cell_ = std::make_shared<QMManualDataEntryTableViewCell>(title_, "", 0);
  // The item owns what answers its picker: the picker holds it weakly, as every data source.
  source_ = source();
  view_ = std::make_shared<ui::UIPickerView>();
  view_->setDataSource(source_);
  view_->setDelegate(source_);
  return true;
}

// Passes the picker's questions on to the spinner's data source. The spinner owns this object
// through source_, which is why a plain reference back to it is enough.
class QMAddDataManualEntrySpinner::Picker : public PickerSource {
 public:
  explicit Picker(QMAddDataManualEntrySpinner& spinner) : spinner_(spinner) {}
  long numberOfComponentsInPickerView(ui::UIPickerView&) override { return 1; }
  long pickerViewNumberOfRowsInComponent(ui::UIPickerView&, long) override {
    auto source = spinner_.dataSource.lock();
    // The data source is held weakly; once it is gone the wheel has no rows and the titles are
    // empty.
    return source ? source->numberOfRowsInManualEntrySpinner(spinner_) : 0;
  }
  std::optional<std::string> pickerViewTitleForRow(ui::UIPickerView&, long row, long) override {
    auto source = spinner_.dataSource.lock();
    return source ? source->manualEntrySpinnerTitleForRow(spinner_, row) : "";
  }
  void pickerViewDidSelectRow(ui::UIPickerView&, long row, long) override {
    // Takes over the row the user stopped at; updateCell then shows its title and tells the
    // delegate.
    spinner_.selected_ = row;
    spinner_.updateCell();
  }

 private:
  QMAddDataManualEntrySpinner& spinner_;
};

QMAddDataManualEntrySpinner::QMAddDataManualEntrySpinner(std::string title) { title_ = std::move(title); }

// An empty cell text means no value, even though selected_ holds a number: the cell is not made
// yet, or no data source gave a title for the row.
std::optional<long> QMAddDataManualEntrySpinner::value() const {
  if (!cell_ || cell_->value().empty()) return std::nullopt;
  return selected_;
}

std::optional<double> QMAddDataManualEntrySpinner::numericValue() const {
  auto v = value();
  return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
}

// Before the picker exists the row is just remembered, and tableViewCells selects it later.
// Afterwards it is read back from the picker, so selected_ is the row the picker really shows.
void QMAddDataManualEntrySpinner::setValue(long row) {
  selected_ = row;
  if (!view_) return;
  view_->selectRow(row, 0, false);
  selected_ = view_->selectedRowInComponent(0);
  updateCell();
}

std::vector<std::shared_ptr<ui::UITableViewCell>> QMAddDataManualEntrySpinner::tableViewCells() {
  if (makeRows([this] { return std::make_shared<Picker>(*this); })) {
    // The remembered row is handed to the new picker and read back, as in setValue, before its
    // title goes into the cell.
    view_->selectRow(selected_, 0, false);
    selected_ = view_->selectedRowInComponent(0);
    updateCell();
  }
  return {cell_};
}

// Needs the cell, so it is called once makeRows has run. With no data source or a negative row the
// text is empty, which value() reports as no value.
void QMAddDataManualEntrySpinner::updateCell() {
  auto source = dataSource.lock();
  cell_->setValue(source && selected_ >= 0 ? source->manualEntrySpinnerTitleForRow(*this, selected_) : "");
  didUpdateValue();
}

class QMHeightPickerManualEntryItem::Picker : public PickerSource {
 public:
  explicit Picker(QMHeightPickerManualEntryItem& item) : item_(item) {}
  long numberOfComponentsInPickerView(ui::UIPickerView&) override { return 2; }
  // Feet run from 0 to 9 and inches from 0 to 11, so the tallest choice is 9 feet 11 inches. The
  // row number is itself the amount, and value() relies on that.
  long pickerViewNumberOfRowsInComponent(ui::UIPickerView&, long component) override { return component == 0 ? 10 : 12; }
  std::optional<std::string> pickerViewTitleForRow(ui::UIPickerView&, long row, long component) override {
    if (component == 0) return std::to_string(row) + " " + item_.feetUnit_;
    if (component == 1) return std::to_string(row) + " " + item_.inchUnit_;
    return "No Data";
  }
  void pickerViewDidSelectRow(ui::UIPickerView&, long, long) override { item_.updateCell(); }

 private:
  QMHeightPickerManualEntryItem& item_;
};

QMHeightPickerManualEntryItem::QMHeightPickerManualEntryItem(std::string feetUnit, std::string inchUnit)
    : feetUnit_(std::move(feetUnit)), inchUnit_(std::move(inchUnit)) {}

// The height in feet, with the inches as a fraction: 5 feet 4 inches is 5 + 4 / 12, about 5.333.
std::optional<double> QMHeightPickerManualEntryItem::value() const {
  if (!cell_ || cell_->value().empty()) return std::nullopt;
  return static_cast<double>(view_->selectedRowInComponent(0)) + static_cast<double>(view_->selectedRowInComponent(1)) / 12.0;
}

std::vector<std::shared_ptr<ui::UITableViewCell>> QMHeightPickerManualEntryItem::tableViewCells() {
  if (makeRows([this] { return std::make_shared<Picker>(*this); })) {
    // The wheels start at 5 feet 4 inches, and updateCell reports that to the delegate like a
    // choice of the user's.
    view_->selectRow(5, 0, false);
    view_->selectRow(4, 1, false);
    updateCell();
  }
  return {cell_};
}

void QMHeightPickerManualEntryItem::updateCell() {
  // Writes the height as 5′ 4″. The text also marks the value as present, since value() takes an
  // empty cell for no height.
  cell_->setValue(std::to_string(view_->selectedRowInComponent(0)) + "\u2032 " + std::to_string(view_->selectedRowInComponent(1)) +
                  "\u2033");
  didUpdateValue();
}

// ---- the screen

std::shared_ptr<QMAddDataViewController> QMAddDataViewController::current() { return gCurrent.lock(); }

std::shared_ptr<QMAddDataManualEntryItem> QMAddDataViewController::manualEntryItemTitled(const std::string& title) const {
  // The map is ordered by index path, so of several items with one title the one highest in the
  // table is returned.
  for (const auto& [path, item] : items_)
    if (item->title() == title) return item;
  return nullptr;
}

QMAddDataViewController::QMAddDataViewController(SMDisplayType type, std::shared_ptr<QMScreenServices> profile, double initialStartDate)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), type_(std::move(type)), profile_(std::move(profile)),
      initialStartDate_(initialStartDate) {
  setTitle(type_.displayName);
}

// Subclasses must have made their items before they call this, because its last step asks for them
// and builds the rows.
void QMAddDataViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  gCurrent = std::static_pointer_cast<QMAddDataViewController>(shared_from_this());
  tableView().estimatedRowHeight = 44;
  auto cancel = std::make_shared<ui::UIBarButtonItem>("Cancel", ui::UIBarButtonItemStyle::Plain,
                                                      [this](ui::UIBarButtonItem&) { cancelButtonTapped(); });
  add_ = std::make_shared<ui::UIBarButtonItem>("Add", ui::UIBarButtonItemStyle::Done,
                                               [this](ui::UIBarButtonItem&) { addButtonTapped(); });
  cancel->accessibilityIdentifier = "entry-cancel";
  add_->accessibilityIdentifier = "entry-add";
  navigationItem().setLeftBarButtonItem(cancel);
  navigationItem().setRightBarButtonItem(add_);
  reloadManualEntryItems(false);
}

void QMAddDataViewController::viewDidAppear(bool animated) {
  ui::UITableViewController::viewDidAppear(animated);
  // Acts as if the user had tapped the item's first row once the screen is up; for a number item
  // that puts the cursor in its field.
  if (auto item = defaultEditingItem()) {
    auto cells = item->tableViewCells();
    if (!cells.empty()) item->cellForItemTapped(*cells.front());
  }
}

bool QMAddDataViewController::savingEnabled() const { return add_ && add_->isEnabled(); }
// Does nothing before viewDidLoad has made the button, or when the state would not change, so
// screens can call it on each edit.
void QMAddDataViewController::setSavingEnabled(bool enabled) {
  if (!add_ || add_->isEnabled() == enabled) return;
  add_->setEnabled(enabled);
  // The bar draws its buttons again when its item changes, not when a button does.
  navigationItem().setRightBarButtonItem(add_);
}

// Asks for the items of each section and records every cell with its index path and item. An item
// with several cells appears under several paths: in a workout the date range has rows 0 and 1 and
// the energy row 2. Pass false when the table is not to be reloaded, as while the caller animates
// the change itself.
void QMAddDataViewController::reloadManualEntryItems(bool reloadTable) {
  std::vector<std::vector<std::shared_ptr<ui::UITableViewCell>>> cells;
  std::map<ui::NSIndexPath, std::shared_ptr<QMAddDataManualEntryItem>> items;
  for (long s = 0; s < numberOfSections(); ++s) {
    cells.emplace_back();
    for (const auto& item : manualEntryItemsForSection(s)) {
      // The items belong to the screen, so a strong pointer in their presenters would keep the
      // screen alive through its own items.
      std::weak_ptr<ui::UIViewController> weak = weak_from_this();
      item->setChoicePresenter([weak](std::shared_ptr<ui::UIViewController> choice) {
        if (auto self = weak.lock()) self->presentViewController(std::move(choice), true);
      });
      for (const auto& cell : item->tableViewCells()) {
        items[ui::NSIndexPath{s, static_cast<long>(cells.back().size())}] = item;
        cells.back().push_back(cell);
      }
    }
  }
  // The rows and the map are built aside and replaced together before the table reads them, so a
  // path finds the item whose cell is shown there.
  cells_ = std::move(cells);
  items_ = std::move(items);
  if (reloadTable && isViewLoaded()) tableView().reloadData();
}

long QMAddDataViewController::numberOfSectionsInTableView(ui::UITableView&) { return static_cast<long>(cells_.size()); }
long QMAddDataViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  return section >= 0 && section < static_cast<long>(cells_.size()) ? static_cast<long>(cells_[static_cast<std::size_t>(section)].size()) : 0;
}
std::shared_ptr<ui::UITableViewCell> QMAddDataViewController::tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  // Cells are kept for the life of their items and not reused, because they hold what the user
  // typed. A path outside the rows throws.
  return cells_.at(static_cast<std::size_t>(p.section)).at(static_cast<std::size_t>(p.row));
}
void QMAddDataViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  auto item = items_.find(p);
  // Passes the tap on to the item, along with the cell, so that an item with several rows can tell
  // which one was meant.
  if (item != items_.end()) item->second->cellForItemTapped(*cells_.at(static_cast<std::size_t>(p.section)).at(static_cast<std::size_t>(p.row)));
}

// Picks the number items out by type, in the order of the table.
std::vector<std::shared_ptr<QMNumberManualEntryItem>> QMAddDataViewController::numberItems() const {
  std::vector<std::shared_ptr<QMNumberManualEntryItem>> out;
  for (const auto& [path, item] : items_)
    if (auto n = std::dynamic_pointer_cast<QMNumberManualEntryItem>(item)) out.push_back(n);
  return out;
}

// Numbers typed under the old locale are cleared rather than reread, and Add goes off because the
// fields are empty.
void QMAddDataViewController::localeDidChange(const std::string&) {
  for (const auto& n : numberItems()) n->clear();
  setSavingEnabled(false);
}

void QMAddDataViewController::close() {
  // The screen is presented in a navigation controller of its own: that is what goes.
  if (auto* nav = navigationController()) return nav->dismissViewControllerAnimated(true);
  dismissViewControllerAnimated(true);
}

void QMAddDataViewController::cancelButtonTapped() { close(); }

void QMAddDataViewController::addButtonTapped() {
  // Add is switched off before anything else happens, so a second tap cannot start a second save
  // while an alert is up or the store is working.
  if (saving_ || !savingEnabled()) return;
  setSavingEnabled(false);
  // A false result does not forbid saving; it brings up the question. Save Anyway stores the same
  // values, and Cancel turns Add on again with the fields untouched.
  auto [valid, message] = validateData();
  if (valid) return save();
  auto alert = ui::UIAlertController::alertControllerWithTitle("Unusual Value", message, ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle("Save Anyway", ui::UIAlertActionStyle::Default,
                                                      [this](ui::UIAlertAction&) { save(); }));
  alert->addAction(ui::UIAlertAction::actionWithTitle("Cancel", ui::UIAlertActionStyle::Cancel,
                                                      [this](ui::UIAlertAction&) { setSavingEnabled(true); }));
  presentViewController(alert, true);
}

// The step that writes to the store, separate so that a screen can store its objects in another
// way, as the workout screen does.
void QMAddDataViewController::saveObjects(std::function<void(std::optional<platform::Error>)> completion) {
  profile_->healthStore()->saveSamples(generateObjects(), std::move(completion));
}

void QMAddDataViewController::save() {
  // While this is set, the screens that work out Add's state from their values keep it off, so an
  // edit during the save does not turn it on again.
  saving_ = true;
  std::weak_ptr<bool> alive = alive_;
  auto objects = generateObjects();
  saveObjects([this, alive, objects](std::optional<platform::Error> e) {
    // What follows touches views, so it moves to the main queue whatever thread the store answers
    // on. The alive token is checked there, just before `this` is used, as the screen may have
    // gone in the meantime.
    Queue::main()->async([this, alive, objects, e] {
      if (!alive.lock()) return;
      // Cleared ahead of the alert, so that after a failure the OK action and later edits can
      // enable Add again.
      saving_ = false;
      if (e) {
        entryLog().error("%{public}@: Error saving objects: %{public}@", className(), e->description());
        // The values stay as typed; the user may try again or cancel.
        auto alert = ui::UIAlertController::alertControllerWithTitle("Not Saved", "The data could not be saved. " + e->description(),
                                                                     ui::UIAlertControllerStyle::Alert);
        alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Cancel,
                                                            [this](ui::UIAlertAction&) { setSavingEnabled(true); }));
        presentViewController(alert, true);
        return;
      }
      // A count of the objects, never their values: they are the user's health data.
      entryLog().log("%{public}@ saved %lld objects of %{public}@", className(), static_cast<long long>(objects.size()), type_.sampleType);
      saved_ = objects;
      close();
    });
  });
}

// ---- one quantity

std::shared_ptr<QMAddDataManualEntryItem> QMDisplayTypeAddDataViewController::createValueFieldManualEntryItem() {
  // The field takes numbers in the user's preferred unit. "count" is left blank beside the field,
  // and decimals are allowed where the type and unit permit them.
  const std::string unit = profile_->unitController().unitForDisplayType(type_);
  return std::make_shared<QMNumberManualEntryItem>(type_.displayName, unit == "count" ? "" : unit,
                                                   QMAllowsDecimalEntry(type_, unit) ? 2 : 1);
}

void QMDisplayTypeAddDataViewController::viewDidLoad() {
  // The date and the value item are made ahead of the base viewDidLoad, which asks
  // manualEntryItemsForSection for them.
  date_ = std::make_shared<QMDateManualEntryItem>("Date", platform::Date::now().unixTime(), QMLastMinuteOfToday());
  value_ = createValueFieldManualEntryItem();
  date_->delegate = std::static_pointer_cast<QMDisplayTypeAddDataViewController>(shared_from_this());
  value_->delegate = date_->delegate;
  QMAddDataViewController::viewDidLoad();
  // Loading ends with Add off: a value the item starts with (a height picker's) still
  // waits for the user to touch something.
  setSavingEnabled(false);
  if (type_.identifier == 1) setDefaultValuesIfNecessary();
}

void QMDisplayTypeAddDataViewController::setDefaultValuesIfNecessary() {
  // A body mass index starts from the latest height and weight; with either missing the
  // field stays empty for the user to type.
  std::weak_ptr<QMDisplayTypeAddDataViewController> weak =
      std::static_pointer_cast<QMDisplayTypeAddDataViewController>(shared_from_this());
  QMCalculateBMI(*profile_->healthStore(), [weak](std::optional<double> bmi) {
    if (auto self = weak.lock()) self->updateManualEntryItemWithCurrentBMI(bmi);
  });
}

void QMDisplayTypeAddDataViewController::updateManualEntryItemWithCurrentBMI(std::optional<double> bmi) {
  // Only a number field is filled in; a value item of another kind is left alone.
  auto* item = dynamic_cast<QMNumberManualEntryItem*>(value_.get());
  // What the user typed while the store answered stays.
  if (!bmi || !std::isfinite(*bmi) || !item || item->value()) return;
  // Rounded to one decimal: 23.456 becomes 234.56, then 235, then 23.5. setValue tells the
  // delegate, which works out Add's state again.
  item->setValue(std::round(*bmi * 10) / 10);
}

std::vector<std::shared_ptr<QMAddDataManualEntryItem>> QMDisplayTypeAddDataViewController::manualEntryItemsForSection(long) {
  return {date_, value_};
}

std::optional<double> QMDisplayTypeAddDataViewController::storedValue() const {
  auto v = value_ ? value_->numericValue() : std::nullopt;
  if (!v) return std::nullopt;
  // Typed in the preferred unit; stored in the type's own.
  const double factor = profile_->unitController().valueInPreferredUnit(type_, 1);
  // Written this way round so that a factor that is not a number is turned away along with zero
  // and negative ones.
  if (!(factor > 0)) return std::nullopt;
  return *v / factor;
}

// Add needs a number, a supported type and a value that is not refused. One that is merely out of
// the usual range leaves Add on, because validateData asks about it when the user taps. The checks
// use the stored unit, not the typed one.
void QMDisplayTypeAddDataViewController::manualEntryItemDidUpdate(QMAddDataManualEntryItem&) {
  auto v = storedValue();
  setSavingEnabled(!saving_ && v && QMManualEntryValidation::supportedQuantityTypes().count(type_.sampleType) &&
                   QMManualEntryValidation::validateQuantity(*v, type_.sampleType) != QMManualEntryValidation::kRefused);
}

std::pair<bool, std::string> QMDisplayTypeAddDataViewController::validateData() {
  auto v = storedValue();
  if (!v) return {false, "No value"};
  if (QMManualEntryValidation::validateQuantity(*v, type_.sampleType) == QMManualEntryValidation::kOutOfRange)
    return {false, "The value " + value_->displayedValue() + " is outside the usual range."};
  return {true, ""};
}

// One sample in the type's own unit, or an empty list when there is no number. The dates come from
// sampleDates() and the metadata from defaultMetadata().
std::vector<health::SMSample> QMDisplayTypeAddDataViewController::generateObjects() {
  auto v = storedValue();
  if (!v) return {};
  const auto [start, end] = sampleDates();
  return {QMQuantitySample(type_.sampleType, *v, type_.unit, start, end, defaultMetadata())};
}

// ---- blood pressure

void QMBloodPressureAddDataViewController::viewDidLoad() {
  date_ = std::make_shared<QMDateManualEntryItem>("Date", platform::Date::now().unixTime(), QMLastMinuteOfToday());
  systolic_ = std::make_shared<QMNumberManualEntryItem>("Systolic", "mmHg", 1);
  diastolic_ = std::make_shared<QMNumberManualEntryItem>("Diastolic", "mmHg", 1);
  std::weak_ptr<QMAddDataManualEntryItemDelegate> me = std::static_pointer_cast<QMBloodPressureAddDataViewController>(shared_from_this());
  // Just the two pressures report here; a new date has no bearing on whether Add is enabled.
  systolic_->delegate = me;
  diastolic_->delegate = me;
  QMAddDataViewController::viewDidLoad();
  setSavingEnabled(false);
}

std::vector<std::shared_ptr<QMAddDataManualEntryItem>> QMBloodPressureAddDataViewController::manualEntryItemsForSection(long) {
  return {date_, systolic_, diastolic_};
}

// Both pressures have to be present and neither refused, so Add stays off until the second number
// is in.
void QMBloodPressureAddDataViewController::manualEntryItemDidUpdate(QMAddDataManualEntryItem&) {
  auto s = systolic_->value(), d = diastolic_->value();
  setSavingEnabled(!saving_ && s && d &&
                   QMManualEntryValidation::validateQuantity(*s, "BloodPressureSystolic") != QMManualEntryValidation::kRefused &&
                   QMManualEntryValidation::validateQuantity(*d, "BloodPressureDiastolic") != QMManualEntryValidation::kRefused);
}

std::pair<bool, std::string> QMBloodPressureAddDataViewController::validateData() {
  auto s = systolic_->value(), d = diastolic_->value();
  if (!s || !d) return {false, "No value"};
  // Each pressure is checked against its own range, and the message names just the ones outside
  // it.
  const bool sOut = QMManualEntryValidation::validateQuantity(*s, "BloodPressureSystolic") == QMManualEntryValidation::kOutOfRange;
  const bool dOut = QMManualEntryValidation::validateQuantity(*d, "BloodPressureDiastolic") == QMManualEntryValidation::kOutOfRange;
  const std::string st = numberText(*s) + " mmHg", dt = numberText(*d) + " mmHg";
  if (sOut && dOut) return {false, "The values " + st + " and " + dt + " are outside the usual range."};
  if (sOut) return {false, "The value " + st + " is outside the usual range."};
  if (dOut) return {false, "The value " + dt + " is outside the usual range."};
  return {true, ""};
}

std::vector<health::SMSample> QMBloodPressureAddDataViewController::generateObjects() {
  auto s = systolic_->value(), d = diastolic_->value();
  if (!s || !d) return {};
  // The two readings and the correlation share this one instant as start and end.
  const double at = date_->value();
  auto systolic = QMQuantitySample("BloodPressureSystolic", *s, "mmHg", at, at, defaultMetadata());
  auto diastolic = QMQuantitySample("BloodPressureDiastolic", *d, "mmHg", at, at, defaultMetadata());
  health::SMSample correlation;
  correlation.uuid = platform::Uuid::random();
  correlation.type = "BloodPressure";
  correlation.kind = health::SMSampleKind::Correlation;
  correlation.startDate = correlation.endDate = at;
  // The correlation refers to the readings by their identifiers, so the samples have to be made
  // first. All three are returned, the correlation at the front.
  correlation.objects = {systolic.uuid, diastolic.uuid};
  correlation.metadata = defaultMetadata();
  return {correlation, systolic, diastolic};
}

// ---- a workout

namespace {
// Declared ahead of its definition further down because viewDidLoad already needs it.
std::optional<std::string> distanceTypeOf(std::int64_t code);
}  // namespace

void QMWorkoutAddDataViewController::viewDidLoad() {
  range_ = std::make_shared<QMDateRangeManualEntryItem>(platform::Date::now().unixTime(), QMLastMinuteOfToday());
  std::vector<std::string> names;
  std::size_t running = 0;
  for (const auto& t : health::SMWorkoutActivityTypes()) {
    // Deprecated kinds are not offered, and "Other" is held back so that it can be added after the
    // sorting.
    if (t.deprecated || t.code == health::kSMWorkoutActivityTypeOther) continue;
    codes_.push_back(t.code);
    names.push_back(t.name);
  }
  // Sorted by name, "Other" always last.
  std::vector<std::size_t> order(codes_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts positions rather than the names, so codes and names stay paired: for Yoga, Cycling,
  // Running the order becomes 1, 2, 0.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  std::vector<std::int64_t> codes;
  std::vector<std::string> titles;
  for (std::size_t i : order) {
    // The number of codes already placed is the row that Running is about to take, and that row is
    // selected at first.
    if (codes_[i] == health::kSMWorkoutActivityTypeRunning) running = codes.size();
    codes.push_back(codes_[i]);
    titles.push_back(names[i]);
  }
  codes.push_back(health::kSMWorkoutActivityTypeOther);
  titles.push_back(health::SMWorkoutActivityTypeForCode(health::kSMWorkoutActivityTypeOther)->name);
  // From here on, row i of the activity list stands for codes_[i]. The list has to be in its final
  // order before activityType() is called for the distance unit below.
  codes_ = codes;
  activity_ = std::make_shared<QMMultiSelectManualEntryItem>(titles, running, "activity");
  energy_ = std::make_shared<QMNumberManualEntryItem>("Active Energy", energyUnit(), 2);
  distance_ = std::make_shared<QMNumberManualEntryItem>("Distance", unitForDistanceType(distanceTypeOf(activityType())), 2);
  auto self = std::static_pointer_cast<QMWorkoutAddDataViewController>(shared_from_this());
  std::weak_ptr<QMAddDataManualEntryItemDelegate> me = self;
  activity_->delegate = me;
  energy_->delegate = me;
  distance_->delegate = me;
  // Registers for changes of the unit preferences, which arrive in unitPreferencesDidChange and
  // relabel the fields.
  profile_->unitController().addObserver(std::static_pointer_cast<platform::healthui::SMUnitPreferenceObserver>(self));
  QMAddDataViewController::viewDidLoad();
}

std::string QMWorkoutAddDataViewController::energyUnit() const {
  auto energy = platform::healthui::SMDisplayTypeController::shared().displayTypeForSampleType(health::kSMActiveEnergyType);
  // Falls back to kilocalories when there is no display type for active energy.
  return energy ? profile_->unitController().unitForDisplayType(*energy) : std::string("kcal");
}

std::string QMWorkoutAddDataViewController::unitForDistanceType(const std::optional<std::string>& distanceType) const {
  const std::string unit = distanceType ? profile_->unitController().unitForDistanceType(*distanceType) : std::string();
  // Kilometres stand in both for a kind without a distance and for a distance type with no
  // preferred unit.
  return unit.empty() ? std::string("km") : unit;
}

// Converts the typed number from the unit shown beside it: 5 with "km" asked for in "m" is 5 *
// 1000 = 5000. An empty field, or a pair of units without a factor, gives no value.
std::optional<double> QMWorkoutAddDataViewController::quantityFromEntryItem(const QMNumberManualEntryItem& item, const std::string& unit) {
  const auto typed = item.value();
  if (!typed) return std::nullopt;
  const auto factor = health::SMUnitFactor(item.unit(), unit);
  if (!factor) return std::nullopt;
  return *typed * *factor;
}

// Brings the units shown in line with the preferences and the chosen kind. quantityFromEntryItem
// reads the unit from the item, so later conversions follow.
void QMWorkoutAddDataViewController::retitleItems() {
  if (energy_) energy_->setUnit(energyUnit());
  if (distance_) distance_->setUnit(unitForDistanceType(distanceTypeOf(activityType())));
}

void QMWorkoutAddDataViewController::unitPreferencesDidChange(const std::set<std::string>&) { retitleItems(); }

std::int64_t QMWorkoutAddDataViewController::activityType() const {
  // Before the list exists, or if its row is out of range, the kind is taken to be running.
  return activity_ && activity_->value() < codes_.size() ? codes_[activity_->value()] : health::kSMWorkoutActivityTypeRunning;
}

namespace {
std::optional<std::string> distanceTypeOf(std::int64_t code) {
  auto t = health::SMWorkoutActivityTypeForCode(code);
  // Empty for an unknown code as well as for a kind that has no distance.
  return t ? t->distanceType : std::nullopt;
}
}  // namespace

// Section 1 is the list of kinds. Section 0 has the start, the end and the energy, and then the
// distance if the chosen kind has one.
std::vector<std::shared_ptr<QMAddDataManualEntryItem>> QMWorkoutAddDataViewController::manualEntryItemsForSection(long section) {
  if (section == 1) return {activity_};
  std::vector<std::shared_ptr<QMAddDataManualEntryItem>> items{range_, energy_};
  if (distanceTypeOf(activityType())) items.push_back(distance_);
  return items;
}

void QMWorkoutAddDataViewController::manualEntryItemDidUpdate(QMAddDataManualEntryItem& item) {
  // Rows change just when the kind was what changed and the table is there to change.
  if (&item == activity_.get() && isViewLoaded()) {
    const bool has = distanceTypeOf(activityType()).has_value();
    if (has != hadDistance_) {
      // The distance row comes and goes with the kind; a typed distance stays in its item.
      tableView().beginUpdates();
      reloadManualEntryItems(false);
      // The distance is the fourth row of section 0, after the start, the end and the energy. This
      // number has to change with the order in manualEntryItemsForSection.
      const ui::NSIndexPath row{0, 3};
      if (has) tableView().insertRowsAtIndexPaths({row}, ui::UITableViewRowAnimation::Automatic);
      else tableView().deleteRowsAtIndexPaths({row}, ui::UITableViewRowAnimation::Automatic);
      tableView().endUpdates();
      hadDistance_ = has;
    }
    // Another kind may measure its distance in other units (swimming in metres or yards).
    retitleItems();
  }
  // Energy and distance are optional: an empty field does not hold Add back, a refused value does.
  // A distance typed earlier is not counted while the chosen kind has none.
  auto e = quantityFromEntryItem(*energy_, "kcal");
  auto d = distanceTypeOf(activityType()) ? quantityFromEntryItem(*distance_, "m") : std::nullopt;
  setSavingEnabled(!saving_ && (!e || QMManualEntryValidation::validateWorkoutEnergyBurned(*e) != QMManualEntryValidation::kRefused) &&
                   (!d || QMManualEntryValidation::validateWorkoutDistance(*d) != QMManualEntryValidation::kRefused));
}

std::pair<bool, std::string> QMWorkoutAddDataViewController::validateData() {
  auto e = quantityFromEntryItem(*energy_, "kcal");
  // The same rule as for Add: a distance kept from another kind cannot raise a question about a
  // row that is not shown.
  auto d = distanceTypeOf(activityType()) ? quantityFromEntryItem(*distance_, "m") : std::nullopt;
  const bool dOut = d && QMManualEntryValidation::validateWorkoutDistance(*d) == QMManualEntryValidation::kOutOfRange;
  const bool eOut = e && QMManualEntryValidation::validateWorkoutEnergyBurned(*e) == QMManualEntryValidation::kOutOfRange;
  // Shown as typed, in the user's units.
  const std::string dt = d ? numberText(*distance_->value()) + " " + distance_->unit() : "",
                    et = e ? numberText(*energy_->value()) + " " + energy_->unit() : "";
  if (dOut && eOut) return {false, "The values " + dt + " and " + et + " are outside the usual range."};
  if (eOut) return {false, "The value " + et + " is outside the usual range."};
  if (dOut) return {false, "The value " + dt + " is outside the usual range."};
  return {true, ""};
}

std::vector<health::SMSample> QMWorkoutAddDataViewController::generateObjects() {
  const double start = range_->start(), end = range_->end();
  health::SMSample workout;
  workout.uuid = platform::Uuid::random();
  workout.type = health::kSMWorkoutType;
  workout.kind = health::SMSampleKind::Workout;
  workout.startDate = start;
  workout.endDate = end;
  // The workout's own value is its duration in seconds: 10:00 to 10:45 gives 2700.
  workout.value = end - start;
  workout.unit = "s";
  workout.metadata = defaultMetadata();
  workout.metadata[health::kSMWorkoutActivityTypeKey] = std::to_string(activityType());
  // The vector holds a copy, so the totals and links below go to out.front(), not to `workout`. It
  // is looked up afresh each time because adding a sample may move the elements.
  std::vector<health::SMSample> out{workout};
  if (auto e = quantityFromEntryItem(*energy_, "kcal")) {
    out.push_back(QMQuantitySample(health::kSMActiveEnergyType, *e, "kcal", start, end, defaultMetadata()));
    // The total is repeated in the workout's metadata in kilocalories, whatever unit was typed;
    // the distance below is in metres.
    out.front().metadata["TotalEnergyBurned"] = numberText(*e);
  }
  if (auto type = distanceTypeOf(activityType()))
    if (auto d = quantityFromEntryItem(*distance_, "m")) {
      out.push_back(QMQuantitySample(*type, *d, "m", start, end, defaultMetadata()));
      out.front().metadata["TotalDistance"] = numberText(*d);
    }
  // Links the workout to its samples by identifier. Index 0 is the workout itself, so the loop
  // starts at 1; without energy or distance the list stays empty.
  for (std::size_t i = 1; i < out.size(); ++i) out.front().objects.push_back(out[i].uuid);
  return out;
}

void QMWorkoutAddDataViewController::saveObjects(std::function<void(std::optional<platform::Error>)> completion) {
  // The workout and its samples in one write: all of them are stored or none.
  auto objects = generateObjects();
  // generateObjects puts the workout first, and saveWorkout takes it apart from its samples.
  health::SMSample workout = objects.front();
  objects.erase(objects.begin());
  profile_->healthStore()->saveWorkout(std::move(workout), objects, std::move(completion));
}

// ---- a category value

void QMCategoryAddDataViewController::viewDidLoad() {
  const double now = platform::Date::now().unixTime();
  // Exactly one of range_ and date_ is made, and the methods below tell the two cases apart by
  // whether range_ is set.
  if (QMCategoryUsesDateRange(type_)) range_ = std::make_shared<QMDateRangeManualEntryItem>(now, QMLastMinuteOfToday());
  else date_ = std::make_shared<QMDateManualEntryItem>("Date", now, QMLastMinuteOfToday());
  // The titles are made in this order, and generateObjects asks for it again to turn the chosen
  // row back into a code.
  const auto order = QMValueOrderForAddData(type_);
  std::vector<std::string> titles;
  for (std::int64_t code : order) {
    auto label = type_.enumeratedValueLabels.find(code);
    // A code without a label is shown as its number, so the rows still match the order one to one.
    titles.push_back(label == type_.enumeratedValueLabels.end() ? std::to_string(code) : label->second);
  }
  if (!titles.empty()) {
    std::size_t first = 0;
    // The default is a code, not a row, so its row is searched for; without a default, or with one
    // that is not in the list, the first row is selected.
    if (auto def = QMDefaultValueForAddData(type_))
      for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] == *def) first = i;
    values_ = std::make_shared<QMMultiSelectManualEntryItem>(titles, first, "value");
  }
  QMAddDataViewController::viewDidLoad();
}

// With values to choose from, section 0 lists them and the dates come in the next; without them
// the dates are the answer for any section.
std::vector<std::shared_ptr<QMAddDataManualEntryItem>> QMCategoryAddDataViewController::manualEntryItemsForSection(long section) {
  std::shared_ptr<QMAddDataManualEntryItem> dates = range_ ? std::shared_ptr<QMAddDataManualEntryItem>(range_) : date_;
  if (values_ && section == 0) return {values_};
  return {dates};
}

std::vector<health::SMSample> QMCategoryAddDataViewController::generateObjects() {
  // A type without a range starts and ends at the same moment.
  const double start = range_ ? range_->start() : date_->value();
  const double end = range_ ? range_->end() : date_->value();
  const auto order = QMValueOrderForAddData(type_);
  health::SMSample s;
  s.uuid = platform::Uuid::random();
  s.type = type_.sampleType;
  s.kind = health::SMSampleKind::Category;
  s.startDate = start;
  s.endDate = end;
  // The selected row is looked up in the order the titles came from. A type with no values to
  // choose from is stored with 0.
  s.categoryValue = values_ && values_->value() < order.size() ? order[values_->value()] : 0;
  s.metadata = defaultMetadata();
  return {s};
}

// Picks the screen for the kind of data the display type needs. A type that cannot be entered by
// hand gets a null pointer, so callers have to check before presenting the result.
std::shared_ptr<QMAddDataViewController> QMAddDataViewControllerForDisplayType(const SMDisplayType& type,
                                                                               std::shared_ptr<QMScreenServices> profile,
                                                                               double initialStartDate) {
  switch (QMAddDataKindForDisplayType(type)) {
    case QMAddDataKind::Quantity: return std::make_shared<QMDisplayTypeAddDataViewController>(type, profile, initialStartDate);
    case QMAddDataKind::BloodPressure: return std::make_shared<QMBloodPressureAddDataViewController>(type, profile, initialStartDate);
    case QMAddDataKind::Workout: return std::make_shared<QMWorkoutAddDataViewController>(type, profile, initialStartDate);
    case QMAddDataKind::Category: return std::make_shared<QMCategoryAddDataViewController>(type, profile, initialStartDate);
    case QMAddDataKind::Height: return std::make_shared<QMHeightAddDataViewController>(type, profile, initialStartDate);
    case QMAddDataKind::BloodGlucose: return std::make_shared<QMBloodGlucoseAddDataViewController>(type, profile, initialStartDate);
    case QMAddDataKind::InsulinDelivery:
      return std::make_shared<QMInsulinDeliveryAddDataViewController>(type, profile, initialStartDate);
    case QMAddDataKind::UVExposure: return std::make_shared<QMUVExposureAddDataViewController>(type, profile, initialStartDate);
    case QMAddDataKind::Menstruation: return std::make_shared<QMMenstruationAddDataViewController>(type, profile, initialStartDate);
    case QMAddDataKind::SexualActivity:
      return std::make_shared<QMSexualActivityAddDataViewController>(type, profile, initialStartDate);
    case QMAddDataKind::None: break;
  }
  return nullptr;
}

}  // namespace viduva
