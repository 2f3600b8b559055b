/*
 * Builds form rows for one value each: an item has a text field, a title label, a
 * Previous/Next/Done toolbar and a table cell made on first request. Subclasses differ in how
 * input becomes a value and, for choices, in what the cell shows. Typed text goes through
 * valueOfText to tellValue, which sends the delegate a dictionary with the value under modelKey_;
 * a picked date or tapped choice calls tellValue directly. Text that makes no valid value is
 * reported as a default Value. Editing start and toolbar taps go to toolbarDelegate_ instead.
 */
#include "platform/healthui/SMSimpleDataEntry.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform::healthui {

namespace ui = platform::ui;

class SMSimpleDataEntryItem::FieldDelegate : public ui::UITextFieldDelegate {
 public:
  // The pointer back to the item is plain and unchecked, so this delegate must not be called after
  // the item is destroyed.
  explicit FieldDelegate(SMSimpleDataEntryItem* item) : item_(item) {}
  void textFieldDidBeginEditing(ui::UITextField&) override {
    if (item_->toolbarDelegate_) item_->toolbarDelegate_->dataEntryItemDidBeginEditing(*item_);
  }

 private:
  SMSimpleDataEntryItem* item_;
};

SMSimpleDataEntryItem::SMSimpleDataEntryItem(std::string title, std::string modelKey)
    : title_(std::move(title)), modelKey_(std::move(modelKey)) {
  field_ = std::make_shared<ui::UITextField>();
  field_->textAlignment = ui::NSTextAlignment::Left;
  fieldDelegate_ = std::make_shared<FieldDelegate>(this);
  field_->setDelegate(fieldDelegate_);
  // Runs on each edit, not at the end of editing, so half-typed text is reported as well.
  field_->addTarget(this, [this](ui::UIControl&) { tellValue(valueOfText(field_->text())); }, ui::UIControlEventEditingChanged);
  titleLabel_ = std::make_shared<ui::UILabel>();
  titleLabel_->setText(title_);
  titleLabel_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
  // One helper makes the three buttons; the member pointer picks the callback, and
  // toolbarDelegate_ is read at the tap, so it may be set or cleared after construction.
  auto bar = [this](const char* name, void (SMSimpleDataEntryToolbarDelegate::*tapped)(SMSimpleDataEntryItem&),
                    ui::UIBarButtonItemStyle style) {
    return std::make_shared<ui::UIBarButtonItem>(name, style, [this, tapped](ui::UIBarButtonItem&) {
      if (toolbarDelegate_) (toolbarDelegate_->*tapped)(*this);
    });
  };
  toolbar_ = std::make_shared<ui::UIToolbar>(ui::CGRect{{0, 0}, {320, 44}});
  toolbar_->setItems({bar("Previous", &SMSimpleDataEntryToolbarDelegate::dataEntryItemPreviousTapped, ui::UIBarButtonItemStyle::Plain),
                      bar("Next", &SMSimpleDataEntryToolbarDelegate::dataEntryItemNextTapped, ui::UIBarButtonItemStyle::Plain),
                      ui::UIBarButtonItem::flexibleSpace(),
                      bar("Done", &SMSimpleDataEntryToolbarDelegate::dataEntryItemDoneTapped, ui::UIBarButtonItemStyle::Done)});
}

SMSimpleDataEntryItem::~SMSimpleDataEntryItem() {
  // The cell's views share the field, which can therefore outlive the item; editing ends here
  // while the item still exists.
  if (field_->isFirstResponder()) field_->resignFirstResponder();
}

void SMSimpleDataEntryItem::setAccessibilityIdentifier(const std::string& id) { field_->setAccessibilityIdentifier(id); }

// A row as tall as its title and value need (asked when rows take automatic heights).
class SMSimpleDataEntryCell : public ui::UITableViewCell {
 public:
  SMSimpleDataEntryCell() : ui::UITableViewCell(ui::UITableViewCellStyle::Default, "SMSimpleDataEntryItem") {}
  std::string className() const override { return "SMSimpleDataEntryCell"; }
  ui::CGSize sizeThatFits(ui::CGSize size) const override {
    const double w = size.width > 0 ? size.width : bounds().width();
    // The list stays empty until buildCell fills it, and until then the base class measures.
    // Afterwards the first content view's height, rounded up, is the row's height.
    if (content.empty()) return ui::UITableViewCell::sizeThatFits(size);
    return {w, std::ceil(content.front()->sizeThatFits({w, 0}).height)};
  }
  std::vector<std::shared_ptr<ui::UIView>> content;
};

const std::shared_ptr<ui::UITableViewCell>& SMSimpleDataEntryItem::cell() {
  // Building waits for the first request, after the constructors have run, because the cell of a
  // choice item needs its finished buttons. Later calls return the same cell.
  if (!cell_) {
    cell_ = std::make_shared<SMSimpleDataEntryCell>();
    cell_->selectionStyle = ui::UITableViewCellSelectionStyle::None;
    buildCell(*cell_);
  }
  return cell_;
}

// The title on the leading third, the value over the rest, both centred on the row.
class SMSimpleDataEntryCellContent : public ui::UIView {
 public:
  SMSimpleDataEntryCellContent(std::shared_ptr<ui::UILabel> title, std::shared_ptr<ui::UIView> value)
      : title_(std::move(title)), value_(std::move(value)) {
    addSubview(title_);
    addSubview(value_);
  }
  void layoutSubviews() override {
    const ui::CGRect b = bounds();
    // At width 375 the split is 135: the title gets 115 points from x 15, the value 225 from x
    // 135. Below about 306 points the minimum of 110 takes over.
    const double split = std::max(110.0, b.size.width * 0.36);
    title_->setFrame({{15, 0}, {split - 20, b.size.height}});
    value_->setFrame({{split, (b.size.height - 36) / 2}, {b.size.width - split - 15, 36}});
  }
  ui::CGSize sizeThatFits(ui::CGSize size) const override {
    // Must use the same split as layoutSubviews, or a wrapping title would be measured at a width
    // it does not get. A title 20 high still gives the 44 minimum; one of 60 gives 76.
    const double split = std::max(110.0, size.width * 0.36);
    return {size.width, std::max(44.0, title_->sizeThatFits({split - 20, 1e6}).height + 16)};
  }
  void traitCollectionDidChange(const ui::UITraitCollection& previous) override {
    ui::UIView::traitCollectionDidChange(previous);
    const ui::UIFont body = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body);
    title_->setFont(body);
    // The value is either a text field or a row of choice buttons; the cast leaves the latter
    // alone.
    if (auto* field = dynamic_cast<ui::UITextField*>(value_.get())) field->font = body;
    setNeedsLayout();
  }

 private:
  std::shared_ptr<ui::UILabel> title_;
  std::shared_ptr<ui::UIView> value_;
};

void SMSimpleDataEntryItem::buildCell(ui::UITableViewCell& cell) {
  titleLabel_->setNumberOfLines(0);
  field_->font = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body);
  auto content = std::make_shared<SMSimpleDataEntryCellContent>(titleLabel_, field_);
  // The cell measures itself through this list, so content added only as a subview would not
  // affect the row's height.
  if (auto* own = dynamic_cast<SMSimpleDataEntryCell*>(&cell)) own->content = {content};
  content->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  content->setFrame(cell.contentView().bounds());
  cell.contentView().addSubview(content);
}

void SMSimpleDataEntryItem::beginEditing() { field_->becomeFirstResponder(); }

bool SMSimpleDataEntryItem::isEditing() const { return field_->isFirstResponder(); }

std::optional<Value> SMSimpleDataEntryItem::valueOfText(const std::string& text) const {
  if (text.empty()) return std::nullopt;
  return Value(text);
}

void SMSimpleDataEntryItem::tellValue(std::optional<Value> value) {
  // Locking keeps the delegate alive during the call. A missing value still goes out under the
  // key, as a default Value, so the delegate hears that an entry was cleared.
  auto d = delegate_.lock();
  if (!d) return;
  Dictionary values;
  values.set(modelKey_, value ? *value : Value());
  d->dataEntryItemDidUpdateValue(*this, values);
}

SMSimpleDataEntryPlainTextItem::SMSimpleDataEntryPlainTextItem(std::string title, std::string modelKey, std::string text,
                                                               int intention)
    : SMSimpleDataEntryItem(std::move(title), std::move(modelKey)), intention_(intention) {
  field_->setText(text);
  field_->autocapitalizationType = ui::UITextAutocapitalizationType::Words;
  field_->autocorrectionType = ui::UITextAutocorrectionType::No;
}

SMSimpleDataEntryDateItem::SMSimpleDataEntryDateItem(std::string title, std::string modelKey,
                                                     std::optional<ui::UIDatePickerDay> day, ui::UIDatePickerDay defaultDay,
                                                     ui::UIDatePickerDay earliest, ui::UIDatePickerDay latest)
    : SMSimpleDataEntryItem(std::move(title), std::move(modelKey)), default_(defaultDay) {
  field_->placeholder = "yyyy-mm-dd";
  picker_ = std::make_shared<ui::UIDatePicker>();
  picker_->setMinimumDate(earliest);
  picker_->setMaximumDate(latest);
  // Without a given day the picker rests on the default while the field stays empty, so the
  // default does not look like an entry.
  picker_->setDate(day.value_or(defaultDay));
  if (day) field_->setText(day->isoString());
  picker_->addTarget(this, [this](ui::UIControl&) {
    field_->setText(picker_->date().isoString());
    tellValue(Value(picker_->date().isoString()));
  }, ui::UIControlEventValueChanged);
}

void SMSimpleDataEntryDateItem::beginEditing() {
  // The text may have been typed since the picker was last set, so the picker is brought in line
  // first; text that is no date sends it to the default day.
  if (auto day = ui::UIDatePickerDay::fromIsoString(field_->text())) picker_->setDate(*day);
  else picker_->setDate(default_);
  SMSimpleDataEntryItem::beginEditing();
}

std::optional<Value> SMSimpleDataEntryDateItem::valueOfText(const std::string& text) const {
  auto day = ui::UIDatePickerDay::fromIsoString(text);
  // Typed dates bypass the picker, so its limits are checked here; the earliest and latest day
  // themselves are accepted.
  if (!day || (picker_->minimumDate() && *day < *picker_->minimumDate()) || (picker_->maximumDate() && *day > *picker_->maximumDate()))
    return std::nullopt;
  return Value(day->isoString());
}

SMSimpleDataEntryMultipleChoiceItem::SMSimpleDataEntryMultipleChoiceItem(std::string title, std::string modelKey,
                                                                         std::vector<std::string> choices,
                                                                         std::optional<long> defaultChoice)
    : SMSimpleDataEntryItem(std::move(title), std::move(modelKey)), choices_(std::move(choices)), choice_(defaultChoice) {
  for (std::size_t i = 0; i < choices_.size(); ++i) {
    auto b = ui::UIButton::buttonWithType(ui::UIButtonType::System);
    b->setTitle(choices_[i], ui::UIControlStateNormal);
    b->titleLabel().setAdjustsFontSizeToFitWidth(true);
    const long index = static_cast<long>(i);
    b->addTarget(this, [this, index](ui::UIControl&) { choose(index); }, ui::UIControlEventTouchUpInside);
    buttons_.push_back(b);
  }
  showChoice();
}

void SMSimpleDataEntryMultipleChoiceItem::choose(long choice) {
  if (choice < 0 || choice >= static_cast<long>(choices_.size())) return;
  choice_ = choice;
  showChoice();
  // The value is the choice's position, not its title: tapping the second button reports 1.
  // Tapping the selected button again reports it again.
  tellValue(Value(static_cast<std::int64_t>(choice)));
}

void SMSimpleDataEntryMultipleChoiceItem::showChoice() {
  // Without a choice, or with a default outside the list, no button is selected.
  for (std::size_t i = 0; i < buttons_.size(); ++i)
    buttons_[i]->setSelected(choice_ && static_cast<std::size_t>(*choice_) == i);
}

// The choices side by side, as wide as the value's place allows.
class SMSimpleDataEntryChoiceRow : public ui::UIView {
 public:
  explicit SMSimpleDataEntryChoiceRow(const std::vector<std::shared_ptr<ui::UIButton>>& buttons) : buttons_(buttons) {
    for (auto& b : buttons_) addSubview(b);
  }
  void layoutSubviews() override {
    // Three buttons in 225 points get 75 each and are drawn 73 wide, which leaves a gap of 2.
    const double w = buttons_.empty() ? 0 : bounds().size.width / static_cast<double>(buttons_.size());
    for (std::size_t i = 0; i < buttons_.size(); ++i)
      buttons_[i]->setFrame({{w * static_cast<double>(i), 0}, {w - 2, bounds().size.height}});
  }

 private:
  std::vector<std::shared_ptr<ui::UIButton>> buttons_;
};

void SMSimpleDataEntryMultipleChoiceItem::buildCell(ui::UITableViewCell& cell) {
  titleLabel_->setNumberOfLines(0);
  // Same layout as the base version, with the buttons in the value's place; the inherited text
  // field is not put in the cell.
  auto content = std::make_shared<SMSimpleDataEntryCellContent>(titleLabel_, std::make_shared<SMSimpleDataEntryChoiceRow>(buttons_));
  if (auto* own = dynamic_cast<SMSimpleDataEntryCell*>(&cell)) own->content = {content};
  content->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  content->setFrame(cell.contentView().bounds());
  cell.contentView().addSubview(content);
}

SMSimpleDataEntryMeasurementItem::SMSimpleDataEntryMeasurementItem(std::string title, std::string modelKey,
                                                                   std::optional<double> value)
    : SMSimpleDataEntryItem(std::move(title), std::move(modelKey)) {
  field_->keyboardType = ui::UIKeyboardType::DecimalPad;
  // Zero and negative values leave the field empty, matching valueOfText, which refuses them.
  if (value && *value > 0) field_->setText(textOf(*value));
}

std::string SMSimpleDataEntryMeasurementItem::textOf(double value) {
  // The fewest decimals that read back as the value, never an exponent.
  char buffer[64];
  // 72.5 prints as 72 first, which does not read back as the same number, then as 72.5, where the
  // loop stops. If even 15 decimals do not match, that last text is kept.
  for (int decimals = 0; decimals <= 15; ++decimals) {
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return buffer;
}

std::optional<Value> SMSimpleDataEntryMeasurementItem::valueOfText(const std::string& text) const {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so anything left over, as in 12kg, refuses
  // the whole text. The isfinite test drops inf and nan, which strtod accepts as numbers.
  if (!end || *end != '\0' || !std::isfinite(v) || v <= 0) return std::nullopt;
  return Value(v);
}

}  // namespace platform::healthui
