/*
 * Asks the user through a system alert whether to file a bug, and on the default button opens a
 * report URL with its fields filled in. show() moves the work to a serial queue, where
 * showTapToTrakleAlertWithMessage() compares the stored build with the running one, puts up the
 * alert and waits for the answer. The answer is acted on before the wait's caller goes on, and the
 * build is stored after that. What lasts between prompts is one preference per problem in
 * kZelmodPreferencesDomain.
 */
#include "daemons/app-connectivity/daemon/ZelmodTrakleUserNotification.h"

#include <cctype>

#include "daemons/app-connectivity/daemon/ZelmodFirstUnlockManager.h"
#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/base/UserDefaults.h"
#include "platform/device/DeviceProperties.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace zelmod {
namespace {

auto& trakleLog() { return platform::log::Logger::get("com.orvek.zelmod", "trakle"); }

// Query values are letters, digits and a few marks; everything else is percent-encoded.
std::string encoded(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 127 from turning negative, which std::isalnum and the two
  // kHex indexes could not take.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: a comma is 0x2C, so the indexes 2 and 12 give "%2C".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string ZelmodTrakleUserNotification::reportURL(const std::string& problemIdentifier) {
  const std::pair<const char*, std::string> items[] = {
      {"ComponentID", "70113"},
      {"ComponentName", "Tethrix"},
      {"ComponentVersion", "all"},
      {"AutoDiagnostics", "phone,watch"},
      {"Classification", "Serious Bug"},
      {"Reproducibility", "I Didn't Try"},
      {"Description", "User hit <trkl://problem/" + problemIdentifier + ">"},
      {"Title", "Tethrix detected problem " + problemIdentifier},
  };
  std::string url = "tap-to-trakle://new";
  // The first item follows '?', the later ones '&'.
  char separator = '?';
  for (const auto& [name, value] : items) {
    url += separator;
    url += name;
    url += '=';
    // Only the value is encoded; the names above are plain letters and go in as they stand.
    url += encoded(value);
    separator = '&';
  }
  return url;
}

bool ZelmodTrakleUserNotification::showUserNotificationWithTitle(const std::string& title, const std::string& message,
                                                                 const std::string& defaultButtonTitle,
                                                                 const std::string& cancelButtonTitle,
                                                                 const Completion& completion) {
  platform::alerts::SystemAlertRequest request;
  request.header = title;
  request.message = message;
  request.defaultButton = defaultButtonTitle;
  request.alternateButton = cancelButtonTitle;
  request.topMost = true;
  auto alert = platform::alerts::SystemAlert::create(std::move(request));
  if (!alert) {
    trakleLog().error("cannot show the alert: %{public}@", alert.error());
    return false;
  }
  const auto response = (*alert)->waitForResponse();
  // Runs on the calling thread before the return, so a completion may capture the caller's locals
  // by reference.
  if (completion) completion(response);
  return true;
}

void ZelmodTrakleUserNotification::showTapToTrakleAlertWithMessage(const std::string& message,
                                                                   const std::string& problemIdentifier,
                                                                   bool oncePerBuild) {
  const std::string build = platform::device::TBGetStringAnswer(platform::device::kPropertyBuildVersion).value_or("");
  const std::string key = "trkl_" + problemIdentifier;
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kZelmodPreferencesDomain);
  // The test is for equality, not order, so going back to an older build prompts again too.
  // Without oncePerBuild the stored build is not looked at, but it is still overwritten below.
  if (oncePerBuild && defaults.getAppStringValue(key, kZelmodPreferencesDomain) == build) return;
  const bool shown = showUserNotificationWithTitle(
      "Tethrix Detected A Problem", message, "File a bug", "Dismiss",
      [&](platform::alerts::SystemAlertResponse response) {
        // A dismissal ends here, yet the alert counts as shown and the build is recorded.
        if (response != platform::alerts::SystemAlertResponse::Default) return;
        platform::appcatalog::LSApplicationWorkspace::defaultWorkspace().openURL(reportURL(problemIdentifier));
      });
  if (!shown) return;
  if (auto written = defaults.setAppValue(key, platform::Value(build), kZelmodPreferencesDomain); !written) {
    trakleLog().error("cannot record the prompt of %{public}@: %{public}@", problemIdentifier, written.error());
  }
}

void ZelmodTrakleUserNotification::show(const std::string& message, const std::string& problemIdentifier,
                                        bool oncePerBuild) {
  // One queue for the whole process, made at the first call. Being serial, it lets a second prompt
  // for the same problem see the build the first one stored.
  static auto queue = platform::dispatch::Queue::serial("com.orvek.zelmod.trakle");
  // Captured by value, since the caller's strings may be gone by the time the block runs.
  queue->async([message, problemIdentifier, oncePerBuild] {
    showTapToTrakleAlertWithMessage(message, problemIdentifier, oncePerBuild);
  });
}

}  // namespace zelmod
