// The Today view of the notification service, as a small host: it loads the Today widgets'
// bundles, makes each bundle's principal controller, shows the widgets one under the
// other with their titles, and calls them only through the widget interface
// (platform/widgets/NCWidget.h). Every call and answer is printed ("today: ...") and kept
// in the host's record (TodayHostRecord.h).
//
// Contract (main queue):
// - A widget whose bundle or principal class is missing, or whose bundle is not as it was
//   sealed, is left out with a line saying why;
//   the others still load.
// - performUpdates asks each widget once and returns at once; answers come when the widget
//   gives them. Only a call's first answer counts; a later one is recorded as a repeat.
// - setDisplayMode changes the mode of the widgets that offer it and tells them with the
//   mode's largest size; a widget that offers only compact stays compact.
// - A size transition of the Today view reaches every widget with the view's new width.
// - openURL opens the application that handles the URL's scheme through the phone's
//   application service and answers whether it opened.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/bundle/Bundle.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UILabel.h"
#include "platform/widgets/NCWidget.h"
#include "tools/today-host/host/TodayHostRecord.h"

namespace todayhost {

// Where the widgets' bundles are installed on the phone.
inline constexpr const char* kTodayWidgetsPhoneFolder = "/System/Library/TodayWidgets";
// The largest heights the host allows, by mode.
inline constexpr double kCompactMaximumHeight = 110;
inline constexpr double kExpandedMaximumHeight = 330;

class TodayViewController;

class TodayWidgetContext : public platform::widgets::NCExtensionContext {
 public:
  TodayWidgetContext(std::weak_ptr<TodayViewController> host, std::string widget, double width);
  platform::ui::CGSize widgetMaximumSizeForDisplayMode(platform::widgets::NCWidgetDisplayMode mode) const override;
  platform::widgets::NCWidgetDisplayMode widgetActiveDisplayMode() const override { return active_; }
  void setWidgetLargestAvailableDisplayMode(platform::widgets::NCWidgetDisplayMode mode) override;
  platform::widgets::NCWidgetDisplayMode widgetLargestAvailableDisplayMode() const override { return largest_; }
  void openURL(const std::string& url, std::function<void(bool)> completion) override;
  void setActiveDisplayMode(platform::widgets::NCWidgetDisplayMode mode) { active_ = mode; }
  void setWidth(double width) { width_ = width; }

 private:
  std::weak_ptr<TodayViewController> host_;
  std::string widget_;
  double width_;
  platform::widgets::NCWidgetDisplayMode active_ = platform::widgets::NCWidgetDisplayModeCompact;
  platform::widgets::NCWidgetDisplayMode largest_ = platform::widgets::NCWidgetDisplayModeCompact;
};

struct TodayWidget {
  std::string name, title;
  std::shared_ptr<platform::bundle::Bundle> bundle;
  std::shared_ptr<platform::ui::UIViewController> controller;
  platform::widgets::NCWidgetProviding* provider = nullptr;
  std::shared_ptr<TodayWidgetContext> context;
  std::shared_ptr<platform::ui::UILabel> header;
};

class TodayViewController : public platform::ui::UIViewController {
 public:
  TodayViewController(std::vector<std::string> widgetNames, std::shared_ptr<TodayHostRecord> record);
  std::string className() const override { return "TodayViewController"; }
  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;
  // A turned screen: each widget hears of its new width (its height as it is) and its modes'
  // largest sizes take that width.
  void viewWillTransitionToSize(platform::ui::CGSize size, platform::ui::UIViewControllerTransitionCoordinator& coordinator) override;
  platform::ui::CGSize sizeForChildContentContainer(const platform::ui::UIViewController& child, platform::ui::CGSize parentSize) const override;

  const std::vector<TodayWidget>& widgets() const { return widgets_; }
  TodayWidget* widgetNamed(const std::string& name);
  // Asks every widget (or the one named) for an update; the calls' numbers.
  std::vector<std::int64_t> performUpdates(const std::string& only = {});
  bool allAnswered() const { return record_->unansweredCount() == 0; }
  void setDisplayMode(platform::widgets::NCWidgetDisplayMode mode);
  // One line a widget: its title, mode and the texts it shows.
  std::vector<std::string> describeWidgets() const;
  void openURL(const std::string& widget, const std::string& url, std::function<void(bool)> completion);
  const std::shared_ptr<TodayHostRecord>& record() const { return record_; }

 private:
  void load(const std::string& name);
  std::vector<std::string> names_;
  std::shared_ptr<TodayHostRecord> record_;
  std::vector<TodayWidget> widgets_;
};

// The application whose window is the Today view (what the runner launches).
inline constexpr const char* kTodayHostDelegateClass = "TodayHostDelegate";
void TodayHostRegisterDelegate(std::vector<std::string> widgetNames);
TodayViewController* TodayHostView();

// The application that handles a URL's scheme, or empty.
std::string TodayApplicationForURL(const std::string& url);

}  // namespace todayhost
