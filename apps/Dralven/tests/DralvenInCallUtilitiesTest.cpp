// The call interfaces' shared operations: which interface a call's end asks for (with and
// without the passcode lock), the orientation mapping, the lock states read from their
// notification names, and the layout helpers with and without the views they need.
#include <gtest/gtest.h>

#include "apps/Dralven/incall/PHInCallUIUtilities.h"
#include "platform/log/CaptureSink.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Application.h"

using namespace dralven;
namespace ui = platform::ui;
namespace notify = platform::notify;

namespace {

class DralvenInCallUtilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override { center = notify::useInProcess(); }
  void TearDown() override { notify::setCenter(nullptr); }
  static void setState(const char* name, std::uint64_t value) {
    const auto reg = notify::registerCheck(name);
    ASSERT_TRUE(reg.ok());
    ASSERT_EQ(notify::setState(reg.token, value), notify::StatusCode::Ok);
  }
  std::shared_ptr<notify::InProcessCenter> center;
};

TEST_F(DralvenInCallUtilitiesTest, EndedCallsAskForTheirInterfaces) {
  struct Case {
    std::int64_t reason;
    bool incoming, connecting;
    bool callBack, failure;
  };
  const Case cases[] = {
      {5, false, false, true, false},  {14, false, false, true, true},  {15, false, false, true, false},
      {17, false, false, true, true},  {22, false, false, true, true},  {24, false, false, true, true},
      {1, false, false, false, false}, {16, false, false, false, false}, {0, false, false, false, false},
      // An incoming call qualifies for the call-back interface only while it was connecting.
      {5, true, true, true, false},    {5, true, false, false, false},  {14, true, false, false, true},
  };
  for (const auto& c : cases) {
    const PHEndedCall call{c.reason, c.incoming, c.connecting};
    EXPECT_EQ(PHDisconnectedReasonRequiresCallBackUI(call), c.callBack) << c.reason << " incoming " << c.incoming;
    EXPECT_EQ(PHDisconnectedReasonRequiresCallFailureUI(call), c.failure) << c.reason;
  }

  // Locked with a passcode, nobody is offered to call back from the lock screen.
  setState(kPHDashmerePasscodeLockedNotification, 1);
  EXPECT_FALSE(PHDisconnectedReasonRequiresCallBackUI({5, false, false}));
  EXPECT_TRUE(PHDisconnectedReasonRequiresCallFailureUI({14, false, false}));
  setState(kPHDashmerePasscodeLockedNotification, 0);
  EXPECT_TRUE(PHDisconnectedReasonRequiresCallBackUI({5, false, false}));
}

TEST_F(DralvenInCallUtilitiesTest, EndedCallReadsTelephonydsDictionary) {
  platform::Dictionary answered;
  answered.set("disconnectReason", platform::Value(std::int64_t{5}));
  answered.set("originated", platform::Value(false));
  answered.set("connected", platform::Value(1.7e9));
  const auto call = PHEndedCall::fromDictionary(answered);
  EXPECT_EQ(call.disconnectedReason, 5);
  EXPECT_TRUE(call.incoming);
  EXPECT_FALSE(call.connecting);
  EXPECT_FALSE(PHDisconnectedReasonRequiresCallBackUI(call));
}

TEST_F(DralvenInCallUtilitiesTest, LockStatesFollowTheirNames) {
  EXPECT_FALSE(PHInCallUIUtilities::isDashmereLocked());
  setState(kPHDashmereLockStateNotification, 2);
  EXPECT_TRUE(PHInCallUIUtilities::isDashmereLocked());
  EXPECT_FALSE(PHInCallUIUtilities::isDashmerePasscodeLocked());
  setState(kPHDashmereLockStateNotification, 0);
  EXPECT_FALSE(PHInCallUIUtilities::isDashmereLocked());
}

TEST(DralvenInCallUtilities, OrientationsMapToPortraitUnlessUpright) {
  for (std::int64_t o : {1, 2, 3, 4}) EXPECT_EQ(PHInCallUIUtilities::interfaceOrientationForDeviceOrientation(o), o);
  for (std::int64_t o : {0, 5, 6, -1}) EXPECT_EQ(PHInCallUIUtilities::interfaceOrientationForDeviceOrientation(o), 1);
}

TEST(DralvenInCallUtilities, ViewsAbutAndCentre) {
  auto window = std::make_shared<ui::UIWindow>(ui::CGRect{{0, 0}, {320, 480}});
  auto container = std::make_shared<ui::UIView>(ui::CGRect{{10, 20}, {300, 200}});
  auto left = std::make_shared<ui::UIView>(ui::CGRect{{20, 0}, {50.4, 40}});
  auto right = std::make_shared<ui::UIView>(ui::CGRect{{200, 0}, {60, 40}});
  window->addSubview(container);
  container->addSubview(left);
  container->addSubview(right);

  // The right view moves left until its left edge meets the left view's right edge.
  auto t = PHTransformToAbutToEdge(*right, kPHRectEdgeRight, *left);
  EXPECT_EQ(t, ui::CGAffineTransform::makeTranslation(-130, 0));
  // The left view moves right until its right edge meets the right view's left edge.
  t = PHTransformToAbutToEdge(*left, kPHRectEdgeLeft, *right);
  EXPECT_EQ(t, ui::CGAffineTransform::makeTranslation(130, 0));
  EXPECT_TRUE(PHTransformToAbutToEdge(*left, 1, *right).isIdentity());

  auto narrow = std::make_shared<ui::UIView>(ui::CGRect{{0, 0}, {101, 31}});
  auto wide = std::make_shared<ui::UIView>(ui::CGRect{{0, 0}, {320, 100}});
  wide->addSubview(narrow);
  EXPECT_EQ(PHXOriginForCenterOfSuperview(*narrow), 109);
  EXPECT_EQ(PHYOriginForCenterOfSuperview(*narrow), 34);
}

TEST(DralvenInCallUtilities, MissingWindowOrSuperviewIsAnAssertion) {
  platform::log::CaptureSink capture;
  ui::UIView alone(ui::CGRect{{0, 0}, {10, 10}});
  ui::UIView other(ui::CGRect{{0, 0}, {10, 10}});
  EXPECT_TRUE(PHTransformToAbutToEdge(alone, kPHRectEdgeRight, other).isIdentity());
  EXPECT_EQ(PHXOriginForCenterOfSuperview(alone), 0);
  EXPECT_EQ(PHYOriginForCenterOfSuperview(alone), 0);
  EXPECT_TRUE(capture.containsMessage("** Assertion failure: The window must not be nil to abut views within it."));
  EXPECT_TRUE(capture.containsMessage("** Assertion failure: xOriginForCenterOfSuperview - there is no superview"));
  EXPECT_TRUE(capture.containsMessage("** Assertion failure: yOriginForCenterOfSuperview - there is no superview"));
}

}  // namespace
