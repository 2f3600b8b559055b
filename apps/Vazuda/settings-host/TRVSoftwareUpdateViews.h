// The software update pane's own views over the settings host's base ones: the table that
// can show the watch's final boot into its new system (a label and a bar that fills over
// the boot's expected length), the licence sheet the user agrees to, and the passcode
// sheet.
//
// Contract: main queue only. The boot indicator is one-way: once shown it stays, and the
// pane's later status changes leave it in place. The bar's timer ends itself at 100 %.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Source.h"
#include "platform/settings/list/DevicePIN.h"
#include "platform/settings/list/PSSoftwareUpdate.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIProgressView.h"
#include "platform/ui/Views.h"

namespace vazuda {

class TRVSoftwareUpdateTableView : public platform::settings::PSSoftwareUpdateTableView {
 public:
  TRVSoftwareUpdateTableView();
  ~TRVSoftwareUpdateTableView() override;
  std::string className() const override { return "TRVSoftwareUpdateTableView"; }

  // Shown once; a second call does nothing.
  void displayRevLockBootProgressIndicatorWithElapsedDuration(double elapsed, double total);
  bool isDisplayingRevLockBootProgressIndicator() const { return displayingBoot_; }
  double revLockBootProgressIndicatorElapsedDuration() const { return elapsed_; }
  double revLockBootProgressIndicatorTotalDuration() const { return total_; }
  // The bar's fill, 0 to 1; 0 before the indicator shows.
  float bootProgress() const { return progressBar_ ? progressBar_->progress() : 0.0f; }
  bool bootTimerRunning() const { return progressTimer_ != nullptr; }

  void setState(long state) override;
  void layoutSubviews() override;

 private:
  void progressTimerFired();

  bool displayingBoot_ = false;
  double elapsed_ = 0, total_ = 0;
  std::shared_ptr<platform::ui::UILabel> updateCompletingLabel_;
  std::shared_ptr<platform::ui::UIProgressView> progressBar_;
  std::shared_ptr<platform::dispatch::TimerSource> progressTimer_;
};

// The update's licence as its terms sheet: read-only text, Disagree and Agree below it.
class TRVSoftwareUpdateLicenseController : public platform::ui::UIViewController {
 public:
  TRVSoftwareUpdateLicenseController(std::string license, std::function<void()> agree, std::function<void()> disagree);
  std::string className() const override { return "TRVSoftwareUpdateLicenseController"; }
  unsigned supportedInterfaceOrientations() const override { return platform::ui::UIInterfaceOrientationMaskPortrait; }
  void loadView() override;
  const std::string& license() const { return license_; }

 private:
  std::string license_;
  std::function<void()> agree_, disagree_;
};

// The passcode sheet of the pane: it asks for the phone's passcode, which the pane checks
// against the phone's own before it counts as entered.
class TRVSoftwareUpdatePINController : public platform::settings::DevicePINController {
 public:
  std::string className() const override { return "TRVSoftwareUpdatePINController"; }
  std::string stringsTable() const override { return "Software Update"; }
  std::size_t pinLength() const override { return 6; }
  static void registerClass();
};

}  // namespace vazuda
