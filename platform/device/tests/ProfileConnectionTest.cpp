/*
 * Drives the passcode policy, the unlock manager and the device properties, and checks each
 * outcome from several sides: the returned error, the key bag's lock state and the JSON file on
 * disk. The profile connection and the unlock manager are process-wide objects, while their stored
 * state lies under a temporary device root that each test makes anew. Helpers read and write the
 * policy file around the connection, so a test can plant an older or damaged record and then see
 * how the connection treats it. Order matters inside a test: a passcode is set first, and the bag
 * is locked before an unlock is judged.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/device/DeviceProperties.h"
#include "platform/device/ProfileConnection.h"
#include "platform/device/UnlockManager.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"

namespace {

using platform::device::ProfileConnection;
using platform::device::UnlockManager;
namespace keybag = platform::keybag;

// GoogleTest builds a new fixture for each test, so each one starts on its own root. TearDown()
// runs before the members are destroyed, so the notification center is taken down while the root
// still exists.
class ProfileConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { center_ = platform::notify::useInProcess(); }
  void TearDown() override { platform::notify::setCenter(nullptr); }
  platform::testing::TemporaryDeviceRoot root_{"profile-connection"};
  std::shared_ptr<platform::notify::InProcessCenter> center_;
  // A reference to the shared object, not one per test: anything it held in memory would carry
  // over to the next test.
  ProfileConnection& profile_ = ProfileConnection::sharedConnection();
};

// Walks one passcode through its whole life. The empty string stands for "no passcode" on both
// sides of a change: as the old value it fits a phone that has none, as the new value it removes
// the one there.
TEST_F(ProfileConnectionTest, SettingChangingAndRemovingThePasscodeFollowsTheKeyBagAndNeverStoresIt) {
  EXPECT_FALSE(profile_.isPasscodeSet());
  EXPECT_TRUE(profile_.unlockDeviceWithPasscode("").ok());
  ASSERT_TRUE(profile_.changePasscodeFrom("", "271828").ok());
  EXPECT_TRUE(profile_.isPasscodeSet());
  // Setting a passcode leaves the bag unlocked, so the lock needed for the next part has to be set
  // by hand.
  EXPECT_EQ(keybag::state().lockState, keybag::LockState::Unlocked);
  auto file = platform::files::readFile(platform::files::devicePath(platform::device::kProfileSettingsPhonePath));
  ASSERT_TRUE(file.ok());
  // Searches the raw bytes rather than one JSON field, so the plain passcode would be found under
  // whatever key it was written.
  EXPECT_EQ(std::string(file->begin(), file->end()).find("271828"), std::string::npos);

  // A wrong passcode neither unlocks nor changes anything.
  ASSERT_TRUE(keybag::setLockState(keybag::LockState::Locked).ok());
  // The bag was locked just before, so isLocked() below tells whether the wrong passcode changed
  // the state. In a bag still unlocked, the check would say nothing about this attempt.
  auto wrong = profile_.unlockDeviceWithPasscode("000000");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().code(), platform::device::kErrorWrongPasscode);
  EXPECT_TRUE(keybag::isLocked());
  // The next line shows that this refused change left the record alone: "271828" still unlocks, so
  // "1" did not replace it.
  EXPECT_FALSE(profile_.changePasscodeFrom("000000", "1").ok());
  EXPECT_TRUE(profile_.unlockDeviceWithPasscode("271828").ok());
  EXPECT_FALSE(keybag::isLocked());

  ASSERT_TRUE(profile_.changePasscodeFrom("271828", "").ok());
  EXPECT_FALSE(profile_.isPasscodeSet());
  // Removal ends in NoPasscode, a state of its own, and not in Unlocked.
  EXPECT_EQ(keybag::state().lockState, keybag::LockState::NoPasscode);
}

// Reads the policy from disk, past the connection. An unreadable file gives a null value; since
// parse() is told not to throw, malformed text gives a discarded value instead of an exception.
nlohmann::json storedPolicy() {
  auto file = platform::files::readFile(platform::files::devicePath(platform::device::kProfileSettingsPhonePath));
  if (!file.ok()) return nlohmann::json();
  return nlohmann::json::parse(file->begin(), file->end(), nullptr, false);
}

// A fatal assertion needs a function returning void and leaves only this helper, not the test that
// called it. The parent directory is created first, because a new root may not have it yet.
void writePolicy(const nlohmann::json& json) {
  const auto path = platform::files::devicePath(platform::device::kProfileSettingsPhonePath);
  ASSERT_TRUE(platform::files::createDirectory(path.parent_path(), platform::files::Intermediates::Create).ok());
  ASSERT_TRUE(platform::files::writeAtomically(path, platform::dataFromString(json.dump()), platform::files::DataProtection::None).ok());
}

// A digest as an earlier build stored it: no work factor (2,000 iterations) for "424242",
// over the salt's hex text.
const nlohmann::json kEarlierPolicy = {
    {"unlockScreenType", 0},
    {"passcodeModificationAllowed", true},
    {"salt", "5f0e1d2c3b4a69788796a5b4c3d2e1f0"},
    {"digest", "537ee28e30866dc0c8ebecc448dde1959128e81486e1c09a5236a1089e489154"},
};

// Every digest made now carries today's work factor; one of the earlier form still opens
// the phone, and is replaced with today's at that first unlock or at the next change.
TEST_F(ProfileConnectionTest, APasscodeIsStoredUnderTodaysWorkFactorAndAnEarlierDigestIsReplacedWhenItUnlocks) {
  ASSERT_TRUE(profile_.changePasscodeFrom("", "271828").ok());
  auto stored = storedPolicy();
  EXPECT_EQ(stored["digestAlgorithm"], "pbkdf2-hmac-sha256");
  // A lower bound rather than an exact count, so raising the work factor keeps this passing.
  EXPECT_GE(stored["iterations"].get<std::int64_t>(), 600'000);
  EXPECT_TRUE(profile_.unlockDeviceWithPasscode("271828").ok());

  // The earlier form: a wrong passcode leaves it as it was; the right one unlocks once
  // from it, and what is stored from then on is of today's work factor.
  writePolicy(kEarlierPolicy);
  ASSERT_TRUE(keybag::setLockState(keybag::LockState::Locked).ok());
  // One digit off the right passcode, "424242". The next line checks that a failed attempt does
  // not trigger the replacement.
  EXPECT_EQ(profile_.unlockDeviceWithPasscode("424243").error().code(), platform::device::kErrorWrongPasscode);
  EXPECT_EQ(storedPolicy()["digest"], kEarlierPolicy["digest"]);
  EXPECT_TRUE(profile_.unlockDeviceWithPasscode("424242").ok());
  EXPECT_FALSE(keybag::isLocked());
  // `stored` is a parsed copy, so it has to be read again after each call that may rewrite the
  // file.
  stored = storedPolicy();
  EXPECT_GE(stored["iterations"].get<std::int64_t>(), 600'000);
  EXPECT_NE(stored["digest"], kEarlierPolicy["digest"]);
  // A new salt as well as a new digest: the replacement is a fresh derivation, not the old salt
  // run for more rounds.
  EXPECT_NE(stored["salt"], kEarlierPolicy["salt"]);
  // This unlock goes against the replaced record, which proves that the rewritten digest still
  // belongs to the same passcode.
  EXPECT_TRUE(profile_.unlockDeviceWithPasscode("424242").ok());
  EXPECT_FALSE(profile_.unlockDeviceWithPasscode("424243").ok());

  // The earlier form changed: the new passcode is stored under today's work factor.
  writePolicy(kEarlierPolicy);
  // Here the older record is changed directly, with no unlock before it that could already have
  // replaced it.
  ASSERT_TRUE(profile_.changePasscodeFrom("424242", "161803").ok());
  stored = storedPolicy();
  EXPECT_GE(stored["iterations"].get<std::int64_t>(), 600'000);
  EXPECT_TRUE(profile_.unlockDeviceWithPasscode("161803").ok());
  EXPECT_FALSE(profile_.unlockDeviceWithPasscode("424242").ok());

  // A digest of a kind or work factor that is none of ours opens nothing.
  for (const auto& [key, value] : {std::pair<const char*, nlohmann::json>{"iterations", 0},
                                   {"iterations", -5},
                                   {"iterations", "600000"},
                                   {"digestAlgorithm", "md5"}}) {
    // dump() keeps the quotes of a string, so the text "600000" can be told from a number in the
    // failure message.
    SCOPED_TRACE(std::string(key) + " " + value.dump());
    // Each round starts from the full older record and spoils one field. That record opens with
    // "424242" above, so the refusal here comes from that field alone.
    nlohmann::json damaged = kEarlierPolicy;
    damaged[key] = value;
    writePolicy(damaged);
    auto refused = profile_.unlockDeviceWithPasscode("424242");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), platform::device::kErrorDamaged);
    // A damaged record still counts as a passcode being set; otherwise a broken file would look
    // like a phone without one.
    EXPECT_TRUE(profile_.isPasscodeSet());
  }
}

TEST_F(ProfileConnectionTest, PolicySettingsRefuseChangesAndADamagedFileOpensNothing) {
  ASSERT_TRUE(profile_.changePasscodeFrom("", "1123").ok());
  ProfileConnection::Settings settings;
  settings.passcodeModificationAllowed = false;
  ASSERT_TRUE(ProfileConnection::setSettings(settings).ok());
  // The current passcode given is the right one, so the refusal can come only from the policy
  // setting.
  auto refused = profile_.changePasscodeFrom("1123", "5813");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), platform::device::kErrorChangeNotAllowed);
  EXPECT_TRUE(profile_.unlockDeviceWithPasscode("1123").ok()) << "settings keep the passcode";

  // Valid JSON, but the digest is a number and the other fields are gone. The checks below want
  // the strict reading of it: a passcode is set, the empty one does not open the phone, and
  // changes are not allowed.
  ASSERT_TRUE(platform::files::writeAtomically(platform::files::devicePath(platform::device::kProfileSettingsPhonePath),
                                               platform::dataFromString("{\"digest\": 5}"),
                                               platform::files::DataProtection::None)
                  .ok());
  EXPECT_TRUE(profile_.isPasscodeSet());
  EXPECT_FALSE(profile_.unlockDeviceWithPasscode("").ok());
  EXPECT_FALSE(profile_.isPasscodeModificationAllowed());
}

TEST_F(ProfileConnectionTest, TheUnlockManagerEnablesOnlyWithTheCurrentPasscodeAndCanBeMadeToRefuse) {
  ASSERT_TRUE(profile_.changePasscodeFrom("", "3141").ok());
  // Runs one of the manager's calls and gives its error code, or nothing on success; the
  // query's answer comes back in `enabled`.
  bool enabled = false;
  // Turns a completion-style call into a plain one. The callback fills the locals before it
  // signals, so they are settled once wait() returns true.
  auto await = [&](const std::function<void(UnlockManager::Completion)>& call) {
    platform::dispatch::Semaphore done;
    std::optional<platform::Error> result;
    bool succeeded = false;
    call([&](bool success, const auto& error) {
      succeeded = success;
      result = error;
      done.signal();
    });
    EXPECT_TRUE(done.wait(10));
    // Overwritten by every call made through this helper, so it has to be read straight after the
    // query it belongs to, as enabledWith does.
    enabled = succeeded;
    return result ? std::optional<std::int64_t>(result->code()) : std::nullopt;
  };
  auto& manager = UnlockManager::sharedInstance();
  const std::string wrist = "7A5C0E21-0000-4000-8000-00000000A11C";
  auto enable = [&](const std::string& device, const std::string& passcode) {
    return await([&](auto done) { manager.enableUnlockWithDevice(device, passcode, done); });
  };
  // A device that is not enabled is an answer, not an error: the query gives false and no error
  // code.
  auto enabledWith = [&](const std::string& device) {
    EXPECT_EQ(await([&](auto done) { manager.isUnlockingEnabledWithDevice(device, done); }), std::nullopt);
    return enabled;
  };
  auto stashBag = [&](const std::string& device) {
    return await([&](auto done) { manager.establishStashBag(device, done); });
  };

  EXPECT_EQ(enable(wrist, "2718"), platform::device::kUnlockErrorWrongPasscode);
  EXPECT_EQ(enable("", "3141"), platform::device::kUnlockErrorNoDevice);
  EXPECT_FALSE(manager.isUnlockingEnabled());
  EXPECT_EQ(stashBag(wrist), platform::device::kUnlockErrorNotEnabled);

  EXPECT_EQ(enable(wrist, "3141"), std::nullopt);
  EXPECT_TRUE(enabledWith(wrist));
  // A device is its UUID, however spelled; the registry and the messaging service spell
  // the same radio identifier each their own way.
  const std::vector<std::pair<std::string, bool>> spellings = {
      {"7a5c0e21-0000-4000-8000-00000000a11c", true},
      {"7A5C0E21-0000-4000-8000-00000000A11D", false},
      {"7A5C0E2100004000800000000000A11C", false},
      {"", false},
  };
  // Letter case does not matter, but the hyphens do: the same 32 digits without them match
  // nothing, and neither does a last digit of D instead of C.
  for (const auto& [spelling, same] : spellings) EXPECT_EQ(enabledWith(spelling), same) << spelling;
  EXPECT_FALSE(enabledWith("another wrist"));
  EXPECT_EQ(stashBag("another wrist"), platform::device::kUnlockErrorNotEnabled);
  EXPECT_EQ(stashBag(wrist), std::nullopt);
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Locked).ok());
  EXPECT_EQ(stashBag(wrist), platform::device::kUnlockErrorLocked);
  // Unlocked again so that the refusals below come from the settings and not from the lock.
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());
  // Four stash bag calls so far: one before enabling, one for another device, one that worked and
  // one while locked. Only the one that worked is counted.
  EXPECT_EQ(UnlockManager::record().stashBagCount, 1);

  // Each setting makes its call fail and leaves the state alone.
  ASSERT_TRUE(UnlockManager::setRefuseStashBag(true).ok());
  EXPECT_EQ(stashBag(wrist), platform::device::kUnlockErrorRefused);
  ASSERT_TRUE(UnlockManager::setFailQuery(true).ok());
  // Called through await directly, since enabledWith expects no error. The plain
  // isUnlockingEnabled() below is not touched by the failing query.
  EXPECT_EQ(await([&](auto done) { manager.isUnlockingEnabledWithDevice(wrist, done); }),
            platform::device::kUnlockErrorRefused);
  EXPECT_TRUE(manager.isUnlockingEnabled());

  manager.disableUnlockWithDevice();
  // The query has to answer again before it can show that disabling took effect.
  ASSERT_TRUE(UnlockManager::setFailQuery(false).ok());
  EXPECT_FALSE(enabledWith(wrist));
  ASSERT_TRUE(UnlockManager::setRefuseEnable(true).ok());
  EXPECT_EQ(enable(wrist, "3141"), platform::device::kUnlockErrorRefused);
  EXPECT_FALSE(manager.isUnlockingEnabled());
  // Attempts are counted here, refused ones too: wrong passcode, empty device, the success and the
  // forced refusal make 4. Stash bags count only when established, so the refused one leaves that
  // at 1.
  EXPECT_EQ(UnlockManager::record().enableCount, 4);
  EXPECT_EQ(UnlockManager::record().stashBagCount, 1);
}

TEST_F(ProfileConnectionTest, TheUnlockScreenAndErasingAreKeptAcrossPolicyChangesAndErasingCanBeMadeToFail) {
  ASSERT_TRUE(profile_.changePasscodeFrom("", "3141").ok());
  ASSERT_TRUE(profile_.setUnlockScreenType(2).ok());
  EXPECT_EQ(profile_.unlockScreenType(), 2);
  EXPECT_TRUE(profile_.unlockDeviceWithPasscode("3141").ok()) << "the passcode stays";
  ASSERT_TRUE(profile_.eraseAllContentAndSettings().ok());
  // The settings are read, changed in one member and written back whole, which is how the unlock
  // screen type of 2 survives to the last check.
  auto settings = ProfileConnection::settings();
  ASSERT_TRUE(settings.ok());
  settings->failErase = true;
  ASSERT_TRUE(ProfileConnection::setSettings(*settings).ok());
  auto refused = profile_.eraseAllContentAndSettings();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), platform::device::kErrorEraseFailed);
  // The first erase counts and the refused one does not.
  EXPECT_EQ(ProfileConnection::eraseCount(), 1);
  EXPECT_EQ(profile_.unlockScreenType(), 2);
}

}  // namespace

namespace {

// The phone's product type as the properties file holds it: only a whole number that fits
// 32 bits counts; anything else is no product type.
TEST(DevicePropertiesTest, TheProductTypeIsReadOnlyFromAWholeNumberThatFits) {
  platform::testing::TemporaryDeviceRoot root{"device-properties"};
  EXPECT_EQ(platform::device::TBGetProductType(), 0u) << "no file";
  struct Case {
    const char* json;
    std::uint32_t expected;
  };
  // 4232256925 is above 2147483647, so it fits only an unsigned 32-bit number; 8589934592 is twice
  // 2^32 and fits neither.
  const Case cases[] = {
      {R"({"ProductType": 4232256925})", 0xFC431D9Du},
      {R"({"ProductType": "FC431D9D"})", 0u},
      {R"({"ProductType": -1})", 0u},
      {R"({"ProductType": 8589934592})", 0u},
      {R"({"ProductType": 1.5})", 0u},
      {R"(not json)", 0u},
  };
  const auto path = platform::files::devicePath(platform::device::kDevicePropertiesPhonePath);
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::files::createDirectory(path.parent_path(), platform::files::Intermediates::Create).ok());
    ASSERT_TRUE(platform::files::writeAtomically(path, platform::dataFromString(c.json), platform::files::DataProtection::None).ok());
    // One file is rewritten for each case within a single process, so a value remembered from an
    // earlier read would fail here.
    EXPECT_EQ(platform::device::TBGetProductType(), c.expected) << c.json;
  }
  // Setting it keeps the file's other answers.
  ASSERT_TRUE(platform::device::setBoolAnswer(platform::device::kPropertyHasSEP, true).ok());
  // The last case left text that is not JSON, so the boolean above was set over an unparsable
  // file; this call must then keep that boolean.
  ASSERT_TRUE(platform::device::setProductType(0x148E2DA8u).ok());
  EXPECT_EQ(platform::device::TBGetProductType(), 0x148E2DA8u);
  EXPECT_TRUE(platform::device::TBGetBoolAnswer(platform::device::kPropertyHasSEP));
}

}  // namespace
