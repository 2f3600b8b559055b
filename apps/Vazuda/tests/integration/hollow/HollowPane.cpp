// A pane bundle whose entry registers nothing and names no principal class, as a broken
// or hostile bundle would: the host must answer with an alert and serve on.
#include "platform/bundle/ClassRegistry.h"

extern "C" const platform::bundle::Factory* PlatformBundleMain(platform::bundle::ClassRegistry*) { return nullptr; }
