// Real processes on a private bus: the messaging link service, wrist-sim, the registry
// daemon, the synced-preferences service veskprefsyncd and gorvand. Keyed syncs of a
// synced domain reach wrist-sim once each, whichever end is killed before the device's
// acknowledgement.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"

namespace synced_prefs_test {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace ps = platform::pairedsync;
using platform::Value;
using quellind::testing::eventually;

constexpr double kWait = 60.0;
constexpr const char* kDomain = "com.orvek.vesk";
// One string for the plist's file name, its label and machServiceName, and the fake service's
// argument, so the four cannot drift apart.
constexpr const char* kSettings = "com.orvek.pairedsync.test.settings";

// Each test gets its own wrist device, registry pairing and stores. Results are read from outside
// the processes: by control commands to wrist-sim, from its journal, from the outbox plist and
// from the logs.
class SyncedPrefsIntegrationTest : public quellind::testing::LinkServiceBusTest {
 protected:
  // LOG_FILE is set before the base class starts anything, so that child processes inherit it;
  // log() depends on the files. A failed ASSERT in the base SetUp only leaves that function, hence
  // the check after it.
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    // Must be set before startWrist(), which passes the path to wrist-sim, while store_ can only
    // be built afterwards, from the pairing ID that the start fills in.
    prefsStore_ = platform::files::deviceRoot() / "wrist-prefs";
    ASSERT_NO_FATAL_FAILURE(startWrist());
    store_ = platform::files::deviceRoot() / "pairings" / wrist_.pairingID.string();
    fs::create_directories(store_);

    ASSERT_NO_FATAL_FAILURE(quellind::testing::pairForSync(registry_, wrist_.pairingID, wrist_.bluetoothID, "Testwrist", store_));
  }

  void TearDown() override {
    // The provider is global to the test process, so one left set would hand this test's device to
    // the next test.
    platform::settings::ZPSSetActiveDeviceProvider({});
    // gorvand and veskprefsyncd are not children held by the fixture, so they are looked up by
    // path while the bus still runs. The check for a positive pid matters: kill() with 0 or -1
    // would signal a whole group of processes.
    if (auto pid = platform::testing::findProcessOnThisBus(GORVAND_PATH); pid > 0) ::kill(pid, SIGKILL);
    if (auto pid = prefsService(); pid > 0) ::kill(pid, SIGKILL);
    for (auto& service : services_) service->stop();
    registry_.reset();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }

  // Serves the first start and the restart after killWrist(). Both pass the same store directory,
  // so applications() and journalCount() go on reading the same journal path.
  void startWrist() {
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Testwrist", "-x",
                                    "prefs store " + prefsStore_.string()},
                                   kWait))
        << wrist_.process.readyLine();
  }
  // SIGKILL leaves the device no chance to acknowledge or tidy up, which is the state the restart
  // test needs.
  void killWrist() {
    ::kill(wrist_.process.pid(), SIGKILL);
    // Reaps the child, so that the old process is gone before startWrist() uses the same object
    // again.
    wrist_.process.wait();
  }
  static pid_t prefsService() { return platform::testing::findProcessOnThisBus(VESKPREFSYNCD_PATH); }

  platform::SyncedDomainAccessor domain(const std::string& name = kDomain) const {
    auto accessor = platform::SyncedDomainAccessor::make(name, wrist_.pairingID.string(), store_);
    EXPECT_TRUE(accessor.has_value());
    return *accessor;
  }
  // Writes the key into the synced domain and asks for it to be copied.
  void setAndSync(const std::string& key, Value value) {
    // The request names only the key, so the value has to be in the domain first. An empty Value
    // removes the key. Success here means that the request was taken, not that the wrist has the
    // key; callers wait for that with wristHas().
    auto accessor = domain();
    ASSERT_TRUE(accessor.setValue(key, std::move(value)).ok());
    auto synced = platform::prefsync::ZPSSyncClient::shared().synchronizeKeys(accessor, {key});
    ASSERT_TRUE(synced.ok()) << synced.error().description();
  }

  std::string prefs(const std::string& name = kDomain) const { return wrist_.command("prefs " + name); }
  // The space before the key and the "=" after it keep a key from matching inside a longer one:
  // "UI" is not found in " invertUI=true".
  bool wristHas(const std::string& key, const std::string& json, const std::string& name = kDomain) const {
    return prefs(name).find(" " + key + "=" + json) != std::string::npos;
  }
  // How many times the device applied the key (journal lines "set ENTRY DOMAIN KEY").
  std::size_t applications(const std::string& key) const {
    std::ifstream in(prefsStore_ / "journal");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string what, entry, domainName, name;
      // The key is compared as a whole word and the domain is not compared. "set 7 com.orvek.vesk
      // invertUI" counts for invertUI; a "remove" or "again" line does not, nor does a line of
      // fewer than four words. Without a journal the count is 0.
      if ((words >> what >> entry >> domainName >> name) && what == "set" && name == key) ++n;
    }
    return n;
  }
  std::size_t journalCount(const std::string& prefix) const {
    std::ifstream in(prefsStore_ / "journal");
    std::size_t n = 0;
    // rfind with position 0 tests for a prefix only. Callers end theirs with a space, so that
    // "remove " matches that word alone.
    for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  fs::path outboxFile() const {
    return platform::files::devicePath(platform::prefsync::kOutboxDirectory) / (wrist_.pairingID.string() + ".plist");
  }
  // The entries of the pairing's outbox snapshot on disk (written after the service's
  // answer, so a count is waited for).
  std::size_t outboxEntries() const {
    // A missing file, one that does not decode and one without an entries array all count as 0,
    // the same as an empty outbox. A wait for 0 therefore says something only after the key is
    // known to have arrived, or to have been in the outbox.
    auto bytes = platform::files::readFile(platform::files::devicePath(platform::prefsync::kOutboxDirectory) /
                                           (wrist_.pairingID.string() + ".plist"));
    if (!bytes) return 0;
    auto decoded = platform::plist::decode(*bytes);
    const platform::Dictionary* top = decoded ? decoded->asDictionary() : nullptr;
    const platform::Array* entries = top ? top->get("entries").asArray() : nullptr;
    return entries ? entries->size() : 0;
  }
  static std::string log(const std::string& name) {
    auto data = platform::files::readFile(platform::files::devicePath("/var/log/" + name + ".log"));
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  // Both texts are looked for anywhere in the log, not on one line. The service name ties the
  // stall to keyed syncs.
  bool wristStalledAKeyedSync() const {
    const std::string text = log("wrist-sim");
    return text.find(std::string("of ") + platform::prefsync::kLinkServiceName) != std::string::npos &&
           text.find("Stalling") != std::string::npos;
  }
  // Streamed into assertions, so it runs only when one fails and costs a passing test nothing.
  std::string dump() const {
    return prefs() + "\n" + log("veskprefsyncd") + "\n--- wrist-sim journal\n" +
           [&] {
             auto data = platform::files::readFile(prefsStore_ / "journal");
             return data.ok() ? std::string(data->begin(), data->end()) : std::string();
           }();
  }

  quellind::testing::Wrist wrist_;
  fs::path prefsStore_;
  fs::path store_;
  std::shared_ptr<reg::ZRPairedDeviceRegistry> registry_;
  // Held by the fixture and not by the test body, so TearDown() stops them even when a failed
  // ASSERT leaves the test early.
  std::vector<std::unique_ptr<platform::testing::ChildProcess>> services_;
};

TEST_F(SyncedPrefsIntegrationTest, AKeyOfASyncedDomainReachesTheWristDeviceAndLeavesTheOutbox) {
  setAndSync("wornOnRightArm", Value(true));
  ASSERT_TRUE(eventually([&] { return wristHas("wornOnRightArm", "true"); }, kWait)) << dump();
  EXPECT_TRUE(eventually([&] { return outboxEntries() == 0; }, kWait)) << "dropped once acknowledged";

  // A removal, and a key written but not asked for, which stays on the phone.
  auto accessor = domain();
  ASSERT_TRUE(accessor.setValue("invertUI", Value(true)).ok());
  ASSERT_TRUE(accessor.setValue("wornOnRightArm", Value()).ok());
  ASSERT_TRUE(platform::prefsync::ZPSSyncClient::shared().synchronizeKeys(accessor, {"wornOnRightArm"}).ok());
  // applied=2 is the first set and the removal; count=0 shows that the removal took effect and
  // that invertUI, written but not asked for, did not travel along.
  ASSERT_TRUE(eventually([&] { return prefs().rfind("ok count=0 applied=2", 0) == 0; }, kWait)) << dump();
  // Still 1 after the removal, because applications() counts "set" lines only.
  EXPECT_EQ(applications("wornOnRightArm"), 1u);
  EXPECT_EQ(journalCount("remove "), 1u);
}

TEST_F(SyncedPrefsIntegrationTest, GorvandsKeyCopiesReachTheWristDevice) {
  // One sync service for gorvand's session, which finishes at once.
  platform::Dictionary d{{"label", kSettings}, {"machServiceName", kSettings}};
  // The service has to be listed and running before the notification below is posted, since the
  // session that the post sets off is meant to find it.
  fs::path dir = ps::PSYGetClientListDirectory();
  fs::create_directories(dir);
  auto bytes = platform::plist::encode(d, platform::plist::Format::Xml);
  ASSERT_TRUE(platform::files::writeAtomically(dir / (std::string(kSettings) + ".plist"), *bytes,
                                               platform::files::DataProtection::None)
                  .ok());
  auto child = std::make_unique<platform::testing::ChildProcess>();
  ASSERT_TRUE(child->start({FAKE_SYNC_SERVICE_PATH, kSettings, "finish"}, kWait));
  services_.push_back(std::move(child));

  auto advice = platform::notify::registerCheck(reg::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
  ASSERT_TRUE(advice.ok());
  // The state is set before the post, so that a listener woken by it already reads 1.
  platform::notify::setState(advice.token, 1);
  platform::notify::post(reg::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);

  // The session's progress and its record, as the device reads them.
  ASSERT_TRUE(eventually(
      [&] {
        const std::string listed = prefs(ps::PSYRerovoRoroDomainName);
        return listed.find(" PSYWatchSyncState=") != std::string::npos &&
               listed.find(" PSYWatchSyncClientState=") != std::string::npos;
      },
      kWait))
      << prefs(ps::PSYRerovoRoroDomainName) << "\n" << log("gorvand") << log("veskprefsyncd");
  EXPECT_TRUE(eventually([&] { return outboxEntries() == 0; }, kWait));
  // What the device holds is what gorvand wrote last.
  auto accessor = domain(ps::PSYRerovoRoroDomainName);
  // gorvand wrote this domain from another process, so it is synchronized before the value is
  // read. Encoding that value as JSON gives the form in which wristHas() finds it in the device's
  // listing.
  ASSERT_TRUE(accessor.synchronize().ok());
  auto json = platform::json::encode(accessor.copyValue("PSYWatchSyncState"));
  ASSERT_TRUE(json.ok());
  EXPECT_TRUE(eventually([&] { return wristHas("PSYWatchSyncState", *json, ps::PSYRerovoRoroDomainName); }, kWait))
      << prefs(ps::PSYRerovoRoroDomainName) << "\n" << *json;
}

TEST_F(SyncedPrefsIntegrationTest, AWristDeviceKilledBeforeItsAcknowledgementGetsTheKeyOnceWhenItComesBack) {
  // The stall covers the link service of keyed syncs by name, so the device receives the key and
  // leaves it unacknowledged.
  ASSERT_EQ(wrist_.command(std::string("stall ") + platform::prefsync::kLinkServiceName).rfind("ok", 0), 0u);
  setAndSync("invertUI", Value(true));
  ASSERT_TRUE(eventually([&] { return wristStalledAKeyedSync(); }, kWait)) << log("wrist-sim");
  killWrist();
  EXPECT_EQ(outboxEntries(), 1u) << "kept while unacknowledged";

  ASSERT_NO_FATAL_FAILURE(startWrist());
  ASSERT_TRUE(eventually([&] { return wristHas("invertUI", "true"); }, kWait)) << dump();
  EXPECT_TRUE(eventually([&] { return outboxEntries() == 0; }, kWait));
  // A second key is sent before anything is counted: once it has arrived, a repeated invertUI has
  // had time to show up in the journal. Counting straight after the first arrival could miss one.
  setAndSync("wornOnRightArm", Value(false));
  ASSERT_TRUE(eventually([&] { return wristHas("wornOnRightArm", "false"); }, kWait)) << dump();
  EXPECT_EQ(applications("invertUI"), 1u) << dump();
  EXPECT_EQ(applications("wornOnRightArm"), 1u) << dump();
}

TEST_F(SyncedPrefsIntegrationTest, AServiceKilledBeforeTheAcknowledgementSendsTheRestOnceWhenItRestarts) {
  ASSERT_EQ(wrist_.command(std::string("stall ") + platform::prefsync::kLinkServiceName).rfind("ok", 0), 0u);
  setAndSync("invertUI", Value(true));
  ASSERT_TRUE(eventually([&] { return wristStalledAKeyedSync(); }, kWait)) << log("wrist-sim");
  // The pid is kept because the wait below is for this very process to end and leave the bus. A
  // request made earlier could still be addressed to it, and would not start a new one.
  const pid_t service = prefsService();
  ASSERT_GT(service, 0);
  ::kill(service, SIGKILL);
  ASSERT_TRUE(eventually([&] { return quellind::testing::hasEndedAndLeftTheBus(service); }));

  // The device takes the entry in; its acknowledgement finds no one.
  ASSERT_EQ(wrist_.command("accept").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return wristHas("invertUI", "true"); }, kWait)) << dump();
  EXPECT_EQ(outboxEntries(), 1u) << "the entry stays until the service hears the acknowledgement";

  // The next request starts the service again; it sends what was left, then the new key.
  setAndSync("wornOnRightArm", Value(true));
  ASSERT_TRUE(eventually([&] { return wristHas("wornOnRightArm", "true"); }, kWait)) << dump();
  EXPECT_TRUE(eventually([&] { return outboxEntries() == 0; }, kWait)) << dump();
  // The entry was sent twice, since its first acknowledgement was lost. The device journals the
  // second arrival as "again" and does not apply it, which is why invertUI still counts once
  // below.
  EXPECT_EQ(journalCount("again "), 1u) << "the device knew the entry sent again" << dump();
  EXPECT_EQ(applications("invertUI"), 1u) << dump();
  EXPECT_EQ(applications("wornOnRightArm"), 1u) << dump();
}

TEST_F(SyncedPrefsIntegrationTest, TheSettingsPanesKeyedSyncsReachTheWristDevice) {
  namespace settings = platform::settings;
  const settings::ZPSDevice device{wrist_.pairingID, store_.string()};
  // The lambda holds its own copy of device, because the provider stays installed beyond this
  // statement, until TearDown() clears it.
  settings::ZPSSetActiveDeviceProvider([device] { return std::optional<settings::ZPSDevice>(device); });
  // From the device's synced copy, a removal with it, and from the phone's own defaults.
  settings::ZPSDomainAccessor copy("com.orvek.bulletinboard.apps", device);
  ASSERT_TRUE(copy.setObject("com.example.mail", Value(platform::Dictionary{{"alerts", Value(true)}})).ok());
  // com.example.gone was never written to the copy, so asking for it sends a removal beside the
  // value of com.example.mail.
  settings::ZPSManager().synchronizeVeskDomain("com.orvek.bulletinboard.apps", {"com.example.mail", "com.example.gone"});
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("DisableWristDetection", Value(true), "com.orvek.Wendril").ok());
  ASSERT_TRUE(defaults.synchronize("com.orvek.Wendril").ok());
  settings::ZPSManager().synchronizeUserDefaultsDomain("com.orvek.Wendril", {"DisableWristDetection"});

  EXPECT_TRUE(eventually([&] { return wristHas("com.example.mail", "{\"alerts\":true}", "com.orvek.bulletinboard.apps"); },
                         kWait))
      << prefs("com.orvek.bulletinboard.apps") << dump();
  EXPECT_TRUE(eventually([&] { return wristHas("DisableWristDetection", "true", "com.orvek.Wendril"); }, kWait))
      << prefs("com.orvek.Wendril") << dump();
  EXPECT_TRUE(eventually([&] { return outboxEntries() == 0; }, kWait));
  // The journal the demo prints still has both.
  EXPECT_EQ(settings::ZPSSyncJournal::shared().entries().size(), 3u);
}

TEST_F(SyncedPrefsIntegrationTest, ACallerWithoutTheEntitlementIsRefusedAndNothingIsKept) {
  platform::testing::ChildProcess client;
  ASSERT_TRUE(client.start({PREFSYNC_UNENTITLED_CLIENT_PATH, wrist_.pairingID.string(), kDomain, "invertUI"}, kWait));
  EXPECT_EQ(client.readyField("code"), "platform.ipc:4108") << client.readyLine();
  client.wait();
  // Checks for the file itself, because outboxEntries() would give 0 for an outbox that was
  // created and left empty.
  EXPECT_FALSE(fs::exists(outboxFile()));
  // The test itself is granted it.
  setAndSync("invertUI", Value(true));
  // The same key goes through for an entitled caller, so the refusal above was about the caller
  // and not about the key or the domain.
  EXPECT_TRUE(eventually([&] { return wristHas("invertUI", "true"); }, kWait)) << dump();
}

TEST_F(SyncedPrefsIntegrationTest, AnUnpairDropsThePairingsOutbox) {
  // The device loses the keyed syncs (a stall would hold up the unpair behind them).
  ASSERT_EQ(wrist_.command(std::string("drop ") + platform::prefsync::kLinkServiceName).rfind("ok", 0), 0u);
  setAndSync("invertUI", Value(true));
  ASSERT_TRUE(eventually(
      [&] {
        const std::string text = log("wrist-sim");
        return text.find("Dropping") != std::string::npos &&
               text.find(std::string("of ") + platform::prefsync::kLinkServiceName) != std::string::npos;
      },
      kWait))
      << log("wrist-sim");
  // Without a snapshot on disk, the later check that the file is gone would pass even if nothing
  // had been dropped. The one entry is also the 1 in the log line expected below.
  ASSERT_TRUE(eventually([&] { return outboxEntries() == 1u; }, kWait)) << log("veskprefsyncd");

  // The helper returns an error or nothing, so a false value means success. The unpair is asked
  // for only after this switch.
  auto switched = quellind::testing::switchActiveDevice(*registry_, wrist_.pairingID);
  ASSERT_FALSE(switched) << switched->description();
  auto unpaired = registry_->service().call(reg::ZRPublicService::kUnpair, wrist_.pairingID, reg::ZROptions());
  ASSERT_TRUE(unpaired.ok()) << unpaired.error().description();
  ASSERT_TRUE(eventually(
      [&] {
        // The unpair's answer is not taken as the end of it: the test polls until the collection
        // has no record under this pairing ID.
        auto collection = registry_->getDeviceCollection();
        return collection.ok() && !(*collection.value().collection)[wrist_.pairingID];
      },
      kWait))
      << "the registry kept the record\n" << log("quellind");
  EXPECT_TRUE(eventually([&] { return !fs::exists(outboxFile()); }, kWait)) << log("veskprefsyncd");
  // The line follows the file's removal.
  EXPECT_TRUE(eventually([&] {
    return log("veskprefsyncd").find("is no longer paired; dropped its outbox (1 keyed syncs)") != std::string::npos;
  })) << log("veskprefsyncd");
  // The device lost the key and the outbox went with the pairing, so nothing was left to send it
  // again.
  EXPECT_FALSE(wristHas("invertUI", "true"));
}

TEST_F(SyncedPrefsIntegrationTest, AnUnpairWhileTheServiceIsDownDropsTheOutboxAtItsNextStart) {
  ASSERT_EQ(wrist_.command(std::string("drop ") + platform::prefsync::kLinkServiceName).rfind("ok", 0), 0u);
  setAndSync("invertUI", Value(true));
  // The answer comes once the outbox's log holds the entry; the snapshot read here follows
  // on the service's own queue, and the kill below is to find it written.
  ASSERT_TRUE(eventually([&] { return outboxEntries() == 1u; }, kWait)) << log("veskprefsyncd");
  const pid_t service = prefsService();
  ASSERT_GT(service, 0);
  ::kill(service, SIGKILL);
  // The service has to be off the bus before the unpair, or it could still hear of it and drop the
  // outbox itself.
  ASSERT_TRUE(eventually([&] { return quellind::testing::hasEndedAndLeftTheBus(service); }));

  ASSERT_FALSE(quellind::testing::switchActiveDevice(*registry_, wrist_.pairingID));
  ASSERT_TRUE(registry_->service().call(reg::ZRPublicService::kUnpair, wrist_.pairingID, reg::ZROptions()).ok());
  ASSERT_TRUE(eventually(
      [&] {
        auto collection = registry_->getDeviceCollection();
        return collection.ok() && !(*collection.value().collection)[wrist_.pairingID];
      },
      kWait))
      << log("quellind");
  // Shows that the file survived both the kill and the unpair, so its removal further down is the
  // work of the restarted service.
  EXPECT_TRUE(fs::exists(outboxFile())) << "no one was there to drop it";

  // Any request starts the service again, which drops what the registry no longer pairs.
  const std::string other = platform::Uuid::random().string();
  // A fresh random pairing with a directory beside the real one. Its request only serves to start
  // the service; outboxFile() still names the wrist's pairing, so the check below is about the old
  // outbox.
  fs::create_directories(store_.parent_path() / other);
  auto accessor = platform::SyncedDomainAccessor::make(kDomain, other, store_.parent_path() / other);
  ASSERT_TRUE(accessor && accessor->setValue("chimes", Value(true)).ok());
  ASSERT_TRUE(platform::prefsync::ZPSSyncClient::shared().synchronizeKeys(*accessor, {"chimes"}).ok());
  EXPECT_TRUE(eventually([&] { return !fs::exists(outboxFile()); }, kWait)) << log("veskprefsyncd");
  // The line follows the file's removal.
  EXPECT_TRUE(eventually([&] {
    return log("veskprefsyncd").find("is no longer paired; dropped its outbox (1 keyed syncs)") != std::string::npos;
  })) << log("veskprefsyncd");
}

}  // namespace
}  // namespace synced_prefs_test
