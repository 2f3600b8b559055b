/*
 * Drives a preferences observer with notification names and checks what it passes on or applies. A
 * recording sync stands in for the real sender, and a temporary device root holds the pairing
 * directory, so each test starts from its own files. The observer's second constructor argument
 * picks the side: with false, the local settings go out under rebroadcast keys or as defaults
 * keys; with true, the synced values are written into the local settings and nothing is sent. Each
 * test sets the settings or synced values first, then delivers a name, then looks at the recorder
 * or the settings.
 */
#include "daemons/calendar-sync/engine/ZCQPreferencesObserver.h"

#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/calendar/CalendarPreferences.h"

namespace calendarsync::zcq_preferences_observer {
namespace {

namespace cal = platform::calendar;

// What the observer asked to send, and the synced copy's value of each key at that moment.
class RecordingSync final : public ZCQPreferenceSync {
 public:
  struct Sent {
    std::string source;  // "synced" or "defaults"
    std::string domain;
    std::vector<std::string> keys;
    platform::Value value;  // the synced copy's value of a single key
  };
  void syncSyncedKeys(const platform::SyncedDomainAccessor& domain, const std::vector<std::string>& keys) override {
    // The value is read during the call, because the observer may overwrite the same key later.
    // With several keys there is no single value to keep, so an empty one is stored.
    sent.push_back({"synced", domain.domain(), keys, keys.size() == 1 ? domain.copyValue(keys[0]) : platform::Value()});
  }
  void syncDefaultsKeys(const std::string& pairingID, const std::string& domain,
                        const std::vector<std::string>& keys) override {
    // Must match the identifier that the fixture's pairing source returns.
    EXPECT_EQ(pairingID, "0B9A4E62-4E1D-4C55-9E0B-7D1AE35B6C01");
    sent.push_back({"defaults", domain, keys, platform::Value()});
  }
  std::vector<Sent> sent;
};

class ZCQPreferencesObserverTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingSync> sync_ = std::make_shared<RecordingSync>();
  platform::testing::TemporaryDeviceRoot root_{"zcq-prefs"};
  // Builds the pairing afresh at each call from this fixture's root, so the observer and the test
  // can open the same directory.
  ZCQPairingSource paired_ = [this] {
    return std::optional<ZCQPairing>(ZCQPairing{"0B9A4E62-4E1D-4C55-9E0B-7D1AE35B6C01", root_.path() / "pairing"});
  };
};

TEST_F(ZCQPreferencesObserverTest, OnThePhoneTheTwoSettingsAreRebroadcastAndTheMirrorTableSendsThePhonesKeys) {
  ZCQPreferencesObserver observer(paired_, false, sync_);
  // The two settings get opposite values, so a handler that read the wrong one would send a value
  // that fails its case.
  cal::setShowDeclinedEvents(true);
  cal::setAlertInviteeDeclines(false);

  struct Case {
    const char* name;
    bool handled;
    const char* source;
    std::vector<std::string> keys;
    platform::Value value;
  } const cases[] = {
      {"CalEventDeclineEventPrefChanged", true, "synced", {"ShowDeclinedEvents-rebroadcast"}, platform::Value(true)},
      {"CalEventShowInviteeDeclinesPrefChanged", true, "synced", {"InviteeDeclineAlerts-rebroadcast"},
       platform::Value(false)},
      {"LastDeselectedCalendarSyncHashes", true, "defaults", {"LastDeselectedCalendarSyncHashes"}, platform::Value()},
      {"overlayCalendarID", true, "defaults", {"overlayCalendarID"}, platform::Value()},
      {"kCalTimeZonePrefChangedDistributedNotification", true, "defaults",
       {cal::kTimeZonePrefAutoKey, cal::kTimeZonePrefKey, cal::kTimeZonePrefChosenKey, "TimeZoneCityArray"},
       platform::Value()},
      // The wrist's names and unknown ones change nothing on the phone.
      {"CalEventDeclineEventPrefChangedRebroadcast", false, nullptr, {}, platform::Value()},
      {"com.example.unrelated", false, nullptr, {}, platform::Value()},
  };
  // A null source marks a name the phone must refuse. Clearing the recorder before each name lets
  // the size check prove that one notification causes exactly one send, and the assertion stops
  // the test before sent[0] is read from an empty list.
  for (const auto& c : cases) {
    sync_->sent.clear();
    EXPECT_EQ(observer.handleKarstNotificationOfName(c.name), c.handled) << c.name;
    if (!c.source) {
      EXPECT_TRUE(sync_->sent.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(sync_->sent.size(), 1u) << c.name;
    EXPECT_EQ(sync_->sent[0].source, c.source) << c.name;
    EXPECT_EQ(sync_->sent[0].domain, "com.orvek.datebrook") << c.name;
    EXPECT_EQ(sync_->sent[0].keys, c.keys) << c.name;
    EXPECT_EQ(sync_->sent[0].value, c.value) << c.name;
  }
  EXPECT_FALSE(cal::alertInviteeDeclines()) << "the phone's own setting is only read";

  // A session start sends both, the declined-events one first, with the values of now.
  cal::setShowDeclinedEvents(false);
  sync_->sent.clear();
  observer.rebroadcastAllObservedNotifications();
  ASSERT_EQ(sync_->sent.size(), 2u);
  EXPECT_EQ(sync_->sent[0].keys, std::vector<std::string>{"ShowDeclinedEvents-rebroadcast"});
  EXPECT_EQ(sync_->sent[0].value, platform::Value(false));
  EXPECT_EQ(sync_->sent[1].keys, std::vector<std::string>{"InviteeDeclineAlerts-rebroadcast"});
  EXPECT_FALSE(observer.showDeclinedEvents());
  EXPECT_FALSE(observer.alertInviteeDeclines());
}

TEST_F(ZCQPreferencesObserverTest, WithoutTheHomeScreenTheSyncedValuesAreAppliedToTheSettings) {
  ZCQPreferencesObserver observer(paired_, true, sync_);
  // Both settings start as the reverse of what is expected below, so the checks pass only if the
  // handler really wrote them.
  cal::setShowDeclinedEvents(false);
  cal::setAlertInviteeDeclines(true);
  // Uses the domain, identifier and directory that the pairing source gives, since the observer
  // must find these very values.
  auto synced = platform::SyncedDomainAccessor::make("com.orvek.datebrook", "0B9A4E62-4E1D-4C55-9E0B-7D1AE35B6C01",
                                                     root_.path() / "pairing");
  ASSERT_TRUE(synced);
  ASSERT_TRUE(synced->setValue("ShowDeclinedEvents-rebroadcast", platform::Value(std::int64_t{1})));
  ASSERT_TRUE(synced->setValue("InviteeDeclineAlerts-rebroadcast", platform::Value("yes")));
  ASSERT_TRUE(synced->synchronize());

  EXPECT_TRUE(observer.handleKarstNotificationOfName("CalEventDeclineEventPrefChangedRebroadcast"));
  EXPECT_TRUE(cal::showDeclinedEvents()) << "a number counts as a boolean";
  EXPECT_TRUE(observer.handleKarstNotificationOfName("CalEventShowInviteeDeclinesPrefChangedRebroadcast"));
  EXPECT_FALSE(cal::alertInviteeDeclines()) << "a value that is no boolean reads as false";
  // The phone's names are not this side's.
  EXPECT_FALSE(observer.handleKarstNotificationOfName("CalEventDeclineEventPrefChanged"));
  EXPECT_FALSE(observer.handleKarstNotificationOfName("overlayCalendarID"));
  EXPECT_TRUE(sync_->sent.empty());
}

// The return value tells whether the name is known, not whether anything went out: both names
// still give true here, while the recorder stays empty. The getter falls back to false when there
// is no pairing to read from.
TEST_F(ZCQPreferencesObserverTest, WithoutAPairingNothingIsWrittenOrSent) {
  ZCQPreferencesObserver observer([] { return std::optional<ZCQPairing>(); }, false, sync_);
  EXPECT_TRUE(observer.handleKarstNotificationOfName("CalEventDeclineEventPrefChanged"));
  EXPECT_TRUE(observer.handleKarstNotificationOfName("overlayCalendarID"));
  observer.rebroadcastAllObservedNotifications();
  EXPECT_TRUE(sync_->sent.empty());
  EXPECT_FALSE(observer.showDeclinedEvents());
}

}  // namespace
}  // namespace calendarsync::zcq_preferences_observer
