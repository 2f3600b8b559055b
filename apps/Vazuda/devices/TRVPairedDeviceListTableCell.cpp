/*
 * Builds and refreshes one row of the paired-device list: a round checkmark, the watch's picture
 * and a column of texts. The constructor makes the views and leaves the placing of the picture to
 * updateFaceLocation, which runs again when the text size changes and moves picture and checkmark
 * between two arrangements. A refresh reads the device and its row state from the specifier and
 * fills the texts; the state then decides, at the next layout, whether the checkmark shows and how
 * far the row is indented. Notifications drive the changes of watch face and text size.
 */
#include "apps/Vazuda/devices/TRVPairedDeviceListTableCell.h"

#include "apps/Vazuda/devices/TRVPairedDeviceListViewController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/settings/companion/BPSStyle.h"

namespace vazuda {

using namespace platform::ui;
namespace ps = platform::settings;

namespace {

constexpr double kCheckmarkSide = 32;
constexpr double kLeadingWithCheckmark = 16;
constexpr double kLeadingWithoutCheckmark = 18;
constexpr double kNameToMaterialSpacing = 23;

// Draws a filled circle with a white tick, or an empty ring. The scale of 0 takes the screen's
// own, and the image is not opaque, so the corners outside the circle stay clear.
std::shared_ptr<UIImage> drawCheckmark(bool checked) {
  UIGraphicsBeginImageContextWithOptions({kCheckmarkSide, kCheckmarkSide}, false, 0);
  CGContext* ctx = UIGraphicsGetCurrentContext();
  // The circle is inset by one point to leave room for the ring's line: half of its 1.5 points,
  // 0.75, falls outside the path and still fits into the image.
  auto circle = UIBezierPath::bezierPathWithOvalInRect({1, 1, 30, 30});
  if (checked) {
    ctx->setFillColor(ps::BPSVazudaTintColor());
    circle.fillInContext(*ctx);
    UIBezierPath tick;
    tick.moveToPoint({9, 17});
    tick.addLineToPoint({13, 21});
    tick.addLineToPoint({22, 12});
    tick.setLineWidth(2);
    tick.setLineCapStyle(CGLineCap::Round);
    ctx->setStrokeColor(UIColor::whiteColor());
    tick.strokeInContext(*ctx);
  } else {
    circle.setLineWidth(1.5);
    ctx->setStrokeColor(ps::BPSAccessoryColor());
    circle.strokeInContext(*ctx);
  }
  auto image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return image;
}

// Keeps the details at 14/15 of the subheadline at whatever text size is set: a subheadline of 15
// points gives 14, one of 30 gives 28.
UIFont detailFont() {
  const UIFont subheadline = UIFont::preferredFontForTextStyle(UIFontTextStyle::Subheadline);
  return subheadline.fontWithSize(subheadline.pointSize() * 14.0 / 15.0);
}

std::shared_ptr<UILabel> detailLabel(const char* identifier, const UIFont& font, const UIColor& color) {
  auto label = std::make_shared<UILabel>();
  label->setNumberOfLines(0);
  label->setFont(font);
  label->setTextColor(color);
  label->hyphenationFactor = 0.6;
  label->setLineBreakMode(NSLineBreakMode::ByWordWrapping);
  label->setAccessibilityIdentifier(identifier);
  return label;
}

// Relies on the order of the categories: from this size up the picture moves above the texts,
// which then get the width it took beside them.
bool pictureStandsAboveLabels() {
  return currentContentSizeCategory() >= UIContentSizeCategory::AccessibilityExtraLarge;
}

}  // namespace

// ---- checkmark

TRVPairedDeviceListCheckmark::TRVPairedDeviceListCheckmark() : UIImageView(_uncheckedImage()) {
  setAccessibilityIdentifier("deviceRow.checkmark");
}

// Drawn on first use and then shared by the checkmarks of all rows, so changing a row's state only
// swaps the image.
const std::shared_ptr<UIImage>& TRVPairedDeviceListCheckmark::_checkedImage() {
  static const std::shared_ptr<UIImage> image = _checkedImageEnabled(true);
  return image;
}

const std::shared_ptr<UIImage>& TRVPairedDeviceListCheckmark::_uncheckedImage() {
  static const std::shared_ptr<UIImage> image = drawCheckmark(false);
  return image;
}

std::shared_ptr<UIImage> TRVPairedDeviceListCheckmark::_checkedImageEnabled(bool enabled) { return drawCheckmark(enabled); }

void TRVPairedDeviceListCheckmark::setChecked(bool checked) {
  checked_ = checked;
  setImage(checked ? _checkedImage() : _uncheckedImage());
}

// ---- the row

void TRVPairedDeviceListTableCell::registerClass() {
  ps::PSRegisterCellClass<TRVPairedDeviceListTableCell>(kTRVPairedDeviceListTableCellClass);
}

// Activates constraints written in the visual format language, in which only the four views named
// here can be used. A format that fails to parse adds nothing.
void TRVPairedDeviceListTableCell::activate(const std::string& format, const std::map<std::string, double>& metrics) {
  std::map<std::string, UIView*> views = {
      {"_horizontalStack", horizontalStack_.get()}, {"_selectedBackGroundView", selectedBackGroundView_.get()},
      {"_watchView", watchView_.get()},             {"_checkmark", checkmark_.get()},
  };
  auto made = NSLayoutConstraint::constraintsWithVisualFormat(format, NSLayoutConstraint::AlignAllNone, metrics, views);
  if (!made.ok()) return;
  NSLayoutConstraint::activateConstraints(*made);
  // Constraints that name the picture or the checkmark depend on the current arrangement. They are
  // remembered so that updateFaceLocation can take them off before it moves these views; the
  // others stay for the life of the row.
  if (format.find("_watchView") != std::string::npos || format.find("_checkmark") != std::string::npos) {
    placement_.insert(placement_.end(), made->begin(), made->end());
  }
}

// The order matters: activate looks the views up by their members, and updateFaceLocation needs
// both stacks, so the placing comes after the views have been made.
TRVPairedDeviceListTableCell::TRVPairedDeviceListTableCell(UITableViewCellStyle style, std::string reuseIdentifier,
                                                           std::shared_ptr<ps::PSSpecifier> specifier)
    : PSTableCell(style, std::move(reuseIdentifier), std::move(specifier)) {
  UIView& content = contentView();
  // The companion host's dark row, which its white and grey texts are made for.
  setBackgroundColor(ps::BPSForegroundColor());
  horizontalStack_ = std::make_shared<UIStackView>();
  horizontalStack_->setTranslatesAutoresizingMaskIntoConstraints(false);
  horizontalStack_->setAlignment(UIStackViewAlignment::Center);
  horizontalStack_->setAccessibilityIdentifier("deviceRow.stack");
  // The stack places its views itself, so the picture's room above and below (the
  // constraints made with it) is kept as the stack's own margins.
  horizontalStack_->setLayoutMargins({kNameToMaterialSpacing, 0, kNameToMaterialSpacing, 0});
  horizontalStack_->layoutMarginsRelativeArrangement = true;
  content.addSubview(horizontalStack_);
  leadingSpaceConstraint_ = horizontalStack_->leadingAnchor().constraintEqualToAnchor(content.leadingAnchor(), kLeadingWithoutCheckmark);
  // Just below required, so it can give way. In the arrangement with the picture on top, the
  // checkmark stands outside the stack and required constraints push the stack to its right; this
  // one would otherwise conflict with them.
  leadingSpaceConstraint_->setPriority(999);
  auto trailing = horizontalStack_->trailingAnchor().constraintEqualToAnchor(content.trailingAnchor(), 8);

  checkmark_ = std::make_shared<TRVPairedDeviceListCheckmark>();
  // Hugs more strongly than the picture, at 995 against 990, so if one of the two has to stretch,
  // it is the picture.
  checkmark_->setContentHuggingPriority(995, UILayoutConstraintAxis::Horizontal);
  checkmark_->setContentCompressionResistancePriority(999, UILayoutConstraintAxis::Horizontal);
  horizontalStack_->addArrangedSubview(checkmark_);

  // Not added to a stack yet: updateFaceLocation does that at the end of the constructor, once it
  // knows the text size.
  watchView_ = std::make_shared<TRVWatchView>(TRVWatchViewStyleRowThumbnail);
  watchView_->setAccessibilityIdentifier("deviceRow.watch");
  watchView_->setContentHuggingPriority(990, UILayoutConstraintAxis::Horizontal);
  watchView_->setContentCompressionResistancePriority(999, UILayoutConstraintAxis::Horizontal);

  auto& center = NSNotificationCenter::defaultCenter();
  // The block holds a bare pointer to this row, so its token is kept for the destructor to remove.
  observers_.push_back(center.addObserverForName(kTRVWatchFaceDidChangeNotification, nullptr,
                                                 [this](const NSNotification&) { updateActiveWatchForFaceChange(); }));

  labelStack_ = std::make_shared<UIStackView>();
  labelStack_->setAxis(UILayoutConstraintAxis::Vertical);
  // Spacing in this stack counts between text baselines, not between the edges of the labels.
  labelStack_->baselineRelativeArrangement = true;
  labelStack_->setAccessibilityIdentifier("deviceRow.labels");
  horizontalStack_->addArrangedSubview(labelStack_);

  selectedBackGroundView_ = std::make_shared<UIView>();
  selectedBackGroundView_->setBackgroundColor(ps::BPSCellHightlightColor());
  selectedBackGroundView_->setHidden(true);
  selectedBackGroundView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  selectedBackGroundView_->setAccessibilityIdentifier("deviceRow.highlight");
  // Index 0 puts the highlight behind the stack, so the texts stay visible over it.
  content.insertSubviewAtIndex(selectedBackGroundView_, 0);
  activate("H:|[_selectedBackGroundView]|");
  activate("V:|[_selectedBackGroundView]|");

  const UIFont subheadline = UIFont::preferredFontForTextStyle(UIFontTextStyle::Subheadline);
  watchName_ = std::make_shared<UILabel>();
  watchName_->setNumberOfLines(2);
  watchName_->setFont(subheadline);
  watchName_->setTextColor(UIColor::whiteColor());
  // The name follows the text size by itself; the fonts of the other labels are set again in
  // updateStackSpacing.
  watchName_->setAdjustsFontForContentSizeCategory(true);
  watchName_->setAccessibilityIdentifier("deviceRow.name");
  watchMaterial_ = detailLabel("deviceRow.material", detailFont(), UIColor::systemMidGrayColor());
  watchBehavior_ = detailLabel("deviceRow.edition", detailFont(), UIColor::systemMidGrayColor());
  watchSize_ = detailLabel("deviceRow.size", detailFont(), UIColor::systemMidGrayColor());
  watchMessage_ = detailLabel("deviceRow.message", subheadline, UIColor::whiteColor());
  for (auto& label : {watchName_, watchMaterial_, watchBehavior_, watchSize_, watchMessage_}) labelStack_->addArrangedSubview(label);

  NSLayoutConstraint::activateConstraints({leadingSpaceConstraint_, trailing});
  activate("V:|[_horizontalStack]|");
  updateStackSpacing();
  updateFaceLocation();
  observers_.push_back(center.addObserverForName(UIContentSizeCategoryDidChangeNotification, nullptr,
                                                 [this](const NSNotification&) { contentSizeCategoryDidChangeNotification(); }));
}

// An observer left behind would call into a destroyed row at the next notification.
TRVPairedDeviceListTableCell::~TRVPairedDeviceListTableCell() {
  for (auto token : observers_) NSNotificationCenter::defaultCenter().removeObserver(token);
}

// Brings fonts and gaps to the current text size. The details sit one font leading apart, while
// the gap after the name is 23 points scaled with the subheadline style, so it grows along with
// the text.
void TRVPairedDeviceListTableCell::updateStackSpacing() {
  if (!labelStack_) return;
  const UIFont detail = detailFont();
  for (auto& label : {watchMaterial_, watchBehavior_, watchSize_}) label->setFont(detail);
  watchMessage_->setFont(UIFont::preferredFontForTextStyle(UIFontTextStyle::Subheadline));
  labelStack_->setSpacing(detail.leading());
  labelStack_->setCustomSpacingAfterView(UIFontMetrics(UIFontTextStyle::Subheadline).scaledValueForValue(kNameToMaterialSpacing),
                                         watchName_.get());
}

void TRVPairedDeviceListTableCell::updateFaceLocation() {
  if (!horizontalStack_ || !labelStack_) return;
  const bool above = pictureStandsAboveLabels();
  UIStackView& target = above ? *labelStack_ : *horizontalStack_;
  // Already in the right stack, so nothing has to move; most changes of text size that stay on one
  // side of the limit end here. On the call from the constructor the picture has no superview yet
  // and goes on.
  if (watchView_->superview() == &target) return;
  // The old constraints go before the views do, as they tie the views to the places they are about
  // to leave.
  NSLayoutConstraint::deactivateConstraints(placement_);
  placement_.clear();
  horizontalStack_->setSpacing(14);
  // Taking a view out of the arranged list does not take it out of the stack's subviews, so both
  // steps are needed. The cast gives null when the superview is missing or is not a stack, as for
  // a checkmark standing in the content view.
  if (auto* from = dynamic_cast<UIStackView*>(watchView_->superview())) from->removeArrangedSubview(watchView_.get());
  watchView_->removeFromSuperview();
  target.insertArrangedSubviewAtIndex(watchView_, 0);
  // The bars in the format stand for the superview, so this has to follow the insertion into the
  // target stack.
  activate("V:|-(>=WATCH_NAME_TO_MATERIAL_VERTICAL_SPACING)-[_watchView]-(>=WATCH_NAME_TO_MATERIAL_VERTICAL_SPACING)-|",
           {{"WATCH_NAME_TO_MATERIAL_VERTICAL_SPACING", kNameToMaterialSpacing}});

  if (auto* from = dynamic_cast<UIStackView*>(checkmark_->superview())) from->removeArrangedSubview(checkmark_.get());
  checkmark_->removeFromSuperview();
  if (above) {
    contentView().addSubview(checkmark_);
    checkmark_->setTranslatesAutoresizingMaskIntoConstraints(false);
    activate("H:|-[_checkmark]-[_horizontalStack]");
    // This constraint is not made through activate, so it is added to placement_ by hand;
    // otherwise it would stay active after the next move.
    auto centred = checkmark_->centerYAnchor().constraintEqualToAnchor(watchView_->centerYAnchor());
    centred->setActive(true);
    placement_.push_back(centred);
  } else {
    checkmark_->setTranslatesAutoresizingMaskIntoConstraints(true);
    // The picture went in at index 0 just before, so inserting here gives checkmark, picture,
    // labels. The gaps are 14 points after the checkmark and 24 after the picture.
    horizontalStack_->insertArrangedSubviewAtIndex(checkmark_, 0);
    horizontalStack_->setCustomSpacingAfterView(24, watchView_.get());
  }
  setNeedsLayout();
}

// Applies the row state that the last refresh stored. The base class's title is hidden since
// watchName_ shows the name. In the three states listed there is nothing to tick, so the checkmark
// goes and the indent becomes 18 instead of 16.
void TRVPairedDeviceListTableCell::layoutSubviews() {
  PSTableCell::layoutSubviews();
  if (UILabel* title = textLabel()) title->setHidden(true);
  const bool hidden = deviceState_ == TRVDeviceRowOnlyDevice || deviceState_ == TRVDeviceRowRequiresMigration ||
                      deviceState_ == TRVDeviceRowMigrationPending;
  checkmark_->setHidden(hidden);
  leadingSpaceConstraint_->setConstant(hidden ? kLeadingWithoutCheckmark : kLeadingWithCheckmark);
}

void TRVPairedDeviceListTableCell::setChecked(bool checked) {
  // The base class goes first: whatever accessory it sets for a checked row is then cleared below.
  PSTableCell::setChecked(checked);
  // The round checkmark stands for the host's own check accessory.
  accessoryType = UITableViewCellAccessoryType::None;
  checkmark_->setChecked(checked);
}

void TRVPairedDeviceListTableCell::setHighlighted(bool highlighted, bool animated) {
  PSTableCell::setHighlighted(highlighted, animated);
  selectedBackGroundView_->setHidden(!highlighted);
}

void TRVPairedDeviceListTableCell::updateActiveWatchForFaceChange() { watchView_->updateWatchFace(); }

// updateFaceLocation asks for a new layout only when it moves the picture, so layout and spacing
// are brought up to date here on their own.
void TRVPairedDeviceListTableCell::contentSizeCategoryDidChangeNotification() {
  layoutSubviews();
  updateStackSpacing();
  updateFaceLocation();
}

void TRVPairedDeviceListTableCell::refreshCellContentsWithSpecifier(const std::shared_ptr<ps::PSSpecifier>& specifier) {
  PSTableCell::refreshCellContentsWithSpecifier(specifier);
  if (!specifier) return;
  const ZRDevice* found = specifier->object<ZRDevice>(kTRVAssociatedDevice);
  // A specifier without a device does not stop the refresh: the picture and the helpers below are
  // given null, and the texts are set anew instead of keeping those of an earlier device.
  const ZRDevice device = found ? *found : nullptr;
  deviceState_ = specifier->property(kTRVDeviceState).int64Value();
  watchView_->setAssociatedDevice(device);

  const std::string productType = TRVProductTypeOfDevice(device);
  const std::int64_t material = TRVMaterialFromDevice(device);
  const long variant = TRVVariantSizeFromDevice(device);
  // A size other than compact and regular falls back to the general key.
  const char* sizeKey = variant == ps::BPSVariantSizeCompact   ? "COMPACT_VARIANT_ACTIVE_DEVICE"
                        : variant == ps::BPSVariantSizeRegular ? "REGULAR_VARIANT_ACTIVE_DEVICE"
                                                               : "VARIANT_ACTIVE_DEVICE";
  watchSize_->setText(TRVLocalizedString(sizeKey));
  // An empty text hides its label, since a stack leaves hidden views out and so no blank line or
  // extra gap remains. The labels for material, edition and message follow the same rule.
  watchSize_->setHidden(watchSize_->text().empty());
  // The key is put together from the material's unlocalized name, so each material needs a string
  // stored under that name with this ending.
  watchMaterial_->setText(TRVLocalizedString(ps::BPSUnlocalizedNameForMaterial(material) + "_ACTIVE_DEVICE"));
  watchMaterial_->setHidden(watchMaterial_->text().empty());
  watchView_->overrideMaterial(material, variant);
  watchView_->setNeedsLayout();
  const std::int64_t brand = TRVDeviceBrand(device);
  // Brand 0 stands for no edition to show: the name is not looked up and the label is hidden.
  watchBehavior_->setText(brand != 0 ? ps::BPSLocalizedShortEdition(material, brand, productType) : std::string());
  watchBehavior_->setHidden(brand == 0);
  watchName_->setText(ZRDeviceName(device));
  switch (deviceState_) {
    case TRVDeviceRowRequiresMigration: watchMessage_->setText(TRVLocalizedString("REQUIRES_MIGRATION")); break;
    case TRVDeviceRowMigrationPending: watchMessage_->setText(TRVLocalizedString("MIGRATION_PENDING")); break;
    // The text is cleared for other states, so that a row refreshed after a migration does not
    // keep its old message.
    default: watchMessage_->setText(""); break;
  }
  watchMessage_->setHidden(watchMessage_->text().empty());
  // Only a switchable row shows the checked state. In other states just the image is reset,
  // through checkmark_ and not through setChecked, so the base class keeps its own state and a
  // later refresh as switchable can show it again.
  if (deviceState_ == TRVDeviceRowSwitchable) {
    enabled_ = specifier->property(kTRVPairedDeviceListTableCellEnabled).boolValue();
    checkmark_->setChecked(isChecked());
  } else {
    checkmark_->setChecked(false);
  }
  setNeedsLayout();
}

}  // namespace vazuda
