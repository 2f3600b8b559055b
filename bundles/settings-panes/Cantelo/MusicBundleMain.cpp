// The music bundle's entry: its choosers and the principal class.
#include "bundles/settings-panes/Cantelo/MusicPane.h"
#include "platform/bundle/ClassRegistry.h"

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  namespace ui = platform::ui;
  registry->registerClass<cantelo::ZMVazudaPlaylistChooser, ui::UIViewController>("ZMVazudaPlaylistChooser");
  registry->registerClass<cantelo::ZMVazudaLimitChooser, ui::UIViewController>("ZMVazudaLimitChooser");
  // The principal class answers the pane the active watch needs.
  return &registry->registerClass<ui::UIViewController>(
      "ZMVazudaSettingsController", []() -> std::shared_ptr<ui::UIViewController> {
        if (cantelo::ZMVazudaSettingsController::activeWatchSyncsMusic()) {
          return std::make_shared<cantelo::ZMVazudaSyncedMusicController>();
        }
        return std::make_shared<cantelo::ZMVazudaLegacySettingsController>();
      });
}
