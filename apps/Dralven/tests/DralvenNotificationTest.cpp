// The expanded voicemail notification's controller over the voicemail tab's model, with
// cubrand's answers stood in for: what it shows, the media button, the read mark, and one
// answer for every response.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/voicemail/DVVoicemailController.h"
#include "apps/Dralven/voicemail/DVVoicemailMessageManager.h"
#include "apps/Dralven/voicemail/PHAudioDeviceController.h"
#include "apps/Dralven/voicemail/notification/DVVoicemailMessageNotificationViewController.h"
#include "platform/base/Files.h"
#include "platform/telephony/VMAudio.h"
#include "platform/ui/testing/Driver.h"

using namespace dralven;
namespace ui = platform::ui;
namespace tel = platform::telephony;
namespace fs = std::filesystem;
using Option = ui::UNNotificationContentExtensionResponseOption;

namespace {

// Builds a message together with the sound file it points at, so the player has real audio to
// open. The transcript is the same for each message, while the id sets the remote UID and, through
// it, the file name: id 7 gives vm-note-7.amr.
DVVoicemail voicemail(std::int64_t id, double seconds, std::int64_t flags) {
  DVVoicemail m;
  m.identifier = id;
  m.remoteUID = "vm-note-" + std::to_string(id);
  m.senderDestinationID = "2015550142";
  m.date = 1'800'000'000;
  m.duration = seconds;
  m.flags = flags;
  m.transcript = "the ferry leaves at six";
  m.dataURL = platform::files::devicePath("/var/mobile/Library/Voicemail") / (m.remoteUID + ".amr");
  fs::create_directories(m.dataURL.parent_path());
  // The tone is made from the same seconds as the duration above, so the length stated and the
  // length played agree.
  auto amr = tel::VMEncodeAMR(tel::VMTone(330, seconds));
  EXPECT_TRUE(amr.ok());
  // The stream is a temporary, closed at the end of this statement, so the bytes are written out
  // before the message is returned.
  std::ofstream(m.dataURL, std::ios::binary).write(reinterpret_cast<const char*>(amr->data()), static_cast<std::streamsize>(amr->size()));
  return m;
}

// Wires the controller to a model whose store and URL opening are lambdas that record what they
// are asked. Tests read those records and steer the store's answer through failStore.
class DralvenNotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The audio controller is reached through a static call and not held by the fixture, so the
    // route is picked again before each test.
    DralvenApplication::audioDeviceController()->pickHandsetRoute();
    model = DVVoicemailController::create(nullptr);
    // The request is recorded before it is answered, so a failed one counts in actions too.
    // failStore is read at each call, which lets a test change the outcome midway.
    model->setActionHandler([this](const std::vector<std::int64_t>& ids, std::int64_t set, std::int64_t, DVVoicemailController::Completion done) {
      actions.push_back({ids.empty() ? 0 : ids[0], set});
      if (done) done(failStore ? platform::Status(platform::Error::withDescription("test", 6, "store locked")) : platform::ok());
    });
    model->setMessages({voicemail(7, 12, 0)});
    screen = std::make_shared<DVVoicemailMessageNotificationViewController>(std::make_shared<DVVoicemailMessageManager>(model));
    context = std::make_shared<ui::UNNotificationExtensionContext>();
    // Reports success for whatever URL arrives, so a refusal in a test comes from the controller
    // and not from here.
    context->setOpenURLHandler([this](const std::string& url, std::function<void(bool)> done) {
      opened.push_back(url);
      done(true);
    });
    screen->setExtensionContext(context);
    d.showRootViewController(screen);
    d.runUntilIdle();
  }

  ui::UNNotification note(platform::Dictionary info) { return {"note-1", "Voicemail", "", std::move(info)}; }

  // Each response's answers, counted.
  std::vector<Option> respond(const ui::UNNotification& notification, const std::string& action) {
    // Answers are collected in a list, not a single value, so a second one would show. Idling
    // before the return gives queued work time to answer.
    std::vector<Option> answers;
    screen->didReceiveNotificationResponse(notification, action, [&](Option option) { answers.push_back(option); });
    d.runUntilIdle();
    return answers;
  }

  // One request to the store: the first id asked for, or 0 when the list was empty, and the flags
  // to set. The handler's third argument is not kept.
  struct StoreAction {
    std::int64_t id, set;
  };
  // Declared first and so destroyed last, after the fixture has let go of the screen, model and
  // context.
  ui::testing::AppDriver d;
  std::shared_ptr<DVVoicemailController> model;
  std::shared_ptr<DVVoicemailMessageNotificationViewController> screen;
  std::shared_ptr<ui::UNNotificationExtensionContext> context;
  std::vector<StoreAction> actions;
  std::vector<std::string> opened;
  bool failStore = false;
};

}  // namespace

TEST_F(DralvenNotificationTest, WithoutAKnownIdentifierTheViewStaysEmpty) {
  // No identifier, a number the model lacks, and text that merely starts with a known one: "7x"
  // must not be read as 7.
  for (const platform::Dictionary& info : {platform::Dictionary{}, platform::Dictionary{{kVMVoicemailIdentifierKey, platform::Value(99)}},
                                           platform::Dictionary{{kVMVoicemailIdentifierKey, platform::Value("7x")}}}) {
    screen->didReceiveNotification(note(info));
    EXPECT_FALSE(screen->voicemailMessage());
    EXPECT_EQ(screen->messageView()->headerView->headlineLabel->text(), "");
    EXPECT_TRUE(screen->playerControlsViewController().URL().empty());
  }
}

TEST_F(DralvenNotificationTest, TheMediaButtonPlaysTheMessageAndFollowsThePlayersState) {
  // The identifier comes as text here and as a number in the tests below; both must find message
  // 7.
  screen->didReceiveNotification(note({{kVMVoicemailIdentifierKey, platform::Value("7")}}));
  ASSERT_TRUE(screen->voicemailMessage());
  EXPECT_EQ(screen->messageView()->headerView->headlineLabel->text(), model->localizedTitleForMessage(*model->messageForIdentifier(7)));
  EXPECT_EQ(screen->messageView()->transcriptView->textLabel->text(), "\u201cthe ferry leaves at six\u201d");
  EXPECT_EQ(screen->mediaPlayPauseButtonType(), 1);
  EXPECT_TRUE(screen->playerControlsView()->playPauseButton->isHidden());

  screen->mediaPlay();
  d.advance(1);
  EXPECT_EQ(screen->playerControlsView()->state(), vm::VMPlayerControlsView::kPlaying);
  // Nothing in the test sets this on the context, so it shows that the controller passes the
  // player's state on.
  EXPECT_TRUE(context->isMediaPlaying());
  screen->mediaPause();
  d.runUntilIdle();
  EXPECT_EQ(screen->playerControlsView()->state(), vm::VMPlayerControlsView::kPaused);
  EXPECT_FALSE(context->isMediaPlaying());
  EXPECT_TRUE(actions.empty()) << "not marked read before its read point";

  // Played on past the read point it is marked read once; at the end the player stops,
  // which the button shows as paused.
  screen->mediaPlay();
  d.advance(1);
  EXPECT_TRUE(context->isMediaPlaying());
  // With the second before the pause and the one after it, 14 seconds are asked of a 12 second
  // message, enough to run past its end.
  d.advance(12);
  EXPECT_EQ(screen->playerControlsView()->state(), vm::VMPlayerControlsView::kStopped);
  EXPECT_FALSE(context->isMediaPlaying());
  // Exactly one request over the whole run, although playback was paused and resumed on the way.
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].id, 7);
  EXPECT_EQ(actions[0].set, tel::kVMFlagRead);
}

TEST_F(DralvenNotificationTest, EveryResponseIsAnsweredOnceAndCallBackOpensOnlyTelURLs) {
  struct Case {
    const char* name;
    platform::Value url;
    const char* action;
    Option answer;
    bool opens;
  };
  // The refused URLs each defeat a looser check: the page contains "tel:" without starting with
  // it, and "tel:555/../x" starts with it but goes on with characters no number has. The last two
  // rows carry a good URL, so there the action alone decides.
  const Case cases[] = {
      {"call back", platform::Value("tel:2015550142"), kDVCallBulletinBoardActionIdentifier, Option::Dismiss, true},
      {"a script", platform::Value("javascript:alert(1)"), kDVCallBulletinBoardActionIdentifier, Option::DoNotDismiss, false},
      {"a page", platform::Value("https://example.com/tel:1"), kDVCallBulletinBoardActionIdentifier, Option::DoNotDismiss, false},
      {"tel with more", platform::Value("tel:555/../x"), kDVCallBulletinBoardActionIdentifier, Option::DoNotDismiss, false},
      {"not text", platform::Value(2015550142), kDVCallBulletinBoardActionIdentifier, Option::DoNotDismiss, false},
      {"no action", platform::Value("tel:2015550142"), "", Option::Dismiss, false},
      {"unknown action", platform::Value("tel:2015550142"), "com.example.snooze", Option::DoNotDismiss, false},
  };
  for (const Case& c : cases) {
    // The fixture's list lasts across the loop, so it is emptied for the count below to belong to
    // this case.
    opened.clear();
    auto notification = note({{kVMVoicemailIdentifierKey, platform::Value(7)}, {kRWDialRequestURLKey, c.url}});
    screen->didReceiveNotification(notification);
    // Comparing with a list of one checks the option and the single answer together.
    EXPECT_EQ(respond(notification, c.action), std::vector<Option>{c.answer}) << c.name;
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.name;
  }
  // No case, the successful call back included, marks the message read or trashes it.
  EXPECT_TRUE(actions.empty());
}

TEST_F(DralvenNotificationTest, DeleteMovesTheMessageToTheTrashAndDismissesOnceTheStoreAnswered) {
  auto notification = note({{kVMVoicemailIdentifierKey, platform::Value(7)}});
  screen->didReceiveNotification(notification);
  failStore = true;
  // The store's refusal must leave the notification up, so the same delete can be sent again
  // below.
  EXPECT_EQ(respond(notification, kDVVoicemailDeleteMessageBulletinBoardActionIdentifier), std::vector<Option>{Option::DoNotDismiss});
  failStore = false;
  EXPECT_EQ(respond(notification, kDVVoicemailDeleteMessageBulletinBoardActionIdentifier), std::vector<Option>{Option::Dismiss});
  // Both attempts reached the store, the refused one at index 0, so the successful one is at index
  // 1.
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[1].id, 7);
  EXPECT_EQ(actions[1].set, tel::kVMFlagTrashed);
}
