// The device-finding wrapper on a fresh device root and the virtual clock: the queries wait
// for the service a bounded time, the account holder's confirmation gates each device
// action, and the service is asked only with the confirmation's token.
#include <gtest/gtest.h>

#include "apps/Vazuda/accounts/tests/AccountsTestSupport.h"
#include "apps/Vazuda/devices/TRVSeekwellController.h"
#include "platform/base/UserDefaults.h"
#include "platform/devicefinding/SKWPManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controllers.h"

namespace vazuda {
namespace {

using platform::Value;

void set(const char* key, Value value) {
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, std::move(value), kTRVSeekwellSettingsDomain).ok());
}

class SeekwellTest : public testing::AccountsFixture {
 protected:
  // A fresh page to present over, shown in the window.
  void freshPresenter() {
    presenter = std::make_shared<platform::ui::UIViewController>();
    window->setRootViewController(presenter);
    clock.runUntilIdle();
  }
  // Taps the button titled `title` of the alert shown over the presenter.
  bool answerPrompt(const std::string& title) {
    clock.runUntilIdle();
    auto alert = std::dynamic_pointer_cast<platform::ui::UIAlertController>(presenter->presentedViewController());
    if (!alert) return false;
    for (const auto& action : alert->actions()) {
      if (action->title() == title) {
        action->runHandler();
        return true;
      }
    }
    return false;
  }
  std::shared_ptr<platform::ui::UIWindow> window = [] {
    auto w = std::make_shared<platform::ui::UIWindow>(platform::ui::CGRect{0, 0, 375, 667});
    w->makeKeyAndVisible();
    return w;
  }();
  std::shared_ptr<platform::ui::UIViewController> presenter;
};

// Late, silent and plain answers: only the service's "yes" within the wait reads as yes.
TEST_F(SeekwellTest, TheQueriesReadTheServicesAnswerWithinTheWaitAndNoOtherwise) {
  struct Case {
    const char* name;
    bool on;
    double delay;
    bool silent, expected;
  } cases[] = {
      {"on", true, 0, false, true},
      {"off", false, 0, false, false},
      {"on, answered within the wait", true, kTRVSeekwellAnswerWait / 2, false, true},
      {"on, answered late", true, kTRVSeekwellAnswerWait * 4, false, false},
      {"on, never answered", true, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set("DeviceLocatorEnabled", Value(c.on));
    set("MarkAsMissingAllowed", Value(c.on));
    set("AnswerDelay", Value(c.delay));
    set("Silent", Value(c.silent));
    const double before = clock.elapsed();
    EXPECT_EQ(TRVSeekwellController::isDeviceLocatorEnabled(), c.expected);
    EXPECT_EQ(TRVSeekwellController::allowsMarkAsMissingForUDID("5C1A-0001"), c.expected);
    EXPECT_LE(clock.elapsed() - before, 2 * kTRVSeekwellAnswerWait + 0.5) << "each wait is bounded";
    clock.runUntilIdle();
  }
}

TEST_F(SeekwellTest, EnablingDuringPairingUsesThePairingContextAndReportsAFailure) {
  EXPECT_TRUE(TRVSeekwellController::enabledDeviceLocatorForCompanion());
  EXPECT_EQ(platform::UserDefaults().copyAppValue("EnabledInContext", kTRVSeekwellSettingsDomain).int64Value(),
            platform::devicefinding::SKWPEnableContextVazudaPairing);
  EXPECT_TRUE(TRVSeekwellController::isDeviceLocatorEnabled());
  set("DeviceLocatorEnabled", Value(false));
  set("EnableFails", Value(true));
  EXPECT_FALSE(TRVSeekwellController::enabledDeviceLocatorForCompanion());
  EXPECT_FALSE(TRVSeekwellController::isDeviceLocatorEnabled());
}

// Each account state and answer of the prompt: what the caller hears, and whether the
// service was asked to mark the watch as missing.
TEST_F(SeekwellTest, MarkingAsMissingNeedsTheAccountHoldersConsent) {
  struct Case {
    const char* name;
    const char* account;
    bool provisioned;
    const char* answer;  // the prompt's button, or none when no prompt may show
    std::optional<std::int64_t> code;
  } cases[] = {
      {"no primary account", nullptr, true, nullptr, TRVSeekwellErrorNoPrimaryAccount},
      {"not provisioned", "wren@example.org", false, nullptr, TRVSeekwellErrorNotProvisioned},
      {"declined", "wren@example.org", true, "Cancel", TRVSeekwellErrorNoToken},
      {"confirmed", "wren@example.org", true, "Mark as Missing", std::nullopt},
  };
  int marked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshPresenter();
    set("PrimaryAccount", Value(c.account ? c.account : ""));
    set("AccountProvisioned", Value(c.provisioned));
    int calls = 0;
    std::optional<platform::Error> result;
    TRVSeekwellController().markAsMissingForUDID("5C1A-0007", "Mark it as missing?", "Mark as Missing", presenter.get(),
                                                 [&](const std::optional<platform::Error>& error) {
                                                   ++calls;
                                                   result = error;
                                                 });
    if (c.answer) {
      ASSERT_TRUE(answerPrompt(c.answer));
    } else {
      EXPECT_FALSE(presenter->presentedViewController()) << "no prompt without a provisioned account";
    }
    clock.runUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result ? std::optional<std::int64_t>(result->code()) : std::nullopt, c.code);
    if (!c.code) ++marked;
    EXPECT_EQ(TRVSeekwellController::missingDevices().size(), static_cast<std::size_t>(marked));
  }
  EXPECT_TRUE(TRVSeekwellController::lockReleasedDevices().empty());
}

// Each confirmation yields a token of its own.
TEST_F(SeekwellTest, EachConsentGivesAFreshToken) {
  set("PrimaryAccount", Value("wren@example.org"));
  set("AccountProvisioned", Value(true));
  std::vector<std::string> tokens;
  for (int i = 0; i < 2; ++i) {
    freshPresenter();
    TRVSeekwellController().authenticateAccountActionWithMessage(
        "Turn off the lock?", "Turn Off", presenter.get(),
        [&](const std::optional<std::string>& token, bool flag, const std::optional<platform::Error>& error) {
          EXPECT_FALSE(flag);
          EXPECT_FALSE(error);
          if (token) tokens.push_back(*token);
        });
    ASSERT_TRUE(answerPrompt("Turn Off"));
  }
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_FALSE(tokens[0].empty());
}

}  // namespace
}  // namespace vazuda
