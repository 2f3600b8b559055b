#include "platform/settings/ZPSDomainAccessor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/registry/RegistryNames.h"

namespace platform::settings::zps_domain_accessor {
namespace {

constexpr const char* kDomain = "com.orvek.Vazuda";

class ZPSTest : public ::testing::Test {
 protected:
  void SetUp() override { ZPSSyncJournal::shared().clear(); }
  void TearDown() override { ZPSSetActiveDeviceProvider({}); }
  // What another process finds in the file.
  static Value onDisk(const ZPSDomainAccessor& accessor) {
    auto bytes = files::readFile(accessor.storagePath());
    if (!bytes) return Value();
    auto decoded = plist::decode(*bytes);
    return decoded ? *decoded : Value();
  }
  // The whole domain replaced by another process, as the sync service does.
  void writeAsTheSyncServiceDoes(Dictionary values) {
    auto synced = SyncedDomainAccessor::make(kDomain, kFirst.pairingID.string(), kFirst.pairingDataStorePath);
    ASSERT_TRUE(synced);
    std::filesystem::create_directories(synced->path().parent_path());
    auto bytes = plist::encode(Value(std::move(values)), plist::Format::Binary);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(files::writeAtomically(synced->path(), *bytes, files::DataProtection::None));
  }
  platform::testing::TemporaryDeviceRoot root_;
  const ZPSDevice kFirst{*Uuid::parse("11111111-2222-4333-8444-555555555555"),
                         (root_.path() / "pairings" / "first").string()};
  const ZPSDevice kSecond{*Uuid::parse("21111111-2222-4333-8444-555555555555"),
                          (root_.path() / "pairings" / "second").string()};
};

TEST_F(ZPSTest, AValueWrittenIsReadBackByALaterAccessorForTheSameDeviceOnly) {
  {
    ZPSDomainAccessor accessor(kDomain, kFirst);
    ASSERT_TRUE(accessor.setBool("kBadgedForSoftwareUpdateKey", true));
    ASSERT_TRUE(accessor.setObject("BuildWatchIsUpdatingFrom", "20B5"));
    ASSERT_TRUE(accessor.setObject("invertUI", 1));
    ASSERT_TRUE(accessor.setObject("list", Array{"a"}));
    ASSERT_TRUE(accessor.synchronize());
  }
  // Another process finds it in the pairing's synced file, where the sync service reads
  // and writes the device's copy.
  ZPSDomainAccessor later(kDomain, kFirst);
  EXPECT_EQ(later.storagePath(), std::filesystem::path(kFirst.pairingDataStorePath) / "SyncedPrefs" / "com.orvek.Vazuda.plist");
  EXPECT_EQ(onDisk(later)["BuildWatchIsUpdatingFrom"], Value("20B5"));

  bool exists = false;
  EXPECT_TRUE(later.boolForKey("kBadgedForSoftwareUpdateKey", &exists));
  EXPECT_TRUE(exists);
  EXPECT_TRUE(later.boolForKey("invertUI"));
  EXPECT_EQ(later.integerForKey("invertUI"), 1);
  EXPECT_EQ(later.stringForKey("BuildWatchIsUpdatingFrom"), "20B5");
  EXPECT_EQ(later.arrayForKey("list"), (Array{"a"}));
  EXPECT_FALSE(later.dictionaryForKey("list"));
  EXPECT_FALSE(later.boolForKey("BuildWatchIsUpdatingFrom", &exists));
  EXPECT_FALSE(exists) << "a string is not a valid boolean";
  EXPECT_EQ(later.dictionaryRepresentation().size(), 4u);

  ZPSDomainAccessor elsewhere(kDomain, kSecond);
  EXPECT_TRUE(elsewhere.objectForKey("BuildWatchIsUpdatingFrom").isNull());
  ZPSDomainAccessor otherDomain("com.orvek.other", kFirst);
  EXPECT_TRUE(otherDomain.objectForKey("BuildWatchIsUpdatingFrom").isNull());

  ASSERT_TRUE(later.removeObjectForKey("BuildWatchIsUpdatingFrom"));
  EXPECT_TRUE(ZPSDomainAccessor(kDomain, kFirst).objectForKey("BuildWatchIsUpdatingFrom").isNull());
}

TEST_F(ZPSTest, FollowsTheActiveDeviceAndDropsWritesWithoutOne) {
  std::optional<ZPSDevice> active = kFirst;
  ZPSSetActiveDeviceProvider([&] { return active; });
  ASSERT_TRUE(ZPSDomainAccessor(kDomain).setObject("key", "first"));
  active = kSecond;
  EXPECT_TRUE(ZPSDomainAccessor(kDomain).objectForKey("key").isNull());
  active.reset();
  ZPSDomainAccessor none(kDomain);
  EXPECT_TRUE(none.storagePath().empty());
  EXPECT_TRUE(none.objectForKey("key").isNull());
  EXPECT_FALSE(none.setObject("key", "dropped"));
  EXPECT_FALSE(none.synchronize());
  EXPECT_TRUE(none.dictionaryRepresentation().empty());
  EXPECT_EQ(ZPSDomainAccessor(kDomain, kFirst).stringForKey("key"), "first");
}

TEST_F(ZPSTest, OpensForARegistryDeviceOnlyWithAPairingIDAndStore) {
  registry::ZRMutableDevice full(registry::ZRDeviceProperties{
      {registry::ZRDevicePropertyPairingID, kFirst.pairingID},
      {registry::ZRDevicePropertyLocalPairingDataStorePath, kFirst.pairingDataStorePath}});
  registry::ZRMutableDevice noStore(registry::ZRDeviceProperties{{registry::ZRDevicePropertyPairingID, kFirst.pairingID}});
  registry::ZRMutableDevice noID(registry::ZRDeviceProperties{
      {registry::ZRDevicePropertyLocalPairingDataStorePath, kFirst.pairingDataStorePath}});
  auto accessor = ZPSDomainAccessor::forDevice(kDomain, full);
  ASSERT_TRUE(accessor);
  EXPECT_EQ(accessor->device()->pairingID, kFirst.pairingID);
  EXPECT_FALSE(ZPSDomainAccessor::forDevice(kDomain, noStore));
  EXPECT_FALSE(ZPSDomainAccessor::forDevice(kDomain, noID));
  // A domain name that cannot name a file opens nothing rather than another file.
  ZPSDomainAccessor bad("../escape", kFirst);
  EXPECT_TRUE(bad.storagePath().empty());
  EXPECT_FALSE(bad.setObject("key", 1));
}

// A value another process (the sync service, taking what the device sent) wrote to the
// synced file is what the accessor reads, also after the accessor had read the domain.
TEST_F(ZPSTest, ReadsWhatAnotherProcessWroteToTheSyncedFile) {
  ZPSDomainAccessor accessor(kDomain, kFirst);
  ASSERT_TRUE(accessor.setObject("MaximumFavoriteApplications", 10));
  EXPECT_EQ(accessor.integerForKey("MaximumFavoriteApplications"), 10);
  ASSERT_NO_FATAL_FAILURE(writeAsTheSyncServiceDoes(Dictionary{{"MaximumFavoriteApplications", 2}}));
  EXPECT_EQ(accessor.integerForKey("MaximumFavoriteApplications"), 2);
  EXPECT_EQ(accessor.dictionaryRepresentation().size(), 1u);
}

// A copy kept the earlier way ("<domain>@<pairing ID>" among the phone's defaults) is
// carried into the synced file once; keys the synced file holds keep their value, and the
// earlier domain is gone afterwards.
TEST_F(ZPSTest, AnEarlierCopyIsCarriedOverOnceAndNeverOverridesTheSyncedFile) {
  const std::string former = std::string(kDomain) + "@" + kFirst.pairingID.string();
  {
    UserDefaults earlier;  // the earlier release, another process
    ASSERT_TRUE(earlier.setAppValue("FavoriteApplications", Value(Array{"com.example.tide"}), former));
    ASSERT_TRUE(earlier.setAppValue("MaximumFavoriteApplications", Value(10), former));
  }
  ASSERT_NO_FATAL_FAILURE(writeAsTheSyncServiceDoes(Dictionary{{"MaximumFavoriteApplications", 2}}));
  ZPSDomainAccessor accessor(kDomain, kFirst);
  EXPECT_EQ(accessor.arrayForKey("FavoriteApplications"), (Array{"com.example.tide"}));
  EXPECT_EQ(accessor.integerForKey("MaximumFavoriteApplications"), 2) << "the device's value wins";
  EXPECT_FALSE(std::filesystem::exists(UserDefaults::pathForDomain(former)));
  const Value stored = onDisk(accessor);
  EXPECT_EQ(stored["FavoriteApplications"], Value(Array{"com.example.tide"}));
  EXPECT_EQ(stored["MaximumFavoriteApplications"], Value(2));
  // A key removed since is not brought back by a later accessor.
  ASSERT_TRUE(accessor.removeObjectForKey("FavoriteApplications"));
  EXPECT_TRUE(ZPSDomainAccessor(kDomain, kFirst).objectForKey("FavoriteApplications").isNull());
}

TEST_F(ZPSTest, TheJournalRecordsWritesAndKeyedSyncRequests) {
  ZPSSetActiveDeviceProvider([this] { return std::optional<ZPSDevice>(kFirst); });
  ZPSDomainAccessor accessor(kDomain);
  ASSERT_TRUE(accessor.setBool("kBadgedForSoftwareUpdateJumpOnceKey", true));
  ASSERT_TRUE(accessor.removeObjectForKey("kBadgedForSoftwareUpdateKey"));
  ZPSManager manager;
  manager.synchronizeVeskDomain(kDomain, {"kBadgedForSoftwareUpdateJumpOnceKey"});
  manager.synchronizeUserDefaultsDomain("com.orvek.mobilemail", {"MirrorAlerts"});
  manager.synchronizeVeskDomain(kDomain, {});  // nothing to send, nothing asked

  auto entries = ZPSSyncJournal::shared().entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].kind, ZPSJournalEntry::Kind::Write);
  EXPECT_EQ(entries[0].value, Value(true));
  EXPECT_TRUE(entries[1].value.isNull());
  EXPECT_EQ(entries[2].kind, ZPSJournalEntry::Kind::SyncRequest);
  EXPECT_EQ(entries[2].keys, std::vector<std::string>{"kBadgedForSoftwareUpdateJumpOnceKey"});
  EXPECT_EQ(entries[3].source, ZPSJournalEntry::Source::PhoneDefaults);
  EXPECT_EQ(entries[3].pairingID, kFirst.pairingID.string());
  const std::string transcript = ZPSSyncJournal::shared().description();
  EXPECT_NE(transcript.find("sync 11111111-2222-4333-8444-555555555555 com.orvek.mobilemail [MirrorAlerts] from phone defaults"),
            std::string::npos)
      << transcript;
}

// Keys written with no keyed sync taken (no service here, as after a kill before the
// request): the next start sends those whose written value the copy still holds, once, and
// drops the rest: a value the device wrote over since, a removal undone.
TEST_F(ZPSTest, KeysWrittenButNeverSentAreSentOnceWhileTheCopyHoldsTheirValue) {
  {
    ZPSDomainAccessor accessor(kDomain, kFirst);
    ASSERT_TRUE(accessor.setObject("DockOrdering", Value("favourites")));
    ASSERT_TRUE(accessor.setObject("WakeMinutes", Value(7)));
    ASSERT_TRUE(accessor.removeObjectForKey("Retired"));
    ASSERT_TRUE(accessor.setObject("Chime", Value(false)));
    ASSERT_TRUE(accessor.synchronize());
  }
  // The device changed one key and brought a removed one back before the next start.
  writeAsTheSyncServiceDoes(Dictionary{{"DockOrdering", Value("favourites")},
                                       {"WakeMinutes", Value(9)},
                                       {"Retired", Value(1)},
                                       {"Chime", Value(false)}});
  ZPSSyncJournal::shared().clear();
  ZPSResendUnsentKeys(kFirst);
  ZPSResendUnsentKeys(kFirst);  // once per device and process
  auto entries = ZPSSyncJournal::shared().entries();
  ASSERT_EQ(entries.size(), 1u) << ZPSSyncJournal::shared().description();
  EXPECT_EQ(entries[0].kind, ZPSJournalEntry::Kind::SyncRequest);
  EXPECT_EQ(entries[0].domain, kDomain);
  EXPECT_EQ(entries[0].pairingID, kFirst.pairingID.string());
  auto keys = entries[0].keys;
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"Chime", "DockOrdering"}));
  // Another device's marks are its own.
  ZPSResendUnsentKeys(kSecond);
  EXPECT_EQ(ZPSSyncJournal::shared().entries().size(), 1u);
}

// The same for a phone domain whose keys are synced: values written through the manager
// are marked for the active device before the write, so a process that died before its
// keyed sync was taken has them sent at the next start, in one request as they were
// written, and a key the phone changed since is left to its own sync.
TEST_F(ZPSTest, PhoneDomainValuesWrittenButNeverSentAreSentOnceAtTheNextStart) {
  const ZPSDevice third{*Uuid::parse("31111111-2222-4333-8444-555555555555"), (root_.path() / "pairings" / "third").string()};
  constexpr const char* kPhoneDomain = "com.example.Breathing";
  ZPSSetActiveDeviceProvider([third] { return std::optional<ZPSDevice>(third); });
  ZPSManager manager;
  ASSERT_TRUE(manager.setUserDefaultsValues(kPhoneDomain, {{"Rate", Value(5)}, {"Haptic", Value(3)}, {"Gone", Value()}}));
  EXPECT_EQ(UserDefaults::shared().copyAppValue("Rate", kPhoneDomain), Value(5));
  EXPECT_FALSE(manager.setUserDefaultsValues("not a domain/..", {{"Rate", Value(5)}}));
  // Changed on the phone by someone else before the next start.
  ASSERT_TRUE(UserDefaults::shared().setAppValue("Haptic", Value(1), kPhoneDomain));
  ASSERT_TRUE(UserDefaults::shared().synchronize(kPhoneDomain));

  ZPSSyncJournal::shared().clear();
  ZPSResendUnsentKeys(third);
  auto entries = ZPSSyncJournal::shared().entries();
  ASSERT_EQ(entries.size(), 1u) << ZPSSyncJournal::shared().description();
  EXPECT_EQ(entries[0].source, ZPSJournalEntry::Source::PhoneDefaults);
  EXPECT_EQ(entries[0].domain, kPhoneDomain);
  auto keys = entries[0].keys;
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"Gone", "Rate"}));
}

}  // namespace
}  // namespace platform::settings::zps_domain_accessor
