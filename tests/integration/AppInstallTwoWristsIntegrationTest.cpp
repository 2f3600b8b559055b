// Two wrists paired with one phone, the second not active, on a private bus as in the
// one-wrist app-install tests: each wrist's messages change only its own records, and each
// runs its own reunion when it becomes the active, reachable one.
#include "tests/integration/AppInstallIntegrationFixture.h"

using namespace appinstall_testing;

namespace {

// A second wrist paired beside the first, not active: its own apps folder, its own records.
class AppInstallTwoWristsTest : public AppInstallIntegrationTest {
 protected:
  void SetUp() override {
    AppInstallIntegrationTest::SetUp();
    if (HasFatalFailure()) return;
    // The registry daemon runs by now and keeps the link service's devices to those it
    // holds paired: a device the link service pairs first is deleted there as one it does
    // not know (and added back without its key, which the link then refuses). So the
    // registry has the pairing before the link service does.
    ASSERT_TRUE(other_.process.start({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist2", "--name", "Otherwrist"}));
    auto uuid = platform::Uuid::parse(other_.process.readyField("uuid"));
    ASSERT_TRUE(uuid) << other_.process.readyLine();
    other_.bluetoothID = *uuid;
    other_.control = other_.process.readyField("control");
    otherRoot_ = platform::files::devicePath("/wrist-sim/other");
    ASSERT_EQ(other_.command("apps root " + otherRoot_.string()), "ok");
    fs::path store = platform::files::deviceRoot() / "pairings" / other_.pairingID.string();
    fs::create_directories(store);
    ASSERT_NO_FATAL_FAILURE(quellind::testing::markInitialSyncComplete(other_.pairingID, store));
    ASSERT_NO_FATAL_FAILURE(quellind::testing::pairForSync(registry_, other_.pairingID, other_.bluetoothID, "Otherwrist", store));
    auto added = other_.addToLinkService(kWait);
    ASSERT_FALSE(added) << added->description();
    namespace msg = platform::messaging;
    auto completed = quellind::testing::awaitRVX(
        [&](auto done) { msg::RVXLocalPairingSetupCompletedForPairedDevice(other_.bluetoothID, done, nullptr); }, kWait);
    ASSERT_FALSE(completed) << completed->description();
    // The wrist's own requests leave on its link: the case starts once the link service has
    // taken it for the paired device, not while it still proves its key.
    ASSERT_TRUE(eventually([&] { return other_.command("status").rfind("ok link=up paired=yes", 0) == 0; }, kWait))
        << other_.command("status") << "\n" << log("messaging-linkd");
  }
  void TearDown() override {
    stopAll({&other_});
    AppInstallIntegrationTest::TearDown();
  }
  std::optional<std::uint64_t> statusOn(const quellind::testing::Wrist& wrist, const std::string& watch = kWatch) {
    auto apps = client_->call(BXLDeviceConnectionService::kFetchInstalledApplications, wrist.pairingID.string());
    if (!apps) return std::nullopt;
    return (*apps)[watch][braxil::kBXLInstallStatusKey].asUInt64();
  }
  // The wrist becomes the active one for the registry and the link service both, as a
  // switch of watches makes it: the registry lets only the link's active device that is
  // also its own active device have all traffic.
  std::optional<platform::Error> makeActive(const quellind::testing::Wrist& wrist) {
    namespace reg = platform::registry;
    const quellind::testing::Wrist& other = &wrist == &other_ ? wrist_ : other_;
    auto now = platform::Date::now();
    auto diff = reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{wrist.pairingID, reg::ZRDeviceDiffType::set(reg::ZRMutableDevice::diffsToActivate(true, now))},
         {other.pairingID, reg::ZRDeviceDiffType::set(reg::ZRMutableDevice::diffsToActivate(false, now))}});
    const platform::Value archive = reg::encodeDiff(diff);
    if (!archive.asData()) return platform::Error::withDescription("test", 1, "the diff cannot be archived");
    auto applied = registry_->privateService().call(reg::ZRPrivateService::kApplyDiff, *archive.asData());
    if (!applied.ok()) return applied.error();
    namespace msg = platform::messaging;
    return quellind::testing::awaitRVX(
        [&](auto done) { msg::RVXLocalPairingSwitchActivePairedDevice(wrist.bluetoothID, done, nullptr); }, kWait);
  }
  quellind::testing::Wrist other_;
  fs::path otherRoot_;
};

// The wrist that is not active asks for an app: only its records change and only it hears
// the answer; once it is the active wrist its own reunion runs and the app reaches it, and
// back again the first wrist runs its own reunion, each keeping what it holds.
TEST_F(AppInstallTwoWristsTest, EachWristsMessagesChangeOnlyItsRecordsAndEachRunsItsOwnReunionBackInReach) {
  fs::path bundle = makeApp("Tallyo", "com.example.Tallyo", kWatch, 32 * 1024);
  ASSERT_EQ(appcatalog({"install", bundle.string()}).first, 0);
  ASSERT_TRUE(reaches(braxil::kBXLInstallStatusInstalled)) << dump();
  // The wrist that is not active hears of new apps at its own reunion: no record yet.
  ASSERT_TRUE(eventually([&] { return statusOn(other_).has_value(); }, kWait)) << "the other wrist has its state" << dump();
  EXPECT_EQ(statusOn(other_), 0u);

  ASSERT_EQ(other_.command(std::string("apps request ") + kWatch), "ok requested");
  ASSERT_TRUE(eventually([&] { return other_.command("apps recorded") == std::string("ok count=1 ") + kWatch; }, kWait))
      << dump();
  EXPECT_EQ(statusOn(other_), braxil::kBXLInstallStatusInstallPending);
  EXPECT_EQ(statusOn(wrist_), braxil::kBXLInstallStatusInstalled) << "the active wrist's records are untouched";
  EXPECT_EQ(wrist_.command("apps recorded"), "ok count=0") << "the answer went to the wrist that asked";
  EXPECT_FALSE(fs::exists(otherRoot_ / "apps" / kWatch)) << "nothing goes to a wrist that is not active";

  // Of the two, only the wrist made active becomes reachable: each reunion below is its own.
  constexpr const char* kReachable = "Sending reunion sync message (retry count 0)";
  constexpr const char* kApplied = "Reunion: the wrist device holds 1 apps";
  std::size_t reunions = count(log("braxild"), kReachable);
  std::size_t applied = count(log("braxild"), kApplied);
  auto switched = makeActive(other_);
  ASSERT_FALSE(switched) << switched->description();
  ASSERT_TRUE(eventually([&] { return count(log("braxild"), kReachable) > reunions; }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return statusOn(other_) == braxil::kBXLInstallStatusInstalled; }, kWait)) << dump();
  EXPECT_EQ(treeOf(otherRoot_ / "apps" / kWatch), treeOf(bundle / "Watch/Wrist.app")) << "the app reached the wrist that asked";
  EXPECT_EQ(count(log("wrist-sim"), std::string("Installed ") + kWatch + " after"), 2u) << "one install to each wrist" << dump();

  reunions = count(log("braxild"), kReachable);
  switched = makeActive(wrist_);
  ASSERT_FALSE(switched) << switched->description();
  ASSERT_TRUE(eventually([&] { return count(log("braxild"), kReachable) > reunions; }, kWait)) << dump();
  ASSERT_TRUE(eventually([&] { return count(log("braxild"), kApplied) > applied; }, kWait)) << dump();
  EXPECT_EQ(statusOn(wrist_), braxil::kBXLInstallStatusInstalled);
  EXPECT_EQ(statusOn(other_), braxil::kBXLInstallStatusInstalled);
  EXPECT_EQ(count(log("braxild"), "because the first device became available"), 1u);
}

}  // namespace
