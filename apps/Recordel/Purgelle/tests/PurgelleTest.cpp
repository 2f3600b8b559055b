// Purgelle's clean-up: the app's preferences, then the saved-recording service's removal of
// every memo, answered only when that service has finished.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "apps/Recordel/Purgelle/HLNAppRemovalService.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/voicememos/RCSavedRecordingService.h"
#include "platform/voicememos/RCSavedRecordingsModel.h"

namespace {

namespace fs = std::filesystem;
using platform::Error;
using platform::Value;

// Gives each test a device root and two stored preferences, so that an empty key list afterwards
// proves a removal.
class PurgelleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue("RCLastPlayedRecording", Value("memo-1"), purgelle::kRecordelBundleIdentifier));
    ASSERT_TRUE(defaults.setAppValue("RCAudioQuality", Value(1), purgelle::kRecordelBundleIdentifier));
  }
  // Counts the keys left in the app's domain, synchronizing first so the count follows what was
  // written.
  static std::size_t preferenceKeys() {
    (void)platform::UserDefaults::shared().synchronize(purgelle::kRecordelBundleIdentifier);
    return platform::UserDefaults::shared().copyKeyList(purgelle::kRecordelBundleIdentifier).size();
  }
  platform::testing::TemporaryDeviceRoot root{"purgelle"};
};

// The fake service only stores its completion, which lets the test look at the state between the
// request and its end.
TEST_F(PurgelleTest, ClearsThePreferencesAndAnswersOnlyWhenTheRecordingsAreGone) {
  std::function<void(platform::Status)> pending;
  purgelle::PurgelleEnvironment env;
  env.savedRecordingService = [&]() -> std::optional<purgelle::PurgelleEnvironment::RemoveAll> {
    return [&](std::function<void(platform::Status)> done) { pending = std::move(done); };
  };
  env.pause = [] {};
  purgelle::HLNAppRemovalService service(env);
  int replies = 0;
  std::optional<Error> answer;
  service.removeAppWithReply([&](std::optional<Error> error) {
    ++replies;
    answer = std::move(error);
  });
  // The preferences are already gone while the recordings are still pending, which pins the order
  // of the two halves.
  EXPECT_EQ(preferenceKeys(), 0u);
  // A stored completion shows that the service was really asked; no reply may have been given at
  // this point.
  ASSERT_TRUE(pending);
  EXPECT_EQ(replies, 0);
  pending(platform::ok());
  EXPECT_EQ(replies, 1);
  EXPECT_FALSE(answer);
}

// Two ways to fail: with available false the remover is absent and the clean-up's own message is
// expected; with true the remover answers "disk gone", which must arrive unchanged.
TEST_F(PurgelleTest, AMissingOrFailingRecordingServiceIsReported) {
  struct Case {
    bool available;
    const char* expected;
  };
  for (const Case& c : {Case{false, "Unable to connect to RCSavedRecordingService.  Aborting."}, Case{true, "disk gone"}}) {
    purgelle::PurgelleEnvironment env;
    env.savedRecordingService = [&]() -> std::optional<purgelle::PurgelleEnvironment::RemoveAll> {
      if (!c.available) return std::nullopt;
      // Answers within the call, so the reply has run by the time removeAppWithReply returns and
      // no waiting is needed.
      return [](std::function<void(platform::Status)> done) { done(Error::withDescription("test", 7, "disk gone")); };
    };
    env.pause = [] {};
    std::optional<Error> answer;
    purgelle::HLNAppRemovalService(env).removeAppWithReply([&](std::optional<Error> error) { answer = std::move(error); });
    ASSERT_TRUE(answer) << c.expected;
    EXPECT_EQ(answer->userInfo()[platform::kLocalizedDescriptionKey].stringValue(""), c.expected);
  }
}

// Uses the shared recording service on real files in place of a fake, and checks both the model
// and the disk.
TEST_F(PurgelleTest, TheSavedRecordingServiceRemovesEveryMemoAndItsAudio) {
  namespace vm = platform::voicememos;
  const fs::path folder = platform::files::devicePath(vm::kRCRecordingsFolder);
  std::vector<fs::path> audio;
  {
    auto model = vm::RCSavedRecordingsModel::open(folder);
    ASSERT_TRUE(model) << model.error().description();
    for (const char* title : {"Harbour Notes", "Choir Practice"}) {
      auto memo = (*model)->beginNewRecording(title, 1.0e9);
      ASSERT_TRUE(memo);
      // Writes 256 bytes at the memo's path, so there is an audio file whose disappearance can be
      // checked.
      std::ofstream(memo->path) << std::string(256, 'a');
      ASSERT_TRUE((*model)->finishModifying(memo->URIRepresentation, 1.5));
      audio.push_back(memo->path);
    }
  }
  std::mutex lock;
  std::condition_variable cv;
  std::optional<platform::Status> result;
  vm::RCSavedRecordingService::sharedService().removeAllUserData(folder, [&](platform::Status status) {
    // The callback may come on another thread, so the result is written under the lock that the
    // waiting test reads it with.
    std::lock_guard guard(lock);
    result = std::move(status);
    cv.notify_all();
  });
  std::unique_lock guard(lock);
  // The predicate also covers a callback that ran before the wait began; after 20 seconds without
  // a result the test fails instead of hanging.
  ASSERT_TRUE(cv.wait_for(guard, std::chrono::seconds(20), [&] { return result.has_value(); }));
  EXPECT_TRUE(*result) << result->error().description();
  // Opens the folder anew, so the count comes from what the removal left there and not from the
  // earlier model object.
  auto reopened = vm::RCSavedRecordingsModel::open(folder);
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->count(), 0u);
  for (const auto& file : audio) EXPECT_FALSE(fs::exists(file)) << file;
}

}  // namespace
