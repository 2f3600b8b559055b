// The Dralven program's keypad against telephonyd and carrier-sim on a private bus: a
// contact's number typed, named and called, the call answered and ended by the network and
// read back from the history file with sqlite3; holding 1 calls the mailbox; a SIM PIN
// change goes to telephonyd and nowhere else; the next launch comes back on the tab left
// and Call on the empty display recalls the number; junk links and a huge paste write nothing.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/tests/DralvenRun.h"
#include "apps/Dralven/tests/PhoneTestData.h"
#include "platform/base/Files.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/TUPhoneNumber.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/testing/Driver.h"
#include "platform/base/testing/WaitUntil.h"

namespace {

std::string run(const std::string& command) { return platform::testing::commandOutput(command); }

std::string ctl(const std::string& verbs) { return run(std::string("'") + CARRIER_SIM_PATH + "' ctl " + verbs + " 2>&1"); }

bool waitFor(const std::function<bool()>& done, double seconds) {
  return platform::testing::waitUntil(done, seconds);
}

// Every file under `folder` whose bytes hold `what`, as paths relative to it.
std::vector<std::string> filesHolding(const std::filesystem::path& folder, const std::string& what) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (bytes.str().find(what) != std::string::npos) found.push_back(std::filesystem::relative(it->path(), folder).string());
  }
  return found;
}

// Places a call of the test's own and waits (at most 30 s) until the network has it. The
// program that ran before had ended: what it sent came to telephonyd first, and so reached
// the network before this call.
bool dialledAfterTheProgram(const std::string& number) {
  auto center = platform::telephony::TUCallCenter::create();
  center->dialURL("tel:" + number, nullptr);
  return waitFor([&] { return ctl("status").find("dial " + number) != std::string::npos; }, 30);
}

std::string keys(const std::string& digits) {
  std::string steps;
  for (char k : digits) steps += std::string("tap id:key.") + k + "\n";
  return steps;
}

}  // namespace

class DralvenKeypadBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.start().ok());
    root = bus.deviceRoot();
    dralven::testing::addContact("Tamsin", "Orrel", "(201) 555-0123");
    ASSERT_TRUE(carrier.start({CARRIER_SIM_PATH, "--configure"}));
    // Both log to files under the device root, where the test looks for what they let out.
    ::setenv("LOG_FILE", "1", 1);
    ::setenv("LOG_LEVEL", "debug", 1);
    const bool started = daemon.start({TELEPHONYD_PATH});
    ::unsetenv("LOG_FILE");
    ::unsetenv("LOG_LEVEL");
    ASSERT_TRUE(started);
  }
  void TearDown() override {
    daemon.stop();
    carrier.stop();
    bus.stop();
  }
  std::string historyRows() const {
    return run("sqlite3 '" + root + platform::telephony::kCHCallHistoryPath +
               "' 'SELECT caller_id, status, originated FROM calls ORDER BY date' 2>&1");
  }
  // Dralven launched on this bus's device root: its tab bar.
  dralven::PhoneTabBarController& launchDralven(platform::ui::testing::AppDriver& d) {
    ::setenv("DEVICE_ROOT", root.c_str(), 1);
    dralven::DralvenApplication::registerClass();
    d.launch(dralven::kDralvenApplicationClass, dralven::kDralvenApplicationClass);
    return *dralven::DralvenApplication::shared()->rootViewController()->baseViewController();
  }
  // Turns the app's clock until `done`, taking the other processes' answers as they come,
  // for at most 50 ms of real time a turn.
  static bool until(platform::ui::testing::AppDriver& d, const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
      d.advance(0.1);
      d.runUntilIdle();
      if (d.clock().runUntil(done, 0.05)) return true;
    }
    return false;
  }
  platform::ipc::testing::PrivateBus bus;
  std::string root;
  platform::testing::ChildProcess carrier, daemon;
};

TEST_F(DralvenKeypadBusTest, AContactsNumberIsNamedCalledAndRecordedAndTheNextLaunchRecallsIt) {
  // The code and the mailbox first: typing clears the number kept for redial.
  const std::string first = keys("**04*1234*86429753*86429753#") + "longpress id:key.1 1\nawaitcall 60\n" + keys("2015550123") +
                            "wait 0.3\nawait \"text:Tamsin Orrel mobile\" 10\ntap id:call\nawaitcall 60\nurl dralven-recents:\nbackground\n";
  auto one = dralven::testing::runDralvenScript(root, first, "LOG_FILE=1 LOG_LEVEL=debug", "first");
  ASSERT_TRUE(WIFEXITED(one.status) && WEXITSTATUS(one.status) == 0) << one.out;
  // Formatted as typed, named after the pause.
  for (const char* shown : {"display: 201-555", "display: (201) 555-0123", "name: Tamsin Orrel mobile", "call: placed",
                            "service code: accepted"})
    EXPECT_NE(one.out.find(shown), std::string::npos) << shown << "\n" << one.out;

  // The network answered and ended both calls; the history file holds each once.
  ASSERT_TRUE(waitFor([&] { return historyRows() == "+15550100123|1|1\n2015550123|1|1\n"; }, 60)) << historyRows() << ctl("status");
  const std::string seen = ctl("status");
  EXPECT_NE(seen.find("dial 2015550123 -> answered"), std::string::npos) << seen;
  EXPECT_NE(seen.find("dial +15550100123 -> answered"), std::string::npos) << seen;
  EXPECT_NE(seen.find("SIM PIN change accepted"), std::string::npos) << seen;
  // The PIN went to the SIM only: not into the preferences, the history or either log. It
  // has eight digits, which no time stamp, process number or size of a log line holds by
  // chance (four could: "…:42.184321").
  EXPECT_EQ(seen.find("86429753"), std::string::npos) << seen;
  EXPECT_EQ(filesHolding(root, "86429753"), std::vector<std::string>{}) << one.out;
  EXPECT_EQ(filesHolding(root, "*1234*"), std::vector<std::string>{});
  // The logs were written, and keep the number private.
  EXPECT_TRUE(platform::files::fileExists(root + "/var/log/Dralven.log"));
  EXPECT_TRUE(platform::files::fileExists(root + "/var/log/telephonyd.log"));
  EXPECT_EQ(filesHolding(std::filesystem::path(root) / "var/log", "2015550123"), std::vector<std::string>{});

  // Relaunched: on the recents tab it was left on, with both calls; back on the keypad,
  // Call on the empty display recalls the contact's number (not the mailbox's, not the code).
  auto two = dralven::testing::runDralvenScript(root, "tap text:Keypad\ntap id:call\nexpect \"text:(201) 555-0123\"\n", "", "second");
  ASSERT_TRUE(WIFEXITED(two.status) && WEXITSTATUS(two.status) == 0) << two.out;
  const auto recents = two.out.find("recents: 2 rows (all)");
  ASSERT_NE(recents, std::string::npos) << two.out;
  EXPECT_LT(recents, two.out.find("step 1:")) << two.out;
  EXPECT_NE(two.out.find("display: (201) 555-0123"), std::string::npos) << two.out;
  // Recalled, not dialled: the network saw the number once.
  ASSERT_TRUE(dialledAfterTheProgram("2015550188")) << ctl("status");
  const std::string after = ctl("status");
  std::size_t dials = 0;
  for (auto at = after.find("dial 2015550123"); at != std::string::npos; at = after.find("dial 2015550123", at + 1)) ++dials;
  EXPECT_EQ(dials, 1u) << after;
}

// Hostile input: junk links and a 100 KB paste are refused or cut to a number, with an error
// in the log; nothing of them is written, and the app serves on.
TEST_F(DralvenKeypadBusTest, JunkLinksAndAHugePasteAreRefusedAndNothingOfThemIsWritten) {
  std::string paste(100 * 1024, '7');
  for (std::size_t i = 0; i < paste.size(); i += 97) paste[i] = 'Q';
  auto hostile = dralven::testing::runDralvenScript(
      root, "openlink \"zz:\x01junk\"\nopenlink vmshow:-7x\nopenlink dralven-nowhere:\npaste " + paste + "\nurl dralven-recents:\n",
      "LOG_FILE=1", "hostile");
  ASSERT_TRUE(WIFEXITED(hostile.status) && WEXITSTATUS(hostile.status) == 0) << hostile.out.substr(0, 4000);
  EXPECT_NE(hostile.out.find("step 5: url dralven-recents: -> ok"), std::string::npos) << hostile.out.substr(0, 4000);
  const auto pasted = hostile.out.find("paste -> ");
  ASSERT_NE(pasted, std::string::npos);
  EXPECT_EQ(hostile.out.find('\n', pasted) - pasted, std::string("paste -> ").size() + platform::telephony::kTUMaximumNumberLength);
  const std::string log = run("cat '" + root + "/var/log/Dralven.log'");
  EXPECT_NE(log.find("A URL of no scheme of the tabs is dropped"), std::string::npos);
  EXPECT_EQ(historyRows().find('|'), std::string::npos) << historyRows();
  EXPECT_EQ(filesHolding(root + "/var", std::string(64, '7')), std::vector<std::string>{});
  EXPECT_EQ(ctl("status").find("dial"), std::string::npos) << ctl("status");
}

// A call history damaged at rest: set aside whole when telephonyd starts, never served as
// empty, and a fresh history in its place: two calls dialled from the keypad afterwards are
// both recorded and listed, and recents says once that older calls were set aside.
TEST_F(DralvenKeypadBusTest, ADamagedHistoryIsSetAsideWholeAndTheCallsAfterItAreRecordedAndListed) {
  daemon.stop();
  ASSERT_EQ(ctl("end-after 0.2").rfind("ok", 0), 0u);
  const std::filesystem::path history = root + platform::telephony::kCHCallHistoryPath;
  for (const char* side : {"", "-wal", "-shm"}) std::filesystem::remove(history.string() + side);
  const std::string junk(8192, 'x');
  std::ofstream(history) << junk;
  ::setenv("LOG_FILE", "1", 1);
  const bool started = daemon.start({TELEPHONYD_PATH});
  ::unsetenv("LOG_FILE");
  ASSERT_TRUE(started);
  auto first = dralven::testing::runDralvenScript(
      root, "url dralven-recents:\nalert OK\ntap text:Keypad\n" + keys("2015550177") + "tap id:call\nawaitcall 60\n", "LOG_FILE=1",
      "first");
  ASSERT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0) << first.out;
  EXPECT_NE(first.out.find("recents: 0 rows (all)"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("recents: older calls set aside"), std::string::npos) << first.out;
  ASSERT_TRUE(waitFor([&] { return historyRows() == "2015550177|1|1\n"; }, 60)) << historyRows() << ctl("status");
  auto second = dralven::testing::runDralvenScript(root, keys("2015550123") + "tap id:call\nawaitcall 60\n", "", "second");
  ASSERT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0) << second.out;
  ASSERT_TRUE(waitFor([&] { return historyRows() == "2015550177|1|1\n2015550123|1|1\n"; }, 60)) << historyRows() << ctl("status");
  // Both listed; the notice was told once.
  auto third = dralven::testing::runDralvenScript(root, "url dralven-recents:\n", "", "third");
  ASSERT_TRUE(WIFEXITED(third.status) && WEXITSTATUS(third.status) == 0) << third.out;
  EXPECT_NE(third.out.find("recents: 2 rows (all)"), std::string::npos) << third.out;
  EXPECT_NE(third.out.find("Tamsin Orrel"), std::string::npos) << third.out;
  EXPECT_EQ(third.out.find("older calls set aside"), std::string::npos) << third.out;
  // The damaged file is kept aside, whole, under its own name.
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(history.parent_path())) {
    std::ifstream in(e.path(), std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(in), {}) == junk) aside.push_back(e.path().filename().string());
  }
  EXPECT_EQ(aside, std::vector<std::string>{history.filename().string() + ".damaged"});
  const std::string logs = run("cat '" + root + "/var/log/telephonyd.log'");
  EXPECT_NE(logs.find("The call history does not read"), std::string::npos);
}

// A call of the history is called back as the same kind of call: a relay TTY call as one,
// a video call as a video call; telephonyd records each so.
TEST_F(DralvenKeypadBusTest, ARecentCallIsCalledBackAsTheSameKindOfCall) {
  daemon.stop();
  namespace tel = platform::telephony;
  auto relay = dralven::testing::call("r1", "2015550111", 1000, tel::CHCallStatus::Answered, false, 40);
  relay.ttyType = tel::kCHTTYTypeRelay;
  auto video = dralven::testing::call("v1", "2015550166", 2000, tel::CHCallStatus::Answered, true, 30);
  video.provider = tel::kTUVideoCallProviderIdentifier;
  video.mediaType = tel::kCHMediaTypeVideo;
  dralven::testing::writeHistory({relay, video});
  ASSERT_TRUE(daemon.start({TELEPHONYD_PATH}));
  auto back = dralven::testing::runDralvenScript(
      root, "url dralven-recents:\nrow (201) 555-0111\nawaitcall 60\nrow (201) 555-0166\nawaitcall 60\n", "", "back");
  ASSERT_TRUE(WIFEXITED(back.status) && WEXITSTATUS(back.status) == 0) << back.out;
  const auto rows = [&] {
    return run("sqlite3 '" + root + tel::kCHCallHistoryPath +
               "' \"SELECT caller_id, tty_type, media_type, provider FROM calls WHERE unique_id NOT IN ('r1', 'v1') ORDER BY date\" 2>&1");
  };
  ASSERT_TRUE(waitFor([&] { return rows() == "2015550111|2|1|com.orvek.telephony\n2015550166|0|2|com.orvek.videocall\n"; }, 60))
      << rows() << ctl("status") << back.out;
}

// A call missed while the phone was served in another country is called back from home with
// that country's code: telephonyd kept the country with the call, and the recents row dials
// the national number as an international one.
TEST_F(DralvenKeypadBusTest, ACallMissedAbroadIsCalledBackWithItsCountrysCode) {
  // A call out first brings telephonyd onto the network.
  ASSERT_TRUE(dialledAfterTheProgram("2015550130"));
  ASSERT_EQ(ctl("country fr").rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("missed-burst 0123456789").rfind("ok", 0), 0u);
  const auto rows = [&] {
    return run("sqlite3 '" + root + platform::telephony::kCHCallHistoryPath +
               "' \"SELECT caller_id, status, iso_country_code FROM calls WHERE originated = 0\" 2>&1");
  };
  ASSERT_TRUE(waitFor([&] { return rows() == "0123456789|2|FR\n"; }, 60)) << rows() << ctl("status");
  ASSERT_EQ(ctl("country us").rfind("ok", 0), 0u);
  auto back = dralven::testing::runDralvenScript(root, "url dralven-recents:\nrow id:recents.row.0\nawaitcall 60\n", "", "abroad");
  ASSERT_TRUE(WIFEXITED(back.status) && WEXITSTATUS(back.status) == 0) << back.out;
  EXPECT_NE(back.out.find("recents: called back placed"), std::string::npos) << back.out;
  ASSERT_TRUE(waitFor([&] { return ctl("status").find("dial +33123456789") != std::string::npos; }, 60)) << ctl("status");
  EXPECT_EQ(ctl("status").find("dial 0123456789"), std::string::npos);
}

// The contacts tab's banner shows the SIM's number, and a new number telephonyd tells of
// once it was shown.
TEST_F(DralvenKeypadBusTest, TheContactsBannerFollowsANewNumberOfTheSIM) {
  const std::string go = root + "/number-changed";
  std::string out;
  std::thread app([&] {
    out = dralven::testing::runDralvenScript(
              root, "tab Contacts\nawaitfile " + go + " 120\nawait \"text:My Number (201) 555-0142\" 30\n", "LOG_FILE=1 LOG_LEVEL=debug", "banner")
              .out;
  });
  // Once the first number was shown, the SIM gets another.
  const bool fetched = waitFor([&] {
    return run("cat '" + root + "/var/log/Dralven.log' 2>/dev/null").find("Contacts Phone Number: fetched") != std::string::npos;
  }, 60);
  EXPECT_TRUE(fetched);
  EXPECT_EQ(ctl("number 2015550142").rfind("ok", 0), 0u);
  std::ofstream(go) << "go";
  app.join();
  EXPECT_NE(out.find("await text:My Number (201) 555-0142 30 -> ok"), std::string::npos)
      << out;
}

// The contacts banner goes when telephonyd tells that the SIM was taken out (the number goes
// with it), and comes back with the number of the SIM put in next.
TEST_F(DralvenKeypadBusTest, TheContactsBannerGoesWithTheSIMAndComesBackWithTheNextOne) {
  platform::ui::testing::AppDriver d;
  auto& tabs = launchDralven(d);
  auto banner = [&] { return tabs.contacts()->contactListViewController()->bannerText(); };
  ASSERT_TRUE(until(d, [&] { return banner() == "My Number +1 555-010-0199"; })) << banner();
  ASSERT_EQ(ctl("sim absent").rfind("ok", 0), 0u);
  EXPECT_TRUE(until(d, [&] { return banner().empty(); })) << banner();
  // The next SIM is of another line.
  ASSERT_EQ(ctl("number +15550100177").rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("sim inserted").rfind("ok", 0), 0u);
  EXPECT_TRUE(until(d, [&] { return banner() == "My Number +1 555-010-0177"; })) << banner();
}

// A number typed without its area code is named from the contacts by the area of the
// phone's own number; a SIM put in drops that area, so that the next SIM's line names the
// same digits after its own area.
TEST_F(DralvenKeypadBusTest, AnAreaLessNumberIsNamedByTheOwnNumbersAreaAndANewSIMsAreaAfterIt) {
  dralven::testing::addContact("Wren", "Halloway", "(415) 555-0123");
  ASSERT_EQ(ctl("number +14155550142").rfind("ok", 0), 0u);
  platform::ui::testing::AppDriver d;
  auto& tabs = launchDralven(d);
  auto keypad = tabs.keypad();
  ASSERT_TRUE(keypad);
  ASSERT_TRUE(d.selectTab(keypad->tabBarItem().title()));
  const auto type = [&](const std::string& digits) {
    while (!keypad->text().empty()) keypad->deleteLastDigit();
    for (char k : digits) ASSERT_TRUE(d.tap(std::string("id:key.") + k));
  };
  type("5550123");
  EXPECT_TRUE(until(d, [&] { return keypad->shownName() == "Wren Halloway mobile"; })) << keypad->shownName();
  EXPECT_EQ(keypad->phoneNumberPrefixHint(), std::optional<std::string>("+1415"));
  // The SIM's line moves to another area; the keypad learns of it with the next SIM put in.
  ASSERT_EQ(ctl("number +12015550142").rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("sim absent").rfind("ok", 0), 0u);
  ASSERT_EQ(ctl("sim inserted").rfind("ok", 0), 0u);
  // The SIM put in drops the area kept; the new line's is asked as its number is told.
  ASSERT_TRUE(until(d, [&] { return keypad->phoneNumberPrefixHint() == std::optional<std::string>("+1201"); }))
      << keypad->phoneNumberPrefixHint().value_or("(none)");
  type("5550123");
  EXPECT_TRUE(until(d, [&] { return keypad->shownName() == "Tamsin Orrel mobile"; })) << keypad->shownName();
}

// The history on a small file system of its own (a tmpfs; mounting one needs root), full as
// a call from the keypad ends: the call is kept by telephonyd, and once there is room again
// it is in the history once and recents lists it.
TEST_F(DralvenKeypadBusTest, ACallEndedOnAFullDiskIsListedOnceThereIsRoomAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small file system of its own needs root";
  daemon.stop();
  ASSERT_EQ(ctl("end-after 0.2").rfind("ok", 0), 0u);
  const std::filesystem::path history = root + platform::telephony::kCHCallHistoryPath;
  std::filesystem::create_directories(history.parent_path());
  ASSERT_EQ(::mount("tmpfs", history.parent_path().c_str(), "tmpfs", 0, "size=1m,mode=0700"), 0) << std::strerror(errno);
  struct Unmount {
    std::string folder;
    ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
  } unmount{history.parent_path().string()};
  ::setenv("LOG_FILE", "1", 1);
  const bool started = daemon.start({TELEPHONYD_PATH});
  ::unsetenv("LOG_FILE");
  ASSERT_TRUE(started);
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(history); }, 30));
  const auto filler = history.parent_path() / "filler";
  {
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    ASSERT_TRUE(f);
    for (const std::size_t block : {std::size_t{4096}, std::size_t{1}}) {
      const std::string bytes(block, 'f');
      while (std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0) {
      }
      std::clearerr(f);
    }
    std::fclose(f);
  }
  auto full = dralven::testing::runDralvenScript(root, keys("2015550123") + "tap id:call\nawaitcall 60\n", "", "full");
  ASSERT_TRUE(WIFEXITED(full.status) && WEXITSTATUS(full.status) == 0) << full.out;
  ASSERT_TRUE(waitFor([&] { return ctl("status").find("end ") != std::string::npos; }, 60)) << ctl("status");
  // Ended, kept in progress, not in the history.
  const std::string kept = root + platform::telephony::kTUCallsInProgressPath;
  ASSERT_TRUE(waitFor([&] { return run("cat '" + root + "/var/log/telephonyd.log'").find("is kept until the history takes it") != std::string::npos; }, 60))
      << run("cat '" + root + "/var/log/telephonyd.log'");
  EXPECT_TRUE(platform::files::fileExists(kept));
  EXPECT_EQ(historyRows().find('|'), std::string::npos) << historyRows();
  std::filesystem::remove(filler);
  ASSERT_TRUE(waitFor([&] { return historyRows() == "2015550123|1|1\n"; }, 90)) << historyRows();
  ASSERT_TRUE(waitFor([&] { return !platform::files::fileExists(kept); }, 30));
  auto listed = dralven::testing::runDralvenScript(root, "url dralven-recents:\n", "", "listed");
  ASSERT_TRUE(WIFEXITED(listed.status) && WEXITSTATUS(listed.status) == 0) << listed.out;
  EXPECT_NE(listed.out.find("recents: 1 rows (all)"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Tamsin Orrel"), std::string::npos) << listed.out;
  daemon.stop();
}
