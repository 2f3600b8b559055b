// The widget bundle's entry: the Today host loads it and makes its principal class.
#include "extensions/Starlist/TPFavoritesTodayViewController.h"

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  return &starlist::StarlistRegisterClasses(*registry);
}
