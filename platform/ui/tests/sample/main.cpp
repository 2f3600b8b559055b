/*
 * Registers the sample class, then lets the runner decide the launch.
 */
#include "platform/ui/testing/Runner.h"
#include "platform/ui/tests/sample/SampleApp.h"

int main(int argc, char** argv) {
  sample::registerSampleApp();
  return platform::ui::testing::runApplication(argc, argv, [] { sample::launchSampleApp(); });
}
