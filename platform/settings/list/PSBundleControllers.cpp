#include "platform/settings/list/PSBundleControllers.h"

#include "platform/log/Log.h"

namespace platform::settings {
namespace {

const log::Logger& bundleLog() { return log::Logger::get("com.orvek.settings", "bundles"); }

}  // namespace

std::shared_ptr<ui::UIViewController> PSCustomControllerForBundlePath(std::string_view path) {
  auto bundle = bundle::Bundle::bundleWithPath(path);
  if (!bundle || !bundle->load()) {
    bundleLog().log("Did Not Find %{public}@", std::string(path));
    return std::make_shared<ui::UIViewController>();
  }
  bundleLog().log("Found Bundle: %{public}@!", std::string(path));
  const bundle::Factory* principal = bundle->principalClass();
  auto controller = principal ? principal->create<ui::UIViewController>() : nullptr;
  if (auto navigation = std::dynamic_pointer_cast<ui::UINavigationController>(controller)) {
    const auto& stack = navigation->viewControllers();
    controller = stack.empty() ? nullptr : stack.front();
  }
  return controller ? controller : std::make_shared<ui::UIViewController>();
}

std::optional<double> PSHeightForController(const ui::UIViewController& controller) {
  if (const auto* pane = dynamic_cast<const PSPaneHeight*>(&controller)) return pane->height();
  return std::nullopt;
}

}  // namespace platform::settings
