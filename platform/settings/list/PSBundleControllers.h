// The controllers of settings panes that live in bundles.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings/PSBundleRows.h"
#include "platform/ui/Controllers.h"

namespace platform::settings {

// The controller of a custom-controller bundle: a new instance of its principal class, or
// that instance's first view controller when it is a navigation controller. A bundle that
// cannot be opened (or whose principal class makes no controller) answers an empty view
// controller. Logs "Found Bundle: <path>!" or "Did Not Find <path>".
std::shared_ptr<ui::UIViewController> PSCustomControllerForBundlePath(std::string_view path);

// A pane that is not a list tells its host how tall to make it. The answer is the
// class's: every instance gives the same height, so a host may ask any instance.
class PSPaneHeight {
 public:
  virtual ~PSPaneHeight() = default;
  virtual double height() const = 0;
};
// The pane's height when its class gives one.
std::optional<double> PSHeightForController(const ui::UIViewController& controller);

}  // namespace platform::settings
