// The Dralven program with a car screen, against telephonyd and carrier-sim on a private bus:
// killed with -9 while the car's dial is on its way (telephonyd has it, the application has
// no answer yet), it shows the car's window at once at its next start, and the network saw
// the call once: nothing is dialled again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"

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
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(DralvenCarScreenBusTest, AKillMidDialFromTheCarPlacesTheCallOnceAndTheNextStartShowsTheCarAtOnce) {
  platform::ipc::testing::PrivateBus bus;
  ASSERT_TRUE(bus.start().ok());
  platform::testing::ChildProcess carrier;
  ASSERT_TRUE(carrier.start({CARRIER_SIM_PATH, "--configure"}));
  ctl("end-after 0");
  const std::string root = bus.deviceRoot();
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
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(count(ctl("status"), "dial 2015550199"), 1u) << ctl("status");
}

TEST(DralvenCarScreenBusTest, ASecondCallerIsAnsweredSwappedMergedAndEndedFromTheCar) {
  platform::ipc::testing::PrivateBus bus;
  ASSERT_TRUE(bus.start().ok());
  platform::testing::ChildProcess carrier;
  ASSERT_TRUE(carrier.start({CARRIER_SIM_PATH, "--configure"}));
  ctl("end-after 0");
  const std::string root = bus.deviceRoot();
  const std::string script = root + "/car.txt", out = root + "/calls.out";
  std::ofstream(script) << "cartap text:Keypad\ncarkey 2\ncarkey 0\ncarkey 1\ncarkey 5\ncarkey 5\ncarkey 5\ncarkey 0\ncarkey 1\n"
                           "carkey 4\ncarkey 4\ncarkey green\ncarawait text:Connected 60\n"
                           "carawait id:car.incall.HoldAndAnswer 60\ncartap id:car.incall.HoldAndAnswer\n"
                           "carawait id:car.incall.call.2015550162.active 30\ncartap id:car.incall.Swap\n"
                           "carawait id:car.incall.call.2015550144.active 30\ncartap id:car.incall.Merge\n"
                           "carawait id:car.incall.conference 30\n"
                           "carawait id:car.incall.call.2015550144.active 60\ncarkey red\ncarawait text:Favorites 30\n";
  const std::string pidFile = root + "/calls.pid";
  const std::string start = "(sh -c 'echo $$ > \"" + pidFile + "\"; exec \"" + DRALVEN_APP_PATH + "\" \"" + root +
                            "\" --car-screen 800x480 --script \"" + script + "\"' >'" + out + "' 2>/dev/null; echo exit=$? >>'" + out +
                            "') &";
  ASSERT_EQ(std::system(start.c_str()), 0);
  // Whatever fails below, the program does not outlive the case.
  struct Reaper {
    std::string pidFile, out;
    ~Reaper() {
      const pid_t pid = static_cast<pid_t>(std::atol(readFile(pidFile).c_str()));
      if (pid > 0 && readFile(out).find("exit=") == std::string::npos) ::kill(pid, SIGKILL);
    }
  } reaper{pidFile, out};
  ASSERT_TRUE(waitFor([&] { return ctl("calls").find("2015550144 active") != std::string::npos; }, 60)) << readFile(out);
  ASSERT_EQ(ctl("incoming 2015550162").rfind("ok", 0), 0u);
  // The other party hangs up once the car shows the conference.
  ASSERT_TRUE(waitFor([&] { return readFile(out).find("carawait id:car.incall.conference -> ok") != std::string::npos; }, 60))
      << readFile(out);
  EXPECT_EQ(ctl("calls"), "ok\n2015550144 active conference\n2015550162 active conference\n");
  ASSERT_EQ(ctl("end 2015550162").rfind("ok", 0), 0u);
  ASSERT_TRUE(waitFor([&] { return readFile(out).find("exit=") != std::string::npos; }, 60)) << readFile(out);
  const std::string shown = readFile(out);
  EXPECT_NE(shown.find("exit=0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("car: in-call rows: Conference of 2 calls"), std::string::npos) << shown;
  const std::string seen = ctl("status");
  std::size_t at = 0;
  // In this order: the first call held for the second, swapped back, both merged, the
  // second party gone, the first ended by the car's red key.
  for (const char* line : {"dial 2015550144 -> answered", "hold 2015550144", "answer 2015550162", "hold 2015550162",
                           "resume 2015550144", "merge 2015550144 + 2015550162 into a conference", "end 2015550162 by the network",
                           "by the phone"}) {
    const auto found = seen.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << seen;
    at = found;
  }
  EXPECT_EQ(count(seen, "by the phone"), 1u) << seen;
  EXPECT_EQ(ctl("calls"), "ok\n");
}

TEST(DralvenCarScreenBusTest, ACarCallThatFailsStaysShownUntilCallBackPlacesItAgain) {
  platform::ipc::testing::PrivateBus bus;
  ASSERT_TRUE(bus.start().ok());
  platform::testing::ChildProcess carrier;
  ASSERT_TRUE(carrier.start({CARRIER_SIM_PATH, "--configure"}));
  ctl("end-after 0");
  ctl("failed");
  const std::string root = bus.deviceRoot();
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
