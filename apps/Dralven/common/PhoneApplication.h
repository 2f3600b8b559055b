// The questions the telephone application's screens ask of the application object: how
// the shell is laid out, whether the keypad and voicemail exist, what a tap on a contact's
// number does, and which kinds of recent calls the history delivers. PhoneApplication
// declares them; DralvenApplication answers them for the full telephone application.
//
// Contract:
// - A question left to the subclass that the subclass does not answer logs
//   "Subclass of PhoneApplication should implement %@" as a fault and answers no.
// - The capability answers come from TUCallCapabilities; the video-call recents answers ask
//   the messaging service's availability for kLVCServiceAvailabilityListenerID first and
//   the capability second, live at each question (availability 1 only is available).
// - callHistoryControllerOptions(): bit 1 video-call audio recents, 2 video-call video
//   recents, 4 telephony recents, 8 third-party recents, from the answers now.
// - PHShouldAttemptCallWithProvider(provider, dialType): whether a call (dial type 0 normal,
//   1 emergency, 2 voicemail) may be tried now. The telephony provider: yes with airplane
//   mode off; in airplane mode only when calls of that type can be tried without a cellular
//   connection and the network is reachable. Another provider: yes when the network is
//   reachable, and also without it while a telephone call is up on a carrier that carries
//   no data beside voice, where the video-call service may go over Wi-Fi. Each no is
//   logged with its reasons.
// - The application's contacts store is opened once for the device root and session bus
//   the process runs on (again after a move to another), ahead, on the serial
//   queue "com.orvek.dralven.contactStoreQueue" (preloadContactStoreIfNecessary, which the
//   application object runs as it is made); contactStore() waits for that and answers it,
//   or none without access or when it does not open. Each change of the contacts then posts
//   kPhoneApplicationNamefoldChangedNotification (no object) on the main queue.
// - callHistoryControllerWithCoalescingStrategy() makes the process's one call-history
//   controller at its first call, with that strategy and the options of the application's
//   answers then; every later call answers the same controller, whatever it asks.
// - The in-app notices of the life cycle (no object): kPhoneApplicationActivatedNotification
//   as the application comes to the foreground or resumes for events only,
//   kPhoneApplicationDeactivatedNotification as it goes to the background or is suspended
//   for events only, kPhoneApplicationLocaleChangedNotification at each change of the
//   user's locale (after the shared number formatter is dropped).
// - namefold(): the application's legacy contacts database (DQNamefold.h), made on the main
//   thread at its first use while contacts access is granted (asked once; without it the
//   answer is none and callers take the database as empty). A handle that does not open is
//   logged and tried again at the next use. Each change of the store it hears reverts it
//   and posts kPhoneApplicationNamefoldChangedNotification (no object).
// - A memory warning while in the background (not suspended for events only) gives up the
//   legacy handle and the shared number formatter; they are made again when next needed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "apps/Dralven/common/DQNamefold.h"
#include "platform/contacts/ContactStore.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"

namespace dralven {

inline constexpr const char* kLVCServiceAvailabilityListenerID = "com.orvek.dralven.LVCServiceAvailabilityListenerID";
inline constexpr const char* kPhoneApplicationActivatedNotification = "PhoneApplicationActivatedNotification";
inline constexpr const char* kPhoneApplicationDeactivatedNotification = "PhoneApplicationDeactivatedNotification";
inline constexpr const char* kPhoneApplicationLocaleChangedNotification = "PhoneApplicationLocaleChangedNotification";
inline constexpr const char* kPhoneApplicationNamefoldChangedNotification = "PhoneApplicationNamefoldChangedNotification";
inline constexpr const char* kPhoneContactStoreQueueLabel = "com.orvek.dralven.contactStoreQueue";

// The process's call-history controller: how the recents merge their calls (strategy 1,
// runs of one caller) and which kinds of calls they show (PHCallHistoryOptions).
struct TUCallHistoryController {
  std::int64_t coalescingStrategy = 1;
  std::uint64_t options = 0;
};

enum PhoneDefaultAction : std::int32_t { kPhoneDefaultActionTelephonyCall = 0, kPhoneDefaultActionLorviVideo = 1, kPhoneDefaultActionLorviAudio = 2 };

enum PHCallHistoryOptions : std::uint64_t {
  kPHCallHistoryLorviAudio = 1,
  kPHCallHistoryLorviVideo = 2,
  kPHCallHistoryTelephony = 4,
  kPHCallHistoryThirdParty = 8,
};

class PhoneApplication : public platform::ui::UIApplication {
 public:
  // The running application as a PhoneApplication, or none.
  static PhoneApplication* shared();

  virtual bool contentViewCanRotate() const { return subclassShouldImplement("contentViewCanRotate"); }
  virtual bool tabBarFillsScreen() const { return subclassShouldImplement("tabBarFillsScreen"); }
  virtual bool alwaysShowLocalVideo() const { return subclassShouldImplement("alwaysShowLocalVideo"); }
  virtual std::uint32_t userInterfaceStyle() const { return 0; }
  virtual bool showsPhoneDialer() const { return subclassShouldImplement("showsPhoneDialer"); }
  virtual bool showsPhoneVoicemail() const { return subclassShouldImplement("showsPhoneVoicemail"); }
  virtual std::int32_t defaultAction() const { return kPhoneDefaultActionTelephonyCall; }
  virtual bool showsTelephonyRecents() const { return subclassShouldImplement("showsTelephonyRecents"); }
  virtual bool showsThirdPartyRecents() const { return subclassShouldImplement("showsThirdPartyRecents"); }
  virtual bool showsLorviAudioRecents() const { return subclassShouldImplement("showsLorviAudioRecents"); }
  virtual bool showsLorviVideoRecents() const { return subclassShouldImplement("showsLorviVideoRecents"); }

  bool isDeviceCapableOfTelephonyCalls() const;
  bool isDeviceCapableOfLorviAudio() const;
  bool isDeviceCapableOfLorviVideo() const;
  // Whether the running application's default action places a telephony call.
  static bool defaultActionIsTelephonyCall();
  std::uint64_t callHistoryControllerOptions() const;

  static std::shared_ptr<platform::dispatch::Queue> contactStoreQueue();
  static void preloadContactStoreIfNecessary();
  static bool authorizedToUseContactStore();
  // Waits for the preload; from a block on the contact-store queue it answers at once.
  // The store is one connection: used on the contact-store queue only.
  static std::shared_ptr<platform::contacts::ContactStore> contactStore();
  std::shared_ptr<const TUCallHistoryController> callHistoryControllerWithCoalescingStrategy(std::int64_t strategy) const;
  std::shared_ptr<const TUCallHistoryController> callHistoryController() const { return callHistoryControllerWithCoalescingStrategy(1); }

  static bool authorizedToUseNamefold();
  DQNamefoldRef namefold();
  // Whether a legacy handle is held now (namefold() would make one).
  bool holdsNamefold() const { return namefold_ != nullptr; }
  void _revertNamefold();
  void _releaseNamefold();
  void didReceiveMemoryWarning();

 protected:
  bool subclassShouldImplement(const char* question) const;

 private:
  void makeNamefold();
  DQNamefoldRef namefold_;
};

// Whether voicemail screens are hidden: the carrier's answer while the running application
// shows voicemail at all; hidden otherwise.
bool PHShouldHideTapelore();
bool PHShouldAttemptCallWithProvider(const std::string& providerIdentifier, int dialType);
// PHShouldAttemptCallWithProvider, and on a no the network-unavailable alert over
// `presenter` (none: the key window's frontmost screen), so the user learns why nothing rings.
bool PHAttemptCallOrShowNetworkAlert(const std::string& providerIdentifier, int dialType,
                                     platform::ui::UIViewController* presenter = nullptr);

}  // namespace dralven
