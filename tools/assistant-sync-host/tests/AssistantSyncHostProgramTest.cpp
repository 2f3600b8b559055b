// assistant-sync-host on a private bus with the sealed Peekora bundle: it pulls the
// glances' sync from the wrist-app registry's workspace (empty here: no watch), starts over
// on a garbage anchor, and a key no handler serves, or a handler changed after sealing, is a
// clear error that writes nothing.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/Files.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using platform::files::devicePath;

class AssistantSyncHostProgramTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    const fs::path folder = devicePath("/System/Library/Assistant/SyncHandlers");
    fs::create_directories(folder);
    fs::copy(PEEKORA_BUNDLE_DIR, folder / "Peekora.bundle", fs::copy_options::recursive);
  }
  std::string sync(const std::string& arguments) {
    return platform::testing::commandOutput("'" + std::string(ASSISTANT_SYNC_HOST_PATH) + "' '" + devicePath("/").string() +
                                            "' sync " + arguments + " 2>&1; echo status=$?");
  }
  fs::path state(const std::string& key) { return devicePath("/var/mobile/Library/Assistant/SyncState/" + key + ".plist"); }
};

TEST_F(AssistantSyncHostProgramTest, SyncsTheGlancesAndStartsOverOnAGarbageAnchor) {
  std::string out = sync("com.orvek.vocca.glances");
  EXPECT_NE(out.find("sync: reset to validity "), std::string::npos) << out;
  EXPECT_NE(out.find("sync: com.orvek.vocca.glances complete: 0 new, 0 held"), std::string::npos) << out;
  EXPECT_NE(out.find("status=0"), std::string::npos) << out;
  ASSERT_TRUE(fs::exists(state("com.orvek.vocca.glances")));
  // The same state again: no reset.
  out = sync("com.orvek.vocca.glances");
  EXPECT_EQ(out.find("reset"), std::string::npos) << out;
  out = sync("com.orvek.vocca.glances --anchor abc");
  EXPECT_NE(out.find("sync: reset to validity "), std::string::npos) << out;
  EXPECT_NE(out.find("anchor abc)"), std::string::npos) << out;
  EXPECT_NE(out.find("status=0"), std::string::npos) << out;
}

TEST_F(AssistantSyncHostProgramTest, AKeyNoHandlerServesIsAClearErrorAndAChangedBundleIsNotLoaded) {
  std::string out = sync("com.orvek.vocca.contacts");
  EXPECT_NE(out.find("sync: no handler serves com.orvek.vocca.contacts"), std::string::npos) << out;
  EXPECT_NE(out.find("status=1"), std::string::npos) << out;
  // A handler changed after it was sealed is never loaded, and nothing is written.
  const fs::path info = devicePath("/System/Library/Assistant/SyncHandlers/Peekora.bundle/Info.plist");
  std::ofstream(info, std::ios::app) << "\n";
  out = sync("com.orvek.vocca.glances");
  EXPECT_NE(out.find("sync: Peekora.bundle skipped: "), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(state("com.orvek.vocca.glances")));
}

}  // namespace
