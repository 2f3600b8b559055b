// The companion application:
//
//   Vazuda <device-root> [--camera FILE] [--script FILE] [--snapshots DIR] [--window]
//          [--screen WxH@S]
//
// --camera FILE gives the phone a back camera that films FILE over and over: raw '420f'
// frames of 1280 x 720, as wrist-sim's show-pattern draws its pairing pattern. Without it
// the phone has no camera, and the pairing page opens the list of wrist devices nearby.
// A script's run ends at the step where that camera stops filming FILE (a file cut short,
// say), the step's line naming the file and why.
// The other options are the runner's (platform/ui/testing/Runner.h).
#include <iostream>
#include <string>
#include <vector>

#include "apps/Vazuda/pairing/TRVMagicCodeScanner.h"
#include "apps/Vazuda/shell/TRVBluetoothPowerMonitor.h"
#include "apps/Vazuda/shell/TRVPreferencesAppController.h"
#include "platform/camera/Capture.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Runner.h"

namespace {

constexpr int kCameraWidth = 1280;
constexpr int kCameraHeight = 720;

// Takes --camera FILE out of the arguments and makes FILE the back camera (`filmed`). False,
// with the reason on stderr, when the option has no file or the file cannot be read.
bool takeCamera(std::vector<char*>& arguments, std::string& filmed) {
  namespace camera = platform::camera;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (std::string(arguments[i]) != "--camera") continue;
    if (i + 1 >= arguments.size()) {
      std::cerr << "--camera needs a file of 420f frames" << std::endl;
      return false;
    }
    auto source = camera::FileFrameSource::open(arguments[i + 1], kCameraWidth, kCameraHeight, true);
    if (!source.ok()) {
      std::cerr << "cannot film " << arguments[i + 1] << ": " << source.error().localizedDescription() << std::endl;
      return false;
    }
    filmed = arguments[i + 1];
    camera::CaptureDevice::setDefaultVideoDevice(std::make_shared<camera::CaptureDevice>(
        camera::DevicePosition::Back, std::shared_ptr<camera::FrameSource>(std::move(*source))));
    arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return true;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  std::string filmed;
  if (!takeCamera(arguments, filmed)) return 66;
  vazuda::TRVPreferencesAppController::registerClass();
  std::shared_ptr<vazuda::TRVBluetoothPowerMonitor> bluetooth;
  const int status = platform::ui::testing::runApplication(static_cast<int>(arguments.size()), arguments.data(), [filmed, &bluetooth] {
    // The phone's radio tells the app whether Bluetooth is on, as the phone's settings would.
    bluetooth = vazuda::TRVBluetoothPowerMonitor::start(platform::dispatch::Queue::main());
    // The app itself turns to its list of watches nearby when the camera fails; a script
    // that films the user's file cannot go on from there, and would only wait out its
    // steps: it ends at once, saying which file and why.
    if (!filmed.empty()) {
      platform::ui::NSNotificationCenter::defaultCenter().addObserverForName(
          vazuda::kTRVCameraHitRuntimeError, nullptr, [filmed](const platform::ui::NSNotification& notice) {
            const std::string why = notice.userInfo.get(vazuda::kTRVCameraErrorDescriptionKey).stringValue();
            platform::ui::testing::abandonScript("the camera cannot film " + filmed + (why.empty() ? "" : ": " + why));
          });
    }
    static char name[] = "Vazuda";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, vazuda::kTRVPreferencesAppControllerClass,
                                    vazuda::kTRVPreferencesAppControllerClass);
  }, "[--camera FILE]");
  platform::camera::CaptureDevice::setDefaultVideoDevice(nullptr);
  bluetooth.reset();
  // Answers still outstanding when the app ends (a payment preflight, a sign-in's time-out)
  // must not run their blocks while the exit handlers destroy what those blocks use.
  platform::dispatch::endWorkBeforeExit();
  return status;
}
