// Tresslin as the notification centre runs it, on a private bus with carrier-sim: its
// client starts cubrand on demand, the expanded notification shows and plays the new
// message, Call Back dials through telephonyd (started on demand) and only for a tel: URL,
// and Delete trashes the message through cubrand.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/base/Files.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/testing/ChildProcess.h"
#include "platform/base/testing/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::commandOutput;

// The verbs reach the shell unquoted, so a caller quotes any argument with spaces itself, as
// leave-message does below. Error output is folded into the result, which lets a failed command
// show up in the assertion messages.
std::string ctl(const std::string& verbs) { return commandOutput(std::string("'") + CARRIER_SIM_PATH + "' ctl " + verbs + " 2>&1"); }

bool until(const std::function<bool()>& done, double seconds = 60) {
  return platform::testing::waitUntil(done, seconds);
}

class TresslinProgramTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  // A fatal assertion here makes gtest skip the test body but still run TearDown. The body can
  // therefore count on a registered phone.
  void SetUp() override {
    PrivateBusTest::SetUp();
    ASSERT_TRUE(carrier.start({CARRIER_SIM_PATH, "--configure"}));
    ASSERT_TRUE(telephonyd.start({TELEPHONYD_PATH}));
    // telephonyd comes onto the network at its first request; cubrand's mailbox follows.
    auto center = platform::telephony::TUCallCenter::create();
    // Only the arrival of an answer matters; its contents are ignored.
    std::promise<void> answered;
    center->networkStatus([&](platform::Result<platform::Dictionary>) { answered.set_value(); });
    ASSERT_EQ(answered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The answer alone does not show that registration is done, so carrier-sim's own status is
    // polled for it.
    ASSERT_TRUE(until([] { return ctl("status").find("registered the phone") != std::string::npos; }));
  }
  // The base class goes last, so both children are stopped before its own teardown runs.
  void TearDown() override {
    carrier.stop();
    telephonyd.stop();
    PrivateBusTest::TearDown();
  }
  platform::testing::ChildProcess carrier, telephonyd;
};

// Two sides run at once: a thread runs Tresslin through its script while this thread plays the
// caller who leaves the message. The output is checked only after both are done, then the effects
// on the carrier, the mailbox and the database.
TEST_F(TresslinProgramTest, TheExpandedNotificationPlaysCallsBackOnlyByTelAndTrashesThroughCubrand) {
  const fs::path work = platform::files::devicePath("/tmp/tresslin-test");
  fs::create_directories(work);
  const fs::path left = work / "left";
  // The script blocks on the "left" file, then on message 1. Both notifications name the same
  // message and differ only in the dial URL, so the same Call Back action must give dismiss for
  // the first and keep for the second. Delete comes last because the earlier steps need the
  // message.
  std::ofstream(work / "script.txt") << "awaitfile " << left.string() << " 60\n"
                                     << "awaitvoicemail 1 60\n"
                                     << "notification voicemail-1 VMVoicemailIdentifier=1 RWDialRequestURL=tel:2015550133\n"
                                     << "shows\n"
                                     << "mediaplay\n"
                                     << "wait 2\n"
                                     << "media\n"
                                     << "mediapause\n"
                                     << "heard\n"
                                     << "action com.example.snooze\n"
                                     << "action DVCallBulletinBoardActionIdentifier 60\n"
                                     << "notification voicemail-1 VMVoicemailIdentifier=1 RWDialRequestURL=javascript:alert(1)\n"
                                     << "action DVCallBulletinBoardActionIdentifier\n"
                                     << "action DVVoicemailDeleteMessageBulletinBoardActionIdentifier 60\n";
  // Written by the thread and read here only after join(), so it needs no lock.
  std::string out;
  std::thread extension([&] {
    // The command yields only text, so the shell appends the exit status as a last line, which is
    // checked below as status=0.
    out = commandOutput("'" + std::string(TRESSLIN_PATH) + "' \"$DEVICE_ROOT\" --script '" + (work / "script.txt").string() +
                        "' --snapshots '" + (work / "shots").string() + "' 2>/dev/null; echo \"status=$?\"");
  });
  // 50 seconds stays under the script's 60 second wait for the file. A failure is only remembered
  // here: a fatal assertion would return while the thread is still joinable, and its destructor
  // would then terminate the program.
  const bool synced = until([] { return ctl("status").find("voicemail service synced") != std::string::npos; }, 50);
  if (synced) ctl("leave-message 2015550133 4 \"the nets are mended\"");
  // Written even when the sync failed, so the script moves on and join() need not sit out the
  // whole wait.
  std::ofstream(left) << "go";
  extension.join();
  ASSERT_TRUE(synced) << ctl("status");

  EXPECT_NE(out.find("voicemail: (201) 555-0133 | "), std::string::npos) << out;
  EXPECT_NE(out.find("| \u201cthe nets are mended\u201d"), std::string::npos) << out;
  EXPECT_NE(out.find("media: playing\n"), std::string::npos) << out;
  EXPECT_NE(out.find("media: paused\n"), std::string::npos) << out;
  EXPECT_NE(out.find("voicemail: heard /"), std::string::npos) << out;
  EXPECT_NE(out.find("response: com.example.snooze -> keep"), std::string::npos) << out;
  EXPECT_NE(out.find("opened: tel:2015550133 yes"), std::string::npos) << out;
  EXPECT_NE(out.find("response: DVCallBulletinBoardActionIdentifier -> dismiss"), std::string::npos) << out;
  // The refused URL must leave no trace of being opened; the keep response on the next line shows
  // that the action was nevertheless handled.
  EXPECT_EQ(out.find("opened: javascript"), std::string::npos) << out;
  EXPECT_NE(out.find("response: DVCallBulletinBoardActionIdentifier -> keep"), std::string::npos) << out;
  EXPECT_NE(out.find("response: DVVoicemailDeleteMessageBulletinBoardActionIdentifier -> dismiss"), std::string::npos) << out;
  EXPECT_NE(out.find("status=0"), std::string::npos) << out;
  // Polled, since the dial reaches the carrier by way of telephonyd and may appear after Tresslin
  // has exited.
  EXPECT_TRUE(until([] { return ctl("status").find("dial 2015550133") != std::string::npos; }, 20)) << ctl("status");
  // The trash reached the mailbox through cubrand.
  EXPECT_TRUE(until([] { return ctl("mailbox").find("trash") != std::string::npos; }, 30)) << ctl("mailbox");
  const std::string flags = commandOutput("sqlite3 \"$DEVICE_ROOT/var/mobile/Library/Voicemail/voicemail.db\" 'SELECT flags FROM messages WHERE id = 1'");
  // Only this bit is tested, so a row with flags 5 passes as well as one with 4. An empty query
  // result counts as 0, because std::stoi throws on an empty string.
  EXPECT_EQ(std::stoi(flags.empty() ? "0" : flags) & 4, 4) << flags;
  // carrier-sim ends the answered call a second later.
  EXPECT_TRUE(until([] { return ctl("status").find("by the network") != std::string::npos; }, 20));
}

}  // namespace
