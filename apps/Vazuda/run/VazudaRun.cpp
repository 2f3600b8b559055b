// What the companion application does when it runs under the runner: its --camera option,
// its script verbs and its launch.
//
// --camera FILE gives the phone a back camera that films FILE over and over: raw '420f'
// frames of 1280 x 720, as wrist-sim's show-pattern draws its pairing pattern. Without it
// the phone has no camera, and the pairing page opens the list of wrist devices nearby.
// A script's run ends at the step where that camera stops filming FILE (a file cut short,
// say), the step's line naming the file and why.
// The store tabs' pages come from the store's extension (Stallara, started on demand on the
// bus); the script reaches what they show with verbs of the app's own:
//   store                     prints what the store page shown shows, line by line
//   awaitstore TEXT [SECONDS] until the store page shown shows TEXT (a sub-page it presented
//                             counts as shown); the line says which remote view it is (1 the
//                             page's first, 2 the one after the extension was replaced, ...)
//   storetap TEXT             taps what shows TEXT (or has it as identifier) on that page
// The other options are the runner's (platform/ui/testing/Runner.h).
#include "apps/Vazuda/run/VazudaRun.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vazuda/pairing/TRVMagicCodeScanner.h"
#include "apps/Vazuda/shell/TRVAppStoreController.h"
#include "apps/Vazuda/shell/TRVAppStoreRemoteView.h"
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

namespace ui = platform::ui;
using ui::testing::StepResult;

// The store page the user sees: the selected tab's, or the sub-page it presented.
vazuda::TRVAppStoreViewController* shownStorePage() {
  auto app = std::dynamic_pointer_cast<vazuda::TRVPreferencesAppController>(ui::UIApplication::sharedApplication().delegate());
  if (!app || !app->rootViewController()) return nullptr;
  auto* page = dynamic_cast<vazuda::TRVAppStoreViewController*>(app->rootViewController()->selectedViewController());
  while (page) {
    auto* presented = dynamic_cast<vazuda::TRVAppStoreViewController*>(page->presentedViewController().get());
    if (!presented) break;
    page = presented;
  }
  return page;
}

ui::UIRemoteProcessViewController* shownStoreView() {
  auto* page = shownStorePage();
  auto* remote = page ? dynamic_cast<vazuda::TRVStoreRemoteViewController*>(page->remoteViewController()) : nullptr;
  return remote && page->isRemoteViewControllerReady() ? remote->vendedView() : nullptr;
}

// What the shown store page's remote view shows; nothing when it has none or did not answer.
std::optional<std::vector<std::string>> describeShownStore(ui::testing::AppDriver& driver, double seconds) {
  auto* view = shownStoreView();
  if (!view || !view->hasPicture()) return std::nullopt;
  auto answer = std::make_shared<std::optional<platform::Result<std::vector<std::string>>>>();
  view->describe([answer](platform::Result<std::vector<std::string>> lines) { *answer = lines; });
  if (!ui::testing::awaitUntil(driver, [answer] { return answer->has_value(); }, seconds) || !(*answer)->ok())
    return std::nullopt;
  return ***answer;
}

void registerStoreVerbs() {
  ui::testing::addScriptVerb("store", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    auto lines = describeShownStore(driver, 30);
    if (!lines) return StepResult{false, "store: no store page shows a remote view"};
    std::string text = "store shows:";
    for (const auto& line : *lines) text += "\n  " + line;
    return StepResult{true, text};
  });
  ui::testing::addScriptVerb("awaitstore", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    if (args.empty()) return StepResult{false, "awaitstore TEXT: no text"};
    const double limit = args.size() > 1 ? std::atof(args[1].c_str()) : 60;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (std::chrono::steady_clock::now() < deadline) {
      auto lines = describeShownStore(driver, 10);
      if (lines && std::find(lines->begin(), lines->end(), args[0]) != lines->end()) {
        auto* page = shownStorePage();
        return StepResult{true, "awaitstore: the store shows \"" + args[0] + "\" (remote view " +
                                    std::to_string(page ? page->remoteViewControllerCount() : 0) + ") -> ok"};
      }
      // Until the page's picture changes, or another page or remote view is shown.
      auto* view = shownStoreView();
      const std::size_t pictures = view ? view->pictureCount() : 0;
      ui::testing::awaitUntil(driver, [view, pictures] { return shownStoreView() != view || (view && view->pictureCount() > pictures); }, 1);
    }
    return StepResult{false, "awaitstore: the store never showed \"" + args[0] + "\" -> FAILED"};
  });
  ui::testing::addScriptVerb("storetap", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto* view = shownStoreView();
    if (!view || args.empty()) return StepResult{false, "storetap TEXT: no store page shows a remote view"};
    auto answer = std::make_shared<std::optional<platform::Status>>();
    view->activate(args[0], [answer](platform::Status s) { *answer = s; });
    const bool answered = ui::testing::awaitUntil(driver, [answer] { return answer->has_value(); }, 30);
    if (!answered || !(*answer)->ok())
      return StepResult{false, "storetap " + args[0] + ": " + (answered ? (*answer)->error().description() : "no answer")};
    driver.finishTransitions();
    return StepResult{true, "storetap " + args[0]};
  });
}

}  // namespace

namespace vazuda {

int runVazuda(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  std::string filmed;
  if (!takeCamera(arguments, filmed)) return 66;
  // The store's extension for this app, a process of its own on the bus.
  platform::ui::UIAppExtension::registerExtension(vazuda::TRVMakeStoreProcessExtension(vazuda::kTRVAppStoreExtensionIdentifier));
  registerStoreVerbs();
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

}  // namespace vazuda
