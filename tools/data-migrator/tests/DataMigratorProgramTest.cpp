// data-migrator on a private bus with the sealed Movarel bundle: after a system version
// change it runs once and replaces an unsupported breathing reminder frequency, the same
// version runs nothing again, a failed migrator leaves the version for the next run, and a
// bundle changed after sealing is skipped.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using platform::files::devicePath;

class DataMigratorProgramTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    const fs::path folder = devicePath("/System/Library/DataClassMigrators");
    fs::create_directories(folder);
    fs::copy(MOVAREL_BUNDLE_DIR, folder / "Movarel.migrator", fs::copy_options::recursive);
    setVersion("23A100");
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("ReminderFrequency", platform::Value(std::int64_t{1234}),
                                                            "com.orvek.Calmira").ok());
    ASSERT_TRUE(platform::UserDefaults::shared().synchronize("com.orvek.Calmira").ok());
  }
  void setVersion(const std::string& build) {
    const fs::path path = devicePath("/System/Library/CoreServices/SystemVersion.plist");
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>ProductBuildVersion</key><string>" << build
                        << "</string></dict></plist>\n";
  }
  std::string run() {
    return platform::testing::commandOutput("'" + std::string(DATA_MIGRATOR_PATH) + "' '" + devicePath("/").string() +
                                            "' 2>&1; echo status=$?");
  }
  std::int64_t reminder() {
    (void)platform::UserDefaults::shared().synchronize("com.orvek.Calmira");
    return platform::UserDefaults::shared().copyAppValue("ReminderFrequency", "com.orvek.Calmira").int64Value();
  }
};

TEST_F(DataMigratorProgramTest, RunsOncePerSystemVersionAndReplacesTheReminderFrequency) {
  std::string out = run();
  EXPECT_NE(out.find("data-migrator: system 23A100 after none, running the migrators"), std::string::npos) << out;
  EXPECT_NE(out.find("data-migrator: Fitness: migrated"), std::string::npos) << out;
  EXPECT_NE(out.find("status=0"), std::string::npos) << out;
  EXPECT_EQ(reminder(), 18000);

  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("ReminderFrequency", platform::Value(std::int64_t{999}),
                                                          "com.orvek.Calmira").ok());
  ASSERT_TRUE(platform::UserDefaults::shared().synchronize("com.orvek.Calmira").ok());
  out = run();
  EXPECT_NE(out.find("data-migrator: system 23A100 already migrated, nothing to run"), std::string::npos) << out;
  EXPECT_EQ(reminder(), 999);
  setVersion("23B200");
  out = run();
  EXPECT_NE(out.find("system 23B200 after 23A100"), std::string::npos) << out;
  EXPECT_EQ(reminder(), 18000);
}

// On an internal install whose health store refuses the achievement assets' address, the
// reminder frequency is still migrated, the run reports the failure and does not record the
// version: the next run tries again and, once the store takes the address, records it.
TEST_F(DataMigratorProgramTest, AFailedMigratorStillMigratesTheRestAndTheNextRunTriesAgain) {
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("InternalInstall", platform::Value(true), "com.orvek.healthd").ok());
  ASSERT_TRUE(defaults.setAppValue("DefaultValueError", platform::Value("store refused"), "com.orvek.healthd").ok());
  ASSERT_TRUE(defaults.synchronize("com.orvek.healthd").ok());
  // health-service reads its faults as it starts.
  ASSERT_TRUE(platform::ipc::testing::stopServiceOwning("com.orvek.healthd"));
  std::string out = run();
  EXPECT_NE(out.find("data-migrator: Fitness: failed"), std::string::npos) << out;
  EXPECT_NE(out.find("system 23A100 not recorded as migrated"), std::string::npos) << out;
  EXPECT_NE(out.find("status=1"), std::string::npos) << out;
  EXPECT_EQ(reminder(), 18000);

  ASSERT_TRUE(defaults.setAppValue("DefaultValueError", platform::Value(), "com.orvek.healthd").ok());
  ASSERT_TRUE(defaults.synchronize("com.orvek.healthd").ok());
  ASSERT_TRUE(platform::ipc::testing::stopServiceOwning("com.orvek.healthd"));
  out = run();
  EXPECT_NE(out.find("data-migrator: system 23A100 after none, running the migrators"), std::string::npos) << out;
  EXPECT_NE(out.find("data-migrator: Fitness: migrated"), std::string::npos) << out;
  EXPECT_NE(out.find("status=0"), std::string::npos) << out;
  out = run();
  EXPECT_NE(out.find("data-migrator: system 23A100 already migrated, nothing to run"), std::string::npos) << out;
}

TEST_F(DataMigratorProgramTest, ABundleChangedAfterSealingIsSkipped) {
  std::ofstream(devicePath("/System/Library/DataClassMigrators/Movarel.migrator/Info.plist"), std::ios::app) << "\n";
  const std::string out = run();
  EXPECT_NE(out.find("data-migrator: Movarel.migrator skipped: "), std::string::npos) << out;
  EXPECT_EQ(out.find("Fitness: migrated"), std::string::npos) << out;
  EXPECT_EQ(reminder(), 1234);
}

}  // namespace
