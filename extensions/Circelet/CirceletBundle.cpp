// The widget bundle's entry: the Today host loads it and makes its principal class.
#include "extensions/Circelet/FWActivityTodayWidgetViewController.h"

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  return &circelet::CirceletRegisterClasses(*registry);
}
