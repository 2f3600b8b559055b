// For list tests: a list on a navigation stack in a visible phone-sized window, laid out.
#pragma once

#include <memory>

#include "platform/settings/list/PSListController.h"
#include "platform/ui/Application.h"

namespace platform::settings::testing {

struct ListWindow {
  std::shared_ptr<ui::UINavigationController> navigation;
  std::shared_ptr<ui::UIWindow> window;

  static ListWindow show(const std::shared_ptr<PSListController>& list) {
    ListWindow shown{std::make_shared<ui::UINavigationController>(list),
                     std::make_shared<ui::UIWindow>(ui::CGRect{0, 0, 375, 812})};
    shown.window->setRootViewController(shown.navigation);
    shown.window->makeKeyAndVisible();
    shown.window->layoutIfNeeded();
    list->table()->layoutIfNeeded();
    return shown;
  }
};

}  // namespace platform::settings::testing
