/*
 * Checks the parser of control lines and the client that waits for an answer on the control
 * socket. Each parser test pairs lines that must parse, with the fields they must yield, with
 * lines that must be refused, so that a typing error is reported and not half understood. The
 * parser tests share no state. The socket test at the end runs a real server on a queue and a
 * waiter on another thread, and counts the questions asked.
 */
#include "tools/wrist-sim/control/ControlCommand.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/dispatch/Queue.h"
#include "platform/testing/ChildProcess.h"
#include "tools/wrist-sim/control/ControlSocket.h"

namespace wristsim {
namespace {

using Verb = ControlCommand::Verb;

TEST(ControlCommandTest, ParsesEveryVerbWithItsArguments) {
  // Every row gives all the fields, so the defaults are checked too: a line that says nothing of
  // them yields no service, 0 seconds, status 1 and on.
  struct Case {
    const char* line;
    Verb verb;
    std::string service;
    double seconds;
    std::int64_t status;
    bool on;
  };
  // No service, "all" and "*" all yield the empty string, which stands for every service. Extra
  // blanks and a trailing carriage return do not matter.
  const Case cases[] = {
      {"drop", Verb::Drop, "", 0, 1, true},
      {"drop com.a", Verb::Drop, "com.a", 0, 1, true},
      {"  drop   all ", Verb::Drop, "", 0, 1, true},
      {"drop *", Verb::Drop, "", 0, 1, true},
      {"delay 2.5", Verb::Delay, "", 2.5, 1, true},
      {"delay 0 com.a", Verb::Delay, "com.a", 0, 1, true},
      {"refuse", Verb::Refuse, "", 0, 1, true},
      {"refuse com.a 8", Verb::Refuse, "com.a", 0, 8, true},
      {"refuse all -3", Verb::Refuse, "", 0, -3, true},
      {"accept", Verb::Accept, "", 0, 1, true},
      {"accept com.a", Verb::Accept, "com.a", 0, 1, true},
      {"disconnect", Verb::Disconnect, "", 0, 1, true},
      {"connect", Verb::Connect, "", 0, 1, true},
      {"advertise off", Verb::Advertise, "", 0, 1, false},
      {"advertise on", Verb::Advertise, "", 0, 1, true},
      {"status\r", Verb::Status, "", 0, 1, true},
      {"quit", Verb::Quit, "", 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto parsed = parseControlCommand(c.line);
    // An assertion and not an expectation, because the lines below read the parsed value, which a
    // failed parse does not have.
    ASSERT_TRUE(parsed.ok()) << parsed.error().description();
    EXPECT_EQ(parsed->verb, c.verb);
    EXPECT_EQ(parsed->service, c.service);
    EXPECT_DOUBLE_EQ(parsed->seconds, c.seconds);
    EXPECT_EQ(parsed->status, c.status);
    EXPECT_EQ(parsed->on, c.on);
  }
}

// Verbs are case-sensitive, so "DROP" is unknown. "nan" and "inf" are here because common number
// parsers accept them, though neither is a usable delay. "refuse com.a 0" fails while -3 passed
// above, so only zero is shut out, not negative codes. Words left over at the end are refused as
// well.
TEST(ControlCommandTest, RefusesMalformedCommands) {
  const char* bad[] = {
      "",          "   ",           "explode",        "DROP",          "delay",          "delay soon",
      "delay -1",  "delay nan",     "delay inf",      "delay 1x",      "refuse com.a 0", "refuse com.a x",
      "advertise", "advertise yes", "drop com.a com.b", "status now",  "delay 1 com.a extra", "quit 1",
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    auto parsed = parseControlCommand(line);
    ASSERT_FALSE(parsed.ok());
    // A refusal has to carry a text that can be shown to whoever typed the line.
    EXPECT_FALSE(parsed.error().localizedDescription().empty());
  }
}

TEST(ControlCommandTest, ParsesTheRegistryCommands) {
  using ::registry::protocol::ZRPropertyNumber;
  using ::registry::protocol::ZRPropertyValue;
  struct Case {
    const char* line;
    std::string key;
    ZRPropertyValue value;
  };
  // The prefix picks the type, and a value without one is a string. Blanks around a value are
  // dropped and those inside it kept. "string:" lets a text begin like another type:
  // "string:int:9" is the string "int:9", not the number 9.
  const Case properties[] = {
      {"set-property name  Kai's watch  ", "name", ZRPropertyValue("Kai's watch")},
      {"set-property v int:-9", "v", ZRPropertyValue(ZRPropertyNumber::int64(-9))},
      {"set-property b bool:false", "b", ZRPropertyValue(ZRPropertyNumber::boolean(false))},
      {"set-property s string:int:9", "s", ZRPropertyValue("int:9")},
      {"set-property capabilities uuids:46526F47-0B4B-41FF-A959-AC358550958C,00000000-0000-4000-8000-000000000001",
       "capabilities",
       ZRPropertyValue::array({ZRPropertyValue(*platform::Uuid::parse("46526F47-0B4B-41FF-A959-AC358550958C")),
                               ZRPropertyValue(*platform::Uuid::parse("00000000-0000-4000-8000-000000000001"))})},
  };
  for (const auto& c : properties) {
    SCOPED_TRACE(c.line);
    auto parsed = parseControlCommand(c.line);
    ASSERT_TRUE(parsed.ok()) << parsed.error().description();
    EXPECT_EQ(parsed->verb, Verb::SetProperty);
    EXPECT_EQ(parsed->key, c.key);
    EXPECT_EQ(parsed->value, c.value);
  }

  // All the options on one line. The reason takes the rest of the line, double blanks included, so
  // nothing can follow it. The code 4294967295 is the largest of 32 bits and comes out as -1 when
  // the same bits are read as signed.
  auto unpair = parseControlCommand("will-unpair brick preserve-esim code 4294967295 name TW-1 reason  no  space left");
  ASSERT_TRUE(unpair.ok()) << unpair.error().description();
  WillUnpairOptions expected;
  expected.brick = expected.preserveESim = true;
  expected.failureCode = -1;  // the low 32 bits
  expected.advertisedName = "TW-1";
  expected.abortReason = "no  space left";
  EXPECT_EQ(unpair->unpair, expected);
  // Without options the result equals a default-made value, so no option is switched on unasked.
  EXPECT_EQ(parseControlCommand("will-unpair")->unpair, WillUnpairOptions{});

  auto answer = parseControlCommand("answer wrong-type com.a");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->answer.action, AnswerRule::Action::WrongType);
  EXPECT_EQ(answer->service, "com.a");
  // "all" becomes the empty service here too, as with drop and refuse.
  EXPECT_EQ(parseControlCommand("answer silent all")->service, "");

  // A missing status means 0 for this verb, not the 1 that the verbs of the first test leave.
  EXPECT_EQ(parseControlCommand("migration-complete")->status, 0);
  EXPECT_EQ(parseControlCommand("migration-complete 7")->status, 7);
  // The largest value of 16 bits; 65536 and -1 are among the refused lines of the next test.
  EXPECT_EQ(parseControlCommand("pairing-mode 65535")->status, 65535);
  EXPECT_EQ(parseControlCommand("properties phone")->side, ControlCommand::Side::Phone);
  EXPECT_EQ(parseControlCommand("properties")->side, ControlCommand::Side::Own);
  EXPECT_EQ(parseControlCommand("push-properties")->verb, Verb::PushProperties);
  EXPECT_EQ(parseControlCommand("request-properties")->verb, Verb::RequestProperties);
  EXPECT_EQ(parseControlCommand("unpair-requests")->verb, Verb::UnpairRequests);
}

TEST(ControlCommandTest, RefusesMalformedRegistryCommands) {
  // Several lines lie just past a limit: 4294967296 is one more than 32 bits hold, and 65536 one
  // more than 16. A prefix with nothing after it fails for int and uuids, so an empty list of
  // identifiers cannot be set this way.
  const char* bad[] = {
      "answer",           "answer loud",         "answer garbage a b",  "set-property",
      "set-property k",   "set-property k int:", "set-property k int:1.5", "set-property k bool:yes", "set-property k uuids:", "set-property k uuids:x",
      "will-unpair code", "will-unpair code 4294967296", "will-unpair name", "will-unpair reason",
      "will-unpair soon", "migration-complete x", "migration-complete 1 2", "pairing-mode",
      "pairing-mode 65536", "pairing-mode -1",  "properties all",      "push-properties now",
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parseControlCommand(line).ok());
  }
}

TEST(ControlCommandTest, ParsesTheMigrationCommands) {
  auto setKey = parseControlCommand("set-key-error 4294967295");
  ASSERT_TRUE(setKey.ok()) << setKey.error().description();
  EXPECT_EQ(setKey->verb, Verb::SetKeyError);
  // The same reading as the code of will-unpair: 4294967295 fills all 32 bits and is -1 as a
  // signed number.
  EXPECT_EQ(setKey->status, -1);  // the low 32 bits
  auto migration = parseControlCommand("migration-error 7");
  ASSERT_TRUE(migration.ok());
  EXPECT_EQ(migration->verb, Verb::MigrationError);
  EXPECT_EQ(migration->status, 7);

  auto own = parseControlCommand("migrated-away");
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(own->verb, Verb::MigratedAway);
  // The bare command and --no-name must stay apart: here no name was given and the flag is off,
  // while --no-name turns the flag on.
  EXPECT_EQ(own->advertisedName, std::nullopt);
  EXPECT_FALSE(own->withoutName);
  // Like the reason of will-unpair, the name is the rest of the line: the outer blanks go and the
  // two inside stay.
  EXPECT_EQ(parseControlCommand("migrated-away  Kai's  watch ")->advertisedName, "Kai's  watch");
  EXPECT_TRUE(parseControlCommand("migrated-away --no-name")->withoutName);

  // A word after --no-name makes the line fail; it is not taken as part of a name.
  for (const char* line : {"set-key-error", "set-key-error x", "set-key-error 4294967296", "migration-error 1 2",
                           "migrated-away --no-name now"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parseControlCommand(line).ok());
  }
}

TEST(ControlCommandTest, ParsesThePairingCommands) {
  auto mode = parseControlCommand("pairing disconnect");
  ASSERT_TRUE(mode.ok()) << mode.error().description();
  EXPECT_EQ(mode->verb, Verb::Pairing);
  EXPECT_EQ(mode->pairingMode, "disconnect");
  auto key = parseControlCommand("oob-key 00ff7A");
  ASSERT_TRUE(key.ok()) << key.error().description();
  EXPECT_EQ(key->verb, Verb::OOBKey);
  // Two hex digits make a byte, in either case: 00, ff and 7A. A lone digit, as in "oob-key 0"
  // below, is refused.
  EXPECT_EQ(key->oobKey, (platform::Data{0x00, 0xFF, 0x7A}));
  // "none" parses well and leaves the value unset, unlike a missing argument, which is an error.
  EXPECT_EQ(parseControlCommand("oob-key none")->oobKey, std::nullopt);
  auto passkey = parseControlCommand("passkey 012345");
  ASSERT_TRUE(passkey.ok());
  EXPECT_EQ(passkey->verb, Verb::Passkey);
  // Read as decimal in spite of the leading zero. The refused 1000000 below is the first number
  // with seven digits.
  EXPECT_EQ(passkey->passkey, 12345);
  EXPECT_EQ(parseControlCommand("passkey none")->passkey, std::nullopt);
  EXPECT_EQ(parseControlCommand("radio-status")->verb, Verb::RadioStatus);
  auto garbage = parseControlCommand("garbage-write on");
  ASSERT_TRUE(garbage.ok());
  EXPECT_EQ(garbage->verb, Verb::GarbageWrite);
  EXPECT_TRUE(garbage->on);
  EXPECT_FALSE(parseControlCommand("garbage-write off")->on);

  // The file is the rest of the line, spaces inside it kept.
  auto pattern = parseControlCommand("show-pattern  /tmp/a watch/pattern.420f ");
  ASSERT_TRUE(pattern.ok()) << pattern.error().description();
  EXPECT_EQ(pattern->verb, Verb::ShowPattern);
  EXPECT_EQ(pattern->patternFile, "/tmp/a watch/pattern.420f");

  // Most verbs take an exact number of words, so both a missing argument and one too many fail.
  // "pairing maybe" and "garbage-write maybe" show that a mode outside the known words is no
  // default either.
  for (const char* line : {"show-pattern", "pairing", "pairing maybe", "pairing accept now", "oob-key", "oob-key 0", "oob-key zz",
                           "passkey", "passkey 1000000", "passkey -1", "passkey x", "radio-status now",
                           "garbage-write", "garbage-write maybe"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parseControlCommand(line).ok());
  }
}

TEST(ControlCommandTest, ParsesTheCentralAndReportCommands) {
  auto central = parseControlCommand("pair-phone Heron-v2 passcode sequential");
  ASSERT_TRUE(central.ok()) << central.error().description();
  EXPECT_EQ(central->verb, Verb::PairPhone);
  EXPECT_EQ(central->phoneName, "Heron-v2");
  // "passcode" is the counterpart of "oob": the line has to name one of them, and "pair-phone
  // Heron" alone is refused below.
  EXPECT_FALSE(central->outOfBand);
  EXPECT_TRUE(central->sequential);
  auto plain = parseControlCommand("pair-phone Heron oob");
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->outOfBand);
  // Both extras are off unless the line names them.
  EXPECT_FALSE(plain->sequential);
  EXPECT_FALSE(plain->garbage);
  // The two extras may come in either order, and garbage may stand alone.
  for (const char* line : {"pair-phone Heron oob garbage", "pair-phone Heron oob sequential garbage",
                           "pair-phone Heron oob garbage sequential"}) {
    SCOPED_TRACE(line);
    auto spoiled = parseControlCommand(line);
    ASSERT_TRUE(spoiled.ok()) << spoiled.error().description();
    EXPECT_TRUE(spoiled->garbage);
    // The expected flag is taken from the line itself, so one loop serves the lines with and
    // without the word.
    EXPECT_EQ(spoiled->sequential, std::string(line).find("sequential") != std::string::npos);
  }
  EXPECT_EQ(parseControlCommand("report-logs")->verb, Verb::ReportLogs);

  // An extra may be named once only, and two different orders cannot be combined: "garbage
  // garbage" and "sequential simultaneous" both fail.
  for (const char* line : {"pair-phone", "pair-phone Heron", "pair-phone Heron pin", "pair-phone Heron oob parallel",
                           "pair-phone Heron oob sequential now", "pair-phone Heron oob garbage garbage",
                           "pair-phone Heron oob sequential simultaneous", "pair-phone Heron oob sequential garbage now",
                           "report-logs now"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parseControlCommand(line).ok());
  }
}

TEST(ControlCommandTest, ParsesTheSetupCommands) {
  auto never = parseControlCommand("setup prepare never");
  ASSERT_TRUE(never.ok()) << never.error().description();
  EXPECT_EQ(never->verb, Verb::Setup);
  // The words after the verb are handed on as they stand. The delay in the next check stays the
  // text "2.5" and is not turned into seconds as for the delay verb.
  EXPECT_EQ(never->arguments, (std::vector<std::string>{"prepare", "never"}));
  EXPECT_EQ(parseControlCommand("setup prepare-delay 2.5")->arguments,
            (std::vector<std::string>{"prepare-delay", "2.5"}));
  EXPECT_EQ(parseControlCommand("setup-status")->verb, Verb::SetupStatus);
  auto holdings = parseControlCommand("holdings /tmp/wrist-holdings");
  ASSERT_TRUE(holdings.ok()) << holdings.error().description();
  EXPECT_EQ(holdings->verb, Verb::Holdings);
  // Takes exactly one word, so "holdings a b" is refused below, whereas show-pattern keeps the
  // blanks in its file name.
  EXPECT_EQ(holdings->arguments, (std::vector<std::string>{"/tmp/wrist-holdings"}));
  EXPECT_EQ(parseControlCommand("received")->verb, Verb::Received);
  // Plain "received" must leave the mark off, and only the word "mark" turns it on; any other word
  // is refused below.
  EXPECT_FALSE(parseControlCommand("received")->mark);
  EXPECT_TRUE(parseControlCommand("received mark")->mark);
  EXPECT_EQ(parseControlCommand("tally")->verb, Verb::Tally);
  for (const char* line : {"setup", "setup-status now", "holdings", "holdings a b", "received now", "received mark 2",
                           "tally now"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parseControlCommand(line).ok());
  }
}

// A wait for the device's state asks again until the answer matches, from a simulator that
// is not listening yet too, and ends with the last answer when the time is up.
TEST(ControlSocketTest, AnAwaitedAnswerIsAskedForUntilItHoldsTheText) {
  // The process id keeps test runs that go on at the same time from sharing a socket.
  const std::filesystem::path path = testing::TempDir() + "await-" + std::to_string(::getpid()) + ".sock";
  // A file left by an earlier run with the same process id would stand in the way of the new
  // socket.
  std::filesystem::remove(path);
  // Atomic because the handler runs on the server's queue while the test's own thread reads the
  // values.
  std::atomic<int> asked{0};
  std::atomic<bool> otherLine{false};
  auto handler = [&](const std::string& line) {
    if (line != "setup-status") otherLine = true;
    // The first three questions get shown=4, and the fourth and all later ones shown=9.
    return ++asked < 4 ? std::string("ok pages=1 shown=4 crown=none") : std::string("ok pages=2 shown=9 crown=none");
  };
  // Nobody listens for the first look: the waiter sleeps once it has failed (or has given
  // up, the fault).
  std::promise<pid_t> waiterId;
  // Runs on a thread of its own, since the wait has to be under way before the server exists. The
  // blanks around shown=9 are part of the text, so an answer with shown=90 would not match.
  auto waited = std::async(std::launch::async, [&] {
    waiterId.set_value(platform::testing::currentThreadId());
    return awaitControlAnswer(path, "setup-status", " shown=9 ", 20, 0.01);
  });
  // Without this pause the server could be listening before the first look, and the case of a
  // socket that is not there yet would go untested.
  platform::testing::waitUntilThreadSleeps(waiterId.get_future().get(), 0.1);
  auto server = ControlServer::listen(path, platform::dispatch::Queue::serial("test.control"), handler);
  ASSERT_TRUE(server.ok()) << server.error().description();
  auto answer = waited.get();
  ASSERT_TRUE(answer.ok()) << answer.error().description();
  EXPECT_EQ(*answer, "ok pages=2 shown=9 crown=none");
  // Three answers without the text and one with it; a fifth question would mean the waiter went on
  // after its match.
  EXPECT_EQ(asked.load(), 4) << "asked again after the answer held the text";
  EXPECT_FALSE(otherLine.load());

  // A steady clock, so that a change of the system time cannot falsify the measured wait.
  const auto started = std::chrono::steady_clock::now();
  auto never = awaitControlAnswer(path, "setup-status", " shown=12 ", 0.3, 0.01);
  ASSERT_FALSE(never.ok());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  // The error has to quote the last answer, so that a timeout shows which state the device was in.
  EXPECT_NE(never.error().description().find("\"ok pages=2 shown=9 crown=none\""), std::string::npos)
      << never.error().description();
  // The count stood at 4 before this wait, so more than 5 means at least two further questions.
  EXPECT_GT(asked.load(), 5) << "not asked again while waiting";
  // A pattern as grep -E takes it; one that does not read fails at once.
  auto matched = awaitControlAnswer(path, "setup-status", "^ok pages=[1-9] shown=(7|9) ", 5, 0.01);
  ASSERT_TRUE(matched.ok()) << matched.error().description();
  // The whole answer comes back, not only the part the pattern matched.
  EXPECT_EQ(*matched, "ok pages=2 shown=9 crown=none");
  const int before = asked.load();
  EXPECT_FALSE(awaitControlAnswer(path, "setup-status", "shown=[9", 5, 0.01).ok());
  // No question was sent for the unreadable pattern, so it failed before the socket was used and
  // not after the five seconds.
  EXPECT_EQ(asked.load(), before);
  server->reset();
}

}  // namespace
}  // namespace wristsim
