// Mirrors a few calendar settings of the phone to the wrist device through the
// synced-preferences service, when the notice of their change arrives and at the start
// of each coordinator session.
//
// - On the phone: a change of "show declined events" or "alert on invitee declines" is
//   written as a boolean into the pairing's synced copy of "com.orvek.datebrook" (under
//   "ShowDeclinedEvents-rebroadcast" / "InviteeDeclineAlerts-rebroadcast") and that key
//   is sent. The names of the direct-mirror table send the phone's own values of their
//   keys of "com.orvek.datebrook". Any other name is not handled.
// - Without the phone's home screen (the wrist's side): the two "...Rebroadcast" notices
//   apply the synced values to the calendar settings; nothing else is handled.
// - Without an active pairing nothing is written or sent.
// - Not thread-safe: one queue calls it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/calendar-sync/engine/ZCQPairing.h"
#include "platform/base/UserDefaults.h"

namespace calendarsync {

inline constexpr const char* kZCQShowDeclinedRebroadcastKey = "ShowDeclinedEvents-rebroadcast";
inline constexpr const char* kZCQInviteeDeclinesRebroadcastKey = "InviteeDeclineAlerts-rebroadcast";
inline constexpr const char* kZCQShowDeclinedRebroadcastNotification = "CalEventDeclineEventPrefChangedRebroadcast";
inline constexpr const char* kZCQInviteeDeclinesRebroadcastNotification =
    "CalEventShowInviteeDeclinesPrefChangedRebroadcast";

// How the observer reaches the wrist device's copy of a domain.
class ZCQPreferenceSync {
 public:
  virtual ~ZCQPreferenceSync() = default;
  // Named keys of a pairing's synced copy of the domain, as they are now.
  virtual void syncSyncedKeys(const platform::SyncedDomainAccessor& domain, const std::vector<std::string>& keys) = 0;
  // The phone's own values of named keys of a user-defaults domain.
  virtual void syncDefaultsKeys(const std::string& pairingID, const std::string& domain,
                                const std::vector<std::string>& keys) = 0;
};
// Over the synced-preferences service; a request it does not take is logged.
std::shared_ptr<ZCQPreferenceSync> ZCQMakePreferenceSync();

class ZCQPreferencesObserver {
 public:
  ZCQPreferencesObserver(ZCQPairingSource pairings, bool homeScreenAbsent,
                         std::shared_ptr<ZCQPreferenceSync> sync = ZCQMakePreferenceSync());

  // True when the name was one this device acts on (and it acted).
  bool handleKarstNotificationOfName(const std::string& name);
  // Every name handleKarstNotificationOfName acts on here.
  std::vector<std::string> observedNames() const;

  void rebroadcastAllObservedNotifications();
  void rebroadcastShowDeclinedChangeNotification();
  void rebroadcastAlertInviteeDeclinesChangeNotification();
  // The synced values: true only when the key holds a boolean (or number) that is true.
  bool showDeclinedEvents();
  bool alertInviteeDeclines();
  void applyRebroadcastShowDeclinedEvents();
  void applyRebroadcastAlertInviteeDeclines();

 private:
  std::optional<std::pair<ZCQPairing, platform::SyncedDomainAccessor>> domain();
  void broadcastBool(bool value, const char* key);
  bool syncedBool(const char* key);

  ZCQPairingSource pairings_;
  bool homeScreenAbsent_;
  std::shared_ptr<ZCQPreferenceSync> sync_;
  const std::map<std::string, std::vector<std::string>> keysToDirectMirrorCompanionToKivra_;
};

}  // namespace calendarsync
