// The activity application:
//
//   Fitness <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//
// It reads the user's rings, workouts and awards from health-service (started on demand on
// the bus). The options are the runner's (platform/ui/testing/Runner.h), the script's verbs
// the app's own beside the runner's (run/). At its first start on a device it puts the
// bundle it ships (Fitness.app beside the executable) in the system app's folder.
#include "apps/Fitness/app/FitnessAppDelegate.h"
#include "apps/Fitness/run/FitnessRun.h"

int main(int argc, char** argv) {
  fitness::FitnessAppDelegate::registerClass();
  return fitness::runFitness(argc, argv);
}
