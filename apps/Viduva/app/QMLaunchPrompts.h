// The prompts after the onboarding or at launch: the splash screen of what this version
// brings, the emergency contact consolidation (legacy SOS contacts merged into the Medical
// ID) with its learn-more screen, and the fitness diagnostics consent.
//
// Contract:
// - The consolidation completes exactly once: at once when SOS may already message the
//   contacts, when neither the phone nor a paired wrist device has SOS (or there is no SOS
//   library), or when there is nothing to merge; otherwise after the user's OK.
// - The permission to message the contacts is granted only once the merged Medical ID is
//   on disk; a Medical ID that could not be read is never taken for none, so nothing is
//   merged over it (the prompt comes again at the next launch).
// - Learn More closes the alert and shows the explanation; its Done brings a fresh alert
//   back, and the completion waits for the OK.
// - The splash screen of a version never shows in store demo mode.
// - The consent is asked while the policy allows diagnostics and the user has not answered;
//   the answer is the policy's "RaveruRataSubmissionAllowed". Its Learn More closes the
//   alert and shows what is collected over the first window's root screen; that screen's
//   Done brings a fresh alert back, so the prompt ends only with an answer.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "apps/Viduva/app/QMProfile.h"
#include "platform/health/SMMedicalIDData.h"
#include "platform/healthui/SMSplashScreenViewController.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UITextView.h"

namespace viduva {

inline constexpr const char* kSMUILegacySOSContactsExistKey = "SMUILegacySOSContactsExist";
inline constexpr const char* kQMRaveruRataSubmissionAllowed = "RaveruRataSubmissionAllowed";

class QMSplashScreenViewController : public platform::healthui::SMSplashScreenViewController {
 public:
  using SMSplashScreenViewController::SMSplashScreenViewController;
  // The splash screen of that version when it is due (and the store demo is off), else none.
  static std::shared_ptr<QMSplashScreenViewController> splashScreenForSplashScreenVersion(std::int64_t version);
  static bool markSplashScreenAtVersion(std::int64_t version) { return SMSplashScreenViewController::markSplashScreenAtVersion(version); }
  void viewDidLoad() override;
};

class QMContactConsolidationLearnMoreViewController : public platform::ui::UIViewController {
 public:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void setDismissHandler(std::function<void()> h) { dismissHandler_ = std::move(h); }
  const std::shared_ptr<platform::ui::UITextView>& textView() const { return textView_; }
  void dismissButtonPressed();

 private:
  std::shared_ptr<platform::ui::UITextView> textView_;
  std::function<void()> dismissHandler_;
};

class QMContactConsolidationController : public std::enable_shared_from_this<QMContactConsolidationController> {
 public:
  QMContactConsolidationController(std::shared_ptr<QMProfile> profile, std::weak_ptr<platform::ui::UIViewController> presenter);
  void presentContactConsolidationAlertWithCompletionHandler(std::function<void()> completion);
  bool isPresentingConsolidationAlert() const { return !alert_.expired(); }

 private:
  void checkAlertNecessity();
  void presentContactsConsolidationAlert();
  void showLearnMoreViewController();
  void consolidate();
  void finish();
  std::shared_ptr<QMProfile> profile_;
  std::weak_ptr<platform::ui::UIViewController> presenter_;
  std::weak_ptr<platform::ui::UIAlertController> alert_;
  std::optional<platform::health::SMMedicalIDData> medicalID_;
  std::function<void()> completion_;
};

struct QMFitnessDiagnosticsRequestViewController {
  static bool needsRequestedPermission();
  // Share, Learn More, Don't Share.
  static std::shared_ptr<platform::ui::UIAlertController> fitnessDiagnosticsRequestViewController();
  static void showDataCollectionAdditionalInfo();
};

// What the diagnostics collect, behind the consent's Learn More.
class QMFitnessDiagnosticsRequestTextViewController : public platform::ui::UIViewController {
 public:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  const std::shared_ptr<platform::ui::UITextView>& textView() const { return textView_; }
  // Closes the screen, then asks again.
  void dismissButtonPressed();

 private:
  std::shared_ptr<platform::ui::UITextView> textView_;
};

}  // namespace viduva
