// Dralven's voicemail tab against cubrand, telephonyd and carrier-sim on a private bus:
// messages the network leaves reach the tab as cubrand pushes them, a row plays and is
// marked read once, its trash reaches the store and carrier-sim, a transcript shows as its
// confidence allows and its rating reaches the store, and the greeting is saved,
// waited for when cubrand does not answer, and reset; and the program itself killed mid
// trash, mid greeting save and mid export.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/common/PHDevice.h"
#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/voicemail/PHAudioDeviceController.h"
#include "apps/Dralven/voicemail/PHAudioRoutingAlertController.h"
#include "apps/Dralven/voicemail/PHVoicemailGreetingViewController.h"
#include "apps/Dralven/tests/DralvenRun.h"
#include "apps/Dralven/voicemail/PHVoicemailListViewController.h"
#include "platform/base/Files.h"
#include "platform/device/DeviceProperties.h"
#include "platform/telephony/TUMetadataCache.h"
#include "platform/base/Sqlite.h"
#include "platform/base/UserDefaults.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/contacts/ContactStore.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"
#include "platform/contactsui/ContactsUI.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/camera/Capture.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/telephony/VMVoicemailStore.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/UISegmentedControl.h"
#include "platform/ui/testing/Driver.h"
#include "platform/base/testing/WaitUntil.h"

using namespace dralven;
namespace ui = platform::ui;
namespace tel = platform::telephony;

namespace {

std::string run(const std::string& command) { return platform::testing::commandOutput(command); }

std::string ctl(const std::string& verbs) { return run(std::string("'") + CARRIER_SIM_PATH + "' ctl " + verbs + " 2>&1"); }

}  // namespace

// The three processes on a private bus, and Dralven launched over them.
class DralvenVoicemailBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.start().ok());
    ASSERT_TRUE(carrier.start({CARRIER_SIM_PATH, "--configure"}));
    ASSERT_TRUE(daemon.start({TELEPHONYD_PATH}));
    ASSERT_TRUE(cubrand.start({CUBRAND_PATH}));
    d = std::make_unique<ui::testing::AppDriver>();
    ::setenv("DEVICE_ROOT", bus.deviceRoot().c_str(), 1);
    platform::camera::AudioCaptureDevice::setDefaultAudioDevice(
        std::make_shared<platform::camera::AudioCaptureDevice>(std::make_shared<platform::camera::ToneAudioSource>(330, -1, 16000)));
    DralvenApplication::registerClass();
    d->launch(kDralvenApplicationClass, kDralvenApplicationClass);
    ASSERT_TRUE(until([&] { return ctl("status").find("registered the phone") != std::string::npos; }));
  }
  void TearDown() override {
    d.reset();
    carrier.stop();
    daemon.stop();
    cubrand.stop();
  }
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
      d->advance(0.1);
      d->runUntilIdle();
      // The other processes' answers: taken as they come, for at most 25 ms of real time.
      if (d->clock().runUntil(done, 0.025)) return true;
    }
    return false;
  }
  PhoneTabBarController& tabs() { return *DralvenApplication::shared()->rootViewController()->baseViewController(); }
  platform::Result<std::vector<tel::VMVoicemail>> stored() {
    auto s = tel::VMVoicemailStore::open(bus.deviceRoot() + std::string(tel::kVMVoicemailFolder));
    return s.ok() ? (*s)->messages() : platform::Result<std::vector<tel::VMVoicemail>>(s.error());
  }

  platform::ipc::testing::PrivateBus bus;
  platform::testing::ChildProcess carrier, daemon, cubrand;
  std::unique_ptr<ui::testing::AppDriver> d;
};

TEST_F(DralvenVoicemailBusTest, MessagesFromTheNetworkArePlayedTrashedAndTheGreetingIsSavedAndReset) {
  {
    auto& d = *this->d;
    auto& tabs = this->tabs();
    ASSERT_EQ(ctl("leave-message 2015550123 6 see you at the pier").rfind("ok", 0), 0u);
    ASSERT_EQ(ctl("leave-message 2015550188 2").rfind("ok", 0), 0u);
    ASSERT_TRUE(tabs.switchToTab(PHVoicemailNavigationController::kTabViewType));
    d.finishTransitions();
    auto voicemail = tabs.voicemail();
    auto& inbox = *voicemail->inbox();
    ASSERT_TRUE(until([&] { return inbox.voicemails().size() == 2; }));
    EXPECT_TRUE(until([&] { return voicemail->tabBarItem().badgeValue() == std::optional<std::string>("2"); }));

    // The older message, Tamsin's: it plays on the speaker at once and is marked read once.
    DralvenApplication::audioDeviceController()->pickSpeakerRoute();
    inbox.expandRow(1, false);
    ASSERT_EQ(inbox.selectedVoicemail()->senderDestinationID, "2015550123");
    const std::int64_t id = inbox.selectedVoicemail()->identifier;
    d.advance(0.01);
    EXPECT_TRUE(voicemail->player()->isPlaying());
    // Playing, the screen stays awake: the device's record holds this process.
    auto holders = ui::UIApplication::idleTimerHolders();
    EXPECT_NE(std::find(holders.begin(), holders.end(), ::getpid()), holders.end());
    for (int i = 0; i < 40; ++i) d.advance(0.1);
    auto flagsOf = [&](std::int64_t which) {
      auto all = stored();
      if (all.ok())
        for (const auto& m : *all)
          if (m.identifier == which) return m.flags & tel::kVMServerFlags;  // the move the phone asked for aside
      return std::int64_t{-1};
    };
    ASSERT_TRUE(until([&] { return flagsOf(id) == tel::kVMFlagRead; }));
    EXPECT_TRUE(until([&] { return voicemail->tabBarItem().badgeValue() == std::optional<std::string>("1"); }));
    // A headset attached: the row's route button opens the route sheet, which picks it on
    // the open row; attached again with a car's audio, the same sheet lists it too.
    {
      auto& routes = *DralvenApplication::audioDeviceController();
      auto attach = [&](const char* names) {
        ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(kPHAudioRoutesBestGuessKey, platform::Value(std::string(names)), "com.orvek.Telephony").ok());
        routes.audioRouteInformationChanged();
        d.runUntilIdle();
      };
      attach("Headset");
      ASSERT_TRUE(d.tap("id:voicemail.audio"));
      d.finishTransitions();
      auto sheet = std::dynamic_pointer_cast<PHAudioRoutingAlertController>(inbox.presentedViewController());
      ASSERT_TRUE(sheet);
      EXPECT_EQ(sheet->actions().size(), 4u);
      attach("Headset,Car Audio");
      EXPECT_EQ(inbox.presentedViewController(), sheet);
      EXPECT_TRUE(d.find("label:Car Audio"));
      ASSERT_TRUE(d.pickAlertAction("Headset"));
      d.finishTransitions();
      EXPECT_EQ(routes.pickedRoute(), "Headset");
      EXPECT_FALSE(inbox.presentedViewController());
      attach("");
      ASSERT_TRUE(routes.pickSpeakerRoute());
    }
    ASSERT_TRUE(d.tap("id:voicemail.trash"));
    // The row closed, the message stops: the idle timer runs again.
    EXPECT_FALSE(voicemail->player()->isPlaying());
    holders = ui::UIApplication::idleTimerHolders();
    EXPECT_EQ(std::find(holders.begin(), holders.end(), ::getpid()), holders.end());
    ASSERT_TRUE(until([&] { return flagsOf(id) == (tel::kVMFlagRead | tel::kVMFlagTrashed); }));
    ASSERT_TRUE(until([&] { return ctl("mailbox").find("read trash") != std::string::npos; }));
    ASSERT_TRUE(until([&] { return inbox.voicemails().size() == 1; }));

    // The greeting: recorded from the default, played on the speaker, then saved while
    // cubrand does not answer: the screen waits out its time-out, says so and saves once
    // more when asked; nothing was sent twice.
    auto screen = voicemail->showGreeting();
    d.finishTransitions();
    ASSERT_TRUE(until([&] { return screen->greetingModel()->greetingState() == PHVoicemailGreetingStateDefault; }));
    EXPECT_EQ(screen->selectedGreetingType(), kVMVoicemailGreetingTypeDefault);
    EXPECT_EQ(screen->navigationItem().rightBarButtonItem(), screen->saveItem());
    EXPECT_FALSE(screen->saveItem()->isEnabled());
    ASSERT_TRUE(d.tap("id:greeting.custom"));
    ASSERT_TRUE(d.tap("id:greeting.record"));
    ASSERT_EQ(screen->greetingModel()->greetingState(), PHVoicemailGreetingStateRecording);
    EXPECT_EQ(d.find("id:greeting.record")->visibleText(), "Stop");
    d.advance(2.6);
    d.runUntilIdle();
    EXPECT_GT(screen->sliderCell()->progressView()->progress(), 0.f);
    ASSERT_TRUE(d.tap("id:greeting.record"));
    ASSERT_EQ(screen->greetingModel()->greetingState(), PHVoicemailGreetingStateCustom);
    ASSERT_TRUE(screen->greetingModel()->currentGreeting());
    EXPECT_EQ(screen->greetingModel()->currentGreeting()->duration, 3);  // 2.6 s, rounded
    EXPECT_EQ(screen->selectedGreetingType(), kVMVoicemailGreetingTypeCustom);
    EXPECT_TRUE(screen->saveItem()->isEnabled());
    d.runUntilIdle();
    ASSERT_TRUE(d.tap("id:greeting.play"));
    EXPECT_EQ(screen->greetingModel()->greetingState(), PHVoicemailGreetingStatePlaying);
    EXPECT_TRUE(voicemail->player()->isPlaying());
    EXPECT_EQ(voicemail->player()->url(), screen->greetingModel()->currentGreeting()->url);
    EXPECT_TRUE(DralvenApplication::audioDeviceController()->speakerRouteIsPicked());
    ASSERT_TRUE(until([&] { return screen->greetingModel()->greetingState() == PHVoicemailGreetingStateCustom; }));
    EXPECT_NEAR(screen->sliderCell()->timelineSlider()->elapsedTime(), 2.6, 0.15);
    ::kill(cubrand.pid(), SIGSTOP);
    d.runUntilIdle();
    screen->save();
    EXPECT_EQ(screen->greetingModel()->greetingState(), PHVoicemailGreetingStateSaving);
    d.advance(PHVoicemailGreetingModel::kSaveTimeout + 0.1);
    d.runUntilIdle();
    d.finishTransitions();
    EXPECT_EQ(screen->greetingModel()->greetingState(), PHVoicemailGreetingStateDefault);
    ASSERT_FALSE(d.alerts().empty());
    EXPECT_EQ(d.alerts().back().title, std::optional<std::string>("Voicemail Error"));
    EXPECT_TRUE(screen->saveItem()->isEnabled());  // the recording may be saved again
    ::kill(cubrand.pid(), SIGCONT);
    // The late answer is only heard: the first save was stored all the same.
    ASSERT_TRUE(until([&] { return PHVoicemailGreetingModel::pendingRequests() == 0; }));
    ASSERT_TRUE(until([&] { return ctl("greeting").rfind("ok custom", 0) == 0; })) << ctl("greeting");
    {
      unsigned long bytes = 0;
      double seconds = 0;
      ASSERT_EQ(std::sscanf(ctl("greeting").c_str(), "ok custom %lu %lf", &bytes, &seconds), 2) << ctl("greeting");
      EXPECT_NEAR(seconds, 2.6, 0.15);
    }
    EXPECT_EQ(voicemail->topViewController(), screen.get());
    ASSERT_TRUE(d.pickAlertAction("OK"));
    d.finishTransitions();
    ASSERT_TRUE(d.tap("id:greeting.cancel"));
    d.finishTransitions();
    ASSERT_EQ(voicemail->topViewController(), voicemail->inbox().get());
    screen.reset();

    // Opened again, the screen fetches the greeting cubrand now holds: Custom, its length
    // on the slider; Default then resets it.
    screen = voicemail->showGreeting();
    d.finishTransitions();
    ASSERT_TRUE(until([&] { return screen->greetingModel()->greetingState() == PHVoicemailGreetingStateCustom; }));
    ASSERT_TRUE(until([&] { return screen->sliderCell()->timelineSlider()->duration() > 0; }));
    EXPECT_NEAR(screen->sliderCell()->timelineSlider()->duration(), 2.6, 0.15);
    auto* custom = d.findAs<ui::UITableViewCell>("id:greeting.custom");
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->accessoryType, ui::UITableViewCellAccessoryType::Checkmark);
    EXPECT_TRUE(d.find("id:greeting.play")->isUserInteractionEnabled());
    EXPECT_FALSE(screen->saveItem()->isEnabled());  // nothing changed yet
    ASSERT_TRUE(d.tap("id:greeting.default"));
    d.runUntilIdle();
    EXPECT_EQ(screen->selectedGreetingType(), kVMVoicemailGreetingTypeDefault);
    EXPECT_TRUE(screen->saveItem()->isEnabled());
    const auto fetched = screen->greetingModel()->currentGreeting()->url;
    screen->save();
    ASSERT_TRUE(until([&] { return ctl("greeting").rfind("ok default", 0) == 0; })) << ctl("greeting");
    // The fetched copy goes with the reset, once cubrand answered.
    EXPECT_TRUE(until([&] { return !std::filesystem::exists(fetched); }));
    ASSERT_TRUE(until([&] { return voicemail->topViewController() == voicemail->inbox().get(); }));
  }
}

TEST_F(DralvenVoicemailBusTest, ATranscriptShowsAsItsConfidenceAllowsAndItsRatingReachesTheStore) {
  // A low-quality transcript with one word heard poorly and a segment past the text, and
  // one that is too poor to show.
  ASSERT_EQ(ctl("leave-message-scored 2015550123 3 0.55 meet ?Tarn at the quay +outside").rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("leave-message-scored 2015550188 2 0.2 mumble mumble").rfind("ok", 0), 0u);
  ASSERT_TRUE(tabs().switchToTab(PHVoicemailNavigationController::kTabViewType));
  d->finishTransitions();
  auto& inbox = *tabs().voicemail()->inbox();
  ASSERT_TRUE(until([&] { return inbox.voicemails().size() == 2; }));
  const auto texts = [&](long row) {
    inbox.expandRow(row, false);
    d->runUntilIdle();
    inbox.tableView().layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<DVVoicemailMessageTableViewCell>(inbox.tableView().cellForRowAtIndexPath({0, row}));
    EXPECT_TRUE(cell);
    return cell ? cell->transcriptView : nullptr;
  };
  auto poor = texts(0);
  ASSERT_TRUE(poor);
  EXPECT_EQ(poor->textLabel->text(), "Transcription not available");
  EXPECT_EQ(poor->titleLabel->text(), "");
  inbox.collapseExpandedRow(false);
  auto low = texts(1);
  ASSERT_TRUE(low);
  EXPECT_EQ(low->titleLabel->text(), "Transcription (Low Confidence)");
  EXPECT_EQ(low->textLabel->text(), "\u201cmeet \u2022\u2060\u2022\u2060\u2022\u2060\u2022 at the quay\u201d");
  const std::int64_t id = inbox.selectedVoicemail()->identifier;
  EXPECT_FALSE(inbox.selectedVoicemail()->transcriptionRated);
  EXPECT_FALSE(low->feedbackTextView->tapLink("mobile-phone-voicemail-transcription://positive"));
  EXPECT_EQ(low->feedbackTextView->text(), "Thank you for your feedback.");
  ASSERT_TRUE(until([&] {
    auto all = stored();
    if (!all.ok()) return false;
    for (const auto& m : *all)
      if (m.identifier == id) return m.transcriptionRated && m.transcriptConfidenceRating == 0 && m.transcriptSegments.size() == 6;
    return false;
  }));
  // The rated message comes back to the tab marked so, once its row is closed.
  inbox.collapseExpandedRow(false);
  EXPECT_TRUE(until([&] {
    for (const auto& m : inbox.voicemails())
      if (m.identifier == id) return m.transcriptionRated;
    return false;
  }));
  // A service that stops transcribing shows no transcript in an open row, the one kept too;
  // once it transcribes again the row shows it again.
  auto model = tabs().voicemail()->voicemailController();
  ASSERT_TRUE(model->isTranscriptionEnabled());
  for (const bool transcribing : {false, true}) {
    SCOPED_TRACE(transcribing ? "transcribing again" : "not transcribing");
    model->setTranscriptionEnabled(transcribing);
    auto shown = texts(1);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->isHidden(), !transcribing);
    inbox.collapseExpandedRow(false);
  }
}

// A feedback link asks before the transcript goes for analysis: only the alert's Send
// reports it; a tap on the transcript's text shows what the transcript holds.
TEST_F(DralvenVoicemailBusTest, ATranscriptGoesForAnalysisOnlyWhenTheUserSendsItAndATapShowsItsDetails) {
  ASSERT_EQ(ctl("leave-message 2015550123 3 see you at the pier").rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("leave-message 2015550188 2 bring the map").rfind("ok", 0), 0u);
  ASSERT_TRUE(tabs().switchToTab(PHVoicemailNavigationController::kTabViewType));
  d->finishTransitions();
  auto& inbox = *tabs().voicemail()->inbox();
  ASSERT_TRUE(until([&] { return inbox.voicemails().size() == 2; }));
  const auto rated = [&](std::int64_t id) {
    auto all = stored();
    if (all.ok())
      for (const auto& m : *all)
        if (m.identifier == id) return m.transcriptionRated;
    return false;
  };
  const auto report = [&](long row) {
    inbox.expandRow(row, false);
    d->runUntilIdle();
    inbox.tableView().layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<DVVoicemailMessageTableViewCell>(inbox.tableView().cellForRowAtIndexPath({0, row}));
    EXPECT_TRUE(cell);
    const std::int64_t id = inbox.selectedVoicemail()->identifier;
    // A link the view does not know is a problem report without a rating.
    if (cell) cell->transcriptView->openFeedbackURL("mobile-phone-voicemail-transcription://elsewhere");
    d->finishTransitions();
    return id;
  };
  const std::int64_t first = report(0);
  auto alerts = d->alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, std::optional<std::string>("Send Transcription for Analysis?"));
  ASSERT_EQ(alerts[0].actions.size(), 2u);
  EXPECT_EQ(alerts[0].actions[0], std::make_pair(std::string("Not Now"), ui::UIAlertActionStyle::Cancel));
  EXPECT_EQ(alerts[0].actions[1], std::make_pair(std::string("Send"), ui::UIAlertActionStyle::Default));
  ASSERT_TRUE(d->pickAlertAction("Not Now"));
  d->finishTransitions();
  inbox.collapseExpandedRow(false);

  const std::int64_t second = report(1);
  ASSERT_NE(second, first);
  ASSERT_TRUE(d->pickAlertAction("Send"));
  d->finishTransitions();
  ASSERT_TRUE(until([&] { return rated(second); }));
  // cubrand takes the requests in order: a report of the first would have come before.
  EXPECT_FALSE(rated(first));

  // The details of the open message's transcript.
  ASSERT_TRUE(inbox.selectedVoicemail());
  const std::string transcript = inbox.selectedVoicemail()->transcript;
  ASSERT_FALSE(transcript.empty());
  ASSERT_TRUE(d->tap("id:voicemail.transcript"));
  d->finishTransitions();
  alerts = d->alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, std::optional<std::string>("Transcript Details"));
  ASSERT_TRUE(alerts[0].message);
  EXPECT_NE(alerts[0].message->find("\"" + transcript + "\""), std::string::npos) << *alerts[0].message;
  EXPECT_NE(alerts[0].message->find("message " + std::to_string(second)), std::string::npos) << *alerts[0].message;
  ASSERT_TRUE(d->pickAlertAction("Close"));
  EXPECT_TRUE(d->alerts().empty());
}

// The voicemail service offline (carrier-sim gone, cubrand's mailbox link closed): the
// list keeps its rows under the connection banner; back online, the banner goes.
// The player is the process's and outlives the application object: a message still playing
// when the application goes stops with it, so that the next one's list is not held from
// reloading by a message nobody hears.
TEST_F(DralvenVoicemailBusTest, AMessageStillPlayingStopsWhenTheApplicationGoes) {
  ASSERT_EQ(ctl("leave-message 2015550123 8").rfind("ok", 0), 0u);
  ASSERT_TRUE(tabs().switchToTab(PHVoicemailNavigationController::kTabViewType));
  d->finishTransitions();
  auto& inbox = *tabs().voicemail()->inbox();
  ASSERT_TRUE(until([&] { return inbox.voicemails().size() == 1; }));
  DralvenApplication::audioDeviceController()->pickSpeakerRoute();
  inbox.expandRow(0, false);
  const auto& player = DralvenApplication::voicemailPlayerController();
  ASSERT_TRUE(until([&] { return player->isPlaying(); }));
  d.reset();
  EXPECT_FALSE(player->isPlaying()) << "the message plays on after its application went";
}

TEST_F(DralvenVoicemailBusTest, OfflineTheListShowsTheConnectionBannerAndBackOnlineItGoes) {
  ASSERT_EQ(ctl("leave-message 2015550123 3").rfind("ok", 0), 0u);
  ASSERT_TRUE(tabs().switchToTab(PHVoicemailNavigationController::kTabViewType));
  d->finishTransitions();
  auto& inbox = *tabs().voicemail()->inbox();
  ASSERT_TRUE(until([&] { return inbox.voicemails().size() == 1; }));
  EXPECT_FALSE(inbox.connectionUnavailableView());
  EXPECT_FALSE(inbox.tableView().tableHeaderView());

  carrier.stop();
  ASSERT_TRUE(until([&] { return inbox.connectionUnavailableView() != nullptr; }));
  auto banner = inbox.connectionUnavailableView();
  EXPECT_EQ(inbox.tableView().tableHeaderView(), banner);
  EXPECT_EQ(banner->titleLabel->text(), "Visual voicemail is not available right now.");
  EXPECT_TRUE(d->find("text:Visual voicemail is not available right now."));
  EXPECT_EQ(banner->isButtonHidden(), !PHDevice::currentDevice()->isCellularRadioEnabled());
  EXPECT_EQ(banner->frame().height(), banner->preferredHeight(banner->frame().width()));
  EXPECT_EQ(inbox.voicemails().size(), 1u);

  ASSERT_TRUE(carrier.start({CARRIER_SIM_PATH, "--configure"}));
  // cubrand tries its link again after 2, 4, 8 s while it is down.
  bool gone = false;
  for (int i = 0; i < 4 && !gone; ++i) gone = until([&] { return inbox.connectionUnavailableView() == nullptr; });
  EXPECT_TRUE(gone);
  EXPECT_FALSE(inbox.tableView().tableHeaderView());
}

// On an internal build with transcription on, a list back online looks for the speech
// models that work offline: none shows the transcription banner, one installed shows none,
// and a lost connection's banner takes its place meanwhile.
TEST_F(DralvenVoicemailBusTest, AnInternalBuildWithoutAnOfflineSpeechModelShowsTheTranscriptionBanner) {
  ASSERT_TRUE(platform::device::setBoolAnswer(platform::device::kPropertyInternalBuild, true).ok());
  ASSERT_EQ(ctl("leave-message 2015550123 3").rfind("ok", 0), 0u);
  ASSERT_TRUE(tabs().switchToTab(PHVoicemailNavigationController::kTabViewType));
  d->finishTransitions();
  auto& inbox = *tabs().voicemail()->inbox();
  ASSERT_TRUE(until([&] { return inbox.voicemails().size() == 1 && tabs().voicemail()->voicemailController()->isTranscriptionEnabled(); }));

  // Who is warned: internal builds not launched for a test, when no model is there.
  struct Case {
    bool internal, launchedToTest;
    std::size_t models;
    bool shown;
  };
  for (const Case& c : {Case{true, false, 0, true}, Case{true, false, 2, false}, Case{true, true, 0, false}, Case{false, false, 0, false}}) {
    ASSERT_TRUE(platform::device::setBoolAnswer(platform::device::kPropertyInternalBuild, c.internal).ok());
    ui::UIApplication::sharedApplication().setLaunchedToTest(c.launchedToTest);
    EXPECT_EQ(inbox.shouldShowTranscriptionModelWarningHeaderViewForCount(c.models), c.shown)
        << c.internal << " " << c.launchedToTest << " " << c.models;
  }
  ui::UIApplication::sharedApplication().setLaunchedToTest(false);
  ASSERT_TRUE(platform::device::setBoolAnswer(platform::device::kPropertyInternalBuild, true).ok());

  // Offline and back, with no model on the phone.
  auto cycle = [&] {
    carrier.stop();
    ASSERT_TRUE(until([&] { return inbox.connectionUnavailableView() != nullptr; }));
    EXPECT_EQ(inbox.tableView().tableHeaderView(), inbox.connectionUnavailableView());
    const std::size_t checks = inbox.transcriptionModelChecks();
    ASSERT_TRUE(carrier.start({CARRIER_SIM_PATH, "--configure"}));
    // cubrand tries its link again after 2, 4, 8 s while it is down.
    bool answered = false;
    for (int i = 0; i < 4 && !answered; ++i)
      answered = until([&] { return !inbox.connectionUnavailableView() && inbox.transcriptionModelChecks() > checks; });
    ASSERT_TRUE(answered);
  };
  cycle();
  ASSERT_TRUE(inbox.tableView().tableHeaderView());
  EXPECT_EQ(inbox.tableView().tableHeaderView(), inbox.transcriptionUnavailableView());
  EXPECT_EQ(inbox.transcriptionUnavailableView()->titleLabel->text(), "Transcription Unavailable");
  EXPECT_TRUE(d->find("text:Transcription Unavailable"));
  EXPECT_EQ(inbox.transcriptionUnavailableView()->frame().height(),
            inbox.transcriptionUnavailableView()->preferredHeight(inbox.transcriptionUnavailableView()->frame().width()));

  // A model installed: the next look finds it and the banner goes.
  std::filesystem::create_directories(bus.deviceRoot() + std::string("/var/mobile/Library/Speech/OfflineModels/en_CA"));
  cycle();
  EXPECT_FALSE(inbox.tableView().tableHeaderView());
  EXPECT_FALSE(d->find("text:Transcription Unavailable"));
}

// The list's header follows what changes after it was built: cubrand's capabilities, which
// may come after the inbox first looked (the transcription banner then comes or goes
// without any other change), and a new text size, which builds the connection banner anew
// at that size.
TEST_F(DralvenVoicemailBusTest, TheListHeaderIsBuiltAgainForCapabilitiesThatComeLateAndForANewTextSize) {
  ASSERT_TRUE(platform::device::setBoolAnswer(platform::device::kPropertyInternalBuild, true).ok());
  ASSERT_TRUE(tabs().switchToTab(PHVoicemailNavigationController::kTabViewType));
  d->finishTransitions();
  auto& inbox = *tabs().voicemail()->inbox();
  ASSERT_TRUE(until([&] {
    return tabs().voicemail()->voicemailController()->isTranscriptionEnabled() && inbox.tableView().tableHeaderView() &&
           inbox.tableView().tableHeaderView() == inbox.transcriptionUnavailableView();
  }));
  // Capabilities that turn transcription off, then on again, as cubrand may tell them after
  // the list looked: the banner goes and comes back with no other change.
  auto model = tabs().voicemail()->voicemailController();
  model->setTranscriptionEnabled(false);
  ASSERT_TRUE(until([&] { return !inbox.tableView().tableHeaderView(); }));
  const std::size_t checks = inbox.transcriptionModelChecks();
  model->setTranscriptionEnabled(true);
  ASSERT_TRUE(until([&] {
    return inbox.transcriptionModelChecks() > checks && inbox.tableView().tableHeaderView() == inbox.transcriptionUnavailableView();
  }));

  carrier.stop();
  ASSERT_TRUE(until([&] { return inbox.connectionUnavailableView() != nullptr; }));
  const std::shared_ptr<DVVoicemailConnectionUnavailableView> before = inbox.connectionUnavailableView();
  const double height = before->frame().height();
  ui::UIApplication::sharedApplication().setPreferredContentSizeCategory(ui::UIContentSizeCategory::AccessibilityLarge);
  d->runUntilIdle();
  const auto after = inbox.connectionUnavailableView();
  const bool rebuilt = after && after != before && inbox.tableView().tableHeaderView() == after;
  const double grown = after ? after->frame().height() : 0;
  ui::UIApplication::sharedApplication().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
  EXPECT_TRUE(rebuilt);
  EXPECT_GT(grown, height);
  ASSERT_TRUE(carrier.start({CARRIER_SIM_PATH, "--configure"}));
}

// The open row's timeline while a message plays: a tap away from the thumb moves nothing,
// the player's ticks leave a thumb the finger holds where it is, and the lift seeks there.
TEST_F(DralvenVoicemailBusTest, TheRowsTimelineTakesOnlyItsThumbAndTicksNeverMoveItUnderTheFinger) {
  ASSERT_EQ(ctl("leave-message 2015550123 8").rfind("ok", 0), 0u);
  ASSERT_TRUE(tabs().switchToTab(PHVoicemailNavigationController::kTabViewType));
  d->finishTransitions();
  auto voicemail = tabs().voicemail();
  auto& inbox = *voicemail->inbox();
  ASSERT_TRUE(until([&] { return inbox.voicemails().size() == 1; }));
  DralvenApplication::audioDeviceController()->pickSpeakerRoute();
  inbox.expandRow(0, false);
  auto player = voicemail->player();
  ASSERT_TRUE(until([&] { return player->isPlaying() && player->currentTime() > 0.5; }));
  d->runUntilIdle();
  auto* found = dynamic_cast<vm::VMDetailSlider*>(d->find("id:voicemail.timeline"));
  ASSERT_TRUE(found);
  auto& slider = *found;
  const double duration = slider.maximumTime();
  ASSERT_GT(duration, 6);
  EXPECT_NEAR(slider.elapsedTime(), player->currentTime(), 0.15);
  const ui::CGRect track = slider.trackRect();
  auto inWindow = [&](double x) { return slider.convertPointToView({x, track.midY()}, nullptr); };

  // The track's far end, away from the thumb: no seek.
  ASSERT_TRUE(d->tapAt(inWindow(track.maxX() - 1)));
  d->runUntilIdle();
  EXPECT_TRUE(player->isPlaying());
  EXPECT_LT(player->currentTime(), duration / 2);

  // The thumb held: the player plays on, the thumb stays; lifted at three quarters, the
  // player goes there.
  const ui::CGRect hit = slider.thumbHitRect();
  const double thumbX = hit.midX();
  slider.touchesBegan({ui::UITouchPhase::Began, inWindow(thumbX + 14), 1, 0, nullptr});
  ASSERT_TRUE(slider.isTracking());
  const double held = slider.elapsedTime();
  const double before = player->currentTime();
  ASSERT_TRUE(until([&] { return player->currentTime() > before + 1; }));
  EXPECT_EQ(slider.elapsedTime(), held);
  const double target = track.minX() + 0.75 * track.width();
  slider.touchesMoved({ui::UITouchPhase::Moved, inWindow(target), 1, 0, nullptr});
  slider.touchesEnded({ui::UITouchPhase::Ended, inWindow(target), 1, 0, nullptr});
  EXPECT_FALSE(slider.isTracking());
  EXPECT_NEAR(slider.elapsedTime(), 0.75 * duration, 0.01);
  ASSERT_TRUE(until([&] { return player->currentTime() >= 0.75 * duration - 0.05; }));
  EXPECT_LT(player->currentTime(), 0.75 * duration + 1);

  // Once let go, ticks move it again.
  ASSERT_TRUE(until([&] { return slider.elapsedTime() > 0.75 * duration + 0.3; }));
}

// The carrier's mailbox filling up warns once per level, through cubrand: the level the
// server tells reaches the tab, "OK" keeps it, a sync that tells it again warns no more, a
// higher one warns again. A mailbox that loses its subscription (another line, its server
// offline) shows the out-of-order screen until the server syncs it again.
TEST_F(DralvenVoicemailBusTest, AFullMailboxWarnsOncePerLevelAndAnUnsubscribedOneIsOutOfOrder) {
  ASSERT_TRUE(PHPreferencesSetValue(kQNLastWarnedUsageDefault, platform::Value()));
  ASSERT_EQ(ctl("leave-message 2015550123 3").rfind("ok", 0), 0u);
  ASSERT_TRUE(tabs().switchToTab(PHVoicemailNavigationController::kTabViewType));
  d->finishTransitions();
  auto voicemail = tabs().voicemail();
  auto& inbox = *voicemail->inbox();
  ASSERT_TRUE(until([&] { return inbox.voicemails().size() == 1; }));
  EXPECT_FALSE(voicemail->mailboxStorageAlertController());

  auto answer = [&](const std::string& expected) {
    auto alert = voicemail->mailboxStorageAlertController();
    if (!alert) return false;
    EXPECT_EQ(alert->alertTitle(), std::optional<std::string>("Warning"));
    EXPECT_EQ(alert->message(), expected);
    EXPECT_TRUE(d->find("text:" + expected));
    EXPECT_TRUE(d->tap("text:OK"));
    d->finishTransitions();
    return until([&] { return !voicemail->mailboxStorageAlertController(); });
  };
  ASSERT_EQ(ctl("mailbox-usage 92").rfind("ok", 0), 0u);
  ASSERT_TRUE(until([&] { return voicemail->mailboxStorageAlertController() != nullptr; }));
  ASSERT_TRUE(answer("Your mailbox is 92% full. Delete messages to make room for new ones."));
  EXPECT_EQ(PHPreferencesGetValue(kQNLastWarnedUsageDefault).uint64Value(), 92u);
  // A new message syncs the mailbox, which tells 92 again: no second alert.
  ASSERT_EQ(ctl("leave-message 2015550188 2").rfind("ok", 0), 0u);
  ASSERT_TRUE(until([&] { return inbox.voicemails().size() == 2; }));
  ASSERT_TRUE(until([&] { return ctl("status").find("synced 2 messages") != std::string::npos; }));
  d->runUntilIdle();
  EXPECT_FALSE(voicemail->mailboxStorageAlertController());
  ASSERT_EQ(ctl("mailbox-usage 96").rfind("ok", 0), 0u);
  ASSERT_TRUE(until([&] { return voicemail->mailboxStorageAlertController() != nullptr; }));
  ASSERT_TRUE(answer("Your mailbox is 96% full. Delete messages to make room for new ones."));
  ASSERT_EQ(ctl("mailbox-usage 40").rfind("ok", 0), 0u);
  ASSERT_TRUE(until([&] { return PHPreferencesGetValue(kQNLastWarnedUsageDefault).isNull(); }));
  EXPECT_FALSE(voicemail->mailboxStorageAlertController());

  // Another line, its mailbox's server offline: nothing subscribed, so out of order.
  ASSERT_EQ(ctl("mailbox-offline").rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("number 2015550177").rfind("ok", 0), 0u);
  ASSERT_TRUE(until([&] { return voicemail->showsOutOfOrder(); }));
  EXPECT_TRUE(d->find("text:Visual Voicemail Unavailable"));
  EXPECT_FALSE(d->find("text:(201) 555-0188"));
  // Without a subscription there is no visual voicemail: a message's link calls the mailbox
  // rather than open a message the tab cannot show.
  EXPECT_TRUE(d->application().deliverURL("vmshow:" + std::to_string(inbox.voicemails().front().identifier)));
  d->runUntilIdle();
  EXPECT_TRUE(voicemail->showsOutOfOrder());
  EXPECT_FALSE(d->find("text:(201) 555-0188"));
  // Without visual voicemail the badge is the network's message-waiting indicator: none
  // until the network gave one on this line, then its count.
  EXPECT_TRUE(until([&] { return !voicemail->tabBarItem().badgeValue().has_value(); }));
  ASSERT_EQ(ctl("leave-message 2015550199 2").rfind("ok", 0), 0u);
  ASSERT_TRUE(until([&] { return PHVoicemailNavigationController::badge().count > 0; }));
  const auto waiting = PHVoicemailNavigationController::badge();
  EXPECT_TRUE(waiting.exact);
  EXPECT_TRUE(until([&] { return voicemail->tabBarItem().badgeValue() == std::optional<std::string>(std::to_string(waiting.count)); }))
      << voicemail->tabBarItem().badgeValue().value_or("none");
  // The server back: cubrand's next try syncs it, and the inbox is back with its rows.
  ASSERT_EQ(ctl("mailbox-online").rfind("ok", 0), 0u);
  bool back = false;
  for (int i = 0; i < 4 && !back; ++i) back = until([&] { return !voicemail->showsOutOfOrder(); });
  ASSERT_TRUE(back);
  EXPECT_EQ(voicemail->topViewController(), voicemail->inbox().get());
  EXPECT_TRUE(until([&] { return d->find("text:(201) 555-0188") != nullptr; }));
}

// A share saved to voice memos: the sheet offers Recordel while it is installed; the memo
// is titled after the caller, as long as the message, and Recordel launched afterwards
// lists it.
TEST_F(DralvenVoicemailBusTest, AShareSavedToVoiceMemosIsListedByRecordelUnderTheCallersName) {
  {
    const auto bundle = std::filesystem::path(bus.deviceRoot()) / "source/Recordel.app";
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                            "<key>CFBundleIdentifier</key><string>com.orvek.Recordel</string>"
                                            "<key>CFBundleDisplayName</key><string>Recordel</string></dict></plist>";
    ASSERT_TRUE(platform::appcatalog::LSApplicationCatalog::registerBundle(bundle).ok());
    auto store = platform::contacts::ContactStore::openDefault();
    ASSERT_TRUE(store.ok());
    platform::contacts::SaveRequest request;
    platform::contacts::CNContact sender;
    sender.givenName = "Tamsin";
    sender.familyName = "Orrel";
    sender.phoneNumbers.push_back({"", std::string("_$!<Mobile>!$_"), "(201) 555-0123"});
    request.addContact(sender);
    ASSERT_TRUE((*store)->executeSaveRequest(request).ok());
  }
  ASSERT_EQ(ctl("leave-message 2015550123 6 see you at the pier").rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("leave-message 2015550177 3").rfind("ok", 0), 0u);
  ASSERT_TRUE(tabs().switchToTab(PHVoicemailNavigationController::kTabViewType));
  d->finishTransitions();
  auto& inbox = *tabs().voicemail()->inbox();
  ASSERT_TRUE(until([&] { return inbox.voicemails().size() == 2; }));
  DralvenApplication::audioDeviceController()->pickSpeakerRoute();
  const auto sheet = [&] { return std::dynamic_pointer_cast<ui::UIActivityViewController>(inbox.presentedViewController()); };
  const auto saveRow = [&](long row) {
    inbox.collapseExpandedRow(false);
    inbox.expandRow(row, false);
    inbox.requestPlaybackState(2);
    d->runUntilIdle();
    EXPECT_TRUE(d->tap("id:voicemail.share"));
    EXPECT_TRUE(until([&] { return sheet() != nullptr; }));
    d->finishTransitions();
    auto shown = sheet();
    if (!shown) return;
    EXPECT_EQ(shown->activityTypes().front(), "Recordel");
    EXPECT_TRUE(d->find("text:Recordel"));
    EXPECT_TRUE(d->tap("id:Recordel"));
    EXPECT_TRUE(until([&] { return sheet() == nullptr && inbox.sharedFile().empty(); }));
  };
  // The older message is Tamsin's, the newer an unknown number's.
  const double date = inbox.voicemails()[1].date;
  saveRow(1);
  saveRow(0);
  auto model = platform::voicememos::RCSavedRecordingsModel::open(platform::files::devicePath(platform::voicememos::kRCRecordingsFolder));
  ASSERT_TRUE(model.ok());
  ASSERT_EQ((*model)->count(), 2u);
  std::map<std::string, platform::voicememos::RCSavedRecording> byTitle;
  for (std::size_t i = 0; i < (*model)->count(); ++i) byTitle[(*model)->recordingAtIndex(i).title] = (*model)->recordingAtIndex(i);
  ASSERT_EQ(byTitle.count("Voicemail from Tamsin Orrel"), 1u);
  EXPECT_NEAR(byTitle["Voicemail from Tamsin Orrel"].duration, 6, 0.5);
  EXPECT_NEAR(byTitle["Voicemail from Tamsin Orrel"].date, date, 1);
  ASSERT_EQ(byTitle.count("Voicemail from Unknown Caller"), 1u);
  EXPECT_NEAR(byTitle["Voicemail from Unknown Caller"].duration, 3, 0.5);

  // Recordel itself, launched now, lists the memo.
  const std::string script = bus.deviceRoot() + "/recordel-script.txt";
  std::ofstream(script) << "await \"text:Voicemail from Tamsin Orrel\" 30\n";
  const std::string command = "env -u DBUS_SESSION_BUS_ADDRESS '" + std::string(RECORDEL_APP_PATH) + "' '" + bus.deviceRoot() +
                              "' --script '" + script + "' 2>/dev/null; echo \"exit $?\"";
  const std::string out = run(command);
  EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
}

// Editing the inbox: several rows picked, marked read or deleted at once from the toolbar;
// then the deleted list's "Clear All" behind its sheet. The store holds each change.
TEST_F(DralvenVoicemailBusTest, AMultiSelectionMarkedReadOrDeletedAndClearAllChangeTheStore) {
  for (const char* sender : {"2015550123 3", "2015550188 2", "2015550166 4"})
    ASSERT_EQ(ctl(std::string("leave-message ") + sender).rfind("ok", 0), 0u);
  ASSERT_TRUE(tabs().switchToTab(PHVoicemailNavigationController::kTabViewType));
  d->finishTransitions();
  auto voicemail = tabs().voicemail();
  auto& inbox = *voicemail->inbox();
  ASSERT_TRUE(until([&] { return inbox.voicemails().size() == 3; }));
  // Read from the database file itself on a connection of its own, not through the store,
  // so what is checked is what cubrand put on disk.
  const auto flagsOf = [&](std::int64_t which) {
    const auto path = std::filesystem::path(bus.deviceRoot() + std::string(tel::kVMVoicemailFolder)) / "voicemail.db";
    auto db = platform::sqlite::Database::open(path, {.readOnly = true, .create = false});
    if (!db.ok()) return std::int64_t{-2};
    auto q = (*db)->prepare("SELECT flags FROM messages WHERE id = ?");
    if (!q.ok()) return std::int64_t{-3};
    q->bind(1, which);
    if (!q->row()) return std::int64_t{-1};
    return q->integer(0) & tel::kVMServerFlags;  // the move the phone asked for aside
  };
  std::vector<std::int64_t> ids;
  for (const auto& m : inbox.voicemails()) ids.push_back(m.identifier);

  ASSERT_TRUE(d->tap("id:voicemail.edit"));
  d->finishTransitions();
  ASSERT_TRUE(inbox.isEditing());
  ASSERT_TRUE(inbox.readButton() && inbox.deleteButton());
  EXPECT_FALSE(voicemail->isToolbarHidden());
  EXPECT_FALSE(inbox.readButton()->isEnabled());
  EXPECT_FALSE(inbox.deleteButton()->isEnabled());
  // Two rows picked, then one let go again: the buttons follow the picked messages.
  ASSERT_TRUE(d->tap("id:voicemail.row.0"));
  ASSERT_TRUE(d->tap("id:voicemail.row.1"));
  ASSERT_TRUE(d->tap("id:voicemail.row.2"));
  ASSERT_TRUE(d->tap("id:voicemail.row.2"));
  EXPECT_EQ(inbox.tableView().indexPathsForSelectedRows().size(), 2u);
  EXPECT_TRUE(inbox.readButton()->isEnabled());
  EXPECT_TRUE(inbox.deleteButton()->isEnabled());
  EXPECT_FALSE(inbox.detailIndexPath());
  ASSERT_TRUE(d->tap("id:voicemail.markread"));
  EXPECT_FALSE(inbox.isEditing());
  EXPECT_TRUE(voicemail->isToolbarHidden());
  ASSERT_TRUE(until([&] { return flagsOf(ids[0]) == tel::kVMFlagRead && flagsOf(ids[1]) == tel::kVMFlagRead; }));
  EXPECT_EQ(flagsOf(ids[2]), 0);
  ASSERT_TRUE(until([&] { return voicemail->tabBarItem().badgeValue() == std::optional<std::string>("1"); }));

  // Only read messages picked: nothing to mark; Delete trashes them, their rows at once.
  ASSERT_TRUE(d->tap("id:voicemail.edit"));
  ASSERT_TRUE(d->tap("id:voicemail.row.0"));
  ASSERT_TRUE(d->tap("id:voicemail.row.1"));
  EXPECT_FALSE(inbox.readButton()->isEnabled());
  ASSERT_TRUE(d->tap("id:voicemail.deleteselected"));
  EXPECT_FALSE(inbox.isEditing());
  EXPECT_EQ(inbox.voicemails().size(), 1u);
  ASSERT_TRUE(until([&] {
    return flagsOf(ids[0]) == (tel::kVMFlagRead | tel::kVMFlagTrashed) && flagsOf(ids[1]) == (tel::kVMFlagRead | tel::kVMFlagTrashed);
  }));
  ASSERT_TRUE(until([&] { return d->find("id:voicemail.deleted") != nullptr; }));

  // The deleted list: "Clear All", asked first; Cancel keeps them, the sheet's button erases them.
  ASSERT_TRUE(d->tap("id:voicemail.deleted"));
  d->finishTransitions();
  auto* trash = dynamic_cast<PHVoicemailListViewController*>(voicemail->topViewController());
  ASSERT_TRUE(trash && trash != &inbox);
  ASSERT_TRUE(until([&] { return trash->voicemails().size() == 2; }));
  ASSERT_TRUE(trash->clearAllButton() && trash->clearAllButton()->isEnabled());
  ASSERT_TRUE(d->tap("id:voicemail.clearall"));
  ASSERT_FALSE(d->alerts().empty());
  EXPECT_EQ(d->alerts().back().title, std::optional<std::string>("These messages will be erased for good."));
  ASSERT_TRUE(d->pickAlertAction("Cancel"));
  d->finishTransitions();
  EXPECT_EQ(trash->voicemails().size(), 2u);
  ASSERT_TRUE(d->tap("id:voicemail.clearall"));
  ASSERT_TRUE(d->pickAlertAction("Clear All Messages"));
  d->finishTransitions();
  EXPECT_TRUE(trash->voicemails().empty());
  ASSERT_TRUE(until([&] { return (flagsOf(ids[0]) & tel::kVMFlagDeleted) && (flagsOf(ids[1]) & tel::kVMFlagDeleted); }));
  EXPECT_EQ(flagsOf(ids[2]), 0);
  ASSERT_TRUE(until([&] { return !trash->clearAllButton()->isEnabled() && d->find("text:No Deleted Messages") != nullptr; }));
}

// A ten-minute message shared and a sender looked up among 5,000 contacts: the work runs
// off the main queue, which answers meanwhile (the probe posted after the tap runs before
// the sheet or the card opens), and the sheet and the card open once their work answered.
TEST_F(DralvenVoicemailBusTest, ALongShareAndALargeAddressBookNeverHoldUpTheMainQueue) {
  {
    auto store = platform::contacts::ContactStore::openDefault();
    ASSERT_TRUE(store.ok());
    platform::contacts::SaveRequest request;
    for (int i = 0; i < 5000; ++i) {
      platform::contacts::CNContact c;
      c.givenName = "Peran";
      c.familyName = "Vossel" + std::to_string(i);
      char number[16];
      std::snprintf(number, sizeof number, "(301) 55%05d", i);
      c.phoneNumbers.push_back({"", std::string("_$!<Mobile>!$_"), number});
      request.addContact(c);
    }
    platform::contacts::CNContact sender;
    sender.givenName = "Tamsin";
    sender.familyName = "Orrel";
    sender.phoneNumbers.push_back({"", std::string("_$!<Home>!$_"), "(201) 555-0123"});
    request.addContact(sender);
    ASSERT_TRUE((*store)->executeSaveRequest(request).ok());
  }
  ASSERT_EQ(ctl("leave-message 2015550123 600").rfind("ok", 0), 0u);
  ASSERT_TRUE(tabs().switchToTab(PHVoicemailNavigationController::kTabViewType));
  d->finishTransitions();
  auto voicemail = tabs().voicemail();
  auto& inbox = *voicemail->inbox();
  ASSERT_TRUE(until([&] { return inbox.voicemails().size() == 1; }));
  DralvenApplication::audioDeviceController()->pickSpeakerRoute();
  inbox.expandRow(0, false);
  const std::int64_t id = inbox.selectedVoicemail()->identifier;
  inbox.requestPlaybackState(2);
  d->runUntilIdle();
  auto cell = [&] {
    inbox.tableView().layoutIfNeeded();
    return std::dynamic_pointer_cast<DVVoicemailMessageTableViewCell>(inbox.tableView().cellForRowAtIndexPath({0, 0}));
  };
  const auto folder = bus.deviceRoot() + std::string(kDVVoicemailTemporaryFolder);
  const auto sheet = [&] { return std::dynamic_pointer_cast<ui::UIActivityViewController>(inbox.presentedViewController()); };
  // Run the main queue's next turn: true once a block posted now has run, with what it saw.
  const auto probe = [&](const std::function<bool()>& seen) {
    bool answered = false, saw = false;
    platform::dispatch::Queue::main()->async([&] {
      answered = true;
      saw = seen();
    });
    return until([&] { return answered; }) && saw;
  };

  // The button's action itself: the driver's tap runs every queue until idle after it.
  ASSERT_TRUE(cell());
  cell()->shareButton->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
  EXPECT_EQ(PHVoicemailListViewController::pendingExports(), 1u);
  EXPECT_TRUE(inbox.isExporting(id));
  EXPECT_TRUE(cell()->isExporting());
  EXPECT_FALSE(cell()->shareButton->isEnabled());
  EXPECT_FALSE(sheet());
  // A second tap while it is under way starts no second export.
  cell()->shareButton->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
  EXPECT_EQ(PHVoicemailListViewController::pendingExports(), 1u);
  EXPECT_TRUE(probe([&] { return PHVoicemailListViewController::pendingExports() == 1 && !sheet(); }));
  ASSERT_TRUE(until([&] { return sheet() != nullptr; }));
  EXPECT_EQ(PHVoicemailListViewController::pendingExports(), 0u);
  EXPECT_FALSE(inbox.isExporting(id));
  EXPECT_FALSE(cell()->isExporting());
  const std::filesystem::path shared = inbox.sharedFile();
  EXPECT_EQ(shared, std::filesystem::path(folder) / ("voicemail-" + std::to_string(id) + ".m4a"));
  ASSERT_TRUE(std::filesystem::exists(shared));
  EXPECT_GT(std::filesystem::file_size(shared), 0u);
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  for (const auto& e : std::filesystem::directory_iterator(folder))
    EXPECT_NE(e.path().filename().string().rfind(".voicemail-", 0), 0u) << "a partial export stayed: " << e.path();
  sheet()->cancel();
  d->runUntilIdle();
  d->finishTransitions();
  EXPECT_FALSE(std::filesystem::exists(shared));

  // The sender's card: the look-up among 5,000 contacts runs off the main queue.
  inbox.collapseExpandedRow(false);
  d->runUntilIdle();
  auto row = cell();
  ASSERT_TRUE(row);
  row->activityButtons->infoButton->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
  EXPECT_TRUE(inbox.contactLookupPending());
  EXPECT_EQ(voicemail->topViewController(), &inbox);
  EXPECT_TRUE(probe([&] { return inbox.contactLookupPending() && voicemail->topViewController() == &inbox; }));
  ASSERT_TRUE(until([&] { return !inbox.contactLookupPending(); }));
  d->finishTransitions();
  auto* card = dynamic_cast<platform::contactsui::CNContactViewController*>(voicemail->topViewController());
  ASSERT_TRUE(card);
  EXPECT_EQ(card->shownName(), "Tamsin Orrel");
}

// The senders' names come from the contacts read off the main queue: a change that brings
// 5,000 contacts is read while the main queue keeps answering, the names read before stay
// on the rows meanwhile, and the new read names the other sender.
TEST_F(DralvenVoicemailBusTest, TheSendersNamesAreReadOffTheMainQueueAndStayWhileALargeChangeIsRead) {
  auto save = [](const std::vector<platform::contacts::CNContact>& contacts) {
    auto store = platform::contacts::ContactStore::openDefault();
    ASSERT_TRUE(store.ok());
    platform::contacts::SaveRequest request;
    for (const auto& c : contacts) request.addContact(c);
    ASSERT_TRUE((*store)->executeSaveRequest(request).ok());
  };
  auto contact = [](const std::string& given, const std::string& family, const std::string& number) {
    platform::contacts::CNContact c;
    c.givenName = given;
    c.familyName = family;
    c.phoneNumbers.push_back({"", std::string("_$!<Mobile>!$_"), number});
    return c;
  };
  save({contact("Tamsin", "Orrel", "(201) 555-0123")});
  ASSERT_EQ(ctl("leave-message 2015550123 3").rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("leave-message 2015550188 2").rfind("ok", 0), 0u);
  ASSERT_TRUE(tabs().switchToTab(PHVoicemailNavigationController::kTabViewType));
  d->finishTransitions();
  auto voicemail = tabs().voicemail();
  auto& inbox = *voicemail->inbox();
  auto model = voicemail->voicemailController();
  ASSERT_TRUE(until([&] { return inbox.voicemails().size() == 2; }));
  auto titleOf = [&](const std::string& sender) {
    for (const auto& m : model->messages())
      if (m.senderDestinationID == sender) return model->localizedTitleForMessage(m);
    return std::string();
  };
  ASSERT_TRUE(until([&] { return !model->contactsLoadPending() && d->find("text:Tamsin Orrel") != nullptr; }));
  EXPECT_EQ(titleOf("2015550188"), "(201) 555-0188");

  std::vector<platform::contacts::CNContact> many;
  for (int i = 0; i < 5000; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "(301) 55%05d", i);
    many.push_back(contact("Peran", "Vossel" + std::to_string(i), number));
  }
  many.push_back(contact("Ilse", "Marwick", "(201) 555-0188"));
  save(many);
  // Looked at after every block: the read starts on the change notice and answers later.
  ASSERT_TRUE(d->runUntil([&] { return model->contactsLoadPending(); }, 30));
  bool answered = false, sawOldNames = false;
  platform::dispatch::Queue::main()->async([&] {
    answered = true;
    sawOldNames = model->contactsLoadPending() && titleOf("2015550123") == "Tamsin Orrel" && titleOf("2015550188") == "(201) 555-0188";
  });
  ASSERT_TRUE(d->runUntil([&] { return answered; }, 30));
  EXPECT_TRUE(sawOldNames);
  ASSERT_TRUE(until([&] { return !model->contactsLoadPending(); }));
  EXPECT_TRUE(until([&] { return d->find("text:Ilse Marwick") != nullptr; }));
  EXPECT_EQ(titleOf("2015550123"), "Tamsin Orrel");
}

// A sender without a contact label is described by the caller metadata the tabs share: a
// directory's label before a region, the unknown text (none here) without either; the texts come once
// the cache's update is in.
TEST_F(DralvenVoicemailBusTest, ASendersSubtitleFallsBackOnTheCallerMetadataOnceItsUpdateIsIn) {
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(tel::kTUCallerMetadataKey,
                               platform::Value(platform::Dictionary{
                                   {"2015550188", platform::Value(platform::Dictionary{{"CallDirectory", platform::Value("Harrowgate Dental")},
                                                                                       {"GeoLocation", platform::Value("Tarnbury, ZQ")}})},
                                   {"2015550199", platform::Value(platform::Dictionary{{"GeoLocation", platform::Value("Tarnbury, ZQ")}})}}),
                               tel::kTUMetadataSettingsDomain)
                  .ok());
  for (const char* sender : {"2015550188", "2015550199", "2015550166"})
    ASSERT_EQ(ctl(std::string("leave-message ") + sender + " 2").rfind("ok", 0), 0u);
  ASSERT_TRUE(tabs().switchToTab(PHVoicemailNavigationController::kTabViewType));
  d->finishTransitions();
  auto model = tabs().voicemail()->voicemailController();
  ASSERT_TRUE(until([&] { return tabs().voicemail()->inbox()->voicemails().size() == 3; }));
  auto subtitleOf = [&](const std::string& sender) {
    for (const auto& m : model->messages())
      if (m.senderDestinationID == sender) return model->localizedSubtitleForMessage(m);
    return std::string();
  };
  const std::map<std::string, std::string> expected{
      {"2015550188", "Harrowgate Dental"}, {"2015550199", "Tarnbury, ZQ"}, {"2015550166", ""}};
  ASSERT_TRUE(until([&] { return subtitleOf("2015550188") == "Harrowgate Dental"; })) << subtitleOf("2015550188");
  for (const auto& [sender, text] : expected) EXPECT_EQ(subtitleOf(sender), text) << sender;
}

// The Dralven program itself over the same three processes, killed mid trash, mid greeting
// save and mid export: the store and carrier-sim agree on the message, once; the greeting
// carrier-sim holds is the default or a whole recording; and what the killed run left in
// the private temporary folder goes at the next start.
class DralvenVoicemailKillTest : public ::testing::Test {
 protected:
  using Run = dralven::testing::DralvenRun;
  void SetUp() override {
    ASSERT_TRUE(bus.start().ok());
    ASSERT_TRUE(carrier.start({CARRIER_SIM_PATH, "--configure"}));
    ASSERT_TRUE(daemon.start({TELEPHONYD_PATH}));
    ASSERT_TRUE(cubrand.start({CUBRAND_PATH}));
  }
  void TearDown() override {
    carrier.stop();
    daemon.stop();
    cubrand.stop();
  }
  Run dralven(const std::string& script, const std::string& killPoint = {}) {
    return dralven::testing::runDralvenScript(bus.deviceRoot(), script,
                                              killPoint.empty() ? std::string() : "DEVICE_TEST_KILL_POINT=" + killPoint,
                                              "kill-test-script");
  }
  // What the app made in its private temporary folder and left there.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(bus.deviceRoot() + std::string(kDVVoicemailTemporaryFolder), ec)) {
      const std::string name = e.path().filename().string();
      if (name.find("voicemail-") != std::string::npos || name.rfind("greeting.", 0) == 0) names.push_back(name);
    }
    return names;
  }
  platform::Result<std::vector<tel::VMVoicemail>> stored() {
    auto s = tel::VMVoicemailStore::open(bus.deviceRoot() + std::string(tel::kVMVoicemailFolder));
    return s.ok() ? (*s)->messages() : platform::Result<std::vector<tel::VMVoicemail>>(s.error());
  }
  bool settled(const std::function<bool()>& done) {
    return platform::testing::waitUntil(done, 10);
  }
  platform::ipc::testing::PrivateBus bus;
  platform::testing::ChildProcess carrier, daemon, cubrand;
};

TEST_F(DralvenVoicemailKillTest, AKillMidTrashGreetingSaveOrExportLeavesBothSidesAgreedAndNoTemporaryFileAfterTheNextStart) {
  if (!platform::files::testing::killPointsAvailable()) GTEST_SKIP() << "no kill points in this build";
  ASSERT_EQ(ctl("leave-message 2015550123 6 see you at the pier").rfind("ok", 0), 0u);
  const std::string open = "tab Voicemail\nawaitvoicemail 1 60\n";
  const std::string expand = open + "row \"text:0:06\"\n";

  // Mid export: the partial file is there after the kill, and only until the next start.
  auto cut = dralven(expand + "tap id:voicemail.share\nwait 5\n", "voicemail:export:written");
  ASSERT_TRUE(cut.killed()) << cut.out;
  EXPECT_FALSE(leftovers().empty());

  // Mid trash: the request may or may not have gone out; either way the store and the
  // mailbox end on the same folder for the message, which each holds once.
  cut = dralven(expand + "tap id:voicemail.trash\nwait 5\n", "voicemail:trash:sent");
  ASSERT_TRUE(cut.killed()) << cut.out;
  const auto agreed = [&] {
    auto all = stored();
    if (!all.ok() || all->size() != 1) return false;
    const bool trashed = ((*all)[0].flags & tel::kVMFlagTrashed) != 0;
    const std::string mailbox = ctl("mailbox");
    const auto first = mailbox.find("vm-");
    if (first == std::string::npos || mailbox.find("vm-", first + 1) != std::string::npos) return false;
    return trashed == (mailbox.find(" trash") != std::string::npos);
  };
  EXPECT_TRUE(settled(agreed)) << ctl("mailbox");

  // Mid greeting save: carrier-sim holds the default greeting or the whole new one.
  cut = dralven(open +
                    "tap id:voicemail.greeting\nawaitgreeting 20\ntap id:greeting.custom\n"
                    "tap id:greeting.record\nwait 2\ntap id:greeting.record\ntap id:greeting.save\nwait 5\n",
                "voicemail:greeting:sent");
  ASSERT_TRUE(cut.killed()) << cut.out;
  const auto whole = [&] {
    const std::string greeting = ctl("greeting");
    if (greeting.rfind("ok default", 0) == 0) return true;
    unsigned long bytes = 0;
    double seconds = 0;
    return std::sscanf(greeting.c_str(), "ok custom %lu %lf", &bytes, &seconds) == 2 && bytes > 0 && seconds > 1.5;
  };
  EXPECT_TRUE(settled(whole)) << ctl("greeting");

  // The next start: what the killed runs left goes, and the message is listed as the
  // store holds it.
  auto next = dralven(open);
  ASSERT_TRUE(WIFEXITED(next.status) && WEXITSTATUS(next.status) == 0) << next.out;
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_TRUE(agreed()) << ctl("mailbox");
}
