/*
 * Tests the registry dialogs through the fixture's fake presenter, launcher and state machine,
 * with a manual clock in place of real time. Calls into the dialogs are mostly made as blocks on
 * the registry queue, which onQueue then drains; answers are given from outside the queue, so the
 * clock must run until idle before their effects are checked. Preferences are read and written
 * through separate UserDefaults objects, which shows what really reached storage. Calling
 * makeDialogs again stands for a daemon restart within the same device root.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemons/registry/core/dialogs/tests/DialogFakes.h"
#include "platform/log/CaptureSink.h"

namespace quellind::testing {
namespace {

using platform::Value;

constexpr const char* kVazudaURL = "vazuda://launchedBy=quellind";

// Kind 4 is left out because its texts are fixed and do not come from the table; the next test
// covers it. Kind 5 is expected to look and act just like kind 1.
TEST_F(DialogsTest, EachKindShowsItsTextsAndOnlyKindsWithAnAlternateButtonOpenVazuda) {
  struct Case {
    std::uint64_t kind;
    const char* header;
    const char* message;
    const char* defaultButton;
    const char* alternateButton;  // localization key, or none
  } cases[] = {
      {0, "PAIRED_WATCH_IS_INCOMPATIBLE_ALERT_HEADER", "PAIRED_WATCH_IS_INCOMPATIBLE_ALERT_MESSAGE",
       "PAIRED_WATCH_IS_INCOMPATIBLE_ALERT_RUN_VAZUDA_BUTTON", "PAIRED_WATCH_IS_INCOMPATIBLE_ALERT_DISMISS_BUTTON"},
      {1, "UNPAIRED_ALERT_HEADER", "UNPAIRED_ALERT_MESSAGE", "UNPAIRED_ALERT_RUN_VAZUDA_BUTTON",
       "UNPAIRED_ALERT_CANCEL_BUTTON"},
      {2, "MCUNPAIRED_ALERT_HEADER", "MCUNPAIRED_ALERT_MESSAGE", "MCUNPAIRED_ALERT_OK_BUTTON", nullptr},
      {3, "VAZUDA_UNPAIRED_ALERT_HEADER", "VAZUDA_UNPAIRED_ALERT_MESSAGE", "VAZUDA_UNPAIRED_ALERT_BUTTON", nullptr},
      {5, "UNPAIRED_ALERT_HEADER", "UNPAIRED_ALERT_MESSAGE", "UNPAIRED_ALERT_RUN_VAZUDA_BUTTON",
       "UNPAIRED_ALERT_CANCEL_BUTTON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The launcher is shared by all cases, so its record is emptied to make the count below belong
    // to this case alone.
    launcher_->opened.clear();
    onQueue([&] { dialogs_->displayRunVazudaDialog(c.kind); });
    // This reference points into the presenter's vector and is valid only until another dialog is
    // added, so it is used before anything else is shown.
    const auto& request = presenter_->last().request;
    // The shipped table has a text for every key, and the dialog uses exactly that text.
    EXPECT_FALSE(dialogs_->localizedString(c.header).empty());
    EXPECT_EQ(request.header, dialogs_->localizedString(c.header));
    EXPECT_EQ(request.message, dialogs_->localizedString(c.message));
    EXPECT_EQ(request.defaultButton, dialogs_->localizedString(c.defaultButton));
    if (c.alternateButton) {
      EXPECT_EQ(request.alternateButton, dialogs_->localizedString(c.alternateButton));
    } else {
      EXPECT_FALSE(request.alternateButton.has_value());
    }
    // The dialog opens the app only when there is a second button to decline with; a lone button
    // merely acknowledges.
    EXPECT_EQ(dialogs_->runVazudaDialogRunsVazuda(), c.alternateButton != nullptr);
    EXPECT_EQ(dialogs_->shownDialogKind(), c.kind);

    // Earlier cases leave their entries in the list, so the dialog of this case is the last one.
    presenter_->answer(presenter_->shown.size() - 1, ZRDialogResponseDefault);
    clock_.runUntilIdle();
    EXPECT_FALSE(dialogs_->isDialogShown());
    if (c.alternateButton) {
      ASSERT_EQ(launcher_->opened.size(), 1u);
      EXPECT_EQ(launcher_->opened[0].bundleIdentifier, "com.orvek.Vazuda");
      EXPECT_EQ(launcher_->opened[0].url, kVazudaURL);
      EXPECT_TRUE(launcher_->opened[0].sensitive);
    } else {
      EXPECT_TRUE(launcher_->opened.empty());
    }
  }
}

TEST_F(DialogsTest, TheInternalPairingFailureDialogHasFixedTexts) {
  // Even a bundle without any table does not stop it.
  makeDialogs(writeBundle({}));
  onQueue([&] { dialogs_->displayRunVazudaDialog(ZRRunVazudaDialogKindInternalPairingFailure); });
  ASSERT_EQ(presenter_->shown.size(), 1u);
  const auto& request = presenter_->last().request;
  EXPECT_EQ(request.header, "Pairing Failed (internal alert)");
  EXPECT_EQ(request.message,
            "Please file a Tamsel Pairing trakle with logs from the phone and watch. Dumpora now with "
            "Home-VolumeDown & Crown-Power.");
  EXPECT_EQ(request.defaultButton, "Got It!");
  EXPECT_FALSE(request.alternateButton.has_value());
}

// The two outcomes are independent: opening depends on the button and on the kind having a second
// one, while the dismissed flag depends on the kind alone. Kinds 1, 2, 3 and 5 set it with
// whichever button is tried here; kinds 0 and 4 leave it as it was.
TEST_F(DialogsTest, OnlyAnswersToUnpairDialogsMarkTheAlertDismissedAndOnlyTheDefaultButtonOpensVazuda) {
  struct Case {
    std::uint64_t kind;
    std::uint64_t flags;
    bool opens;
    bool dismisses;
  } cases[] = {
      {1, ZRDialogResponseAlternate, false, true},  // cancel
      {5, ZRDialogResponseAlternate, false, true},
      {1, ZRDialogResponseOther, false, true},
      {1, ZRDialogResponseDefault | 4, true, true},  // only the low two bits tell the button
      {2, ZRDialogResponseDefault, false, true},     // the only button
      {3, ZRDialogResponseDefault, false, true},
      {0, ZRDialogResponseAlternate, false, false},  // dismiss of the incompatibility dialog
      {0, ZRDialogResponseDefault, true, false},
      {4, ZRDialogResponseDefault, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " flags " << c.flags);
    launcher_->opened.clear();
    // An earlier case may have left the flag true, which would make the cases that expect false
    // fail, so each case starts from false.
    onQueue([&] { dialogs_->setLastUnpairAlertDismissed(false); });
    onQueue([&] { dialogs_->displayRunVazudaDialog(c.kind); });
    presenter_->answer(presenter_->shown.size() - 1, c.flags);
    clock_.runUntilIdle();
    EXPECT_EQ(launcher_->opened.size(), c.opens ? 1u : 0u);
    EXPECT_EQ(dialogs_->lastUnpairAlertDismissed(), c.dismisses);
    // Checks storage as well as memory. Where the answer does not dismiss, the stored false comes
    // from the reset at the start of the case.
    EXPECT_EQ(storedPreference(kZRLastUnpairAlertDismissedKey), Value(c.dismisses));
  }
}

// The two kinds are chosen so that a misrouted answer shows up. The default button of the first
// dialog would set the dismissed flag, and that of the second would open the app.
TEST_F(DialogsTest, ANewDialogTakesTheShownOneAwayAndItsLateAnswerIsDropped) {
  onQueue([&] { dialogs_->displayRunVazudaDialog(ZRRunVazudaDialogKindManagedConfigurationUnpaired); });
  onQueue([&] { dialogs_->displayRunVazudaDialog(ZRRunVazudaDialogKindPairedWatchIncompatible); });
  ASSERT_EQ(presenter_->shown.size(), 2u);
  EXPECT_TRUE(presenter_->shown[0].dialog->cancelled);
  EXPECT_FALSE(presenter_->shown[1].dialog->cancelled);

  // An answer to the first that was already on its way when it was taken away.
  platform::log::CaptureSink capture;
  // The fake keeps the handler after cancel(), which lets the test deliver an answer to a dialog
  // that is already gone.
  presenter_->answer(0, ZRDialogResponseDefault);
  clock_.runUntilIdle();
  EXPECT_TRUE(dialogs_->isDialogShown());
  EXPECT_EQ(dialogs_->shownDialogKind(), ZRRunVazudaDialogKindPairedWatchIncompatible);
  // True here would mean the late answer was handled as one to the managed configuration dialog.
  EXPECT_FALSE(dialogs_->lastUnpairAlertDismissed());
  // An opened app here would mean the late answer was credited to the dialog now on screen.
  EXPECT_TRUE(launcher_->opened.empty());

  // A kind above 5 takes the shown dialog away and shows nothing.
  onQueue([&] { dialogs_->displayRunVazudaDialog(6); });
  EXPECT_TRUE(presenter_->shown[1].dialog->cancelled);
  EXPECT_EQ(presenter_->shown.size(), 2u);
  EXPECT_FALSE(dialogs_->isDialogShown());
  // The capture began after the first two displays, so the single line is from kind 6: the request
  // is logged even though no dialog follows.
  EXPECT_EQ(capture.countFormat("Displaying run vazuda dialog #%lu"), 1u);
}

TEST_F(DialogsTest, NothingIsShownWithoutPairedDeviceSupportOrWhenCreationFails) {
  supportsPairedDevice_ = false;
  // The support setting is copied into the environment when the dialogs are made, so changing the
  // fixture's field has no effect until they are made again.
  makeDialogs();
  platform::log::CaptureSink capture;
  onQueue([&] { dialogs_->displayRunVazudaDialog(ZRRunVazudaDialogKindUnpaired); });
  EXPECT_TRUE(presenter_->shown.empty());
  // Without paired device support the request ends before the log line, unlike an unknown kind,
  // which is logged.
  EXPECT_FALSE(capture.containsFormat("Displaying run vazuda dialog #%lu"));

  supportsPairedDevice_ = true;
  makeDialogs();
  // The presenter is shared with the dialogs, so this takes effect without making them again.
  presenter_->failWith = 13;
  onQueue([&] { dialogs_->displayRunVazudaDialog(ZRRunVazudaDialogKindUnpaired); });
  EXPECT_FALSE(dialogs_->isDialogShown());
  EXPECT_TRUE(capture.containsMessage("Failed to create run vazuda dialog error #13"));
}

// Header, message and default button are needed for a dialog; the alternate button is optional.
// The managed configuration texts here lack the message, and the unpaired texts lack only the
// cancel button.
TEST_F(DialogsTest, MissingTextsShowNothingAndAMissingAlternateTextDropsTheButton) {
  makeDialogs(writeBundle({{"en",
                            {{"UNPAIRED_ALERT_HEADER", "Unpaired"},
                             {"UNPAIRED_ALERT_MESSAGE", "Gone"},
                             {"UNPAIRED_ALERT_RUN_VAZUDA_BUTTON", "Open"},
                             {"MCUNPAIRED_ALERT_HEADER", "Managed"},
                             {"MCUNPAIRED_ALERT_OK_BUTTON", "OK"}}}}));
  onQueue([&] { dialogs_->displayRunVazudaDialog(ZRRunVazudaDialogKindManagedConfigurationUnpaired); });
  EXPECT_TRUE(presenter_->shown.empty());  // no message text

  onQueue([&] { dialogs_->displayRunVazudaDialog(ZRRunVazudaDialogKindUnpaired); });
  ASSERT_EQ(presenter_->shown.size(), 1u);
  EXPECT_EQ(presenter_->last().request.header, "Unpaired");
  EXPECT_FALSE(presenter_->last().request.alternateButton.has_value());
  // Kind 1 normally opens the app with its default button. With the alternate text missing it
  // becomes a one-button dialog, and the same answer opens nothing.
  EXPECT_FALSE(dialogs_->runVazudaDialogRunsVazuda());
  presenter_->answer(0, ZRDialogResponseDefault);
  clock_.runUntilIdle();
  EXPECT_TRUE(launcher_->opened.empty());
}

// Reason 4 leads to the managed configuration alert (kind 2), the other non-zero reasons tried
// here to the plain unpaired alert (kind 1), and reason 0 to none. No alert is answered, so the
// dismissed flag stays false and cannot suppress a later case.
TEST_F(DialogsTest, TheUnpairReasonChoosesTheAlert) {
  struct Case {
    std::uint64_t reason;
    std::optional<std::uint64_t> kind;
  } cases[] = {{0, std::nullopt}, {2, 1}, {3, 1}, {4, 2}, {7, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    presenter_->shown.clear();
    // Takes away the dialog left by the previous case, so that the kind read below can only come
    // from this reason.
    onQueue([&] { dialogs_->displayRunVazudaDialog(6); });  // nothing shown
    onQueue([&] { dialogs_->updateLastUnpairReason(c.reason); });
    EXPECT_EQ(dialogs_->shownDialogKind(), c.kind);
    EXPECT_EQ(storedPreference(kZRLastUnpairReasonKey), Value(c.reason));
  }
}

// While the flag is set, unpair alerts are held back. Reason 0 marks the end of that unpairing and
// clears the flag, both in memory and in storage, without showing a dialog itself.
TEST_F(DialogsTest, ReasonZeroResetsTheDismissedFlagSoTheNextReasonShowsItsAlert) {
  onQueue([&] { dialogs_->updateLastUnpairReason(2); });
  presenter_->answer(0, ZRDialogResponseAlternate);
  clock_.runUntilIdle();
  ASSERT_TRUE(dialogs_->lastUnpairAlertDismissed());

  onQueue([&] { dialogs_->updateLastUnpairReason(0); });
  EXPECT_FALSE(dialogs_->lastUnpairAlertDismissed());
  EXPECT_EQ(storedPreference(kZRLastUnpairAlertDismissedKey), Value(false));
  // Still the one dialog from reason 2.
  EXPECT_EQ(presenter_->shown.size(), 1u);

  onQueue([&] { dialogs_->updateLastUnpairReason(4); });
  ASSERT_EQ(presenter_->shown.size(), 2u);
  EXPECT_EQ(dialogs_->shownDialogKind(), ZRRunVazudaDialogKindManagedConfigurationUnpaired);
  // The expected list has no entry for reason 0 either, although it was a change from 2.
  EXPECT_EQ(countedUnpairReasons(), counters({4}));  // the first call (2) is never counted
}

TEST_F(DialogsTest, TheSameReasonAgainIsNeitherCountedNorRewrittenButShowsTheAlertAgain) {
  onQueue([&] { dialogs_->updateLastUnpairReason(2); });
  onQueue([&] { dialogs_->updateLastUnpairReason(3); });
  EXPECT_EQ(countedUnpairReasons(), counters({3}));
  // A marker that differs from the reason in memory: if the repeated call wrote to storage, 99
  // would turn back into 3.
  storePreference(kZRLastUnpairReasonKey, Value(99));  // as if someone else wrote it since

  onQueue([&] { dialogs_->updateLastUnpairReason(3); });
  EXPECT_EQ(countedUnpairReasons(), counters({3}));
  EXPECT_EQ(storedPreference(kZRLastUnpairReasonKey), Value(99));
  // One dialog for reason 2, one for 3 and one for the repeated 3, since none has been answered
  // yet.
  EXPECT_EQ(presenter_->shown.size(), 3u);

  // Once dismissed, the same reason shows nothing more.
  presenter_->answer(2, ZRDialogResponseAlternate);
  clock_.runUntilIdle();
  onQueue([&] { dialogs_->updateLastUnpairReason(3); });
  EXPECT_EQ(presenter_->shown.size(), 3u);
}

// Later calls skip the write when the value is unchanged. The first call cannot rely on that,
// because storage may hold something other than the fields' starting values, as the 5 stored here
// does.
TEST_F(DialogsTest, TheFirstCallsInAProcessAlwaysWrite) {
  storePreference(kZRLastUnpairAlertDialogPresentedKey, Value(true));
  storePreference(kZRLastUnpairReasonKey, Value(5));
  // Makes the dialogs again after the preferences were stored, but does not run the start-up
  // check, so the fields still hold their starting values.
  makeDialogs();
  // Equal to the fields' starting values, yet written, because they are the first calls.
  onQueue([&] { dialogs_->setLastUnpairAlertDismissed(false); });
  EXPECT_EQ(storedPreference(kZRLastUnpairAlertDismissedKey), Value(false));
  // Writing the newer key also removes the older one.
  EXPECT_TRUE(storedPreference(kZRLastUnpairAlertDialogPresentedKey).isNull());
  onQueue([&] { dialogs_->updateLastUnpairReason(0); });
  EXPECT_EQ(storedPreference(kZRLastUnpairReasonKey), Value(0));
}

// The older key counts as dismissed only when the newer one is absent: stored true by itself it
// suppresses the alert, but next to a newer false it is ignored.
TEST_F(DialogsTest, StartUpRestoresTheFlagAndTheReason) {
  struct Case {
    const char* name;
    std::optional<bool> dismissed;
    std::optional<bool> presented;  // the older key
    std::optional<std::uint64_t> reason;
    bool expectDismissed;
    std::optional<std::uint64_t> expectKind;
  } cases[] = {
      {"nothing stored", {}, {}, {}, false, std::nullopt},
      {"undismissed unpair", false, {}, 2, false, 1},
      {"undismissed restriction", false, {}, 4, false, 2},
      {"dismissed", true, {}, 2, true, std::nullopt},
      {"older key only", {}, true, 2, true, std::nullopt},
      {"newer key wins", false, true, 2, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::UserDefaults writer;
    // Clears the whole domain so that a key left out of this case is really absent and not left
    // over from the one before.
    ASSERT_TRUE(writer.removeAllKeys(kZRDialogsDefaultsDomain).ok());
    if (c.dismissed) storePreference(kZRLastUnpairAlertDismissedKey, Value(*c.dismissed));
    if (c.presented) storePreference(kZRLastUnpairAlertDialogPresentedKey, Value(*c.presented));
    if (c.reason) storePreference(kZRLastUnpairReasonKey, Value(*c.reason));
    presenter_->shown.clear();
    // Must follow the writes above, since the new dialogs get a fresh view of the preferences.
    makeDialogs();

    onQueue([&] { dialogs_->checkAndUpdateLastUnpairReason(); });
    EXPECT_EQ(dialogs_->lastUnpairAlertDismissed(), c.expectDismissed);
    EXPECT_EQ(dialogs_->lastUnpairReason(), c.reason.value_or(0));
    EXPECT_EQ(dialogs_->shownDialogKind(), c.expectKind);
    // Restoring a reason is not a new unpairing, so it must not raise the counters again at each
    // start.
    EXPECT_TRUE(countedUnpairReasons().empty());
    // After the check storage holds just the newer form: the older key is gone and the flag is
    // written out, even when nothing was stored before.
    EXPECT_TRUE(storedPreference(kZRLastUnpairAlertDialogPresentedKey).isNull());
    EXPECT_EQ(storedPreference(kZRLastUnpairAlertDismissedKey), Value(c.expectDismissed));
  }
}

// The default button is used here, so this also shows that opening the app counts as dismissing
// the alert across a restart.
TEST_F(DialogsTest, ADismissedAlertStaysDismissedAfterARestart) {
  onQueue([&] { dialogs_->updateLastUnpairReason(2); });
  presenter_->answer(0, ZRDialogResponseDefault);
  clock_.runUntilIdle();

  makeDialogs();
  onQueue([&] { dialogs_->checkAndUpdateLastUnpairReason(); });
  // The one dialog is from before the restart; the reason is restored, but its alert is not shown
  // again.
  EXPECT_EQ(presenter_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->lastUnpairReason(), 2u);
  EXPECT_TRUE(dialogs_->lastUnpairAlertDismissed());
}

TEST_F(DialogsTest, TheRedisplayTimerPostsItsEventAfterSixtySecondsUnlessCleared) {
  onQueue([&] { dialogs_->setRedisplayRunVazudaDialogTimer(); });
  // Keeps a handle to the first timer, so the test can see it become invalid when the timer is
  // armed again.
  auto timer = dialogs_->redisplayRunVazudaAlertTimer();
  ASSERT_TRUE(timer);
  EXPECT_EQ(timer->serviceIdentifier(), "com.orvek.quellind.timer.redisplayrunvazudaalert");
  EXPECT_EQ(timer->interval(), 60.0);
  EXPECT_EQ(timer->minimumEarlyFireProportion(), 1.0);

  // Arming again restarts the countdown and leaves one timer.
  clock_.advance(30);
  onQueue([&] { dialogs_->setRedisplayRunVazudaDialogTimer(); });
  EXPECT_FALSE(timer->isValid());
  // The clock is now 89.5 seconds past the first arming but 59.5 past the second. A first timer
  // left running would have fired at 60.
  clock_.advance(59.5);
  EXPECT_TRUE(machine_->events.empty());
  clock_.advance(0.5);
  EXPECT_EQ(machine_->events, std::vector<std::string>{"redisplayRunVazudaDialog"});
  // Ten more intervals bring no second event, so the timer fires once per arming.
  clock_.advance(600);
  EXPECT_EQ(machine_->events.size(), 1u);

  onQueue([&] { dialogs_->setRedisplayRunVazudaDialogTimer(); });
  onQueue([&] { dialogs_->clearRedisplayRunVazudaAlertTimer(); });
  EXPECT_FALSE(dialogs_->redisplayRunVazudaAlertTimer());
  // Twice the interval, so a timer that survived the clearing would have fired by now.
  clock_.advance(120);
  EXPECT_EQ(machine_->events.size(), 1u);
}

// The overload without a kind stands for kind 0. The companion update request is expected to show
// nothing, so the count stays at one.
TEST_F(DialogsTest, TheStateMachinesRequestShowsTheIncompatibilityDialog) {
  onQueue([&] { dialogs_->displayRunVazudaDialog(); });
  EXPECT_EQ(dialogs_->shownDialogKind(), ZRRunVazudaDialogKindPairedWatchIncompatible);
  onQueue([&] { dialogs_->displayUpdateCompanionDialog(); });
  EXPECT_EQ(presenter_->shown.size(), 1u);
}

// Leaves the environment's presenter unset, so the dialogs use the system one, and an alert
// handler plays the user by choosing the alternate button.
TEST_F(DialogsTest, TheSystemPresenterHandsTheAnswerToTheRegistryQueue) {
  std::vector<platform::alerts::AlertRequest> asked;
  platform::alerts::setAlertHandler([&](const platform::alerts::AlertRequest& request) {
    asked.push_back(request);
    return platform::alerts::AlertResponse::AlternateButton;
  });
  ZRRegistryDialogsEnvironment env;
  env.queue = queue_;
  env.context = context_;
  env.launcher = launcher_;
  env.preferredLanguages = [] { return std::vector<std::string>{"en"}; };
  env.defaults = defaults_.get();
  auto dialogs = ZRRegistryDialogs::create(std::move(env));
  onQueue([&] { dialogs->displayRunVazudaDialog(ZRRunVazudaDialogKindUnpaired); });
  // The handler is global and captures a local vector by reference, so it has to be removed before
  // the test returns.
  platform::alerts::setAlertHandler({});

  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].alternateButton, dialogs->localizedString("UNPAIRED_ALERT_CANCEL_BUTTON"));
  // onQueue drained the queue, so the answer has already been handled: cancelling an unpair dialog
  // closes it, sets the flag and opens nothing.
  EXPECT_FALSE(dialogs->isDialogShown());
  EXPECT_TRUE(dialogs->lastUnpairAlertDismissed());
  EXPECT_TRUE(launcher_->opened.empty());
}

}  // namespace
}  // namespace quellind::testing
