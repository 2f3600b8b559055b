// The dock pane bundle's entry: its principal class.
#include "bundles/settings-panes/dock/CDSDockSettingsViewController.h"
#include "platform/bundle/ClassRegistry.h"

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  return &registry->registerClass<quaydel::CDSDockSettingsViewController, platform::ui::UIViewController>(
      "CDSDockSettingsViewController");
}
