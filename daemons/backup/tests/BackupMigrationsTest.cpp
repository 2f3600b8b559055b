// The legacy preference moves after a restore: which backups and targets they run for, what
// moves where, and what stays.
#include <gtest/gtest.h>

#include "daemons/backup/daemon/ZBMigrations.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace vorlind {
namespace {

using platform::Array;
using platform::UserDefaults;
using platform::Value;
using platform::backup::ZBBackup;

// Each test gets its own temporary device root and a random pairing ID, so the device side starts
// empty. The phone side goes through UserDefaults::shared(), which is tied to neither, so a test
// that asserts on phone values must clear or set those domains first.
class BackupMigrationsTest : public ::testing::Test {
 protected:
  // The store path is the same expression as in setDevice and device. If the three differed, the
  // moves would work on a store that the checks do not look at.
  ZBMigrationTarget target(const char* version) {
    return {pairingID_, deviceRoot_.path() / "pairings" / pairingID_.string(), ZBPackedVersion(version)};
  }
  void setDevice(const char* domain, const char* key, Value value) {
    auto accessor = platform::SyncedDomainAccessor::make(domain, pairingID_.string(),
                                                         deviceRoot_.path() / "pairings" / pairingID_.string());
    ASSERT_TRUE(accessor);
    ASSERT_TRUE(accessor->setValue(key, std::move(value)));
  }
  Value device(const char* domain, const char* key) {
    // A new accessor is made and synchronized for each read, so a check does not rest on values
    // that an earlier accessor may have held.
    auto accessor = platform::SyncedDomainAccessor::make(domain, pairingID_.string(),
                                                         deviceRoot_.path() / "pairings" / pairingID_.string());
    (void)accessor->synchronize();
    return accessor->copyValue(key);
  }
  static Value phone(const char* domain, const char* key) {
    (void)UserDefaults::shared().synchronize(domain);
    return UserDefaults::shared().copyAppValue(key, domain);
  }
  // Legacy values on the device in each of the three places.
  void legacyValues() {
    setDevice("com.orvek.Jotline", "FriendList", Value(Array{Value("friend-1")}));
    setDevice("com.orvek.vesklifestyle.privacy", "EnableHeartRate", Value(true));
    setDevice("com.orvek.Kinlister", "personNameOrdering", Value(1));
  }
  static ZBBackup backup(std::optional<std::string> product, std::string version, std::optional<std::string> build) {
    ZBBackup b;
    b.productName = std::move(product);
    b.systemVersion = std::move(version);
    b.systemBuildVersion = std::move(build);
    return b;
  }
  // The age checks are inside the moves themselves, so all three are called for any backup and
  // target, and the tests read off which of them acted.
  void runAll(const ZBBackup& b, const ZBMigrationTarget& t) {
    migrateLegacyContactPreferencesFromBackup(b, t);
    migrateLegacyScriveletPreferencesFromBackup(b, t);
    migrateFitnessPreferencesFromBackup(b, t);
  }

  platform::testing::TemporaryDeviceRoot deviceRoot_{"vorlind-migrations"};
  platform::Uuid pairingID_ = platform::Uuid::random();
};

TEST_F(BackupMigrationsTest, EachMoveRunsOnlyForBackupsOlderThanItsThreshold) {
  struct Case {
    const char* what;
    ZBBackup backup;
    // Two expectations cover three moves: the sketch and fitness moves switch off together in
    // these cases, the contacts move at an earlier version.
    bool contacts, sketchAndFitness;
  };
  // 2.1.3 lies between the two thresholds, so it gets the sketch and fitness moves but not the
  // contacts one; 1.9 gets all three and 2.2 none. Without a product name the build decides the
  // same way: 12S acts like 1.9, 13S like 2.1.3 and 14S like 2.2.
  const Case cases[] = {
      {"made on 2.2", backup("Brelix", "2.2", std::nullopt), false, false},
      {"made on 2.1", backup("Brelix", "2.1.3", std::nullopt), false, true},
      {"made on 1.9", backup("Brelix", "1.9", std::nullopt), true, true},
      {"no product name, build 13S", backup(std::nullopt, "", "13S100"), false, true},
      {"no product name, build 12S", backup(std::nullopt, "", "12S5"), true, true},
      {"no product name, build 14S", backup(std::nullopt, "", "14S1"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh ID gives the case an empty device store. The phone's domains outlive a case, and a
    // FriendList left by the one before would hold back the next move, so they are emptied as
    // well.
    pairingID_ = platform::Uuid::random();
    for (const char* domain : {"com.orvek.Jotline", "com.orvek.vesklifestyle.privacy"}) {
      ASSERT_TRUE(UserDefaults::shared().removeAllKeys(domain));
    }
    legacyValues();
    runAll(c.backup, target("3.0"));
    // Comparing the outcome with the flag checks both directions: the value must have arrived when
    // the move is due, and must not be there when it is not.
    EXPECT_EQ(phone("com.orvek.Jotline", "FriendList") == Value(Array{Value("friend-1")}), c.sketchAndFitness);
    EXPECT_EQ(device("com.orvek.Jotline", "FriendList").isNull(), c.sketchAndFitness) << "moved, not copied";
    EXPECT_EQ(phone("com.orvek.vesklifestyle.privacy", "EnableHeartRate") == Value(true), c.sketchAndFitness);
    EXPECT_EQ(device(kZBNamePreferencesDomain, "NameOrder") == Value(1), c.contacts);
    EXPECT_EQ(device("com.orvek.Kinlister", "personNameOrdering").isNull(), c.contacts)
        << "a newer target loses the legacy copy once the new one is stored";
  }
}

TEST_F(BackupMigrationsTest, OlderTargetsAndThePhonesOwnValuesKeepWhatTheyHave) {
  const ZBBackup old = backup("Brelix", "1.0", std::nullopt);
  // A target older than 2.2 gets no sketch or fitness move; older than 2.0 and showing its
  // own contact settings, the legacy values are copied and stay.
  legacyValues();
  setDevice("com.orvek.bulletinboard.apps", "com.orvek.Kinlister",
            Value(platform::Dictionary{{"BPSVeskBulletinShowsCustomSettings", Value(true)}}));
  // The phone's list is emptied so that only the target's version can hold the move back. The
  // second half of the test does the reverse: a new target and a filled list.
  ASSERT_TRUE(UserDefaults::shared().removeAllKeys("com.orvek.Jotline"));
  runAll(old, target("1.5"));
  EXPECT_TRUE(phone("com.orvek.Jotline", "FriendList").isNull());
  EXPECT_EQ(device("com.orvek.Jotline", "FriendList"), Value(Array{Value("friend-1")}));
  EXPECT_EQ(device(kZBNamePreferencesDomain, "NameOrder"), Value(1));
  EXPECT_EQ(device("com.orvek.Kinlister", "personNameOrdering"), Value(1));

  // A phone that already has friends keeps them, and the device keeps its own.
  pairingID_ = platform::Uuid::random();
  legacyValues();
  ASSERT_TRUE(UserDefaults::shared().setAppValue("FriendList", Value(Array{Value("phone-friend")}), "com.orvek.Jotline"));
  runAll(old, target("3.0"));
  EXPECT_EQ(phone("com.orvek.Jotline", "FriendList"), Value(Array{Value("phone-friend")}));
  EXPECT_EQ(device("com.orvek.Jotline", "FriendList"), Value(Array{Value("friend-1")}));
}

}  // namespace
}  // namespace vorlind
