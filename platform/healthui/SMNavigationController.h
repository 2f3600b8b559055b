// The navigation controller of the health screens. It owns the one profile item that the
// screens it shows put at the right of their navigation bar, so every screen of a tab
// opens the profile the same way.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Controllers.h"

namespace platform::healthui {

class SMNavigationController : public ui::UINavigationController {
 public:
  using ui::UINavigationController::UINavigationController;
  std::string className() const override { return "SMNavigationController"; }

  // Made on first use; a tap on it calls onProfileTapped.
  const std::shared_ptr<ui::UIBarButtonItem>& commonProfileBarButtonItem() {
    if (!profileItem_) {
      // A screen may keep the item after this controller has gone.
      std::weak_ptr<ui::UIViewController> weak = weak_from_this();
      profileItem_ = std::make_shared<ui::UIBarButtonItem>("Profile", ui::UIBarButtonItemStyle::Plain, [weak](ui::UIBarButtonItem&) {
        auto self = std::static_pointer_cast<SMNavigationController>(weak.lock());
        if (self && self->onProfileTapped) self->onProfileTapped();
      });
    }
    return profileItem_;
  }
  std::function<void()> onProfileTapped;

 private:
  std::shared_ptr<ui::UIBarButtonItem> profileItem_;
};

}  // namespace platform::healthui
