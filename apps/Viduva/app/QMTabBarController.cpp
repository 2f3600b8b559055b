/*
 * Switches tabs, records the switches as breadcrumbs and drives the export of the health data. A
 * switch by code, by a replayed step or by a tap ends alike: the screen left is told, then the new
 * tab is recorded with the profile's activity manager. The export runs as callbacks sharing
 * exportResult_ and isExporting_, from the confirmation to cleanUpExport. They hold the controller
 * weakly, so one that outlives it changes nothing. setUp must run before the two delegate methods
 * can hear of taps.
 */
#include "apps/Viduva/app/QMTabBarController.h"

#include <map>
#include <utility>

#include "apps/Viduva/ViewControllers/Calendar/QMTodayMonthViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRaveruRataViewController.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMTabBarTapObserver.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/UIActivityViewController.h"

namespace viduva {

namespace ui = platform::ui;
using platform::Dictionary;
using platform::Value;

namespace {

platform::log::Logger& tabLog() { return platform::log::Logger::get("com.orvek.Viduva", "tabs"); }

// The share sheet's item: the archive, with the subject line mail gives it.
class QMExportSource : public ui::UIActivityItemSource {
 public:
  std::string url, subject;
  std::string placeholderItem() override { return url; }
  std::string itemForActivityType(const std::string&) override { return url; }
  std::string subjectForActivityType(const std::string&) override { return subject; }
};

}  // namespace


// An unknown identifier passes through unchanged, so the result is not yet a valid index:
// identifier 0 becomes index 1, but 7 stays 7 and is left for selectTabIndex to refuse.
long QMIndexForTab(long identifier) {
  switch (identifier) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 0;
    case 3: return 2;
    default: return identifier;
  }
}

// profile_ must stay declared before exportManager_: members are initialised in declaration order,
// and the manager is built from profile_ because the parameter has been moved from by then.
QMTabBarController::QMTabBarController(std::shared_ptr<QMProfile> profile)
    : profile_(std::move(profile)), exportManager_(std::make_shared<QMExportManager>(profile_)) {}

// Kept out of the constructor because shared_from_this needs an owning shared_ptr, which does not
// exist yet while the object is being built.
void QMTabBarController::setUp() {
  setDelegate(std::dynamic_pointer_cast<UITabBarControllerDelegate>(shared_from_this()));
}

void QMTabBarController::viewDidAppear(bool animated) {
  UITabBarController::viewDidAppear(animated);
  // Recording goes on first, since the manager drops changes and transitions while it is off. The
  // empty change then cuts the chain back to its first step, and the shown tab is added after it.
  profile_->userActivityManager().recordActivities = true;
  profile_->userActivityManager().changeActivityForResponder(this, {});
  addActivityForSwitchToIndex(selectedIndex());
}

// The tab's own screen: its stack's root, or the screen a calendar at the root stands under
// (Today's month calendar, whose day pages may be off the stack).
template <typename T>
static T* tabScreen(ui::UIViewController* vc) {
  if (auto* nav = dynamic_cast<ui::UINavigationController*>(vc)) vc = nav->viewControllers().empty() ? nullptr : nav->viewControllers().front().get();
  if (auto* month = dynamic_cast<QMTodayMonthViewController*>(vc))
    if (auto owner = month->owner.lock()) return dynamic_cast<T*>(owner.get());
  return dynamic_cast<T*>(vc);
}

// A screen that is no responder gets the shared empty one instead of null, because replay takes a
// null responder as a refused step.
static QMUserActivityResponder* responderOf(ui::UIViewController* vc) {
  auto* responder = tabScreen<QMUserActivityResponder>(vc);
  return responder ? responder : QMEmptyUserActivityResponder::emptyUserActivityResponder();
}

void QMTabBarController::addActivityForSwitchToIndex(std::size_t index) {
  if (index >= viewControllers().size()) return;
  auto& manager = profile_->userActivityManager();
  manager.transitionActivityForResponder(this, responderOf(viewControllers()[index].get()),
                                         Dictionary{{kTabBarSetTabActivityKey, Value(static_cast<std::uint64_t>(index))}});
  // A tab shown again is where the user left it: its top screen is where the way into the
  // tab now ends (the screens under it kept their breadcrumbs).
  if (auto* nav = dynamic_cast<ui::UINavigationController*>(viewControllers()[index].get()))
    if (auto* top = dynamic_cast<QMUserActivityResponder*>(nav->topViewController()))
      manager.changeActivityForResponder(top, std::nullopt);
}

// The order is the one replay expects: a change for the root, then transitions. With locators {1,
// 5} and startAt 0 the result is {}, the step to tab 1, then what the Data tab's class builds from
// position 1 on. A startAt at or past the end gives only the empty change.
platform::Array QMTabBarController::activitiesForLevelLocators(const std::vector<std::int64_t>& locators, std::size_t startAt) {
  platform::Array out{Value(Dictionary{})};
  if (startAt >= locators.size()) return out;
  out.push_back(Value(Dictionary{{kTabBarSetTabActivityKey, Value(locators[startAt])}}));
  if (startAt + 1 < locators.size())
    for (auto& v : QMRaveruRataViewController::activitiesForLevelLocators(locators, startAt + 1)) out.push_back(v);
  return out;
}

bool QMTabBarController::selectTabIndex(long index) {
  if (index < 0 || static_cast<std::size_t>(index) >= viewControllers().size()) {
    tabLog().error("Tab index %{public}ld is not one of the %{public}zu tabs; nothing selected", index, viewControllers().size());
    return false;
  }
  // Read before setSelectedIndex, because tellTabLeft compares it with the index selected by then;
  // read afterwards, the two would be equal and the screen left would not be told.
  const std::size_t left = selectedIndex();
  setSelectedIndex(static_cast<std::size_t>(index));
  tellTabLeft(left);
  addActivityForSwitchToIndex(static_cast<std::size_t>(index));
  return true;
}

// The screen of the tab just left may close what only makes sense while it is shown (a
// search under way); a tab selected again is not left.
void QMTabBarController::tellTabLeft(std::size_t left) {
  if (left >= viewControllers().size() || left == selectedIndex()) return;
  if (auto* observer = tabScreen<platform::healthui::SMTabBarTapObserver>(viewControllers()[left].get()))
    observer->didChangeToAnotherTab();
}

// Replay calls this for one step: null makes it stop there, otherwise the returned responder is
// asked to apply the next step. The addActivityForSwitchToIndex call below adds nothing during a
// replay, as recording is off and replay builds the chain itself.
QMUserActivityResponder* QMTabBarController::applyTransitionActivity(const Dictionary& transition) {
  const Value& key = transition[kTabBarSetTabActivityKey];
  if (key.isNull()) return nullptr;
  // Saved state and activities come from outside: the index is checked before selection.
  if (!key.isInteger() || !key.asUInt64() || *key.asUInt64() >= viewControllers().size()) {
    tabLog().error("A breadcrumb names tab %@, which is not one of the tabs", key.description());
    return nullptr;
  }
  const std::size_t index = static_cast<std::size_t>(*key.asUInt64());
  const std::size_t left = selectedIndex();
  setSelectedIndex(index);
  tellTabLeft(left);
  addActivityForSwitchToIndex(index);
  return responderOf(selectedViewController());
}

// Runs before the selection changes, while a second tap on the shown tab can still be told from a
// switch. What it learns is kept for tabBarControllerDidSelectViewController; a refused tap keeps
// nothing.
bool QMTabBarController::tabBarControllerShouldSelectViewController(ui::UITabBarController&, ui::UIViewController& vc) {
  const bool again = selectedViewController() == &vc;
  if (noDoubleTapViewController && noDoubleTapViewController.get() == &vc && again) return false;
  iconTappedAgain_ = again;
  leftIndex_ = selectedIndex();
  return true;
}

// selectedIndex() is already the new tab here, hence the index saved earlier. Both saved values
// are taken with std::exchange so that they serve one tap and do not leak into the next. On a
// second tap the two indexes are equal, so tellTabLeft does nothing and the icon tap is passed on
// instead.
void QMTabBarController::tabBarControllerDidSelectViewController(ui::UITabBarController&, ui::UIViewController& vc) {
  tellTabLeft(std::exchange(leftIndex_, ui::NSNotFound));
  addActivityForSwitchToIndex(selectedIndex());
  // The icon of the tab already shown: its root screen may go back to where it starts.
  if (std::exchange(iconTappedAgain_, false))
    if (auto* observer = tabScreen<platform::healthui::SMTabBarTapObserver>(&vc)) observer->didTapTabBarIcon();
}

// Falls back to the tab bar when the screen that asked for the export has gone, so the alerts and
// the share sheet still have somewhere to appear.
ui::UIViewController* QMTabBarController::presenter() const {
  auto p = exportPresentingViewController_.lock();
  return p ? p.get() : const_cast<QMTabBarController*>(this);
}

void QMTabBarController::verifyExportWithPresentingViewController(const std::shared_ptr<ui::UIViewController>& presenter) {
  if (isExporting_) {
    tabLog().log("An export is under way; a second one is not offered");
    return;
  }
  auto alert = ui::UIAlertController::alertControllerWithTitle(QMLocalizedString("EXPORT_TITLE"),
                                                               QMLocalizedString("EXPORT_PROMPT"), ui::UIAlertControllerStyle::Alert);
  std::weak_ptr<QMTabBarController> weak = std::static_pointer_cast<QMTabBarController>(shared_from_this());
  alert->addAction(ui::UIAlertAction::actionWithTitle(QMLocalizedString("CANCEL"), ui::UIAlertActionStyle::Cancel,
                                                      [weak](ui::UIAlertAction&) {
                                                        if (auto self = weak.lock()) self->exportPresentingViewController_.reset();
                                                      }));
  alert->addAction(ui::UIAlertAction::actionWithTitle(QMLocalizedString("EXPORT_YES"), ui::UIAlertActionStyle::Default,
                                                      [weak](ui::UIAlertAction&) {
                                                        if (auto self = weak.lock()) self->beginExport();
                                                      }));
  exportPresentingViewController_ = presenter;
  presenter->presentViewController(alert, true);
}

void QMTabBarController::beginExport() {
  // Tested again because a second prompt can be put up before the first is confirmed; isExporting_
  // is set only on confirmation.
  if (isExporting_) return;
  isExporting_ = true;
  exportResult_ = 0;
  exportError_.reset();
  std::weak_ptr<QMTabBarController> weak = std::static_pointer_cast<QMTabBarController>(shared_from_this());
  auto progress = ui::UIAlertController::alertControllerWithTitle(QMLocalizedString("EXPORT_PREPARING_TITLE"),
                                                                  QMLocalizedString("EXPORT_PREPARING_MESSAGE"),
                                                                  ui::UIAlertControllerStyle::Alert);
  progress->addAction(ui::UIAlertAction::actionWithTitle(
      QMLocalizedString("CANCEL"), ui::UIAlertActionStyle::Cancel, [weak](ui::UIAlertAction&) {
        auto self = weak.lock();
        if (!self) return;
        // The archive can be finished while this alert is still up. It is then too late to cancel,
        // and the button goes on to share it.
        if (self->exportResult_ == 1) {
          self->shareExportFileAndCleanUp();
        } else if (self->exportResult_ == 0) {
          // Set before the manager is told, so that the completion finds the export cancelled.
          // isExporting_ stays true until that completion has cleaned up, and a new export is
          // refused meanwhile.
          self->exportResult_ = 2;
          self->exportManager_->cancelCurrentExport();
          auto cancelling = ui::UIAlertController::alertControllerWithTitle(QMLocalizedString("EXPORT_CANCELING_TITLE"),
                                                                            std::nullopt, ui::UIAlertControllerStyle::Alert);
          // Presented once the progress alert has gone.
          platform::dispatch::Queue::main()->async([weak, cancelling] {
            // The completion may have run first and put exportResult_ back to 0. An alert shown
            // after that has no button and would have nothing left to dismiss it.
            if (auto again = weak.lock())
              if (again->exportResult_ == 2 && again->isExporting_) again->presenter()->presentViewController(cancelling, true);
          });
        }
      }));
  presenter()->presentViewController(progress, true);
  auto& app = ui::UIApplication::sharedApplication();
  // The handler runs when the background time is used up. It marks the task invalid after ending
  // it, so cleanUpExport does not end the same task twice; the export itself is not cancelled
  // here.
  backgroundTask_ = app.beginBackgroundTaskWithName("Export", [weak] {
    tabLog().log("Background handler called. Not running background tasks anymore.");
    auto self = weak.lock();
    if (!self) return;
    ui::UIApplication::sharedApplication().endBackgroundTask(self->backgroundTask_);
    self->backgroundTask_ = ui::UIBackgroundTaskInvalid;
  });
  exportManager_->createExportFileWithCompletion([weak](std::optional<std::string> url, std::optional<platform::Error> error) {
    platform::dispatch::Queue::main()->async([weak, url, error] {
      auto self = weak.lock();
      if (!self) return;
      if (self->exportResult_ == 2) {
        self->cleanUpExport();
        if (self->presenter()->presentedViewController()) self->presenter()->dismissViewControllerAnimated(true, [weak] {
          if (auto again = weak.lock()) again->exportPresentingViewController_.reset();
        });
        return;
      }
      // The first completion decides the result; one that comes again after it is ignored.
      if (self->exportResult_ != 0) return;
      self->exportResult_ = 1;
      self->exportFileURL_ = url;
      self->exportError_ = error;
      if (!self->presenter()->presentedViewController()) {
        // The progress alert is gone already: nothing would take the export further.
        self->shareExportFileAndCleanUp();
        return;
      }
      self->presenter()->dismissViewControllerAnimated(true, [weak] {
        if (auto again = weak.lock()) again->shareExportFileAndCleanUp();
      });
    });
  });
}

// Ends an export that was not cancelled. With an archive, clean-up waits for the share sheet's
// handler, as the sheet still needs the file; without one, an alert tells why and clean-up follows
// at once. exportFileURL_ is looked at first, so an archive is shared even if an error came with
// it.
void QMTabBarController::shareExportFileAndCleanUp() {
  std::weak_ptr<QMTabBarController> weak = std::static_pointer_cast<QMTabBarController>(shared_from_this());
  if (exportFileURL_) {
    auto source = std::make_shared<QMExportSource>();
    source->url = *exportFileURL_;
    source->subject = QMLocalizedString("EXPORT_SUBJECT");
    auto sheet = std::make_shared<ui::UIActivityViewController>(std::vector<ui::UIActivityItem>{{"", source}});
    sheet->excludedActivityTypes = {"com.orvek.Viduva.Dispensa",     ui::UIActivityTypePostToFacebook,
                                    ui::UIActivityTypePostToTwitter, ui::UIActivityTypePostToWeibo,
                                    ui::UIActivityTypePrint,         ui::UIActivityTypeAssignToContact,
                                    ui::UIActivityTypeSaveToCameraRoll, ui::UIActivityTypeAddToReadingList,
                                    ui::UIActivityTypePostToFlickr,  ui::UIActivityTypePostToVimeo,
                                    ui::UIActivityTypePostToTencentWeibo};
    sheet->setCompletionWithItemsHandler([weak](std::optional<std::string> type, bool completed) {
      tabLog().log("The export's share sheet finished (%{public}@, %{public}@)", type.value_or("cancelled"),
                   completed ? "completed" : "not completed");
      if (auto self = weak.lock()) self->cleanUpExport();
    });
    presenter()->presentViewController(sheet, true);
    return;
  }
  // A failure is told as a failure, with its reason; only an empty store is "no data".
  std::string message = QMLocalizedString("EXPORT_NO_DATA");
  if (exportError_) {
    message = QMLocalizedString("EXPORT_FAILED");
    message.replace(message.find("%@"), 2, exportError_->localizedDescription());
  }
  auto alert = ui::UIAlertController::alertControllerWithTitle(QMLocalizedString("EXPORT_TITLE"), message,
                                                               ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle(QMLocalizedString("OK"), ui::UIAlertActionStyle::Cancel));
  presenter()->presentViewController(alert, true, [weak] {
    if (auto self = weak.lock()) self->exportPresentingViewController_.reset();
  });
  cleanUpExport();
}

// Brings the export back to idle so that beginExport accepts a new run. The task id is tested
// first because the background handler may have ended the task already.
void QMTabBarController::cleanUpExport() {
  isExporting_ = false;
  exportResult_ = 0;
  exportFileURL_.reset();
  exportError_.reset();
  if (backgroundTask_ != ui::UIBackgroundTaskInvalid) {
    ui::UIApplication::sharedApplication().endBackgroundTask(backgroundTask_);
    backgroundTask_ = ui::UIBackgroundTaskInvalid;
  }
  exportManager_->cleanupExportFiles();
}

}  // namespace viduva
