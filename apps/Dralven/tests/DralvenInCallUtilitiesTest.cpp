// The call interfaces' shared operations: which interface a call's end asks for (with and
// without the passcode lock), the orientation mapping, the lock states read from their
// notification names, and the layout helpers with and without the views they need.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "apps/Dralven/incall/PHInCallUIUtilities.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/log/CaptureSink.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Application.h"

using namespace dralven;
namespace ui = platform::ui;
namespace notify = platform::notify;

namespace {

// Puts an in-process notification centre in place before each test and takes it away afterwards,
// so the lock states a test sets reach the code under test without leaking into the next test.
class DralvenInCallUtilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override { center = notify::useInProcess(); }
  void TearDown() override { notify::setCenter(nullptr); }
  // State is set through a token, not a name, so the name is registered first to get one. A failed
  // ASSERT here leaves only this helper: the test is marked failed but runs on.
  static void setState(const char* name, std::uint64_t value) {
    const auto reg = notify::registerCheck(name);
    ASSERT_TRUE(reg.ok());
    ASSERT_EQ(notify::setState(reg.token, value), notify::StatusCode::Ok);
  }
  std::shared_ptr<notify::InProcessCenter> center;
};

// Runs a table of ended calls through both questions. They are independent: 14 is a failure
// whether the call was incoming or not, while its call-back answer changes from true to false for
// an incoming call that was no longer connecting.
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
    // The braces fill the first three members in order: reason, incoming, connecting. The
    // remaining members keep their defaults.
    const PHEndedCall call{c.reason, c.incoming, c.connecting};
    EXPECT_EQ(PHDisconnectedReasonRequiresCallBackUI(call), c.callBack) << c.reason << " incoming " << c.incoming;
    EXPECT_EQ(PHDisconnectedReasonRequiresCallFailureUI(call), c.failure) << c.reason;
  }

  // Locked with a passcode, nobody is offered to call back from the lock screen.
  setState(kPHDashmerePasscodeLockedNotification, 1);
  // Reason 5 on an outgoing call was true in the table above, so only the passcode state can have
  // turned it false. The failure interface for 14 is still asked for under the same lock.
  EXPECT_FALSE(PHDisconnectedReasonRequiresCallBackUI({5, false, false}));
  EXPECT_TRUE(PHDisconnectedReasonRequiresCallFailureUI({14, false, false}));
  setState(kPHDashmerePasscodeLockedNotification, 0);
  // The same call qualifies again once the state is back to 0, which shows that the state is read
  // at each question and not remembered from the first.
  EXPECT_TRUE(PHDisconnectedReasonRequiresCallBackUI({5, false, false}));
}

// The dictionary says "originated", the struct says the opposite: originated false becomes
// incoming true. A connected time of 1.7e9 means the call got through, so connecting is false.
// Reason 5 then gives no call-back, as in the table row {5, true, false}.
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

// The first expectation runs before any state is set, so an untouched name has to read as
// unlocked.
TEST_F(DralvenInCallUtilitiesTest, LockStatesFollowTheirNames) {
  EXPECT_FALSE(PHInCallUIUtilities::isDashmereLocked());
  // The value is 2 on purpose: an implementation that compares the lock state with 1 would fail
  // here.
  setState(kPHDashmereLockStateNotification, 2);
  EXPECT_TRUE(PHInCallUIUtilities::isDashmereLocked());
  // The passcode lock has a notification name of its own, so it stays false while the plain lock
  // state is set.
  EXPECT_FALSE(PHInCallUIUtilities::isDashmerePasscodeLocked());
  setState(kPHDashmereLockStateNotification, 0);
  EXPECT_FALSE(PHInCallUIUtilities::isDashmereLocked());
}

// Values 1 to 4 come back unchanged. The others tried, on both sides of that range and including a
// negative one, fall back to 1.
TEST(DralvenInCallUtilities, OrientationsMapToPortraitUnlessUpright) {
  for (std::int64_t o : {1, 2, 3, 4}) EXPECT_EQ(PHInCallUIUtilities::interfaceOrientationForDeviceOrientation(o), o);
  for (std::int64_t o : {0, 5, 6, -1}) EXPECT_EQ(PHInCallUIUtilities::interfaceOrientationForDeviceOrientation(o), 1);
}

TEST(DralvenInCallUtilities, ViewsAbutAndCentre) {
  auto window = std::make_shared<ui::UIWindow>(ui::CGRect{{0, 0}, {320, 480}});
  auto container = std::make_shared<ui::UIView>(ui::CGRect{{10, 20}, {300, 200}});
  // The fractional width makes rounding visible. This view ends at 20 + 50.4 = 70.4 and the other
  // starts at 200, so the gap is 129.6, and the expected move is a whole 130. The container's own
  // offset shifts both views alike and cancels out.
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
  // Both views are in a window and apart, so the identity comes from the edge value 1, not from
  // their positions.
  EXPECT_TRUE(PHTransformToAbutToEdge(*left, 1, *right).isIdentity());

  // Odd sizes inside even ones leave a half point: (320 - 101) / 2 = 109.5 and (100 - 31) / 2 =
  // 34.5. The expected 109 and 34 show that the origin is rounded down, where rounding to nearest
  // would give 110 and 35.
  auto narrow = std::make_shared<ui::UIView>(ui::CGRect{{0, 0}, {101, 31}});
  auto wide = std::make_shared<ui::UIView>(ui::CGRect{{0, 0}, {320, 100}});
  wide->addSubview(narrow);
  EXPECT_EQ(PHXOriginForCenterOfSuperview(*narrow), 109);
  EXPECT_EQ(PHYOriginForCenterOfSuperview(*narrow), 34);
}

// The assertions are logged and do not stop the program: each helper still returns a neutral
// value, the identity or 0. The sink has to exist before the calls, or their messages would not be
// captured.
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

// Covers all four combinations of the two flags; the sounds play only when both are set.
TEST(DralvenInCallUtilities, InCallSoundsOnlyForACallThatNeedsThemHere) {
  struct Case {
    bool manual, here, plays;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    PHEndedCall call;
    call.needsManualInCallSounds = c.manual;
    call.endpointOnCurrentDevice = c.here;
    EXPECT_EQ(PHShouldPlayInCallSounds(call), c.plays) << c.manual << c.here;
  }
}

// Apps that provide calls, installed in a device root of the test's own: one that carries a
// send-message extension and takes the intent as a user activity, one whose extension serves
// another intent, and a provider that is not installed.
class DralvenInCallMessaging : public ::testing::Test {
 protected:
  void SetUp() override {
    center = notify::useInProcess();
    // This app can take the intent in two ways, through its declared activity type and through its
    // extension.
    install("Quillmoth", "com.example.Quillmoth", "<key>NSUserActivityTypes</key><array><string>INSendMessageIntent</string></array>",
            "com.example.Quillmoth.intents", "INSendMessageIntent");
    install("Ferrowind", "com.example.Ferrowind", "", "com.example.Ferrowind.intents", "INStartCallIntent");
  }
  void TearDown() override { notify::setCenter(nullptr); }
  // Writes the app's property list and that of its extension, and registers the bundle last, since
  // both files must be on disk by then. `extra` is pasted into the app's dictionary as it is, so
  // it must be empty or complete key and value pairs.
  void install(const std::string& name, const std::string& identifier, const std::string& extra, const std::string& plugin,
               const std::string& intent) {
    const auto bundle = root.path() / "source" / (name + ".app");
    write(bundle / "Info.plist", "<key>CFBundleIdentifier</key><string>" + identifier + "</string>" + extra);
    write(bundle / "PlugIns/Intents.appex/Info.plist",
          "<key>CFBundleIdentifier</key><string>" + plugin +
              "</string><key>YSExtension</key><dict><key>YSExtensionPointIdentifier</key><string>com.orvek.intents-service</string>"
              "<key>YSExtensionAttributes</key><dict><key>IntentsSupported</key><array><string>" +
              intent + "</string></array></dict></dict>");
    auto registered = platform::appcatalog::LSApplicationCatalog::registerBundle(bundle);
    ASSERT_TRUE(registered.ok()) << registered.error().description();
  }
  // An output stream does not create folders, so the parents are made first. The stream is a
  // temporary and closes at the end of its statement, which leaves the file complete when this
  // returns.
  static void write(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" << body << "</dict></plist>";
  }
  // Returns a new call object each time, so no answer kept for an earlier call can apply to it.
  static std::shared_ptr<const PHEndedCall> callOf(const std::string& provider) {
    auto call = std::make_shared<PHEndedCall>();
    call->provider = PHCallProvider::withIdentifier(provider);
    return call;
  }
  // Counts the log messages that begin with the lookup text, as rfind with position 0 matches only
  // at the start. The tests use this count to tell a fresh lookup from a remembered answer.
  static std::size_t lookups(const platform::log::CaptureSink& capture) {
    std::size_t n = 0;
    for (const auto& m : capture.messages()) n += m.rfind("Looking up send message intent extension", 0) == 0;
    return n;
  }
  platform::testing::TemporaryDeviceRoot root{"dralven-incall-messaging"};
  std::shared_ptr<notify::InProcessCenter> center;
};

TEST_F(DralvenInCallMessaging, ProvidersOfferMessagesAsTheirAppsAllow) {
  struct Case {
    const char* provider;
    bool message, customMessage;
    std::optional<std::string> extension;
    std::size_t lookups;
  } cases[] = {
      {"com.orvek.telephony", true, true, std::nullopt, 0},  // the phone's own: no lookup at all
      {"com.example.Quillmoth", true, true, "com.example.Quillmoth.intents", 1},
      {"com.example.Ferrowind", false, false, std::nullopt, 1},  // its extension serves another intent
      {"com.example.Absent", false, false, std::nullopt, 0},     // not installed: nothing to look in
  };
  for (const auto& c : cases) {
    // A sink for each row starts the count at zero. The row then asks three questions about one
    // call, yet Quillmoth expects a single lookup because the first answer is kept.
    platform::log::CaptureSink capture;
    auto call = callOf(c.provider);
    EXPECT_EQ(PHHasSendMessageCapability(call), c.message) << c.provider;
    EXPECT_EQ(PHHasSendCustomMessageCapability(*call), c.customMessage) << c.provider;
    const auto found = PHSendMessageIntentExtension(call);
    EXPECT_EQ(found ? std::optional<std::string>(found->identifier) : std::nullopt, c.extension) << c.provider;
    EXPECT_EQ(lookups(capture), c.lookups) << c.provider;
  }
}

TEST_F(DralvenInCallMessaging, ACallIsLookedUpOnceFoundOrNotAndANewCallAgain) {
  for (const char* provider : {"com.example.Quillmoth", "com.example.Ferrowind"}) {
    platform::log::CaptureSink capture;
    auto call = callOf(provider);
    const auto first = PHSendMessageIntentExtension(call);
    // The app changes under the call: the call keeps its first answer.
    ASSERT_TRUE(platform::appcatalog::LSApplicationCatalog::unregister(provider).ok());
    const auto second = PHSendMessageIntentExtension(call);
    EXPECT_EQ(first.has_value(), second.has_value()) << provider;
    // Ferrowind's first answer is "nothing", so a count still at 1 shows that an empty answer is
    // kept as well as a found one.
    EXPECT_EQ(lookups(capture), 1u) << provider;
    // Another call of the same provider is a call of its own, asked about anew.
    auto other = std::make_shared<PHEndedCall>(*call);
    // The copy keeps the provider as it was before the app was unregistered. The lookup therefore
    // still takes place, raising the count to 2, and now finds nothing for Quillmoth either.
    EXPECT_FALSE(PHSendMessageIntentExtension(other).has_value()) << provider;
    EXPECT_EQ(lookups(capture), 2u) << provider;
  }
}

TEST_F(DralvenInCallMessaging, EndedCallsNameTheirProvider) {
  const auto own = PHEndedCall::fromDictionary(platform::Dictionary{{"provider", platform::Value("com.orvek.telephony")}});
  EXPECT_TRUE(own.provider.isSystemProvider);
  const auto app = PHEndedCall::fromDictionary(platform::Dictionary{{"provider", platform::Value("com.example.Quillmoth")}});
  EXPECT_FALSE(app.provider.isSystemProvider);
  ASSERT_TRUE(app.provider.bundleURL.has_value());
  EXPECT_TRUE(std::filesystem::exists(*app.provider.bundleURL / "Info.plist"));
  // A provider text that cannot name an app is nobody's bundle.
  const auto odd = PHEndedCall::fromDictionary(platform::Dictionary{{"provider", platform::Value("../com.example.Quillmoth")}});
  EXPECT_FALSE(odd.provider.isSystemProvider);
  EXPECT_FALSE(odd.provider.bundleURL.has_value());
}

// A catalogue that never answers must not hold the main thread: the lookup gives up after
// its time-out with an error in the log, keeps "nothing" for the call, and a late answer
// finds nobody waiting.
TEST_F(DralvenInCallMessaging, ALookupThatIsNeverAnsweredGivesUpAfterItsTimeOut) {
  platform::log::CaptureSink capture;
  std::function<void(platform::Result<std::vector<platform::appcatalog::NSExtension>>)> heldBack;
  // The matcher stores the completion handler instead of calling it, which leaves the lookup
  // waiting. It captures a local variable by reference, so it must be replaced before this test
  // returns.
  PHSetExtensionMatcher([&](const platform::Dictionary&, auto done) { heldBack = std::move(done); });
  auto call = callOf("com.example.Quillmoth");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(PHSendMessageIntentExtension(call).has_value());
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Allows 0.1 s below the time-out for timer inaccuracy and 5 s above it for a slow machine.
  EXPECT_GE(waited, kPHSendMessageExtensionLookupTimeout - 0.1);
  EXPECT_LT(waited, kPHSendMessageExtensionLookupTimeout + 5);
  const auto messages = capture.messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const std::string& m) { return m.rfind("Error retrieving extensions: ", 0) == 0; }),
            1);
  // Shows that the matcher was really asked; calling an empty std::function below would throw.
  ASSERT_TRUE(heldBack);
  heldBack(std::vector<platform::appcatalog::NSExtension>{{"com.example.Quillmoth.late", {}, "com.example.Quillmoth"}});
  // The late answer named an extension of this very app, so a true result would mean it had
  // overwritten the "nothing" kept for the call.
  EXPECT_FALSE(PHHasSendMessageCapability(call));
  PHSetExtensionMatcher(nullptr);
  // With the matcher reset, a new call of the same provider finds the installed extension: the
  // time-out counted for the one call, not for the provider.
  EXPECT_TRUE(PHHasSendMessageCapability(callOf("com.example.Quillmoth")));
}

}  // namespace
