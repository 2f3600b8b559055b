// assistant-sync-host on a private bus with the sealed Peekora bundle: it pulls the
// glances' sync from the wrist-app registry's workspace (empty with no watch, or the glances
// a stand-in workspace serves) one anchor at a time, starts over on another workspace state
// or a garbage anchor, and a key no handler serves, or a handler changed after sealing, is a
// clear error that writes nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "platform/appcatalog/ZARApplicationWorkspace.h"
#include "platform/base/Files.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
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

// The wrist-app registry's workspace as the mirror of a paired watch holds it, owned by the
// test on the bus in place of the registry daemon: its state (UUID) and standalone glances
// can be replaced between syncs.
class StandInWorkspace : public platform::ipc::ListenerDelegate {
 public:
  using Interface = platform::appcatalog::ZARWorkspaceServiceInterface;
  void set(const std::string& uuid, const std::vector<std::pair<std::string, std::string>>& glances) {
    platform::appcatalog::ZARWorkspaceInfo info;
    info.UUID = platform::Uuid::parse(uuid);
    info.sequenceNumber = glances.size();
    for (const auto& [id, name] : glances) {
      platform::appcatalog::ZARGlance glance;
      glance.glanceID = id;
      glance.displayName = name;
      glance.appID = "com.orvek.wrist." + name;
      info.standaloneGlances.push_back(glance);
    }
    std::lock_guard lock(mutex_);
    answer_ = info.toDictionary();
  }
  bool shouldAcceptNewConnection(platform::ipc::Listener&, const std::shared_ptr<platform::ipc::Connection>& connection) override {
    auto service = std::make_shared<platform::ipc::Service<Interface>>();
    service->on(Interface::kGetWorkspaceInfo,
                [this](platform::ipc::RequestFor<Interface::kGetWorkspaceInfo> request) { request.reply(answer()); });
    service->on(Interface::kGetWorkspaceInfoIncludingHiddenApps,
                [this](platform::ipc::RequestFor<Interface::kGetWorkspaceInfoIncludingHiddenApps> request, bool) {
                  request.reply(answer());
                });
    platform::ipc::Service<Interface>::exportOn(*connection, service);
    connection->resume();
    std::lock_guard lock(mutex_);
    connections_.push_back(connection);
    return true;
  }

 private:
  platform::Dictionary answer() {
    std::lock_guard lock(mutex_);
    return answer_;
  }
  std::mutex mutex_;
  platform::Dictionary answer_;
  std::vector<std::shared_ptr<platform::ipc::Connection>> connections_;
};

class AssistantSyncHostGlancesTest : public AssistantSyncHostProgramTest {
 protected:
  void SetUp() override {
    AssistantSyncHostProgramTest::SetUp();
    listener_ = platform::ipc::Listener::create(platform::appcatalog::kZARWorkspaceServiceName);
    listener_->setDelegate(workspace_);
    ASSERT_TRUE(listener_->resumeOwningName().ok());
  }
  void TearDown() override {
    listener_->invalidate();
    AssistantSyncHostProgramTest::TearDown();
  }
  std::shared_ptr<StandInWorkspace> workspace_ = std::make_shared<StandInWorkspace>();
  std::shared_ptr<platform::ipc::Listener> listener_;
};

TEST_F(AssistantSyncHostGlancesTest, TakesTheWatchsGlancesOneAnchorAtATimeAndStartsOverOnAnotherState) {
  const std::string first = "6F1C2A90-3B4D-4E5F-8A7B-1C2D3E4F5A60", second = "9A8B7C6D-5E4F-4A3B-9C2D-1E0F2A3B4C5D";
  workspace_->set(first, {{"lumen.glance", "Lumen"}, {"kettle.glance", "Kettle"}});
  std::string out = sync("com.orvek.vocca.glances");
  EXPECT_NE(out.find("sync: reset to validity " + first + " (the copy held validity none, anchor none)"), std::string::npos)
      << out;
  // Sorted by identifier, each glance after the anchor of the one before.
  const auto kettle = out.find("sync: after anchor none: kettle.glance, post anchor 0\n");
  const auto lumen = out.find("sync: after anchor 0: lumen.glance, post anchor 1\n");
  ASSERT_NE(kettle, std::string::npos) << out;
  ASSERT_NE(lumen, std::string::npos) << out;
  EXPECT_LT(kettle, lumen) << out;
  EXPECT_NE(out.find("sync: com.orvek.vocca.glances complete: 2 new, 2 held; validity " + first + ", anchor 1"),
            std::string::npos)
      << out;
  const std::string kept = platform::testing::commandOutput("cat '" + state("com.orvek.vocca.glances").string() + "'");
  EXPECT_NE(kept.find("x-orvek-vocca-glance://kettle.glance"), std::string::npos) << kept;

  // The same state: nothing new, nothing asked again.
  out = sync("com.orvek.vocca.glances");
  EXPECT_EQ(out.find("reset"), std::string::npos) << out;
  EXPECT_EQ(out.find("sync: after anchor"), std::string::npos) << out;
  EXPECT_NE(out.find("complete: 0 new, 2 held; validity " + first + ", anchor 1"), std::string::npos) << out;

  // The watch's registry moved to another state with a third glance: the copy starts over
  // and holds the three, once each.
  workspace_->set(second, {{"lumen.glance", "Lumen"}, {"kettle.glance", "Kettle"}, {"anvil.glance", "Anvil"}});
  out = sync("com.orvek.vocca.glances");
  EXPECT_NE(out.find("sync: reset to validity " + second + " (the copy held validity " + first + ", anchor 1)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("sync: after anchor none: anvil.glance, post anchor 0"), std::string::npos) << out;
  EXPECT_NE(out.find("complete: 3 new, 3 held; validity " + second + ", anchor 2"), std::string::npos) << out;

  // An anchor past the list, or one of garbage, never skips or doubles a glance.
  for (const char* anchor : {"abc", "7", "-1"}) {
    out = sync(std::string("com.orvek.vocca.glances --anchor ") + anchor);
    EXPECT_NE(out.find("sync: reset to validity " + second), std::string::npos) << anchor << "\n" << out;
    EXPECT_NE(out.find("complete: 3 new, 3 held; validity " + second + ", anchor 2"), std::string::npos) << anchor << "\n" << out;
    EXPECT_NE(out.find("status=0"), std::string::npos) << anchor << "\n" << out;
  }
}

}  // namespace
