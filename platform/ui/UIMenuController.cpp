/*
 * Holds the state of one shared edit menu. Showing it stores the commands and the view they belong
 * to; choosing one finds it by title, closes the menu and then runs its action. An empty command
 * list leaves the menu not visible.
 */
#include "platform/ui/UIMenuController.h"

#include "platform/ui/Notifications.h"

namespace platform::ui {

UIMenuController& UIMenuController::sharedMenuController() {
  // Allocated once and never deleted, so references to it stay valid even during static
  // destruction.
  static UIMenuController* menu = new UIMenuController();
  return *menu;
}

void UIMenuController::showMenu(std::vector<Item> items, const UIView* from) {
  items_ = std::move(items);
  target_ = from;
  visible_ = !items_.empty();
}

void UIMenuController::hideMenu() {
  const bool wasVisible = visible_;
  items_.clear();
  target_ = nullptr;
  visible_ = false;
  // Posted after the state is cleared, so observers already find the menu closed; hiding when
  // nothing is shown posts nothing.
  if (wasVisible) NSNotificationCenter::defaultCenter().postNotificationName("UIMenuControllerDidHideMenuNotification");
}

std::vector<std::string> UIMenuController::itemTitles() const {
  std::vector<std::string> titles;
  if (!visible_) return titles;
  for (const auto& item : items_) titles.push_back(item.title);
  return titles;
}

bool UIMenuController::performItem(const std::string& title) {
  if (!visible_) return false;
  for (const auto& item : items_) {
    // Where two items share a title, the first one runs.
    if (item.title != title) continue;
    // The command may show another menu: take it out before running it.
    auto action = item.action;
    hideMenu();
    if (action) action();
    return true;
  }
  return false;
}

}  // namespace platform::ui
