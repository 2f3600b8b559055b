// A set-up bundle's shared object for the flow table tests: its principal class is a
// set-up page named by SETUP_BUNDLE_PAGE (compiled once per name).
#include "platform/bundle/ClassRegistry.h"
#include "platform/settings/companion/BPSGuidrel.h"

namespace {

class SetupBundlePage : public platform::settings::BPSGuidrelController {};

}  // namespace

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  return &registry->registerClass<SetupBundlePage, platform::settings::BPSGuidrelController>(SETUP_BUNDLE_PAGE);
}
