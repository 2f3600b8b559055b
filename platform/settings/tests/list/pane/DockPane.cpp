// A settings pane bundle: its principal class is a list whose rows come from the
// bundle's own property list. The host process provides the settings host and the
// toolkit; this shared object only adds its class.
#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/settings/PSSpecifierLoading.h"
#include "platform/settings/list/PSListController.h"

namespace platform::settings::testing {

class DockPane : public PSListController {
 public:
  std::string className() const override { return "DockPane"; }

 protected:
  PSSpecifierArray loadSpecifiers() override {
    auto bundle = bundle::Bundle::bundleWithIdentifier("com.example.dockpane");
    if (!bundle) return {};
    auto loaded = loadSpecifiersFromPlistName("Dock", std::dynamic_pointer_cast<PSSpecifierTarget>(shared_from_this()),
                                              *bundle);
    if (!loaded) return {};
    setTitle(loaded->title);
    return loaded->specifiers;
  }
};

}  // namespace platform::settings::testing

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  return &registry->registerClass<platform::settings::testing::DockPane, platform::ui::UIViewController>("DockPane");
}
