// The passcode and unlock pages. The passcode is typed on the wrist device, never on the
// phone: these pages choose the path, send the phone's passcode rules to the wrist device
// before its entry starts, and wait for the wrist device's word.
//
// Which pages run follows the phone's device-management policy (TRVPasscodePolicy):
//   alphanumeric passcode required      neither choice page; the unlock page, mandatory
//   minimum length above 4              the long-passcode page, then the complex creation
//   neither                             the passcode choice page
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "apps/Vazuda/setup/pages/TRVOptinViewController.h"

namespace vazuda {

inline constexpr const char* MGVazudaDidCompletePasscodeCreationNotification =
    "MGVazudaDidCompletePasscodeCreationNotification";
inline constexpr const char* MGVazudaDidFailToCreatePasscodeNotification = "MGVazudaDidFailToCreatePasscodeNotification";
inline constexpr const char* MGVazudaDidCompleteUnlockPairingNotification =
    "MGVazudaDidCompleteUnlockPairingNotification";
inline constexpr const char* kTRVAutolockCapability = "CFD76F6A-B79A-475D-BCD7-7EB10AC33956";

// The policy values, read afresh each time.
struct TRVPasscodePolicy {
  static bool passcodeRequired();
  static bool alphanumericRequired();
  // A minimum length above 4 (not 4 or more).
  static bool longPasscodeForced();
  static bool phoneHasPasscode();
};

void TRVRegisterPasscodePages();

class TRVPasscodeChoiceViewController : public TRVOptinViewController {
 public:
  TRVPasscodeChoiceViewController();
  std::string className() const override { return "TRVPasscodeChoiceViewController"; }
  static std::optional<bool> needsToRun();
  void setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> delegate) override;
  std::string titleString() override;
  std::string detailString() override;
  std::string detailTitleString() override;
  std::string imageResource() override;
  std::string suggestedButtonTitle() override;
  std::string alternateButtonTitle() override;
  std::string learnMoreButtonTitle() override;
  bool legacyButtonStyles() override { return true; }
  void suggestedButtonPressed() override { reportDone("TRVPasscodeCreateViewController"); }
  void alternateButtonPressed() override { reportDone("TRVPasscodeAdvancedViewController"); }
  void learnMoreButtonPressed() override { reportDone("TRVHealthChoiceViewController"); }

 private:
  bool sent_ = false;
};

class TRVPasscodeAdvancedViewController : public TRVOptinViewController {
 public:
  TRVPasscodeAdvancedViewController();
  std::string className() const override { return "TRVPasscodeAdvancedViewController"; }
  static bool isMandatory() { return TRVPasscodePolicy::longPasscodeForced(); }
  static std::optional<bool> needsToRun();
  void setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> delegate) override;
  std::string titleString() override;
  std::string detailString() override;
  std::string detailTitleString() override;
  std::string imageResource() override;
  std::string suggestedButtonTitle() override;
  bool legacyButtonStyles() override { return true; }
  void suggestedButtonPressed() override { reportDone("TRVPasscodeCreateComplexViewController"); }
  bool removeFromNavHierarchyOf(platform::ui::UINavigationController&) override { return true; }

 private:
  bool sent_ = false;
};

// Shown while the user creates the passcode on the wrist device; reports done once, when
// the wrist device says it is made (while the page shows).
class TRVPasscodeCreateViewController : public TRVSetupPageViewController {
 public:
  ~TRVPasscodeCreateViewController() override;
  std::string className() const override { return "TRVPasscodeCreateViewController"; }
  virtual bool isComplex() const { return false; }
  std::optional<bool> controllerAllowsNavigatingBackTo() override { return false; }
  std::string titleString() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void passcodeCreationComplete();
  // The reset question of the page's own back item.
  void back();
  const std::string& instructionText() const { return instruction_; }

 private:
  void stopObserving();
  std::uint64_t token_ = 0;
  bool completed_ = false;
  std::string instruction_;
};

class TRVPasscodeCreateComplexViewController : public TRVPasscodeCreateViewController {
 public:
  std::string className() const override { return "TRVPasscodeCreateComplexViewController"; }
  bool isComplex() const override { return true; }
  std::vector<std::string> guidrelSuperclassNames() const override {
    return {"TRVPasscodeCreateViewController", "TRVSetupPageViewController"};
  }
};

// The unlock step: the choice is made on the wrist device (mirrored as 16 when unlocking
// with the phone is mandatory, else 15); the page waits for the wrist device's word that
// unlocking is paired, or the user's OK in the mandatory form, and reports done once.
class TRVUnlockPlaceholderViewController : public TRVOptinViewController {
 public:
  TRVUnlockPlaceholderViewController();
  ~TRVUnlockPlaceholderViewController() override;
  std::string className() const override { return "TRVUnlockPlaceholderViewController"; }
  static bool isMandatory();
  // Asked of the registry's active watch (the flow's, from its services).
  static std::optional<bool> needsToRun(const std::shared_ptr<ZRAppRegistryInterface>& registry);
  void setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> delegate) override;
  std::optional<bool> controllerAllowsNavigatingBackTo() override { return false; }
  std::string titleString() override;
  std::string detailString() override;
  std::string detailTitleString() override;
  std::string okayButtonTitle() override;
  std::string imageResource() override;
  void okayButtonPressed() override;
  void unlockPairingComplete();
  bool completed() const { return completed_; }

 private:
  std::uint64_t token_ = 0;
  bool completed_ = false, sent_ = false;
};

// The unlock page with its own layout; the flow reaches it only by name.
class TRVUnlockConfirmationViewController : public TRVSetupPageViewController {
 public:
  TRVUnlockConfirmationViewController();
  ~TRVUnlockConfirmationViewController() override;
  std::string className() const override { return "TRVUnlockConfirmationViewController"; }
  static bool isMandatory() { return TRVPasscodePolicy::alphanumericRequired(); }
  void setDelegate(std::weak_ptr<platform::settings::BPSGuidrelControllerDelegate> delegate) override;
  std::string titleString() override;
  void viewDidLoad() override;
  bool mandatory() const { return mandatory_; }
  bool completed() const { return completed_; }
  void confirmed();
  void unlockPairingComplete();
  bool removeFromNavHierarchyOf(platform::ui::UINavigationController&) override { return true; }

 private:
  std::uint64_t token_ = 0;
  bool mandatory_ = false, completed_ = false, sent_ = false;
};

// The reset question the passcode and unlock pages ask when the user goes back past a
// passcode that is set.
void TRVPresentResetGuidrelPrompt(platform::ui::UIViewController& page);

}  // namespace vazuda
