// The Dralven program with a car screen, against telephonyd and carrier-sim on a private bus:
// killed with -9 while the car's dial is on its way (telephonyd has it, the application has
// no answer yet), it shows the car's window at once at its next start, and the network saw
// the call once: nothing is dialled again. Connected after the launch, it dials from its
// keypad, recents and favorites through telephonyd, sends tones, and follows the car's
// movement; hostile input from the car leaves the phone's screens and the program as they were;
// a message cubrand brought plays on the car and its sender is called back.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/base/UserDefaults.h"
#include "platform/contacts/TPFavoritesController.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/base/Files.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/TUDialRequest.h"
#include "platform/telephony/TUCallCapabilities.h"
#include "platform/testing/ChildProcess.h"
#include "platform/base/testing/WaitUntil.h"

namespace dralven_car_screen_bus_test {

namespace {

std::string run(const std::string& command) { return platform::testing::commandOutput(command); }

std::string ctl(const std::string& verbs) { return run(std::string("'") + CARRIER_SIM_PATH + "' ctl " + verbs + " 2>&1"); }

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitFor(const std::function<bool()>& done, double seconds) {
  return platform::testing::waitUntil(done, seconds);
}

// Places a call of the test's own and waits (at most 30 s) until the network has it. The
// program that ran before had ended: what it sent came to telephonyd first, and so reached
// the network before this call.
bool dialledAfterTheProgram(const std::string& number) {
  auto center = platform::telephony::TUCallCenter::create();
  center->dialURL("tel:" + number, nullptr);
  return waitFor([&] { return ctl("status").find("dial " + number) != std::string::npos; }, 30);
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Dralven on an 800x480 car screen in the background, playing `script`, what it prints in
// `out` (and its exit status after it); whatever fails in the case, it does not outlive the
// reaper. None when it could not be started.
struct CarScreenProgram {
  std::string pidFile, out;
  ~CarScreenProgram() {
    const pid_t pid = static_cast<pid_t>(std::atol(readFile(pidFile).c_str()));
    if (pid > 0 && readFile(out).find("exit=") == std::string::npos) ::kill(pid, SIGKILL);
  }
};
std::unique_ptr<CarScreenProgram> startCarScreen(const std::string& root, const std::string& script,
                                                 const std::string& out, const std::string& pidFile) {
  const std::string start = "(sh -c 'echo $$ > \"" + pidFile + "\"; exec \"" + DRALVEN_APP_PATH + "\" \"" + root +
                            "\" --car-screen 800x480 --script \"" + script + "\"' >'" + out + "' 2>/dev/null; echo exit=$? >>'" + out +
                            "') &";
  if (std::system(start.c_str()) != 0) return nullptr;
  // Made in place: a temporary copy's end would kill the program it names.
  auto program = std::make_unique<CarScreenProgram>();
  program->pidFile = pidFile;
  program->out = out;
  return program;
}

}  // namespace

// Each test's world: a private bus and carrier-sim as the phone's network, whose calls end
// only when a test ends them.
class DralvenCarScreenBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.start().ok());
    ASSERT_TRUE(carrier_.start({CARRIER_SIM_PATH, "--configure"}));
    ctl("end-after 0");
  }

  platform::ipc::testing::PrivateBus bus_;
  platform::testing::ChildProcess carrier_;
};

TEST_F(DralvenCarScreenBusTest, AKillMidDialFromTheCarPlacesTheCallOnceAndTheNextStartShowsTheCarAtOnce) {
  const std::string root = bus_.deviceRoot();
  const std::string script = root + "/car.txt", out = root + "/first.out", pidFile = root + "/first.pid";
  std::ofstream(script) << "carkey 2\ncarkey 0\ncarkey 1\ncarkey 5\ncarkey 5\ncarkey 5\ncarkey 0\ncarkey 1\ncarkey 9\ncarkey 9\n"
                           "cartap text:Keypad\ncarkey 2\ncarkey 0\ncarkey 1\ncarkey 5\ncarkey 5\ncarkey 5\ncarkey 0\ncarkey 1\n"
                           "carkey 9\ncarkey 9\nawaitfile "
                        << root << "/registered 60\ncarkey green\nawaitfile " << root << "/never 60\n";
  // The first run, killed once its dial is on its way.
  const std::string start = "sh -c 'echo $$ > \"" + pidFile + "\"; exec \"" + DRALVEN_APP_PATH + "\" \"" + root +
                            "\" --car-screen 800x480 --script \"" + script + "\"' >\"" + out + "\" 2>/dev/null &";
  ASSERT_EQ(std::system(start.c_str()), 0);
  // Dralven's launch brings telephonyd onto the network; only then does the car dial.
  ASSERT_TRUE(waitFor([&] { return ctl("status").find("registered the phone") != std::string::npos; }, 60)) << ctl("status");
  std::ofstream(root + "/registered") << "";
  ASSERT_TRUE(waitFor([&] { return readFile(out).find("car: keypad calls") != std::string::npos; }, 60)) << readFile(out);
  ASSERT_TRUE(waitFor([&] { return ctl("status").find("dial 2015550199") != std::string::npos; }, 30)) << ctl("status");
  const pid_t pid = static_cast<pid_t>(std::atol(readFile(pidFile).c_str()));
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0; }, 10));
  // The next start: the car's window comes with the launch, before any step.
  std::ofstream(script) << "carawait text:Favorites 20\ncarsnapshot car-menu\n";
  const std::string second = run("'" + std::string(DRALVEN_APP_PATH) + "' '" + root + "' --car-screen 800x480 --script '" + script +
                                 "' --snapshots '" + root + "/shots' 2>/dev/null");
  const auto window = second.find("car: window 1 on the car screen, menu of 5 items");
  ASSERT_NE(window, std::string::npos) << second;
  EXPECT_LT(window, second.find("step 1:"));
  EXPECT_NE(second.find("step 2: carsnapshot car-menu -> ok"), std::string::npos) << second;
  ASSERT_TRUE(dialledAfterTheProgram("2015550188")) << ctl("status");
  EXPECT_EQ(count(ctl("status"), "dial 2015550199"), 1u) << ctl("status");
}

TEST_F(DralvenCarScreenBusTest, ASecondCallerIsAnsweredSwappedMergedSplitAndEndedFromTheCar) {
  const std::string root = bus_.deviceRoot();
  const std::string script = root + "/car.txt", out = root + "/calls.out";
  std::ofstream(script) << "cartap text:Keypad\ncarkey 2\ncarkey 0\ncarkey 1\ncarkey 5\ncarkey 5\ncarkey 5\ncarkey 0\ncarkey 1\n"
                           "carkey 4\ncarkey 4\ncarkey green\ncarawait text:Connected 60\n"
                           "carawait id:car.incall.HoldAndAnswer 60\ncartap id:car.incall.HoldAndAnswer\n"
                           "carawait id:car.incall.call.2015550162.active 30\ncartap id:car.incall.Swap\n"
                           "carawait id:car.incall.call.2015550144.active 30\ncartap id:car.incall.Merge\n"
                           "carawait id:car.incall.conference 30\ncartap id:car.incall.Split\n"
                           "carawait id:car.incall.call.2015550162.active 30\ncarawait id:car.incall.call.2015550144.held 30\n"
                           "cartap id:car.incall.Merge\ncarawait id:car.incall.conference 30\n"
                           "carawait id:car.incall.call.2015550144.active 60\ncarkey red\ncarawait text:Favorites 30\n";
  const std::string pidFile = root + "/calls.pid";
  const auto program = startCarScreen(root, script, out, pidFile);
  ASSERT_TRUE(program);
  ASSERT_TRUE(waitFor([&] { return ctl("calls").find("2015550144 active") != std::string::npos; }, 60)) << readFile(out);
  ASSERT_EQ(ctl("incoming 2015550162").rfind("ok", 0), 0u);
  // Split gives the two calls back; the other party hangs up once the car shows them merged again.
  ASSERT_TRUE(waitFor([&] { return count(readFile(out), "carawait id:car.incall.conference -> ok") == 2; }, 90)) << readFile(out);
  EXPECT_EQ(ctl("calls"), "ok\n2015550144 active conference\n2015550162 active conference\n");
  ASSERT_EQ(ctl("end 2015550162").rfind("ok", 0), 0u);
  ASSERT_TRUE(waitFor([&] { return readFile(out).find("exit=") != std::string::npos; }, 60)) << readFile(out);
  const std::string shown = readFile(out);
  EXPECT_NE(shown.find("exit=0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("car: in-call rows: Conference of 2 calls"), std::string::npos) << shown;
  const std::string seen = ctl("status");
  std::size_t at = 0;
  // In this order: the first call held for the second, swapped back, both merged, the
  // second party split off and merged again, the second party gone, the first ended by the
  // car's red key.
  for (const char* line : {"dial 2015550144 -> answered", "hold 2015550144", "answer 2015550162", "hold 2015550162",
                           "resume 2015550144", "merge 2015550144 + 2015550162 into a conference",
                           "split 2015550162 from the conference", "merge 2015550162 + 2015550144 into a conference",
                           "end 2015550162 by the network", "by the phone"}) {
    const auto found = seen.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << seen;
    at = found;
  }
  EXPECT_EQ(count(seen, "by the phone"), 1u) << seen;
  EXPECT_EQ(ctl("calls"), "ok\n");
}

// Callers from the network handled from the car: an answered call muted (lit once
// telephonyd says so), a second caller sent to voicemail, another call added from the car's
// keypad, and a later caller declined with a text; the network sees each.
TEST_F(DralvenCarScreenBusTest, TheCarMutesAddsACallSendsACallerToVoicemailAndDeclinesWithAText) {
  const std::string root = bus_.deviceRoot();
  const std::string script = root + "/car.txt", out = root + "/buttons.out", pidFile = root + "/buttons.pid";
  std::ofstream(script) << "carawait id:car.incall.DeclineWithMessage 60\ncartap id:car.incall.Answer\ncarawait text:Connected 60\n"
                           "cartap id:car.incall.Mute\nawaitfile "
                        << root << "/muted 60\ncarawait id:car.incall.SendToVoicemail 60\ncartap id:car.incall.SendToVoicemail\n"
                                   "carawait id:car.incall.AddCall 60\ncartap id:car.incall.AddCall\ncarawait id:car.keypad.call 20\n"
                                   "cartap id:car.keypad.key.2\ncartap id:car.keypad.key.0\ncartap id:car.keypad.key.1\n"
                                   "cartap id:car.keypad.key.5\ncartap id:car.keypad.key.5\ncartap id:car.keypad.key.5\n"
                                   "cartap id:car.keypad.key.0\ncartap id:car.keypad.key.1\ncartap id:car.keypad.key.8\n"
                                   "cartap id:car.keypad.key.8\ncartap id:car.keypad.call\n"
                                   "carawait id:car.incall.call.2015550188.active 60\ncarawait id:car.incall.Merge 30\n"
                                   "carkey red\ncarawait id:car.incall.Hold 30\ncarkey red\n"
                                   "carawait text:Favorites 30\nawaitfile "
                        << root << "/ringing 60\ncarawait id:car.incall.DeclineWithMessage 60\n"
                                   "cartap id:car.incall.DeclineWithMessage\ncarawait text:Favorites 30\n";
  const auto program = startCarScreen(root, script, out, pidFile);
  ASSERT_TRUE(program);
  ASSERT_TRUE(waitFor([&] { return ctl("status").find("registered the phone") != std::string::npos; }, 60)) << readFile(out);
  ASSERT_EQ(ctl("incoming 2015550144").rfind("ok", 0), 0u);
  // The ringing call offers a text; answered, Mute lights only once telephonyd reports it.
  ASSERT_TRUE(waitFor([&] { return readFile(out).find("buttons: End, Mute (on), Keypad, Add Call") != std::string::npos; }, 60))
      << readFile(out);
  const std::string shown = readFile(out);
  EXPECT_NE(shown.find("buttons: Decline, Message, Answer"), std::string::npos) << shown;
  EXPECT_LT(shown.find("in-call Mute: done"), shown.find("buttons: End, Mute (on), Keypad, Add Call")) << shown;
  auto center = platform::telephony::TUCallCenter::create();
  bool muted = false;
  ASSERT_TRUE(waitFor([&] {
    std::atomic<int> answered{0};
    center->currentCalls([&](platform::Result<std::vector<platform::Dictionary>> calls) {
      muted = calls.ok() && !calls->empty() && calls->front().get("muted").boolValue();
      answered = 1;
    });
    return waitFor([&] { return answered.load() == 1; }, 10) && muted;
  }, 30));
  // A second caller while the first talks: sent to voicemail.
  std::ofstream(root + "/muted") << "";
  ASSERT_EQ(ctl("incoming 2015550162").rfind("ok", 0), 0u);
  ASSERT_TRUE(waitFor([&] { return ctl("status").find("2015550162 sent to voicemail") != std::string::npos; }, 60))
      << ctl("status") << readFile(out);
  EXPECT_NE(readFile(out).find("buttons: End & Answer, Voicemail, Hold & Answer"), std::string::npos) << readFile(out);
  // Add Call: the car's keypad places another call, the first is held; then both end.
  ASSERT_TRUE(waitFor([&] { return readFile(out).find("carawait text:Favorites -> ok") != std::string::npos; }, 90)) << readFile(out);
  const std::string two = readFile(out);
  EXPECT_NE(two.find("buttons: End, Mute (on), Keypad, Merge, Swap"), std::string::npos) << two;
  EXPECT_NE(ctl("status").find("dial 2015550188"), std::string::npos) << ctl("status");
  // A later caller, alone: declined with the car's text.
  std::ofstream(root + "/ringing") << "";
  ASSERT_EQ(ctl("incoming 2015550177").rfind("ok", 0), 0u);
  ASSERT_TRUE(waitFor([&] { return readFile(out).find("exit=") != std::string::npos; }, 90)) << readFile(out);
  const std::string all = readFile(out);
  EXPECT_NE(all.find("exit=0"), std::string::npos) << all;
  const std::string seen = ctl("status");
  EXPECT_NE(seen.find("decline 2015550177 with the message \"Can't talk right now, I'm driving. I'll call you back.\""), std::string::npos)
      << seen;
  EXPECT_EQ(ctl("calls"), "ok\n");
  // The mute went with the last call: a new call starts unmuted.
  EXPECT_EQ(all.find("buttons: End, Mute (on)", all.find("carawait text:Favorites -> ok")), std::string::npos) << all;
}

TEST_F(DralvenCarScreenBusTest, ACarCallThatFailsStaysShownUntilCallBackPlacesItAgain) {
  ctl("failed");
  const std::string root = bus_.deviceRoot();
  const std::string script = root + "/car.txt";
  std::ofstream(script) << "cartap text:Keypad\ncarkey 2\ncarkey 0\ncarkey 1\ncarkey 5\ncarkey 5\ncarkey 5\ncarkey 0\ncarkey 1\n"
                           "carkey 4\ncarkey 7\ncarkey green\ncarawait id:car.incall.CallBack 60\nawaitfile "
                        << root << "/answering 30\ncartap id:car.incall.CallBack\ncarawait text:Connected 60\ncarkey red\n"
                           "carawait text:Favorites 30\n";
  std::thread answering([&] {
    // The network answers again once the failure is on the car.
    waitFor([&] { return ctl("status").find("dial 2015550147 -> failed") != std::string::npos; }, 60);
    ctl("normal");
    std::ofstream(root + "/answering") << "";
  });
  const std::string shown = run("'" + std::string(DRALVEN_APP_PATH) + "' '" + root + "' --car-screen 800x480 --script '" + script +
                                "' 2>/dev/null; echo exit=$?");
  answering.join();
  EXPECT_NE(shown.find("exit=0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("car: in-call rows: (201) 555-0147 Call Failed | buttons: Call Back, Cancel"), std::string::npos) << shown;
  EXPECT_NE(shown.find("car: in-call Call Back placed"), std::string::npos) << shown;
  const std::string seen = ctl("status");
  EXPECT_EQ(count(seen, "dial 2015550147 -> failed"), 1u) << seen;
  EXPECT_EQ(count(seen, "dial 2015550147 -> answered"), 1u) << seen;
}

TEST_F(DralvenCarScreenBusTest, ACarConnectedAfterLaunchDialsItsKeypadRecentsAndFavoritesThroughTelephonyd) {
  {
    platform::contacts::TPFavoritesController favorites;
    platform::contacts::TPFavoritesEntry e;
    e.name = "Ilse Varrow";
    e.value = "(201) 555-0188";
    e.actionType = "video";
    ASSERT_TRUE(favorites.addEntry(e).ok());
  }
  {
    // Two missed calls an hour ago, one of them a video call, which the car never lists.
    auto store = platform::telephony::CHCallHistoryStore::open(platform::files::devicePath(platform::telephony::kCHCallHistoryPath));
    ASSERT_TRUE(store.ok());
    for (const auto& [id, caller, provider] :
         {std::tuple{"missed-audio", "2015550171", platform::telephony::kTUTelephonyProviderIdentifier},
          std::tuple{"missed-video", "2015550172", "com.orvek.video"}}) {
      platform::telephony::CHRecentCall call;
      call.uniqueID = id;
      call.callerID = caller;
      call.provider = provider;
      call.date = static_cast<double>(std::time(nullptr)) - 3600;
      call.status = platform::telephony::CHCallStatus::Missed;
      call.originated = false;
      call.read = false;
      ASSERT_TRUE((*store)->addCall(call).ok());
    }
  }
  const std::string root = bus_.deviceRoot();
  const std::string script = root + "/car.txt";
  // No car at the launch; it comes with the first step. Its keypad takes the car's digits and
  // touches, and while the car moves only the car's keys and the menu's bar; the in-call
  // keypad sends tones, and while the car moves only its END answers a touch.
  std::ofstream(script) << "carconnect 800x480\ncarawait text:Favorites 20\ncartap text:Keypad\n"
                           "carkey 2\ncarkey 0\ncarkey 1\ncartap id:car.keypad.key.5\ncartap id:car.keypad.key.5\n"
                           "cartap id:car.keypad.key.5\ncarkey 0\ncarkey 1\n"
                           "limitedui on thread\ncarawait id:car.keypad.limited 10\ncartap id:car.keypad.key.9\ncarkey 3\n"
                           "cartap text:Favorites\ncartap text:Keypad\nlimitedui off\ncarkey 3\ncarkey green\nawaitcall 60\n"
                           "carawait text:Connected 30\ncartap id:car.incall.Keypad\ncarawait id:car.incallkeypad.key.4 10\ncartap id:car.incallkeypad.key.4\n"
                           "cartap id:car.incallkeypad.key.2\ncarawait text:42 10\n"
                           "limitedui on thread\ncarawait id:car.incallkeypad.limited 10\ncartap id:car.incallkeypad.key.9\n"
                           "cartap id:car.incallkeypad.end\ncarawait text:Favorites 30\nlimitedui off\n"
                           // Recents: the keypad's call is the newest row, where the knob rests.
                           "cartap text:Recents\ncarawait \"text:(201) 555-0133\" 30\ncarawait \"text:(201) 555-0171\" 10\ncardump\n"
                           "knob turn -100\ncarkey green\nawaitcall 60\n"
                           "carawait text:Connected 30\ncarkey red\ncarawait text:Favorites 30\n"
                           "cartap text:Favorites\ncartap id:car.favorites.row.0\nawaitcall 60\ncarawait text:Connected 30\n"
                           "carkey red\ncarawait text:Favorites 30\n"
                           "cardisconnect\ncarconnect 800x480\ncarawait text:Favorites 20\n";
  const std::string shown =
      run("'" + std::string(DRALVEN_APP_PATH) + "' '" + root + "' --script '" + script + "' 2>/dev/null; echo exit=$?");
  EXPECT_NE(shown.find("exit=0"), std::string::npos) << shown;
  // The window comes with the connect notice: within the step that connects, the first one.
  const auto window = shown.find("car: window 1 on the car screen, menu of 5 items");
  ASSERT_NE(window, std::string::npos) << shown;
  EXPECT_LT(window, shown.find("step 1: carconnect -> a window shows")) << shown;
  EXPECT_EQ(shown.find("step "), shown.find("step 1: carconnect -> a window shows")) << shown;
  // The touched 9 under the cover typed nothing; the car's 3 did.
  EXPECT_NE(shown.find("car: keypad calls the 10 digits shown: (201) 555-0133"), std::string::npos) << shown;
  EXPECT_NE(shown.find("car: in-call keypad limited while the car moves"), std::string::npos) << shown;
  EXPECT_NE(shown.find("car: in-call END ended the call"), std::string::npos) << shown;
  EXPECT_NE(shown.find("car: recents calls back (201) 555-0133"), std::string::npos) << shown;
  // Audio calls only, two rows, under the badge of the one missed audio call (the phone's own
  // tab counts the video call too).
  EXPECT_NE(shown.find("#car.recents.row.1"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("#car.recents.row.2"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("555-0172"), std::string::npos) << shown;
  EXPECT_NE(shown.find("UITabBarButton (160,0,160,49) \"Recents\" [selected badge=1]"), std::string::npos) << shown;
  EXPECT_NE(shown.find("car: favorite calls Ilse Varrow (a video favorite, as audio)"), std::string::npos) << shown;
  const auto dropped = shown.find("car: window dropped with its screen");
  ASSERT_NE(dropped, std::string::npos) << shown;
  EXPECT_NE(shown.find("car: window 2 on the car screen, menu of 5 items", dropped), std::string::npos) << shown;
  const std::string seen = ctl("status");
  EXPECT_EQ(count(seen, "dial 2015550133 -> answered"), 2u) << seen;  // the keypad's, then the recents row's
  EXPECT_EQ(count(seen, "dial 2015550188 -> answered"), 1u) << seen;
  EXPECT_EQ(count(seen, "by the phone"), 3u) << seen;
  // The tones the network heard: the two touched before the car moved, never the covered 9.
  std::string tones;
  std::istringstream lines(seen);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("tones ", 0) == 0) tones += line.back();
  EXPECT_EQ(tones, "42") << seen;
  // The carrier hides voicemail: the next start's car menu has no item for it.
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(platform::telephony::kTPHidesVisualVoicemailKey, platform::Value(true),
                                   platform::telephony::kCTSettingsDomain)
                  .ok());
  std::ofstream(script) << "carawait text:Favorites 20\n";
  const std::string hidden = run("'" + std::string(DRALVEN_APP_PATH) + "' '" + root + "' --car-screen 800x480 --script '" + script +
                                 "' 2>/dev/null; echo exit=$?");
  EXPECT_NE(hidden.find("car: window 1 on the car screen, menu of 4 items"), std::string::npos) << hidden;
  EXPECT_NE(hidden.find("exit=0"), std::string::npos) << hidden;
}

TEST_F(DralvenCarScreenBusTest, HostileCarInputLeavesThePhonesScreensAsTheyWereAndTheProgramServing) {
  const std::string root = bus_.deviceRoot();
  const std::string script = root + "/car.txt";
  std::ofstream(script) << "carawait text:Favorites 20\ncartap text:Keypad\ndump\n"
                           "openlink vmshow:\nopenlink vmshow:12x\nopenlink vmshow:-5\nopenlink vmshow:99999999999999999999999\n"
                           "carkey 0:32\ncarkey 12:32\ncarkey 255:176\ncarkey 11:153\ncarflood 10000\n"
                           "limitedui on thread\nlimitedui off thread\ncarflood 10000 disconnect\ndump\n"
                           // The program serves on: the phone's keypad dials, a car comes again and
                           // shows the call that is up, though its notices came while no car was
                           // attached; the car ends it and is back at its menu.
                           "tap id:key.2\ntap id:key.0\ntap id:key.1\ntap id:key.5\ntap id:key.5\ntap id:key.5\n"
                           "tap id:key.0\ntap id:key.1\ntap id:key.6\ntap id:key.6\ntap id:call\nawaitcall 60\n"
                           "carconnect 800x480\ncarawait id:car.incall.call.2015550166.active 20\n"
                           "carkey red\ncarawait text:Favorites 20\n";
  const std::string shown = run("'" + std::string(DRALVEN_APP_PATH) + "' '" + root + "' --car-screen 800x480 --script '" + script +
                                "' 2>/dev/null; echo exit=$?");
  EXPECT_NE(shown.find("exit=0"), std::string::npos) << shown;
  // The phone's screen, as the two dumps show it, before and after.
  auto dumpAfter = [&](const std::string& step) {
    const auto at = shown.find(step);
    if (at == std::string::npos) return std::string();
    const auto end = shown.find("\n\n", at + step.size());
    return shown.substr(at + step.size(), end == std::string::npos ? std::string::npos : end - at - step.size());
  };
  const std::string before = dumpAfter("step 3: dump -> ok"), after = dumpAfter("step 16: dump -> ok");
  ASSERT_FALSE(before.empty()) << shown;
  EXPECT_EQ(after, before);
  EXPECT_GE(count(shown, "car: voicemail link refused"), 4u) << shown;
  EXPECT_NE(shown.find("carflood -> 10000 keys sent, the car gone before they arrive"), std::string::npos) << shown;
  EXPECT_NE(shown.find("car: window dropped with its screen"), std::string::npos) << shown;
  EXPECT_NE(shown.find("car: window 2 on the car screen"), std::string::npos) << shown;
  EXPECT_EQ(count(ctl("status"), "dial 2015550166 -> answered"), 1u) << ctl("status");
}

TEST_F(DralvenCarScreenBusTest, ACarPlaysAMessageThroughTheSharedPlayerGoesBackAndCallsItsSender) {
  const std::string root = bus_.deviceRoot();
  const std::string script = root + "/car.txt", out = root + "/player.out";
  // A message of 40 s: 20 s in, 15 s back to 5 s, then 28 s more, past three quarters.
  std::ofstream(script) << "awaitfile " << root << "/left 60\nawaitvoicemail 1 60\ncartap text:Voicemail\n"
                           "carawait id:car.voicemail.row.0 30\ncartap id:car.voicemail.row.0\ncarawait id:car.player.name 10\n"
                           "wait 20\ncartap id:car.player.rewind\nwait 28\nheard\ncartap id:car.player.callback\nawaitcall 60\n"
                           "carawait text:Connected 30\ncarkey red\ncarawait id:car.player.name 30\n";
  const std::string start = "(\"" + std::string(DRALVEN_APP_PATH) + "\" \"" + root + "\" --car-screen 800x480 --script \"" + script +
                            "\" >'" + out + "' 2>'" + out + ".err'; echo exit=$? >>'" + out + "') &";
  ASSERT_EQ(std::system(start.c_str()), 0);
  ASSERT_TRUE(waitFor([&] { return ctl("status").find("registered the phone") != std::string::npos; }, 60)) << ctl("status");
  ASSERT_EQ(ctl("leave-message 2015550123 40 about the harbour").rfind("ok", 0), 0u);
  std::ofstream(root + "/left") << "";
  ASSERT_TRUE(waitFor([&] { return readFile(out).find("exit=") != std::string::npos; }, 120)) << readFile(out);
  const std::string shown = readFile(out);
  ASSERT_NE(shown.find("exit=0"), std::string::npos) << shown << readFile(out + ".err");
  EXPECT_NE(shown.find("car: player plays the message of"), std::string::npos) << shown;
  EXPECT_NE(shown.find("car: player goes 15 s back, from 0:20 to 0:05"), std::string::npos) << shown;
  EXPECT_NE(shown.find("car: player marked the message read"), std::string::npos) << shown;
  EXPECT_NE(shown.find("car: player calls back the sender"), std::string::npos) << shown;
  // The shared player wrote what it played into the sound stand-in.
  const auto heardAt = shown.find("voicemail: heard ");
  ASSERT_NE(heardAt, std::string::npos) << shown;
  const std::string heard = shown.substr(heardAt + 17, shown.find('\n', heardAt) - heardAt - 17);
  ASSERT_FALSE(heard.empty()) << shown;
  std::error_code error;
  EXPECT_GT(std::filesystem::file_size(heard, error), 0u) << heard;
  const std::string seen = ctl("status");
  EXPECT_EQ(count(seen, "dial 2015550123 -> answered"), 1u) << seen;
  // The read mark went through cubrand to the carrier's mailbox.
  EXPECT_TRUE(waitFor([&] { return ctl("mailbox").find(" read inbox") != std::string::npos; }, 30)) << ctl("mailbox");
}

}  // namespace dralven_car_screen_bus_test
