// The full-screen progress page the application shows while the registry unpairs a watch:
// a title, an explanation, a spinner and a short activity text; no buttons, no input. The
// application shows it over its main view while the app-wide alert coordinator raises its
// unpairing alert, and removes it when the alert ends. It is no page of the set-up's
// table: the flow engine never makes it.
#pragma once

#include <memory>
#include <string>

#include "apps/Vazuda/setup/TRVGuidrelController.h"
#include "platform/settings/companion/BPSSetupViewControllers.h"
#include "platform/ui/Views.h"

namespace vazuda {

class TRVUnpairingViewController : public platform::settings::BPSSetupPageViewController, public TRVGuidrelController {
 public:
  TRVUnpairingViewController();
  std::string className() const override { return "TRVUnpairingViewController"; }
  std::string titleString() override { return titleString_; }
  void loadView() override;
  void viewDidLayoutSubviews() override;
  // Over `presenting`, in a navigation controller of its own, over the full screen; after
  // the presenting controller's running transition when it has one.
  void presentWithController(platform::ui::UIViewController& presenting);

  const std::shared_ptr<platform::ui::UILabel>& headerLabel() const { return headerLabel_; }
  const std::shared_ptr<platform::ui::UILabel>& activityLabel() const { return activityLabel_; }
  const std::shared_ptr<platform::ui::UIActivityIndicatorView>& activityIndicator() const { return activityIndicator_; }

 private:
  std::string titleString_;
  std::shared_ptr<platform::ui::UILabel> headerLabel_, activityLabel_;
  std::shared_ptr<platform::ui::UIActivityIndicatorView> activityIndicator_;
};

}  // namespace vazuda
