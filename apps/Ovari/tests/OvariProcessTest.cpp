// Ovari as its own process: killed with SIGKILL at any moment while it keeps writing its
// restoration archive, it leaves an archive that reads whole, of version 2, naming one of
// the passes it put in front, and the next launch restores that pass.
// It opens on the library's passes and its "cartulo" routes open theirs; it asks for the
// location permission once, and takes the side button only with the face camera.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "apps/Ovari/shell/OVRAppDelegate.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/device/DeviceProperties.h"
#include "platform/passes/ZQBPassLibrary.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/UIStateRestoration.h"

namespace ovari {
namespace {

namespace fs = std::filesystem;
namespace pp = platform::passes;

// Ovari run to the end of a script on the device root, and what it printed.
std::string runOvari(const platform::testing::TemporaryDeviceRoot& root, const fs::path& script) {
  return platform::testing::commandOutput("env -u DBUS_SESSION_BUS_ADDRESS '" + std::string(OVARI_PATH) + "' '" + root.path().string() +
                                          "' --script '" + script.string() + "' 2>/dev/null");
}

// A script written under the device root.
fs::path writeScript(const std::string& name, const std::string& text) {
  const fs::path script = platform::files::devicePath("/tmp/" + name);
  fs::create_directories(script.parent_path());
  std::ofstream(script) << text;
  return script;
}

TEST(OvariProcessTest, AKillMidRestorationWriteLeavesVersionTwoWhole) {
  platform::testing::TemporaryDeviceRoot root;
  pp::ZQBPassLibrary library;
  for (const char* id : {"board-1", "board-2"})
    ASSERT_TRUE(library.addPass(*pp::ZQBPass::make(id, "pass.example.board", id, pp::ZQBPassStyle::BoardingPass, id)).ok());
  const fs::path script = platform::files::devicePath("/tmp/flip.txt");
  fs::create_directories(script.parent_path());
  {
    std::ofstream out(script);
    out << "await id:card-stack-loaded\n";
    for (int i = 0; i < 200; ++i)
      out << "url cartulo://view-pass/board-" << (i % 2 + 1) << "\nbackground\nforeground\n";
  }
  const fs::path archive = platform::files::devicePath(kOVRSavedStatePath);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::execl(OVARI_PATH, OVARI_PATH, root.path().c_str(), "--script", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Staggered, so that the kill lands at different points of the writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(400 + 97 * round));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!fs::exists(archive)) continue;  // killed before its first write
    auto coder = platform::ui::UIStateRestorationCoder::read(archive);
    ASSERT_TRUE(coder.ok()) << coder.error().description();
    EXPECT_TRUE(OVRAppDelegate::shouldRestoreApplicationState(*coder));
    const std::string front = coder->decodeObject(kOVRFrontPassKey).stringValue();
    EXPECT_TRUE(front == "board-1" || front == "board-2") << front;
  }
  ASSERT_TRUE(fs::exists(archive)) << "no round wrote its archive";
  const std::string front =
      platform::ui::UIStateRestorationCoder::read(archive)->decodeObject(kOVRFrontPassKey).stringValue();
  {
    std::ofstream out(script);
    out << "await id:card-stack-loaded\nawait \"text:pass: " << front << "\"\n";
  }
  const std::string relaunched = runOvari(root, script);
  EXPECT_NE(relaunched.find("ovari: restored the pass " + front + " in front"), std::string::npos) << relaunched;
}

// Opened, Ovari shows the library's passes; a route to one of them puts it in front, and a
// route it does not know, or to a pass it lacks, leaves the front pass where it was.
TEST(OvariProcessTest, OpensOnThePassesAndARouteOpensItsPass) {
  platform::testing::TemporaryDeviceRoot root;
  pp::ZQBPassLibrary library;
  for (const char* id : {"ferry-1", "gig-2", "museum-3"})
    ASSERT_TRUE(library.addPass(*pp::ZQBPass::make(id, "pass.example.ticket", id, pp::ZQBPassStyle::EventTicket, id)).ok());
  const fs::path script = writeScript("routes.txt",
                                      "await id:card-stack-loaded\n"
                                      "url cartulo://view-pass/gig-2\nawait \"text:pass: gig-2\"\n"
                                      "url cartulo://juggle/ferry-1\nexpect \"text:pass: gig-2\"\n"
                                      "url cartulo://view-pass/nowhere-9\nexpect \"text:pass: gig-2\"\n");
  const std::string out = runOvari(root, script);
  EXPECT_NE(out.find("ovari: shows 3 passes"), std::string::npos) << out;
  EXPECT_NE(out.find("ovari: opened cartulo://view-pass/gig-2 -> pass gig-2"), std::string::npos) << out;
  EXPECT_NE(out.find("ovari: didn't understand URL cartulo://juggle/ferry-1"), std::string::npos) << out;
  EXPECT_NE(out.find("ovari: opened cartulo://view-pass/nowhere-9 -> no such pass"), std::string::npos) << out;
  // Every step ran, the last of them too: the front pass held through both bad routes.
  EXPECT_NE(out.find("step 7: expect text:pass: gig-2 -> ok"), std::string::npos) << out;
  EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
}

// The first launch on a phone asks for the pass framework's location permission; once it
// is answered, later launches ask nothing.
TEST(OvariProcessTest, OnlyTheFirstLaunchAsksForTheLocationPermission) {
  platform::testing::TemporaryDeviceRoot root;
  const fs::path script = writeScript("open.txt", "await id:card-stack-loaded\nidle\n");
  auto run = [&] { return runOvari(root, script); };
  const std::string asked = std::string("ovari: asks for location when in use for ") + kOVRPassCoreBundleIdentifier;
  const std::string first = run();
  EXPECT_NE(first.find(asked), std::string::npos) << first;
  const std::string second = run();
  EXPECT_NE(second.find("step 1: await id:card-stack-loaded -> ok"), std::string::npos) << second;
  EXPECT_EQ(second.find(asked), std::string::npos) << second;
}

// On a phone with the face-recognition camera the running Ovari holds the wallet pre-arm
// suppression and takes the side button's double press; without it the press is the system's.
TEST(OvariProcessTest, TheSideButtonsDoublePressIsOvarisOnlyWithTheFaceCamera) {
  platform::testing::TemporaryDeviceRoot root;
  const fs::path script = writeScript("press.txt", "await id:card-stack-loaded\nwait 1\nidle\nsidebutton\n");
  auto run = [&] { return runOvari(root, script); };
  const std::string plain = run();
  EXPECT_NE(plain.find("sidebutton: the double press was the system's"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("pre-arm"), std::string::npos) << plain;
  ASSERT_TRUE(platform::device::setBoolAnswer(platform::device::kPropertyFaceRecognitionCamera, true).ok());
  const std::string face = run();
  EXPECT_NE(face.find("ovari: holds the wallet pre-arm suppression"), std::string::npos) << face;
  EXPECT_NE(face.find("sidebutton: Ovari took the double press"), std::string::npos) << face;
}

}  // namespace
}  // namespace ovari
