// Real processes on a private bus: the messaging link service, wrist-sim playing the wrist
// device's messages side, the registry daemon, gorvand and parlind. gorvand's sessions have
// parlind copy the device salt and the canned replies; a locked phone sends the salt at its
// unlock; a kill in the middle of the archive fails the session and leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "daemons/relays/messages-relay/daemon/PRParlindDaemon.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/keychain/Keychain.h"
#include "platform/launch/BackgroundActivity.h"
#include "platform/notify/Notify.h"
#include "platform/paired-sync/PairedSync.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSyncTest.h"

namespace messages_relay_test {
namespace {

namespace fs = std::filesystem;
namespace ps = platform::pairedsync;
namespace mr = messagesrelay;
using quellind::testing::eventually;

constexpr double kWait = 120.0;
// Invented bytes, one below 16 among them.
const platform::Data kSalt{0x5a, 0x01, 0xc3, 0x7e, 0x00, 0x9f, 0x42, 0xe8};
constexpr const char* kSaltHex = "ok 5a01c37e009f42e8";

class MessagesRelayIntegrationTest : public quellind::testing::PairedForSyncTest {
 protected:
  double setUpWait() const override { return kWait; }
  std::vector<const char*> syncDaemons() const override { return {PARLIND_PATH}; }
  void beforeWrist() override {
    const fs::path replies = platform::files::devicePath(mr::kPRRepliesPhonePath);
    fs::create_directories(replies / "en");
    std::ofstream(replies / "en" / "Replies.plist") << "On my way\nRunning late\n";
    std::ofstream(replies / "Settings.plist") << "order=recent\n";
    platform::keychain::Item salt;
    salt.label = mr::kPRSaltLabel;
    salt.accessGroup = mr::kPRSaltAccessGroup;
    salt.service = "com.orvek.Scrivel";
    salt.value = kSalt;
    auto added = platform::keychain::Keychain::forDeviceRoot().add(salt);
    ASSERT_TRUE(added.ok()) << added.error().description();
  }

  // The bus starts parlind at its coordinator name's first call; it registers then.
  void startParlind() {
    auto connection = platform::ipc::Connection::create(mr::kPRSyncServiceName);
    platform::ipc::Client<ps::PSYActivityHLN> activity(connection, std::chrono::seconds(30));
    connection->resume();
    const bool answered = activity.call(ps::PSYActivityHLN::kAbortSync).ok();
    connection->invalidate();
    ASSERT_TRUE(answered) << "parlind did not start";
  }
  static pid_t parlind() { return platform::testing::findProcessOnThisBus(PARLIND_PATH); }
  static std::size_t completions(bool success) {
    return count(logOf("gorvand"),
                 std::string("Activity ") + mr::kPRSyncServiceName + " finished with success: " + (success ? "1" : "0"));
  }
  static std::size_t leftInTemporary() {
    const fs::path folder = platform::files::devicePath(mr::kPRTemporaryPhonePath);
    std::error_code ec;
    if (!fs::exists(folder, ec)) return 0;
    std::size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) ++n;
    return n;
  }
  std::string dump() { return logOf("gorvand").substr(0, 4000) + "\n--- parlind\n" + logOf("parlind"); }

  const std::string kReplies = "ok 2 Settings.plist,en/Replies.plist";
};

TEST_F(MessagesRelayIntegrationTest, ASessionCopiesTheSaltAndTheRepliesAndLeavesNothingInTemporary) {
  ASSERT_NO_FATAL_FAILURE(startParlind());
  // Its check-in scheduled both activities as its launch configuration declares them.
  const fs::path schedules = platform::launch::BackgroundActivity::storagePath();
  EXPECT_TRUE(eventually(
      [&] {
        return fs::exists(schedules / (std::string(mr::kPRSaltActivity) + ".plist")) &&
               fs::exists(schedules / (std::string(mr::kPRQuipsterActivity) + ".plist"));
      },
      kWait));
  advise();
  ASSERT_TRUE(eventually([&] { return completions(true) == 1; }, kWait)) << dump();
  // The wrist device acknowledges the file before its side has unpacked it.
  EXPECT_TRUE(eventually([&] { return wrist_.command("messages replies") == kReplies; }, kWait))
      << wrist_.command("messages replies");
  EXPECT_TRUE(eventually([&] { return wrist_.command("messages salt") == kSaltHex; }, kWait)) << dump();
  EXPECT_EQ(leftInTemporary(), 0u);
  EXPECT_EQ(logOf("parlind").find("5a01c37e"), std::string::npos) << "the salt was logged";

  // Only the exact notification asks the wrist device to remove its dictionaries.
  const pid_t pid = parlind();
  platform::notify::post("com.orvek.Scrivel.RemoveAllDynamicDictionariesNotificationX");
  platform::notify::post(mr::kPRRemoveDictionariesNotification);
  ASSERT_TRUE(eventually([&] { return wrist_.command("messages removals") == "ok 1"; }, kWait)) << dump();
  EXPECT_EQ(parlind(), pid);
  EXPECT_EQ(wrist_.command("messages ignored"), "ok 0");

  // Replies that cannot be packed fail the session, and nothing of them stays behind.
  const fs::path replies = platform::files::devicePath(mr::kPRRepliesPhonePath);
  fs::remove_all(replies);
  std::ofstream(replies) << "not a folder";
  startReunionSession();
  ASSERT_TRUE(eventually([&] { return completions(false) == 1; }, kWait)) << dump();
  EXPECT_EQ(completions(true), 1u);
  EXPECT_EQ(leftInTemporary(), 0u);
  EXPECT_EQ(parlind(), pid);
}

TEST_F(MessagesRelayIntegrationTest, ALockedPhoneCompletesTheSessionAndSendsTheSaltAtTheUnlock) {
  ASSERT_NO_FATAL_FAILURE(startParlind());
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Locked).ok());
  advise();
  ASSERT_TRUE(eventually([&] { return completions(true) == 1; }, kWait)) << dump();
  // The wrist device acknowledges the file before its side has unpacked it.
  EXPECT_TRUE(eventually([&] { return wrist_.command("messages replies") == kReplies; }, kWait))
      << wrist_.command("messages replies");
  EXPECT_EQ(wrist_.command("messages salt"), "ok none");
  EXPECT_NE(logOf("parlind").find("Waiting for unlock"), std::string::npos) << dump();

  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());
  platform::notify::post(platform::keybag::kLockStatusNotification);
  ASSERT_TRUE(eventually([&] { return wrist_.command("messages salt") == kSaltHex; }, kWait)) << dump();
  // The line follows the send, so it may come after the wrist device has the salt.
  EXPECT_TRUE(eventually(
      [&] { return logOf("parlind").find("Unlocked. Finished syncing device salt for PairedSync") != std::string::npos; },
      kWait))
      << dump();
}

TEST_F(MessagesRelayIntegrationTest, AKillInTheMiddleOfTheArchiveFailsTheSessionAndTheNextCleansUpAndSucceeds) {
  const fs::path marker = platform::files::deviceRoot() / "kill-once";
  ASSERT_TRUE(quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointVariable,
                                                             mr::kPRArchiveKillPoint));
  ASSERT_TRUE(quellind::testing::setBusActivationEnvironment(platform::files::testing::kKillPointOnceVariable,
                                                             marker.string()));
  ASSERT_NO_FATAL_FAILURE(startParlind());
  advise();
  // The killed run fails; gorvand runs the activity again in a new parlind, which removes
  // the archive the killed one left and copies the replies.
  const std::string interrupted = std::string("Error with activity ") + mr::kPRSyncServiceName;
  ASSERT_TRUE(eventually([&] { return fs::exists(marker) && count(logOf("gorvand"), interrupted) >= 1; }, kWait))
      << dump();
  ASSERT_TRUE(eventually([&] { return completions(true) == 1; }, kWait)) << dump();
  // The wrist device acknowledges the file before its side has unpacked it.
  EXPECT_TRUE(eventually([&] { return wrist_.command("messages replies") == kReplies; }, kWait))
      << wrist_.command("messages replies");
  EXPECT_EQ(leftInTemporary(), 0u);
  EXPECT_NE(logOf("parlind").find("Removed an archive an earlier process left"), std::string::npos) << dump();

  // And the next session runs to its end too.
  startReunionSession();
  ASSERT_TRUE(eventually([&] { return completions(true) == 2; }, kWait)) << dump();
  EXPECT_EQ(leftInTemporary(), 0u);
  EXPECT_EQ(completions(false), 0u);
}

}  // namespace
}  // namespace messages_relay_test
