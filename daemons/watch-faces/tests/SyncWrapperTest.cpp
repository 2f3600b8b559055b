// The framework's side of hostrand's sync: a session whose changes did not reach the disk
// does not end in success.
#include <gtest/gtest.h>

#include <memory>

#include "daemons/watch-faces/sync/ZTKDCompanionSyncWrapper.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace {

using namespace hostrand;

// Takes every message; its writes are kept or not as the test says.
class Delegate : public ZTKDSyncDelegate {
 public:
  bool kept = true;
  void outgoingSyncSessionDidStart(bool) override {}
  std::shared_ptr<ZTKDSyncMessage> outgoingSyncSessionGetNextMessage() override { return nullptr; }
  void outgoingSyncSessionDidEnd(bool, const std::optional<platform::Error>&) override {}
  void incomingSyncSessionDidStart(bool) override {}
  bool incomingSyncSessionApplyMessage(const ZTKDSyncMessage&) override { return true; }
  bool incomingSyncSessionResetDataStore() override { return true; }
  void incomingSyncSessionDidEnd(bool, const std::optional<platform::Error>&) override {}
  void incomingLibraryValidationMessage(const std::string&) override {}
  bool writesKept() override { return kept; }
};

TEST(SyncWrapperTest, ChangesThatDidNotReachTheDiskAreNotTakenAndNothingMoreIsSentAsDone) {
  platform::testing::TemporaryDeviceRoot root{"faces-sync"};
  auto wrapper = ZTKDCompanionSyncWrapper::create(true);
  auto delegate = std::make_shared<Delegate>();
  wrapper->setDelegate(delegate);
  auto message = std::make_shared<ZTKDSyncMessage>();
  message->messageType = 1;
  const std::vector<std::shared_ptr<platform::companionsync::SYChange>> changes{std::make_shared<ZTKDSyncChange>(message)};
  for (bool kept : {true, false}) {
    delegate->kept = kept;
    std::optional<bool> taken;
    std::optional<platform::Error> error;
    wrapper->syncSessionApplyChanges(nullptr, changes, [&](bool ok, const std::optional<platform::Error>& e) {
      taken = ok;
      error = e;
    });
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, kept);
    if (!kept) {
      ASSERT_TRUE(error);
      EXPECT_TRUE(error->is(kZTKDSyncErrorDomain, kZTKDSyncErrorNotWritten)) << error->description();
    }
  }
  // The last message handed over: the session stops with the error rather than end well.
  std::optional<platform::Error> stopped;
  auto result = wrapper->syncSessionEnqueueChanges(nullptr, [](const std::shared_ptr<platform::companionsync::SYChange>&) {
    return true;
  }, &stopped);
  EXPECT_EQ(result, platform::companionsync::SYChangeEnqueueResult::Stop);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->is(kZTKDSyncErrorDomain, kZTKDSyncErrorNotWritten));
}

}  // namespace
