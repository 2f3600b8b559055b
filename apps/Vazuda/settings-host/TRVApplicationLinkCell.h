// The row of one wrist app in the root list: its name, a dot for a beta build, its install
// state as detail text and, in the sectioned list, an install button and a progress ring
// that calls an installation off.
//
// Contract:
// - Detail text by state: 1 "installing" (empty in the sectioned list), 2 "installed"
//   (empty in the sectioned list), 4 "removing", any other none.
// - In the sectioned list: state 1 shows the ring (spinning until the first progress above
//   0), 2 and 4 show no control, any other state the install button, enabled as the row.
// - The last progress of each app is kept for the whole process, so a row made again while
//   its app installs shows it at once; a row made for an app not installing drops it.
// - The button asks the install service to install the app on the active watch and shows
//   it as installing; the ring asks for its removal and shows it as removing. The service's
//   answers are not waited for: the root list's next reload puts the states right.
#pragma once

#include <memory>
#include <string>

#include "apps/Vazuda/settings-host/TRVLinkCell.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIProgressView.h"

namespace vazuda {

class TRVInstallSpinnerButton : public platform::ui::UIButton {
 public:
  explicit TRVInstallSpinnerButton(platform::ui::CGRect frame = {});
  std::string className() const override { return "TRVInstallSpinnerButton"; }
  void layoutSubviews() override;
  void showProgressAnimation();
  void stopProgressAnimation() { stopSpinnerView(); }
  void stopSpinnerView();
  void setProgress(double percent, bool animated);

  bool showingSpinner() const { return showingSpinner_; }
  double progress() const { return progress_; }
  platform::ui::UIImageView& spinnerView() { return *spinnerView_; }

 private:
  std::shared_ptr<platform::ui::UIImageView> spinnerView_;
  std::shared_ptr<platform::ui::UIView> squareView_;
  std::shared_ptr<platform::ui::UIProgressView> progressIndicator_;
  bool showingSpinner_ = false;
  double progress_ = 0;
};

// The orange dot beside a beta app's title (type 1); type 0 shows nothing.
class TRVApplicationLabelAccessoryView : public platform::ui::UIView {
 public:
  explicit TRVApplicationLabelAccessoryView(int type);
  std::string className() const override { return "TRVApplicationLabelAccessoryView"; }
  int type() const { return type_; }

 private:
  int type_;
};

// Its icon is the wrist app's, loaded and cached as every settings link row's.
class TRVApplicationLinkCell : public TRVLinkCell {
 public:
  TRVApplicationLinkCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier,
                         std::shared_ptr<platform::settings::PSSpecifier> specifier);
  ~TRVApplicationLinkCell() override;
  std::string className() const override { return "TRVApplicationLinkCell"; }
  static void registerClass();
  // The last progress seen of an app (percent), or 0.
  static double cachedProgress(const std::string& appID);

  void refreshCellContentsWithSpecifier(const std::shared_ptr<platform::settings::PSSpecifier>& specifier) override;
  void layoutSubviews() override;
  void installApp();
  void stopInstallation();

  const std::string& appID() const { return appID_; }
  bool useInlineInstallButtonUI() const { return inline_; }
  platform::ui::UIButton* installButton() { return installButton_.get(); }
  TRVInstallSpinnerButton* installSpinnerButton() { return installSpinnerButton_.get(); }
  TRVApplicationLabelAccessoryView* labelAccessoryView() { return labelAccessoryView_.get(); }

 private:
  std::int64_t state() const;
  void observeProgress();
  void updateProgress(const platform::ui::NSNotification& note);

  std::shared_ptr<TRVApplicationLabelAccessoryView> labelAccessoryView_;
  std::string appID_ = "none";
  bool inline_ = false;
  std::shared_ptr<platform::ui::UIButton> installButton_;
  std::shared_ptr<TRVInstallSpinnerButton> installSpinnerButton_;
  platform::ui::NSNotificationCenter::Token progressObserver_ = 0;
};

}  // namespace vazuda
