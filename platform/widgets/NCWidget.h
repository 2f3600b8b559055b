// What a Today widget and the Today-widget host share.
//
// The host makes the widget's principal view controller, hands it an NCExtensionContext
// (setExtensionContext) before it loads the view, and calls it only through
// NCWidgetProviding. Everything runs on the main queue.
//
// Contract of the host (tools/today-host):
// - Each widgetPerformUpdateWithCompletionHandler call gets its own completion; the host
//   takes the first answer to it and records any later one as a fault, never acting on it.
// - widgetActiveDisplayModeDidChange is called after the host changed the mode, with the
//   largest size it allows for that mode.
// - openURL answers its completion once, on the main queue, with whether an application
//   took the URL.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

namespace platform::widgets {

enum NCWidgetDisplayMode : std::int64_t { NCWidgetDisplayModeCompact = 0, NCWidgetDisplayModeExpanded = 1 };
enum NCUpdateResult : std::int64_t { NCUpdateResultNewData = 0, NCUpdateResultNoData = 1, NCUpdateResultFailed = 2 };

const char* NCUpdateResultName(NCUpdateResult result);

class NCExtensionContext {
 public:
  virtual ~NCExtensionContext() = default;
  virtual ui::CGSize widgetMaximumSizeForDisplayMode(NCWidgetDisplayMode mode) const = 0;
  virtual NCWidgetDisplayMode widgetActiveDisplayMode() const = 0;
  virtual void setWidgetLargestAvailableDisplayMode(NCWidgetDisplayMode mode) = 0;
  virtual NCWidgetDisplayMode widgetLargestAvailableDisplayMode() const = 0;
  virtual void openURL(const std::string& url, std::function<void(bool success)> completion) = 0;
};

class NCWidgetProviding {
 public:
  using UpdateCompletion = std::function<void(NCUpdateResult)>;
  virtual ~NCWidgetProviding() = default;
  virtual void widgetPerformUpdateWithCompletionHandler(UpdateCompletion completion) = 0;
  // Widgets that do not size themselves keep the host's default.
  virtual void widgetActiveDisplayModeDidChange(NCWidgetDisplayMode, ui::CGSize) {}

  void setExtensionContext(std::shared_ptr<NCExtensionContext> context) { context_ = std::move(context); }
  NCExtensionContext* extensionContext() const { return context_.get(); }

 private:
  std::shared_ptr<NCExtensionContext> context_;
};

// The host's empty-state view: the title centred in a secondary colour over a clear
// background. Tapping it is the widget's to handle.
std::shared_ptr<ui::UIView> widgetContentUnavailableViewWithTitle(const std::string& title);

// The host's vibrancy over the Today view's backdrop: primary for text (drawn in a bright
// white), tertiary for separators and a highlighted row (a faint white wash).
ui::UIVibrancyEffect widgetPrimaryVibrancyEffect();
ui::UIVibrancyEffect widgetTertiaryVibrancyEffect();

}  // namespace platform::widgets
