// Ovari, the pass application (its options: run/OvariRunner.h).
#include "apps/Ovari/run/OvariRunner.h"
#include "apps/Ovari/shell/OVRAppDelegate.h"
#include "apps/Ovari/shell/OVRApplication.h"

int main(int argc, char** argv) {
  ovari::OVRAppDelegate::registerClasses();
  ovari::OVRApplication::registerClasses();
  return ovari::runOvari(argc, argv);
}
