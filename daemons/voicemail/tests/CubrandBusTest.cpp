// cubrand as the phone runs it: started on demand by its first client, or by telephonyd's
// voicemail indicator, on a private bus beside telephonyd and carrier-sim, and killed mid
// change.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/base/Files.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/VMAudio.h"
#include "platform/telephony/VMServerHLN.h"
#include "platform/telephony/VMVoicemailClient.h"
#include "platform/telephony/VMVoicemailStore.h"
#include "platform/testing/ChildProcess.h"
#include "platform/base/testing/WaitUntil.h"

namespace {

namespace tel = platform::telephony;
using platform::Data;
using platform::Dictionary;

std::string ctl(const std::string& verbs) {
  return platform::testing::commandOutput(std::string("'") + CARRIER_SIM_PATH + "' ctl " + verbs + " 2>&1");
}

// Waits in real time, since the daemons run in real time, boundedly.
bool until(const std::function<bool()>& done, double seconds = 60) {
  return platform::testing::waitUntil(done, seconds);
}

template <class T>
T await(const std::function<void(std::function<void(T)>)>& start) {
  std::mutex lock;
  std::condition_variable cv;
  std::optional<T> out;
  start([&](T value) {
    std::lock_guard guard(lock);
    out.emplace(std::move(value));
    cv.notify_all();
  });
  std::unique_lock guard(lock);
  if (!cv.wait_for(guard, std::chrono::seconds(90), [&] { return out.has_value(); })) ADD_FAILURE() << "no answer";
  return out ? std::move(*out) : T(platform::Error::withDescription("test", 1, "no answer"));
}

// What a client heard pushed, from any thread.
struct Heard {
  std::mutex lock;
  std::vector<Dictionary> last;
  int lists = 0;
  void attach(tel::VMVoicemailClient& client) {
    client.addVoicemailsObserver([this](const std::vector<Dictionary>& list) {
      std::lock_guard guard(lock);
      last = list;
      ++lists;
    });
  }
  std::size_t size() {
    std::lock_guard guard(lock);
    return last.size();
  }
  std::int64_t firstIdentifier() {
    std::lock_guard guard(lock);
    return last.empty() ? -1 : last[0]["identifier"].int64Value();
  }
};

pid_t cubrandPid() {
  const std::string out = platform::testing::commandOutput(
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetConnectionUnixProcessID "
      "string:com.orvek.voicemail.cubrand 2>/dev/null");
  const auto at = out.find("uint32 ");
  return at == std::string::npos ? -1 : static_cast<pid_t>(std::stol(out.substr(at + 7)));
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The store as cubrand left it on disk.
std::vector<tel::VMVoicemail> storedMessages(const std::string& deviceRoot) {
  auto store = tel::VMVoicemailStore::open(deviceRoot + std::string(tel::kVMVoicemailFolder));
  if (!store.ok()) return {};
  auto all = (*store)->messages();
  return all.ok() ? *all : std::vector<tel::VMVoicemail>{};
}

class CubrandBusTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    ASSERT_TRUE(carrier.start({CARRIER_SIM_PATH, "--configure"}));
    ASSERT_TRUE(telephonyd.start({TELEPHONYD_PATH}));
    // telephonyd comes onto the network at its first request.
    auto center = tel::TUCallCenter::create();
    (void)await<platform::Result<Dictionary>>([&](auto done) { center->networkStatus(done); });
    ASSERT_TRUE(until([] { return ctl("status").find("registered the phone") != std::string::npos; }));
  }
  void TearDown() override {
    carrier.stop();
    telephonyd.stop();
    PrivateBusTest::TearDown();
  }
  platform::testing::ChildProcess carrier, telephonyd;
};

TEST_F(CubrandBusTest, ClientsReachCubrandStartedOnDemandAndStrangersAreRefused) {
  auto a = tel::VMVoicemailClient::create();
  auto b = tel::VMVoicemailClient::create();
  Heard heardA, heardB;
  heardA.attach(*a);
  heardB.attach(*b);
  ASSERT_TRUE(until([&] { return a->capabilities() && b->capabilities(); }));
  EXPECT_TRUE(a->capabilities()->canChangeGreeting());
  EXPECT_EQ(a->capabilities()->maximumPasswordLength(), 15u);

  // A message the network leaves is synced and pushed to every client.
  ASSERT_EQ(ctl("leave-message 2015550123 2 the ferry is late").rfind("ok", 0), 0u);
  ASSERT_TRUE(until([&] { return heardA.size() == 1 && heardB.size() == 1; }));
  const std::int64_t id = heardA.firstIdentifier();

  // Trash and a greeting reach carrier-sim through cubrand.
  EXPECT_TRUE(await<platform::Status>([&](auto done) { a->changeVoicemailFlags({id}, tel::kVMFlagTrashed, 0, done); }));
  EXPECT_TRUE(until([] { return ctl("mailbox").find("unread trash") != std::string::npos; })) << ctl("mailbox");
  const Data amr = *tel::VMEncodeAMR(tel::VMTone(300, 2));
  auto saved = await<platform::Status>([&](auto done) { a->saveGreeting(amr, done); });
  EXPECT_TRUE(saved) << saved.error().description();
  EXPECT_EQ(ctl("greeting").rfind("ok custom " + std::to_string(amr.size()), 0), 0u) << ctl("greeting");
  auto fetched = await<platform::Result<Data>>([&](auto done) { b->greeting(done); });
  ASSERT_TRUE(fetched.ok());
  EXPECT_EQ(*fetched, amr);
  // What cubrand keeps of the message and the greeting is the user's alone.
  const std::string folder = bus_.deviceRoot() + tel::kVMVoicemailFolder;
  EXPECT_EQ(platform::testing::commandOutput("stat -c %a '" + folder + "' '" + folder + "/voicemail.db'"), "700\n600\n");
  EXPECT_EQ(platform::testing::commandOutput("find '" + folder + "' -perm /077"), "");
  EXPECT_NE(platform::testing::commandOutput("ls '" + folder + "'").find(".amr"), std::string::npos);
  // A greeting the server does not have reads as none, not as a failure.
  ASSERT_EQ(ctl("greeting-mode missing").rfind("ok", 0), 0u);
  fetched = await<platform::Result<Data>>([&](auto done) { b->greeting(done); });
  ASSERT_TRUE(fetched.ok()) << fetched.error().description();
  EXPECT_TRUE(fetched->empty());

  // Another carrier, or another number (a SIM of another line): telephonyd tells cubrand,
  // which asks the mailbox again.
  for (const char* change : {"carrier Velmora", "number +15550100777"}) {
    const std::size_t syncs = count(ctl("status"), "voicemail service synced");
    ASSERT_EQ(ctl(change).rfind("ok", 0), 0u) << change;
    EXPECT_TRUE(until([&] { return count(ctl("status"), "voicemail service synced") > syncs; })) << change << ctl("status");
  }

  // Strangers: no entitlement, or the key as the string "YES"; an entitled client's
  // greeting that is no file of its own. Each is refused, and cubrand serves on.
  for (const char* probe : {PROBE_PATH, PROBE_STRING_PATH}) {
    const std::string out = platform::testing::commandOutput(std::string("'") + probe + "' 2>&1");
    EXPECT_NE(out.find("refused"), std::string::npos) << probe << ": " << out;
  }
  auto connection = platform::ipc::Connection::create(tel::kVMServiceName);
  platform::ipc::Client<tel::VMServerHLNInterface> raw(connection);
  connection->resume();
  auto garbage = raw.call(tel::VMServerHLNInterface::kSetVoicemailGreeting,
                          Dictionary{{"type", platform::Value(2)}, {"url", platform::Value("/../../etc/passwd")}});
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().code(), tel::kVMErrorGreetingSaveFailed);
  EXPECT_EQ(ctl("greeting").rfind("ok custom " + std::to_string(amr.size()), 0), 0u);
  auto list = await<platform::Result<std::vector<Dictionary>>>([&](auto done) { a->voicemails(done); });
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->size(), 1u);
  connection->invalidate();
}

TEST_F(CubrandBusTest, AKilledCubrandFinishesItsTrashAndItsGreetingAtTheNextStart) {
  auto a = tel::VMVoicemailClient::create();
  Heard heard;
  heard.attach(*a);
  ASSERT_TRUE(until([&] { return a->capabilities().has_value(); }));
  ASSERT_EQ(ctl("leave-message 2015550188 1").rfind("ok", 0), 0u);
  ASSERT_TRUE(until([&] { return heard.size() == 1; }));
  const std::int64_t id = heard.firstIdentifier();

  // Mid trash: on disk, the server not yet told.
  ASSERT_EQ(ctl("mailbox-offline").rfind("ok", 0), 0u);
  EXPECT_TRUE(await<platform::Status>([&](auto done) { a->changeVoicemailFlags({id}, tel::kVMFlagTrashed, 0, done); }));
  pid_t pid = cubrandPid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  EXPECT_NE(ctl("mailbox").find("unread inbox"), std::string::npos);
  ASSERT_EQ(ctl("mailbox-online").rfind("ok", 0), 0u);
  // The client's next request starts cubrand again; its sync tells the server.
  ASSERT_TRUE(until([&] {
    auto list = await<platform::Result<std::vector<Dictionary>>>([&](auto done) { a->voicemails(done); });
    return list.ok() && ctl("mailbox").find("unread trash") != std::string::npos;
  }));
  const std::string mailbox = ctl("mailbox");
  EXPECT_EQ(count(mailbox, "vm-"), 1u) << mailbox;
  auto store = tel::VMVoicemailStore::open(bus_.deviceRoot() + std::string(tel::kVMVoicemailFolder));
  ASSERT_TRUE(store.ok());
  auto stored = (*store)->messages();
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front().flags, tel::kVMFlagTrashed | tel::kVMFlagPendingMove) << "the server was asked to move it";

  // Mid greeting save: the server took the line and did not answer.
  ASSERT_EQ(ctl("greeting-mode silent").rfind("ok", 0), 0u);
  const Data amr = *tel::VMEncodeAMR(tel::VMTone(300, 1.5));
  std::atomic<int> answers{0};
  a->saveGreeting(amr, [&](platform::Status) { ++answers; });
  ASSERT_TRUE(until([] { return ctl("status").find("greeting left unanswered") != std::string::npos; }));
  // The server would answer now; cubrand dies before it hears back.
  ASSERT_EQ(ctl("greeting-mode normal").rfind("ok", 0), 0u);
  pid = cubrandPid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(until([&] { return answers == 1; }));
  ASSERT_TRUE(until([&] {
    (void)await<platform::Result<std::vector<Dictionary>>>([&](auto done) { a->voicemails(done); });
    return ctl("greeting").rfind("ok custom " + std::to_string(amr.size()), 0) == 0;
  })) << ctl("greeting");
  EXPECT_EQ(answers, 1);
}

TEST_F(CubrandBusTest, AMessageLeftWhileNoCubrandRunsReachesTheStoreThroughItOnce) {
  ASSERT_LE(cubrandPid(), 0);
  // No client asked: the network's indicator, through telephonyd, starts cubrand, whose
  // sync stores the message. A message whose audio is no AMR-NB is refused at each sync.
  ASSERT_EQ(ctl("leave-message-garbage").rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("leave-message 5550100142 1.5 call me back").rfind("ok", 0), 0u);
  ASSERT_TRUE(until([&] { return storedMessages(bus_.deviceRoot()).size() == 1; })) << ctl("status");
  EXPECT_GT(cubrandPid(), 0);
  auto stored = storedMessages(bus_.deviceRoot());
  EXPECT_EQ(stored[0].sender, "5550100142");
  EXPECT_EQ(stored[0].transcript, "call me back");
  // Without a word on its quality the transcript is trusted as sent.
  EXPECT_EQ(stored[0].transcriptConfidence, 1);
  auto audio = platform::files::readFile(stored[0].audioPath);
  ASSERT_TRUE(audio.ok());
  auto samples = tel::VMDecodeAMR(*audio);
  ASSERT_TRUE(samples.ok());
  EXPECT_NEAR(static_cast<double>(samples->size()), 12000, 400);
  EXPECT_FALSE(platform::files::fileExists(bus_.deviceRoot() + std::string(tel::kVMVoicemailFolder) + "/vm-bad.amr"));

  // The next message: the mailbox is synced again whole, and what was stored stays once.
  ASSERT_EQ(ctl("leave-message-scored 5550100143 1 0.5,2 ?meet me +outside").rfind("ok", 0), 0u);
  auto a = tel::VMVoicemailClient::create();
  std::vector<Dictionary> list;
  ASSERT_TRUE(until([&] {
    auto r = await<platform::Result<std::vector<Dictionary>>>([&](auto done) { a->voicemails(done); });
    if (r.ok()) list = *r;
    return list.size() == 2;
  }));
  EXPECT_EQ(list[0]["transcriptSegments"].stringValue(), "0.5,2;0,4,0.1,0;5,2,0.95,0;12,4,0.1,0");
  EXPECT_EQ(storedMessages(bus_.deviceRoot()).size(), 2u);
  const std::string seen = ctl("status");
  EXPECT_GE(count(seen, "voicemail service synced"), 2u) << seen;
  // telephonyd kept out of the mailbox.
  EXPECT_EQ(seen.find("mailbox line on the phone's call link"), std::string::npos) << seen;
}

TEST_F(CubrandBusTest, ReadAndDeletedReachTheCarrierAndARestartLosesAndDoublesNothing) {
  auto a = tel::VMVoicemailClient::create();
  Heard heard;
  heard.attach(*a);
  ASSERT_TRUE(until([&] { return a->capabilities().has_value(); }));
  ASSERT_EQ(ctl("leave-message 2015550111 1 first").rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("leave-message 2015550122 1 second").rfind("ok", 0), 0u);
  ASSERT_TRUE(until([&] { return heard.size() == 2; }));
  std::int64_t first = 0, second = 0;
  for (const auto& m : storedMessages(bus_.deviceRoot())) (m.sender == "2015550111" ? first : second) = m.identifier;
  ASSERT_TRUE(first && second);
  auto change = [&](std::int64_t id, std::int64_t set, std::int64_t clear) {
    return await<platform::Status>([&](auto done) { a->changeVoicemailFlags({id}, set, clear, done); });
  };
  EXPECT_TRUE(change(first, tel::kVMFlagRead, 0));
  EXPECT_TRUE(change(second, tel::kVMFlagTrashed, 0));
  EXPECT_TRUE(change(second, tel::kVMFlagDeleted, 0));
  ASSERT_TRUE(until([] {
    const std::string m = ctl("mailbox");
    return m.find("vm-1 read inbox") != std::string::npos && m.find("vm-2 unread deleted") != std::string::npos;
  })) << ctl("mailbox");
  // Only read, trash, back to the inbox and delete change a message.
  EXPECT_FALSE(change(first, 64, 0));

  // cubrand dies; a message left meanwhile starts it again through the indicator.
  pid_t pid = cubrandPid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(until([&] { return cubrandPid() != pid; }));
  ASSERT_EQ(ctl("leave-message 2015550133 1 third").rfind("ok", 0), 0u);
  ASSERT_TRUE(until([&] { return storedMessages(bus_.deviceRoot()).size() == 3; })) << ctl("status");
  EXPECT_GT(cubrandPid(), 0);
  auto stored = storedMessages(bus_.deviceRoot());
  std::set<std::string> uids;
  for (const auto& m : stored) {
    uids.insert(m.remoteUID);
    if (m.identifier == first) {
      EXPECT_EQ(m.flags, tel::kVMFlagRead);
    } else if (m.identifier == second) {
      EXPECT_EQ(m.flags & tel::kVMFlagDeleted, tel::kVMFlagDeleted);
    }
  }
  EXPECT_EQ(uids.size(), 3u);
  // The client, told again, lists what is not deleted.
  ASSERT_TRUE(until([&] { return heard.size() == 2; }));
  const std::string mailbox = ctl("mailbox");
  EXPECT_NE(mailbox.find("vm-1 read inbox"), std::string::npos) << mailbox;
  EXPECT_NE(mailbox.find("vm-2 unread deleted"), std::string::npos) << mailbox;
  EXPECT_NE(mailbox.find("vm-3 unread inbox"), std::string::npos) << mailbox;
}

// A message the server no longer holds is trashed on the phone alone: trashing it with an
// attached one moves only the attached one on the carrier's server.
TEST_F(CubrandBusTest, TrashingADetachedAndAnAttachedMessageAsksTheCarrierForTheAttachedOneOnly) {
  auto a = tel::VMVoicemailClient::create();
  Heard heard;
  heard.attach(*a);
  ASSERT_TRUE(until([&] { return a->capabilities().has_value(); }));
  ASSERT_EQ(ctl("leave-message 2015550144 1 kept").rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("leave-message 2015550155 1 loose").rfind("ok", 0), 0u);
  ASSERT_TRUE(until([&] { return heard.size() == 2; }));
  std::int64_t attached = 0, detached = 0;
  for (const auto& m : storedMessages(bus_.deviceRoot())) (m.sender == "2015550144" ? attached : detached) = m.identifier;
  ASSERT_TRUE(attached && detached);
  {
    auto store = tel::VMVoicemailStore::open(bus_.deviceRoot() + std::string(tel::kVMVoicemailFolder));
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE((*store)->changeFlags({detached}, tel::kVMFlagDetached, 0).ok());
  }
  EXPECT_TRUE(await<platform::Status>([&](auto done) { a->changeVoicemailFlags({attached, detached}, tel::kVMFlagTrashed, 0, done); }));
  ASSERT_TRUE(until([] { return ctl("mailbox").find("vm-1 unread trash") != std::string::npos; })) << ctl("mailbox");
  const std::string mailbox = ctl("mailbox");
  EXPECT_NE(mailbox.find("vm-2 unread inbox"), std::string::npos) << mailbox;
  EXPECT_EQ(ctl("status").find("flags for a message it never left"), std::string::npos);
  for (const auto& m : storedMessages(bus_.deviceRoot())) {
    EXPECT_EQ(m.flags, m.identifier == detached ? tel::kVMFlagDetached | tel::kVMFlagTrashed
                                                : tel::kVMFlagTrashed | tel::kVMFlagPendingMove) << m.sender;
  }
}

TEST_F(CubrandBusTest, AMailboxThatNeedsSettingUpTakesAPasswordOnceTheServerDoes) {
  auto a = tel::VMVoicemailClient::create();
  auto needsSetup = [&] {
    auto r = await<platform::Result<Dictionary>>([&](auto done) { a->mailboxStatus(done); });
    return r.ok() && (*r)["needsSetup"].boolValue();
  };
  auto password = [&](const std::string& p) { return await<platform::Status>([&](auto done) { a->setMailboxPassword(p, done); }); };
  ASSERT_TRUE(until([&] { return a->capabilities().has_value(); }));
  EXPECT_FALSE(needsSetup());
  ASSERT_EQ(ctl("mailbox-needs-setup").rfind("ok", 0), 0u);
  ASSERT_TRUE(until(needsSetup));
  for (const char* bad : {"123", "1234567890123456", "12a4", ""}) EXPECT_FALSE(password(bad)) << bad;
  ASSERT_EQ(ctl("password fails").rfind("ok", 0), 0u);
  EXPECT_FALSE(password("4821"));
  EXPECT_TRUE(needsSetup());
  ASSERT_EQ(ctl("password normal").rfind("ok", 0), 0u);
  EXPECT_TRUE(password("4821"));
  EXPECT_FALSE(needsSetup());
  const std::string seen = ctl("status");
  EXPECT_NE(seen.find("a password of 4 digits set"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("4821"), std::string::npos);  // never the digits
}

}  // namespace

// The daemons' logs in files of the device root, which the bus's processes inherit.
class CubrandCarrierEventsTest : public CubrandBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    CubrandBusTest::SetUp();
  }
  void TearDown() override {
    CubrandBusTest::TearDown();
    unsetenv("LOG_FILE");
  }
  std::string cubrandLog() {
    auto bytes = platform::files::readFile(bus_.deviceRoot() + std::string("/var/log/cubrand.log"));
    return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
  }
};

TEST_F(CubrandCarrierEventsTest, TheCarriersOtherEventsReachTheServiceThroughTelephonyd) {
  auto a = tel::VMVoicemailClient::create();
  Heard heard;
  heard.attach(*a);
  ASSERT_TRUE(until([&] { return a->capabilities().has_value(); }));
  for (const char* message : {"leave-message 2015550123 1 first", "leave-message 2015550124 1 second"})
    ASSERT_EQ(ctl(message).rfind("ok", 0), 0u) << message;
  ASSERT_TRUE(until([&] { return heard.size() == 2 && storedMessages(bus_.deviceRoot()).size() == 2; })) << ctl("status");

  // Another operator serving the phone, and the carrier's new bundle: the mailbox is asked again.
  for (const char* change : {"operator Tamsel-Roam", "carrier-bundle 47.1"}) {
    const std::size_t syncs = count(ctl("status"), "voicemail service synced");
    ASSERT_EQ(ctl(change).rfind("ok", 0), 0u) << change;
    EXPECT_TRUE(until([&] { return count(ctl("status"), "voicemail service synced") > syncs; })) << change << ctl("status");
  }
  EXPECT_TRUE(until([&] { return cubrandLog().find("Received notification that carrier bundle has changed.") != std::string::npos; }));

  // A reset of the voicemail database, a client connected: the store is emptied (the
  // rating kept only there goes with it) and the mailbox synced into it again, once each.
  a->reportTranscriptionFeedback(heard.firstIdentifier(), true);
  ASSERT_TRUE(until([&] {
    auto stored = storedMessages(bus_.deviceRoot());
    return std::any_of(stored.begin(), stored.end(), [](const auto& m) { return m.transcriptionRated; });
  }));
  const int lists = heard.lists;
  ASSERT_EQ(ctl("voicemail-reset").rfind("ok", 0), 0u);
  ASSERT_TRUE(until([&] { return cubrandLog().find("Removing all records from the database.") != std::string::npos; }));
  EXPECT_TRUE(until([&] {
    auto stored = storedMessages(bus_.deviceRoot());
    return stored.size() == 2 && std::none_of(stored.begin(), stored.end(), [](const auto& m) { return m.transcriptionRated; });
  }));
  EXPECT_TRUE(until([&] { return heard.lists > lists && heard.size() == 2; }));

  // SMS readiness and the SMS centre's address come with their state: each handled as it says.
  struct Case {
    const char* verb;
    const char* line;
    std::size_t times;
  } cases[] = {{"sms-ready yes", "SMS is ready", 1},
               {"sms-ready no", "SMS is not ready", 1},
               {"setting-done smsc", "The SMS service centre is available", 1},
               {"setting-done callwaiting", "The SMS service centre is available", 1},
               {"sms-ready yes", "SMS is ready", 2}};
  for (const Case& c : cases) {
    const std::size_t handled = count(cubrandLog(), "delegate callback is handling");
    ASSERT_EQ(ctl(c.verb).rfind("ok", 0), 0u) << c.verb;
    ASSERT_TRUE(until([&] { return count(cubrandLog(), "delegate callback is handling") > handled; })) << c.verb;
    EXPECT_TRUE(until([&] { return count(cubrandLog(), c.line) == c.times; }, 2)) << c.verb << "\n" << cubrandLog();
  }
  auto list = await<platform::Result<std::vector<Dictionary>>>([&](auto done) { a->voicemails(done); });
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->size(), 2u);
}
