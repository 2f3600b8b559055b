// The companion application: `Vazuda <device-root> [--script FILE] [--snapshots DIR]
// [--window] [--screen WxH@S]`.
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "platform/ui/testing/Runner.h"

int main(int argc, char** argv) {
  vazuda::TRVPreferencesAppController::registerClass();
  return platform::ui::testing::runApplication(argc, argv, [] {
    static char name[] = "Vazuda";
    char* arguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, arguments, vazuda::kTRVPreferencesAppControllerClass,
                                    vazuda::kTRVPreferencesAppControllerClass);
  });
}
