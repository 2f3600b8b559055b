// The state that survives a relaunch, pasted and linked values, and what a damaged or
// foreign store restores.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "apps/calculator/engine/CalculatorModel.h"
#include "apps/calculator/engine/tests/EngineTestSupport.h"
#include "platform/base/Files.h"

namespace calculator {
namespace {

using B = CalculatorButton;
using testing::Notification;
using testing::press;
using testing::RecordingDelegate;

class SavedStateTest : public testing::EngineTest {
 protected:
  // A launch: a new store (another process reads the file afresh), a model, loadData.
  struct Launch {
    // The delegate and digit limit are set before loadData, so the notifications of loading are
    // recorded too. defaults and delegate are declared ahead of model, so they exist before it and
    // outlive it.
    explicit Launch(std::uint64_t digits = 9) : model(defaults) {
      model.delegate = &delegate;
      model.maximumDigitCount = digits;
      model.loadData();
    }
    platform::UserDefaults defaults;
    RecordingDelegate delegate;
    CalculatorModel model;
  };
  static std::filesystem::path domainFile() { return platform::UserDefaults::pathForDomain(kCalculatorDefaultsDomain); }
  // Writes to the store without going through a model, so a test can plant values of another type
  // or texts that are no numbers. It must run before the Launch that is to read them.
  static void writeStored(const std::string& key, platform::Value value) {
    platform::UserDefaults defaults;
    ASSERT_TRUE(defaults.setAppValue(key, std::move(value), kCalculatorDefaultsDomain));
  }
};

TEST_F(SavedStateTest, FirstLaunch) {
  Launch launch;
  EXPECT_EQ(launch.model.displayValue(), DisplayValue("0", false));
  EXPECT_TRUE(launch.model.isAllClearActive);
  EXPECT_EQ(launch.model.memoryValue, "0");
  EXPECT_FALSE(launch.model.isUsingRadians);
  const auto& n = launch.delegate.notifications;
  // The count is asserted first because the entries are read by index. The order is display,
  // memory key, angle key, and a relaunch with stored values keeps it.
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0].kind, Notification::Display);
  EXPECT_TRUE(n[1].kind == Notification::Active && n[1].button == B::MemoryRecall && !n[1].flag);
  EXPECT_TRUE(n[2].kind == Notification::Alternate && n[2].button == B::Radians && !n[2].flag);
}

TEST_F(SavedStateTest, RelaunchRestoresDisplayMemoryAndAngleMode) {
  {
    Launch launch;
    // Leaves 4 * 10.5 = 42 on the display, 6 in memory and radians on. The enclosing block ends
    // this launch before the next one opens the store.
    press(launch.model, "6 m+ 4 * 10.5 = rad");
    launch.model.saveData();
  }
  Launch again;
  EXPECT_EQ(again.model.displayValue(), DisplayValue("42", false));
  EXPECT_EQ(again.model.memoryValue, "6");
  EXPECT_TRUE(again.model.isUsingRadians);
  const auto& n = again.delegate.notifications;
  EXPECT_TRUE(n[1].kind == Notification::Active && n[1].button == B::MemoryRecall && n[1].flag);
  EXPECT_TRUE(n[2].kind == Notification::Alternate && n[2].button == B::Radians && n[2].flag);
  // The restored value is finished: a digit replaces it.
  press(again.model, "7");
  EXPECT_EQ(again.model.displayValue().value, "7");
  // Memory at zero is no entry at all.
  press(again.model, "mc");
  again.model.saveData();
  platform::UserDefaults reader;
  EXPECT_TRUE(reader.copyAppValue(kMemoryValueKey, kCalculatorDefaultsDomain).isNull());
  EXPECT_EQ(reader.getAppStringValue(kDisplayValueKey, kCalculatorDefaultsDomain), "7");
}

// Each value is stored as both display and memory. "1)*0+(7" shows what a check of the whole text
// prevents: in the template (left)+(right) it would become (1)*0+(7)+(1) and compute 8. The
// integer 42 restores 0 because it is not stored as text, and so does 1e999, too large for a
// double. The 17-digit value is kept although typing stops at nine digits.
TEST_F(SavedStateTest, StoredValuesThatAreNoNumbersRestoreZero) {
  const std::pair<platform::Value, const char*> cases[] = {
      {platform::Value("abc"), "0"},
      {platform::Value("1)*0+(7"), "0"},
      {platform::Value("NaN"), "0"},
      {platform::Value(std::int64_t{42}), "0"},
      {platform::Value(""), "0"},
      {platform::Value("-12.5"), "-12.5"},
      {platform::Value("1.2193263111263527e+17"), "1.2193263111263527e+17"},
      {platform::Value("1e999"), "0"},
  };
  for (const auto& [stored, restored] : cases) {
    writeStored(std::string(kDisplayValueKey), stored);
    writeStored(std::string(kMemoryValueKey), stored);
    Launch launch;
    EXPECT_EQ(launch.model.displayValue().value, restored);
    EXPECT_EQ(launch.model.memoryValue, restored);
    // Whatever was stored, arithmetic carries on from the restored value.
    press(launch.model, "+ 1 =");
    EXPECT_NE(launch.model.displayValue().value, "");
  }
}

TEST_F(SavedStateTest, DamagedDefaultsFileRestoresZeroAndIsKept) {
  {
    Launch launch;
    press(launch.model, "5");
    launch.model.saveData();
  }
  std::filesystem::create_directories(domainFile().parent_path());
  // The temporary stream closes at the end of this statement, so the damaged text is in the file
  // before the next Launch opens it.
  std::ofstream(domainFile(), std::ios::trunc) << "not a property list";
  Launch launch;
  EXPECT_EQ(launch.model.displayValue().value, "0");
  EXPECT_EQ(launch.model.memoryValue, "0");
  // The damaged copy is set aside, not overwritten; the next save writes a good file.
  EXPECT_TRUE(std::filesystem::exists(domainFile().string() + ".damaged"));
  press(launch.model, "8");
  launch.model.saveData();
  Launch again;
  EXPECT_EQ(again.model.displayValue().value, "8");
}

TEST_F(SavedStateTest, KilledDuringSaveLeavesTheOldOrTheNewStateWhole) {
  if (!platform::files::testing::killPointsAvailable()) GTEST_SKIP() << "no kill points in this build";
  for (const char* step : {"created-temporary", "wrote-half", "wrote-all", "synced-temporary", "renamed",
                           "synced-directory"}) {
    {
      // Each step starts again from a complete old state: display 11, memory 11, degrees.
      Launch launch;
      launch.model.setDisplayValue(DisplayValue("11"));
      launch.model.memoryValue = "11";
      launch.model.isUsingRadians = false;
      launch.model.saveData();
    }
    // The point is spelled as operation, file name and step, so it refers to the write of this one
    // file.
    std::string point = "write:" + domainFile().filename().string() + ":" + step;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv(platform::files::testing::kKillPointVariable, point.c_str(), 1);
      // The kill variable is set after the fork, in the child alone, so the parent's own saves go
      // through. The child builds its own store and model and does not touch the parent's.
      platform::UserDefaults defaults;
      CalculatorModel model(defaults);
      model.maximumDigitCount = 9;
      model.loadData();
      model.setDisplayValue(DisplayValue("22"));
      model.memoryValue = "33";
      model.isUsingRadians = true;
      model.saveData();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Had the kill point not fired, the child would reach _exit(0) and this check would fail; the
    // child cannot run on into the remaining tests.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << step;
    Launch after;
    const auto& m = after.model;
    // Display, memory and angle mode must all come from the same save. A mix such as display 22
    // with memory 11 fits neither state and fails; which of the two is found is left open for each
    // step.
    const bool old = m.displayValue().value == "11" && m.memoryValue == "11" && !m.isUsingRadians;
    const bool fresh = m.displayValue().value == "22" && m.memoryValue == "33" && m.isUsingRadians;
    EXPECT_TRUE(old || fresh) << step << ": " << m.displayValue().value << " " << m.memoryValue << " "
                              << m.isUsingRadians;
  }
}

TEST_F(SavedStateTest, PasteTakesOnlyANumberText) {
  Launch launch;
  press(launch.model, "2 +");
  launch.delegate.notifications.clear();
  EXPECT_TRUE(launch.model.setDisplayValueFromPasteboard("-12.5"));
  EXPECT_EQ(launch.model.displayValue(), DisplayValue("-12.5", true));
  EXPECT_FALSE(launch.model.isAllClearActive);
  const auto& n = launch.delegate.notifications;
  ASSERT_EQ(n.size(), 2u);
  EXPECT_TRUE(n[1].kind == Notification::Alternate && n[1].button == B::Clear && !n[1].flag);
  // The pasted number is the pending operator's right operand.
  press(launch.model, "=");
  // 2 + (-12.5) = -10.5. This result must still be on the display after each refused text below.
  EXPECT_EQ(launch.model.displayValue().value, "-10.5");

  // Several of these would pass strtod, among them nan, 0x10, +1 and " 1", so the rule for pasted
  // text is stricter than that. A refusal returns false, keeps the display and sends no
  // notification.
  const std::string refused[] = {"1)*0+(7", "1e999", "nan", "NaN", "0x10", "\xd9\xa3", "１２", "", "-", ".", "1.2.3",
                                 "--1", "+1", " 1", "1 ", std::string(100 * 1024, '7')};
  for (const auto& text : refused) {
    launch.delegate.notifications.clear();
    // Only the first 20 characters go into the message, as one of the texts is 100 KB long.
    EXPECT_FALSE(launch.model.setDisplayValueFromPasteboard(text)) << text.substr(0, 20);
    EXPECT_EQ(launch.model.displayValue().value, "-10.5");
    EXPECT_TRUE(launch.delegate.notifications.empty());
  }
  // An accepted text is shown as it was pasted, not normalized: 007 and 3. keep their form.
  for (const char* accepted : {"7", "0.5", "-0", "3.", ".5", "007"}) {
    EXPECT_TRUE(launch.model.setDisplayValueFromPasteboard(accepted)) << accepted;
    EXPECT_EQ(launch.model.displayValue().value, accepted);
  }
  // Here the limit is 100 characters, not the nine digits allowed for typing.
  EXPECT_TRUE(launch.model.setDisplayValueFromPasteboard(std::string(100, '9')));
  EXPECT_FALSE(launch.model.setDisplayValueFromPasteboard(std::string(101, '9')));
}

}  // namespace
}  // namespace calculator
