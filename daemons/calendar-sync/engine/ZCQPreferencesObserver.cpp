/*
 * Carries calendar settings between the phone and the wrist device, driven by notice names.
 * handleKarstNotificationOfName() is the entry point and homeScreenAbsent_ splits it in two. With
 * a home screen, the two boolean settings are written into the pairing's synced domain and then
 * sent by key, while the names in the mirror table send defaults keys directly with no write
 * first. Without one, the rebroadcast notices read the synced booleans back and store them as
 * calendar settings. Sending goes through the injected sync_, whose service-backed form repeats a
 * refused synced-key request but makes a defaults request just once.
 */
#include "daemons/calendar-sync/engine/ZCQPreferencesObserver.h"

#include "platform/calendar/CalendarPreferences.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/prefsync/ZPSSyncService.h"

namespace calendarsync {
namespace {

namespace cal = platform::calendar;
auto& preferencesLog() { return platform::log::Logger::get("com.orvek.calendrosync", "daemon"); }

class ServicePreferenceSync final : public ZCQPreferenceSync {
 public:
  void syncSyncedKeys(const platform::SyncedDomainAccessor& domain, const std::vector<std::string>& keys) override {
    sendKeys(domain, keys, 1);
  }
  // A single request: a refusal is logged by done() and not repeated, unlike the synced keys
  // above.
  void syncDefaultsKeys(const std::string& pairingID, const std::string& domain,
                        const std::vector<std::string>& keys) override {
    platform::prefsync::ZPSSyncClient::shared().synchronizeDefaultsKeys(pairingID, domain, keys, done(domain));
  }

 private:
  // A synced-preferences service that ended under the request (the bus starts it again at
  // the next call) would otherwise leave the wrist without the key until it next changes:
  // the request is made again a few times, a second apart.
  static constexpr int kAttempts = 5;
  // The queue's holder is allocated once and never freed, so static destruction at process exit
  // does not release the queue while a delayed retry may still be waiting on it.
  static const std::shared_ptr<platform::dispatch::Queue>& retryQueue() {
    static auto* queue =
        new std::shared_ptr<platform::dispatch::Queue>(platform::dispatch::Queue::serial("com.orvek.calendrosync.keyedsync"));
    return *queue;
  }
  // Takes its arguments by value because the completion handler and the delayed retry copy them
  // and run after the caller has returned.
  static void sendKeys(platform::SyncedDomainAccessor domain, std::vector<std::string> keys, int attempt) {
    auto& client = platform::prefsync::ZPSSyncClient::shared();
    client.synchronizeKeys(domain, keys, [domain, keys, attempt](platform::Status status) {
      if (status) return;
      // Attempts count from 1, so a request refused every time is made five times with four
      // one-second waits between; the fifth refusal is logged as an error and ends the chain.
      if (attempt >= kAttempts) return done(domain.domain())(status);
      preferencesLog().log("The keyed sync of %{public}@ was not taken (%{public}@); asking again", domain.domain(),
                      status.error().localizedDescription());
      retryQueue()->after(1.0, [domain, keys, attempt] { sendKeys(domain, keys, attempt + 1); });
    });
  }

  static platform::prefsync::ZPSSyncClient::Done done(std::string domain) {
    return [domain = std::move(domain)](platform::Status status) {
      if (!status) {
        preferencesLog().error("The keyed sync of %{public}@ was not taken: %{public}@", domain,
                          status.error().localizedDescription());
      }
    };
  }
};

}  // namespace

std::shared_ptr<ZCQPreferenceSync> ZCQMakePreferenceSync() { return std::make_shared<ServicePreferenceSync>(); }

// The table maps a notice name to the keys it sends. A time zone change sends four keys in one
// request; for the other two entries the notice name and the key are the same string.
ZCQPreferencesObserver::ZCQPreferencesObserver(ZCQPairingSource pairings, bool homeScreenAbsent,
                                               std::shared_ptr<ZCQPreferenceSync> sync)
    : pairings_(std::move(pairings)),
      homeScreenAbsent_(homeScreenAbsent),
      sync_(std::move(sync)),
      keysToDirectMirrorCompanionToKivra_{
          {"LastDeselectedCalendarSyncHashes", {"LastDeselectedCalendarSyncHashes"}},
          {cal::kTimeZonePrefChangedNotification,
           {cal::kTimeZonePrefAutoKey, cal::kTimeZonePrefKey, cal::kTimeZonePrefChosenKey, "TimeZoneCityArray"}},
          {"overlayCalendarID", {"overlayCalendarID"}},
      } {}

// Must stay in step with handleKarstNotificationOfName(): a name handled there but not listed here
// would not be subscribed to by a caller relying on this list. Table entries are picked up by both
// without further change.
std::vector<std::string> ZCQPreferencesObserver::observedNames() const {
  if (homeScreenAbsent_) return {kZCQShowDeclinedRebroadcastNotification, kZCQInviteeDeclinesRebroadcastNotification};
  std::vector<std::string> names = {cal::kShowDeclinedEventsChangedNotification,
                                    cal::kAlertInviteeDeclinesChangedNotification};
  for (const auto& [name, keys] : keysToDirectMirrorCompanionToKivra_) names.push_back(name);
  return names;
}

// The result tells whether the name belongs to this side, not whether anything was sent: it is
// also true when the pairing is missing or a write fails.
bool ZCQPreferencesObserver::handleKarstNotificationOfName(const std::string& name) {
  if (homeScreenAbsent_) {
    if (name == kZCQShowDeclinedRebroadcastNotification) {
      applyRebroadcastShowDeclinedEvents();
      return true;
    }
    if (name == kZCQInviteeDeclinesRebroadcastNotification) {
      applyRebroadcastAlertInviteeDeclines();
      return true;
    }
    return false;
  }
  if (name == cal::kShowDeclinedEventsChangedNotification) {
    rebroadcastShowDeclinedChangeNotification();
    return true;
  }
  if (name == cal::kAlertInviteeDeclinesChangedNotification) {
    rebroadcastAlertInviteeDeclinesChangeNotification();
    return true;
  }
  auto mirrored = keysToDirectMirrorCompanionToKivra_.find(name);
  if (mirrored == keysToDirectMirrorCompanionToKivra_.end()) return false;
  // The pairing is looked up at each notice, so a switch of wrist device takes effect at the next
  // one. An empty source function counts as no pairing.
  auto pairing = pairings_ ? pairings_() : std::nullopt;
  if (!pairing) {
    preferencesLog().error("No active pairing: %{public}@ is not mirrored", name);
    // The change is not queued for later; the name still counts as handled.
    return true;
  }
  sync_->syncDefaultsKeys(pairing->pairingID, cal::kCalendarPreferencesDomain, mirrored->second);
  return true;
}

// Covers the two boolean settings only; the keys of the mirror table go out when their own notice
// arrives.
void ZCQPreferencesObserver::rebroadcastAllObservedNotifications() {
  rebroadcastShowDeclinedChangeNotification();
  rebroadcastAlertInviteeDeclinesChangeNotification();
}

// The notice carries no value: the setting is read at this moment, so several quick changes each
// send whatever is current then.
void ZCQPreferencesObserver::rebroadcastShowDeclinedChangeNotification() {
  broadcastBool(cal::showDeclinedEvents(), kZCQShowDeclinedRebroadcastKey);
}

void ZCQPreferencesObserver::rebroadcastAlertInviteeDeclinesChangeNotification() {
  broadcastBool(cal::alertInviteeDeclines(), kZCQInviteeDeclinesRebroadcastKey);
}

// Empty both when there is no pairing and when no accessor can be made for its store; callers
// treat the two alike.
std::optional<std::pair<ZCQPairing, platform::SyncedDomainAccessor>> ZCQPreferencesObserver::domain() {
  auto pairing = pairings_ ? pairings_() : std::nullopt;
  if (!pairing) return std::nullopt;
  auto accessor = platform::SyncedDomainAccessor::make(cal::kCalendarPreferencesDomain, pairing->pairingID, pairing->store);
  if (!accessor) return std::nullopt;
  return std::pair{*pairing, *accessor};
}

void ZCQPreferencesObserver::broadcastBool(bool value, const char* key) {
  auto synced = domain();
  if (!synced) {
    preferencesLog().error("No active pairing: %{public}@ is not sent", key);
    return;
  }
  auto& accessor = synced->second;
  // The value has to be stored and flushed before the key is sent, since the request names the key
  // and not the value. If storing fails the flush is skipped, and either failure ends here with
  // nothing sent.
  if (!accessor.setValue(key, platform::Value(value)) || !accessor.synchronize()) {
    preferencesLog().error("%{public}@ is not written", key);
    return;
  }
  sync_->syncSyncedKeys(accessor, {key});
}

// No pairing, no accessor, an absent key and a value that is not boolean all read as false, so a
// caller cannot tell an unset value from one that is off.
bool ZCQPreferencesObserver::syncedBool(const char* key) {
  auto synced = domain();
  if (!synced) return false;
  (void)synced->second.synchronize();
  return synced->second.copyValue(key).asBool().value_or(false);
}

bool ZCQPreferencesObserver::showDeclinedEvents() { return syncedBool(kZCQShowDeclinedRebroadcastKey); }
bool ZCQPreferencesObserver::alertInviteeDeclines() { return syncedBool(kZCQInviteeDeclinesRebroadcastKey); }

// Copies one way, from the synced domain to the setting. On the side that handles rebroadcasts,
// the setting's ordinary change notice is not handled, so an applied value is not sent back.
void ZCQPreferencesObserver::applyRebroadcastShowDeclinedEvents() { cal::setShowDeclinedEvents(showDeclinedEvents()); }
void ZCQPreferencesObserver::applyRebroadcastAlertInviteeDeclines() {
  cal::setAlertInviteeDeclines(alertInviteeDeclines());
}

}  // namespace calendarsync
