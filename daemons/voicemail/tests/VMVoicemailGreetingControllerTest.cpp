/*
 * Drives the greeting controller against a mailbox link answered by hand. A fetch or save leaves a
 * line in sent, and its end comes through networkLine(), through a task end posted with endTask(),
 * or from the clock passing the time limit. Replies are counted as well as read, because each
 * request must be answered exactly once whichever of these comes first. The clock has to be run
 * before a reply is checked, and whatever went wrong underneath, the caller sees one error code
 * for fetches and one for saves.
 */
#include "daemons/voicemail/VMVoicemailGreetingController.h"

#include <filesystem>

#include "daemons/voicemail/tests/VMTestSupport.h"
#include "platform/base/Files.h"

namespace cubrand {
namespace {

using platform::Dictionary;
using platform::Error;
using platform::Value;
using testing::VMServiceTest;
namespace tel = platform::telephony;

// The count separates no answer yet from an answer with neither greeting nor error, which is what
// a greeting missing on the server gives.
struct Fetched {
  int calls = 0;
  std::optional<Dictionary> greeting;
  std::optional<Error> error;
};

class GreetingControllerTest : public VMServiceTest {
 protected:
  void SetUp() override {
    VMServiceTest::SetUp();
    controller = std::make_shared<VMVoicemailGreetingController>(service);
  }
  void TearDown() override {
    // Released before the base TearDown stops the service it was built on.
    controller.reset();
    VMServiceTest::TearDown();
  }
  VMVoicemailGreetingController::RetrieveReply fetchInto(Fetched& f) {
    // Holds f by reference, so the Fetched must outlive the request; a late reply would otherwise
    // write to a dead object.
    return [&f](std::optional<Dictionary> g, std::optional<Error> e) {
      ++f.calls;
      f.greeting = std::move(g);
      f.error = std::move(e);
    };
  }
  // Writes a real AMR tone, always to the same path, so a second call in one test replaces the
  // first file.
  std::filesystem::path writeGreeting(double seconds) {
    const auto path = root.path() / "recorded.amr";
    EXPECT_TRUE(platform::files::writeAtomically(path, *tel::VMEncodeAMR(tel::VMTone(330, seconds)), platform::files::DataProtection::None));
    return path;
  }
  std::shared_ptr<VMVoicemailGreetingController> controller;
};

TEST_F(GreetingControllerTest, AFetchIsAnsweredOnceByTheServersFinalWordOrItsTimeOut) {
  // A retried task keeps the request waiting; the final one answers it with the file the
  // service kept.
  Fetched f;
  controller->retrieveGreetingWithReply(fetchInto(f));
  EXPECT_EQ(sentCount("VMGETGREETING"), 1u);
  // Two task ends that must not answer the fetch: its own task, failed but due to be retried, and
  // then a password change that has nothing to do with it.
  endTask(tel::kVMTaskGreetingFetch, Dictionary{{"domain", Value("x")}, {"code", Value(1)}}, /*retried=*/true);
  endTask(tel::kVMTaskPasswordChange);
  clock.runUntilIdle();
  EXPECT_EQ(f.calls, 0);
  service->networkLine("GREETINGIS " + tel::VMBase64Encode(*tel::VMEncodeAMR(tel::VMTone(330, 1))));
  clock.runUntilIdle();
  ASSERT_EQ(f.calls, 1);
  EXPECT_FALSE(f.error);
  EXPECT_EQ((*f.greeting)["type"].int64Value(), 2);
  // The url must name a file that is really on disk, not just a path the service meant to use.
  EXPECT_TRUE(std::filesystem::exists((*f.greeting)["url"].stringValue()));
  // The default greeting: no file, no URL.
  Fetched d;
  controller->retrieveGreetingWithReply(fetchInto(d));
  service->networkLine("GREETINGIS -");
  clock.runUntilIdle();
  ASSERT_EQ(d.calls, 1);
  EXPECT_EQ((*d.greeting)["type"].int64Value(), 0);
  EXPECT_EQ((*d.greeting)["url"].stringValue(), "");
  // Nothing answers: the fetch fails after a minute, and only then.
  Fetched t;
  controller->retrieveGreetingWithReply(fetchInto(t));
  // Stops one second short of the limit, then moves 1.5 on: with a limit of 60 seconds that is 59
  // and then 60.5, so the reply must fall between the two.
  clock.advance(kVMGreetingFetchTimeout - 1);
  EXPECT_EQ(t.calls, 0);
  clock.advance(1.5);
  ASSERT_EQ(t.calls, 1);
  EXPECT_EQ(t.error->code(), tel::kVMErrorGreetingFetchFailed);
  EXPECT_EQ(t.error->domain(), tel::kVMClientErrorDomain);
  // The server's late answer finds nobody waiting and is not answered twice.
  service->networkLine("GREETINGIS -");
  // Gives a second reply its chance to run; without this the count would stay at 1 even if one
  // were queued.
  clock.runUntilIdle();
  EXPECT_EQ(t.calls, 1);
}

TEST_F(GreetingControllerTest, AGreetingMissingOnTheServerIsNoGreetingAndOtherFailuresAreOneError) {
  // "missing" is an ordinary answer that ends with neither greeting nor error, while text that
  // does not decode as audio is a failure.
  struct Case {
    const char* answer;
    bool error;
  } cases[] = {{"missing", false}, {"not-base64!", true}};
  for (const auto& c : cases) {
    Fetched f;
    controller->retrieveGreetingWithReply(fetchInto(f));
    service->networkLine(std::string("GREETINGIS ") + c.answer);
    clock.runUntilIdle();
    ASSERT_EQ(f.calls, 1) << c.answer;
    EXPECT_FALSE(f.greeting) << c.answer;
    EXPECT_EQ(f.error.has_value(), c.error) << c.answer;
    if (f.error) {
      EXPECT_EQ(f.error->code(), tel::kVMErrorGreetingFetchFailed);
    }
  }
  // A link that is down fails the fetch at once.
  linkUp = false;
  Fetched down;
  controller->retrieveGreetingWithReply(fetchInto(down));
  // Runs only what is already due and does not move on to the time limit, so the error has to come
  // from the refused line.
  clock.runUntilIdle();
  ASSERT_EQ(down.calls, 1);
  EXPECT_EQ(down.error->code(), tel::kVMErrorGreetingFetchFailed);
}

TEST_F(GreetingControllerTest, TwoFetchesWhileOneWaitsAskTheServerOnceAndBothAreAnswered) {
  Fetched first, second;
  controller->retrieveGreetingWithReply(fetchInto(first));
  controller->retrieveGreetingWithReply(fetchInto(second));
  // The second fetch joins the one in flight instead of sending its own line, and a single answer
  // then has to reach both replies.
  EXPECT_EQ(sentCount("VMGETGREETING"), 1u);
  service->networkLine("GREETINGIS -");
  clock.runUntilIdle();
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
}

TEST_F(GreetingControllerTest, ASaveEndsWithItsOwnTasksAnswerOrTheTimeOut) {
  int calls = 0;
  std::optional<Error> error;
  // One reply serves several saves. calls is set back to 0 before each, but error keeps its last
  // value, so the count is asserted before error is read.
  auto reply = [&](std::optional<Error> e) {
    ++calls;
    error = std::move(e);
  };
  const auto file = writeGreeting(2);
  controller->setVoicemailGreeting(Dictionary{{"type", Value(2)}, {"url", Value(file.string())}, {"duration", Value(2.4)}}, reply);
  ASSERT_EQ(sentCount("GREETING "), 1u);
  // A fetch's end is not a save's.
  endTask(tel::kVMTaskGreetingFetch);
  clock.runUntilIdle();
  EXPECT_EQ(calls, 0);
  service->networkLine("GREETING ok");
  clock.runUntilIdle();
  ASSERT_EQ(calls, 1);
  EXPECT_FALSE(error);
  // The service takes on type 2 once the server has said ok.
  EXPECT_EQ(service->mailboxGreetingType(), 2);
  // Both save tasks end a save (7: the default greeting); refused is the one save error.
  for (std::int64_t type : {tel::kVMTaskGreetingSaveCustom, tel::kVMTaskGreetingSaveDefault}) {
    calls = 0;
    controller->setVoicemailGreeting(Dictionary{{"type", Value(0)}}, reply);
    // The task's end is posted by hand, so both task types are tried whatever was asked for. Code
    // 21 from the service's domain must come out as the controller's own save error.
    endTask(type, Dictionary{{"domain", Value(tel::kVMErrorDomain)}, {"code", Value(21)}});
    clock.runUntilIdle();
    ASSERT_EQ(calls, 1) << type;
    EXPECT_EQ(error->code(), tel::kVMErrorGreetingSaveFailed);
  }
  // A server that never answers: the save fails after four minutes.
  calls = 0;
  controller->setVoicemailGreeting(Dictionary{{"type", Value(2)}, {"url", Value(file.string())}, {"duration", Value(2.0)}}, reply);
  // Again one second short and then half a second past: 239 and 240.5 for a limit of four minutes.
  clock.advance(kVMGreetingSaveTimeout - 1);
  EXPECT_EQ(calls, 0);
  clock.advance(1.5);
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(error->code(), tel::kVMErrorGreetingSaveFailed);
}

TEST_F(GreetingControllerTest, AGreetingFileThatDoesNotReadFailsAtOnceAndTheServerHearsNothing) {
  const auto file = writeGreeting(1);
  const auto link = root.path() / "link.amr";
  std::filesystem::create_symlink(file, link);
  std::filesystem::create_directories(root.path() / "folder.amr");
  // The link points at a greeting that reads well, so it is refused for being a link. In the last
  // path the dots cannot climb above the root, which leaves /etc/passwd.
  const std::string paths[] = {(root.path() / "missing.amr").string(), link.string(), (root.path() / "folder.amr").string(),
                               "relative.amr", "", "/../../etc/passwd"};
  for (const auto& path : paths) {
    int calls = 0;
    std::optional<Error> error;
    controller->setVoicemailGreeting(Dictionary{{"type", Value(2)}, {"url", Value(path)}},
                                     [&](std::optional<Error> e) {
                                       ++calls;
                                       error = std::move(e);
                                     });
    // The clock is not moved to the time limit, so the reply comes from the file check and not
    // from a server that stayed silent.
    clock.runUntilIdle();
    ASSERT_EQ(calls, 1) << path;
    EXPECT_EQ(error->code(), tel::kVMErrorGreetingSaveFailed) << path;
  }
  // /etc/passwd reads, but it is no audio: the service refuses it before the server.
  EXPECT_EQ(sentCount("GREETING "), 0u);
  // A save that fails early must not stay marked as waiting.
  EXPECT_FALSE(controller->isSavePending());
}

}  // namespace
}  // namespace cubrand
