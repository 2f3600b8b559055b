// The bundle's entry: its principal class, made by the data migrator.
#include "bundles/plug-ins/Movarel/Movarel.h"
#include "platform/bundle/ClassRegistry.h"

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  return &registry->registerClass<datamigrator::DMDataClassMigrator>(
      "Movarel", []() -> std::shared_ptr<datamigrator::DMDataClassMigrator> { return std::make_shared<movarel::Movarel>(); });
}
