/*
 * Builds profile table rows and the header above them, placing subviews by frame arithmetic.
 * Setters store state, and those that change the geometry mark the view for layout; layoutSubviews
 * then derives the frames afresh from the current text, editing state, text size and reading
 * direction. Each sizeThatFits must agree with its layoutSubviews, or content is cut off or left
 * with gaps. Keyboard focus passes from a cell to its text field, whose delegate hands the
 * decision back to the cell through virtual methods, so the editable subclass changes the answer
 * without replacing the delegate.
 */
#include "apps/Viduva/app/QMProfileViews.h"

#include <algorithm>

#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/ui/Application.h"

namespace viduva {

namespace ui = platform::ui;

namespace {

bool rightToLeft() {
  return ui::UIApplication::sharedApplication().userInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
}

bool accessibilitySize() { return ui::isAccessibilityCategory(ui::currentContentSizeCategory()); }

// The natural size of one line of the field's text.
ui::CGSize fieldSize(const ui::UITextField& field) {
  // An empty value is measured as a single space, so the row keeps one line of height instead of
  // collapsing. The result is rounded up with 2 points of spare width and 4 of height, and is
  // never lower than 24.
  ui::TextLayoutParams p;
  p.text = ui::NSAttributedString(field.text().empty() ? std::string(" ") : field.text());
  p.font = field.font;
  p.numberOfLines = 1;
  const ui::CGSize size = ui::measureText(p).size;
  return {std::ceil(size.width) + 2, std::max(24.0, std::ceil(size.height) + 4)};
}

}  // namespace

// Cuts the stored locale at the first separator and compares the language alone: "zh-Hans_CN"
// becomes "zh" and matches, "en_US" becomes "en" and does not. With no separator, find_first_of
// returns npos and the whole string is compared. An empty locale matches nothing, so the given
// name goes first.
bool QMLocalePutsFamilyNameFirst() {
  const std::string locale = platform::UserDefaults::shared()
                                 .copyAppValue(platform::bundle::kLocaleKey, platform::bundle::kGlobalPreferencesDomain)
                                 .stringValue();
  const std::string language = locale.substr(0, locale.find_first_of("_-@."));
  for (const char* family : {"ja", "zh", "ko", "hu", "vi", "mn"})
    if (language == family) return true;
  return false;
}

// Forwards the field's questions to the cell's virtual methods, so a subclass answers by
// overriding them. The pointer back is raw and owns nothing: this object must not be called once
// its cell is gone.
class QMProfileTableViewCell::FieldDelegate : public ui::UITextFieldDelegate {
 public:
  explicit FieldDelegate(QMProfileTableViewCell* cell) : cell_(cell) {}
  bool textFieldShouldBeginEditing(ui::UITextField&) override { return cell_->valueFieldShouldBeginEditing(); }
  void textFieldDidEndEditing(ui::UITextField&) override { cell_->valueFieldDidEndEditing(); }

 private:
  QMProfileTableViewCell* cell_;
};

QMProfileTableViewCell::QMProfileTableViewCell(ui::UITableViewCellStyle style, std::string reuseIdentifier)
    : ui::UITableViewCell(style, std::move(reuseIdentifier)) {
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  nameLabel_ = std::make_shared<ui::UILabel>();
  valueField_ = std::make_shared<ui::UITextField>();
  valueField_->textColor = normalDisplayValueColor();
  valueField_->adjustsFontSizeToFitWidth = true;
  fieldDelegate_ = std::make_shared<FieldDelegate>(this);
  valueField_->setDelegate(fieldDelegate_);
  // Only the editable cell's field is typed into.
  valueField_->setUserInteractionEnabled(false);
  clearButton_ = ui::UIButton::buttonWithType(ui::UIButtonType::Custom);
  clearButton_->setTitle("\u2296", ui::UIControlStateNormal);
  clearButton_->setTitleColor(ui::UIColor::colorWithRGBA(1.0, 59.0 / 255, 48.0 / 255), ui::UIControlStateNormal);
  clearButton_->setAccessibilityLabel("Clear");
  clearButton_->setFrame({{0, 0}, {28, 28}});
  // clearAction_ is looked up at the moment of the tap, so the action may be set or replaced after
  // construction; a tap with no action set does nothing.
  clearButton_->addTarget(this, [this](ui::UIControl&) {
    if (clearAction_) clearAction_();
  }, ui::UIControlEventTouchUpInside);
  contentView().addSubview(nameLabel_);
  contentView().addSubview(valueField_);
  contentView().addSubview(clearButton_);
  updateClearButtonState();
  updateForCurrentSizeCategory();
}

QMProfileTableViewCell::~QMProfileTableViewCell() {
  // A cell freed with its picker open leaves no first responder behind.
  if (isFirstResponder()) ui::UIResponder::setCurrentFirstResponder(nullptr);
}

// Layout requests made in this class go through here so that the counter stays right; a direct
// setNeedsLayout is not counted.
void QMProfileTableViewCell::requestLayout() {
  ++layoutRequests_;
  setNeedsLayout();
}

void QMProfileTableViewCell::setDisplayName(const std::string& name) {
  displayName_ = name;
  if (nameLabel_->text() != name) {
    nameLabel_->setText(name);
    requestLayout();
  }
  updateAccessibilityLabel();
}

// Text typed into the editable cell arrives here already shown in the field, so the comparison
// finds no difference: the stored value and the spoken label are updated, but the text is not set
// again and no layout is requested.
void QMProfileTableViewCell::setDisplayValue(const std::string& value) {
  displayValue_ = value;
  if (valueField_->text() != value) {
    valueField_->setText(value);
    requestLayout();
  }
  updateAccessibilityLabel();
}

void QMProfileTableViewCell::updateAccessibilityLabel() {
  setAccessibilityLabel(displayValue_.empty() ? displayName_ : displayName_ + ", " + displayValue_);
}

bool QMProfileTableViewCell::becomeFirstResponder() {
  if (inputView_) return ui::UITableViewCell::becomeFirstResponder();
  return valueField_->becomeFirstResponder();
}

// Focus may sit on the field or on the cell itself, depending on which one becomeFirstResponder
// chose, so both are checked. When neither holds it there is nothing to give up, and the result is
// true.
bool QMProfileTableViewCell::resignFirstResponder() {
  if (valueField_->isFirstResponder()) return valueField_->resignFirstResponder();
  return isFirstResponder() ? ui::UITableViewCell::resignFirstResponder() : true;
}

void QMProfileTableViewCell::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  ui::UITableViewCell::traitCollectionDidChange(previous);
  updateForCurrentSizeCategory();
}

void QMProfileTableViewCell::setShouldUseSelectedColorForDisplayValue(bool selected) {
  selectedColor_ = selected;
  valueField_->textColor = selected ? selectedDisplayValueColor() : normalDisplayValueColor();
  valueField_->setNeedsDisplay();
}

void QMProfileTableViewCell::setShouldDisplayClearButtonDuringEditing(bool allowed) {
  clearAllowed_ = allowed;
  updateClearButtonState();
}

void QMProfileTableViewCell::setEditing(bool editing, bool animated) {
  // The base call comes first because updateClearButtonState reads isEditing() and must see the
  // new state.
  ui::UITableViewCell::setEditing(editing, animated);
  updateClearButtonState();
}

void QMProfileTableViewCell::updateClearButtonState() {
  const bool visible = clearAllowed_ && isEditing();
  // Returns when the button is already in the wanted state, so repeated calls cost no layout pass.
  if (clearButton_->isHidden() == !visible) return;
  clearButton_->setHidden(!visible);
  requestLayout();
}

void QMProfileTableViewCell::updateForCurrentSizeCategory() {
  const ui::UIFont body = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body);
  nameLabel_->setFont(body);
  valueField_->font = body;
  if (textLabel()) textLabel()->setFont(body);
  const bool large = accessibilitySize();
  nameLabel_->setTextAlignment(large ? ui::NSTextAlignment::Left : ui::NSTextAlignment::Right);
  valueField_->textAlignment = large ? ui::NSTextAlignment::Left : ui::NSTextAlignment::Right;
  // At accessibility sizes the name wraps onto as many lines as it needs, so shrinking is off.
  // Otherwise it is a single line that shrinks to the width layoutSubviews leaves for it.
  nameLabel_->setAdjustsFontSizeToFitWidth(!large);
  nameLabel_->setNumberOfLines(large ? 0 : 1);
  requestLayout();
}

void QMProfileTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const ui::CGRect b = contentView().bounds();
  const double w = b.size.width, h = b.size.height;
  const double m = isEditing() ? 15 : 5;
  const bool rtl = rightToLeft();
  const bool clear = !clearButton_->isHidden();
  // The value: its natural width, within 0.3 and 0.5 of the row, m from the trailing edge.
  const ui::CGSize natural = fieldSize(*valueField_);
  // In a row 320 wide, a value 60 wide gets 96 (0.3 of the row) and one 250 wide gets 160 (half of
  // it), so a long value cannot push the name out.
  const double fieldWidth = std::max(std::min(natural.width, w / 2), 0.3 * w);
  ui::CGRect field{{rtl ? b.minX() + m : b.maxX() - m - fieldWidth, (h - natural.height) / 2}, {fieldWidth, natural.height}};
  // The clear button beside it, 5 points apart, centred on it.
  const ui::CGSize button = clearButton_->frame().size;
  ui::CGRect clearFrame{{rtl ? field.maxX() + 5 : field.minX() - 5 - button.width, field.midY() - button.height / 2}, button};
  // The name stops at whichever view is beside it; a hidden button takes no room from it.
  const ui::CGRect neighbour = clear ? clearFrame : field;
  const ui::CGSize labelNatural = nameLabel_->sizeThatFits({w, h});
  if (!accessibilitySize()) {
    // The 20 is the 15-point inset before the name plus a 5-point gap after it. Left to right,
    // editing, 320 wide with a 96-point field: the field starts at 209, the button at 176, and the
    // name may be 156 wide, ending at 171. In a narrow row the result can be negative, so it is
    // raised to zero where it is used.
    const double labelWidth = rtl ? std::min(labelNatural.width, b.maxX() - neighbour.maxX() - 20)
                                  : std::min(labelNatural.width, neighbour.minX() - 20);
    const double x = rtl ? b.maxX() - 15 - std::max(0.0, labelWidth) : 15;
    nameLabel_->setFrame({{x, (h - labelNatural.height) / 2}, {std::max(0.0, labelWidth), labelNatural.height}});
    valueField_->setFrame(field);
    clearButton_->setFrame(clearFrame);
    return;
  }
  // Two lines: the name over the whole content width, the value row 5 points below it.
  const ui::UIEdgeInsets margins = layoutMargins();
  const double c = w - margins.left - margins.right;
  const double labelHeight = nameLabel_->sizeThatFits({c, 1e6}).height;
  nameLabel_->setFrame({{15, margins.top}, {c, labelHeight}});
  const double rowTop = margins.top + labelHeight + 5;
  // With the clear button showing, the row is in edit mode and m is 15. If c is 290, the value is
  // 290 - 28 - 15 = 247 wide; left to right it starts at 58, after the button, and right to left
  // it starts at 15 with the button at the far right.
  const double valueWidth = clear ? c - button.width - m : c;
  const double valueX = !rtl && clear ? 15 + button.width + m : 15;
  valueField_->setFrame({{valueX, rowTop}, {valueWidth, natural.height}});
  const double buttonX = rtl ? b.maxX() - m - button.width : 15;
  clearButton_->setFrame({{buttonX, rowTop + (natural.height - button.height) / 2}, button});
}

// Ordinary text sizes keep the base class's height. The accessibility height adds up the same
// pieces as the two-line part of layoutSubviews, including the 5-point gap, so a change to one
// needs the same change in the other.
ui::CGSize QMProfileTableViewCell::sizeThatFits(ui::CGSize size) const {
  ui::CGSize fit = ui::UITableViewCell::sizeThatFits(size);
  if (!accessibilitySize()) return fit;
  const ui::UIEdgeInsets margins = layoutMargins();
  const double c = size.width - margins.left - margins.right;
  fit.height = margins.top + nameLabel_->sizeThatFits({c, 1e6}).height + 5 + fieldSize(*valueField_).height + margins.bottom;
  return fit;
}

QMProfileEditableTableViewCell::QMProfileEditableTableViewCell(ui::UITableViewCellStyle style, std::string reuseIdentifier)
    : QMProfileTableViewCell(style, std::move(reuseIdentifier)) {
  // The base constructor turns interaction off for read-only rows; here it is turned back on so
  // the field can be tapped and typed into.
  displayValueTextField().setUserInteractionEnabled(true);
  displayValueTextField().addTarget(this, [this](ui::UIControl&) { setDisplayValue(displayValueTextField().text()); },
                                    ui::UIControlEventEditingChanged);
}

// Unlike the base class, this goes straight to the field even when an input view has been set.
bool QMProfileEditableTableViewCell::becomeFirstResponder() {
  displayValueTextField().setUserInteractionEnabled(true);
  return displayValueTextField().becomeFirstResponder();
}

bool QMProfileEditableTableViewCell::valueFieldShouldBeginEditing() {
  setShouldUseSelectedColorForDisplayValue(true);
  return true;
}

void QMProfileEditableTableViewCell::valueFieldDidEndEditing() { setShouldUseSelectedColorForDisplayValue(false); }

QMProfileHeaderView::QMProfileHeaderView() {
  nameLabel_ = std::make_shared<ui::UILabel>();
  nameLabel_->setNumberOfLines(0);
  nameLabel_->setTextAlignment(ui::NSTextAlignment::Center);
  updateFont();
  nameLabel_->setAccessibilityIdentifier("profile-header-name");
  addSubview(nameLabel_);
}

void QMProfileHeaderView::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  ui::UIView::traitCollectionDidChange(previous);
  updateFont();
  setNeedsLayout();
}

void QMProfileHeaderView::updateFont() {
  // 28 points scaled as the body text is, never beyond the extra-large accessibility size.
  const double scale = std::min(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body).pointSize(),
                                ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body,
                                                                      ui::UIContentSizeCategory::AccessibilityExtraLarge)
                                    .pointSize()) /
                       ui::UIFont::defaultPointSize(ui::UIFontTextStyle::Body);
  // If the default body size were 17 points and the current one 34, the scale would be 2 and the
  // name 56 points.
  nameLabel_->setFont(ui::UIFont::systemFontOfSize(28 * scale));
}

// Setting the same view again changes nothing, and null removes the current picture. The new
// view's frame is replaced at the next layout.
void QMProfileHeaderView::setAvatarView(std::shared_ptr<ui::UIView> avatar) {
  if (avatar == avatar_) return;
  if (avatar_) avatar_->removeFromSuperview();
  avatar_ = std::move(avatar);
  if (avatar_) addSubview(avatar_);
  setNeedsLayout();
}

// The space is added only when both parts are present, so a single name has no stray blank. "Ann"
// and "Lee" give "Ann Lee", or "Lee Ann" where the family name leads. The locale is read at this
// call, so a later change of order shows only when the name is set again.
void QMProfileHeaderView::setFirstName(const std::string& first, const std::string& last) {
  const bool familyFirst = QMLocalePutsFamilyNameFirst();
  const std::string& leading = familyFirst ? last : first;
  const std::string& trailing = familyFirst ? first : last;
  nameLabel_->setText(leading.empty() ? trailing : trailing.empty() ? leading : leading + " " + trailing);
  setNeedsLayout();
}

void QMProfileHeaderView::setNameHidden(bool hidden) {
  nameLabel_->setHidden(hidden);
  setNeedsLayout();
}

void QMProfileHeaderView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const double w = bounds().size.width;
  const double labelHeight = nameLabel_->sizeThatFits({w - 20, 1e6}).height;
  double top = 10;
  if (avatar_) {
    avatar_->setFrame({{(w - 86) / 2, 0}, {86, 86}});
    // Puts the name's first baseline 29 points below the picture where the font allows. A baseline
    // 27 points down the label gives a top of 88; one 35 points down would need an overlap, so the
    // top stays at 86.
    top = 86 + std::max(0.0, 29 - nameLabel_->firstBaselineFromTop());
  }
  nameLabel_->setFrame({{10, top}, {w - 20, labelHeight}});
}

// Measures by really laying out at the requested width, then reading the lowest visible frame. The
// view's own width and its subviews' frames are therefore changed by this const call. With a
// picture and a hidden name the height is 86 + 24 = 110; with neither shown it is 24.
ui::CGSize QMProfileHeaderView::sizeThatFits(ui::CGSize size) const {
  auto* self = const_cast<QMProfileHeaderView*>(this);
  if (bounds().size.width != size.width) self->setFrame({frame().origin, {size.width, std::max(1.0, bounds().size.height)}});
  self->layoutSubviews();
  double bottom = 0;
  if (!nameLabel_->isHidden()) bottom = nameLabel_->frame().maxY();
  else if (avatar_) bottom = avatar_->frame().maxY();
  return {size.width, bottom + 24};
}

QMProfileAvatarView::QMProfileAvatarView() : ui::UIView(ui::CGRect{{0, 0}, {86, 86}}) {
  setAccessibilityIdentifier("profile-avatar");
}

// The disc fills the rectangle passed in, so its size and shape follow that rectangle. Centring
// across comes from the paragraph alignment, but centring down has to be worked out from the
// measured height: text 40 high in an 86-point square starts at 43 - 20 = 23.
void QMProfileAvatarView::drawRect(ui::CGContext& ctx, const ui::CGRect& rect) {
  ctx.setFillColor(ui::UIColor::colorWithRGBA(0.64, 0.66, 0.71));
  ctx.fillEllipseInRect(rect);
  if (initials_.empty()) return;
  ui::TextLayoutParams p;
  p.text = ui::NSAttributedString(initials_);
  p.font = ui::UIFont::systemFontOfSize(34, ui::UIFontWeight::Medium);
  p.color = ui::UIColor::whiteColor();
  p.width = rect.size.width;
  p.numberOfLines = 1;
  p.alignment = ui::NSTextAlignment::Center;
  const ui::TextMetrics m = ui::measureText(p);
  ui::drawText(ctx.cairo(), p, {rect.minX(), rect.midY() - m.size.height / 2});
}

}  // namespace viduva
