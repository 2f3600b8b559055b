#include "apps/Vazuda/settings-host/TRVApplicationLinkCell.h"

#include <map>

#include "apps/Vazuda/registry/TRVInstallService.h"
#include "apps/Vazuda/settings-host/TRVMarionelApps.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/registry/TRVAppServices.h"

namespace vazuda {

namespace ps = platform::settings;
namespace ui = platform::ui;
using platform::Value;

namespace {

// Touched on the main thread only.
std::map<std::string, double>& progressCache() {
  static std::map<std::string, double> cache;
  return cache;
}

ui::UIColor enabledColor() { return ui::UIColor::systemOrangeColor(); }
ui::UIColor disabledColor() {
  ui::UIColor c = ui::UIColor::systemOrangeColor();
  c.alpha = 0.3;
  return c;
}

ZRDevice activeWatch(const platform::settings::PSSpecifier& row) {
  const auto* services = row.object<TRVAppServices>(kTRVAppRowServicesKey);
  return services ? services->activeWatch() : nullptr;
}

std::shared_ptr<TRVInstallService> installServiceOf(const platform::settings::PSSpecifier& row) {
  const auto* services = row.object<TRVAppServices>(kTRVAppRowServicesKey);
  return services ? services->installService : nullptr;
}

}  // namespace

TRVInstallSpinnerButton::TRVInstallSpinnerButton(ui::CGRect frame) : ui::UIButton(ui::UIButtonType::Custom, frame) {
  spinnerView_ = std::make_shared<ui::UIImageView>(ui::UIImage::imageNamed("application_spinner"));
  spinnerView_->setHidden(true);
  squareView_ = std::make_shared<ui::UIView>();
  squareView_->setBackgroundColor(ui::UIColor::systemOrangeColor());
  progressIndicator_ = std::make_shared<ui::UIProgressView>();
  progressIndicator_->setUserInteractionEnabled(false);
  addSubview(progressIndicator_);
  addSubview(squareView_);
  addSubview(spinnerView_);
}

void TRVInstallSpinnerButton::layoutSubviews() {
  ui::UIButton::layoutSubviews();
  const ui::CGRect b = bounds();
  spinnerView_->setFrame(b);
  progressIndicator_->setFrame(b);
  squareView_->setFrame({b.origin.x + 10, b.origin.y + 10, std::max(0.0, b.size.width - 20), std::max(0.0, b.size.height - 20)});
}

void TRVInstallSpinnerButton::showProgressAnimation() {
  // Progress already under way shows as the ring, not the spinner.
  if (progress_ > 0) {
    stopSpinnerView();
    return;
  }
  progressIndicator_->setHidden(true);
  spinnerView_->setHidden(false);
  showingSpinner_ = true;
}

void TRVInstallSpinnerButton::stopSpinnerView() {
  if (showingSpinner_) {
    spinnerView_->setHidden(true);
    showingSpinner_ = false;
  }
  progressIndicator_->setHidden(false);
}

void TRVInstallSpinnerButton::setProgress(double percent, bool animated) {
  if (percent > 0 && showingSpinner_) stopSpinnerView();
  progress_ = percent;
  progressIndicator_->setProgress(static_cast<float>(percent / 100.0), animated);
}

TRVApplicationLabelAccessoryView::TRVApplicationLabelAccessoryView(int type) : ui::UIView({0, 0, 8, 8}), type_(type) {
  if (type == 1) {
    auto dot = std::make_shared<ui::UIImageView>(ui::UIImage::imageNamed("IconNewDot"));
    dot->setTintColor(ui::UIColor{0.992, 0.51, 0.031, 0.85});
    dot->setFrame({0, 0, 8, 8});
    addSubview(dot);
  }
}

TRVApplicationLinkCell::TRVApplicationLinkCell(ui::UITableViewCellStyle style, std::string reuseIdentifier,
                                               std::shared_ptr<ps::PSSpecifier> specifier)
    : TRVLinkCell(style, std::move(reuseIdentifier), specifier) {
  if (!specifier) return;
  if (specifier->property(kTRVApplicationIsBetaKey).boolValue(false)) {
    labelAccessoryView_ = std::make_shared<TRVApplicationLabelAccessoryView>(1);
    contentView().addSubview(labelAccessoryView_);
  }
  if (const auto* section = specifier->object<TRVSectionInfo>(kTRVNotificationAppBBSectionInfoKey)) appID_ = section->sectionID;
  inline_ = specifier->hasProperty(kTRVMarionelAppSectionKey);
  if (inline_) {
    installButton_ = ui::UIButton::buttonWithType(ui::UIButtonType::System);
    installButton_->setTitle(TRVLocalizedString("INSTALL_SUGGESTED_APP_BUTTON"), ui::UIControlStateNormal);
    installButton_->setTitleColor(enabledColor(), ui::UIControlStateNormal);
    installButton_->setTitleColor(disabledColor(), ui::UIControlStateDisabled);
    installButton_->contentEdgeInsets = {5, 5, 5, 5};
    installButton_->setAccessibilityIdentifier("install." + appID_);
    installButton_->addTarget(this, [this](ui::UIControl&) { installApp(); }, ui::UIControlEventTouchUpInside);
    contentView().addSubview(installButton_);
    installSpinnerButton_ = std::make_shared<TRVInstallSpinnerButton>();
    installSpinnerButton_->setAccessibilityIdentifier("installProgress." + appID_);
    installSpinnerButton_->addTarget(this, [this](ui::UIControl&) { stopInstallation(); }, ui::UIControlEventTouchUpInside);
    contentView().addSubview(installSpinnerButton_);
    if (state() != 1) progressCache().erase(appID_);
  }
}

TRVApplicationLinkCell::~TRVApplicationLinkCell() {
  if (progressObserver_) ui::NSNotificationCenter::defaultCenter().removeObserver(progressObserver_);
}

void TRVApplicationLinkCell::registerClass() { ps::PSRegisterCellClass<TRVApplicationLinkCell>(kTRVApplicationLinkCellClass); }

double TRVApplicationLinkCell::cachedProgress(const std::string& appID) {
  auto it = progressCache().find(appID);
  return it == progressCache().end() ? 0.0 : it->second;
}

std::int64_t TRVApplicationLinkCell::state() const {
  return specifier() ? specifier()->property(kTRVMarionelInstallationStateKey).int64Value(0) : 0;
}

void TRVApplicationLinkCell::observeProgress() {
  if (progressObserver_) ui::NSNotificationCenter::defaultCenter().removeObserver(progressObserver_);
  progressObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kTRVInstallProgressNotificationName, nullptr, [this](const ui::NSNotification& note) { updateProgress(note); });
}

void TRVApplicationLinkCell::refreshCellContentsWithSpecifier(const std::shared_ptr<ps::PSSpecifier>& specifier) {
  TRVLinkCell::refreshCellContentsWithSpecifier(specifier);
  if (!specifier) return;
  if (installButton_) {
    const bool enabled = specifier->isEnabled();
    installButton_->setEnabled(enabled);
    installButton_->layer().borderWidth = 1;
    installButton_->layer().cornerRadius = 3;
    installButton_->layer().borderColor = enabled ? enabledColor() : disabledColor();
  }
  std::string detail;
  switch (state()) {
    case 1:
      detail = inline_ ? std::string() : TRVLocalizedString("KIVRA_APP_INSTALLING");
      observeProgress();
      if (installSpinnerButton_) installSpinnerButton_->setProgress(cachedProgress(appID_), false);
      break;
    case 2:
      detail = inline_ ? std::string() : TRVLocalizedString("INSTALLED");
      break;
    case 4:
      detail = TRVLocalizedString("KIVRA_APP_UNINSTALLING");
      break;
    default:
      break;
  }
  if (valueLabel()) valueLabel()->setText(detail);
  setNeedsLayout();
}

void TRVApplicationLinkCell::layoutSubviews() {
  TRVLinkCell::layoutSubviews();
  if (!inline_) return;
  const std::int64_t s = state();
  const bool button = s != 1 && s != 2 && s != 4;
  installButton_->setHidden(!button);
  installSpinnerButton_->setHidden(s != 1);
  if (s == 1) {
    installSpinnerButton_->showProgressAnimation();
  } else {
    installSpinnerButton_->stopSpinnerView();
  }
  const ui::CGRect content = contentView().bounds();
  ui::CGSize fit = installButton_->sizeThatFits({});
  fit.width += 5;
  fit.height = std::max(0.0, fit.height - 4);
  installButton_->setFrame({content.size.width - 15 - fit.width, (content.size.height - fit.height) / 2, fit.width, fit.height});
  const double ring = std::min(content.size.height, 29.0);
  installSpinnerButton_->setFrame({content.size.width - 15 - ring, (content.size.height - ring) / 2, ring, ring});
  if (button || s == 1) accessoryType = ui::UITableViewCellAccessoryType::None;
}

void TRVApplicationLinkCell::installApp() {
  auto row = specifier();
  if (!row) return;
  row->setProperty(kTRVMarionelInstallationStateKey, Value(std::int64_t{1}));
  if (auto service = installServiceOf(*row)) service->installApplication(appID_, activeWatch(*row), nullptr);
  refreshCellContentsWithSpecifier(row);
  layoutSubviews();
}

void TRVApplicationLinkCell::stopInstallation() {
  auto row = specifier();
  if (!row) return;
  row->setProperty(kTRVMarionelInstallationStateKey, Value(std::int64_t{4}));
  if (auto service = installServiceOf(*row)) service->removeApplication(appID_, activeWatch(*row), nullptr);
  refreshCellContentsWithSpecifier(row);
  layoutSubviews();
}

void TRVApplicationLinkCell::updateProgress(const ui::NSNotification& note) {
  if (note.userInfo.empty()) {
    setNeedsLayout();
    layoutSubviews();
    return;
  }
  if (note.userInfo["appid"].stringValue() != appID_) return;
  const double progress = note.userInfo["progress"].doubleValue(0);
  if (installSpinnerButton_) installSpinnerButton_->setProgress(progress, true);
  progressCache()[appID_] = progress;
}

}  // namespace vazuda
