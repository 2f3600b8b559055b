/*
 * Builds and fills a settings row that shows a watch picture beside the device's name and details.
 * The constructor lays out the views once; each refresh then reads the device from the specifier
 * and pushes its material, size, name and edition into them. A face-change notification redraws
 * only the picture, between refreshes. The same picture view is also rendered into an image for
 * the search icon.
 */
#include "apps/Vazuda/devices/TRVActiveWatchCell.h"

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/settings/companion/BPSCompanionPages.h"
#include "platform/settings/companion/BPSStyle.h"

namespace vazuda {

using namespace platform::ui;
namespace ps = platform::settings;

namespace {

// The row's stack: its arranged views as a stack places them, then whatever the row asks
// for on top (the picture moved to the name's capitals).
class TRVActiveWatchStack : public UIStackView {
 public:
  // Runs at the end of every layout pass, so a frame it sets is not overwritten by the stack's own
  // placement in that pass.
  std::function<void()> afterLayout;
  void layoutSubviews() override {
    UIStackView::layoutSubviews();
    if (afterLayout) afterLayout();
  }
};

}  // namespace

// Larger text gets more lines before the name is truncated: one below AccessibilityMedium, two
// from there up to AccessibilityExtraLarge, three from AccessibilityExtraExtraLarge. The
// comparisons rely on the categories being declared in ascending order.
std::size_t TRVActiveWatchNameLinesForCategory(UIContentSizeCategory category) {
  if (category < UIContentSizeCategory::AccessibilityMedium) return 1;
  if (category < UIContentSizeCategory::AccessibilityExtraExtraLarge) return 2;
  return 3;
}

void TRVActiveWatchCell::registerClass() { ps::PSRegisterCellClass<TRVActiveWatchCell>(kTRVActiveWatchCellClass); }

TRVActiveWatchCell::TRVActiveWatchCell(UITableViewCellStyle style, std::string reuseIdentifier,
                                       std::shared_ptr<ps::PSSpecifier> specifier)
    : PSTableCell(style, std::move(reuseIdentifier), std::move(specifier)) {
  // The companion host's dark row, which its white texts are made for.
  setBackgroundColor(ps::BPSForegroundColor());
  watchView_ = std::make_shared<TRVWatchView>(TRVWatchViewStyleRowThumbnail);
  watchView_->setAccessibilityIdentifier("activeWatch.watch");
  // At priority 1000 the picture keeps its natural width, and spare width goes to the labels.
  watchView_->setContentHuggingPriority(1000, UILayoutConstraintAxis::Horizontal);

  // The local pointer keeps the derived type, which is needed further down to set afterLayout.
  auto stack = std::make_shared<TRVActiveWatchStack>();
  horizontalStack_ = stack;
  horizontalStack_->setTranslatesAutoresizingMaskIntoConstraints(false);
  horizontalStack_->addArrangedSubview(watchView_);
  horizontalStack_->setSpacing(18);
  horizontalStack_->setAlignment(UIStackViewAlignment::Center);
  horizontalStack_->setAccessibilityIdentifier("activeWatch.stack");
  contentView().addSubview(horizontalStack_);
  const std::map<std::string, UIView*> views{{"horizontalStack", horizontalStack_.get()}};
  // The stack starts at the standard margin and runs to the trailing edge. The gaps of at least 14
  // above and below make the row grow with its text.
  for (const char* format : {"H:|-[horizontalStack]|", "V:|-(>=14)-[horizontalStack]-(>=14)-|"}) {
    if (auto made = NSLayoutConstraint::constraintsWithVisualFormat(format, 0, {}, views); made.ok()) {
      NSLayoutConstraint::activateConstraints(*made);
    }
  }

  watchName_ = std::make_shared<UILabel>();
  watchName_->setNumberOfLines(TRVActiveWatchNameLinesForCategory(currentContentSizeCategory()));
  watchName_->setFont(UIFont::preferredFontForTextStyle(UIFontTextStyle::Callout));
  watchName_->setLineBreakMode(NSLineBreakMode::ByTruncatingTail);
  watchName_->setTextColor(ps::BPSTextColor());
  watchName_->setAccessibilityIdentifier("activeWatch.name");
  watchDetails_ = std::make_shared<UILabel>();
  watchDetails_->setFont(UIFont::preferredFontForTextStyle(UIFontTextStyle::Footnote));
  watchDetails_->setTextColor(ps::BPSTextColor());
  watchDetails_->setAccessibilityIdentifier("activeWatch.details");

  labelStack_ = std::make_shared<UIStackView>(std::vector<std::shared_ptr<UIView>>{watchName_, watchDetails_});
  labelStack_->setAxis(UILayoutConstraintAxis::Vertical);
  // Spacing now counts from the name's last baseline to the details' first baseline, so the 19
  // points include the text height and are scaled with the Footnote style.
  labelStack_->baselineRelativeArrangement = true;
  labelStack_->setSpacing(UIFontMetrics(UIFontTextStyle::Footnote).scaledValueForValue(19));
  horizontalStack_->addArrangedSubview(labelStack_);

  if (alignsPictureToCapitals()) {
    // The picture starts at the capitals of the first line, not at the line's top.
    horizontalStack_->setAlignment(UIStackViewAlignment::Top);
    stack->afterLayout = [this] {
      // The name's frame is set by the inner stack's layout, which would otherwise come after this
      // callback; without forcing it here, the sum below could use an old position.
      labelStack_->layoutIfNeeded();
      CGRect frame = watchView_->frame();
      // Adding the two offsets brings the name's top into the outer stack's coordinates. With both
      // at 0 and capitals starting 4 points down, the picture moves to y = 4.
      frame.origin.y = labelStack_->frame().minY() + watchName_->frame().minY() + watchName_->capTopFromTop();
      watchView_->setFrame(frame);
    };
  }
  if (UILabel* title = textLabel()) title->setHidden(true);
  // The null object accepts the notification from any sender. The block holds a bare `this`, so
  // the token must be kept for the destructor to remove.
  faceObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVWatchFaceDidChangeNotification, nullptr, [this](const NSNotification&) { updateWatchForFaceChange(); });
}

// Without this removal the notification center would keep a block that points to a destroyed cell.
TRVActiveWatchCell::~TRVActiveWatchCell() { NSNotificationCenter::defaultCenter().removeObserver(faceObserver_); }

void TRVActiveWatchCell::layoutSubviews() {
  PSTableCell::layoutSubviews();
  // Hidden again after the base class's layout, so that its title cannot show through behind the
  // name label.
  if (UILabel* title = textLabel()) title->setHidden(true);
}

void TRVActiveWatchCell::updateWatchForFaceChange() { watchView_->updateWatchFace(); }

void TRVActiveWatchCell::refreshCellContentsWithSpecifier(const std::shared_ptr<ps::PSSpecifier>& specifier) {
  PSTableCell::refreshCellContentsWithSpecifier(specifier);
  const ZRDevice* found = specifier ? specifier->object<ZRDevice>(kTRVActiveWatchDetail) : nullptr;
  // Covers a null specifier, a missing entry and an empty device alike. The row then keeps
  // whatever it showed before.
  if (!found || !*found) {
    mgb_vazuda_log().log("Refreshed with nil device, leaving stale device in place instead.");
    return;
  }
  const ZRDevice& device = *found;
  watchView_->setAssociatedDevice(device);
  const std::string productType = TRVProductTypeOfDevice(device);
  const std::int64_t material = TRVMaterialFromDevice(device);
  const long variant = TRVVariantSizeFromDevice(device);
  std::string size = ps::BPSShortLocalizedVariantSizeForProductType(productType);
  // A record without its product type yet: the case size the watch told while it paired.
  if (size.empty() && variant == ps::BPSVariantSizeCompact) size = TRVLocalizedString("COMPACT_VARIANT_ACTIVE_DEVICE");
  if (size.empty() && variant == ps::BPSVariantSizeRegular) size = TRVLocalizedString("REGULAR_VARIANT_ACTIVE_DEVICE");
  const std::string edition = ps::BPSLocalizedShortEdition(material, TRVDeviceBrand(device), productType);
  watchView_->overrideMaterial(material, variant);
  watchView_->setNeedsLayout();
  watchName_->setText(ZRDeviceName(device));
  // Without an edition the size stands alone; with one, the localized format joins the two,
  // edition first.
  watchDetails_->setText(edition.empty() ? size : TRVFormat(TRVLocalizedString("EDITION_NAME_AND_DEVICE_SIZE_%@_%@"), {edition, size}));
  mgb_vazuda_log().log("Refreshed with device %@", ZRDeviceIDString(device));
  setNeedsLayout();
}

std::shared_ptr<UIImage> TRVActiveWatchCell::searchIconImage() {
  // A cell that has not been laid out yet has a zero-width picture, so the view's fitting size is
  // used instead.
  const CGSize size = watchView_->frame().size.width > 0 ? watchView_->frame().size : watchView_->sizeThatFits({});
  // Not opaque, so the area around the watch stays transparent; scale 0 means the screen's own
  // scale.
  UIGraphicsBeginImageContextWithOptions(size, false, 0);
  CGContext* ctx = UIGraphicsGetCurrentContext();
  watchView_->layer().renderInContext(*ctx);
  auto drawn = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  auto scaled = ps::BPSThumbnailGenerator::scaledImageForImage(drawn, {29.5, 33}, drawn ? drawn->scale() : 0);
  // `drawn` is read here only when scaling returned a picture; otherwise the caller gets null.
  return scaled ? scaled->imageWithScale(drawn->scale(), UIImageOrientation::Up) : nullptr;
}

}  // namespace vazuda
