// phone-settings: the phone's own settings application, hosting the phone-side settings
// bundles (Privacy > Health is the health privacy pane, Veilmont):
//
//   phone-settings <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//
// The options are the runner's (platform/ui/testing/Runner.h); bundles are found in the
// device root's privacy folder (PhoneSettingsAppDelegate.h). Besides the runner's verbs a
// script may say "authorization APP TYPE STATUS [SECONDS]": it holds until health-service
// keeps STATUS (101 to 104) for APP's TYPE (30 seconds at most), so that a script ends only
// once a switch's change is stored, and prints "phone-settings: APP TYPE STATUS" as found.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthStore.h"
#include "platform/notify/Notify.h"
#include "platform/ui/testing/Runner.h"
#include "tools/phone-settings/host/PhoneSettingsAppDelegate.h"

namespace {

namespace testing = platform::ui::testing;
using platform::health::SMHealthServiceInterface;

// The status health-service keeps for the app's type; 0 when it keeps none, -1 when it
// does not answer.
std::int64_t storedStatus(const std::string& app, const std::string& type) {
  static auto store = platform::health::SMHealthStore::create();
  auto listed = store->client().call(SMHealthServiceInterface::kAuthorizationSources);
  if (!listed.ok()) return -1;
  for (const platform::health::SMSource& source : *listed) {
    if (source.bundleIdentifier != app) continue;
    auto record = source.authorizationRecords.find(type);
    return record == source.authorizationRecords.end() ? 0 : record->second.status;
  }
  return 0;
}

testing::StepResult awaitAuthorization(testing::AppDriver&, const std::vector<std::string>& words) {
  if (words.size() < 3 || words.size() > 4) return {false, "authorization -> needs an app, a type and a status"};
  const std::int64_t wanted = std::strtoll(words[2].c_str(), nullptr, 10);
  const double seconds = words.size() == 4 ? std::strtod(words[3].c_str(), nullptr) : 30;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds > 0 ? seconds : 30);
  std::int64_t found = storedStatus(words[0], words[1]);
  while (found != wanted && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    found = storedStatus(words[0], words[1]);
  }
  std::printf("phone-settings: %s %s %lld\n", words[0].c_str(), words[1].c_str(), static_cast<long long>(found));
  std::fflush(stdout);
  const std::string line = "authorization " + words[0] + " " + words[1] + " -> " + std::to_string(found);
  return {found == wanted, line};
}

}  // namespace

int main(int argc, char** argv) {
  phonesettings::PhoneSettingsAppDelegate::registerClass();
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) platform::notify::useInProcess();
  testing::addScriptVerb("authorization", awaitAuthorization);
  const int status = testing::runApplication(argc, argv, [] {
    static char name[] = "phone-settings";
    char* launchArguments[] = {name, nullptr};
    platform::ui::UIApplicationMain(1, launchArguments, "", phonesettings::kPhoneSettingsAppDelegateClass);
  });
  platform::dispatch::endWorkBeforeExit();
  return status;
}
