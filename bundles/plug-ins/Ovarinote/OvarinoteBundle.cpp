// The bundle's entry: its principal class, made by the account store.
#include "bundles/plug-ins/Ovarinote/ZQBAccountChangeObserver.h"
#include "platform/bundle/ClassRegistry.h"

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  return &registry->registerClass<platform::accounts::ACAccountChangeObserver>(
      "ZQBAccountChangeObserver", []() -> std::shared_ptr<platform::accounts::ACAccountChangeObserver> {
        return std::make_shared<ovarinote::ZQBAccountChangeObserver>();
      });
}
