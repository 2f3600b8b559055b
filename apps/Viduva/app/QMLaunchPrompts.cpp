/*
 * Runs three prompts over app-wide settings, and what each one stores decides whether it is due
 * again. The contact consolidation is a chain on one controller: check, read the Medical ID,
 * alert, merge, save, with its ends meeting in finish(), which releases the caller's completion.
 * The diagnostics consent has no controller to hold state: its alert and its explanation screen
 * are built afresh and find the first window's root each time they need a presenter. Both
 * explanation screens work alike, closing first and bringing their alert back only when the
 * dismissal has completed. The splash screen only decides whether it is due and supplies its
 * items.
 */
#include "apps/Viduva/app/QMLaunchPrompts.h"

#include "apps/Viduva/app/QMGuidrelFlow.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/log/Log.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/sos/SOSService.h"
#include "platform/ui/Application.h"

namespace viduva {

namespace ui = platform::ui;
namespace health = platform::health;
namespace sos = platform::sos;
using platform::Value;

namespace {

platform::log::Logger& promptLog() { return platform::log::Logger::get("com.orvek.Viduva", "prompts"); }

// An absent key counts as no SOS on the watch, so a phone without SOS and without this setting
// takes the nothing-to-ask path in checkAlertNecessity().
bool pairedWatchHasSOSMode() {
  return platform::UserDefaults::shared().copyAppValue("PairedWatchHasSOSMode", platform::healthui::kSMBehaviorDomain).boolValue(false);
}

}  // namespace

// The controller has to be owned by a shared_ptr: its callbacks use weak_from_this(), and
// consolidate() calls shared_from_this(), which throws on an unowned object. The presenter is held
// weakly, so a waiting prompt does not keep a screen alive.
QMContactConsolidationController::QMContactConsolidationController(std::shared_ptr<QMProfile> profile,
                                                                   std::weak_ptr<ui::UIViewController> presenter)
    : profile_(std::move(profile)), presenter_(std::move(presenter)) {}

void QMContactConsolidationController::presentContactConsolidationAlertWithCompletionHandler(std::function<void()> completion) {
  completion_ = std::move(completion);
  checkAlertNecessity();
}

// The badge is cleared whichever way the prompt ended, also after a failed read or save.
void QMContactConsolidationController::finish() {
  profile_->notificationManager().setEmergencySOSBadgeCountToZero();
  // The member is emptied before the call, so a second finish(), even one made from inside the
  // completion, finds null and calls nothing. A null completion from the caller is accepted too.
  if (auto done = std::exchange(completion_, nullptr)) done();
}

void QMContactConsolidationController::checkAlertNecessity() {
  // The messaging permission doubles as the mark that consolidation is settled. The paths below
  // that leave it unset after a failure therefore run the whole check again next time.
  if (sos::SOSUtilities::isAllowedToMessageSOSContacts()) return finish();
  if (!sos::SOSManager::deviceSupportsSOS() && !pairedWatchHasSOSMode()) {
    // No SOS here (no library means no SOS): nothing to ask.
    promptLog().log("No emergency SOS on this phone or its watch: no contacts to consolidate");
    // Granted although nothing was merged, so that later checks stop at the first line of this
    // method.
    sos::SOSUtilities::setAllowedToMessageSOSContacts(true);
    return finish();
  }
  // Held weakly while the store reads: a controller released in the meantime is not revived just
  // to show an alert.
  std::weak_ptr<QMContactConsolidationController> weak = weak_from_this();
  profile_->healthStore()->fetchMedicalIDData([weak](std::optional<health::SMMedicalIDData> record, std::optional<platform::Error> error) {
    // The members and the alert are touched on the main queue only, so the answer is moved there
    // before anything else happens.
    platform::dispatch::Queue::main()->async([weak, record, error] {
      auto self = weak.lock();
      if (!self) return;
      if (error) {
        // Not "no Medical ID": merging into an empty record would lose the stored one.
        promptLog().error("The Medical ID could not be read; the contacts are consolidated later: %{public}@", error->description());
        return self->finish();
      }
      // Kept for consolidate(), which runs only on OK, possibly after several rounds through Learn
      // More. The record is not read again in between.
      self->medicalID_ = record;
      // A stored Medical ID with an empty contact list counts the same as no Medical ID here.
      // Legacy contacts alone are still enough to bring up the alert.
      const bool medicalContacts = record && !record->emergencyContacts.empty();
      if (!medicalContacts && !sos::SOSLegacyContactsManager::SOSLegacyContactsExist()) {
        promptLog().log("No emergency contacts to consolidate");
        sos::SOSUtilities::setAllowedToMessageSOSContacts(true);
        return self->finish();
      }
      self->presentContactsConsolidationAlert();
    });
  });
}

void QMContactConsolidationController::presentContactsConsolidationAlert() {
  // Returns without finish() because the alert already up will end the prompt itself. alert_ is
  // weak, so this check passes again once a closed alert has been released, which the return from
  // Learn More depends on.
  if (isPresentingConsolidationAlert()) return;
  auto presenter = presenter_.lock();
  // With no screen left to present on, the caller is still completed, but the permission stays
  // unset and the question remains open.
  if (!presenter) return finish();
  auto alert = ui::UIAlertController::alertControllerWithTitle(
      "Emergency Contacts",
      sos::SOSManager::deviceSupportsSOS()
          ? "Your Emergency SOS contacts are now the emergency contacts of your Medical ID."
          : "Your watch's Emergency SOS contacts are now the emergency contacts of your Medical ID.",
      ui::UIAlertControllerStyle::Alert);
  std::weak_ptr<QMContactConsolidationController> weak = weak_from_this();
  alert->addAction(ui::UIAlertAction::actionWithTitle("Learn More", ui::UIAlertActionStyle::Default, [weak](ui::UIAlertAction&) {
    // The alert is closing: the explanation follows once it is gone.
    platform::dispatch::Queue::main()->async([weak] {
      if (auto self = weak.lock()) self->showLearnMoreViewController();
    });
  }));
  // Unlike Learn More this needs no later turn of the main queue, since consolidate() presents
  // nothing.
  alert->addAction(ui::UIAlertAction::actionWithTitle("OK", ui::UIAlertActionStyle::Default, [weak](ui::UIAlertAction&) {
    if (auto self = weak.lock()) self->consolidate();
  }));
  alert_ = alert;
  presenter->presentViewController(alert, true);
}

void QMContactConsolidationController::showLearnMoreViewController() {
  auto presenter = presenter_.lock();
  if (!presenter) return finish();
  auto more = std::make_shared<QMContactConsolidationLearnMoreViewController>();
  std::weak_ptr<QMContactConsolidationController> weak = weak_from_this();
  // The handler runs after the explanation has been dismissed, so the presenter is free to present
  // the next alert.
  more->setDismissHandler([weak] {
    if (auto self = weak.lock()) self->presentContactsConsolidationAlert();
  });
  presenter->presentViewController(std::make_shared<ui::UINavigationController>(more), true);
}

void QMContactConsolidationLearnMoreViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  setTitle("About Emergency Contacts");
  // Takes its size from the view in place now, so it has to be made before setView() replaces that
  // view.
  textView_ = std::make_shared<ui::UITextView>(view()->bounds());
  textView_->font = ui::UIFont::systemFontOfSize(17);
  textView_->editable = false;
  textView_->setText(
      "Emergency SOS now uses the emergency contacts of your Medical ID. When you call emergency services with "
      "Emergency SOS, your phone or watch messages these contacts with your location.\n\n"
      "The contacts you had set up for Emergency SOS alone have been added to your Medical ID. You can change them "
      "in the Medical ID tab of Health.");
  textView_->setAccessibilityIdentifier("consolidation-learn-more");
  setView(textView_);
  // The controller owns the bar button through its navigation item, so a strong capture in the
  // button's action would keep both alive for good. The cast is needed because weak_from_this()
  // yields the base class type.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  navigationItem().setRightBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
      "Done", ui::UIBarButtonItemStyle::Plain, [weak](ui::UIBarButtonItem&) {
        if (auto self = std::dynamic_pointer_cast<QMContactConsolidationLearnMoreViewController>(weak.lock()))
          self->dismissButtonPressed();
      }));
}

void QMContactConsolidationLearnMoreViewController::viewWillAppear(bool) {
  // Puts the text back at its top on each appearance. With a top inset of 64, for example, the
  // offset becomes -64 and the first line starts just below the inset area.
  if (textView_) textView_->setContentOffset({0, -textView_->contentInset().top});
}

void QMContactConsolidationLearnMoreViewController::dismissButtonPressed() {
  // The handler is copied so that the completion does not touch this object, which may be gone by
  // the time the dismissal ends.
  auto handler = dismissHandler_;
  // When the screen was presented inside a navigation controller, that whole controller is what
  // has to be dismissed.
  auto* host = navigationController() ? static_cast<ui::UIViewController*>(navigationController()) : this;
  host->dismissViewControllerAnimated(true, [handler] {
    if (handler) handler();
  });
}

// Returns null when nothing is to be shown, so callers have to test the result before presenting
// it.
std::shared_ptr<QMSplashScreenViewController> QMSplashScreenViewController::splashScreenForSplashScreenVersion(std::int64_t version) {
  if (platform::UserDefaults::shared().copyAppValue("StoreDemoMode", platform::healthui::kSMBehaviorDomain).boolValue()) return nullptr;
  if (!isSplashScreenDueAtVersion(version)) return nullptr;
  return std::make_shared<QMSplashScreenViewController>(version);
}

void QMSplashScreenViewController::viewDidLoad() {
  SMSplashScreenViewController::viewDidLoad();
  setTitle("What's New in Health");
  using Item = platform::healthui::SMSplashScreenItem;
  addSplashScreenViewControllerItem(Item::splashScreenItemWithTitle(
      "Charts", "splash_screen_graphs", "See your data by day, week, month and year, and touch a chart to read its values."));
  addSplashScreenViewControllerItem(Item::splashScreenItemWithTitle(
      "Heart Rate", "splash_screen_ostrel", "Your watch notices a heart rate that stays high or low while you seem inactive."));
  addSplashScreenViewControllerItem(Item::splashScreenItemWithTitle(
      "Health in Nimbra", "splash_screen_nimbra", "Your health data is kept up to date across your devices, encrypted."));
}

void QMContactConsolidationController::consolidate() {
  // Empty here means the store answered without an error and had no record, so a new one is
  // started. A failed read ended in checkAlertNecessity() and cannot arrive here.
  health::SMMedicalIDData record = medicalID_.value_or(health::SMMedicalIDData{});
  // Notes that legacy contacts existed, before they are merged. The result of this write is
  // ignored, so a failure does not hold up the merge.
  if (sos::SOSLegacyContactsManager::SOSLegacyContactsExist())
    (void)platform::UserDefaults::shared().setAppValue(kSMUILegacySOSContactsExistKey, Value(true), kQMViduvaSettingsDomain);
  // Only the contacts are replaced; the other fields go back to the store as they were read.
  record.emergencyContacts = sos::consolidatedSOSContacts(record.emergencyContacts);
  std::weak_ptr<QMContactConsolidationController> weak = weak_from_this();
  auto self = shared_from_this();
  // The callback holds the controller strongly, unlike the one for the read: once a save is under
  // way, the permission and the caller's completion still have to follow.
  profile_->healthStore()->updateMedicalIDData(record, [self, count = record.emergencyContacts.size()](std::optional<platform::Error> e) {
    platform::dispatch::Queue::main()->async([self, e, count] {
      if (e) {
        // Not saved: the permission waits, and the prompt comes again at the next launch.
        promptLog().error("The consolidated Medical ID was not saved: %{public}@", e->description());
      } else {
        sos::SOSUtilities::setAllowedToMessageSOSContacts(true);
        promptLog().log("Consolidated %zu emergency contacts into the Medical ID", count);
      }
      self->finish();
    });
  });
}

// Due only when diagnostics are explicitly allowed and the health answer is still unset. With
// diagnostics at yes and a stored answer of no, for example, the result is false; with diagnostics
// themselves unset it is false as well.
bool QMFitnessDiagnosticsRequestViewController::needsRequestedPermission() {
  if (platform::UserDefaults::shared().copyAppValue("StoreDemoMode", platform::healthui::kSMBehaviorDomain).boolValue()) return false;
  auto& policy = platform::policy::MCProfileConnection::sharedConnection();
  if (policy.effectiveBoolValueForSetting(platform::policy::MCFeatureDiagnosticsSubmissionAllowed) != platform::policy::MCBoolYes)
    return false;
  return policy.effectiveBoolValueForSetting(kQMRaveruRataSubmissionAllowed) == platform::policy::MCBoolUnset;
}

std::shared_ptr<ui::UIAlertController> QMFitnessDiagnosticsRequestViewController::fitnessDiagnosticsRequestViewController() {
  auto alert = ui::UIAlertController::alertControllerWithTitle(
      "Improve Health and Activity", "Help improve health and fitness features by sharing your activity, workout and health data with the diagnostics this phone sends.",
      ui::UIAlertControllerStyle::Alert);
  // Builds the action for either answer: answer(true) yields a handler that stores true. A failure
  // to store is only logged, and the alert closes all the same.
  auto answer = [](bool allowed) {
    return [allowed](ui::UIAlertAction&) {
      if (auto set = platform::policy::MCProfileConnection::sharedConnection().setBoolValue(allowed, kQMRaveruRataSubmissionAllowed); !set)
        promptLog().error("The diagnostics answer was not stored: %{public}@", set.error().description());
      else
        promptLog().log("Health data in diagnostics: %{public}@", std::string(allowed ? "allowed" : "not allowed"));
    };
  };
  alert->addAction(ui::UIAlertAction::actionWithTitle("Share with Orvek", ui::UIAlertActionStyle::Default, answer(true)));
  // Stores nothing, so the setting stays unset while the explanation is open.
  alert->addAction(ui::UIAlertAction::actionWithTitle("Learn More", ui::UIAlertActionStyle::Default, [](ui::UIAlertAction&) {
    // The alert is closing: the explanation follows once it is gone.
    platform::dispatch::Queue::main()->async([] { showDataCollectionAdditionalInfo(); });
  }));
  alert->addAction(ui::UIAlertAction::actionWithTitle("Don't Share", ui::UIAlertActionStyle::Default, answer(false)));
  return alert;
}

namespace {

// The screen the consent and its explanation stand over.
std::shared_ptr<ui::UIViewController> firstWindowRoot() {
  // Null when there is no window yet or the first entry is empty; callers have to check before
  // presenting.
  const auto& windows = ui::UIApplication::sharedApplication().windows();
  if (windows.empty() || !windows.front()) return nullptr;
  return windows.front()->rootViewController();
}

}  // namespace

void QMFitnessDiagnosticsRequestViewController::showDataCollectionAdditionalInfo() {
  auto root = firstWindowRoot();
  if (!root) return promptLog().error("No window to explain the diagnostics in; the consent is asked at the next launch");
  root->presentViewController(std::make_shared<ui::UINavigationController>(std::make_shared<QMFitnessDiagnosticsRequestTextViewController>()),
                              true);
}

void QMFitnessDiagnosticsRequestTextViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  setTitle("Improve Health and Activity");
  textView_ = std::make_shared<ui::UITextView>(view()->bounds());
  textView_->font = ui::UIFont::systemFontOfSize(17);
  textView_->editable = false;
  textView_->setText(
      "When you share, the diagnostics this phone sends also carry how you use health and fitness features: "
      "your activity, your workouts with their routes left out, and readings such as your heart rate, with your "
      "age, sex, height and weight.\n\n"
      "They help improve these features and never name you. What you choose holds until you change it in "
      "Settings, under Privacy, Diagnostics.");
  textView_->setAccessibilityIdentifier("diagnostics-more-info");
  setView(textView_);
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  navigationItem().setRightBarButtonItem(std::make_shared<ui::UIBarButtonItem>(
      "Done", ui::UIBarButtonItemStyle::Plain, [weak](ui::UIBarButtonItem&) {
        if (auto self = std::dynamic_pointer_cast<QMFitnessDiagnosticsRequestTextViewController>(weak.lock()))
          self->dismissButtonPressed();
      }));
}

void QMFitnessDiagnosticsRequestTextViewController::viewWillAppear(bool) {
  if (textView_) textView_->setContentOffset({0, -textView_->contentInset().top});
}

void QMFitnessDiagnosticsRequestTextViewController::dismissButtonPressed() {
  auto* host = navigationController() ? static_cast<ui::UIViewController*>(navigationController()) : this;
  // The root is looked up again after the dismissal instead of being captured, so the lambda holds
  // no screen. If there is none by then, no alert appears and the setting stays unanswered.
  host->dismissViewControllerAnimated(true, [] {
    if (auto root = firstWindowRoot())
      root->presentViewController(QMFitnessDiagnosticsRequestViewController::fitnessDiagnosticsRequestViewController(), true);
  });
}

}  // namespace viduva
