// The bundle's entry: its principal class, made by health-service with its daemon object.
#include "bundles/plug-ins/Folwick/FWActivityApplicationInstallationManager.h"
#include "platform/bundle/ClassRegistry.h"

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  return &registry->registerClass<platform::health::HDPlugin, platform::health::HDDaemon*>(
      "SDFolwickPlugin", [](platform::health::HDDaemon* daemon) -> std::shared_ptr<platform::health::HDPlugin> {
        return std::make_shared<folwick::SDFolwickPlugin>(daemon);
      });
}
