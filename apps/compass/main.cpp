// The compass application (its options: run/CompassRunner.h).
#include "apps/compass/run/CompassRunner.h"
#include "apps/compass/shell/CompassController.h"

int main(int argc, char** argv) {
  compass::CompassAppDelegate::registerClasses();
  return compass::runCompass(argc, argv);
}
