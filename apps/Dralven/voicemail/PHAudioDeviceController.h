// The audio routes voicemail plays on: the receiver (the handset at the ear), the speaker,
// and a headset or car route when one is attached. The call service's audio system stands
// in as device settings of the domain "com.orvek.Telephony", each a comma-separated list of
// the route names beyond the receiver and speaker: "AudioRoutes" its best guess for any call,
// "AudioRoutesForVoicemail" the routes of its category "Voicemail", "AudioRoutesForTTY" those
// while it carries a TTY call ("AudioSystemTTY" true). A list left unset is the best guess.
// One controller for the process, which the application object makes and hands the screens
// in the app's services (DVAppServices.h).
//
// Contract:
// - The routes are read afresh at each question: those of the category "Voicemail" while the
//   audio session's category is the voicemail one, else the TTY routes while the audio system
//   carries a TTY call, else the best guess (a call's own audio category and mode are not
//   among what the call service tells of a call).
// - The receiver is picked until another route is (and again once a picked route goes); a pick of a route that is not there
//   fails, changes nothing and announces nothing.
// - Network-streaming routes of the kind "Songdrift" are never offered (logged each time
//   the routes are read).
// - Each successful pick posts kPHAudioDeviceControllerPickedRouteChangedNotification
//   (in-app, the controller as object) and moves the audio session's route to the route's
//   port (PHAudioPortForRoute).
// - Each route has an identifier of its own (PHAudioRouteUID); a pick by identifier that
//   matches no route picks the speaker for the speaker route's identifier, else nothing.
// - A change of the attached routes is told by audioRouteInformationChanged, which posts
//   kPHAudioDeviceControllerAudioRoutesChangedNotification.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dralven {

inline constexpr const char* kPHAudioDeviceControllerPickedRouteChangedNotification = "PHAudioDeviceControllerPickedRouteChangedNotification";
inline constexpr const char* kPHAudioRouteReceiver = "Receiver";
inline constexpr const char* kPHAudioRouteSpeaker = "Speaker";
inline constexpr const char* kPHAudioRouteSongdrift = "Songdrift";
inline constexpr const char* kPHAudioDeviceControllerAudioRoutesChangedNotification = "PHAudioDeviceControllerAudioRoutesChangedNotification";
// The speaker route's identifier as the call service names it.
inline constexpr const char* kTUCallSourceIdentifierSpeakerRoute = "TUCallSourceIdentifierSpeakerRoute";

// A route's identifier: the built-in routes' fixed ones, an attached route's from its name.
std::string PHAudioRouteUID(const std::string& route);

// The session port of a route: the receiver and speaker are built in; a name with
// "Bluetooth" is a hands-free device, one with "Car" the car's audio, others headphones.
std::string PHAudioPortForRoute(const std::string& route);

// The glyph of a route on the route sheet: the car's, a hands-free device's, the receiver's
// of this device (its glyph name given), the speaker's, else the headphones' (a route on
// the headphone port).
std::string PHAudioRouteGlyphName(const std::string& route, const std::string& receiverGlyphName);

inline constexpr const char* kPHAudioRoutesBestGuessKey = "AudioRoutes";
inline constexpr const char* kPHAudioRoutesForVoicemailKey = "AudioRoutesForVoicemail";
inline constexpr const char* kPHAudioRoutesForTTYKey = "AudioRoutesForTTY";
inline constexpr const char* kPHAudioSystemTTYKey = "AudioSystemTTY";

class PHAudioDeviceController {
 public:
  std::vector<std::string> audioRoutes() const;
  // Which list audioRoutes reads now: a key above.
  std::string pickableRoutesSource() const;
  std::size_t numberOfAudioRoutes() const { return audioRoutes().size(); }
  // A picked route that was detached since gives way to the receiver.
  std::string pickedRoute() const;
  bool receiverRouteIsPicked() const { return pickedRoute() == kPHAudioRouteReceiver; }
  bool speakerRouteIsPicked() const { return pickedRoute() == kPHAudioRouteSpeaker; }
  bool handsetRouteAvailable() const { return true; }
  bool speakerRouteAvailable() const { return true; }
  // Routes beyond the built-in ones: more than the receiver and speaker when both are
  // there, more than one otherwise.
  bool auxiliaryAudioRoutesAvailable() const;
  // The shown name of the route at that place, and whether it is picked; nothing past the end.
  std::optional<std::string> routeNameAtIndex(std::size_t index, bool& isPicked) const;
  bool pickRoute(const std::string& name);
  bool pickSpeakerRoute() { return pickRoute(kPHAudioRouteSpeaker); }
  std::string pickedRouteUID() const { return PHAudioRouteUID(pickedRoute()); }
  bool pickRouteWithUID(const std::string& uid);
  void audioRouteInformationChanged();
  bool pickHandsetRoute() { return pickRoute(kPHAudioRouteReceiver); }
  void restorePickedRoute() {}

 private:
  std::string picked_ = kPHAudioRouteReceiver;
};

}  // namespace dralven
