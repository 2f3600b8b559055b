// The edit menu shown over a view after a long press: a row of commands ("Copy"). One menu
// shows at a time; choosing a command runs it and closes the menu. Main queue only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform::ui {

class UIView;

class UIMenuController {
 public:
  struct Item {
    std::string title;
    std::function<void()> action;
  };
  static UIMenuController& sharedMenuController();

  // Replaces a menu already shown.
  void showMenu(std::vector<Item> items, const UIView* from);
  void hideMenu();
  bool isMenuVisible() const { return visible_; }
  const UIView* targetView() const { return visible_ ? target_ : nullptr; }
  std::vector<std::string> itemTitles() const;
  // Runs the shown command of that title and closes the menu; false when there is none.
  bool performItem(const std::string& title);

 private:
  std::vector<Item> items_;
  const UIView* target_ = nullptr;
  bool visible_ = false;
};

}  // namespace platform::ui
