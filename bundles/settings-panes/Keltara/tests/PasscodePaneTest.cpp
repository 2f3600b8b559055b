// The passcode pane as the host loads it, against a stand-in paired-unlock client: which
// rows are enabled and how they read for each wrist-device state, when the remote
// passcode prompt shows, what each action sends, and what its end or cancel leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>

#include "platform/base/KeyBag.h"
#include "platform/base/UserDefaults.h"
#include "platform/device/UnlockManager.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"
#include "platform/pairedunlock/PURemoteDeviceClient.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/settings/testing/PaneTestHost.h"
#include "platform/ui/Notifications.h"

namespace passcode_pane_test {
namespace {

namespace ps = platform::settings;
namespace pu = platform::pairedunlock;
using platform::Value;

// Records what the pane asks; the test answers for the wrist device.
class FakeClient : public pu::PURemoteDeviceClient {
 public:
  // The delegate is held weakly, so complete() does nothing once the delegate is gone.
  explicit FakeClient(std::weak_ptr<pu::PUConnectionDelegate> delegate) : delegate_(std::move(delegate)) {}
  // Answers before it returns and with the mutex still held, so a handler must not call straight
  // back into a method that takes the same mutex.
  void queryRemoteDeviceState(StateHandler done) override {
    std::lock_guard lock(mutex);
    ++queries;
    if (failQuery) done(std::nullopt, platform::Error::withDescription(pu::kPUErrorDomain, pu::kPUErrorFailed, "no answer"));
    else done(state, std::nullopt);
  }
  void requestRemoteDeviceRemoteAction(std::int64_t action, std::int64_t type) override {
    std::lock_guard lock(mutex);
    // Each request is kept as "action/type" in the order of arrival: creating a simple passcode
    // reads "1/1", and the cancel reads "0/0".
    requests.push_back(std::to_string(action) + "/" + std::to_string(type));
  }
  // Goes into the same list as the numbered actions, so a test can check with requests.back() that
  // this was the latest thing asked.
  void requestRemoteDeviceRemoveLockout() override { requests.push_back("remove-lockout"); }
  void unpairForUnlock() override { requests.push_back("unpair"); }
  // The wrist device ends the running action.
  void complete(bool completed, pu::StateOrNone newState, pu::ErrorOrNone error = std::nullopt) {
    // Calls the delegate directly on the test's thread. Tests settle the host afterwards, before
    // they look at what the pane made of it.
    if (auto d = delegate_.lock()) d->remoteDeviceDidCompleteRemoteAction(completed, newState, error);
  }

  std::mutex mutex;
  pu::PURemoteDeviceState state;
  bool failQuery = false;
  int queries = 0;
  std::vector<std::string> requests;

 private:
  std::weak_ptr<pu::PUConnectionDelegate> delegate_;
};

// Wrist detection is on in each state made here, so the wrist row is expected off only where
// another flag causes it. Fields not set here keep the struct's defaults.
pu::PURemoteDeviceState stateWith(bool passcode, bool unlockOnly = false) {
  pu::PURemoteDeviceState state;
  state.version = 0x60000;
  state.passcodeSet = passcode;
  state.unlockOnly = unlockOnly;
  state.wristDetectEnabled = true;
  return state;
}

class PasscodePaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be in place before a pane opens, because this is how the pane gets the fake. State and
    // failure flag are copied when the client is made, so changing initial_ or failQuery_ later
    // does not reach an existing client. Each new client replaces client_ and starts with an empty
    // request list.
    pu::PURemoteDeviceClient::setMaker([this](std::weak_ptr<pu::PUConnectionDelegate> delegate) {
      client_ = std::make_shared<FakeClient>(std::move(delegate));
      client_->state = initial_;
      client_->failQuery = failQuery_;
      return client_;
    });
    setPhone("PasscodeSet", Value(true));
    // The payment-pass agent: the cards of `cards_`, or a failure with `agentFails_`.
    agent_.on(Agent::kPaymentPassUniqueIDs, [this](platform::ipc::RequestFor<Agent::kPaymentPassUniqueIDs> request) {
      // The agent answers on a queue of its own, while the tests change the cards from their own
      // thread.
      std::lock_guard lock(agentMutex_);
      if (agentFails_) return request.refuse("the agent is held back");
      request.reply(cards_);
    });
    platform::passes::ZQBCompanionAgentConnection::setAgentForTesting(agent_.client());
  }
  void TearDown() override {
    // The maker captures this fixture, so it has to be removed before the fixture is destroyed.
    pu::PURemoteDeviceClient::setMaker({});
    platform::passes::ZQBCompanionAgentConnection::setAgentForTesting(std::nullopt);
  }

  // Writes to the policy settings domain. An empty Value is used by the tests to clear a key
  // again.
  static void setPhone(const std::string& key, Value value) {
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, std::move(value), platform::policy::kMCSettingsDomain).ok());
  }
  // The pane opened on a wrist device in `state`, shown and settled.
  std::shared_ptr<ps::PSListController> open(pu::PURemoteDeviceState state) {
    // Set first, since the maker copies it into the client while the pane comes up.
    initial_ = state;
    std::shared_ptr<ps::PSListController> pane;
    // The host installs the bundle only on the first call. Later calls in the same test create a
    // further pane from the bundle's principal class, which lets a loop over cases use a fresh
    // pane each time.
    if (!opened_) {
      pane = host_.open("Keltara");
      opened_ = true;
    } else if (auto bundle = platform::bundle::Bundle::bundleWithIdentifier("com.orvek.keltara")) {
      // Another pane of the bundle the host installed already.
      pane = std::dynamic_pointer_cast<ps::PSListController>(bundle->principalClass()->create<platform::ui::UIViewController>());
    }
    if (!pane) return nullptr;
    host_.show(pane);
    (void)pane->specifiers();
    host_.settle();
    // The pass agent's answer and the unlock manager's, each made on a queue of its own and
    // handed on to the main queue, have been taken: a question asked of either after the
    // pane's is answered after it.
    agent_.queue()->sync([] {});
    // Shared with the callback, so an answer that comes after the wait has timed out still finds a
    // live promise to set.
    auto unlockAnswered = std::make_shared<std::promise<void>>();
    platform::device::UnlockManager::sharedInstance().isUnlockingEnabledWithDevice(
        "", [unlockAnswered](bool, const std::optional<platform::Error>&) { unlockAnswered->set_value(); });
    // A bounded wait turns a lost answer into a test failure instead of a hang. EXPECT is used
    // because ASSERT cannot return from a function that yields a value.
    EXPECT_EQ(unlockAnswered->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Runs what the two answers have handed to the main queue, so the rows are read in their final
    // state.
    host_.settle();
    return pane;
  }
  bool enabled(ps::PSListController& pane, const char* id) {
    // A missing row is reported as a failure and then read as disabled, so the null pointer is not
    // followed.
    auto row = pane.specifierForID(id);
    EXPECT_TRUE(row) << id;
    return row && row->isEnabled();
  }
  std::string title(ps::PSListController& pane, const char* id) {
    auto row = pane.specifierForID(id);
    return row ? row->name() : "(none)";
  }
  // The prompt's page over the pane, or null.
  std::string promptTitle(ps::PSListController& pane) {
    // An alert is not a navigation controller, so it also gives an empty string. Tests that expect
    // an alert look at presentedViewController() themselves.
    auto presented = pane.presentedViewController();
    auto* navigation = presented ? dynamic_cast<platform::ui::UINavigationController*>(presented.get()) : nullptr;
    if (!navigation || !navigation->topViewController()) return "";
    return navigation->topViewController()->title();
  }
  // Settles after the tap, so a prompt, alert or request that follows from it can be checked on
  // the next line. The action is performed on the row directly, whether or not the row is enabled.
  void tapButton(ps::PSListController& pane, const char* id) {
    auto row = pane.specifierForID(id);
    ASSERT_TRUE(row) << id;
    row->performButtonAction();
    host_.settle();
  }

  using Agent = platform::passes::ZQBCompanionServerProtocol;
  ps::testing::PaneTestHost host_;
  platform::ipc::testing::FakeService<Agent> agent_;
  std::mutex agentMutex_;
  std::set<std::string> cards_;
  bool agentFails_ = false;
  // The client of the pane opened last. It stays null until a pane has asked for one.
  std::shared_ptr<FakeClient> client_;
  pu::PURemoteDeviceState initial_;
  bool failQuery_ = false;
  bool opened_ = false;
};

// One wrist-device state with an optional minimum length, followed by the expected enabled flags
// in the order of the rows checked and then the two titles.
struct RowCase {
  const char* name;
  bool passcode, unlockOnly;
  std::optional<std::int64_t> minimumLength;
  bool toggle, change, simple, autoUnlock, erase, wrist;
  const char* toggleTitle;
  const char* changeTitle;
};

TEST_F(PasscodePaneTest, RowsAreEnabledAndTitledByTheWristDevicesPasscode) {
  const std::vector<RowCase> cases = {
      {"no passcode", false, false, {}, true, false, false, false, false, true, "Turn Passcode On", "Change Passcode"},
      {"passcode", true, false, {}, true, true, true, true, true, true, "Turn Passcode Off", "Change Passcode"},
      {"unlock-only", true, true, {}, true, true, false, false, true, false, "Turn Unlock Passcode Off", "Set a Full Passcode"},
      {"minimum length 6", true, false, 6, true, true, false, true, true, true, "Turn Passcode Off", "Change Passcode"},
  };
  // Each case opens its own pane on its own client, but the phone's settings are shared between
  // the cases.
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Written or cleared for each case, because a length left by an earlier one would turn the
    // simple passcode off in the next.
    if (c.minimumLength) setPhone(platform::policy::MCFeatureMinimumPasscodeLength, Value(*c.minimumLength));
    else ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(platform::policy::MCFeatureMinimumPasscodeLength, Value(),
                                                                  platform::policy::kMCSettingsDomain).ok());
    auto pane = open(stateWith(c.passcode, c.unlockOnly));
    ASSERT_TRUE(pane);
    EXPECT_EQ(enabled(*pane, "TOGGLE_PASSCODE_ID"), c.toggle);
    EXPECT_EQ(enabled(*pane, "CHANGE_PASSCODE_ID"), c.change);
    EXPECT_EQ(enabled(*pane, "SIMPLE_PASSCODE_SWITCH_ID"), c.simple);
    EXPECT_EQ(enabled(*pane, "AUTO_UNLOCK_SWITCH_ID"), c.autoUnlock);
    EXPECT_EQ(enabled(*pane, "ERASE_DATA_SWITCH_ID"), c.erase);
    EXPECT_EQ(enabled(*pane, "WRIST_DETECTION_CELL_ID"), c.wrist);
    EXPECT_EQ(title(*pane, "TOGGLE_PASSCODE_ID"), c.toggleTitle);
    EXPECT_EQ(title(*pane, "CHANGE_PASSCODE_ID"), c.changeTitle);
    // A minimum length of five or more reads the simple passcode off.
    EXPECT_EQ(pane->specifierForID("SIMPLE_PASSCODE_SWITCH_ID")->performGetter(), Value(!c.minimumLength));
    EXPECT_FALSE(pane->specifierForID("END_LOCKOUT_BUTTON_ID")) << "no lockout";
  }
}

TEST_F(PasscodePaneTest, CreatingAPasscodePromptsSendsOnceAndTheEndDismissesThePrompt) {
  // Starts without a passcode, so the same toggle row first means create and, after the
  // completion, remove.
  auto pane = open(stateWith(false));
  ASSERT_TRUE(pane);
  tapButton(*pane, "TOGGLE_PASSCODE_ID");
  EXPECT_EQ(promptTitle(*pane), "Create Passcode");
  // No "simple-passcode" key: the simple kind is asked for.
  EXPECT_EQ(client_->requests, std::vector<std::string>{"1/1"});
  EXPECT_FALSE(enabled(*pane, "TOGGLE_PASSCODE_ID")) << "busy while the action runs";
  // A second start while the prompt is up sends nothing.
  tapButton(*pane, "TOGGLE_PASSCODE_ID");
  EXPECT_EQ(client_->requests.size(), 1u);

  client_->complete(true, std::nullopt);
  host_.settle();
  EXPECT_EQ(promptTitle(*pane), "");
  EXPECT_TRUE(pane->presentedViewController() == nullptr);
  EXPECT_EQ(title(*pane, "TOGGLE_PASSCODE_ID"), "Turn Passcode Off") << "a completion without a state marks the copy";
  EXPECT_TRUE(enabled(*pane, "CHANGE_PASSCODE_ID"));

  // Removing it: the prompt of action 3, and the wrist device's state taken as it came.
  tapButton(*pane, "TOGGLE_PASSCODE_ID");
  EXPECT_EQ(promptTitle(*pane), "Turn Passcode Off");
  EXPECT_EQ(client_->requests.back(), "3/1");
  // This time the completion carries a state, which replaces the pane's copy instead of being
  // worked out from the action.
  client_->complete(true, stateWith(false));
  host_.settle();
  EXPECT_EQ(title(*pane, "TOGGLE_PASSCODE_ID"), "Turn Passcode On");
  EXPECT_TRUE(host_.writes().empty()) << "passcode actions write no synced key";
}

TEST_F(PasscodePaneTest, AnUnlockOnlyPasscodeIsRemovedWithoutAPromptAndChangedWithTheCreatePrompt) {
  // Unlock-only from the start: the change row then asks for a full passcode, so the text is that
  // of creating although action 2 is sent.
  auto pane = open(stateWith(true, true));
  ASSERT_TRUE(pane);
  tapButton(*pane, "CHANGE_PASSCODE_ID");
  EXPECT_EQ(promptTitle(*pane), "Create Passcode");
  EXPECT_EQ(client_->requests.back(), "2/1");
  client_->complete(true, std::nullopt);
  host_.settle();
  EXPECT_EQ(title(*pane, "CHANGE_PASSCODE_ID"), "Change Passcode") << "no longer unlock-only";

  // A second pane with a new client, so the last request checked below can only come from this
  // pane. The removal is sent with nothing presented first.
  auto again = open(stateWith(true, true));
  ASSERT_TRUE(again);
  tapButton(*again, "TOGGLE_PASSCODE_ID");
  EXPECT_TRUE(again->presentedViewController() == nullptr);
  EXPECT_EQ(client_->requests.back(), "3/1");
}

TEST_F(PasscodePaneTest, ASimplePasscodeChangeCancelledOnThePromptIsPutBackOnBothSides) {
  auto pane = open(stateWith(true));
  ASSERT_TRUE(pane);
  // No key is stored yet, and the switch reads on by default. That is the old value the cancel has
  // to restore.
  auto simple = pane->specifierForID("SIMPLE_PASSCODE_SWITCH_ID");
  ASSERT_EQ(simple->performGetter(), Value(true));
  // Turning simple off on a device with a passcode needs a new passcode of the other kind, so the
  // setter starts a change action with type 2 in place of 1.
  simple->performSetter(Value(false));
  host_.settle();
  EXPECT_EQ(promptTitle(*pane), "Change Passcode");
  EXPECT_EQ(client_->requests, std::vector<std::string>{"2/2"}) << "the complex kind is asked for";
  // The new value is already stored while the prompt is up, which is why a cancel has to write the
  // old one back.
  EXPECT_EQ(host_.stored("com.orvek.vesksystemsettings", "simple-passcode"), Value(false));

  // Cancel on the prompt: the cancel action, and the old value written and synced again.
  auto presented = std::dynamic_pointer_cast<platform::ui::UINavigationController>(pane->presentedViewController());
  ASSERT_TRUE(presented);
  auto cancel = presented->topViewController()->navigationItem().leftBarButtonItem();
  ASSERT_TRUE(cancel);
  // Pressing the real bar button runs the whole way from the page through the delegate to the
  // pane.
  cancel->press();
  host_.settle();
  EXPECT_EQ(client_->requests.back(), "0/0");
  EXPECT_TRUE(pane->presentedViewController() == nullptr);
  EXPECT_EQ(host_.stored("com.orvek.vesksystemsettings", "simple-passcode"), Value(true));
  // Two syncs of the same key are expected, one for the change and one for putting it back. A
  // single one would leave the wrist device with the new value.
  EXPECT_EQ(host_.syncs(), (std::vector<std::string>{"com.orvek.vesksystemsettings:simple-passcode",
                                                     "com.orvek.vesksystemsettings:simple-passcode"}));
  EXPECT_EQ(simple->performGetter(), Value(true));
}

// The wrist device busy: the prompt goes, the busy alert of the action stays up over the
// pane, and the pane keeps its state.
TEST_F(PasscodePaneTest, ABusyWristDeviceEndsThePromptWithTheActionsBusyAlert) {
  // Without a passcode the running action is a create, which decides the title of the busy alert
  // expected below.
  auto pane = open(stateWith(false));
  ASSERT_TRUE(pane);
  tapButton(*pane, "TOGGLE_PASSCODE_ID");
  ASSERT_EQ(promptTitle(*pane), "Create Passcode");
  // Completed is false and no state comes with it, so the pane must keep its own copy: the row
  // still offers to turn the passcode on.
  client_->complete(false, std::nullopt, platform::Error::withDescription(pu::kPUErrorDomain, pu::kPUErrorBlocked, "busy"));
  host_.settle();
  host_.settle();
  // The cast tells the alert from the prompt, which is a navigation controller, so it fails if the
  // prompt is still the one presented.
  auto alert = std::dynamic_pointer_cast<platform::ui::UIAlertController>(pane->presentedViewController());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertTitle(), "Cannot Turn Passcode On");
  EXPECT_EQ(title(*pane, "TOGGLE_PASSCODE_ID"), "Turn Passcode On");
  EXPECT_TRUE(enabled(*pane, "TOGGLE_PASSCODE_ID"));
}

// Backgrounding sends the cancel each time, but an action finished long before (here the
// wrist-detection one) never writes the wrist-detection setting again.
TEST_F(PasscodePaneTest, BackgroundingAfterAFinishedActionWritesNothing) {
  auto pane = open(stateWith(true));
  ASSERT_TRUE(pane);
  // Turning wrist detection off asks for confirmation first. The request 5/1 is sent only after
  // the alert's last action is chosen.
  pane->specifierForID("WRIST_DETECTION_CELL_ID")->performSetter(Value(false));
  host_.settle();
  auto alert = std::dynamic_pointer_cast<platform::ui::UIAlertController>(pane->presentedViewController());
  ASSERT_TRUE(alert);
  ASSERT_TRUE(alert->chooseAction(*alert->actions().back()));
  host_.settle();
  EXPECT_EQ(client_->requests.back(), "5/1");
  client_->complete(true, std::nullopt);
  host_.settle();
  // Drops the writes made by the action itself, so the check at the end sees only what
  // backgrounding causes.
  host_.clearJournal();
  // Stands for the app leaving the foreground. The pane answers with the cancel "0/0" even though
  // no action is running any more.
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(platform::ui::UIApplicationWillResignActiveNotification);
  host_.settle();
  EXPECT_EQ(client_->requests.back(), "0/0");
  EXPECT_TRUE(host_.writes().empty());
}

// A state query that fails leaves the rows usable rather than busy until the pane is left.
TEST_F(PasscodePaneTest, AFailedStateQueryDoesNotLeaveThePaneBusy) {
  // Has to be set before the pane opens, as the flag is copied into the client when it is made.
  failQuery_ = true;
  auto pane = open(stateWith(false));
  ASSERT_TRUE(pane);
  EXPECT_TRUE(enabled(*pane, "TOGGLE_PASSCODE_ID"));
  EXPECT_TRUE(pane->navigationItem().rightBarButtonItem() == nullptr) << "no spinner";
}

TEST_F(PasscodePaneTest, InLockoutTheEndLockoutRowShowsOnlyWithoutASecureEnclave) {
  // The same lockout with and without a secure enclave: hasSEP false shows the row, hasSEP true
  // hides it, and the pane is busy both times.
  for (bool sep : {false, true}) {
    SCOPED_TRACE(sep);
    ps::ZPSDomainAccessor wendril("com.orvek.Wendril");
    ASSERT_TRUE(wendril.setBool("InLockout", true).ok());
    // Only the device's properties differ between the rounds. The pairing ID stays the host's own,
    // so this is still the host's paired device.
    host_.watch = std::make_shared<platform::registry::ZRMutableDevice>(platform::registry::ZRDeviceProperties{
        {platform::registry::ZRDevicePropertyPairingID, Value(host_.pairingID.string())},
        {platform::registry::ZRDevicePropertySystemVersion, Value("6.0")},
        {"hasSEP", Value(sep)}});
    auto pane = open(stateWith(true));
    ASSERT_TRUE(pane);
    // Holds for sep false with a row and for sep true without one, which also proves that the row
    // does not depend on the lockout alone.
    EXPECT_EQ(pane->specifierForID("END_LOCKOUT_BUTTON_ID") != nullptr, !sep);
    EXPECT_FALSE(enabled(*pane, "CHANGE_PASSCODE_ID")) << "busy in lockout";
    // The button can be tapped only in the round that has it, since the helper fails on a missing
    // row.
    if (!sep) {
      tapButton(*pane, "END_LOCKOUT_BUTTON_ID");
      EXPECT_EQ(client_->requests.back(), "remove-lockout");
    }
  }
}

}  // namespace

TEST_F(PasscodePaneTest, AnUnlockPairingHoldsTheDeviceLockAssertionUntilItEnds) {
  auto state = stateWith(true);
  state.wristDetectEnabled = true;
  // Covers both ways the pairing can end: a completion from the wrist device, and a cancel caused
  // by the app being backgrounded.
  for (bool completed : {true, false}) {
    SCOPED_TRACE(completed);
    auto pane = open(state);
    ASSERT_TRUE(pane);
    // Counted after the pane has settled and compared as a difference, so assertions held by
    // something else do not matter.
    const std::size_t before = platform::keybag::deviceLockAssertionCount();
    auto row = pane->specifierForID("AUTO_UNLOCK_SWITCH_ID");
    ASSERT_TRUE(row);
    row->performSetter(Value(true));
    host_.settle();
    ASSERT_FALSE(client_->requests.empty());
    EXPECT_EQ(client_->requests.back(), "4/1");
    // Exactly one assertion more while the action runs. A second one would not be given back by a
    // single release.
    EXPECT_EQ(platform::keybag::deviceLockAssertionCount(), before + 1);
    if (completed) {
      client_->complete(true, std::nullopt);
    } else {
      // The fake never reports an end on this path, so the assertion has to be released by the
      // cancel that follows the notification.
      pane->dismissViewControllerAnimated(false);
      platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(
          platform::ui::UIApplicationWillResignActiveNotification);
    }
    host_.settle();
    EXPECT_EQ(platform::keybag::deviceLockAssertionCount(), before);
  }
}

TEST_F(PasscodePaneTest, ARestrictionForbiddingPasscodeChangesCancelsTheRunningAction) {
  auto pane = open(stateWith(false));
  ASSERT_TRUE(pane);
  tapButton(*pane, "TOGGLE_PASSCODE_ID");
  ASSERT_EQ(promptTitle(*pane), "Create Passcode");
  // Storing the setting is not enough on its own. The call below announces the change, and the
  // pane cancels in answer to it.
  setPhone("PasscodeModificationAllowed", Value(2));
  platform::policy::MCProfileConnection::sharedConnection().restrictionsDidChange();
  host_.settle();
  host_.settle();
  // The whole list is compared, so the create must be followed by exactly one cancel.
  EXPECT_EQ(client_->requests, (std::vector<std::string>{"1/1", "0/0"}));
  EXPECT_TRUE(pane->presentedViewController() == nullptr);
  EXPECT_FALSE(enabled(*pane, "TOGGLE_PASSCODE_ID")) << "modification is no longer allowed";
  // Clears the setting, which is stored outside the fixture and would otherwise forbid changes in
  // later tests.
  setPhone("PasscodeModificationAllowed", Value());
}

namespace {

// With payment cards on the watch, turning the passcode off asks first, and only a
// confirmation removes it; without cards, or when the agent does not answer, it goes at once.
TEST_F(PasscodePaneTest, RemovingThePasscodeAsksFirstOnlyWhenTheWatchHoldsPaymentCards) {
  // A null title means that no confirmation is expected and the removal is sent on the first tap.
  struct Case {
    const char* name;
    std::set<std::string> cards;
    bool agentFails, unlockOnly;
    const char* title;  // of the confirmation, or none
    const char* message;
  };
  const Case cases[] = {
      {"no cards", {}, false, false, nullptr, nullptr},
      {"the agent fails", {"card-1"}, true, false, nullptr, nullptr},
      {"a card", {"card-1"}, false, false, "Turn Passcode Off?", "The payment cards on the watch will be removed."},
      {"a card, unlock-only", {"card-1", "card-2"}, false, true, "Turn Unlock Passcode Off?",
       "The payment cards on the watch will be removed, and unlocking with the phone stops."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The cards have to be set before the pane opens, because open() waits for the agent's
      // answer to the question the pane asks then. The inner block frees the mutex again, as the
      // agent needs it to answer.
      std::lock_guard lock(agentMutex_);
      cards_ = c.cards;
      agentFails_ = c.agentFails;
    }
    auto pane = open(stateWith(true, c.unlockOnly));
    ASSERT_TRUE(pane);
    ASSERT_TRUE(enabled(*pane, "TOGGLE_PASSCODE_ID")) << "the pane is not left busy by the agent's answer";
    // Later checks count from here, so they hold whatever the pane may have asked while opening.
    const std::size_t before = client_->requests.size();
    tapButton(*pane, "TOGGLE_PASSCODE_ID");
    if (!c.title) {
      EXPECT_EQ(client_->requests.size(), before + 1);
      EXPECT_EQ(client_->requests.back(), "3/1");
      // Ends the removal, so no action is left running when the next case opens its pane.
      client_->complete(true, stateWith(false));
      host_.settle();
      continue;
    }
    auto alert = std::dynamic_pointer_cast<platform::ui::UIAlertController>(pane->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), c.title);
    EXPECT_EQ(alert->message(), c.message);
    EXPECT_EQ(client_->requests.size(), before) << "nothing asked of the watch before the confirmation";
    // Cancel: nothing happens.
    ASSERT_EQ(alert->actions().size(), 2u);
    // The first action is the cancel and the last one confirms. The checks rely on that order when
    // they choose by front() and back().
    EXPECT_EQ(alert->actions().front()->title(), "Cancel");
    ASSERT_TRUE(alert->chooseAction(*alert->actions().front()));
    host_.settle();
    EXPECT_EQ(client_->requests.size(), before);
    // Confirmed: the removal.
    tapButton(*pane, "TOGGLE_PASSCODE_ID");
    alert = std::dynamic_pointer_cast<platform::ui::UIAlertController>(pane->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->actions().back()->title(), "Turn Off");
    EXPECT_EQ(alert->actions().back()->style(), platform::ui::UIAlertActionStyle::Destructive);
    ASSERT_TRUE(alert->chooseAction(*alert->actions().back()));
    host_.settle();
    // One request in all for the two taps, which shows that the cancelled round sent nothing late
    // either.
    EXPECT_EQ(client_->requests.size(), before + 1);
    EXPECT_EQ(client_->requests.back(), "3/1");
    client_->complete(true, stateWith(false));
    host_.settle();
  }
}

}  // namespace

namespace {

// The Erase Data switch lives in the wrist device's synced copy, where the paired-unlock
// daemon's lockout count reads it, never in the phone's own domain of that name.
TEST_F(PasscodePaneTest, TheEraseDataSwitchIsKeptInTheWristDevicesSyncedCopy) {
  // A full passcode is needed for this row to be enabled.
  auto pane = open(stateWith(true));
  ASSERT_TRUE(pane);
  auto row = pane->specifierForID("ERASE_DATA_SWITCH_ID");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->performGetter(), Value(false)) << "missing reads as off";
  // Clears the journal after the pane has opened, so the sync list below holds only what the
  // switch causes.
  host_.clearJournal();
  row->performSetter(Value(true));
  host_.settle();
  EXPECT_EQ(host_.stored("com.orvek.vesksystemsettings", "erase-data-enabled"), Value(true));
  // Both stores use the same domain and key names, so the phone's own copy is checked too: a write
  // to the wrong one would look right by name alone.
  EXPECT_TRUE(platform::UserDefaults::shared().copyAppValue("erase-data-enabled", "com.orvek.vesksystemsettings").isNull());
  EXPECT_EQ(host_.syncs(), std::vector<std::string>{"com.orvek.vesksystemsettings:erase-data-enabled"});
  EXPECT_EQ(row->performGetter(), Value(true));
}

}  // namespace

}  // namespace passcode_pane_test
