// The widget bundle's entry: the Today host loads it and makes its principal class.
#include "extensions/Tickerel/SWTodayTableViewController.h"

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry* registry) {
  return &tickerel::TickerelRegisterClasses(*registry);
}
