/*
 * Marks pages before they enter the navigation stack, links a first settings page to the root
 * list, and installs process-wide rules for settings lists. The marking and linking are per
 * controller, while the installed rules are static and reach lists outside this class too.
 */
#include "apps/Vazuda/shell/TRVVazudaRootController.h"

#include "apps/Vazuda/shell/TRVSettingsListController.h"
#include "platform/settings/list/PSListController.h"
#include "platform/ui/Table.h"

namespace vazuda {

namespace ps = platform::settings;
namespace ui = platform::ui;

void TRVVazudaRootController::setViewControllers(std::vector<std::shared_ptr<ui::UIViewController>> controllers,
                                                 bool animated) {
  for (const auto& controller : controllers) {
    // Set before the base class call so that the flag is already in place when the base class
    // handles the pages.
    if (controller) controller->suppressesBottomBar = true;
  }
  // Passed as a copy, not moved, because the first controller is still examined below.
  PSRootController::setViewControllers(controllers, animated);
  if (controllers.empty() || !controllers.front()) return;
  auto root = rootListController();
  // The root list is nobody's child of itself.
  if (!root || controllers.front() == std::static_pointer_cast<ui::UIViewController>(root)) return;
  // Only settings pages can take a parent. The link is weak, so the page does not keep the root
  // list alive.
  if (auto* page = dynamic_cast<ps::PSController*>(controllers.front().get())) {
    page->setParentController(std::weak_ptr<ui::UIViewController>(root));
  }
}

void TRVVazudaRootController::pushViewController(std::shared_ptr<ui::UIViewController> controller, bool animated) {
  if (controller) controller->suppressesBottomBar = true;
  PSRootController::pushViewController(std::move(controller), animated);
}

void TRVInstallSettingsHostAdditions() {
  ps::PSListController::setContentInsetRule([](ps::PSListController& list, double bottom) {
    auto* navigation = list.navigationController();
    auto* table = list.table();
    // A list lower in the stack, or one without a table, keeps its current insets.
    if (!navigation || !table || navigation->topViewController() != &list) return;
    // A bottom of 0 becomes 49, while 34 stays 34; the scroll indicator gets the same value so
    // that it ends where the content does.
    const double value = bottom == 0 ? kTRVTabBarInset : bottom;
    ui::UIEdgeInsets inset = table->contentInset();
    inset.bottom = value;
    table->setContentInset(inset);
    table->scrollIndicatorInsets.bottom = value;
  });
  ps::PSSplitViewController::setForcedStatusBarStyle(ui::UIStatusBarStyle::LightContent);
}

}  // namespace vazuda
