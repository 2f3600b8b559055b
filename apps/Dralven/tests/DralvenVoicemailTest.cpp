// Dralven's voicemail tab without a finger, on the virtual clock: its texts, the player
// into the sound stand-in, the lists over a model fed here (telephonyd's flag changes
// answered by the test), the row's playback, route, share and trash, and "vmshow:" links.
#include <gtest/gtest.h>

#include "platform/ui/AVAudioSession.h"
#include "platform/ui/Application.h"
#include "apps/Dralven/voicemail/DVVoicemailTableHeaderView.h"
#include "apps/Dralven/voicemail/PHAudioDeviceController.h"
#include "platform/dispatch/ManualClock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/voicemail/DVVoicemailTableHeaderView.h"
#include "apps/Dralven/voicemail/PHAudioDeviceController.h"
#include "apps/Dralven/voicemail/PHAudioRoutingAlertController.h"
#include "platform/dispatch/ManualClock.h"
#include "apps/Dralven/voicemail/PHVoicemailGreetingViewController.h"
#include "apps/Dralven/voicemail/PHVoicemailSetupViewController.h"
#include "apps/Dralven/voicemail/VMCallVoicemailViewController.h"
#include "apps/Dralven/voicemail/PHVoicemailNoContentViewController.h"
#include "apps/Dralven/voicemail/VMContentUnavailableViewController.h"
#include "platform/ui/CarScreen.h"
#include "platform/ui/UITextField.h"
#include "platform/base/UserDefaults.h"
#include "platform/camera/Capture.h"
#include "apps/Dralven/voicemail/PHVoicemailNavigationController.h"
#include "apps/Dralven/voicemail/PHVoicemailPlayerController.h"
#include "apps/Dralven/voicemail/DVVoicemailMessageManager.h"
#include "apps/Dralven/voicemail/message/VMFormatting.h"
#include "apps/Dralven/voicemail/message/VMMessageToolbar.h"
#include "apps/Dralven/voicemail/message/VMMessageViewController.h"
#include "platform/contactsui/ContactsUI.h"
#include "apps/Dralven/voicemail/message/VMPlayerController.h"
#include "platform/base/Files.h"
#include "platform/telephony/RadiosPreferences.h"
#include "platform/telephony/TUCallCapabilities.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/telephony/VMAudio.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/ui/testing/Driver.h"
#include "platform/base/testing/WaitUntil.h"
#include "platform/voicememos/RCAudio.h"
#include "platform/voicememos/RCPreview.h"

using namespace dralven;
namespace ui = platform::ui;
namespace tel = platform::telephony;
namespace fs = std::filesystem;

namespace {

// A tab of the test's own, handed the services of this process as the application hands them.
DVAppServices processServices() {
  return DVAppServices{.callCenterSource = &tel::TUCallCenter::sharedInstance,
                       .applicationServices = DVApplicationServices::sharedInstance(),
                       .applicationSource = &PhoneApplication::shared,
                       .audioDeviceController = DralvenApplication::audioDeviceController(),
                       .voicemailPlayer = DralvenApplication::voicemailPlayerController()};
}

// A player that has loaded and played nothing, as a fresh launch's: the process's own keeps
// what an earlier case loaded. Kept to the end of the process, as the app keeps its own:
// blocks it queued hold it by address.
std::shared_ptr<PHVoicemailPlayerController> unusedPlayer() {
  static auto* kept = new std::vector<std::shared_ptr<PHVoicemailPlayerController>>();
  kept->push_back(PHVoicemailPlayerController::create(DralvenApplication::audioDeviceController()));
  return kept->back();
}

// What the app prints while the driver runs it, until `text` shows (the mailbox call's
// answer comes from another thread, later on a loaded machine) or 30 s have passed.
std::string runUntilPrinted(platform::ui::testing::AppDriver& d, const std::string& text,
                            const std::function<void()>& action) {
  std::fflush(stdout);
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return {};
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(ends[1], STDOUT_FILENO);
  std::string out;
  auto drain = [&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  };
  action();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    d.advance(0.05);
    d.runUntilIdle();
    std::fflush(stdout);
    drain();
  }
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(ends[1]);
  drain();
  ::close(ends[0]);
  return out;
}

fs::path writeAudio(const std::string& name, double seconds) {
  const fs::path file = platform::files::devicePath("/var/mobile/Library/Voicemail") / name;
  fs::create_directories(file.parent_path());
  auto amr = tel::VMEncodeAMR(tel::VMTone(440, seconds));
  EXPECT_TRUE(amr.ok());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(amr->data()), static_cast<std::streamsize>(amr->size()));
  return file;
}

DVVoicemail message(std::int64_t id, const std::string& sender, double seconds, std::int64_t flags, const std::string& transcript = "") {
  DVVoicemail m;
  m.identifier = id;
  m.remoteUID = "vm-" + std::to_string(id);
  m.senderDestinationID = sender;
  m.date = 1'800'000'000 - static_cast<double>(id) * 60;
  m.duration = seconds;
  m.flags = flags;
  m.transcript = transcript;
  m.dataURL = writeAudio(m.remoteUID + ".amr", seconds);
  return m;
}

std::size_t heardFiles() {
  std::error_code ec;
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(platform::voicememos::RCSoundOutput::heardFolder(), ec)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

struct Action {
  std::vector<std::int64_t> ids;
  std::int64_t set, clear;
};

class DralvenVoicemailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DralvenApplication::audioDeviceController()->pickHandsetRoute();
    model = DVVoicemailController::create(nullptr);
    model->setActionHandler([this](const std::vector<std::int64_t>& ids, std::int64_t set, std::int64_t clear,
                                   DVVoicemailController::Completion done) {
      actions.push_back({ids, set, clear});
      if (done) done(failActions ? platform::Status(platform::Error::withDescription("test", 6, "The store is locked")) : platform::ok());
    });
    model->setMessages({message(1, "2015550123", 8, 0, "call me about the boat"), message(2, "2015550188", 4, tel::kVMFlagRead),
                        message(3, "2015550199", 3, tel::kVMFlagTrashed)});
    auto services = processServices();
    services.voicemailPlayer = player = unusedPlayer();
    nav = PHVoicemailNavigationController::create(model, services);
    d.showRootViewController(nav);
    d.runUntilIdle();
  }
  // The kept player neither plays nor waits for the ear in the cases after.
  void TearDown() override {
    player->pause();
    player->player()->stop();
  }
  PHVoicemailListViewController& inbox() { return *nav->inbox(); }
  std::shared_ptr<DVVoicemailMessageTableViewCell> openCell() {
    auto p = inbox().detailIndexPath();
    inbox().tableView().layoutIfNeeded();
    return p ? std::dynamic_pointer_cast<DVVoicemailMessageTableViewCell>(inbox().tableView().cellForRowAtIndexPath(*p)) : nullptr;
  }
  std::size_t readMarks(std::int64_t id) const {
    std::size_t n = 0;
    for (const auto& a : actions) n += a.set == tel::kVMFlagRead && a.ids == std::vector<std::int64_t>{id} ? 1 : 0;
    return n;
  }

  ui::testing::AppDriver d;
  std::shared_ptr<DVVoicemailController> model;
  std::shared_ptr<PHVoicemailPlayerController> player;
  std::shared_ptr<PHVoicemailNavigationController> nav;
  std::vector<Action> actions;
  bool failActions = false;
};

}  // namespace

TEST(VMFormattingTest, LengthsTimesAndTheReadRule) {
  struct Case {
    double seconds;
    std::string duration, elapsed, remaining;
  } cases[] = {{0, "0:00", "0:00", "-1:00"}, {4.2, "0:04", "0:04", "-0:56"}, {4.99, "0:05", "0:04", "-0:56"},
               {59.6, "1:00", "0:59", "-0:01"}, {-3, "0:00", "0:00", "-1:00"}, {std::nan(""), "0:00", "0:00", "-1:00"}};
  for (const auto& c : cases) {
    EXPECT_EQ(vm::VMDurationText(c.seconds), c.duration) << c.seconds;
    EXPECT_EQ(vm::VMElapsedText(c.seconds), c.elapsed) << c.seconds;
    EXPECT_EQ(vm::VMRemainingText(c.seconds, 60), c.remaining) << c.seconds;
  }
  EXPECT_EQ(vm::VMDurationText(3661), "61:01");
  // The signed form keeps the sign the plain length drops; nothing that is not below zero gets one.
  struct Signed {
    double seconds;
    const char* text;
  } signedCases[] = {{-65, "-1:05"}, {0, "0:00"}, {65, "1:05"}, {-3661, "-61:01"}, {std::nan(""), "0:00"}};
  for (const auto& c : signedCases) EXPECT_EQ(vm::VMFormatTime(c.seconds), c.text) << c.seconds;
  const double noon = 1'800'000'000 - std::fmod(1'800'000'000.0, 86400) + 43200;
  EXPECT_EQ(vm::VMDateText(noon - 3600, noon), "11:00");
  EXPECT_EQ(vm::VMDateText(noon - 86400, noon), "Yesterday");
  EXPECT_EQ(vm::VMDateText(noon - 3 * 86400, noon).size(), 8u);
  EXPECT_EQ(vm::VMTimeOfDayText(1804151100), "09:05");
  EXPECT_EQ(vm::VMDayText(1804151100), "4 March 2027");
  // More than 5 s, or more than a third, and not at exactly either.
  EXPECT_FALSE(vm::VMPlaybackMarksRead(5, 60));
  EXPECT_TRUE(vm::VMPlaybackMarksRead(5.01, 60));
  EXPECT_FALSE(vm::VMPlaybackMarksRead(1, 3));
  EXPECT_TRUE(vm::VMPlaybackMarksRead(1.01, 3));
}

TEST(VMPlayerControllerTest, PlaysToTheEndOnceSeeksKeepFractionsAndASecondLoadReplacesTheFirst) {
  ui::testing::AppDriver d;
  auto player = vm::VMPlayerController::create();
  int ends = 0, failures = 0;
  player->addObserver([&](vm::VMPlayerController& p, vm::VMPlayerController::Event e) {
    ends += e == vm::VMPlayerController::Event::kPlayedToEnd ? 1 : 0;
    failures += e == vm::VMPlayerController::Event::kStatusChanged && p.status() == vm::VMPlayerController::kStatusFailed ? 1 : 0;
  });
  const fs::path first = writeAudio("first.amr", 3), second = writeAudio("second.amr", 2);
  player->playURL(first);
  EXPECT_TRUE(player->isPlaying());
  d.advance(1);
  player->seekToTime(2.75);
  EXPECT_DOUBLE_EQ(player->currentTime(), 2.75);
  player->seekToTime(99);
  EXPECT_DOUBLE_EQ(player->currentTime(), player->duration());
  player->seekToTime(1.5);
  d.advance(0.5);
  // A second load while the first plays: the first's heard part is kept, the new one plays.
  player->playURL(second);
  EXPECT_EQ(player->url(), second);
  EXPECT_NEAR(player->duration(), 2, 0.05);
  d.advance(5);
  d.runUntilIdle();
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(ends, 1);
  EXPECT_DOUBLE_EQ(player->currentTime(), player->duration());
  // First 0..1 and 1.5..2, then the second whole: three pieces heard.
  EXPECT_EQ(heardFiles(), 3u);
  auto heard = platform::voicememos::RCDecodeAudioFile(player->lastHeard());
  ASSERT_TRUE(heard.ok());
  EXPECT_NEAR(heard->duration(), 2, 0.05);

  // Missing and undecodable audio: failed with the reason, nothing heard.
  const fs::path garbage = first.parent_path() / "garbage.amr";
  std::ofstream(garbage) << "#!AMR\nnot frames";
  for (const fs::path& bad : {first.parent_path() / "missing.amr", garbage}) {
    player->playURL(bad);
    d.runUntilIdle();
    EXPECT_EQ(player->status(), vm::VMPlayerController::kStatusFailed) << bad;
    EXPECT_TRUE(player->error().has_value());
    EXPECT_FALSE(player->isPlaying());
  }
  EXPECT_EQ(failures, 2);
  EXPECT_EQ(heardFiles(), 3u);
}

TEST(VMPlayerControllerTest, ThePlayerHoldsTheVoicemailSessionAndFollowsItsInterruptionsRoutesAndTheEar) {
  ui::testing::AppDriver d;
  auto& session = ui::AVAudioSession::sharedInstance();
  session.reset();
  auto setting = [](const char* key, const std::string& value) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, platform::Value(value), "com.orvek.Telephony").ok());
  };
  auto player = vm::VMPlayerController::create();
  int resets = 0;
  player->addObserver([&](vm::VMPlayerController&, vm::VMPlayerController::Event e) { resets += e == vm::VMPlayerController::Event::kReset; });
  const fs::path file = writeAudio("session.amr", 6);

  // A session that cannot be activated: nothing plays.
  setting("AudioSessionActivation", "fails");
  player->playURL(file);
  d.runUntilIdle();
  EXPECT_FALSE(player->isPlaying());
  EXPECT_FALSE(player->isAudioSessionActive());
  setting("AudioSessionActivation", "");

  player->play();
  ASSERT_TRUE(player->isPlaying());
  EXPECT_EQ(session.category(), ui::AVAudioSessionCategoryVoiceMail);
  EXPECT_TRUE(session.isActive());
  // On the receiver the ear decides: away pauses, back plays.
  auto& device = ui::UIDevice::currentDevice();
  EXPECT_TRUE(device.isProximityMonitoringEnabled());
  device.setProximityState(true);
  d.runUntilIdle();
  EXPECT_TRUE(player->isPlaying());
  device.setProximityState(false);
  d.runUntilIdle();
  EXPECT_FALSE(player->isPlaying());
  device.setProximityState(true);
  d.runUntilIdle();
  EXPECT_TRUE(player->isPlaying());
  // The speaker needs no sensor; a route change of another reason changes nothing.
  session.setRoute(ui::AVAudioSessionPortHeadphones, ui::AVAudioSessionRouteChangeReasonWakeFromSleep);
  d.runUntilIdle();
  EXPECT_TRUE(device.isProximityMonitoringEnabled());
  ASSERT_TRUE(DralvenApplication::audioDeviceController()->pickSpeakerRoute());
  d.runUntilIdle();
  EXPECT_FALSE(device.isProximityMonitoringEnabled());
  device.setProximityState(false);
  d.runUntilIdle();
  EXPECT_TRUE(player->isPlaying());

  // An interruption pauses and gives the session up, so its end is not heard.
  session.interrupt(true, false);
  d.runUntilIdle();
  EXPECT_FALSE(player->isPlaying());
  EXPECT_FALSE(player->isAudioSessionActive());
  session.interrupt(false, true);
  d.runUntilIdle();
  EXPECT_FALSE(player->isPlaying());

  // Deactivation refused because the session is busy counts as done; lost services stop.
  player->play();
  ASSERT_TRUE(player->isAudioSessionActive());
  setting("AudioSessionActivation", "busy");
  session.loseMediaServices();
  d.runUntilIdle();
  EXPECT_FALSE(player->isPlaying());
  EXPECT_DOUBLE_EQ(player->currentTime(), 0);
  EXPECT_FALSE(player->isAudioSessionActive());
  setting("AudioSessionActivation", "");
  // Reset services are told to the owner; a player not holding the session hears nothing.
  session.resetMediaServices();
  d.runUntilIdle();
  EXPECT_EQ(resets, 0);
  player->play();
  session.resetMediaServices();
  d.runUntilIdle();
  EXPECT_EQ(resets, 1);
  ASSERT_TRUE(DralvenApplication::audioDeviceController()->pickHandsetRoute());
  player.reset();
  EXPECT_FALSE(device.isProximityMonitoringEnabled());
  session.reset();
}

TEST_F(DralvenVoicemailTest, TheInboxListsItsMessagesUnderTheUnreadBadgeAndAChangeWaitsForTheCollapse) {
  ASSERT_EQ(inbox().voicemails().size(), 2u);
  EXPECT_EQ(inbox().tableView().numberOfRowsInSection(0), 3);  // and the deleted folder
  EXPECT_EQ(PHVoicemailNavigationController::badge(), (PhoneBadge{true, 1}));
  EXPECT_EQ(model->localizedTitleForMessage(inbox().voicemails()[0]), "(201) 555-0123");
  inbox().expandRow(1, false);
  model->setMessages({message(4, "2015550144", 2, 0), message(1, "2015550123", 8, 0), message(2, "2015550188", 4, tel::kVMFlagRead)});
  d.runUntilIdle();
  EXPECT_EQ(inbox().voicemails().size(), 2u);  // not under the open row
  EXPECT_EQ(PHVoicemailNavigationController::badge(), (PhoneBadge{true, 2}));
  inbox().collapseExpandedRow(false);
  d.runUntilIdle();
  EXPECT_EQ(inbox().voicemails().size(), 3u);
  EXPECT_EQ(inbox().tableView().numberOfRowsInSection(0), 3);  // the trash went with the new list
}

TEST_F(DralvenVoicemailTest, AnUnreadRowStartsFiveSecondsLaterOnTheReceiverAndIsMarkedReadOnce) {
  ASSERT_TRUE(d.tap("text:(201) 555-0123"));
  ASSERT_TRUE(inbox().detailIndexPath().has_value());
  auto cell = openCell();
  ASSERT_TRUE(cell);
  EXPECT_FALSE(cell->transcriptLabel->isHidden());
  EXPECT_NE(cell->transcriptLabel->text().find("call me about the boat"), std::string::npos);
  d.advance(4.9);
  EXPECT_FALSE(nav->player()->isPlaying());
  d.advance(0.2);
  EXPECT_TRUE(nav->player()->isPlaying());
  for (int i = 0; i < 50; ++i) d.advance(0.1);
  d.runUntilIdle();
  // 8 s long: a third is 2.7 s; one mark however many ticks follow.
  EXPECT_EQ(readMarks(1), 1u);
  EXPECT_EQ(cell->elapsedLabel->text(), "0:05");
  // A read message waits for the play button.
  inbox().collapseExpandedRow(false);
  inbox().expandRow(1, false);
  d.advance(6);
  EXPECT_FALSE(nav->player()->isPlaying());
  ASSERT_TRUE(d.tap("id:voicemail.play"));
  d.advance(5.1);
  EXPECT_TRUE(nav->player()->isPlaying());
  EXPECT_EQ(readMarks(2), 0u);
}

TEST_F(DralvenVoicemailTest, ACollapseCancelsThePendingStartAndTheSpeakerStartsAtOnce) {
  const std::size_t before = heardFiles();
  inbox().expandRow(0, false);
  EXPECT_TRUE(inbox().playbackRequestPending());
  d.advance(2);
  inbox().collapseExpandedRow(true);
  d.advance(10);
  EXPECT_FALSE(nav->player()->isPlaying());
  EXPECT_EQ(nav->player()->status(), vm::VMPlayerController::kStatusUnknown);
  EXPECT_EQ(heardFiles(), before);
  // Two requests on the receiver, then a stop: neither start survives it.
  inbox().expandRow(1, false);
  inbox().requestPlaybackState(1);
  d.advance(1);
  inbox().requestPlaybackState(1);
  d.advance(1);
  inbox().requestPlaybackState(0);
  d.advance(10);
  EXPECT_FALSE(nav->player()->isPlaying());
  EXPECT_EQ(heardFiles(), before);
  inbox().collapseExpandedRow(false);
  // Only receiver and speaker: the button toggles without a sheet, and the speaker plays at once.
  inbox().expandRow(0, false);
  ASSERT_TRUE(d.tap("id:voicemail.audio"));
  EXPECT_TRUE(DralvenApplication::audioDeviceController()->speakerRouteIsPicked());
  EXPECT_TRUE(openCell()->audioRouteButton->isSelected());
  EXPECT_TRUE(d.alerts().empty());
  inbox().requestPlaybackState(1);
  d.runUntilIdle();
  d.advance(0.01);
  EXPECT_TRUE(nav->player()->isPlaying());
  // A route that is not there: nothing changes.
  EXPECT_FALSE(DralvenApplication::audioDeviceController()->pickRoute("Headset"));
  EXPECT_TRUE(DralvenApplication::audioDeviceController()->speakerRouteIsPicked());

  // Picks by identifier: one no route has changes nothing, the call service's speaker
  // identifier picks the speaker whatever the speaker route's own is.
  auto& routes = *DralvenApplication::audioDeviceController();
  ASSERT_TRUE(routes.pickHandsetRoute());
  EXPECT_FALSE(routes.pickRouteWithUID("attached:Headset"));
  EXPECT_FALSE(routes.pickRouteWithUID(""));
  EXPECT_TRUE(routes.receiverRouteIsPicked());
  EXPECT_TRUE(routes.pickRouteWithUID(kTUCallSourceIdentifierSpeakerRoute));
  EXPECT_EQ(routes.pickedRouteUID(), PHAudioRouteUID(kPHAudioRouteSpeaker));

  // Routes attached: the button opens the route sheet; a route detached while it shows
  // replaces its rows where it stands, and its rows pick by identifier.
  auto attach = [&](const std::string& names) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("AudioRoutes", platform::Value(names), "com.orvek.Telephony").ok());
    routes.audioRouteInformationChanged();
    d.runUntilIdle();
    d.finishTransitions();
  };
  attach("Headset,Car Audio");
  ASSERT_TRUE(d.tap("id:voicemail.audio"));
  d.finishTransitions();
  const auto first = std::dynamic_pointer_cast<PHAudioRoutingAlertController>(inbox().presentedViewController());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->callStyle(), kPHAudioRoutingCallStyleVoicemail);
  EXPECT_EQ(first->actions().size(), 5u);
  // Each route row shows its glyph and the picked one its check mark; the closing row neither.
  for (const auto& action : first->actions()) {
    SCOPED_TRACE(action->title());
    const bool route = action->style() != ui::UIAlertActionStyle::Cancel;
    EXPECT_EQ(action->image != nullptr, route);
    // In the row's tint, not white on the sheet's white.
    if (action->image) {
      EXPECT_TRUE(action->image->isTemplate());
    }
    EXPECT_EQ(action->checked, route && action->title() == routes.pickedRoute());
  }
  EXPECT_EQ(std::count_if(first->actions().begin(), first->actions().end(), [](const auto& a) { return a->checked; }), 1);
  attach("Headset");
  const auto second = std::dynamic_pointer_cast<ui::UIAlertController>(inbox().presentedViewController());
  ASSERT_TRUE(second);
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->actions().size(), 4u);
  EXPECT_FALSE(d.find("label:Car Audio"));
  EXPECT_TRUE(d.find("label:Headset"));
  ASSERT_TRUE(d.pickAlertAction("Headset"));
  d.finishTransitions();
  EXPECT_EQ(routes.pickedRouteUID(), "attached:Headset");
  // The last attached route gone: the sheet is not brought back, the receiver takes over.
  ASSERT_TRUE(d.tap("id:voicemail.audio"));
  d.finishTransitions();
  ASSERT_TRUE(std::dynamic_pointer_cast<ui::UIAlertController>(inbox().presentedViewController()));
  attach("");
  EXPECT_FALSE(inbox().presentedViewController());
  EXPECT_TRUE(routes.receiverRouteIsPicked());

  // The message played in the voicemail category: the sheet lists that category's routes,
  // not the best guess for a call.
  ASSERT_EQ(ui::AVAudioSession::sharedInstance().category(), ui::AVAudioSessionCategoryVoiceMail);
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(kPHAudioRoutesForVoicemailKey, platform::Value(std::string("Car Audio")), "com.orvek.Telephony").ok());
  attach("Headset");
  ASSERT_TRUE(d.tap("id:voicemail.audio"));
  d.finishTransitions();
  const auto voicemailSheet = std::dynamic_pointer_cast<ui::UIAlertController>(inbox().presentedViewController());
  ASSERT_TRUE(voicemailSheet);
  std::vector<std::string> titles;
  for (const auto& action : voicemailSheet->actions()) titles.push_back(action->title());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Car Audio"), titles.end());
  EXPECT_EQ(std::find(titles.begin(), titles.end(), "Headset"), titles.end());
  ASSERT_TRUE(d.pickAlertAction("Car Audio"));
  d.finishTransitions();
  EXPECT_EQ(routes.pickedRouteUID(), PHAudioRouteUID("Car Audio"));
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(kPHAudioRoutesForVoicemailKey, platform::Value(), "com.orvek.Telephony").ok());
  attach("");
}

// The route sheet on its own: the mute row only in the in-call style and only with a title
// from the delegate; a route tap moves the route check mark and leaves the mute row's; the
// mute row asks for the opposite of the call's mute without changing it; the closing row
// tells the delegate; routes that change while it shows replace its rows.
namespace {
struct SheetDelegate : PHAudioRoutingAlertDelegate {
  std::optional<std::string> muteTitle;
  std::vector<std::string> heard;
  std::string hideActionTitleForAudioRoutingAlertController(PHAudioRoutingAlertController&) override { return "Close"; }
  std::optional<std::string> muteActionTitleForAudioRoutingAlertController(PHAudioRoutingAlertController&) override { return muteTitle; }
  void audioRoutingAlertControllerDidSelectAction(PHAudioRoutingAlertController&, ui::UIAlertAction& a) override { heard.push_back("select " + a.title()); }
  void audioRoutingAlertControllerDidRequestMuteChange(PHAudioRoutingAlertController&, bool muted) override {
    heard.push_back(muted ? "mute" : "unmute");
  }
  void audioRoutingAlertControllerDidDismiss(PHAudioRoutingAlertController&) override { heard.push_back("dismiss"); }
};

std::vector<std::string> sheetTitles(const ui::UIAlertController& sheet) {
  std::vector<std::string> titles;
  for (const auto& a : sheet.actions()) titles.push_back(a->title() + (a->checked ? " *" : ""));
  return titles;
}
}  // namespace

TEST_F(DralvenVoicemailTest, TheRouteSheetOffersMuteOnlyInCallAndKeepsItsRowsCurrent) {
  auto& routes = DralvenApplication::audioDeviceController();
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("AudioRoutes", platform::Value(std::string("Headset")), "com.orvek.Telephony").ok());
  routes->audioRouteInformationChanged();
  ASSERT_TRUE(routes->pickHandsetRoute());
  auto delegate = std::make_shared<SheetDelegate>();
  delegate->muteTitle = "Mute";

  struct Case {
    std::int64_t style;
    std::optional<std::string> muteTitle;
    std::vector<std::string> rows;
  };
  for (const Case& c : std::vector<Case>{
           {kPHAudioRoutingCallStyleVoicemail, "Mute", {"Receiver *", "Speaker", "Headset", "Close"}},
           {kPHAudioRoutingCallStyleInCall, std::nullopt, {"Receiver *", "Speaker", "Headset", "Close"}},
           {kPHAudioRoutingCallStyleInCall, "Mute", {"Receiver *", "Speaker", "Headset", "Mute", "Close"}},
       }) {
    SCOPED_TRACE(c.style);
    delegate->muteTitle = c.muteTitle;
    auto sheet = PHAudioRoutingAlertController::alertControllerWithCallStyle(c.style, delegate, routes);
    EXPECT_EQ(sheetTitles(*sheet), c.rows);
    EXPECT_EQ(sheet->actions().back()->style(), ui::UIAlertActionStyle::Cancel);
  }

  // In call, muted: a route tap moves the route check mark and leaves the mute row's.
  delegate->muteTitle = "Mute";
  bool muted = true;
  auto sheet = PHAudioRoutingAlertController::alertControllerWithCallStyle(kPHAudioRoutingCallStyleInCall, delegate, routes);
  sheet->muteState = [&] { return muted; };
  sheet->updateActions();
  EXPECT_EQ(sheetTitles(*sheet), (std::vector<std::string>{"Receiver *", "Speaker", "Headset", "Mute *", "Close"}));
  inbox().presentViewController(sheet, false);
  d.finishTransitions();
  const auto rows = sheet->actions();
  ASSERT_TRUE(d.pickAlertAction("Headset"));
  d.finishTransitions();
  EXPECT_EQ(routes->pickedRoute(), "Headset");
  std::vector<std::string> marks;
  for (const auto& a : rows) marks.push_back(a->title() + (a->checked ? " *" : ""));
  EXPECT_EQ(marks, (std::vector<std::string>{"Receiver", "Speaker", "Headset *", "Mute *", "Close"}));
  EXPECT_EQ(delegate->heard, (std::vector<std::string>{"select Headset"}));

  // The mute row asks for the opposite and changes nothing itself.
  delegate->heard.clear();
  sheet = PHAudioRoutingAlertController::alertControllerWithCallStyle(kPHAudioRoutingCallStyleInCall, delegate, routes);
  sheet->muteState = [&] { return muted; };
  sheet->updateActions();
  inbox().presentViewController(sheet, false);
  d.finishTransitions();
  ASSERT_TRUE(sheet->actions()[3]->checked);
  ASSERT_TRUE(d.pickAlertAction("Mute"));
  d.finishTransitions();
  EXPECT_TRUE(muted);
  EXPECT_EQ(delegate->heard, (std::vector<std::string>{"unmute", "select Mute"}));

  // Routes changing while it shows: the rows are replaced on the same sheet; the closing row
  // tells the delegate.
  delegate->heard.clear();
  sheet = PHAudioRoutingAlertController::alertControllerWithCallStyle(kPHAudioRoutingCallStyleVoicemail, delegate, routes);
  inbox().presentViewController(sheet, false);
  d.finishTransitions();
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("AudioRoutes", platform::Value(std::string("Headset,Car Audio")), "com.orvek.Telephony").ok());
  routes->audioRouteInformationChanged();
  d.runUntilIdle();
  EXPECT_EQ(inbox().presentedViewController(), sheet);
  EXPECT_EQ(sheetTitles(*sheet), (std::vector<std::string>{"Receiver", "Speaker", "Headset *", "Car Audio", "Close"}));
  EXPECT_TRUE(d.find("label:Car Audio"));
  ASSERT_TRUE(d.pickAlertAction("Close"));
  d.finishTransitions();
  EXPECT_EQ(delegate->heard, (std::vector<std::string>{"dismiss"}));
  EXPECT_EQ(routes->pickedRoute(), "Headset");

  // A sheet gone before its row's handler runs does nothing.
  auto row = PHAudioRoutingAlertController::alertControllerWithCallStyle(kPHAudioRoutingCallStyleVoicemail, delegate, routes)->actions()[0];
  row->runHandler();
  EXPECT_EQ(routes->pickedRoute(), "Headset");
  EXPECT_EQ(delegate->heard, (std::vector<std::string>{"dismiss"}));
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("AudioRoutes", platform::Value(), "com.orvek.Telephony").ok());
  routes->audioRouteInformationChanged();
}

// In the list, a row's text block keeps every one of its constraints, closed and open: the
// share and info buttons stand whole at the block's trailing edge, and the long date line
// opens under the subtitle only while the row is open.
TEST_F(DralvenVoicemailTest, ARowsTextBlockKeepsItsConstraintsInTheListClosedAndOpen) {
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "closed");
    if (open) inbox().expandRow(0, false);
    inbox().tableView().layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<DVVoicemailMessageTableViewCell>(inbox().tableView().cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    cell->layoutIfNeeded();
    const auto unsatisfied = ui::unsatisfiedConstraints(*cell->metadata);
    EXPECT_TRUE(unsatisfied.empty()) << unsatisfied.front();
    const ui::CGRect buttons = cell->activityButtons->frame();
    EXPECT_EQ(buttons.size.height, 44);
    EXPECT_NEAR(buttons.maxX(), cell->metadata->bounds().size.width, 0.01);
    EXPECT_EQ(cell->shareButton->isHidden(), !open);
    const ui::CGRect when = cell->metadata->dateTimeLabel->frame();
    if (open) EXPECT_GT(when.minY(), cell->subtitleLabel->frame().minY());
    else EXPECT_EQ(when.height(), 0);
  }
}

namespace {

// A constraint's two sides as the row's views stand after a layout, in the content view's
// coordinates (left to right).
double layoutAttributeValue(ui::UIView* v, ui::NSLayoutAttribute a, ui::UIView& space) {
  if (!v) return 0;
  const ui::CGRect r = v == &space ? space.bounds() : v->superview()->convertRectToView(v->frame(), &space);
  switch (a) {
    case ui::NSLayoutAttribute::Left:
    case ui::NSLayoutAttribute::Leading: return r.minX();
    case ui::NSLayoutAttribute::Right:
    case ui::NSLayoutAttribute::Trailing: return r.maxX();
    case ui::NSLayoutAttribute::Top: return r.minY();
    case ui::NSLayoutAttribute::Bottom: return r.maxY();
    case ui::NSLayoutAttribute::Width: return r.width();
    case ui::NSLayoutAttribute::Height: return r.height();
    case ui::NSLayoutAttribute::CenterX: return r.midX();
    case ui::NSLayoutAttribute::CenterY: return r.midY();
    case ui::NSLayoutAttribute::FirstBaseline: return r.minY() + v->firstBaselineFromTop();
    case ui::NSLayoutAttribute::LastBaseline: return r.minY() + v->lastBaselineFromTop();
    case ui::NSLayoutAttribute::NotAnAttribute: return 0;
  }
  return 0;
}

bool layoutConstraintHolds(const ui::NSLayoutConstraint& k, ui::UIView& space, std::string* why) {
  const double lhs = layoutAttributeValue(k.firstItem(), k.firstAttribute(), space);
  const double rhs = k.secondItem() ? layoutAttributeValue(k.secondItem(), k.secondAttribute(), space) * k.multiplier() + k.constant() : k.constant();
  *why = k.identifier() + ": " + std::to_string(lhs) + " against " + std::to_string(rhs);
  switch (k.relation()) {
    case ui::NSLayoutRelation::Equal: return std::abs(lhs - rhs) <= 1;
    case ui::NSLayoutRelation::LessThanOrEqual: return lhs <= rhs + 1;
    case ui::NSLayoutRelation::GreaterThanOrEqual: return lhs >= rhs - 1;
  }
  return false;
}

}  // namespace

// The row's one constraint set: each of its constraints carries its name and the priority
// of the state shown (closed; open with its transcript; open with a transcript of no
// confidence, hidden), and every required one, and every one at the state's 999, holds as
// the list lays the row out. The row is as tall as its content in each state: the text
// closed, down to the toolbar open, and a longer transcript makes the open row taller.
TEST_F(DralvenVoicemailTest, ARowsConstraintsHoldClosedAndOpenAndItsHeightFollowsItsContent) {
  // A service that transcribes, as its capabilities would tell.
  model->setTranscriptionEnabled(true);
  auto unconfident = message(4, "2015550177", 5, tel::kVMFlagRead, "words no one trusts");
  unconfident.transcriptConfidence = std::nan("");
  auto all = model->messages();
  all.push_back(unconfident);
  model->setMessages(all);
  d.runUntilIdle();
  ASSERT_EQ(inbox().voicemails().size(), 3u);
  ASSERT_EQ(inbox().voicemails()[2].identifier, 4);

  constexpr double kAny = -1;
  struct Expected {
    const char* name;
    double closed, open, openWithoutTranscript;
  } expected[] = {
      {"maximumHeightConstraint", 1000, 1000, 1000},
      {"containerTopLayoutConstraint", 1000, 1000, 1000},
      {"containerBottomLayoutConstraint", 1000, 1000, 1000},
      {"containerLeadingLayoutConstraint", 1000, 1000, 1000},
      {"containerTrailingLayoutConstraint", 1000, 1000, 1000},
      {"containerHeightLayoutConstraint", 250, 250, 250},
      {"unreadIndicatorImageViewLeadingLayoutConstraint", 1000, 1000, 1000},
      {"unreadIndicatorImageViewWidthLayoutConstraint", 1000, 1000, 1000},
      {"unreadIndicatorImageViewTopLayoutConstraint", 1000, 1000, 1000},
      {"unreadIndicatorImageViewHeightLayoutConstraint", 1000, 1000, 1000},
      {"metadataViewLeadingLayoutConstraint", 1000, 1000, 1000},
      {"metadataViewTrailingLayoutConstraint", 1000, 1000, 1000},
      {"metadataViewTopLayoutConstraint", 1000, 1000, 1000},
      {"metadataViewBottomLayoutConstraint", 999, 1, 1},
      {"transcriptViewLeadingLayoutConstraint", 1000, 1000, 1000},
      {"transcriptViewTrailingLayoutConstraint", 1000, 1000, 1000},
      {"transcriptViewTopLayoutConstraint", 1000, 1000, 1000},
      // Closing leaves the two timeline hangers as the last opening set them.
      {"transcriptViewBottomLayoutConstraint", kAny, 999, 1},
      {"playerControlsViewLeftLayoutConstraint", 1000, 1000, 1000},
      {"playerControlsViewRightLayoutConstraint", 1000, 1000, 1000},
      {"playerControlsViewTopLayoutConstraint", 999, 1, 1},
      {"playerControlsViewTimelineSliderTopLayoutConstraint", kAny, 1, 999},
      {"toolbarLeadingLayoutConstraint", 1000, 1000, 1000},
      {"toolbarTrailingLayoutConstraint", 1000, 1000, 1000},
      {"toolbarBottomLayoutConstraint", 1, 999, 999},
      {"toolbarTopLayoutConstraint", 1000, 1000, 1000},
  };
  struct State {
    const char* name;
    std::optional<long> open;  // the row opened, if any
    long row;
    double Expected::*priority;
  } states[] = {
      {"closed", std::nullopt, 0, &Expected::closed},
      {"open", 0, 0, &Expected::open},
      {"open, transcript hidden", 2, 2, &Expected::openWithoutTranscript},
      {"closed again", std::nullopt, 0, &Expected::closed},
  };
  for (const auto& state : states) {
    SCOPED_TRACE(state.name);
    if (state.open) inbox().expandRow(*state.open, false);
    else inbox().collapseExpandedRow(false);
    d.runUntilIdle();
    inbox().tableView().layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<DVVoicemailMessageTableViewCell>(inbox().tableView().cellForRowAtIndexPath({0, state.row}));
    ASSERT_TRUE(cell);
    ASSERT_EQ(cell->isExpanded(), state.open.has_value());
    const auto constraints = cell->layoutConstraints();
    ASSERT_EQ(constraints.size(), std::size(expected));
    for (std::size_t i = 0; i < constraints.size(); ++i) {
      const auto& k = *constraints[i];
      const Expected& e = expected[i];
      SCOPED_TRACE(e.name);
      EXPECT_EQ(k.identifier(), e.name);
      EXPECT_TRUE(k.isActive());
      const double priority = e.*state.priority;
      if (priority != kAny) {
        EXPECT_EQ(k.priority(), priority);
      }
      // What must hold: the required ones and the state's own; the row fits its content, so
      // the container's frame is as tall as what it scrolls.
      if (k.priority() < 250 || priority == kAny) continue;
      std::string why;
      EXPECT_TRUE(layoutConstraintHolds(k, cell->contentView(), &why)) << why;
    }
    EXPECT_TRUE(ui::unsatisfiedConstraints(*cell->containerScrollView).empty());
    EXPECT_TRUE(ui::unsatisfiedConstraints(cell->contentView()).empty());
    EXPECT_EQ(cell->transcriptView->isHidden(), !state.open || *state.open == 2);
    // The row's height is its content's: the text block closed, down to the toolbar open.
    const double bottom = state.open ? cell->toolbar->frame().maxY() : cell->metadata->frame().maxY();
    EXPECT_NEAR(cell->frame().height(), bottom, 1);
    EXPECT_NEAR(cell->containerScrollView->contentSize().height, bottom, 0.5);
    if (state.open) {
      // Open, the timeline hangs from the transcript's feedback line, or from the text's
      // last line when the transcript is hidden, the row's slider gap below it.
      const double gap = DVVoicemailMessageTableViewCell::playerControlsViewTimelineSliderTopLayoutConstraintConstant();
      ui::UIView& content = cell->contentView();
      const double hangsFrom = *state.open == 2 ? layoutAttributeValue(cell->metadata.get(), ui::NSLayoutAttribute::LastBaseline, content)
                                                : layoutAttributeValue(cell->transcriptView.get(), ui::NSLayoutAttribute::LastBaseline, content);
      EXPECT_NEAR(layoutAttributeValue(cell->timeline.get(), ui::NSLayoutAttribute::Top, content), hangsFrom + gap, 1);
      EXPECT_FALSE(cell->toolbar->isHidden());
      EXPECT_GT(cell->toolbar->frame().minY(), cell->playerControlsView->frame().minY());
    }
  }

  // A longer transcript makes the open row taller by what the text grew; past the table's
  // height less 75 the row stops growing and scrolls what is below inside itself.
  inbox().expandRow(0, false);
  inbox().tableView().layoutIfNeeded();
  const double shortRow = inbox().tableView().rectForRowAtIndexPath({0, 0}).height();
  const double cap = inbox().tableView().bounds().height() - 75;
  struct Longer {
    const char* name;
    int repeats;
    bool capped;
  } longer[] = {{"a few more lines", 3, false}, {"more than the screen", 12, true}};
  for (const auto& c : longer) {
    SCOPED_TRACE(c.name);
    inbox().collapseExpandedRow(false);
    all = model->messages();
    all[0].transcript.clear();
    for (int i = 0; i < c.repeats; ++i) all[0].transcript += "call me about the boat and the harbour fees before Friday ";
    model->setMessages(all);
    d.runUntilIdle();
    inbox().expandRow(0, false);
    inbox().tableView().layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<DVVoicemailMessageTableViewCell>(inbox().tableView().cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    const double row = inbox().tableView().rectForRowAtIndexPath({0, 0}).height();
    const double content = cell->toolbar->frame().maxY();
    EXPECT_NEAR(cell->transcriptView->frame().height(), cell->transcriptView->preferredHeight(cell->transcriptView->frame().width()), 1);
    EXPECT_NEAR(cell->containerScrollView->contentSize().height, content, 0.5);
    if (c.capped) {
      EXPECT_NEAR(row, cap, 1);
      EXPECT_GT(content, row);
      // A drag up on the open row scrolls what is below inside it; the table stays.
      const ui::CGRect shown = cell->convertRectToView(cell->bounds(), nullptr);
      const double tableOffset = inbox().tableView().contentOffset().y;
      d.drag({shown.midX(), shown.maxY() - 20}, {shown.midX(), shown.maxY() - 220});
      EXPECT_NEAR(cell->containerScrollView->contentOffset().y, std::min(200.0, content - row), 0.5);
      EXPECT_EQ(inbox().tableView().contentOffset().y, tableOffset);
      EXPECT_TRUE(inbox().detailIndexPath().has_value()) << "a drag is no tap: the row stays open";
      // A tap there still reaches the row and the table: it closes the open row.
      auto* elapsed = cell->elapsedLabel.get();
      const ui::CGPoint tapped = elapsed->convertPointToView({elapsed->bounds().midX(), elapsed->bounds().midY()}, nullptr);
      ASSERT_EQ(d.window()->hitTest(tapped), cell->containerScrollView.get());
      ASSERT_TRUE(d.tapAt(tapped));
      EXPECT_FALSE(inbox().detailIndexPath().has_value());
    } else {
      EXPECT_GT(row, shortRow + 2 * cell->transcriptLabel->font().lineHeight());
      EXPECT_NEAR(row, content, 1);
    }
    EXPECT_EQ(cell->containerScrollView->frame().height(), row);
  }
}

TEST_F(DralvenVoicemailTest, ShareExportsAnM4AInThePrivateFolderThatTheSheetRemovesAndTrashMovesIt) {
  inbox().expandRow(0, false);
  ASSERT_TRUE(d.tap("id:voicemail.share"));
  d.finishTransitions();
  const fs::path shared = inbox().sharedFile();
  ASSERT_FALSE(shared.empty());
  EXPECT_EQ(shared.filename(), "voicemail-1.m4a");
  EXPECT_EQ(shared.parent_path(), platform::files::devicePath(kDVVoicemailTemporaryFolder));
  auto back = platform::voicememos::RCDecodeAudioFile(shared);
  ASSERT_TRUE(back.ok());
  EXPECT_NEAR(back->duration(), 8, 0.1);
  auto* sheet = dynamic_cast<ui::UIActivityViewController*>(inbox().presentedViewController().get());
  ASSERT_TRUE(sheet);
  sheet->cancel();
  d.runUntilIdle();
  d.finishTransitions();
  EXPECT_FALSE(fs::exists(shared));

  // What a killed export left behind goes at the next start, and only what is ours.
  const fs::path folder = shared.parent_path();
  std::ofstream(folder / ".voicemail-1.AbC123") << "partial";
  std::ofstream(folder / "voicemail-7.m4a") << "old";
  std::ofstream(folder / "notes.txt") << "not ours";
  PHVoicemailListViewController::removeTemporaryFiles();
  EXPECT_FALSE(fs::exists(folder / ".voicemail-1.AbC123"));
  EXPECT_FALSE(fs::exists(folder / "voicemail-7.m4a"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));

  ASSERT_TRUE(d.tap("id:voicemail.trash"));
  d.runUntilIdle();
  EXPECT_FALSE(inbox().detailIndexPath().has_value());
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].ids, std::vector<std::int64_t>{1});
  EXPECT_EQ(actions[0].set, tel::kVMFlagTrashed);
  // A store that refuses: the alert says so and the list stays.
  failActions = true;
  inbox().expandRow(1, false);
  ASSERT_TRUE(d.tap("id:voicemail.trash"));
  d.runUntilIdle();
  d.finishTransitions();
  ASSERT_FALSE(d.alerts().empty());
  EXPECT_EQ(d.alerts().back().title, std::optional<std::string>("Voicemail Error"));
  EXPECT_EQ(inbox().voicemails().size(), 2u);
}

TEST_F(DralvenVoicemailTest, TheDeletedListRestoresAndDeletesForGoodAndAnEmptyListSaysSo) {
  ASSERT_TRUE(d.tap("id:voicemail.deleted"));
  d.finishTransitions();
  auto deleted = std::dynamic_pointer_cast<PHVoicemailListViewController>(nav->viewControllers().back());
  ASSERT_TRUE(deleted && deleted != nav->inbox());
  ASSERT_EQ(deleted->voicemails().size(), 1u);
  EXPECT_EQ(deleted->voicemails()[0].identifier, 3);
  deleted->expandRow(0, false);
  EXPECT_EQ(d.findAs<ui::UIButton>("id:voicemail.trash")->currentTitle(), "Undelete");
  ASSERT_TRUE(d.tap("id:voicemail.trash"));
  d.runUntilIdle();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].clear, tel::kVMFlagTrashed);
  EXPECT_EQ(actions[0].set, 0);
  EXPECT_EQ(deleted->tableViewTitleForDeleteConfirmationButton(deleted->tableView(), {0, 0}), std::optional<std::string>("Clear"));
  deleted->tableView().userCommitEditing({0, 0});
  d.runUntilIdle();
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[1].set, tel::kVMFlagDeleted);
  EXPECT_EQ(actions[1].ids, std::vector<std::int64_t>{3});
  // The store's next list: the message gone for good; the deleted list is empty and says so.
  auto kept = model->messages();
  kept.pop_back();
  model->setMessages(kept);
  d.runUntilIdle();
  EXPECT_TRUE(deleted->voicemails().empty());
  auto* empty = d.findAs<ui::UILabel>("id:voicemail.empty");
  ASSERT_TRUE(empty);
  // The table base's placeholder, as the table's background, without a fade.
  EXPECT_TRUE(deleted->contentUnavailable());
  EXPECT_EQ(deleted->tableView().backgroundView(), deleted->contentUnavailableView());
  EXPECT_EQ(deleted->contentUnavailableView()->alpha(), 1);
  EXPECT_EQ(empty->text(), "No Deleted Messages");
}

TEST(PHVoicemailSetupTest, AMailboxThatNeedsSettingUpAsksForTwoMatchingPasswordsOfDigitsFirst) {
  ui::testing::AppDriver d;
  ASSERT_TRUE(PHPreferencesSetValue(kPHFakeVoicemailSetupKey, platform::Value(true)));
  auto nav = PHVoicemailNavigationController::create(DVVoicemailController::create(nullptr), processServices());
  ASSERT_TRUE(PHPreferencesSetValue(kPHFakeVoicemailSetupKey, platform::Value(false)));
  d.showRootViewController(nav);
  d.runUntilIdle();
  ASSERT_TRUE(nav->showsSetup());
  EXPECT_FALSE(nav->handleURL("vmshow:1"));
  EXPECT_EQ(nav->showGreeting(), nullptr);
  auto* setup = dynamic_cast<PHVoicemailSetupViewController*>(nav->topViewController());
  ASSERT_TRUE(setup);
  // The voicemail screens' base, with the store's manager; its placeholder asks, at once,
  // with its button.
  EXPECT_TRUE(setup->manager());
  EXPECT_EQ(setup->state(), 1);
  EXPECT_TRUE(setup->contentUnavailable());
  EXPECT_EQ(setup->contentUnavailableView()->alpha(), 1);
  EXPECT_EQ(setup->contentUnavailableView()->superview(), setup->view().get());
  EXPECT_EQ(setup->contentUnavailableView()->buttonTitle(), "Set Up Now");
  EXPECT_FALSE(setup->contentUnavailableView()->message().empty());
  ASSERT_TRUE(d.tap("id:setup.now"));
  d.finishTransitions();
  auto pin = setup->pinViewController();
  ASSERT_TRUE(pin);
  EXPECT_EQ(d.find("id:setup.now"), nullptr);  // covered by the entry screen
  struct Case {
    std::string password, confirm, alert;
  } cases[] = {{"4821", "4812", "Passwords Do Not Match"}, {"482", "482", "Invalid Password"}, {"48a1", "48a1", "Invalid Password"},
               {"1234567890123456", "1234567890123456", "Invalid Password"}};
  for (const auto& c : cases) {
    d.findAs<ui::UITextField>("id:pin.new")->setText(c.password);
    d.findAs<ui::UITextField>("id:pin.confirm")->setText(c.confirm);
    ASSERT_TRUE(d.tap("id:pin.done"));
    d.runUntilIdle();
    d.finishTransitions();
    ASSERT_FALSE(d.alerts().empty()) << c.password;
    EXPECT_EQ(d.alerts().back().title, std::optional<std::string>(c.alert)) << c.password;
    EXPECT_FALSE(setup->isSending());
    EXPECT_EQ(setup->state(), 1);
    ASSERT_TRUE(d.pickAlertAction("OK"));
    d.finishTransitions();
  }
  // A cancelled entry goes away and the screen asks again.
  ASSERT_TRUE(d.tap("id:pin.cancel"));
  d.finishTransitions();
  EXPECT_EQ(setup->pinViewController(), nullptr);
  EXPECT_EQ(setup->state(), 1);
  EXPECT_TRUE(setup->contentUnavailable());
  EXPECT_NE(d.find("id:setup.now"), nullptr);
}

// A mailbox with no service behind it refuses the password: the entry screen shows why and
// takes a new one, the screen asks again, and nothing of the password stays on the screen.
TEST(PHVoicemailSetupTest, ARefusedPasswordReturnsToTheAskingStateWithTheEntryScreenShowingWhy) {
  ui::testing::AppDriver d;
  auto setup = std::make_shared<PHVoicemailSetupViewController>(tel::VMVoicemailClient::create());
  std::size_t finished = 0;
  setup->onFinished = [&] { ++finished; };
  d.showRootViewController(std::make_shared<ui::UINavigationController>(setup));
  d.runUntilIdle();
  setup->contentUnavailableViewButtonAction();
  d.finishTransitions();
  auto pin = setup->pinViewController();
  ASSERT_TRUE(pin);
  d.findAs<ui::UITextField>("id:pin.new")->setText("73905");
  d.findAs<ui::UITextField>("id:pin.confirm")->setText("73905");
  ASSERT_TRUE(d.tap("id:pin.done"));
  EXPECT_EQ(d.findAs<ui::UITextField>("id:pin.new")->text(), "");
  EXPECT_EQ(d.findAs<ui::UITextField>("id:pin.confirm")->text(), "");
  for (int i = 0; i < 200 && setup->isSending(); ++i) {
    d.advance(0.05);
    d.runUntilIdle();
  }
  d.finishTransitions();
  EXPECT_FALSE(setup->isSending());
  EXPECT_EQ(setup->state(), 1);
  EXPECT_FALSE(pin->isSaving());
  EXPECT_EQ(setup->pinViewController(), pin);
  ASSERT_FALSE(d.alerts().empty());
  EXPECT_TRUE(d.alerts().back().title.has_value() && !d.alerts().back().title->empty());
  EXPECT_TRUE(pin->statusPrompt().empty());
  EXPECT_EQ(finished, 0u);
  // The time-out of the refused entry finds nothing to do.
  d.advance(PHVoicemailSetupViewController::kPasswordTimeout + 1);
  d.runUntilIdle();
  EXPECT_EQ(setup->state(), 1);
}

TEST_F(DralvenVoicemailTest, AMessageFromABlockedNumberIsLeftOutOfTheInboxAndItsBadgeAndListedApart) {
  model->setMessages({message(1, "2015550123", 8, 0), message(6, "2015550166", 2, tel::kVMFlagBlocked),
                      message(7, "2015550177", 2, tel::kVMFlagBlocked | tel::kVMFlagTrashed)});
  d.runUntilIdle();
  ASSERT_EQ(inbox().voicemails().size(), 1u);
  EXPECT_EQ(PHVoicemailNavigationController::badge(), (PhoneBadge{true, 1}));
  EXPECT_EQ(inbox().tableView().numberOfRowsInSection(0), 2);  // no deleted folder: the blocked one stays blocked
  ASSERT_NE(d.find("id:voicemail.blocked"), nullptr);
  EXPECT_EQ(d.find("id:voicemail.deleted"), nullptr);
  ASSERT_TRUE(nav->handleURL("vmshow:6"));
  d.finishTransitions();
  auto blocked = std::dynamic_pointer_cast<PHVoicemailListViewController>(nav->viewControllers().back());
  ASSERT_TRUE(blocked && blocked != nav->inbox());
  EXPECT_EQ(blocked->voicemails().size(), 2u);
  ASSERT_TRUE(blocked->selectedVoicemail().has_value());
  EXPECT_EQ(blocked->selectedVoicemail()->identifier, 6);
  EXPECT_EQ(d.findAs<ui::UIButton>("id:voicemail.trash")->currentTitle(), "Delete");
  ASSERT_TRUE(d.tap("id:voicemail.trash"));
  d.runUntilIdle();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].set, tel::kVMFlagDeleted);
  EXPECT_EQ(actions[0].ids, std::vector<std::int64_t>{6});
}

TEST(PHVoicemailUnavailableTest, AStoreThatNeverAnsweredIsUnavailableNotEmpty) {
  ui::testing::AppDriver d;
  auto model = DVVoicemailController::create(nullptr);
  auto nav = PHVoicemailNavigationController::create(model, processServices());
  d.showRootViewController(nav);
  d.runUntilIdle();
  auto* empty = d.findAs<ui::UILabel>("id:voicemail.empty");
  ASSERT_TRUE(empty);
  model->setLoadError(platform::Error::withDescription("com.orvek.telephonyd", 6, "The voicemail store does not open"));
  d.runUntilIdle();
  EXPECT_EQ(empty->text().rfind("Voicemail Unavailable", 0), 0u);
  EXPECT_TRUE(nav->inbox()->contentUnavailable());
  EXPECT_EQ(nav->inbox()->contentUnavailableView()->message(), "The mailbox cannot be read right now.");
  EXPECT_TRUE(nav->inbox()->voicemails().empty());
  // Once the store answers, an empty mailbox is one; a later failure keeps the list shown.
  model->setMessages({});
  d.runUntilIdle();
  EXPECT_EQ(empty->text(), "No Voicemail");
  model->setMessages({message(1, "2015550123", 2, 0)});
  model->setLoadError(platform::Error::withDescription("com.orvek.telephonyd", 6, "The voicemail store does not open"));
  d.runUntilIdle();
  EXPECT_EQ(nav->inbox()->voicemails().size(), 1u);
  EXPECT_FALSE(nav->inbox()->contentUnavailable());
  EXPECT_EQ(nav->inbox()->tableView().backgroundView(), nullptr);
  EXPECT_TRUE(nav->inbox()->contentUnavailableView()->isHidden());
}

TEST_F(DralvenVoicemailTest, UndecodableAudioShowsTheAlertAndTheTabServesOn) {
  auto bad = message(5, "2015550155", 2, 0);
  std::ofstream(bad.dataURL, std::ios::trunc) << "#!AMR\nbroken";
  model->setMessages({bad, message(1, "2015550123", 8, 0)});
  d.runUntilIdle();
  DralvenApplication::audioDeviceController()->pickSpeakerRoute();
  inbox().expandRow(0, false);
  d.advance(0.01);
  d.runUntilIdle();
  d.finishTransitions();
  ASSERT_FALSE(d.alerts().empty());
  EXPECT_EQ(d.alerts().back().title, std::optional<std::string>("Voicemail Unavailable"));
  EXPECT_FALSE(inbox().detailIndexPath().has_value());
  EXPECT_EQ(readMarks(5), 0u);
}

TEST_F(DralvenVoicemailTest, LinksOpenTheMessageTheyNameAndNothingElse) {
  for (const char* url : {"vmshow:-3", "vmshow:x", "vmshow:", "vmshow:999", "vmshow:99999999999999999999"}) {
    EXPECT_FALSE(nav->handleURL(url)) << url;
    EXPECT_FALSE(inbox().detailIndexPath().has_value()) << url;
  }
  ASSERT_TRUE(nav->handleURL("vmshow:2"));
  ASSERT_TRUE(inbox().detailIndexPath().has_value());
  EXPECT_EQ(inbox().selectedVoicemail()->identifier, 2);
  d.advance(5.1);
  EXPECT_TRUE(nav->player()->isPlaying());  // read or not, a link plays it
  // A deleted message opens in the deleted list above the inbox.
  ASSERT_TRUE(nav->handleURL("vmshow:3"));
  d.finishTransitions();
  EXPECT_FALSE(inbox().detailIndexPath().has_value());
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  auto deleted = std::dynamic_pointer_cast<PHVoicemailListViewController>(nav->viewControllers().back());
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->voicemails().size(), 1u);
}

TEST(PHVoicemailTabTest, TheTabStandsLastAndAPhoneWithoutVisualVoicemailGetsTheCallVoicemailScreen) {
  ui::testing::AppDriver d;
  ASSERT_TRUE(PHPreferencesSetValue(kPHFakeCallVoicemailKey, platform::Value(true)));
  auto nav = PHVoicemailNavigationController::create(DVVoicemailController::create(nullptr), processServices());
  d.showRootViewController(nav);
  d.runUntilIdle();
  EXPECT_TRUE(nav->showsCallVoicemail());
  // The voicemail screens' base, its placeholder up at once with the one button; no player.
  auto* call = dynamic_cast<VMCallVoicemailViewController*>(nav->topViewController());
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->contentUnavailable());
  EXPECT_EQ(call->contentUnavailableView()->alpha(), 1);
  EXPECT_EQ(call->contentUnavailableView()->buttonTitle(), "Call Voicemail");
  EXPECT_TRUE(call->manager());
  EXPECT_EQ(call->playerController(), nullptr);
  call->play();
  // Each tap asks telephonyd (not here, so refused) for the mailbox; the screen stays.
  bool tapped = false;
  const std::string out = runUntilPrinted(d, "voicemail: mailbox call refused", [&] { tapped = d.tap("id:voicemail.call"); });
  ASSERT_TRUE(tapped);
  EXPECT_NE(out.find("voicemail: mailbox call refused"), std::string::npos) << out;
  EXPECT_TRUE(call->contentUnavailable());
  EXPECT_FALSE(nav->handleURL("vmshow:1"));
  ASSERT_TRUE(PHPreferencesSetValue(kPHFakeCallVoicemailKey, platform::Value(false)));

  DralvenApplication::registerClass();
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  auto& tabs = *DralvenApplication::shared()->rootViewController()->baseViewController();
  ASSERT_TRUE(tabs.voicemail());
  EXPECT_EQ(tabs.viewControllers().back(), tabs.voicemail());
  EXPECT_FALSE(tabs.voicemail()->showsCallVoicemail());
  EXPECT_EQ(PhoneTabBarController::classOfTab(*tabs.voicemail()), kPHVoicemailClass);
  ASSERT_TRUE(tabs.switchToTab(PHVoicemailNavigationController::kTabViewType));
  EXPECT_EQ(tabs.currentTabViewType(), PHVoicemailNavigationController::kTabViewType);
  EXPECT_FALSE(d.application().deliverURL("vmshow:-3"));
  // Without visual voicemail a link calls the mailbox instead, and the tab stays.
  ASSERT_TRUE(tabs.switchToTab(2));
  ASSERT_TRUE(PHPreferencesSetValue(kPHFakeCallVoicemailKey, platform::Value(true)));
  bool delivered = false;
  const std::string called =
      runUntilPrinted(d, "voicemail: mailbox call refused", [&] { delivered = d.application().deliverURL("VMSHOW:3"); });
  EXPECT_TRUE(delivered);
  EXPECT_NE(called.find("voicemail: mailbox call refused"), std::string::npos) << called;
  EXPECT_EQ(tabs.currentTabViewType(), 2);
  ASSERT_TRUE(PHPreferencesSetValue(kPHFakeCallVoicemailKey, platform::Value(false)));
}

// In airplane mode without calls over Wi-Fi the call-voicemail button, and a voicemail link
// without visual voicemail, say why instead of asking for the mailbox.
TEST(PHVoicemailTabTest, InAirplaneModeCallingVoicemailShowsTheNetworkAlertAndDialsNothing) {
  ui::testing::AppDriver d;
  ASSERT_TRUE(PHPreferencesSetValue(kPHFakeCallVoicemailKey, platform::Value(true)));
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(tel::kTUCanAttemptTelephonyCallsWithoutCellularConnectionKey, platform::Value(false), tel::kCTSettingsDomain)
                  .ok());
  ASSERT_TRUE(tel::RadiosPreferences::setAirplaneMode(true).ok());
  DralvenApplication::registerClass();
  d.launch(kDralvenApplicationClass, kDralvenApplicationClass);
  auto& tabs = *DralvenApplication::shared()->rootViewController()->baseViewController();
  ASSERT_TRUE(tabs.switchToTab(PHVoicemailNavigationController::kTabViewType));
  d.finishTransitions();
  ASSERT_TRUE(tabs.voicemail()->showsCallVoicemail());
  const std::function<bool()> ways[] = {[&] { return d.tap("id:voicemail.call"); },
                                        [&] { return d.application().deliverURL("vmshow:3"); }};
  for (const auto& way : ways) {
    const std::size_t alerts = d.alerts().size();
    bool done = false;
    const std::string out = runUntilPrinted(d, "voicemail: mailbox call not attempted", [&] { done = way(); });
    EXPECT_TRUE(done);
    EXPECT_NE(out.find("voicemail: mailbox call not attempted"), std::string::npos) << out;
    EXPECT_EQ(out.find("voicemail: mailbox call refused"), std::string::npos) << out;
    EXPECT_EQ(out.find("voicemail: called the mailbox"), std::string::npos) << out;
    ASSERT_EQ(d.alerts().size(), alerts + 1);
    EXPECT_EQ(d.alerts().back().title, std::optional<std::string>("Airplane Mode"));
    ASSERT_TRUE(d.pickAlertAction("OK"));
    d.finishTransitions();
  }
  ASSERT_TRUE(tel::RadiosPreferences::setAirplaneMode(false).ok());
  ASSERT_TRUE(PHPreferencesSetValue(kPHFakeCallVoicemailKey, platform::Value(false)));
}

TEST(VMMessageViewTest, DatesAreTodayYesterdayOrTheLongDate) {
  const double now = 1'800'000'000;  // 15 January 2027, 08:00 UTC
  EXPECT_EQ(vm::VMLongRelativeDateText(now - 3600, now), "Today");
  EXPECT_EQ(vm::VMLongRelativeDateText(now - 9 * 3600, now), "Yesterday");
  EXPECT_EQ(vm::VMLongRelativeDateText(now - 3 * 86400, now), "12 January 2027");
}

TEST_F(DralvenVoicemailTest, TheMessageViewShowsOneMessageFollowsItsFlagsAndClearsWhenItGoes) {
  auto manager = std::make_shared<DVVoicemailMessageManager>(model);
  auto screen = std::make_shared<vm::VMMessageViewController>(manager);
  auto first = manager->voicemailWithIdentifier(1);
  ASSERT_TRUE(first);
  screen->setVoicemailMessage(first);
  screen->setVoicemailMessage(first);
  EXPECT_EQ(screen->messagesTaken(), 1u);
  nav->pushViewController(screen, false);
  d.finishTransitions();
  const auto& view = *screen->messageView();
  EXPECT_EQ(view.headerView->headlineLabel->text(), model->localizedTitleForMessage(*model->messageForIdentifier(1)));
  EXPECT_EQ(view.headerView->dateLabel->text(), vm::VMLongRelativeDateText(first->date, platform::Date::now().unixTime()));
  EXPECT_TRUE(view.shouldDisplayTranscript());
  EXPECT_FALSE(view.transcriptSeparatorView->isHidden());
  EXPECT_EQ(view.transcriptView->textLabel->text(), "\u201c" "call me about the boat\u201d");
  // The controller's own controls are the ones in the stack, and they play the message.
  EXPECT_EQ(view.playerControlsView(), screen->playerControlsViewController().playerControlsView());
  ASSERT_TRUE(d.tap("id:message.play"));
  d.advance(1.05);
  EXPECT_TRUE(screen->playerControlsViewController().playerController()->isPlaying());
  EXPECT_EQ(view.playerControlsView()->elapsedLabel->text(), "0:01");
  // Through the voicemail screens' base: its manager, and the controls' player stopped back
  // to the start and played again from there.
  vm::VMViewController& base = *screen;
  EXPECT_EQ(base.manager(), manager);
  EXPECT_EQ(base.playerController(), screen->playerControlsViewController().playerController());
  EXPECT_EQ(base.playerControlsView(), view.playerControlsView());
  base.stop();
  EXPECT_FALSE(base.playerController()->isPlaying());
  EXPECT_EQ(base.playerController()->currentTime(), 0);
  EXPECT_EQ(view.playerControlsView()->elapsedLabel->text(), "0:00");
  base.play();
  d.advance(1.05);
  EXPECT_TRUE(base.playerController()->isPlaying());
  EXPECT_EQ(view.playerControlsView()->elapsedLabel->text(), "0:01");
  EXPECT_FALSE(screen->contentUnavailable());

  // Another message's flags change nothing here; its own bring the fresh copy.
  auto kept = model->messages();
  for (auto& m : kept)
    if (m.identifier == 2) m.flags |= tel::kVMFlagTrashed;
  model->setMessages(kept);
  d.runUntilIdle();
  EXPECT_EQ(screen->messagesTaken(), 1u);
  for (auto& m : kept)
    if (m.identifier == 1) m.flags |= tel::kVMFlagRead;
  model->setMessages(kept);
  d.runUntilIdle();
  EXPECT_EQ(screen->messagesTaken(), 2u);
  ASSERT_TRUE(screen->voicemailMessage());
  EXPECT_TRUE(screen->voicemailMessage()->flags & tel::kVMFlagRead);

  // Gone from the store: nothing of it stays on the screen.
  std::erase_if(kept, [](const DVVoicemail& m) { return m.identifier == 1; });
  model->setMessages(kept);
  d.runUntilIdle();
  EXPECT_FALSE(screen->voicemailMessage());
  EXPECT_EQ(view.headerView->headlineLabel->text(), "");
  EXPECT_FALSE(view.shouldDisplayTranscript());
  EXPECT_TRUE(screen->playerControlsViewController().URL().empty());
  EXPECT_FALSE(screen->playerControlsViewController().playerController()->isPlaying());

  // A message without a transcript: no line, no transcript.
  screen->setVoicemailMessage(manager->voicemailWithIdentifier(2));
  screen->reloadData();
  EXPECT_FALSE(view.shouldDisplayTranscript());
  EXPECT_TRUE(view.transcriptView->isHidden());
  // Replacing the controls twice leaves only the last in the stack.
  auto a = std::make_shared<vm::VMPlayerControlsView>(), b = std::make_shared<vm::VMPlayerControlsView>();
  screen->messageView()->setPlayerControlsView(a);
  screen->messageView()->setPlayerControlsView(b);
  EXPECT_EQ(a->superview(), nullptr);
  EXPECT_EQ(b->superview(), screen->messageView().get());
}

TEST(VMMessageViewTest, TheHeadersLinesMoveApartWithTheTextSizeAndTheControlsHangFromTheDate) {
  ui::testing::AppDriver d;
  d.application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
  vm::VMMessageView view;
  view.setFrame({{0, 0}, {375, 600}});
  view.layoutSubviews();
  const auto& header = *view.headerView;
  const double headline = header.headlineBaselineConstant(), sub = header.subheadlineBaselineConstant();
  EXPECT_EQ(headline, 28);
  EXPECT_EQ(sub, 20);
  EXPECT_EQ(header.dateFirstBaseline(), 68);
  const auto font = header.headlineLabel->font();
  const double controlsTop = view.playerControlsView()->frame().origin.y;
  EXPECT_EQ(controlsTop, 68 + 20);
  d.application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::ExtraExtraExtraLarge);
  view.layoutSubviews();
  EXPECT_GT(header.headlineBaselineConstant(), headline);
  EXPECT_GT(header.subheadlineBaselineConstant(), sub);
  EXPECT_GT(view.playerControlsView()->frame().origin.y, controlsTop);
  EXPECT_EQ(header.headlineLabel->font(), font);
  d.application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
}

TEST(VMMessageToolbarTest, TheToolbarIsARowOrAStackAndHiddenButtonsKeepOrGiveUpTheirPlace) {
  ui::testing::AppDriver d;
  std::vector<unsigned> pressed;
  {
    vm::VMMessageToolbar bar;
    bar.onAction = [&](vm::VMMessageToolbar&, unsigned type) { pressed.push_back(type); };
    bar.setFrame({{0, 0}, {300, bar.preferredHeight()}});
    bar.setButtonTypeEnabled(vm::kVMToolbarAudioRoute, false);
    bar.layoutSubviews();
    EXPECT_FALSE(bar.isStacked());
    EXPECT_EQ(bar.audioRouteButton->frame().origin.x, 0);
    const auto dial = bar.dialRequestButton->frame();
    EXPECT_DOUBLE_EQ(dial.origin.x + dial.size.width / 2, 150);  // centred, whatever is hidden
    const auto trash = bar.trashButton->frame();
    EXPECT_DOUBLE_EQ(trash.origin.x + trash.size.width, 300);
    bar.dialRequestButton->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
    bar.trashButton->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
    EXPECT_EQ(pressed, (std::vector<unsigned>{vm::kVMToolbarDialRequest, vm::kVMToolbarTrash}));
  }
  d.application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::AccessibilityLarge);
  {
    vm::VMMessageToolbar bar;
    bar.setFrame({{0, 0}, {300, bar.preferredHeight()}});
    bar.layoutSubviews();
    EXPECT_TRUE(bar.isStacked());
    EXPECT_EQ(bar.trashButton->frame().origin.x, 0);
    EXPECT_GT(bar.trashButton->frame().origin.y, bar.dialRequestButton->frame().origin.y);
  }
  d.application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);

  vm::VMActivityButtonsView buttons;
  buttons.setButtonTypeEnabled(vm::kVMActivityAction, false);
  const double infoOnly = buttons.preferredWidth();
  buttons.setFrame({{0, 0}, {200, 44}});
  buttons.layoutSubviews();
  EXPECT_DOUBLE_EQ(buttons.infoButton->frame().origin.x + buttons.infoButton->frame().size.width, 200);
  EXPECT_EQ(buttons.actionButton->frame().size.width, 0);
  buttons.setButtonTypeEnabled(vm::kVMActivityAction, true);
  buttons.layoutSubviews();
  EXPECT_GT(buttons.preferredWidth(), infoOnly + 24);
  EXPECT_DOUBLE_EQ(buttons.actionButton->frame().origin.x + buttons.actionButton->frame().size.width + 24, buttons.infoButton->frame().origin.x);
}

TEST_F(DralvenVoicemailTest, ARowOffersItsInfoButtonAlwaysAndShareOnlyOpenAndInfoOpensTheSendersCard) {
  inbox().tableView().layoutIfNeeded();
  auto cell = std::dynamic_pointer_cast<DVVoicemailMessageTableViewCell>(inbox().tableView().cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_FALSE(cell->activityButtons->infoButton->isHidden());
  EXPECT_TRUE(cell->shareButton->isHidden());
  ASSERT_TRUE(d.tap("text:(201) 555-0123"));
  d.finishTransitions();
  auto open = openCell();
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->shareButton->isHidden());
  EXPECT_EQ(open->callBackButton, open->toolbar->dialRequestButton);
  open->activityButtons->infoButton->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
  d.finishTransitions();
  auto* card = dynamic_cast<platform::contactsui::CNContactViewController*>(nav->topViewController());
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->shownName(), "(201) 555-0123");
}

TEST_F(DralvenVoicemailTest, TheCardPreviewShowsARowsSenderButNeverOverAnOpenRowOrWhileEditing) {
  using Card = platform::contactsui::CNAvatarCardController;
  auto& list = inbox();
  auto& card = list.avatarCardController();
  list.tableView().layoutIfNeeded();
  const auto pressRow = [&](long row) {
    const ui::CGRect r = list.tableView().rectForRowAtIndexPath({0, row});
    return card.pressAtLocation(list.tableView().convertPointToView({r.midX(), r.midY()}, list.view().get()));
  };
  EXPECT_EQ(card.sourceView, list.view().get());
  EXPECT_EQ(pressRow(0), Card::kPresent);
  ASSERT_TRUE(card.contact);
  ASSERT_EQ(card.contact->phoneNumbers.size(), 1u);
  EXPECT_EQ(card.contact->phoneNumbers[0].value, "(201) 555-0123");
  EXPECT_EQ(card.highlightView, list.tableView().cellForRowAtIndexPath({0, 0}).get());
  EXPECT_EQ(card.sourceRect, list.tableView().convertRectToView(list.tableView().rectForRowAtIndexPath({0, 0}), list.view().get()));
  card.dismiss();
  d.finishTransitions();
  // Under the rows (past the folder row) there is nothing to show.
  const ui::CGRect last = list.tableView().rectForRowAtIndexPath({0, list.tableViewNumberOfRowsInSection(list.tableView(), 0) - 1});
  EXPECT_EQ(card.pressAtLocation(list.tableView().convertPointToView({last.midX(), last.maxY() + 40}, list.view().get())), Card::kNothingHere);

  list.expandRow(1, false);
  d.runUntilIdle();
  EXPECT_EQ(pressRow(0), Card::kNothingHere);
  list.collapseExpandedRow(false);
  list.setEditing(true, false);
  EXPECT_EQ(pressRow(0), Card::kNothingHere);
  list.setEditing(false, false);

  // A message without a number has no card at all.
  auto anonymous = message(4, "", 5, 0);
  model->setMessages({anonymous});
  d.runUntilIdle();
  list.tableView().layoutIfNeeded();
  EXPECT_EQ(pressRow(0), Card::kNoContact);
}

TEST_F(DralvenVoicemailTest, EditingClosesAnOpenRowAndFadesItsInfoButtonUntilEditingEnds) {
  auto& list = inbox();
  list.tableView().layoutIfNeeded();
  auto cell = std::dynamic_pointer_cast<DVVoicemailMessageTableViewCell>(list.tableView().cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(cell);
  auto& info = *cell->activityButtons->infoButton;
  // The row itself closes on entering editing, whoever opened it.
  cell->setExpanded(true);
  cell->setEditing(true, true);
  EXPECT_FALSE(cell->isExpanded());
  EXPECT_TRUE(info.isHidden());
  EXPECT_EQ(info.alpha(), 0);
  EXPECT_EQ(cell->activityButtons->preferredWidth(), 0) << "a faded info button gives up its width";
  cell->setEditing(false, true);
  d.finishTransitions();
  EXPECT_FALSE(info.isHidden());
  EXPECT_EQ(info.alpha(), 1);

  // Through the list's Edit button: every row's info button goes while the picks show.
  list.setEditing(true, true);
  d.finishTransitions();
  list.tableView().layoutIfNeeded();
  for (long row = 0; row < 2; ++row) {
    auto c = std::dynamic_pointer_cast<DVVoicemailMessageTableViewCell>(list.tableView().cellForRowAtIndexPath({0, row}));
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->activityButtons->infoButton->isHidden()) << row;
  }
  list.setEditing(false, true);
  d.finishTransitions();
  EXPECT_FALSE(std::dynamic_pointer_cast<DVVoicemailMessageTableViewCell>(list.tableView().cellForRowAtIndexPath({0, 0}))
                   ->activityButtons->infoButton->isHidden());
}

TEST(VMMessageMetadataViewTest, OpenTheDateAndLengthGiveWayToTheFullDateLineAndLargeTextStacksEveryLine) {
  ui::testing::AppDriver d;
  d.application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
  vm::VMMessageMetadataView view;
  view.setLocalizedTitle("Tamsin Orrel");
  view.setLocalizedSubtitle("mobile");
  const double now = platform::Date::now().unixTime();
  view.dateLabel->setDate(now - 60);
  EXPECT_EQ(view.dateLabel->text(), vm::VMDateText(now - 60, now)) << "the label writes its own date";
  view.setLocalizedDuration("0:08");
  view.setLocalizedDate("Today at 08:50");
  view.setFrame({{0, 0}, {320, view.preferredHeight()}});
  view.layoutSubviews();
  const double collapsed = view.preferredHeight();
  EXPECT_EQ(view.activityButtonsCenterY(), 30);  // (27 + 20 + 13) / 2
  EXPECT_GT(view.dateLabel->frame().size.width, 0);
  EXPECT_EQ(view.dateTimeLabel->frame().size.height, 0);
  EXPECT_TRUE(view.activityButtonsView->actionButton->isHidden());
  int completions = 0;
  view.setExpanded(false, [&](bool) { ++completions; });  // already so: nothing
  EXPECT_EQ(completions, 0);
  view.setExpanded(true, [&](bool finished) { completions += finished ? 1 : 0; });
  EXPECT_EQ(completions, 1);
  view.setFrame({{0, 0}, {320, view.preferredHeight()}});
  view.layoutSubviews();
  EXPECT_EQ(view.dateLabel->alpha(), 0);
  EXPECT_EQ(view.dateLabel->frame().size.width, 0);
  EXPECT_GT(view.dateTimeLabel->frame().origin.y, view.subtitleLabel->frame().origin.y);
  EXPECT_EQ(view.preferredHeight(), collapsed + 20);
  EXPECT_FALSE(view.activityButtonsView->actionButton->isHidden());
  view.setExpanded(false);

  d.application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::AccessibilityExtraLarge);
  view.layoutSubviews();
  EXPECT_TRUE(view.usesAccessibilityLayout());
  EXPECT_EQ(view.dateLabel->frame().origin.x, 0);
  EXPECT_EQ(view.dateLabel->textAlignment(), ui::NSTextAlignment::Left);
  EXPECT_EQ(view.titleLabel->numberOfLines(), 0u);
  EXPECT_GT(view.durationLabel->frame().origin.y, view.dateLabel->frame().origin.y);
  d.application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
  view.layoutSubviews();
  EXPECT_EQ(view.dateLabel->textAlignment(), ui::NSTextAlignment::Right);
  EXPECT_EQ(view.titleLabel->numberOfLines(), 1u);
}

// Every constraint of the text block holds, closed and open, in the regular and the
// accessibility layout, and the block is as tall as its constraints make it: the lines
// stand baseline to baseline (27, 20, 13, and 20 more for the open date line).
TEST(VMMessageMetadataViewTest, EveryConstraintHoldsInEachStateAndLayoutAndTheyGiveTheBlocksHeight) {
  ui::testing::AppDriver d;
  struct Case {
    ui::UIContentSizeCategory size;
    bool expanded;
    double height;  // 0: as tall as the wrapped lines make it
  };
  const Case cases[] = {
      {ui::UIContentSizeCategory::Large, false, 60},
      {ui::UIContentSizeCategory::Large, true, 80},
      {ui::UIContentSizeCategory::AccessibilityExtraLarge, false, 0},
      {ui::UIContentSizeCategory::AccessibilityExtraLarge, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.size)) + (c.expanded ? " open" : " closed"));
    d.application().setPreferredContentSizeCategory(c.size);
    vm::VMMessageMetadataView view;
    view.setLocalizedTitle("Tamsin Orrel");
    view.setLocalizedSubtitle("mobile");
    view.dateLabel->setDate(platform::Date::now().unixTime() - 60);
    view.setLocalizedDuration("0:08");
    view.setLocalizedDate("Today at 08:50");
    view.setExpanded(c.expanded);
    view.setFrame({{0, 0}, {329, 1}});
    view.layoutIfNeeded();
    const double height = view.systemLayoutSizeFittingSize({329, 0}).height;
    if (c.height > 0) EXPECT_NEAR(height, c.height, 1);
    else EXPECT_GT(height, 80);
    view.setFrame({{0, 0}, {329, height}});
    view.setNeedsLayout();
    view.layoutIfNeeded();
    const auto unsatisfied = ui::unsatisfiedConstraints(view);
    EXPECT_TRUE(unsatisfied.empty()) << unsatisfied.front();
    const bool accessible = c.size >= ui::UIContentSizeCategory::AccessibilityMedium;
    for (const auto& k : view.regularConstraints()) EXPECT_EQ(k->isActive(), !accessible) << k->identifier();
    for (const auto& k : view.accessibilityConstraints()) EXPECT_EQ(k->isActive(), accessible) << k->identifier();
    EXPECT_EQ(view.activityButtonsView->frame().size.height, 44);
    EXPECT_NEAR(view.activityButtonsView->frame().maxX(), 329, 0.01);
    EXPECT_NEAR(view.activityButtonsView->frame().midY(), view.activityButtonsCenterY(), 0.01);
    if (c.expanded) EXPECT_GT(view.dateTimeLabel->frame().minY(), view.subtitleLabel->frame().minY());
    else EXPECT_EQ(view.dateTimeLabel->frame().height(), 0);
    if (accessible) {
      EXPECT_NEAR(view.durationLabel->frame().minX(), 0, 0.01);
      EXPECT_GE(view.durationLabel->frame().minY(), view.subtitleLabel->frame().maxY() - 1);
    } else {
      EXPECT_NEAR(view.durationLabel->frame().minY(), view.subtitleLabel->frame().minY(), 1);
    }
  }
  d.application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
}

// The row's short date writes itself from the date it is given, and again when the day
// turns: the same message reads as its time, then as "Yesterday".
TEST(VMMessageMetadataViewTest, TheShortDateWritesItselfAndAgainWhenTheDayTurns) {
  ui::testing::AppDriver d;
  vm::VMMessageMetadataView view;
  const double now = platform::Date::now().unixTime();
  const double date = now - 60;
  view.dateLabel->setDate(date);
  EXPECT_EQ(view.dateLabel->text(), vm::VMDateText(date, now));
  d.advance(86400);
  ui::NSNotificationCenter::defaultCenter().postNotificationName(ui::UIApplicationSignificantTimeChangeNotification);
  EXPECT_EQ(view.dateLabel->text(), vm::VMDateText(date, now + 86400));
  EXPECT_EQ(view.dateLabel->text(), "Yesterday");
  view.dateLabel->setDate(std::nullopt);
  EXPECT_EQ(view.dateLabel->text(), "");
}

// The list's banner: its height follows its baselines; the connection banner ends below its
// title or below its button; hiding what is hidden does nothing.
TEST(DVVoicemailTableHeaderViewTest, TheBannerGrowsWithItsTextAndTheButtonSwapsWhereItEnds) {
  platform::dispatch::testing::ManualClock clock;
  DVVoicemailTableHeaderView plain;
  plain.titleLabel->setText("Transcription Unavailable");
  plain.messageLabel->setText("Short.");
  const double oneLine = plain.preferredHeight(375);
  plain.messageLabel->setText("A message long enough to wrap over several centered lines in a banner of this width, and on again");
  EXPECT_GT(plain.preferredHeight(375), oneLine);
  EXPECT_GT(plain.preferredHeight(200), plain.preferredHeight(375));
  plain.setFrame({{0, 0}, {375, plain.preferredHeight(375)}});
  plain.layoutIfNeeded();
  EXPECT_EQ(plain.titleLabel->frame().origin.x, DVVoicemailTableHeaderView::kSideInset);
  EXPECT_EQ(plain.titleLabel->frame().width(), 375 - 2 * DVVoicemailTableHeaderView::kSideInset);
  // Baseline to baseline: the message's first 20 points under the title's last.
  EXPECT_NEAR(plain.messageLabel->frame().origin.y + plain.messageLabel->font().ascender() -
                  (plain.titleLabel->frame().maxY() + plain.titleLabel->font().descender()),
              20, 1e-6);
  EXPECT_LE(plain.messageLabel->frame().maxY(), plain.frame().height());

  DVVoicemailConnectionUnavailableView banner;
  EXPECT_TRUE(banner.messageLabel->isHidden());
  EXPECT_EQ(banner.button->titleLabel().text(), "Call Voicemail");
  const double withButton = banner.preferredHeight(375);
  int completions = 0;
  banner.setButtonHidden(false, false, [&](bool) { ++completions; });
  EXPECT_EQ(completions, 0);
  banner.setButtonHidden(true, false, [&](bool) { ++completions; });
  clock.runUntilIdle();
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(banner.isButtonHidden());
  EXPECT_LT(banner.preferredHeight(375), withButton);
  // Without the button the title stands lower and the banner ends 24 points under it.
  EXPECT_EQ(banner.titleLabelFirstBaselineLayoutConstraintConstant(), 36);
  banner.setButtonHidden(false);
  EXPECT_EQ(banner.titleLabelFirstBaselineLayoutConstraintConstant(), 27);
  EXPECT_EQ(banner.buttonTitleLabelFirstBaselineLayoutConstraintConstant(), 24);
  banner.setFrame({{0, 0}, {375, banner.preferredHeight(375)}});
  banner.layoutIfNeeded();
  EXPECT_GT(banner.button->frame().origin.y, banner.titleLabel->frame().origin.y);
  EXPECT_LE(banner.button->frame().maxY(), banner.frame().height());
}

// A locale change empties the title cache: the model says its texts changed, and the
// lists make their rows again.
TEST(DVVoicemailControllerTest, ALocaleChangeMakesTheTitlesAgain) {
  ui::testing::AppDriver d;
  auto model = DVVoicemailController::create(nullptr);
  model->setMessages({message(1, "2015550123", 2, 0)});
  d.runUntilIdle();
  EXPECT_EQ(model->localizedTitleForMessage(model->messages().front()), "(201) 555-0123");
  // The first title starts the contacts' read off the main queue; its answer is a change of its own.
  d.runUntilIdle();
  ASSERT_TRUE(platform::testing::waitUntil([&] {
    d.runUntilIdle();
    return !model->contactsLoadPending();
  }, 30));
  d.runUntilIdle();
  int changes = 0;
  auto token = ui::NSNotificationCenter::defaultCenter().addObserverForName(kDVVoicemailControllerMessagesDidChangeNotification, model.get(),
                                                                            [&](const ui::NSNotification&) { ++changes; });
  ui::NSNotificationCenter::defaultCenter().postNotificationName(ui::NSCurrentLocaleDidChangeNotification, nullptr);
  d.runUntilIdle();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(model->localizedTitleForMessage(model->messages().front()), "(201) 555-0123");
  ui::NSNotificationCenter::defaultCenter().removeObserver(token);
}

// The mailbox filling up: one alert per level reached, "OK" remembers the level, a usage
// that arrives while the alert shows waits for it, and falling back forgets the level.
TEST_F(DralvenVoicemailTest, TheMailboxUsageWarnsOncePerLevelReachedAndForgetsItBelow) {
  ASSERT_TRUE(PHPreferencesSetValue(kQNLastWarnedUsageDefault, platform::Value()));
  struct Step {
    std::uint64_t usage;
    bool alert;                         // an alert shows after the usage comes
    std::optional<std::uint64_t> kept;  // the level kept once the alert, if any, is answered
  };
  const Step steps[] = {
      {50, false, std::nullopt}, {92, true, 92}, {90, false, std::nullopt}, {91, true, 91},
      {95, true, 95},            {93, false, std::nullopt}, {100, true, 100}, {89, false, std::nullopt},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.usage);
    model->setStorageUsage(step.usage);
    d.runUntilIdle();
    auto alert = nav->mailboxStorageAlertController();
    ASSERT_EQ(alert != nullptr, step.alert);
    if (alert) {
      EXPECT_EQ(nav->presentedViewController(), alert);
      EXPECT_EQ(alert->alertTitle(), std::optional<std::string>("Warning"));
      EXPECT_EQ(alert->message(), "Your mailbox is " + std::to_string(step.usage) + "% full. Delete messages to make room for new ones.");
      ASSERT_TRUE(d.tap("text:OK"));
      d.finishTransitions();
      d.runUntilIdle();
      EXPECT_FALSE(nav->mailboxStorageAlertController());
      EXPECT_FALSE(nav->presentedViewController());
    }
    const auto kept = PHPreferencesGetValue(kQNLastWarnedUsageDefault);
    EXPECT_EQ(kept.isNull() ? std::nullopt : std::optional<std::uint64_t>(kept.uint64Value()), step.kept);
  }

  // Two rises while the alert shows: one alert at a time, the next one for the last level
  // once the first is answered; nothing kept is lost.
  model->setStorageUsage(94);
  d.runUntilIdle();
  auto first = nav->mailboxStorageAlertController();
  ASSERT_TRUE(first);
  model->setStorageUsage(97);
  d.runUntilIdle();
  EXPECT_EQ(nav->mailboxStorageAlertController(), first);
  ASSERT_TRUE(d.tap("text:OK"));
  d.finishTransitions();
  d.runUntilIdle();
  auto second = nav->mailboxStorageAlertController();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->message(), "Your mailbox is 97% full. Delete messages to make room for new ones.");
  EXPECT_EQ(PHPreferencesGetValue(kQNLastWarnedUsageDefault).uint64Value(), 94u);
  ASSERT_TRUE(d.tap("text:OK"));
  d.finishTransitions();
  d.runUntilIdle();
  EXPECT_FALSE(nav->mailboxStorageAlertController());
  EXPECT_EQ(PHPreferencesGetValue(kQNLastWarnedUsageDefault).uint64Value(), 97u);
  ASSERT_TRUE(PHPreferencesSetValue(kQNLastWarnedUsageDefault, platform::Value()));
}

// A mailbox that is not subscribed: the out-of-order screen in place of the lists, links
// dropped; subscribed again, the inbox as it was.
TEST_F(DralvenVoicemailTest, AnUnsubscribedMailboxShowsTheOutOfOrderScreenAndDropsLinks) {
  EXPECT_FALSE(nav->showsOutOfOrder());
  model->setSubscribed(false);
  d.runUntilIdle();
  ASSERT_TRUE(nav->showsOutOfOrder());
  auto* screen = dynamic_cast<PHVoicemailNoContentViewController*>(nav->topViewController());
  ASSERT_TRUE(screen);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  auto placeholder = screen->contentView();
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->title(), "Visual Voicemail Unavailable");
  EXPECT_EQ(placeholder->message(), "Visual voicemail is out of order for this line. You can still call voicemail from the keypad.");
  EXPECT_EQ(placeholder->style(), 1);
  EXPECT_EQ(placeholder->autoresizingMask(), 18u);
  EXPECT_TRUE(d.find("text:Visual Voicemail Unavailable"));
  EXPECT_FALSE(nav->handleURL("vmshow:1"));
  EXPECT_TRUE(nav->showsOutOfOrder());

  model->setSubscribed(true);
  d.runUntilIdle();
  EXPECT_FALSE(nav->showsOutOfOrder());
  EXPECT_EQ(nav->topViewController(), nav->inbox().get());
  EXPECT_EQ(inbox().voicemails().size(), 2u);
  EXPECT_TRUE(nav->handleURL("vmshow:1"));
}

// The exported title screen, made by its class name as an embedding program would.
TEST(VMContentUnavailableViewControllerTest, MadeByNameItShowsItsTitleEdgeToEdgeAndKeepsTheFirstTitle) {
  ui::testing::AppDriver d;
  VMContentUnavailableViewController::registerClass();
  auto made = std::dynamic_pointer_cast<VMContentUnavailableViewController>(ui::viewControllerFromClassName(kVMContentUnavailableViewControllerClass));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->contentUnavailableStyle(), 1u);
  EXPECT_EQ(made->contentUnavailableTitle(), "");
  made->setContentUnavailableTitle("Nothing Here Yet");
  d.showRootViewController(made);
  d.runUntilIdle();
  const auto& content = made->contentUnavailableView();
  EXPECT_EQ(content->title(), "Nothing Here Yet");
  EXPECT_EQ(content->style(), 1);
  EXPECT_EQ(content->superview(), made->view().get());
  EXPECT_FALSE(content->translatesAutoresizingMaskIntoConstraints());
  made->view()->layoutIfNeeded();
  EXPECT_EQ(content->frame(), made->view()->bounds());
  EXPECT_GT(content->frame().width(), 0);
  // A title set once the view exists is kept, and the view keeps the first.
  made->setContentUnavailableTitle("Later");
  EXPECT_EQ(made->contentUnavailableTitle(), "Later");
  EXPECT_EQ(content->title(), "Nothing Here Yet");
  VMContentUnavailableViewController styled(3);
  EXPECT_EQ(styled.contentUnavailableView()->style(), 3);
}
