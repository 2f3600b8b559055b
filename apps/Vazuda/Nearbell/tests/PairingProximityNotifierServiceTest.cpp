// Nearbell's notifier in process, over a device root of its own: admission by the
// entitlement's value, bulletins posted one per notification over infrastructure built
// once, and an answer for every notification, the board's error included.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "apps/Vazuda/Nearbell/PairingProximityNotifierService.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace {

namespace ps = platform::pairingsupport;
using nearbell::PairingProximityNotifierService;
using platform::Error;
using platform::Value;

// Makes the asynchronous call synchronous for the tests: it blocks until the callback has run on
// the work queue and returns its error, or nullopt when the bulletin was posted.
std::optional<Error> notify(PairingProximityNotifierService& service) {
  std::mutex lock;
  std::condition_variable cv;
  // A count rather than a flag, so that a second answer arriving before the check below would
  // show.
  int answers = 0;
  std::optional<Error> answer;
  service.notifyOfNearbyDevice(platform::Dictionary{{"name", Value("Wren")}}, [&](std::optional<Error> error) {
    std::lock_guard guard(lock);
    ++answers;
    answer = std::move(error);
    // Signalled with the lock still held, so the waiting thread cannot return and destroy cv while
    // notify_all is running.
    cv.notify_all();
  });
  std::unique_lock guard(lock);
  // The answer may arrive before this wait begins; the predicate then finds answers at 1 and
  // returns without needing a signal.
  EXPECT_TRUE(cv.wait_for(guard, std::chrono::seconds(10), [&] { return answers > 0; }));
  EXPECT_EQ(answers, 1);
  return answer;
}

// Checks the value rule alone, with no connection involved. The number 1 passes like true, while
// the text "true" fails just as "YES" does, and an empty Value falls to the false default.
TEST(PairingProximityNotifierServiceTest, AdmitsOnlyANumberTrue) {
  struct Case {
    Value value;
    bool admitted;
  };
  for (const Case& c : {Case{Value(true), true}, Case{Value(1), true}, Case{Value(false), false}, Case{Value(0), false},
                        Case{Value("YES"), false}, Case{Value("true"), false}, Case{Value(), false}}) {
    EXPECT_EQ(PairingProximityNotifierService::hasNotifyEntitlement(c.value), c.admitted) << c.value.description();
  }
}

// The device root is declared before the service, so it outlives it and the bulletins land in a
// board that starts empty.
TEST(PairingProximityNotifierServiceTest, TwoNotificationsPostTwoBulletinsOverOneConnection) {
  platform::testing::TemporaryDeviceRoot root("nearbell");
  auto service = std::make_shared<PairingProximityNotifierService>();
  // Nothing is built by the constructor; the connection appears with the first notification.
  EXPECT_FALSE(service->dataProviderConnection());
  // False here means that no error came back, so the notification succeeded.
  EXPECT_FALSE(notify(*service));
  // Reading these members from the test thread is in order after notify returns, because the work
  // queue has finished building them before it answers.
  const auto connection = service->dataProviderConnection();
  const auto provider = service->bulletinProvider();
  ASSERT_TRUE(connection && provider);
  EXPECT_FALSE(notify(*service));
  // The same pointers after the second call show that the early return in the preparation step was
  // taken rather than a new pair being made.
  EXPECT_EQ(service->dataProviderConnection(), connection);
  EXPECT_EQ(service->bulletinProvider(), provider);
  auto board = ps::ZSKBulletinBoardBulletins();
  ASSERT_TRUE(board);
  // Two calls leave two entries: the second bulletin neither replaces the first nor merges with
  // it, although their texts are identical.
  ASSERT_EQ(board->size(), 2u);
  for (const auto& bulletin : *board) {
    EXPECT_EQ(bulletin.section, ps::kZSKCompanionAppSection);
    EXPECT_EQ(bulletin.title, ps::ZSKNearbyWatchBulletinProvider::localizedString("WATCH_NEARBY_TITLE"));
    EXPECT_EQ(bulletin.message, ps::ZSKNearbyWatchBulletinProvider::localizedString("WATCH_NEARBY_MESSAGE"));
  }
  // Cleared by the user: the board loses them.
  EXPECT_TRUE(provider->clearBulletins());
  EXPECT_TRUE(ps::ZSKBulletinBoardBulletins()->empty());
}

// Covers the failing path from the insert through the status to the callback, and checks that a
// board which cannot be parsed is not overwritten with a new one.
TEST(PairingProximityNotifierServiceTest, ABoardThatCannotBeReadIsAnsweredAsAnErrorAndKept) {
  platform::testing::TemporaryDeviceRoot root("nearbell");
  const auto board = platform::files::devicePath(ps::kZSKBulletinBoardPath);
  std::filesystem::create_directories(board.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the service can open it.
  std::ofstream(board) << "not a property list";
  auto service = std::make_shared<PairingProximityNotifierService>();
  // True here means that an error was returned.
  EXPECT_TRUE(notify(*service));
  std::ifstream in(board);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a property list");
}

// No device root is needed, since no bulletin is posted.
TEST(PairingProximityNotifierServiceTest, ADeactivatedAlertHandleIsDropped) {
  auto service = std::make_shared<PairingProximityNotifierService>();
  service->setPairingAlertHandle(nearbell::DMSRemoteAlertHandle{"pairing-alert"});
  service->remoteAlertHandleDidActivate(*service->pairingAlertHandle());
  EXPECT_TRUE(service->pairingAlertHandle());
  // The argument refers to the very handle being dropped, so the method has to finish reading it
  // before it resets the optional.
  service->remoteAlertHandleDidDeactivate(*service->pairingAlertHandle());
  EXPECT_FALSE(service->pairingAlertHandle());
}

}  // namespace
