// Dralven's voicemail tab against cubrand, telephonyd and carrier-sim on a private bus:
// messages the network leaves reach the tab as cubrand pushes them, a row plays and is
// marked read once, its trash reaches the store and carrier-sim, and the greeting is saved,
// waited for when cubrand does not answer, and reset.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/voicemail/PHAudioDeviceController.h"
#include "apps/Dralven/voicemail/PHVoicemailGreetingViewController.h"
#include "platform/camera/Capture.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/telephony/VMVoicemailStore.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/UISegmentedControl.h"
#include "platform/ui/testing/Driver.h"

using namespace dralven;
namespace ui = platform::ui;
namespace tel = platform::telephony;

namespace {

std::string run(const std::string& command) { return platform::testing::commandOutput(command); }

std::string ctl(const std::string& verbs) { return run(std::string("'") + CARRIER_SIM_PATH + "' ctl " + verbs + " 2>&1"); }

}  // namespace

TEST(DralvenVoicemailBusTest, MessagesFromTheNetworkArePlayedTrashedAndTheGreetingIsSavedAndReset) {
  platform::ipc::testing::PrivateBus bus;
  ASSERT_TRUE(bus.start().ok());
  {
    platform::testing::ChildProcess carrier, daemon, cubrand;
    ASSERT_TRUE(carrier.start({CARRIER_SIM_PATH, "--configure"}));
    ASSERT_TRUE(daemon.start({TELEPHONYD_PATH}));
    ASSERT_TRUE(cubrand.start({CUBRAND_PATH}));
    ui::testing::AppDriver d;
    ::setenv("DEVICE_ROOT", bus.deviceRoot().c_str(), 1);
    platform::camera::AudioCaptureDevice::setDefaultAudioDevice(
        std::make_shared<platform::camera::AudioCaptureDevice>(std::make_shared<platform::camera::ToneAudioSource>(330, -1, 16000)));
    DralvenApplication::registerClass();
    d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
    auto& tabs = *DralvenApplication::shared()->rootViewController()->baseViewController();
    auto until = [&](const std::function<bool()>& done) {
      for (int i = 0; i < 400; ++i) {
        d.advance(0.1);
        d.runUntilIdle();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      return false;
    };
    ASSERT_TRUE(until([&] { return ctl("status").find("registered the phone") != std::string::npos; }));
    ASSERT_EQ(ctl("leave-message 2015550123 6 see you at the pier").rfind("ok", 0), 0u);
    ASSERT_EQ(ctl("leave-message 2015550188 2").rfind("ok", 0), 0u);
    ASSERT_TRUE(tabs.switchToTab(PHVoicemailNavigationController::kTabViewType));
    d.finishTransitions();
    auto voicemail = tabs.voicemail();
    auto& inbox = *voicemail->inbox();
    ASSERT_TRUE(until([&] { return inbox.voicemails().size() == 2; }));
    EXPECT_TRUE(until([&] { return voicemail->tabBarItem().badgeValue() == std::optional<std::string>("2"); }));

    // The older message, Tamsin's: it plays on the speaker at once and is marked read once.
    PHAudioDeviceController::sharedAudioDeviceController().pickSpeakerRoute();
    inbox.expandRow(1, false);
    ASSERT_EQ(inbox.selectedVoicemail()->senderDestinationID, "2015550123");
    const std::int64_t id = inbox.selectedVoicemail()->identifier;
    d.advance(0.01);
    EXPECT_TRUE(voicemail->player()->isPlaying());
    for (int i = 0; i < 40; ++i) d.advance(0.1);
    auto store = [&] { return tel::VMVoicemailStore::open(bus.deviceRoot() + std::string(tel::kVMVoicemailFolder)); };
    auto flagsOf = [&](std::int64_t which) {
      auto s = store();
      auto all = s.ok() ? (*s)->messages() : platform::Result<std::vector<tel::VMVoicemail>>(s.error());
      if (all.ok())
        for (const auto& m : *all)
          if (m.identifier == which) return m.flags;
      return std::int64_t{-1};
    };
    ASSERT_TRUE(until([&] { return flagsOf(id) == tel::kVMFlagRead; }));
    EXPECT_TRUE(until([&] { return voicemail->tabBarItem().badgeValue() == std::optional<std::string>("1"); }));
    ASSERT_TRUE(d.tap("id:voicemail.trash"));
    ASSERT_TRUE(until([&] { return flagsOf(id) == (tel::kVMFlagRead | tel::kVMFlagTrashed); }));
    ASSERT_TRUE(until([&] { return ctl("mailbox").find("read trash") != std::string::npos; }));
    ASSERT_TRUE(until([&] { return inbox.voicemails().size() == 1; }));

    // The greeting: recorded, then saved while cubrand does not answer: the screen waits
    // out its time-out, says so and saves once more when asked; nothing was sent twice.
    auto screen = voicemail->showGreeting();
    d.finishTransitions();
    ASSERT_TRUE(until([&] { return d.find("text:Default greeting") != nullptr; }));
    auto* kind = d.findAs<ui::UISegmentedControl>("id:greeting.kind");
    ASSERT_TRUE(kind);
    kind->setSelectedSegmentIndex(1);
    kind->sendActionsForControlEvents(ui::UIControlEventValueChanged);
    screen->startRecording();
    d.advance(2);
    screen->stopRecording();
    ASSERT_FALSE(screen->recordingFile().empty());
    ::kill(cubrand.pid(), SIGSTOP);
    screen->save();
    EXPECT_TRUE(screen->isSaving());
    d.advance(PHVoicemailGreetingViewController::kSaveTimeout + 0.1);
    d.runUntilIdle();
    d.finishTransitions();
    EXPECT_FALSE(screen->isSaving());
    ASSERT_FALSE(d.alerts().empty());
    EXPECT_EQ(d.alerts().back().title, std::optional<std::string>("Voicemail Error"));
    ::kill(cubrand.pid(), SIGCONT);
    // The late answer is only heard: the first save was stored all the same.
    ASSERT_TRUE(until([&] { return PHVoicemailGreetingViewController::pendingSaves() == 0; }));
    ASSERT_TRUE(until([&] { return ctl("greeting").rfind("ok custom", 0) == 0; })) << ctl("greeting");
    EXPECT_EQ(voicemail->topViewController(), screen.get());
    // Default resets it.
    kind->setSelectedSegmentIndex(0);
    kind->sendActionsForControlEvents(ui::UIControlEventValueChanged);
    d.runUntilIdle();
    screen->save();
    ASSERT_TRUE(until([&] { return ctl("greeting").rfind("ok default", 0) == 0; })) << ctl("greeting");
    ASSERT_TRUE(until([&] { return voicemail->topViewController() == voicemail->inbox().get(); }));
    carrier.stop();
    daemon.stop();
    cubrand.stop();
  }
}
