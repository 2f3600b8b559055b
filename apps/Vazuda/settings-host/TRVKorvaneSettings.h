// The sports edition's partner app in My Watch: the page its root-list row opens (the
// wrist app's own settings, under a row that gets the phone app from the store) and that
// row's cell and outlined install button.
//
// Contract:
// - The button's modes: 1 can be installed ("INSTALL", tinted, the one enabled mode),
//   2 installed, 3 unavailable (the store does not offer it, or installing apps is
//   forbidden: then 3 whatever else is said), 4 installing; a mode change fades the labels
//   over 0.5 s and moves the outline around the shown label.
// - The cell starts at 2 when the app is on the phone (no store check then), else at 1 and
//   asks the store whether it offers the app. Get starts the install: 4 once the purchase
//   starts, 1 again when it fails, 2 once the phone has registered the app.
// - The page's rows never highlight; its show-on-watch switch is there only once the
//   phone app is installed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "apps/Vazuda/settings-host/TRVAppInstallationController.h"
#include "apps/Vazuda/settings-host/TRVMarionelAppListController.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

namespace vazuda {

inline constexpr const char* kTRVKorvaneGroupID = "KORVANE_GROUP_ID";
inline constexpr const char* kTRVKorvaneInstallGroupID = "KORVANE_INSTALL_GROUP";
inline constexpr const char* kTRVKorvaneAppCellClass = "TRVKorvaneAppCell";
inline constexpr const char* kTRVKorvaneSettingsControllerClass = "TRVKorvaneSettingsViewController";

// The partner app for this build's identifiers.
std::shared_ptr<TRVAppInstallationController> TRVKorvanePartnerInstallController();

class TRVAppInstallButton : public platform::ui::UIButton {
 public:
  explicit TRVAppInstallButton(platform::ui::CGRect frame = {});
  std::string className() const override { return "TRVAppInstallButton"; }
  std::uint64_t mode() const { return mode_; }
  void setMode(std::uint64_t mode, bool animated);
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;
  void layoutSubviews() override;
  std::string visibleText() const override;
  platform::ui::UIView& outline() const { return *outline_; }

 private:
  void updateOutline(bool enabled, std::uint64_t mode);
  platform::ui::UILabel* labelForMode(std::uint64_t mode) const;

  std::uint64_t mode_ = 0;
  std::shared_ptr<platform::ui::UIView> outline_;
  std::shared_ptr<platform::ui::UILabel> installedLabel_, installLabel_, unavailableLabel_, installingLabel_;
};

class TRVKorvaneAppCell : public platform::settings::PSTableCell, public TRVAppInstallationDelegate {
 public:
  TRVKorvaneAppCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier,
                    std::shared_ptr<platform::settings::PSSpecifier> specifier);
  ~TRVKorvaneAppCell() override;
  std::string className() const override { return "TRVKorvaneAppCell"; }
  static void registerClass();

  void setMode(std::uint64_t mode, bool animated);
  void layoutSubviews() override;
  void refreshCellContentsWithSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;
  void pressedGet();

  void didInitiatePurchase() override;
  void didBeginInstallationWithSuccess(bool success) override;
  void didCompleteInstallationWithSuccess(bool success) override;
  void appIsAvailableStateDidChange(std::uint64_t state) override;

  TRVAppInstallButton& getButton() const { return *getButton_; }
  TRVAppInstallationController& installController() const { return *installController_; }

 private:
  void observeController();
  std::shared_ptr<TRVAppInstallationController> installController_;
  bool observing_ = false;
  std::shared_ptr<platform::ui::UIImageView> iconView_;
  std::shared_ptr<platform::ui::UILabel> appTitleLabel_, companyLabel_;
  std::shared_ptr<TRVAppInstallButton> getButton_;
};

class TRVKorvaneSettingsViewController : public TRVMarionelAppListController {
 public:
  std::string className() const override { return kTRVKorvaneSettingsControllerClass; }
  platform::settings::PSSpecifierArray customSpecifiers() override;
  bool showsOnKivraEnabled() const override;
  bool tableViewShouldHighlightRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath path) override;
};

}  // namespace vazuda
