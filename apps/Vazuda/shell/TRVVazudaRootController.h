// The navigation root of the My Watch settings, and what the app changes in the settings
// host's own lists and split view for every one of them in its process.
#pragma once

#include <memory>
#include <vector>

#include "platform/settings/list/PSController.h"

namespace vazuda {

class TRVSettingsListController;

// Pages set or pushed here keep the tab bar below them (they are marked to suppress their
// own bottom bar first); a host page set first learns the root list as its parent.
class TRVVazudaRootController : public platform::settings::PSRootController {
 public:
  using PSRootController::PSRootController;
  std::string className() const override { return "TRVVazudaRootController"; }
  void setViewControllers(std::vector<std::shared_ptr<platform::ui::UIViewController>> controllers,
                          bool animated = false) override;
  void pushViewController(std::shared_ptr<platform::ui::UIViewController> controller, bool animated) override;
  virtual std::shared_ptr<TRVSettingsListController> rootListController() { return nullptr; }
};

// Puts in, once per process and before any list is shown: the lists' bottom inset rule
// (only the list on top of its navigation stack takes the bottom inset it is given, 49
// points, the tab bar, when that is 0; the other insets stay) and the light status bar of
// every settings split view.
void TRVInstallSettingsHostAdditions();
inline constexpr double kTRVTabBarInset = 49;

}  // namespace vazuda
