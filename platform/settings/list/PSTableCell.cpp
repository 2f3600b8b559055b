#include "platform/settings/list/PSTableCell.h"

#include <algorithm>
#include <deque>

#include "platform/ui/Extras.h"
#include "platform/ui/UIMenuController.h"


namespace platform::settings {
namespace {

// The alpha of content in a disabled row.
constexpr double kDisabledAlpha = 0.4;

// A copyable row's long press: the edit menu offers its text (the value, else the title).
class CopyPressRecognizer : public ui::UILongPressGestureRecognizer {
 public:
  CopyPressRecognizer()
      : UILongPressGestureRecognizer([](ui::UIGestureRecognizer& g) {
          if (g.state() != ui::UIGestureRecognizerState::Began) return;
          // The cell may show another row by now: ask the row it shows.
          auto* cell = dynamic_cast<PSTableCell*>(g.view());
          if (!cell || !cell->specifier() || !cell->specifier()->property(PSCopyableCellKey).boolValue()) return;
          std::string text = cell->valueLabel() ? cell->valueLabel()->text() : std::string();
          if (text.empty() && cell->titleLabel()) text = cell->titleLabel()->text();
          if (text.empty()) return;
          ui::UIMenuController::sharedMenuController().showMenu(
              {{"Copy", [text] { ui::UIPasteboard::generalPasteboard().setString(text); }}}, cell);
        }) {}
};

void offerCopying(PSTableCell& cell) {
  for (const auto& g : cell.gestureRecognizers()) {
    if (dynamic_cast<CopyPressRecognizer*>(g.get())) return;
  }
  cell.addGestureRecognizer(std::make_shared<CopyPressRecognizer>());
}

bool opensPage(const PSSpecifier& specifier) {
  return specifier.cellType() == PSLinkCell || specifier.cellType() == PSLinkListCell;
}

ui::UITableViewCellStyle styleFor(PSCellType type) {
  switch (type) {
    case PSLinkListCell:
    case PSTitleValueCell:
      return ui::UITableViewCellStyle::Value1;
    default:
      return ui::UITableViewCellStyle::Default;
  }
}

// The standard cell classes, registered so that rows and bundles may name them.
const bool kStandardCellsRegistered = [] {
  PSRegisterCellClass<PSBadgedTableCell>("PSBadgedTableCell");
  PSRegisterCellClass<PSButtonTableCell>("PSButtonTableCell");
  PSRegisterCellClass<PSUsageBundleCell>("PSUsageBundleCell");
  return true;
}();

std::deque<std::shared_ptr<PSTableCell>>& preCreated() {
  static std::deque<std::shared_ptr<PSTableCell>> cells;
  return cells;
}

const std::string& preCreatedReuseIdentifier() {
  static const std::string id = PSTableCell::reuseIdentifierForClassAndType("PSTableCell", PSLinkCell);
  return id;
}

bool hasBadge(const PSSpecifier& specifier) { return !specifier.property(PSBadgeNumberKey).isNull(); }

}  // namespace

std::string PSTableCell::cellClassNameForSpecifier(const PSSpecifier& specifier) {
  if (const std::string* name = specifier.property(PSCellClassKey).asString()) return *name;
  if (hasBadge(specifier)) return "PSBadgedTableCell";
  if (specifier.cellType() == PSButtonCell) return "PSButtonTableCell";
  return "PSTableCell";
}

void PSTableCell::preCreateCells(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    preCreated().push_back(
        std::make_shared<PSTableCell>(styleFor(PSLinkCell), preCreatedReuseIdentifier(), nullptr));
  }
}

std::size_t PSTableCell::preCreatedCellCount() { return preCreated().size(); }

PSTableCell::PSTableCell(ui::UITableViewCellStyle style, std::string reuseIdentifier,
                         std::shared_ptr<PSSpecifier> specifier)
    : ui::UITableViewCell(style, std::move(reuseIdentifier)), specifier_(std::move(specifier)) {
  if (specifier_) setTag(specifier_->cellType());
}

std::string PSTableCell::reuseIdentifierForClassAndType(const std::string& className, PSCellType type) {
  return className + "-" + std::to_string(static_cast<int>(type));
}

std::shared_ptr<PSTableCell> PSTableCell::cellForSpecifier(const std::shared_ptr<PSSpecifier>& specifier,
                                                           const std::string& reuseIdentifier) {
  PSCellType type = specifier->cellType();
  ui::UITableViewCellStyle style = styleFor(type);
  if (const std::string* name = specifier->property(PSCellClassKey).asString()) {
    if (auto cell = bundle::ClassRegistry::shared().create<PSTableCell>(*name, style, reuseIdentifier, specifier)) {
      return cell;
    }
  }
  (void)kStandardCellsRegistered;
  if (hasBadge(*specifier)) return std::make_shared<PSBadgedTableCell>(style, reuseIdentifier, specifier);
  if (type == PSLinkCell && reuseIdentifier == preCreatedReuseIdentifier() && !preCreated().empty()) {
    auto cell = preCreated().front();
    preCreated().pop_front();
    cell->setSpecifier(specifier);
    cell->setTag(type);
    return cell;
  }
  switch (type) {
    case PSButtonCell:
      return std::make_shared<PSButtonTableCell>(style, reuseIdentifier, specifier);
    case PSSwitchCell:
      return std::make_shared<PSSwitchTableCell>(style, reuseIdentifier, specifier);
    case PSEditTextCell:
    case PSSecureEditTextCell:
      return std::make_shared<PSEditableTableCell>(style, reuseIdentifier, specifier);
    default:
      return std::make_shared<PSTableCell>(style, reuseIdentifier, specifier);
  }
}

void PSTableCell::refreshCellContentsWithSpecifier(const std::shared_ptr<PSSpecifier>& specifier) {
  specifier_ = specifier;
  if (!specifier) return;
  setTag(specifier->cellType());
  setAccessibilityIdentifier(specifier->identifier());
  if (ui::UILabel* title = titleLabel()) title->setText(specifier->name());
  if (specifier->cellType() == PSLinkListCell || specifier->cellType() == PSTitleValueCell) {
    Value value = specifier->performGetter();
    std::string text = specifier->titleForValue(value);
    if (text.empty() && !value.isNull()) text = value.stringValue(value.description());
    if (ui::UILabel* detail = valueLabel()) detail->setText(text);
  }
  if (specifier->cellType() == PSSpinnerCell && !accessoryView) {
    auto spinner = std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray);
    spinner->startAnimating();
    accessoryView = spinner;
  }
  if (canBeChecked()) {
    accessoryType = checked_ ? ui::UITableViewCellAccessoryType::Checkmark : ui::UITableViewCellAccessoryType::None;
  } else if (opensPage(*specifier)) {
    accessoryType =
        hidesDisclosure_ ? ui::UITableViewCellAccessoryType::None : ui::UITableViewCellAccessoryType::DisclosureIndicator;
  }
  loadIcon(*specifier);
  if (specifier->property(PSCopyableCellKey).boolValue()) offerCopying(*this);
  applyEnabled(specifier->isEnabled());
  setNeedsLayout();
}

std::string PSLazyIconID(const PSSpecifier& specifier) { return specifier.property(PSLazyIconAppID).stringValue(""); }

void PSTableCell::loadIcon(const PSSpecifier& specifier) {
  const std::uint64_t load = ++iconLoad_;
  if (const auto* icon = specifier.object<std::shared_ptr<ui::UIImage>>(PSIconImageKey)) {
    std::shared_ptr<ui::UIImage> shown = *icon;
    // Mirrored only where the layout runs right to left; the image itself says so.
    if (shown && specifier.property(PSIconImageShouldFlipForRightToLeftKey).boolValue()) {
      shown = shown->imageFlippedForRightToLeftLayoutDirection();
    }
    if (ui::UIImageView* view = imageView()) view->setImage(shown);
    return;
  }
  const auto* loader = specifier.object<std::shared_ptr<PSLazyIconLoader>>(PSLazyIconLoading);
  if (!loader || !*loader) return;
  if (ui::UIImageView* view = imageView()) view->setImage((*loader)->blankIcon());
  std::shared_ptr<dispatch::Queue> queue;
  if (const auto* custom = specifier.object<std::shared_ptr<dispatch::Queue>>(PSLazyIconLoadingCustomQueue)) {
    queue = *custom;
  }
  if (!queue) queue = lazyIconQueue(specifier);
  if (!queue) queue = dispatch::Queue::global(dispatch::QoS::Utility);
  std::weak_ptr<PSTableCell> weak = std::static_pointer_cast<PSTableCell>(shared_from_this());
  queue->async([weak, load, source = *loader, appID = PSLazyIconID(specifier)] {
    // A cell gone by the time the queue gets here shows nothing: its load (a fetch that may
    // wait out a long time-out) is skipped rather than run for no one.
    if (weak.expired()) return;
    std::shared_ptr<ui::UIImage> icon = source->getLazyIcon(appID);
    if (!icon) return;
    dispatch::Queue::main()->async([weak, load, icon] {
      auto cell = weak.lock();
      if (!cell || cell->iconLoad_ != load) return;
      if (ui::UIImageView* view = cell->imageView()) view->setImage(icon);
    });
  });
}

bool PSTableCell::canBeChecked() const { return specifier_ && specifier_->cellType() == PSListItemCell; }

void PSTableCell::setChecked(bool checked) {
  checked_ = checked;
  if (canBeChecked()) {
    accessoryType = checked ? ui::UITableViewCellAccessoryType::Checkmark : ui::UITableViewCellAccessoryType::None;
  }
}

void PSTableCell::setHidesDisclosureIndicator(bool hides) {
  hidesDisclosure_ = hides;
  if (specifier_ && opensPage(*specifier_)) {
    accessoryType = hides ? ui::UITableViewCellAccessoryType::None : ui::UITableViewCellAccessoryType::DisclosureIndicator;
  }
}

void PSTableCell::applyEnabled(bool enabled) {
  contentView().setAlpha(enabled ? 1.0 : kDisabledAlpha);
  setUserInteractionEnabled(enabled);
  selectionStyle = enabled ? ui::UITableViewCellSelectionStyle::Default : ui::UITableViewCellSelectionStyle::None;
}

PSSwitchTableCell::PSSwitchTableCell(ui::UITableViewCellStyle style, std::string reuseIdentifier,
                                     std::shared_ptr<PSSpecifier> specifier)
    : PSTableCell(style, std::move(reuseIdentifier), std::move(specifier)), switch_(std::make_shared<ui::UISwitch>()) {
  accessoryView = switch_;
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  switch_->addTarget(
      this,
      [this](ui::UIControl&) {
        if (const auto& row = this->specifier()) row->performSetter(Value(switch_->isOn()));
      },
      ui::UIControlEventValueChanged);
}

void PSSwitchTableCell::refreshCellContentsWithSpecifier(const std::shared_ptr<PSSpecifier>& specifier) {
  PSTableCell::refreshCellContentsWithSpecifier(specifier);
  if (!specifier) return;
  switch_->setOn(specifier->performGetter().boolValue());
  switch_->setEnabled(specifier->isEnabled());
  switch_->setAccessibilityIdentifier(specifier->identifier() + ".switch");
}

PSEditableTableCell::PSEditableTableCell(ui::UITableViewCellStyle style, std::string reuseIdentifier,
                                         std::shared_ptr<PSSpecifier> specifier)
    : PSTableCell(style, std::move(reuseIdentifier), std::move(specifier)),
      field_(std::make_shared<ui::UITextField>()) {
  contentView().addSubview(field_);
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
}

void PSEditableTableCell::refreshCellContentsWithSpecifier(const std::shared_ptr<PSSpecifier>& specifier) {
  PSTableCell::refreshCellContentsWithSpecifier(specifier);
  if (!specifier) return;
  // The cell outlives no table that shows it; the table holds the cell and the cell the field.
  field_->setDelegate(std::weak_ptr<ui::UITextFieldDelegate>(
      std::shared_ptr<ui::UITextFieldDelegate>(std::static_pointer_cast<PSEditableTableCell>(shared_from_this()))));
  field_->setText(specifier->performGetter().stringValue());
  field_->placeholder = specifier->property(PSPlaceholderKey).stringValue();
  field_->secureTextEntry = specifier->cellType() == PSSecureEditTextCell;
  field_->setEnabled(specifier->isEnabled());
  field_->setAccessibilityIdentifier(specifier->identifier() + ".field");
}

void PSEditableTableCell::layoutSubviews() {
  PSTableCell::layoutSubviews();
  const ui::CGRect& content = contentView().bounds();
  double left = content.width() * 0.4;
  field_->setFrame(ui::CGRect(left, 0, std::max(0.0, content.width() - left - 15), content.height()));
}

void PSEditableTableCell::textFieldDidEndEditing(ui::UITextField& field) {
  if (const auto& row = specifier()) row->performSetter(Value(field.text()));
}

bool PSEditableTableCell::textFieldShouldReturn(ui::UITextField&) {
  if (onReturn) onReturn(*this);
  return true;
}

PSBadgedTableCell::PSBadgedTableCell(ui::UITableViewCellStyle style, std::string reuseIdentifier,
                                     std::shared_ptr<PSSpecifier> specifier)
    : PSTableCell(style, std::move(reuseIdentifier), std::move(specifier)), badge_(std::make_shared<ui::UILabel>()) {
  badge_->setAccessibilityIdentifier("badge");
  badge_->setFont(ui::UIFont::systemFontOfSize(13));
  badge_->setTextColor(ui::UIColor::whiteColor());
  badge_->setTextAlignment(ui::NSTextAlignment::Center);
  badge_->setBackgroundColor(ui::UIColor::colorWithRGBA(1, 0.23, 0.19));
  badge_->layer().cornerRadius = 10;
  badge_->layer().masksToBounds = true;
  badge_->setHidden(true);
  contentView().addSubview(badge_);
}

void PSBadgedTableCell::refreshCellContentsWithSpecifier(const std::shared_ptr<PSSpecifier>& specifier) {
  PSTableCell::refreshCellContentsWithSpecifier(specifier);
  setBadgeNumber(specifier ? static_cast<long>(specifier->property(PSBadgeNumberKey).int64Value(0)) : 0);
}

void PSBadgedTableCell::setBadgeNumber(long number) {
  badgeNumber_ = number;
  badge_->setText(number > 0 ? std::to_string(number) : "");
  badge_->setHidden(number <= 0);
  setNeedsLayout();
}

void PSBadgedTableCell::layoutSubviews() {
  PSTableCell::layoutSubviews();
  if (badge_->isHidden()) return;
  const ui::CGRect& content = contentView().bounds();
  double width = std::max(20.0, badge_->sizeThatFits({}).width + 12);
  badge_->setFrame(ui::CGRect(content.maxX() - width - 8, content.midY() - 10, width, 20));
  // The title gives way to the badge rather than running under it.
  if (ui::UILabel* title = titleLabel()) {
    ui::CGRect f = title->frame();
    double limit = badge_->frame().minX() - 8;
    if (f.maxX() > limit) title->setFrame(ui::CGRect(f.minX(), f.minY(), std::max(0.0, limit - f.minX()), f.height()));
  }
}

PSButtonTableCell::PSButtonTableCell(ui::UITableViewCellStyle style, std::string reuseIdentifier,
                                     std::shared_ptr<PSSpecifier> specifier)
    : PSTableCell(style, std::move(reuseIdentifier), std::move(specifier)) {}

void PSButtonTableCell::refreshCellContentsWithSpecifier(const std::shared_ptr<PSSpecifier>& specifier) {
  PSTableCell::refreshCellContentsWithSpecifier(specifier);
  if (!specifier) return;
  if (ui::UILabel* title = titleLabel()) {
    title->setTextColor(specifier->isEnabled() ? tintColor() : ui::UIColor::grayColor());
  }
  // The grey title says it is disabled; the content is not dimmed a second time.
  contentView().setAlpha(1.0);
}

PSUsageBundleCell::PSUsageBundleCell(ui::UITableViewCellStyle, std::string reuseIdentifier,
                                     std::shared_ptr<PSSpecifier> specifier)
    : PSTableCell(ui::UITableViewCellStyle::Value1, std::move(reuseIdentifier), std::move(specifier)) {}

void PSUsageBundleCell::refreshCellContentsWithSpecifier(const std::shared_ptr<PSSpecifier>& specifier) {
  PSTableCell::refreshCellContentsWithSpecifier(specifier);
  if (!specifier) return;
  Value value = specifier->performGetter();
  if (value.isNull()) value = specifier->property(PSValueKey);
  if (ui::UILabel* detail = valueLabel()) detail->setText(value.stringValue(value.isNull() ? "" : value.description()));
}

}  // namespace platform::settings
