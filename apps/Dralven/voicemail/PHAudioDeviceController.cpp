/*
 * Works out which audio routes can be picked, remembers the user's pick and points the audio
 * session at it. The list is built anew on each call from the two built-in routes and a
 * comma-separated setting chosen by the session's category and the TTY setting. The remembered
 * name is checked against that list whenever it is read. A pick changes the stored name, then the
 * session, then tells observers.
 */
#include "apps/Dralven/voicemail/PHAudioDeviceController.h"

#include <algorithm>
#include <cctype>

#include "apps/Dralven/common/PHPreferences.h"
#include "platform/base/UserDefaults.h"
#include "platform/ui/AVAudioSession.h"
#include "platform/ui/Notifications.h"

namespace dralven {

// Names other than the two built-in ones are matched by lowercase substring, Bluetooth before car,
// so "Car Bluetooth" becomes the Bluetooth port. A name that matches nothing counts as headphones.
std::string PHAudioPortForRoute(const std::string& route) {
  namespace ui = platform::ui;
  if (route == kPHAudioRouteReceiver) return ui::AVAudioSessionPortBuiltInReceiver;
  if (route == kPHAudioRouteSpeaker) return ui::AVAudioSessionPortBuiltInSpeaker;
  std::string lower;
  // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
  // for non-ASCII bytes.
  for (char c : route) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("bluetooth") != std::string::npos) return ui::AVAudioSessionPortBluetoothHFP;
  if (lower.find("car") != std::string::npos) return ui::AVAudioSessionPortCarAudio;
  return ui::AVAudioSessionPortHeadphones;
}

std::string PHAudioRouteGlyphName(const std::string& route, const std::string& receiverGlyphName) {
  namespace ui = platform::ui;
  // Goes through the port so that glyph and sound output sort a name the same way. The receiver's
  // glyph is left to the caller.
  const std::string port = PHAudioPortForRoute(route);
  if (port == ui::AVAudioSessionPortCarAudio) return "audio-route-car";
  if (port == ui::AVAudioSessionPortBluetoothHFP) return "audio-route-bluetooth";
  if (port == ui::AVAudioSessionPortBuiltInReceiver) return receiverGlyphName;
  if (port == ui::AVAudioSessionPortBuiltInSpeaker) return "audio-route-speaker";
  return "audio-route-headphones";
}

std::string PHAudioRouteUID(const std::string& route) {
  if (route == kPHAudioRouteReceiver) return "built-in:receiver";
  if (route == kPHAudioRouteSpeaker) return "built-in:speaker";
  return "attached:" + route;
}

namespace {

constexpr const char* kTelephonySettingsDomain = "com.orvek.Telephony";

}  // namespace

std::string PHAudioDeviceController::pickableRoutesSource() const {
  auto& defaults = platform::UserDefaults::shared();
  std::string key;
  // The voicemail category wins over TTY, so the TTY setting is not read while it is in force.
  if (platform::ui::AVAudioSession::sharedInstance().category() == platform::ui::AVAudioSessionCategoryVoiceMail)
    key = kPHAudioRoutesForVoicemailKey;
  else if (defaults.copyAppValue(kPHAudioSystemTTYKey, kTelephonySettingsDomain).boolValue())
    key = kPHAudioRoutesForTTYKey;
  else
    return kPHAudioRoutesBestGuessKey;
  // A key whose value is missing or not a string gives way to the best-guess list.
  return defaults.copyAppValue(key, kTelephonySettingsDomain).isString() ? key : std::string(kPHAudioRoutesBestGuessKey);
}

std::vector<std::string> PHAudioDeviceController::audioRoutes() const {
  std::vector<std::string> routes{kPHAudioRouteReceiver, kPHAudioRouteSpeaker};
  const std::string extra = platform::UserDefaults::shared().copyAppValue(pickableRoutesSource(), kTelephonySettingsDomain).stringValue();
  std::string name;
  // Runs one step past the end so the last name, which has no comma after it, is added too; the
  // end is tested first, before extra[i] is read. "A,,B,A" adds A and B once each: empty names and
  // repeats are dropped, while spaces are kept as part of a name.
  for (std::size_t i = 0; i <= extra.size(); ++i) {
    if (i == extra.size() || extra[i] == ',') {
      if (name == kPHAudioRouteSongdrift)
        PHDefaultLog().log("PHAudioDeviceController: Filtering out Songdrift audio route until better support is available within the app");
      else if (!name.empty() && std::find(routes.begin(), routes.end(), name) == routes.end()) routes.push_back(name);
      name.clear();
    } else {
      name += extra[i];
    }
  }
  return routes;
}

bool PHAudioDeviceController::auxiliaryAudioRoutesAvailable() const {
  // The built-in routes do not count as auxiliary: with handset and speaker both available it
  // takes a third route to answer true, otherwise a second.
  std::size_t base = 1;
  if (handsetRouteAvailable()) base = speakerRouteAvailable() ? 2 : 1;
  return numberOfAudioRoutes() > base;
}

std::optional<std::string> PHAudioDeviceController::routeNameAtIndex(std::size_t index, bool& isPicked) const {
  // Written before the range check, so the caller's flag is set even when the index is past the
  // end.
  isPicked = false;
  const auto routes = audioRoutes();
  if (index >= routes.size()) return std::nullopt;
  isPicked = routes[index] == pickedRoute();
  return routes[index];
}

// The stored name is not cleared when its route goes away. The receiver is answered meanwhile, and
// the pick holds again if the route returns.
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
  // Picking the route already in force succeeds without touching the session or posting.
  if (pickedRoute() == name) return true;
  picked_ = name;
  PHDefaultLog().log("Picked audio route %{public}@", name);
  // The session's sound takes the picked route.
  platform::ui::AVAudioSession::sharedInstance().setRoute(PHAudioPortForRoute(name), platform::ui::AVAudioSessionRouteChangeReasonOverride);
  // Posted last, so an observer that asks for the picked route gets the new one.
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kPHAudioDeviceControllerPickedRouteChangedNotification, this);
  return true;
}

bool PHAudioDeviceController::pickRouteWithUID(const std::string& uid) {
  PHDefaultLog().log("Asked to pick route with UID %@", uid);
  if (uid.empty()) return false;
  // UIDs are not parsed; each current route's UID is built and compared, so a UID for a route that
  // has gone matches nothing here.
  for (const auto& route : audioRoutes())
    if (PHAudioRouteUID(route) == uid) return pickRoute(route);
  // The call framework's own speaker identifier differs in form from the UIDs built above, so it
  // is accepted separately.
  if (uid == kTUCallSourceIdentifierSpeakerRoute) return pickSpeakerRoute();
  return false;
}

// There is no cached list to refresh: observers get the new routes by calling audioRoutes() again.
void PHAudioDeviceController::audioRouteInformationChanged() {
  PHDefaultLog().log("Posting %@", std::string(kPHAudioDeviceControllerAudioRoutesChangedNotification));
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kPHAudioDeviceControllerAudioRoutesChangedNotification, this);
}

}  // namespace dralven
