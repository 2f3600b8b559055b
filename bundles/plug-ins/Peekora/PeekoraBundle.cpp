// The bundle's entry: its principal class, made by the assistant's sync host.
#include "bundles/plug-ins/Peekora/ZGSGlanceSyncHandler.h"
#include "platform/bundle/ClassRegistry.h"

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  return &registry->registerClass<assistantsync::AFSyncHandler>(
      "ZGSGlanceSyncHandler",
      []() -> std::shared_ptr<assistantsync::AFSyncHandler> { return std::make_shared<peekora::ZGSGlanceSyncHandler>(); });
}
