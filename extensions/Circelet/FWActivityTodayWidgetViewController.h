// Circelet's principal controller: today's rings on the left and, to their right, Move on
// top with Exercise and Stand side by side below, each as a title and a line of value,
// goal and unit; a single locked text replaces the metrics while the phone is locked. A
// tap anywhere opens the activity app at its home screen.
//
// Contract (all on the main queue):
// - Every update call of the host is answered exactly once: locked, at once with new
//   data and no query; unlocked, at the query's next delivery (new data with a summary,
//   failed without), or at once from the last delivery when the query already delivered.
//   A call still waiting when the widget disappears (the query stops) is answered failed.
// - Later deliveries of the running query refresh the rings and texts without answering.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extensions/Circelet/FWActivityWidgetDataProvider.h"
#include "extensions/Circelet/FWActivityWidgetDeviceUnlockStateListener.h"
#include "extensions/Circelet/FWActivityWidgetLayout.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/healthui/SMActivityRingsView.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Layout.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/widgets/NCWidget.h"

namespace circelet {

inline constexpr const char* kCirceletBundleIdentifier = "com.orvek.Fitness.Circelet";
inline constexpr const char* kCirceletPrincipalClass = "FWActivityTodayWidgetViewController";
inline constexpr const char* kCirceletLaunchURL = "activitytoday://home";

class FWActivityTodayWidgetViewController : public platform::ui::UIViewController, public platform::widgets::NCWidgetProviding {
 public:
  // As the host makes it: the process's health store and the phone's key bag.
  FWActivityTodayWidgetViewController();
  FWActivityTodayWidgetViewController(std::shared_ptr<FWActivityWidgetHealthStore> store, std::shared_ptr<FWKeyBag> keyBag);
  ~FWActivityTodayWidgetViewController() override;
  std::string className() const override { return kCirceletPrincipalClass; }

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;
  platform::ui::CGSize preferredContentSizeForScreen() const;

  void widgetPerformUpdateWithCompletionHandler(UpdateCompletion completion) override;

  bool isDeviceLocked() const { return deviceLocked_; }
  void setDeviceLocked(bool locked);
  void _updateTextWithNewActivitySummary(const std::optional<FWActivitySummary>& summary);
  void _updateStandTitleLabelWithSummary(const std::optional<FWActivitySummary>& summary);
  void _constrainLabels();
  void _textSizeDidUpdate();
  void _animateCurrentActivitySummary();
  void _renderRingImage();
  void _launchTodaySummary();

  // What the controller holds, for the host's description and for tests.
  const FWActivityWidgetMetrics& metrics() const { return metrics_; }
  const std::shared_ptr<FWActivityWidgetDataProvider>& dataProvider() const { return dataProvider_; }
  const std::shared_ptr<_FWActivityWidgetDeviceUnlockStateListener>& deviceUnlockedStateListener() const { return listener_; }
  platform::healthui::SMActivityRingsView* ringView() const { return ringView_; }
  platform::ui::UIImageView* ringViewSnapshot() const { return ringViewSnapshot_; }
  platform::ui::UILabel* moveTitleLabel() const { return labels_[0]; }
  platform::ui::UILabel* moveValueLabel() const { return labels_[1]; }
  platform::ui::UILabel* exerciseTitleLabel() const { return labels_[2]; }
  platform::ui::UILabel* exerciseValueLabel() const { return labels_[3]; }
  platform::ui::UILabel* standTitleLabel() const { return labels_[4]; }
  platform::ui::UILabel* standValueLabel() const { return labels_[5]; }
  platform::ui::UILabel* deviceLockedLabel() const { return deviceLockedLabel_; }
  platform::ui::UIView* textContainerView() const { return textContainer_; }
  platform::ui::UIButton* launchAppButton() const { return launchAppButton_.get(); }
  const std::vector<std::shared_ptr<platform::ui::NSLayoutConstraint>>& labelConstraints() const { return labelConstraints_; }
  const std::string& standTitleKey() const { return standTitleKey_; }
  std::size_t pendingUpdateCount() const { return pending_.size(); }
  platform::ui::CGSize compactSize() const { return compactSize_; }
  platform::ui::CGSize fullSize() const { return fullSize_; }

  std::string localized(const std::string& key) const;

 private:
  void showSummaryInRings(const std::optional<FWActivitySummary>& summary, bool animated, std::function<void()> done = {});
  void answerPending(platform::widgets::NCUpdateResult result);
  platform::ui::NSAttributedString valueText(const std::string& value, const std::string& goal, const std::string& unit,
                                             const platform::ui::UIColor& color) const;

  std::shared_ptr<FWActivityWidgetHealthStore> store_;
  std::shared_ptr<platform::bundle::Bundle> bundle_;
  FWActivityWidgetMetrics metrics_;
  bool viewHasAppeared_ = false;
  bool deviceLocked_ = false;
  bool delivered_ = false;  // the running query has delivered at least once
  platform::healthui::SMActivityRingsView* ringView_ = nullptr;
  platform::ui::UIImageView* ringViewSnapshot_ = nullptr;
  platform::ui::UILabel* labels_[6] = {};
  std::shared_ptr<platform::ui::UIView> labelsTopLayoutGuide_, labelsBottomLayoutGuide_;
  platform::ui::UILabel* deviceLockedLabel_ = nullptr;
  platform::ui::UIFont titleFont_, valueFont_, smallCapsValueFont_;
  platform::ui::UIView* textContainer_ = nullptr;
  std::shared_ptr<FWActivityWidgetDataProvider> dataProvider_;
  std::shared_ptr<_FWActivityWidgetDeviceUnlockStateListener> listener_;
  std::vector<std::shared_ptr<platform::ui::NSLayoutConstraint>> labelConstraints_;
  std::shared_ptr<platform::ui::UIButton> launchAppButton_;
  platform::ui::CGSize compactSize_, fullSize_;
  std::string standTitleKey_;
  std::vector<UpdateCompletion> pending_;
  std::uint64_t textSizeToken_ = 0;
};

// Registers the principal class in `registry` (the process's own by default): the bundle's
// entry hands it the host's; a host that links the widget itself registers it directly.
const platform::bundle::Factory& CirceletRegisterClasses(
    platform::bundle::ClassRegistry& registry = platform::bundle::ClassRegistry::shared());

}  // namespace circelet
