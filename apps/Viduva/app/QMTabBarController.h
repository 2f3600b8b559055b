// The root of Viduva's window: the tabs (Today, Viduva Data, Sources and, with telephony,
// Medical ID), the breadcrumb of each tab switch, and the export of all health data
// through confirmation, progress, the share sheet and clean-up.
//
// Contract:
// - Tab identifiers 0 Viduva Data, 1 Medical ID, 2 Today, 3 Sources map to indexes by
//   QMIndexForTab; an index past the last tab is never selected (a replayed or routed one
//   is ignored).
// - The root screen of a tab left for another (tapped, routed or replayed) hears of it.
// - An export, once confirmed, always ends: shared and cleaned up, or cleaned up after a
//   cancellation, a failure (shown as such, with its reason, never as "no data") or an
//   empty store; the progress alert gone early does not hold it. A second confirmation
//   while one runs is refused.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/Viduva/export/QMExportManager.h"
#include "apps/Viduva/Charts/QMLocalizedStrings.h"
#include "apps/Viduva/app/QMProfile.h"
#include "platform/ui/Controllers.h"

namespace viduva {

long QMIndexForTab(long identifier);

class QMTabBarController : public platform::ui::UITabBarController,
                           public platform::ui::UITabBarControllerDelegate,
                           public QMUserActivityResponder {
 public:
  explicit QMTabBarController(std::shared_ptr<QMProfile> profile);
  void setUp();  // once held by a shared_ptr
  void viewDidAppear(bool animated) override;

  bool exportInProgress() const { return isExporting_; }
  void verifyExportWithPresentingViewController(const std::shared_ptr<platform::ui::UIViewController>& presenter);
  std::shared_ptr<platform::ui::UIViewController> noDoubleTapViewController;

  bool tabBarControllerShouldSelectViewController(platform::ui::UITabBarController&, platform::ui::UIViewController& vc) override;
  void tabBarControllerDidSelectViewController(platform::ui::UITabBarController&, platform::ui::UIViewController&) override;
  void applyChangeActivity(const platform::Dictionary&) override {}
  QMUserActivityResponder* applyTransitionActivity(const platform::Dictionary& transition) override;
  // The chain that opens the path of `locators` (a tab index, then the Data tab's levels)
  // from `startAt`: the tab bar's change, its step to the tab, then the deeper levels.
  static platform::Array activitiesForLevelLocators(const std::vector<std::int64_t>& locators, std::size_t startAt);
  // Selects the index when it is one of the tabs; false (nothing changes) otherwise.
  bool selectTabIndex(long index);

  QMExportManager& exportManager() { return *exportManager_; }
  std::uint64_t exportResult() const { return exportResult_; }

 private:
  void addActivityForSwitchToIndex(std::size_t index);
  void tellTabLeft(std::size_t left);
  void beginExport();
  void shareExportFileAndCleanUp();
  void cleanUpExport();
  platform::ui::UIViewController* presenter() const;

  std::shared_ptr<QMProfile> profile_;
  std::shared_ptr<QMExportManager> exportManager_;
  std::weak_ptr<platform::ui::UIViewController> exportPresentingViewController_;
  platform::ui::UIBackgroundTaskIdentifier backgroundTask_ = platform::ui::UIBackgroundTaskInvalid;
  std::uint64_t exportResult_ = 0;  // 0 running or idle, 1 archive finished, 2 cancelled
  std::optional<std::string> exportFileURL_;
  std::optional<platform::Error> exportError_;
  bool isExporting_ = false;
  bool iconTappedAgain_ = false;
  std::size_t leftIndex_ = platform::ui::NSNotFound;  // the tab shown when a tap began
};

}  // namespace viduva
