/*
 * Offers a partner phone app on a settings page, through a cell with an icon, two names and a
 * button that follows the progress of the install. The page names the cell class in a row; the
 * cell holds an installation controller, starts it on a tap and turns its delegate calls into
 * button modes. Those calls all pass through the cell's setMode, where a ban on installing apps
 * overrides the mode asked for. The cell can register as an observer only once a shared pointer
 * owns it, so this happens on the first refresh or tap and not in the constructor.
 */
#include "apps/Vazuda/settings-host/TRVKorvaneSettings.h"

#include <algorithm>
#include <cmath>

#include "apps/Vazuda/settings-host/TRVLinkCell.h"
#include "apps/Vazuda/settings-host/TRVMarionelApps.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/settings/companion/BPSStyle.h"

namespace vazuda {

namespace ui = platform::ui;
namespace ps = platform::settings;
using platform::Value;

namespace {

constexpr const char* kKorvaneTable = "ArdellaLocalizable-korvane";

std::shared_ptr<ui::UILabel> modeLabel(const char* key) {
  auto label = std::make_shared<ui::UILabel>();
  label->setText(TRVLocalizedString(key, kKorvaneTable));
  label->setFont(ui::UIFont::boldSystemFontOfSize(14));
  label->setNumberOfLines(1);
  return label;
}

// Only an explicit No counts as a ban; with any other effective value installing stays possible.
bool installsForbidden() {
  return platform::policy::MCProfileConnection::sharedConnection().effectiveBoolValueForSetting(
             platform::policy::MCFeatureAppInstallationAllowed) == platform::policy::MCBoolNo;
}

}  // namespace

// The cell and the page both get their controller here, so they ask about the same bundle
// identifier and store item.
std::shared_ptr<TRVAppInstallationController> TRVKorvanePartnerInstallController() {
  return TRVAppInstallationController::create(TRVKorvanePartnerBundleID(), TRVKorvanePartnerStoreID());
}

// ---- the install button

TRVAppInstallButton::TRVAppInstallButton(ui::CGRect frame) : ui::UIButton(ui::UIButtonType::Custom, frame) {
  outline_ = std::make_shared<ui::UIView>();
  outline_->layer().borderWidth = 1;
  outline_->layer().cornerRadius = 3;
  outline_->setBackgroundColor(ui::UIColor::clearColor());
  // The outline is a view inside the button; without this it could take touches meant for the
  // button.
  outline_->setUserInteractionEnabled(false);
  addSubview(outline_);
  installedLabel_ = modeLabel("INSTALLED");
  installLabel_ = modeLabel("INSTALL");
  unavailableLabel_ = modeLabel("UNAVAILABLE");
  installingLabel_ = modeLabel("INSTALLING");
  installLabel_->setTextColor(platform::settings::BPSSetupTintColor());
  for (auto* label : {&installedLabel_, &installLabel_, &unavailableLabel_, &installingLabel_}) {
    if (label != &installLabel_) (*label)->setTextColor(ui::UIColor::darkGrayColor());
    addSubview(*label);
  }
  // The labels have no frames yet, so this settles the mode and colours; layoutSubviews places the
  // outline later.
  setMode(1, false);
}

// Gives null outside 1 to 4. Loops over that range can use the result unchecked, while callers
// passing a stored or requested mode have to test it.
ui::UILabel* TRVAppInstallButton::labelForMode(std::uint64_t mode) const {
  switch (mode) {
    case 1: return installLabel_.get();
    case 2: return installedLabel_.get();
    case 3: return unavailableLabel_.get();
    case 4: return installingLabel_.get();
    default: return nullptr;
  }
}

// Measures all four labels and not just the shown one, so the button keeps its size when the mode
// changes. With widths 50, 62, 85 and 78 and a height of 17, the result is 105 by 24.
ui::CGSize TRVAppInstallButton::sizeThatFits(ui::CGSize) const {
  double width = 0, height = 0;
  for (std::uint64_t mode = 1; mode <= 4; ++mode) {
    const ui::CGSize fit = labelForMode(mode)->sizeThatFits({});
    width = std::max(width, fit.width);
    height = std::max(height, fit.height);
  }
  return {width + 20, height + 7};
}

void TRVAppInstallButton::layoutSubviews() {
  ui::UIButton::layoutSubviews();
  const ui::CGRect area = bounds();
  for (std::uint64_t mode = 1; mode <= 4; ++mode) {
    ui::UILabel* label = labelForMode(mode);
    const ui::CGSize fit = label->sizeThatFits({});
    label->setFrame({std::floor((area.width() - fit.width) / 2), std::floor((area.height() - fit.height) / 2), fit.width, fit.height});
  }
  // The outline is derived from the shown label's frame, so the mode is applied again after the
  // labels have moved, without a fade.
  setMode(mode_, false);
}

// The mode and the enabled state change at once and only the look fades, so a button leaving mode
// 1 stops taking taps before the animation ends. A mode outside 1 to 4 hides every label and
// empties the outline.
void TRVAppInstallButton::setMode(std::uint64_t mode, bool animated) {
  mode_ = mode;
  const bool enabled = mode == 1;
  setEnabled(enabled);
  auto apply = [this, mode, enabled] {
    for (std::uint64_t each = 1; each <= 4; ++each) labelForMode(each)->setAlpha(each == mode ? 1 : 0);
    updateOutline(enabled, mode);
  };
  if (animated) {
    ui::UIView::animateWithDuration(0.5, 0, 0, apply);
  } else {
    apply();
  }
}

void TRVAppInstallButton::updateOutline(bool enabled, std::uint64_t mode) {
  outline_->layer().borderColor = enabled ? platform::settings::BPSSetupTintColor() : ui::UIColor::darkGrayColor();
  const ui::UILabel* label = labelForMode(mode);
  if (!label) {
    outline_->setFrame({});
    return;
  }
  const ui::CGRect frame = label->frame();
  outline_->setFrame({frame.origin.x - 11, frame.origin.y - 3.5, frame.size.width + 20, frame.size.height + 7});
}

std::string TRVAppInstallButton::visibleText() const {
  const ui::UILabel* label = labelForMode(mode_);
  return label ? label->text() : std::string();
}

// ---- the partner app's cell

TRVKorvaneAppCell::TRVKorvaneAppCell(ui::UITableViewCellStyle style, std::string reuseIdentifier,
                                     std::shared_ptr<ps::PSSpecifier> specifier)
    : ps::PSTableCell(style, std::move(reuseIdentifier), std::move(specifier)),
      installController_(TRVKorvanePartnerInstallController()) {
  iconView_ = std::make_shared<ui::UIImageView>(TRVLocalIconImageNamed("KorvanePhoneIcon"));
  appTitleLabel_ = std::make_shared<ui::UILabel>();
  appTitleLabel_->setText(TRVLocalizedString("KORVANE_APP_NAME", kKorvaneTable));
  appTitleLabel_->setFont(ui::UIFont::boldSystemFontOfSize(16));
  appTitleLabel_->setTextColor(ui::UIColor::whiteColor());
  appTitleLabel_->setNumberOfLines(1);
  companyLabel_ = std::make_shared<ui::UILabel>();
  companyLabel_->setText(TRVLocalizedString("KORVANE_COMPANY_NAME", kKorvaneTable));
  companyLabel_->setFont(ui::UIFont::systemFontOfSize(13));
  companyLabel_->setTextColor(ui::UIColor::systemMidGrayColor());
  getButton_ = std::make_shared<TRVAppInstallButton>();
  getButton_->setAccessibilityIdentifier("korvane.get");
  getButton_->addTarget(this, [this](ui::UIControl&) { pressedGet(); }, ui::UIControlEventTouchUpInside);
  for (const std::shared_ptr<ui::UIView>& view : std::initializer_list<std::shared_ptr<ui::UIView>>{iconView_, appTitleLabel_, companyLabel_, getButton_})
    contentView().addSubview(view);
  setMode(installController_->isInstalled() ? 2 : 1, true);
}

TRVKorvaneAppCell::~TRVKorvaneAppCell() { installController_->removeObserver(this); }

void TRVKorvaneAppCell::registerClass() { ps::PSRegisterCellClass<TRVKorvaneAppCell>(kTRVKorvaneAppCellClass); }

// The flag keeps repeated refreshes and taps from registering the cell twice. shared_from_this
// needs an existing shared owner, which rules out a call from the constructor.
void TRVKorvaneAppCell::observeController() {
  // Added once the cell is owned: the controller holds its observers weakly.
  if (observing_) return;
  observing_ = true;
  installController_->addObserver(std::dynamic_pointer_cast<TRVAppInstallationDelegate>(shared_from_this()));
}

// The ban is read at each mode change, so a changed policy shows at the next one. Under a ban, a
// finished install that asks for 2 still shows 3.
void TRVKorvaneAppCell::setMode(std::uint64_t mode, bool animated) {
  getButton_->setMode(installsForbidden() ? 3 : mode, animated);
}

void TRVKorvaneAppCell::layoutSubviews() {
  ps::PSTableCell::layoutSubviews();
  if (titleLabel()) titleLabel()->setHidden(true);
  const ui::CGRect area = contentView().bounds();
  iconView_->setFrame({10, 10, 55, 55});
  const ui::CGSize title = appTitleLabel_->sizeThatFits({});
  const ui::CGSize company = companyLabel_->sizeThatFits({});
  // Centres the two text lines on the 55-point icon. With heights 20 and 16 the block is 37 high,
  // so top is 10 + 9 = 19 and the company line starts at 40.
  const double top = 10 + std::floor((55 - (title.height + 1 + company.height)) / 2);
  appTitleLabel_->setFrame({75, top, title.width, title.height});
  companyLabel_->setFrame({75, top + title.height + 1, company.width, company.height});
  const ui::CGSize button = getButton_->sizeThatFits({});
  // The button takes the full height of the cell, which enlarges the touch area; its own layout
  // centres the label and outline in it.
  getButton_->setFrame({area.width() - 10 - button.width, 0, button.width, area.height()});
}

void TRVKorvaneAppCell::refreshCellContentsWithSpecifier(const std::shared_ptr<ps::PSSpecifier>& specifier) {
  ps::PSTableCell::refreshCellContentsWithSpecifier(specifier);
  observeController();
  if (titleLabel()) titleLabel()->setHidden(true);
  // The observer is added before this question, so a change of availability that follows from it
  // can reach the cell. The value returned here is only logged; the button changes in
  // appIsAvailableStateDidChange.
  if (!installController_->isInstalled()) {
    const std::uint64_t available = installController_->isAvailableInStore();
    mgb_vazuda_log().log("Korvane available in store: %@", std::to_string(available));
  }
}

void TRVKorvaneAppCell::pressedGet() {
  observeController();
  mgb_vazuda_log().log("Began Installing Korvane");
  installController_->startInstalling();
}

void TRVKorvaneAppCell::didInitiatePurchase() { setMode(4, true); }

// Success changes nothing here: the button stays in mode 4, set when the purchase began, until
// completion is reported.
void TRVKorvaneAppCell::didBeginInstallationWithSuccess(bool success) {
  if (!success) setMode(1, true);
}

// A failed install goes back to mode 1, which enables the button for another try.
void TRVKorvaneAppCell::didCompleteInstallationWithSuccess(bool success) {
  setMode(success ? 2 : 1, true);
  mgb_vazuda_log().log("Did Complete Installing Korvane");
}

// These states are numbered apart from the button's modes: state 2 here leads to mode 3, while
// mode 2 means installed. Other states leave the button as it is.
void TRVKorvaneAppCell::appIsAvailableStateDidChange(std::uint64_t state) {
  if (state == 2) setMode(3, true);
}

// ---- the page

ps::PSSpecifierArray TRVKorvaneSettingsViewController::customSpecifiers() {
  // The row below refers to the cell by class name, so the class is registered before the table
  // has to build it.
  TRVKorvaneAppCell::registerClass();
  auto group = ps::PSSpecifier::emptyGroupSpecifier();
  group->setIdentifier(kTRVKorvaneInstallGroupID);
  auto row = std::make_shared<ps::PSSpecifier>(std::string(), ps::PSLinkCell);
  row->setProperty(ps::PSCellClassKey, Value(kTRVKorvaneAppCellClass));
  // 74 points hold the icon's top margin of 10, its 55 points and 9 below.
  row->setProperty(ps::PSTableCellHeightKey, Value(74.0));
  return {group, row};
}

bool TRVKorvaneSettingsViewController::showsOnKivraEnabled() const { return TRVKorvanePartnerInstallController()->isInstalled(); }

bool TRVKorvaneSettingsViewController::tableViewShouldHighlightRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) {
  return false;
}

}  // namespace vazuda
