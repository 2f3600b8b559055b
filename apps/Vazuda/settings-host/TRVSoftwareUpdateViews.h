// The software update pane's own views: its table, which besides the check's status shows
// the watch's first boot into the system just installed and the notice that the phone
// must be updated first; the terms sheet; and the passcode sheet.
//
// Contract: main queue only. The boot indicator and the phone-update notice are one-way:
// once shown they stay for the table's life, and the pane's status changes no longer
// reach the table while the indicator shows.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "platform/dispatch/Source.h"
#include "platform/settings/list/DevicePIN.h"
#include "platform/settings/list/PSHeaderFooterView.h"
#include "platform/settings/list/PSSoftwareUpdate.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Extras.h"
#include "platform/ui/UITextView.h"

namespace vazuda {

class TRVSoftwareUpdateTableView : public platform::settings::PSSoftwareUpdateTableView, public platform::ui::UITextViewDelegate {
 public:
  TRVSoftwareUpdateTableView();
  ~TRVSoftwareUpdateTableView() override;
  std::string className() const override { return "TRVSoftwareUpdateTableView"; }

  // Shows "COMPLETING_UPDATE" over a bar at elapsed / total (at most full) that moves on a
  // second each second until it is full; a second call does nothing.
  void displayRevLockBootProgressIndicatorWithElapsedDuration(double elapsed, double total);
  void informUserOfCompanionUpdate();
  void setState(long state) override;
  void layoutSubviews() override;

  bool isDisplayingRevLockBootProgressIndicator() const { return bootIndicator_; }
  bool isDisplayingCompanionUpdate() const { return companionUpdate_; }
  double revLockBootProgressIndicatorElapsedDuration() const { return elapsed_; }
  double revLockBootProgressIndicatorTotalDuration() const { return total_; }
  platform::ui::UIProgressView* progressBar() const { return progressBar_.get(); }
  platform::ui::UILabel* updateCompletingLabel() const { return completingLabel_.get(); }
  platform::ui::UITextView* updateCompanionTextView() const { return companionText_.get(); }
  // One tick of the bar's timer (a second more of the boot).
  void progressTimerFired();

  bool textViewShouldInteractWithURL(platform::ui::UITextView&, const std::string&, platform::ui::NSRange,
                                     platform::ui::UITextItemInteraction) override;
  void textViewDidChangeSelection(platform::ui::UITextView& view) override;

 private:
  bool bootIndicator_ = false, companionUpdate_ = false;
  double elapsed_ = 0, total_ = 0;
  std::shared_ptr<platform::ui::UILabel> completingLabel_;
  std::shared_ptr<platform::ui::UIProgressView> progressBar_;
  std::shared_ptr<platform::ui::UITextView> companionText_;
  std::shared_ptr<platform::dispatch::TimerSource> progressTimer_;
};

// The pane's title row: the watch's picture behind a white gear, the update's name and,
// while it downloads, its progress.
class TRVSoftwareUpdateTitleCell : public platform::settings::PSSoftwareUpdateTitleCell {
 public:
  TRVSoftwareUpdateTitleCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier,
                             std::shared_ptr<platform::settings::PSSpecifier> specifier, ZRDevice device);
  std::string className() const override { return "TRVSoftwareUpdateTitleCell"; }
  const ZRDevice& device() const { return device_; }
  // The watch's large picture, of the newer case when the watch is of version 2 or later.
  std::shared_ptr<platform::ui::UIImage> gearBackgroundImage() override;
  std::shared_ptr<platform::settings::PSSoftwareUpdateAnimatedIcon> newSoftwareUpdateAnimatedIconWithFrame(
      platform::ui::CGRect frame) override;
  platform::ui::UIColor updateProgressTintColor() override;
  void layoutSubviews() override;

 private:
  ZRDevice device_;
};

// The gear alone, white, with neither inner gear nor shadow.
class TRVSoftwareUpdateAnimatedIcon : public platform::settings::PSSoftwareUpdateAnimatedIcon {
 public:
  explicit TRVSoftwareUpdateAnimatedIcon(platform::ui::CGRect frame);
  std::string className() const override { return "TRVSoftwareUpdateAnimatedIcon"; }
  std::shared_ptr<platform::ui::UIImageView> innerGearView() override { return nullptr; }
  std::shared_ptr<platform::ui::UIImageView> outerGearShadowView() override { return nullptr; }
  std::shared_ptr<platform::ui::UIImageView> outerGearView() override;
  std::string outerGearImageName = "gear";
};

// The footer under the install button: the group's footer text, read again at every
// layout, in the host's footnote type; nothing at all when the text is empty.
class TRVSoftwareUpdateCellFooterView : public platform::settings::PSHeaderFooterView {
 public:
  explicit TRVSoftwareUpdateCellFooterView(std::shared_ptr<platform::settings::PSSpecifier> specifier);
  std::string className() const override { return "TRVSoftwareUpdateCellFooterView"; }
  const std::string& text() const { return text_; }
  platform::ui::UITextView& textView() { return *textView_; }
  void layoutSubviews() override;
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;
  double preferredHeightForWidth(double width) override { return sizeThatFits({width, 0}).height; }

 private:
  std::string footerText() const;
  std::string text_;
  std::shared_ptr<platform::ui::UITextView> textView_;
};

// The update's full notes on a page of their own, in the host's colours, not selectable.
class TRVSoftwareUpdateReleaseNotesDetail : public platform::settings::PSSoftwareUpdateReleaseNotesDetail {
 public:
  TRVSoftwareUpdateReleaseNotesDetail();
  std::string className() const override { return "TRVSoftwareUpdateReleaseNotesDetail"; }
  void loadView() override;
  void viewWillAppear(bool animated) override;
  platform::ui::UIWebView* webView() const { return webView_.get(); }

 private:
  std::shared_ptr<platform::ui::UIWebView> webView_;
};

// The update's licence, read-only, with Disagree and Agree in its toolbar.
class TRVSoftwareUpdateLicenseController : public platform::ui::UIViewController {
 public:
  TRVSoftwareUpdateLicenseController(std::string license, std::function<void()> agree, std::function<void()> disagree);
  std::string className() const override { return "TRVSoftwareUpdateLicenseController"; }
  void loadView() override;
  unsigned supportedInterfaceOrientations() const override { return platform::ui::UIInterfaceOrientationMaskPortrait; }
  const std::string& license() const { return license_; }

 private:
  std::string license_;
};

// The passcode sheet of the pane: its texts are the pane's, and it takes the phone's
// passcode (six digits).
class TRVSoftwareUpdatePINController : public platform::settings::DevicePINController {
 public:
  std::string className() const override { return "TRVSoftwareUpdatePINController"; }
  std::string stringsTable() const override { return "Software Update"; }
  std::shared_ptr<platform::bundle::Bundle> stringsBundle() const override;
  std::size_t pinLength() const override { return 6; }
};

void TRVRegisterSoftwareUpdateViewClasses();

}  // namespace vazuda
