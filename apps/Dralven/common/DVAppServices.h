// The app's services as a screen is handed them when it is made: the call center calls are
// placed through, the long-lived objects the screens share (PHApplicationServices.h), the
// running application, the car screen's call model, voicemail and navigation, the car's
// parts of the keypad, the application's preferences, and the voicemail tab's audio routes
// and player.
// The application object, the app's composition root (app/), fills them once; a screen made
// without them (a test's own screen) holds none: it places no call and has no call providers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "apps/Dralven/common/PHApplicationServices.h"
#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/common/PhoneApplication.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/ui/View.h"

namespace platform::ui {
class UINavigationController;
}  // namespace platform::ui

namespace dralven {

// The voicemail tab's (voicemail/), named here only: a screen that uses them includes them.
class PHAudioDeviceController;
class PHVoicemailPlayerController;

// The car's voicemail screens' inbox and player, as the bundle holds it: the car screen's
// own type (PHDrivaneVoicemailManager) is above this layer.
class DVCarVoicemail {
 public:
  virtual ~DVCarVoicemail() = default;
};

// What the keypad asks of the car screen's call model: a key's tone, into the call it shows
// when that call takes tones.
class DVCarCallModel {
 public:
  virtual ~DVCarCallModel() = default;
  virtual void playDTMFToneForKey(char key) = 0;
};

struct DVAppServices {
  // The call center, asked at each use: the platform's center follows the session bus, so a
  // test that moves the app to another bus gets the center connected to it.
  std::function<std::shared_ptr<platform::telephony::TUCallCenter>()> callCenterSource = nullptr;
  std::shared_ptr<DVApplicationServices> applicationServices = nullptr;
  // The running application, asked at each use: none while the process runs another.
  std::function<PhoneApplication*()> applicationSource = nullptr;
  // The car screen's call model, made by the application object.
  std::shared_ptr<DVCarCallModel> carCallModel = nullptr;
  // The car's voicemail, made by the application object over its voicemail tab.
  std::shared_ptr<DVCarVoicemail> carVoicemail = nullptr;
  // The car window's navigation controller, asked at each use: none while no car is attached.
  std::function<platform::ui::UINavigationController*()> carNavigationSource = nullptr;
  // What the keypad's controller asks of the car screen for the car's dialers: the dialer
  // view of a car's dialer type (a PHAbstractDialerView; none for another type), and the
  // car keypad's dial of the number it shows.
  std::function<std::shared_ptr<platform::ui::UIView>(std::int32_t dialerType)> carDialerViewSource = nullptr;
  std::function<void(const std::string& number)> carKeypadDial = nullptr;
  // The application's preferences, which tell of each write; none: a screen without the
  // app writes none of its own.
  DVPreferences* preferences = nullptr;
  // The audio routes voicemail plays on and the voicemail player over them, one of each for
  // the process, made by the application object: the routes are the process's audio
  // state, and blocks the player queued may reach it after any screen. The voicemail
  // tab's screens are made with both.
  std::shared_ptr<PHAudioDeviceController> audioDeviceController = nullptr;
  std::shared_ptr<PHVoicemailPlayerController> voicemailPlayer = nullptr;

  // The call center, or none without an app.
  std::shared_ptr<platform::telephony::TUCallCenter> callCenter() const { return callCenterSource ? callCenterSource() : nullptr; }
  // The running application, or none.
  PhoneApplication* application() const { return applicationSource ? applicationSource() : nullptr; }
  // The car window's navigation controller, or none.
  platform::ui::UINavigationController* carNavigationController() const { return carNavigationSource ? carNavigationSource() : nullptr; }
};

}  // namespace dralven
