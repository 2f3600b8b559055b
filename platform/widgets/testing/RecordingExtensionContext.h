// A host context for a widget under test: the sizes of a 375-point-wide Today view, the
// compact mode active, and a record of the largest mode the widget asked for and of the
// URLs it opened (each opening succeeds).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/widgets/NCWidget.h"

namespace platform::widgets::testing {

class RecordingExtensionContext : public NCExtensionContext {
 public:
  ui::CGSize widgetMaximumSizeForDisplayMode(NCWidgetDisplayMode mode) const override {
    return {375, mode == NCWidgetDisplayModeExpanded ? 330.0 : 110.0};
  }
  NCWidgetDisplayMode widgetActiveDisplayMode() const override { return NCWidgetDisplayModeCompact; }
  void setWidgetLargestAvailableDisplayMode(NCWidgetDisplayMode mode) override { largest = mode; }
  NCWidgetDisplayMode widgetLargestAvailableDisplayMode() const override { return largest; }
  void openURL(const std::string& url, std::function<void(bool)> completion) override {
    opened.push_back(url);
    if (completion) completion(true);
  }
  NCWidgetDisplayMode largest = NCWidgetDisplayModeCompact;
  std::vector<std::string> opened;
};

}  // namespace platform::widgets::testing
