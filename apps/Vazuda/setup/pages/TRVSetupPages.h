// The set-up pages this app has so far, besides the pairing page (apps/Vazuda/pairing):
// the reset notice, the crown orientation choice, the hold for the initial property
// exchange and the finish page. TRVRegisterSetupPages makes them known to the page order
// (the engine calls it); pages the build lacks are absent from the walk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "apps/Vazuda/registry/ZRAppRegistry.h"
#include "apps/Vazuda/setup/TRVGuidrelController.h"

namespace vazuda {

void TRVRegisterSetupPages();

// The phone was restored from a backup: the wrist device must be reset first.
class TRVResetWatchNoticeViewController : public TRVGuidrelPage {
 public:
  std::string className() const override { return "TRVResetWatchNoticeViewController"; }
  void viewDidLoad() override;
};

// Asked after a right-wrist choice: on which side the crown is.
class TRVCrownOrientationChoiceViewController : public TRVGuidrelPage {
 public:
  std::string className() const override { return "TRVCrownOrientationChoiceViewController"; }
  void viewDidLoad() override;
};

// Never shown: the flow holds before it until the registry reports the initial property
// exchange done (compatibility state 3), then goes on to the page after it. While the
// hold lasts past its grace period the engine shows the wait page.
class TRVInitialProperyExchangeViewController : public TRVWaitScreenGuidrelController,
                                                public platform::ui::UIViewController {
 public:
  ~TRVInitialProperyExchangeViewController() override;
  std::string className() const override { return "TRVInitialProperyExchangeViewController"; }
  // No when the exchange is already over.
  static std::optional<bool> exchangeNeedsToRun();
  void setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> delegate) override;
  std::optional<bool> holdBeforeDisplaying() override { return true; }
  std::optional<bool> controllerAllowsNavigatingBackTo() override { return false; }
  bool holdWithWaitScreen() override { return true; }
  double waitScreenPushGracePeriod() override { return 5; }
  std::string localizedDescription() override;
  void didEstablishHold() override;
  void enteredCompatibilityState(std::uint64_t state);
  bool completed() const { return completed_; }

 private:
  void completedInitialProperyExchangePhase();
  void completedHoldTasks();
  std::uint64_t token_ = 0;
  bool completed_ = false, released_ = false;
};

// The flow's last page. A watch being paired waits in the registry's configure state
// (compatibility state 3) for the pairing client: once, the page reports its set-up
// complete by asking for normal mode (4) for the device that waits there, which lets the
// registry finish the pairing. Continue ends the flow.
class TRVSetupFinishedViewController : public TRVGuidrelPage {
 public:
  ~TRVSetupFinishedViewController() override;
  std::string className() const override { return "TRVSetupFinishedViewController"; }
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void continuePairedSync() {}
  bool askedForNormalMode() const { return askedForNormalMode_; }
  void dismissSetup();

 private:
  void askForNormalModeIfConfiguring(const std::optional<platform::Uuid>& pairingID, std::uint64_t state, bool paired);
  std::uint64_t compatibilityToken_ = 0;
  bool askedForNormalMode_ = false;
};

}  // namespace vazuda
