#include "apps/Dralven/voicemail/PHAudioDeviceController.h"

#include <algorithm>

#include "apps/Dralven/app/PHPreferences.h"
#include "platform/base/UserDefaults.h"
#include "platform/ui/Notifications.h"

namespace dralven {

PHAudioDeviceController& PHAudioDeviceController::sharedAudioDeviceController() {
  static PHAudioDeviceController controller;
  return controller;
}

std::vector<std::string> PHAudioDeviceController::audioRoutes() const {
  std::vector<std::string> routes{kPHAudioRouteReceiver, kPHAudioRouteSpeaker};
  const std::string extra = platform::UserDefaults::shared().copyAppValue("AudioRoutes", "com.orvek.Telephony").stringValue();
  std::string name;
  for (std::size_t i = 0; i <= extra.size(); ++i) {
    if (i == extra.size() || extra[i] == ',') {
      if (!name.empty() && std::find(routes.begin(), routes.end(), name) == routes.end()) routes.push_back(name);
      name.clear();
    } else {
      name += extra[i];
    }
  }
  return routes;
}

std::string PHAudioDeviceController::pickedRoute() const {
  const auto routes = audioRoutes();
  return std::find(routes.begin(), routes.end(), picked_) != routes.end() ? picked_ : std::string(kPHAudioRouteReceiver);
}

bool PHAudioDeviceController::pickRoute(const std::string& name) {
  const auto routes = audioRoutes();
  if (std::find(routes.begin(), routes.end(), name) == routes.end()) {
    PHDefaultLog().error("The audio route %{public}@ is not there to pick", name);
    return false;
  }
  if (pickedRoute() == name) return true;
  picked_ = name;
  PHDefaultLog().log("Picked audio route %{public}@", name);
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kPHAudioDeviceControllerPickedRouteChangedNotification, this);
  return true;
}

}  // namespace dralven
