// Viduva's notification manager against an in-process health store: the notification
// centre's two questions routed by domain, and a badge read that answers late.
#include <gtest/gtest.h>

#include <optional>

#include "apps/Viduva/Models/Data/QMServices.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"
#include "platform/ipc/testing/FakeService.h"

namespace viduva {
namespace {

using platform::health::SMHealthServiceInterface;
using platform::ui::UNNotification;

// What a notification is expected to show with when no delegate takes the question. It differs
// from the Alert that Answering gives, so the options alone tell who answered.
constexpr unsigned kBadgeAndSound =
    platform::ui::UNNotificationPresentationOptionBadge | platform::ui::UNNotificationPresentationOptionSound;

// Claims both questions: it logs the notification, runs the completion before returning, and
// returns true to say the question was taken.
class Answering : public QMNotificationDomainDelegate {
 public:
  bool willPresentNotification(const UNNotification& n, const std::function<void(unsigned)>& completion) override {
    presented.push_back(n.identifier);
    completion(platform::ui::UNNotificationPresentationOptionAlert);
    return true;
  }
  bool didReceiveNotificationResponse(const UNNotification& n, const std::string& action,
                                      const std::function<void()>& completion) override {
    // Identifier and action are joined so one string checks both: opening "c" logs "c/open".
    responses.push_back(n.identifier + "/" + action);
    completion();
    return true;
  }
  std::vector<std::string> presented, responses;
};

// Leaves both questions to the manager.
class Silent : public QMNotificationDomainDelegate {};

// With nullopt the key is left out altogether, which is a different case from a domain of 0, where
// the key is present.
UNNotification inDomain(const std::string& id, std::optional<std::int64_t> domain) {
  UNNotification n;
  n.identifier = id;
  if (domain) n.userInfo.set(kQMNotificationsDomainKey, platform::Value(*domain));
  return n;
}

class NotificationManagerTest : public ::testing::Test {
 protected:
  NotificationManagerTest() {
    // The handler parks the request instead of answering, so a test picks the moment of the reply.
    // Only one is kept: a further request replaces the one in held_. The domain argument is
    // ignored.
    health_.on(SMHealthServiceInterface::kBadgeCount,
               [this](platform::ipc::RequestFor<SMHealthServiceInterface::kBadgeCount> request, std::int64_t) {
                 held_.emplace(std::move(request));
               });
  }
  // Returns nullopt if the completion has not run by the time the clock is idle, so a question
  // left unanswered fails the comparison instead of passing as 0. The completion writes to a local
  // by reference and must not run after this returns.
  std::optional<unsigned> present(QMNotificationManager& manager, const UNNotification& n) {
    std::optional<unsigned> options;
    manager.willPresentNotification(n, [&](unsigned o) { options = o; });
    clock_.runUntilIdle();
    return options;
  }
  bool respond(QMNotificationManager& manager, const UNNotification& n) {
    bool answered = false;
    manager.didReceiveNotificationResponse(n, "open", [&] { answered = true; });
    clock_.runUntilIdle();
    return answered;
  }

  // Members are destroyed in reverse order, so a request still held goes before the service, and
  // the service before the clock.
  platform::dispatch::testing::ManualClock clock_{1'800'000'000};
  platform::ipc::testing::FakeService<SMHealthServiceInterface> health_;
  std::optional<platform::ipc::RequestFor<SMHealthServiceInterface::kBadgeCount>> held_;
};

TEST_F(NotificationManagerTest, EachDomainsDelegateAnswersForItsNotificationsAndTheRestShowWithBadgeAndSound) {
  auto manager = std::make_shared<QMNotificationManager>(platform::health::SMHealthStore::create(health_.client()));
  auto first = std::make_shared<Answering>(), second = std::make_shared<Answering>();
  auto silent = std::make_shared<Silent>();
  manager->setDelegate(first, 1);
  manager->setDelegate(second, 1);  // replaces the first
  manager->setDelegate(silent, 2);
  {
    // The block's end drops the test's only reference. Case "e" then expects the default options,
    // which holds only if the manager does not keep its delegates alive.
    auto gone = std::make_shared<Answering>();
    manager->setDelegate(gone, 3);
  }
  struct Case {
    const char* what;
    UNNotification notification;
    unsigned options;
    bool delegated;
  };
  const Case cases[] = {
      {"no domain", inDomain("a", std::nullopt), kBadgeAndSound, false},
      {"a domain with no delegate", inDomain("b", 0), kBadgeAndSound, false},
      {"the domain's latest delegate", inDomain("c", 1), platform::ui::UNNotificationPresentationOptionAlert, true},
      {"a delegate that leaves the question", inDomain("d", 2), kBadgeAndSound, false},
      {"a delegate that went away", inDomain("e", 3), kBadgeAndSound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(present(*manager, c.notification), c.options);
    // The response's completion must run in all five cases, including those where no delegate
    // takes it.
    EXPECT_TRUE(respond(*manager, c.notification));
  }
  // The replaced delegate is never asked, and the current one hears only of "c", the one case in
  // domain 1.
  EXPECT_TRUE(first->presented.empty());
  EXPECT_EQ(second->presented, std::vector<std::string>{"c"});
  EXPECT_EQ(second->responses, std::vector<std::string>{"c/open"});
}

TEST_F(NotificationManagerTest, APostedNotificationReachesTheCentreWhichAsksTheDomainsDelegateHowItShows) {
  auto manager = std::make_shared<QMNotificationManager>(platform::health::SMHealthStore::create(health_.client()));
  auto& centre = platform::ui::UNUserNotificationCenter::current();
  // The centre is shared through current(), so requests are cleared here and again at the end to
  // keep them from leaking between tests.
  centre.removeAllNotificationRequests();
  centre.setDelegate(manager);
  auto answering = std::make_shared<Answering>();
  manager->setDelegate(answering, 1);
  std::vector<std::pair<std::string, bool>> answers;
  auto post = [&](const std::string& id, std::optional<std::int64_t> domain,
                  std::optional<platform::ui::UNTimeIntervalNotificationTrigger> trigger) {
    platform::ui::UNNotificationContent content;
    content.title = "Reading " + id;
    if (domain) content.userInfo.set(kQMNotificationsDomainKey, platform::Value(*domain));
    // The id is captured by copy because the parameter refers to a temporary string that is gone
    // once post returns, while the answer may arrive later.
    manager->postNotificationWithIdentifier(id, content, trigger, [&answers, id](bool ok, std::optional<platform::Error>) {
      answers.emplace_back(id, ok);
    });
  };
  post("now", 1, std::nullopt);
  post("plain", std::nullopt, std::nullopt);
  post("later", 1, platform::ui::UNTimeIntervalNotificationTrigger{60, false});
  post("", 1, std::nullopt);  // refused by the centre: no identifier
  clock_.runUntilIdle();
  using Answers = std::vector<std::pair<std::string, bool>>;
  // True means the centre accepted the request, not that it was shown: "later" gets true while
  // still waiting on its trigger.
  EXPECT_EQ(answers, (Answers{{"now", true}, {"plain", true}, {"later", true}, {"", false}}));

  auto shown = [&] {
    std::vector<std::pair<std::string, unsigned>> out;
    // A delivered notification that has no options yet is listed as 99, so it stays visible in a
    // failed comparison.
    for (const auto& d : centre.deliveredNotifications()) out.emplace_back(d.notification.identifier, d.options.value_or(99));
    return out;
  };
  using Shown = std::vector<std::pair<std::string, unsigned>>;
  EXPECT_EQ(shown(), (Shown{{"now", platform::ui::UNNotificationPresentationOptionAlert}, {"plain", kBadgeAndSound}}));
  // Stops the test on a wrong size, since the next line indexes the first element.
  ASSERT_EQ(centre.pendingNotificationRequests().size(), 1u);
  EXPECT_EQ(centre.pendingNotificationRequests()[0].identifier, "later");
  // The trigger fires: the request shows as its domain's delegate says and waits no more.
  EXPECT_TRUE(centre.fireTrigger("later"));
  clock_.runUntilIdle();
  EXPECT_EQ(shown().back(), (std::pair<std::string, unsigned>{"later", platform::ui::UNNotificationPresentationOptionAlert}));
  EXPECT_TRUE(centre.pendingNotificationRequests().empty());
  // Firing used up the request, so a second firing finds nothing to show.
  EXPECT_FALSE(centre.fireTrigger("later"));
  // "plain" carries no domain and "" was refused, so neither reaches the delegate.
  EXPECT_EQ(answering->presented, (std::vector<std::string>{"now", "later"}));
  centre.removeAllNotificationRequests();
}

// The launch's badge read answers after the manager went (its container released): the
// answer touches nothing of it, which the sanitizers would report.
TEST_F(NotificationManagerTest, ABadgeReadThatAnswersAfterTheManagerWentTouchesNothing) {
  auto manager = std::make_shared<QMNotificationManager>(platform::health::SMHealthStore::create(health_.client()));
  bool done = false;
  manager->refresh([&](std::int64_t) { done = true; });
  clock_.runUntilIdle();
  // The request has to be in hand before the manager goes; otherwise there would be no late answer
  // to test, and the reply below would dereference an empty optional.
  ASSERT_TRUE(held_) << "the manager asked the store for no badge";
  // Releases the test's only reference while the read is outstanding. The reply that follows must
  // then leave the refresh callback uncalled.
  manager.reset();
  held_->reply(std::int64_t{4});
  clock_.runUntilIdle();
  EXPECT_FALSE(done);

  manager = std::make_shared<QMNotificationManager>(platform::health::SMHealthStore::create(health_.client()));
  // Replying does not empty held_, so it is cleared here; the later assertion then proves that the
  // new manager sent its own request.
  held_.reset();
  // Starts at a value the service never sends here, so a callback that did not run cannot pass for
  // a count.
  std::int64_t count = -1;
  manager->refresh([&](std::int64_t c) { count = c; });
  clock_.runUntilIdle();
  ASSERT_TRUE(held_);
  held_->reply(std::int64_t{4});
  clock_.runUntilIdle();
  EXPECT_EQ(count, 4);
  // The answer must also be kept by the manager, not just handed to the callback: the 4 can be
  // read back afterwards for this domain.
  EXPECT_EQ(manager->badgeCount(QMNotificationManager::kEmergencySOSDomain), 4);
}

}  // namespace
}  // namespace viduva
