/*
 * Checks how the lock state is kept in a JSON state file under a temporary device root. Setters
 * such as setLockState store a state that state() reads back, and writeStateFile puts raw text
 * there to test the reading alone. A missing file reads as unlocked, but a damaged one reads as
 * locked and not unlocked since boot.
 */
#include "platform/base/KeyBag.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace platform::keybag {
namespace {

namespace fs = std::filesystem;

class KeyBagTest : public ::testing::Test {
 protected:

  // Goes around the setters, so a test can store any text. The directory comes first because
  // ofstream does not create one, and the temporary stream closes at the end of its statement,
  // before state() is called.
  void writeStateFile(const std::string& text) {
    ASSERT_TRUE(files::createDirectory(stateFilePath().parent_path(), files::Intermediates::Create));
    std::ofstream(stateFilePath(), std::ios::binary) << text;
  }

  // Built anew for each test, so that no state file carries over.
  platform::testing::TemporaryDeviceRoot root_{"keybag-test"};
};

TEST_F(KeyBagTest, WithoutAStateFileThePhoneIsUnlockedSinceBoot) {
  EXPECT_EQ(stateFilePath(), root_.path() / "var/run/keybag-state.json");
  EXPECT_FALSE(files::fileExists(stateFilePath()));
  EXPECT_EQ(state(), (State{LockState::Unlocked, true}));
  EXPECT_FALSE(isLocked());
  EXPECT_TRUE(hasUnlockedSinceBoot());
}

TEST_F(KeyBagTest, BootLockAndUnlockMoveThroughTheStates) {
  ASSERT_TRUE(simulateBoot());
  EXPECT_EQ(state(), (State{LockState::Locked, false}));

  // Locking again after boot does not pretend a first unlock happened.
  ASSERT_TRUE(setLockState(LockState::Locked));
  EXPECT_EQ(state(), (State{LockState::Locked, false}));

  ASSERT_TRUE(setLockState(LockState::Unlocked));
  EXPECT_EQ(state(), (State{LockState::Unlocked, true}));

  ASSERT_TRUE(setLockState(LockState::Locked));
  EXPECT_EQ(state(), (State{LockState::Locked, true}));
}

TEST_F(KeyBagTest, NeverUnlockedSinceBootIsStoredAsLocked) {
  // The two fields contradict each other; the locked side wins, both here and when read from a
  // file.
  ASSERT_TRUE(setState(State{LockState::Unlocked, false}));
  EXPECT_EQ(state(), (State{LockState::Locked, false}));

  writeStateFile(R"({"locked": false, "unlockedSinceBoot": false})");
  EXPECT_EQ(state(), (State{LockState::Locked, false}));
}

TEST_F(KeyBagTest, NoPasscodeIsKeptAndNeverLocked) {
  ASSERT_TRUE(setLockState(LockState::NoPasscode));
  EXPECT_EQ(state().lockState, LockState::NoPasscode);
  EXPECT_FALSE(isLocked());
  // Without the mark these two fields would read as locked, as in the test above.
  writeStateFile(R"({"locked": false, "unlockedSinceBoot": false, "noPasscode": true})");
  EXPECT_EQ(state().lockState, LockState::NoPasscode);
  // 1 is not a JSON boolean, so the file counts as damaged and reads as locked.
  writeStateFile(R"({"noPasscode": 1})");
  EXPECT_TRUE(isLocked());
  // Setting a passcode again drops the mark.
  ASSERT_TRUE(setLockState(LockState::Unlocked));
  EXPECT_EQ(state(), (State{LockState::Unlocked, true}));
}

TEST_F(KeyBagTest, DeviceLockAssertionsOnlyWhileUnlocked) {
  ASSERT_TRUE(setLockState(LockState::Locked));
  auto refused = createDeviceLockAssertion("TestKind", 30);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is(kErrorDomain, kErrorLocked));
  EXPECT_EQ(deviceLockAssertionCount(), 0u);

  ASSERT_TRUE(setLockState(LockState::Unlocked));
  auto held = createDeviceLockAssertion("TestKind", 30);
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(held.value()->kind(), "TestKind");
  EXPECT_EQ(deviceLockAssertionCount(), 1u);
  // Assigning the failed result lets go of the assertion that held had, so the count drops from 1
  // to 0.
  held = refused;
  EXPECT_EQ(deviceLockAssertionCount(), 0u);
}

TEST_F(KeyBagTest, StateFileContentsAreCheckedAndDamageFailsClosed) {
  struct Case {
    const char* content;
    State expected;
  };
  const State closed{LockState::Locked, false};
  // Absent keys take the defaults unlocked and true, and unknown keys are ignored. A wrong type, a
  // cut-off text or a top level that is no object gives closed.
  const Case cases[] = {
      {R"({"locked": true, "unlockedSinceBoot": true})", {LockState::Locked, true}},
      {R"({"locked": true})", {LockState::Locked, true}},
      {R"({})", {LockState::Unlocked, true}},
      {R"({"locked": false, "extra": 1})", {LockState::Unlocked, true}},
      {"", closed},
      {"not json", closed},
      {R"({"locked": true)", closed},
      {R"([false, true])", closed},
      {R"({"locked": "no"})", closed},
      {R"({"locked": false, "unlockedSinceBoot": 1})", closed},
  };
  for (const auto& c : cases) {
    writeStateFile(c.content);
    EXPECT_EQ(state(), c.expected) << c.content;
  }
}

}  // namespace
}  // namespace platform::keybag
