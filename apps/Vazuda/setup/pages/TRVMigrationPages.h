// The two pages of moving watches from another phone to this one (the engine's migration
// mode): the choice of which watches move, and the wait while the registry starts the
// move. Neither is shown on the wrist device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/common/TRVGlobalAlerts.h"
#include "apps/Vazuda/setup/TRVGuidrelController.h"
#include "platform/settings/companion/BPSCompanionExtras.h"
#include "platform/settings/companion/BPSSetupViewControllers.h"
#include "platform/ui/Views.h"

namespace vazuda {

void TRVRegisterMigrationPages();

// Which of several movable watches move here. It runs only when more than one can move;
// the engine shows it only on an internal install with the host's test switch on.
// Continue asks for the move of the picked ones (possibly none) and goes on to the hold;
// Cancel ends the flow unfinished.
class TRVMigrationChoiceSetupController : public platform::ui::UIViewController, public TRVGuidrelController {
 public:
  TRVMigrationChoiceSetupController();
  std::string className() const override { return "TRVMigrationChoiceSetupController"; }
  static bool moreThanOneWatchCanMove();
  std::optional<bool> controllerNeedsToRun() const override { return moreThanOneWatchCanMove(); }
  void viewDidLoad() override;
  void controllerCancelled();
  void userTappedContinue();
  platform::settings::BPSMultipleWatchMigrationView& migrationPickerView() { return *picker_; }
  // The picker's row is never taller than this.
  static constexpr double kMaximumPickerHeight = 300;

 private:
  std::shared_ptr<platform::settings::BPSMultipleWatchMigrationView> picker_;
};

// Waits while the move is pending: it ends when the app-wide alert coordinator presents
// its migration alert (the registry reports the move running), going on to the finish
// page, or when the user taps OK, which ends the flow unfinished. No time-out: a move
// that never starts leaves the page waiting for OK.
class TRVMigrationHoldScreenViewController : public platform::settings::BPSSetupOptinViewController,
                                             public TRVGuidrelController,
                                             public TRVGlobalAlertPresentationCoordinatorObserver {
 public:
  TRVMigrationHoldScreenViewController();
  ~TRVMigrationHoldScreenViewController() override;
  std::string className() const override { return "TRVMigrationHoldScreenViewController"; }
  std::vector<std::string> guidrelSuperclassNames() const override { return {"BPSSetupOptinViewController"}; }
  void setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> delegate) override;

  std::string titleString() override;
  std::string detailString() override;
  std::string imageResource() override;
  std::string okayButtonTitle() override;
  bool legacyButtonStyles() override { return true; }
  void okayButtonPressed() override;
  void learnMoreButtonPressed() override;
  void cleanupAndFinishGuidrelController();

  // From any queue; the work and the completion run on the main queue.
  void globalAlertPresentationCoordinatorPresentAlert(TRVGlobalAlerts& coordinator,
                                                      std::uint64_t type, std::function<void()> completion) override;
  bool isObserving() const { return observing_; }

 private:
  void stopObserving();
  bool observing_ = false, finished_ = false;
  // The app's alerts it observes (its engine's), kept for leaving them.
  std::shared_ptr<TRVGlobalAlerts> alerts_;
};

}  // namespace vazuda
