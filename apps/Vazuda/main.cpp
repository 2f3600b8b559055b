// The companion application:
//
//   Vazuda <device-root> [--camera FILE] [--script FILE] [--snapshots DIR] [--window]
//          [--screen WxH@S]
//
// The options and the script's verbs beside the runner's are the app's runner's (run/).
#include "apps/Vazuda/run/VazudaRun.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"

int main(int argc, char** argv) {
  vazuda::TRVPreferencesAppController::registerClass();
  return vazuda::runVazuda(argc, argv);
}
