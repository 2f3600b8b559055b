// The navigation controller of the pairing side paths and the unpairing page.
#pragma once

#include <string>

#include "platform/ui/Controllers.h"

namespace vazuda {

class TRVNavigationController : public platform::ui::UINavigationController {
 public:
  using UINavigationController::UINavigationController;
  std::string className() const override { return "TRVNavigationController"; }
  bool _usesTransitionController() const { return false; }
};

}  // namespace vazuda
