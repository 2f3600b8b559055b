/*
 * Checks that power assertions end by explicit release or by their own time-out, and that bad
 * properties are refused. Time-outs run on a ManualClock, and livePowerAssertions shows after each
 * step which assertions remain.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/ManualClock.h"
#include "platform/launch/PowerAssertion.h"

namespace platform::launch {
namespace {

class PowerAssertionTest : public ::testing::Test {
 protected:
  // Live assertions outlast the fixture that made them, so leftovers would upset the counts in the
  // next test.
  void TearDown() override {
    for (const auto& live : livePowerAssertions()) (void)releasePowerAssertion(live.id);
  }

  static Dictionary sleepAssertion(std::string name, Value timeout) {
    Dictionary properties{{kAssertNameKey, Value(std::move(name))},
                          {kAssertTypeKey, Value(kPreventUserIdleSystemSleep)},
                          {kTimeoutActionKey, Value(kTimeoutActionRelease)}};
    // A null timeout leaves the key out altogether, which makes an assertion that lasts until it
    // is released.
    if (!timeout.isNull()) properties.set(kTimeoutSecondsKey, timeout);
    return properties;
  }

  dispatch::testing::ManualClock clock_;
};

TEST_F(PowerAssertionTest, ReleasedByItselfWhenItsTimeOutComesOnTheDispatchClock) {
  auto timed = createPowerAssertion(sleepAssertion("com.orvek.test.timed", Value(1200)));
  auto lasting = createPowerAssertion(sleepAssertion("com.orvek.test.lasting", Value()));
  ASSERT_TRUE(timed.ok() && lasting.ok());
  EXPECT_NE(*timed, kNoPowerAssertion);
  EXPECT_NE(*timed, *lasting);

  auto live = livePowerAssertions();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].name, "com.orvek.test.timed");
  EXPECT_EQ(live[0].type, kPreventUserIdleSystemSleep);
  EXPECT_EQ(live[0].timeoutSeconds, 1200);

  // 1199 s leaves both live; one more reaches 1200 exactly and ends only the timed one.
  clock_.advance(1199);
  EXPECT_EQ(livePowerAssertions().size(), 2u);
  clock_.advance(1);
  live = livePowerAssertions();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].id, *lasting);
  EXPECT_FALSE(releasePowerAssertion(*timed).ok()) << "a timed-out assertion is no longer live";
  EXPECT_TRUE(releasePowerAssertion(*lasting).ok());
}

TEST_F(PowerAssertionTest, AnEarlyReleaseIsNotUndoneByTheTimeOutOfItsIdentifier) {
  auto first = createPowerAssertion(sleepAssertion("com.orvek.test.early", Value(60)));
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(releasePowerAssertion(*first).ok());
  EXPECT_FALSE(releasePowerAssertion(*first).ok()) << "released once only";
  auto second = createPowerAssertion(sleepAssertion("com.orvek.test.later", Value(600)));
  ASSERT_TRUE(second.ok());
  // This is the moment the first assertion would have timed out. The second has 540 of its 600 s
  // left, and the next advance uses them up.
  clock_.advance(60);
  ASSERT_EQ(livePowerAssertions().size(), 1u) << "the first assertion's time-out must not end the second";
  clock_.advance(540);
  EXPECT_TRUE(livePowerAssertions().empty());
}

TEST_F(PowerAssertionTest, RefusesPropertiesItCannotHonour) {
  Dictionary noName{{kAssertTypeKey, Value(kPreventUserIdleSystemSleep)}};
  Dictionary noType{{kAssertNameKey, Value("x")}};
  // From here on each dictionary starts out valid and has one property spoiled or added, so that
  // property alone accounts for the refusal.
  Dictionary negative = sleepAssertion("x", Value(-1));
  Dictionary fraction = sleepAssertion("x", Value(1.5));
  Dictionary textTimeout = sleepAssertion("x", Value("1200"));
  Dictionary otherAction = sleepAssertion("x", Value(10));
  otherAction.set(kTimeoutActionKey, Value("TimeoutActionTurnOff"));
  Dictionary unknownKey = sleepAssertion("x", Value(10));
  unknownKey.set("Level", Value(255));
  for (const Dictionary* properties : {&noName, &noType, &negative, &fraction, &textTimeout, &otherAction, &unknownKey}) {
    auto made = createPowerAssertion(*properties);
    ASSERT_FALSE(made.ok()) << Value(*properties).description();
    EXPECT_TRUE(made.error().is(kPowerErrorDomain, kErrorBadArgument));
  }
  // A refused call must leave nothing live behind.
  EXPECT_TRUE(livePowerAssertions().empty());
  EXPECT_FALSE(releasePowerAssertion(kNoPowerAssertion).ok());
}

}  // namespace
}  // namespace platform::launch
