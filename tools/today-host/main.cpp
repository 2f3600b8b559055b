// today-host: the notification service's Today view, hosting the Today widgets:
//
//   today-host <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//
// It installs the widgets' bundles on the phone, loads those TODAY_HOST_WIDGETS names
// (a comma list; "Circelet,Tickerel,Starlist" by default) and shows them. Each call to a
// widget and each answer is printed ("today: ...") and kept in the host's record. Besides
// the runner's verbs (platform/ui/testing/Runner.h) a script may say:
//   update [WIDGET]        ask every widget (or one) to update
//   answers [SECONDS]      run until every call has its answer (30 s by default)
//   mode compact|expanded  change the display mode of the widgets that offer it
//   show                   print what each widget shows
//   hide | reveal          the Today view goes off screen and comes back
//   phone-lock | phone-unlock   the key bag locks or unlocks, and says so to every process
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/bundle/Localization.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/ui/Notifications.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/testing/Runner.h"
#include "tools/today-host/host/TodayViewController.h"

namespace {

namespace testing = platform::ui::testing;
using todayhost::TodayHostView;

std::vector<std::string> widgetNames() {
  const char* named = std::getenv("TODAY_HOST_WIDGETS");
  std::string list = named && *named ? named : "Circelet,Tickerel,Starlist";
  std::vector<std::string> names;
  std::stringstream in(list);
  std::string name;
  while (std::getline(in, name, ','))
    if (!name.empty()) names.push_back(name);
  return names;
}

// The build's bundles, copied where the phone keeps its widgets.
void installWidgets(const std::vector<std::string>& names) {
  namespace fs = std::filesystem;
  const fs::path folder = platform::files::devicePath(todayhost::kTodayWidgetsPhoneFolder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (const auto& name : names) {
    const fs::path from = fs::path(TODAY_WIDGETS_DIR) / (name + ".appex");
    if (!fs::is_directory(from, ec)) continue;
    fs::copy(from, folder / (name + ".appex"), fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) std::fprintf(stderr, "today-host: cannot install %s: %s\n", name.c_str(), ec.message().c_str());
  }
}

testing::StepResult noHost() { return {false, "no Today view"}; }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> names = widgetNames();
  todayhost::TodayHostRegisterDelegate(names);
  // The widgets' synced preferences (the stocks' row value) go to the active paired watch.
  platform::settings::ZPSSetActiveDeviceProvider([]() -> std::optional<platform::settings::ZPSDevice> {
    auto device = platform::registry::ZRPairedDeviceRegistry::sharedInstance()->getActivePairedDevice();
    if (!device || !*device) return std::nullopt;
    auto id = (*device)->pairingID();
    if (!id) return std::nullopt;
    const std::string path =
        (*device)->property(platform::registry::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue("");
    return platform::settings::ZPSDevice{*id, path};
  });

  // The locale settings tell other processes of a new locale; the widgets hear of it in this one.
  (void)platform::notify::registerDispatch(platform::bundle::kCurrentLocaleDidChangeNotification, platform::dispatch::Queue::main(),
                                           [](platform::notify::Token) {
                                             platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(
                                                 platform::ui::NSCurrentLocaleDidChangeNotification);
                                           });

  testing::addScriptVerb("update", [](testing::AppDriver&, const std::vector<std::string>& words) {
    auto* host = TodayHostView();
    if (!host) return noHost();
    const auto calls = host->performUpdates(words.empty() ? std::string() : words[0]);
    return testing::StepResult{!calls.empty(), "update -> asked " + std::to_string(calls.size())};
  });
  testing::addScriptVerb("answers", [](testing::AppDriver& driver, const std::vector<std::string>& words) {
    auto* host = TodayHostView();
    if (!host) return noHost();
    const double seconds = words.empty() ? 30 : std::atof(words[0].c_str());
    const bool all = testing::awaitUntil(driver, [] { return TodayHostView() && TodayHostView()->allAnswered(); }, seconds);
    driver.runUntilIdle();
    return testing::StepResult{all, all ? "answers -> all" : "answers -> " + std::to_string(host->record()->unansweredCount()) + " unanswered"};
  });
  testing::addScriptVerb("mode", [](testing::AppDriver& driver, const std::vector<std::string>& words) {
    auto* host = TodayHostView();
    if (!host) return noHost();
    if (words.size() != 1 || (words[0] != "compact" && words[0] != "expanded")) return testing::StepResult{false, "mode -> compact or expanded"};
    host->setDisplayMode(words[0] == "expanded" ? platform::widgets::NCWidgetDisplayModeExpanded
                                                : platform::widgets::NCWidgetDisplayModeCompact);
    driver.runUntilIdle();
    return testing::StepResult{true, "mode -> " + words[0]};
  });
  testing::addScriptVerb("show", [](testing::AppDriver& driver, const std::vector<std::string>&) {
    auto* host = TodayHostView();
    if (!host) return noHost();
    driver.runUntilIdle();
    std::string all;
    for (const auto& line : host->describeWidgets()) {
      std::printf("today: shows %s\n", line.c_str());
      all += (all.empty() ? "" : "; ") + line;
    }
    std::fflush(stdout);
    return testing::StepResult{true, "show -> " + all};
  });
  for (const char* verb : {"hide", "reveal"}) {
    testing::addScriptVerb(verb, [hide = std::string(verb) == "hide"](testing::AppDriver& driver, const std::vector<std::string>&) {
      auto* host = TodayHostView();
      if (!host) return noHost();
      host->beginAppearanceTransition(!hide, false);
      host->endAppearanceTransition();
      driver.runUntilIdle();
      return testing::StepResult{true, hide ? "hide -> off screen" : "reveal -> on screen"};
    });
  }

  for (const char* verb : {"phone-lock", "phone-unlock"}) {
    testing::addScriptVerb(verb, [lock = std::string(verb) == "phone-lock"](testing::AppDriver& driver, const std::vector<std::string>&) {
      const auto changed = platform::keybag::setLockState(lock ? platform::keybag::LockState::Locked : platform::keybag::LockState::Unlocked);
      if (!changed) return testing::StepResult{false, "phone lock -> " + changed.error().description()};
      platform::notify::post(platform::keybag::kLockStatusNotification);
      // The widgets hear of it through the notification service, from another process.
      testing::awaitUntil(driver, [] { return false; }, 0.5);
      driver.runUntilIdle();
      return testing::StepResult{true, lock ? "phone-lock -> locked" : "phone-unlock -> unlocked"};
    });
  }

  const int status = testing::runApplication(argc, argv, [names] {
    installWidgets(names);
    static char name[] = "today-host";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, "", todayhost::kTodayHostDelegateClass);
  });
  platform::dispatch::endWorkBeforeExit();
  return status;
}
