// carrier-sim: the carrier's network for telephonyd, on a loopback socket. It registers the
// phone (its SIM, number, voicemail number and carrier), answers the calls it dials, ends
// them, places incoming calls, keeps the SIM's PIN and records what it saw.
//
//   carrier-sim [--state DIR] [--configure]   serves; prints "ready address=HOST:PORT",
//                                            then serves until SIGTERM or SIGINT
//   carrier-sim ctl [--state DIR] VERB...     changes what the running network does, or
//                                            asks it ("status"); prints its answer
//
// ctl verbs:
//   answer after SECONDS       answers each dial after SECONDS (default 0.3)
//   busy | unanswered | failed | never   what the next dials get instead of an answer
//   normal                     answers again, and stops any garbage, lag or silence
//   end-after SECONDS          ends an answered call after SECONDS (0: the phone ends it)
//   incoming NUMBER [tty=1|2] [NAME...]   places an incoming call from NUMBER ("-" a
//                              withheld number), a TTY call (1 direct, 2 relay) when asked,
//                              with the caller's NAME as the network gives it
//   answered-elsewhere NUMBER  a call from NUMBER that rings, then is taken on another device
//   missed-burst NUMBER...     a call from each NUMBER in turn that rings and is given up
//   hangup                     ends every call in progress from the network's side
//   end NUMBER                 the party at NUMBER hangs up: ends that call only
//   calls                      the calls in progress: "NUMBER ringing|dialling|active|held
//                              [conference]" a line
//   garbage TEXT|long-caller|unknown-call|country   sends a line that is no protocol, an
//                              incoming call with a 10 KB caller id, the events of a call
//                              the phone never had, or a country that is no country code
//   lag SECONDS | silent       answers late, or not at all
//   leave-message SENDER SECONDS [TRANSCRIPT...]   leaves a voicemail message: a tone of
//                              SECONDS encoded as AMR-NB, with its transcript
//   incoming-video NUMBER [BYTES]   a video call of the video-call service from NUMBER;
//                              answered, it tells the phone BYTES of data used
//   leave-message-garbage      leaves a message whose audio is no AMR-NB
//   leave-message-blocked SENDER SECONDS   leaves a message from a number the user blocked
//   leave-message-scored SENDER SECONDS CONFIDENCE[,RATING] TRANSCRIPT...   a message whose
//                              transcript carries the server's confidence and a segment a
//                              word: "?word" a word heard poorly (0.1), any other 0.95; a
//                              word "+outside" is no text but a segment past its end
//   status                     what it saw, one event a line
//   mailbox                    the voicemail box: "ID read|unread inbox|trash|deleted" a line
//   greeting                   the mailbox's greeting: "default", or "custom BYTES SECONDS"
//   mailbox-needs-setup        the mailbox wants a password before it serves
//   password fails|silent|normal   what the next password changes get: refused, no answer
//   greeting-mode normal|fails|silent|missing   what the next greeting saves get (refused,
//                              no answer) and, missing, what a fetch gets: no greeting
//   mailbox-offline | mailbox-online   the voicemail server drops its link and refuses
//                              new ones, or takes them again
//   mailbox-usage PERCENT      how full the mailbox is (0-100), told on the server's link now
//                              and at each sync
//   carrier NAME               registers the phone again, with another carrier
//   number NUMBER              registers the phone again, with another number (another
//                              SIM's line: digits, a leading "+" allowed)
//   operator NAME              the phone is served by another operator (roaming), the
//                              carrier kept
//   country CC                 the network serving the phone is in the country CC (two
//                              letters), told now and after each registration; none is
//                              told until this is said
//   sms-ready yes|no           the network says whether SMS can be sent
//   setting-done smsc|NAME     the network took a setting: the SMS service centre's
//                              address, or another
//   voicemail-reset            the network resets the phone's voicemail database
//   carrier-bundle VERSION     the carrier's settings bundle changed
//   sim absent|inserted        the phone's SIM is taken out (the phone is registered on
//                              no network until one is back), or put in and registered
//   metrics VERB...            the modem's metric side (below)
//
// metrics verbs:
//   send ID HEX [PROFILE]      sends one metric report with that payload ("-" none)
//   scenario ID                sends the scenario's payload of metric ID now
//   garbage ID | truncated ID | big ID   a payload that is no record, the scenario's cut
//                              short, or 1 MiB of bytes
//   hostile KIND               a payload of a faulty modem (Modem.h's hostilePayload)
//   trigger KEY=VALUE...       a trigger event (values as integers)
//   fail COMMAND CODE          answers COMMAND (AddConfig, ClearConfig, QueryMetric) with
//                              CODE from now on (0: normally again)
//   lag SECONDS | silent | normal   the modem answers its commands late, not at all, or
//                              at once again
//   pause | play               stops and resumes the scenario
//
// The line protocol (one line each way, "\n"-terminated; platform/telephony/CarrierLine.h
// writes each verb once, with its sender, link and arguments):
//   phone: HELLO | DIAL ID NUMBER | END ID | DTMF ID DIGITS | SIMPIN CODE |
//          ANSWER ID | HOLD ID | RESUME ID | MERGE ID ID... | SPLIT ID (the call leaves the
//          conference and talks on alone, the other members held) | DECLINE ID TEXT (a ringing call
//          turned away with a text to its caller) | DIVERT ID (a ringing call sent to voicemail) |
//          BBCMD SEQ COMMAND KEY=VALUE... (platform/telephony/service/TDBaseband.h)
//   network: REGISTERED NUMBER VOICEMAIL CARRIER | ANSWERED ID | BUSY ID | FAILED ID |
//            NOANSWER ID | ENDED ID | INCOMING ID NUMBER|- [video=1] [tty=1|2] [NAME...] |
//            ELSEWHERE ID | DATAUSAGE ID BYTES (a video call's data) |
//            SIMPIN ok|refused | MWI COUNT (the message-waiting indicator: unread messages) |
//            OPERATOR NAME | COUNTRY CC | SMSREADY 0|1 | SETTINGOK smsc|NAME | VMRESET | BUNDLE VERSION |
//            BBRESULT SEQ CODE MESSAGE | BBMETRIC ID PROFILE PAYLOAD | BBTRIGGER KEY=VALUE...
// The voicemail server's link (the phone's voicemail service opens it with "VMHELLO"):
//   phone: VMHELLO | VMFLAGS ID FLAGS (a message's read 1, deleted 2 and trash 4 flags) |
//          GREETING AUDIO (base64 AMR-NB, "-" the default greeting) | VMGETGREETING |
//          VMPASSWORD DIGITS
//   server: MAILBOX setup|ready, then each message it holds as VOICEMAIL, then VMSYNCED |
//           VOICEMAIL ID SENDER FLAGS TRANSCRIPT AUDIO [CONFIDENCE] (TRANSCRIPT and AUDIO
//           base64, "-" none; CONFIDENCE "C,RATING;LOC,LEN,C,RATING;..." UTF-16 segments) |
//           GREETING ok|refused | GREETINGIS AUDIO|-|missing | VMPASSWORD ok|refused |
//           USAGE PERCENT (how full the mailbox is, once set; before VMSYNCED at a sync)
// A message left is held by the server: it goes to the voicemail server's link when one is
// open, and the phone's link gets "MWI COUNT", which has the phone's voicemail service sync.
// The mailbox's lines on the phone's link are no protocol (recorded as such).
// While a metric configuration is installed the modem plays its scenario (Modem.h), one
// round a second, and it answers the SIM-files query (trigger identifier 0x7F0013) with
// the SIM's elementary files.
// With --configure it points this device root's telephony at itself (the device setting
// "NetworkAddress" of "com.orvek.Telephony") and names its modem's chipset (the device
// property "BasebandChipset", "vok-sim-1"). The state folder (by default
// <device root>/var/carrier-sim) holds the address file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/RunClock.h"
#include "platform/base/UserDefaults.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/telephony/CarrierLine.h"
#include "platform/telephony/VMAudio.h"
#include "tools/carrier-sim/Modem.h"

namespace {

namespace fs = std::filesystem;
using Line = platform::telephony::carrier::CarrierLine;
using platform::telephony::carrier::compose;

constexpr const char* kPhoneNumber = "+15550100199";
constexpr const char* kVoicemailNumber = "+15550100123";
constexpr const char* kCarrier = "Orlen Mobile";

struct Network {
  std::mutex lock;
  std::condition_variable changed;
  int phone = -1;  // the phone's connection
  std::string mode = "answer";
  double answerAfter = 0.3;
  double endAfter = 1.0;
  double lag = 0;
  bool silent = false;
  std::string pin = "1234";
  bool simInserted = true;
  std::string country;  // the serving network's country, once a test named one
  std::map<std::string, std::string> calls;  // id -> number, in progress
  std::map<std::string, std::string> states;  // id -> ringing, dialling, active or held
  std::set<std::string> conference;           // the ids merged into the one conference
  std::set<std::string> ended;
  std::map<std::string, std::string> videoBytes;  // a video call's data usage, told once answered
  std::vector<std::string> events;
  // The last call or message identifier given: kept in the state folder, since the phone
  // remembers the mailbox's messages by it and a carrier never gives one twice, also not
  // after carrier-sim starts again on the same device.
  int incoming = 0;
  fs::path identifierFile;
  std::map<std::string, long long> mailbox;  // message id -> its flags, as the phone told them
  std::string greeting;                      // the user's greeting (AMR-NB), empty: the default
  bool mailboxNeedsSetup = false;
  std::string passwordMode = "normal";
  // The voicemail server's side: its link, the messages it holds as it sent them.
  int mailboxLink = -1;
  bool mailboxOffline = false;
  int mailboxUsage = -1;  // percent, -1 never said
  std::string greetingMode = "normal";
  struct Held {
    std::string sender, transcript, audio;  // the last two in base64
    std::string details;                    // the transcript's confidence field, or empty
  };
  std::map<std::string, Held> held;
  std::string carrier = kCarrier;
  std::string number = kPhoneNumber;  // the SIM's line
  std::atomic<bool> stopping{false};
  // The modem's metric side.
  std::string configuration;  // the installed configuration's bytes
  bool configured = false;
  bool paused = false;
  int round = 0;
  std::map<std::string, long long> commandFailures;
  double modemLag = 0;
  bool modemSilent = false;
};

// The network ends on a signal while its connections' and timers' threads, detached, may
// still run and touch it: it is never destroyed, so they never write into freed memory as
// the process exits.
Network& net = *new Network;

// Under net.lock.
std::string nextIdentifier(const char* prefix) {
  ++net.incoming;
  if (!net.identifierFile.empty()) {
    const std::string text = std::to_string(net.incoming) + "\n";
    (void)platform::files::writeAtomically(net.identifierFile, platform::Data(text.begin(), text.end()),
                                           platform::files::DataProtection::None);
  }
  return prefix + std::to_string(net.incoming);
}

void record(const std::string& event) {
  std::lock_guard guard(net.lock);
  net.events.push_back(event);
}

// The voicemail server's link answers on the link it was asked on.
thread_local int replyLink = -1;

void sendToPhone(const std::string& line) {
  double lag;
  int fd;
  {
    std::lock_guard guard(net.lock);
    if (net.silent) return;
    lag = net.lag;
    fd = replyLink >= 0 ? replyLink : net.phone;
  }
  if (fd < 0) return;
  if (lag > 0) std::this_thread::sleep_for(std::chrono::duration<double>(lag));
  const std::string out = line + "\n";
  (void)!::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
}

// The network ends a call it answered, unless the phone ended it first.
void endLater(const std::string& id, double after) {
  std::thread([id, after] {
    std::this_thread::sleep_for(std::chrono::duration<double>(after));
    {
      std::lock_guard guard(net.lock);
      if (!net.calls.count(id)) return;
      net.calls.erase(id);
      net.states.erase(id);
      net.conference.erase(id);
      net.ended.insert(id);
      net.events.push_back("end " + id.substr(0, 8) + " by the network");
    }
    sendToPhone(compose(Line::kEnded, {id}));
  }).detach();
}

void dial(const std::string& id, const std::string& number) {
  std::string mode;
  double after, endAfter;
  {
    std::lock_guard guard(net.lock);
    mode = net.mode;
    after = net.answerAfter;
    endAfter = net.endAfter;
    net.calls[id] = number;
    net.states[id] = "dialling";
  }
  const std::string outcome = mode == "answer" ? "answered" : mode == "unanswered" ? "not answered" : mode;
  record("dial " + number + " -> " + outcome);
  if (mode == "never") return;
  std::thread([id, mode, after, endAfter] {
    std::this_thread::sleep_for(std::chrono::duration<double>(after));
    {
      std::lock_guard guard(net.lock);
      if (!net.calls.count(id)) return;
      if (mode != "answer") {
        net.calls.erase(id);
        net.states.erase(id);
        net.ended.insert(id);
      }
    }
    if (mode == "answer") {
      {
        std::lock_guard guard(net.lock);
        net.states[id] = "active";
      }
      sendToPhone(compose(Line::kAnswered, {id}));
      if (endAfter > 0) endLater(id, endAfter);
    } else {
      sendToPhone(compose(mode == "busy" ? Line::kBusy : mode == "failed" ? Line::kFailed : Line::kNoAnswer, {id}));
    }
  }).detach();
}

// ---- The modem's metric side ----------------------------------------------------------------

std::string hexOf(std::int64_t id) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<long long>(id));
  return text;
}

// The modem stamps what it measures with the time it measured it, on the run's clock when
// there is one.
std::uint64_t modemClock() { return static_cast<std::uint64_t>(std::llround(platform::runClockNow() * 1000)); }

void sendMetric(std::int64_t id, const std::string& bytes, long long profile = 0) {
  const std::string encoded = bytes.empty() ? "-" : platform::telephony::VMBase64Encode(platform::Data(bytes.begin(), bytes.end()));
  sendToPhone(compose(Line::kBasebandMetric, {std::to_string(id), std::to_string(profile), encoded}));
}

// Held while a round is sent, so that "pause" answers only once no round is on its way.
std::mutex& roundSending = *new std::mutex;

// The scenario: while a configuration is installed and not paused, one round a second.
void playScenario() {
  std::thread([] {
    while (!net.stopping) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      std::lock_guard sending(roundSending);
      int round;
      {
        std::lock_guard guard(net.lock);
        if (!net.configured || net.paused || net.phone < 0) continue;
        round = net.round++;
      }
      for (const auto& p : carriersim::scenarioRound(round, modemClock())) sendMetric(p.metricID, p.bytes);
    }
  }).detach();
}

std::map<std::string, std::string> fields(const std::vector<std::string>& words, std::size_t from) {
  std::map<std::string, std::string> out;
  for (std::size_t i = from; i < words.size(); ++i) {
    const auto eq = words[i].find('=');
    if (eq != std::string::npos) out[words[i].substr(0, eq)] = words[i].substr(eq + 1);
  }
  return out;
}

long long integerField(const std::map<std::string, std::string>& f, const std::string& key) {
  auto found = f.find(key);
  if (found == f.end() || found->second.rfind("i:", 0) != 0) return 0;
  try {
    return std::stoll(found->second.substr(2));
  } catch (...) {
    return 0;
  }
}

void modemCommand(const std::vector<std::string>& words) {
  if (words.size() < 3) return record("a baseband command that does not read");
  const std::string seq = words[1], command = words[2];
  const auto f = fields(words, 3);
  long long failure = 0;
  double lag;
  bool silent;
  std::string seen;
  int round;
  {
    std::lock_guard guard(net.lock);
    if (auto found = net.commandFailures.find(command); found != net.commandFailures.end()) failure = found->second;
    lag = net.modemLag;
    silent = net.modemSilent;
    round = net.round;
    if (command == "ClearConfig") {
      seen = "baseband: clear configuration (app " + std::to_string(integerField(f, "kKeyAppID")) + ")";
      if (!failure) {
        net.configured = false;
        net.configuration.clear();
      }
    } else if (command == "AddConfig") {
      std::string bytes;
      if (auto p = f.find("kKeyPayload"); p != f.end() && p->second.rfind("b:", 0) == 0) {
        auto decoded = platform::telephony::VMBase64Decode(p->second.substr(2));
        if (decoded.ok()) bytes.assign(decoded->begin(), decoded->end());
      }
      seen = "baseband: add configuration (app " + std::to_string(integerField(f, "kKeyAppID")) + ", " +
             std::to_string(bytes.size()) + " bytes, payload type " + std::to_string(integerField(f, "kKeyPayloadType")) + ")";
      if (!failure) {
        // One configuration at a time: a new one replaces what was held.
        net.configuration = bytes;
        net.configured = true;
      }
    } else if (command == "QueryMetric") {
      seen = "baseband: query metric (" + std::to_string(integerField(f, "kKeyTriggerRef")) + ", " +
             std::to_string(integerField(f, "kKeyTriggerType")) + ", " + hexOf(integerField(f, "kKeyTriggerID")) + ", " +
             std::to_string(integerField(f, "kKeyProfileID")) + ", " + std::to_string(integerField(f, "kKeyMetricID")) + ")";
    } else {
      seen = "baseband: an unknown command";
    }
    if (failure) seen += " -> refused with " + std::to_string(failure);
    else if (silent) seen += " -> not answered";
    net.events.push_back(seen);
  }
  if (silent) return;
  std::thread([seq, command, failure, lag, f, round] {
    if (lag > 0) std::this_thread::sleep_for(std::chrono::duration<double>(lag));
    sendToPhone("BBRESULT " + seq + " " + std::to_string(failure) + (failure ? " refused by the modem" : " OK"));
    if (!failure && command == "QueryMetric" && integerField(f, "kKeyTriggerID") == 0x7F0013) {
      const auto files = carriersim::simFiles(round, modemClock());
      sendMetric(files.metricID, files.bytes);
    }
  }).detach();
}

std::string metricsControl(const std::vector<std::string>& args, std::unique_lock<std::mutex>& guard) {
  const std::string verb = args.size() > 1 ? args[1] : "";
  auto id = [&](std::size_t i) -> std::int64_t {
    try {
      return i < args.size() ? std::stoll(args[i], nullptr, 0) : 0;
    } catch (...) {
      return 0;
    }
  };
  if (verb == "fail" && args.size() >= 4) {
    long long code = 0;
    try {
      code = std::stoll(args[3]);
    } catch (...) {
    }
    if (code) net.commandFailures[args[2]] = code;
    else net.commandFailures.erase(args[2]);
    return "ok " + args[2] + (code ? " refused with " + std::to_string(code) : " answered");
  }
  if (verb == "lag") {
    try {
      net.modemLag = args.size() > 2 ? std::stod(args[2]) : 1.0;
    } catch (...) {
      net.modemLag = 1.0;
    }
    return "ok";
  }
  if (verb == "silent") {
    net.modemSilent = true;
    return "ok silent";
  }
  if (verb == "normal") {
    net.modemLag = 0;
    net.modemSilent = false;
    net.commandFailures.clear();
    return "ok normal";
  }
  if (verb == "pause" || verb == "play") {
    net.paused = verb == "pause";
    guard.unlock();
    // What follows a pause comes after the round in progress, never inside it.
    std::lock_guard sending(roundSending);
    return "ok " + verb;
  }
  guard.unlock();
  if (verb == "send" && args.size() >= 4) {
    std::string bytes;
    if (args[3] != "-") {
      for (std::size_t i = 0; i + 1 < args[3].size(); i += 2) {
        try {
          bytes += static_cast<char>(std::stoi(args[3].substr(i, 2), nullptr, 16));
        } catch (...) {
          return "error the payload is no hex";
        }
      }
    }
    sendMetric(id(2), bytes, id(4));
    record("baseband: sent metric " + hexOf(id(2)) + " (" + std::to_string(bytes.size()) + " bytes)");
    return "ok";
  }
  if ((verb == "scenario" || verb == "truncated") && args.size() >= 3) {
    std::string bytes = carriersim::scenarioPayload(id(2), modemClock());
    if (bytes.empty()) return "error no scenario payload for " + hexOf(id(2));
    if (verb == "truncated") bytes.resize(bytes.size() - 1);
    sendMetric(id(2), bytes);
    record("baseband: sent " + std::string(verb == "truncated" ? "a truncated" : "the scenario's") + " metric " + hexOf(id(2)));
    return "ok";
  }
  if (verb == "garbage" && args.size() >= 3) {
    sendMetric(id(2), std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x0A\x7F\x01", 14));
    record("baseband: sent garbage as metric " + hexOf(id(2)));
    return "ok";
  }
  if (verb == "hostile" && args.size() >= 3) {
    const auto p = carriersim::hostilePayload(args[2], modemClock());
    if (!p) return "error no hostile payload " + args[2];
    sendMetric(p->metricID, p->bytes);
    record("baseband: sent the hostile " + args[2] + " as metric " + hexOf(p->metricID));
    return "ok";
  }
  if (verb == "big" && args.size() >= 3) {
    sendMetric(id(2), std::string(1 << 20, static_cast<char>(0xFF)));
    record("baseband: sent 1 MiB as metric " + hexOf(id(2)));
    return "ok";
  }
  if (verb == "trigger") {
    std::string line = "BBTRIGGER";
    for (std::size_t i = 2; i < args.size(); ++i) {
      const auto eq = args[i].find('=');
      if (eq == std::string::npos) return "error a trigger's values are KEY=VALUE";
      line += " " + args[i].substr(0, eq) + "=i:" + args[i].substr(eq + 1);
    }
    sendToPhone(line);
    record("baseband: sent a trigger event");
    return "ok";
  }
  return "error unknown metrics verb " + verb;
}

using Args = std::vector<std::string>;

// A line of the phone this end does not take: recorded, verb and reason, and otherwise left.
void phoneLineDropped(const std::string& line, const std::string& why) {
  std::string verb = line.substr(0, line.find(' '));
  if (verb.size() > 16) verb = verb.substr(0, 16) + "...";
  for (char& c : verb)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  record("a line from the phone that does not read (" + verb + ": " + why + ")");
}

// The phone's call link: telephonyd's verbs. A mailbox line here is the voicemail server's
// business, not the network's: only its own link changes the mailbox.
const platform::telephony::carrier::Binding& callLink() {
  using platform::telephony::carrier::Binding;
  using platform::telephony::carrier::From;
  using platform::telephony::carrier::Link;
  // Never destroyed, as the network is not: a connection's thread may still dispatch a line.
  static const Binding& binding = *new Binding([] {
    Binding b(From::Phone, Link::Call, [](const std::string& line, const std::string& why) {
      const std::string verb = line.substr(0, line.find(' '));
      for (const auto& v : Line::kVerbs)
        if (v.from == From::Phone && v.link == Link::Mailbox && verb == v.name)
          return record("mailbox: a mailbox line on the phone's call link, ignored");
      phoneLineDropped(line, why);
    });
    b.on(Line::kBasebandCommand, [](const Args& a) {
      Args words{Line::kBasebandCommand.name};
      words.insert(words.end(), a.begin(), a.end());
      modemCommand(words);
    });
    b.on(Line::kHello, [](const Args&) {
      std::string carrier, number, country;
      bool sim = true;
      {
        std::lock_guard guard(net.lock);
        carrier = net.carrier;
        number = net.number;
        sim = net.simInserted;
        country = net.country;
      }
      if (!sim) {
        record("the phone has no SIM: not registered");
        return sendToPhone(compose(Line::kSIMStatus, {"absent"}));
      }
      record("registered the phone (SIM, " + number + ", " + carrier + ")");
      sendToPhone(compose(Line::kRegistered, {number, kVoicemailNumber, carrier}));
      if (!country.empty()) sendToPhone(compose(Line::kCountry, {country}));
    });
    b.on(Line::kDial, [](const Args& a) { dial(a[0], a[1]); });
    b.on(Line::kEnd, [](const Args& a) {
      const std::string& id = a[0];
      std::lock_guard guard(net.lock);
      if (net.calls.erase(id)) {
        net.states.erase(id);
        net.conference.erase(id);
        net.ended.insert(id);
        net.events.push_back("end " + id.substr(0, 8) + " by the phone");
      } else if (net.ended.count(id)) {
        net.events.push_back("end " + id.substr(0, 8) + " again, for a call already ended");
      } else {
        net.events.push_back("end of an unknown call");
      }
    });
    auto answerHoldResume = [](const char* verb) {
      return [verb = std::string(verb)](const Args& a) {
        const std::string& id = a[0];
        // A video call, once answered, tells the data it uses.
        std::string usage;
        {
          std::lock_guard guard(net.lock);
          if (verb == "ANSWER" && net.states[id] == "ringing")
            if (auto bytes = net.videoBytes.find(id); bytes != net.videoBytes.end()) usage = "DATAUSAGE " + id + " " + bytes->second;
        }
        if (!usage.empty()) sendToPhone(usage);
        std::lock_guard guard(net.lock);
        auto found = net.calls.find(id);
        std::string& state = net.states[id];
        if (found == net.calls.end()) {
          net.states.erase(id);
          net.events.push_back(verb == "ANSWER" ? "answer of an unknown call" : "hold or resume of an unknown call");
        } else if (verb == "ANSWER") {
          net.events.push_back(state == "ringing" ? "answer " + found->second : "answer of " + found->second + ", which is not ringing");
          if (state == "ringing") state = "active";
        } else if (state == "active" || state == "held") {
          state = verb == "HOLD" ? "held" : "active";
          net.events.push_back((verb == "HOLD" ? "hold " : "resume ") + found->second);
        } else {
          net.events.push_back(std::string(verb == "HOLD" ? "hold" : "resume") + " of " + found->second + ", which is " + state);
        }
      };
    };
    b.on(Line::kAnswer, answerHoldResume(Line::kAnswer.name));
    b.on(Line::kHold, answerHoldResume(Line::kHold.name));
    b.on(Line::kResume, answerHoldResume(Line::kResume.name));
    auto turnAway = [](bool decline) {
      return [decline](const Args& a) {
        const std::string& id = a[0];
        std::lock_guard guard(net.lock);
        auto found = net.calls.find(id);
        if (found == net.calls.end() || net.states[id] != "ringing") {
          net.events.push_back((decline ? "decline" : "divert") + std::string(" of a call that is not ringing"));
          return;
        }
        net.events.push_back(decline ? "decline " + found->second + " with the message \"" + a[1] + "\""
                                     : found->second + " sent to voicemail");
        net.calls.erase(found);
        net.states.erase(id);
        net.conference.erase(id);
        net.ended.insert(id);
      };
    };
    b.on(Line::kDecline, turnAway(true));
    b.on(Line::kDivert, turnAway(false));
    b.on(Line::kMerge, [](const Args& ids) {
      std::lock_guard guard(net.lock);
      std::string who;
      bool known = true;
      for (const auto& one : ids) {
        auto found = net.calls.find(one);
        known = known && found != net.calls.end() && (net.states[one] == "active" || net.states[one] == "held");
        if (found != net.calls.end()) who += (who.empty() ? "" : " + ") + found->second;
      }
      if (!known) {
        net.events.push_back("merge refused: the calls are not all answered");
      } else {
        for (const auto& one : ids) {
          net.states[one] = "active";
          net.conference.insert(one);
        }
        net.events.push_back("merge " + who + " into a conference");
      }
    });
    b.on(Line::kSplit, [](const Args& a) {
      const std::string& id = a[0];
      std::lock_guard guard(net.lock);
      auto found = net.calls.find(id);
      if (found == net.calls.end() || !net.conference.count(id) || net.states[id] != "active") {
        net.events.push_back("split refused: the call is not in an active conference");
        return;
      }
      net.conference.erase(id);
      for (const auto& other : net.conference) net.states[other] = "held";
      // One party left is a call of its own again.
      if (net.conference.size() < 2) net.conference.clear();
      net.events.push_back("split " + found->second + " from the conference");
    });
    b.on(Line::kDTMF, [](const Args& a) { record("tones " + a[1]); });
    b.on(Line::kSIMPIN, [](const Args& a) {
      // "**04*OLD*NEW*NEW#": the SIM checks the old PIN; the digits are never recorded.
      const std::string& code = a[0];
      std::vector<std::string> parts;
      std::string part;
      for (char c : code.substr(code.rfind("**0", 0) == 0 ? 2 : 0)) {
        if (c == '*' || c == '#') {
          parts.push_back(part);
          part.clear();
        } else {
          part += c;
        }
      }
      bool ok = false;
      {
        std::lock_guard guard(net.lock);
        if (parts.size() >= 4 && (parts[0] == "04" || parts[0] == "042") && parts[1] == net.pin && parts[2] == parts[3] &&
            parts[2].size() >= 4 && parts[2].size() <= 8) {
          net.pin = parts[2];
          ok = true;
        }
        net.events.push_back(std::string("SIM PIN change ") + (ok ? "accepted" : "refused"));
      }
      sendToPhone(compose(Line::kSIMPINAnswer, {ok ? "ok" : "refused"}));
    });
    return b;
  }());
  return binding;
}

// The voicemail server's link: the voicemail service's verbs, answered on that link.
// "VMHELLO" itself, which makes a link the server's, is taken before a line gets here.
const platform::telephony::carrier::Binding& mailboxLink() {
  using platform::telephony::carrier::Binding;
  using platform::telephony::carrier::From;
  using platform::telephony::carrier::Link;
  // Never destroyed, as the network is not: a connection's thread may still dispatch a line.
  static const Binding& binding = *new Binding([] {
    Binding b(From::Phone, Link::Mailbox, phoneLineDropped);
    b.on(Line::kMailboxHello, [](const Args&) { record("mailbox: a hello on a link that is the server's already, ignored"); });
    b.on(Line::kFlags, [](const Args& a) {
      const std::string& id = a[0];
      const std::string& flags = a[1];
      if (flags.size() > 2 || flags.find_first_not_of("0123456789") != std::string::npos)
        return phoneLineDropped(compose(Line::kFlags, a), "flags that are no number");
      std::lock_guard guard(net.lock);
      auto found = net.mailbox.find(id);
      if (found == net.mailbox.end()) {
        net.events.push_back("mailbox: flags for a message it never left");
      } else {
        found->second = std::stoll(flags);
        net.events.push_back("mailbox: " + id + " is now " + std::string(found->second & 1 ? "read" : "unread") + " in the " +
                             (found->second & 2 ? "deleted" : found->second & 4 ? "trash" : "inbox"));
      }
    });
    b.on(Line::kPassword, [](const Args& a) {
      // The digits are never recorded.
      std::string mode;
      {
        std::lock_guard guard(net.lock);
        mode = net.passwordMode;
        if (mode == "normal") net.mailboxNeedsSetup = false;
        net.events.push_back("mailbox: a password of " + std::to_string(a[0].size()) + " digits " +
                             (mode == "normal" ? "set" : mode == "fails" ? "refused" : "left unanswered"));
      }
      if (mode == "normal") {
        sendToPhone(compose(Line::kPasswordAnswer, {"ok"}));
        sendToPhone(compose(Line::kMailbox, {"ready"}));
      } else if (mode == "fails") {
        sendToPhone(compose(Line::kPasswordAnswer, {"refused"}));
      }
    });
    b.on(Line::kSaveGreeting, [](const Args& a) {
      const std::string& given = a[0];
      auto audio = given == "-" ? platform::Result<platform::Data>(platform::Data{}) : platform::telephony::VMBase64Decode(given);
      auto seconds = audio.ok() && !audio->empty() ? platform::telephony::VMAMRDuration(*audio) : platform::Result<double>(0.0);
      std::string answer;
      {
        std::lock_guard guard(net.lock);
        const std::string mode = net.greetingMode;
        if (!audio.ok() || !seconds.ok()) {
          net.events.push_back("mailbox: a greeting that is no AMR-NB, refused");
          answer = compose(Line::kGreetingSaved, {"refused"});
        } else if (mode == "fails" || mode == "silent") {
          net.events.push_back(std::string("mailbox: a greeting ") + (mode == "fails" ? "refused" : "left unanswered"));
          if (mode == "fails") answer = compose(Line::kGreetingSaved, {"refused"});
        } else {
          net.greeting.assign(audio->begin(), audio->end());
          net.events.push_back(net.greeting.empty() ? std::string("mailbox: the greeting is the default one")
                                                    : "mailbox: a greeting of " + std::to_string(net.greeting.size()) + " bytes of AMR-NB");
          answer = compose(Line::kGreetingSaved, {"ok"});
        }
      }
      if (!answer.empty()) sendToPhone(answer);
    });
    b.on(Line::kGetGreeting, [](const Args&) {
      std::string answer;
      {
        std::lock_guard guard(net.lock);
        answer = net.greetingMode == "missing" ? std::string("missing")
                 : net.greeting.empty()        ? std::string("-")
                                               : platform::telephony::VMBase64Encode(platform::Data(net.greeting.begin(), net.greeting.end()));
        net.events.push_back("mailbox: the greeting was fetched" + std::string(net.greetingMode == "missing" ? " (not on the server)" : ""));
      }
      sendToPhone(compose(Line::kGreetingIs, {answer}));
    });
    return b;
  }());
  return binding;
}

// A voicemail message the server holds: to the voicemail server's link when one is open,
// and the indicator to the phone, which has its voicemail service sync when none is.
void deliverMessage(const std::string& line, bool counts) {
  int link;
  long long unread = 0;
  {
    std::lock_guard guard(net.lock);
    link = net.mailboxLink;
    for (const auto& [id, flags] : net.mailbox)
      if (!(flags & 1) && !(flags & 14)) ++unread;
  }
  if (link >= 0) {
    replyLink = link;
    sendToPhone(line);
    replyLink = -1;
  }
  if (counts) sendToPhone(compose(Line::kMessageWaiting, {std::to_string(unread)}));
}

// "VMHELLO": the link becomes the voicemail server's, which sends what the mailbox holds.
bool mailboxHello(int fd) {
  std::vector<std::string> lines;
  {
    std::lock_guard guard(net.lock);
    if (net.mailboxOffline) {
      net.events.push_back("mailbox: a sync refused while the server is offline");
      return false;
    }
    net.mailboxLink = fd;
    lines.push_back(compose(Line::kMailbox, {net.mailboxNeedsSetup ? "setup" : "ready"}));
    for (const auto& [id, m] : net.held) {
      const long long flags = net.mailbox.count(id) ? net.mailbox[id] : 0;
      if (flags & 2) continue;
      lines.push_back("VOICEMAIL " + id + " " + m.sender + " " + std::to_string(flags) + " " + m.transcript + " " + m.audio +
                      (m.details.empty() ? "" : " " + m.details));
    }
    net.events.push_back("mailbox: the phone's voicemail service synced " + std::to_string(lines.size() - 1) + " messages");
    if (net.mailboxUsage >= 0) lines.push_back(compose(Line::kUsage, {std::to_string(net.mailboxUsage)}));
  }
  lines.push_back(compose(Line::kSynced));
  replyLink = fd;
  for (const auto& line : lines) sendToPhone(line);
  replyLink = -1;
  return true;
}

std::string control(const std::vector<std::string>& args) {
  if (args.empty()) return "error no verb";
  const std::string& verb = args[0];
  auto number = [&](std::size_t i, double fallback) {
    try {
      return i < args.size() ? std::stod(args[i]) : fallback;
    } catch (...) {
      return fallback;
    }
  };
  std::unique_lock guard(net.lock);
  if (verb == "metrics") return metricsControl(args, guard);
  if (verb == "status") {
    std::string out = "ok";
    for (const std::string& e : net.events) out += "\n" + e;
    return out;
  }
  if (verb == "mailbox") {
    std::string out = "ok";
    for (const auto& [id, flags] : net.mailbox)
      out += "\n" + id + " " + (flags & 1 ? "read" : "unread") + " " +
             (flags & 2 ? "deleted" : flags & 8 ? "blocked" : flags & 4 ? "trash" : "inbox");
    return out;
  }
  if (verb == "mailbox-needs-setup") {
    net.mailboxNeedsSetup = true;
    const int link = net.mailboxLink;
    guard.unlock();
    // Told on the server's link; a voicemail service not linked hears it at its next sync.
    if (link >= 0) {
      replyLink = link;
      sendToPhone(compose(Line::kMailbox, {"setup"}));
      replyLink = -1;
    }
    return "ok";
  }
  if (verb == "greeting-mode" && args.size() == 2 &&
      (args[1] == "normal" || args[1] == "fails" || args[1] == "silent" || args[1] == "missing")) {
    net.greetingMode = args[1];
    return "ok";
  }
  if (verb == "mailbox-offline") {
    net.mailboxOffline = true;
    const int link = net.mailboxLink;
    net.mailboxLink = -1;
    net.events.push_back("mailbox: the server went offline");
    if (link >= 0) ::shutdown(link, SHUT_RDWR);
    return "ok";
  }
  if (verb == "mailbox-usage" && args.size() == 2 && !args[1].empty() && args[1].size() <= 3 &&
      args[1].find_first_not_of("0123456789") == std::string::npos && std::stoi(args[1]) <= 100) {
    net.mailboxUsage = std::stoi(args[1]);
    net.events.push_back("mailbox: " + args[1] + "% full");
    const int link = net.mailboxLink;
    guard.unlock();
    if (link >= 0) {
      replyLink = link;
      sendToPhone(compose(Line::kUsage, {args[1]}));
      replyLink = -1;
    }
    return "ok";
  }
  if (verb == "mailbox-online") {
    net.mailboxOffline = false;
    net.events.push_back("mailbox: the server is online again");
    return "ok";
  }
  if (verb == "sim" && args.size() == 2 && (args[1] == "absent" || args[1] == "inserted")) {
    const bool inserted = args[1] == "inserted";
    if (net.simInserted == inserted) return "ok " + std::string(inserted ? "a SIM is in already" : "no SIM already");
    net.simInserted = inserted;
    net.events.push_back(inserted ? "a SIM was put in" : "the SIM was taken out");
    const std::string number = net.number, carrier = net.carrier, country = net.country;
    guard.unlock();
    sendToPhone(compose(Line::kSIMStatus, {args[1]}));
    if (inserted) sendToPhone(compose(Line::kRegistered, {number, kVoicemailNumber, carrier}));
    if (inserted && !country.empty()) sendToPhone(compose(Line::kCountry, {country}));
    return "ok";
  }
  if (verb == "carrier" && args.size() == 2 && args[1].size() <= 32 &&
      args[1].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos) {
    net.carrier = args[1];
    net.events.push_back("the phone's carrier is now " + args[1]);
    const std::string number = net.number;
    if (!net.simInserted) return "ok (registered once a SIM is in)";
    guard.unlock();
    sendToPhone(compose(Line::kRegistered, {number, kVoicemailNumber, args[1]}));
    return "ok";
  }
  if (verb == "number" && args.size() == 2 && args[1].size() >= 3 && args[1].size() <= 16 &&
      args[1].find_first_not_of("0123456789", args[1][0] == '+' ? 1 : 0) == std::string::npos) {
    net.number = args[1];
    net.events.push_back("the phone's number is now " + args[1]);
    const std::string carrier = net.carrier;
    if (!net.simInserted) return "ok (registered once a SIM is in)";
    guard.unlock();
    sendToPhone(compose(Line::kRegistered, {args[1], kVoicemailNumber, carrier}));
    return "ok";
  }
  // The carrier's other events on the call link: each is one line, told to the phone as it is.
  const auto tell = [&](const std::string& event, const std::string& line) {
    net.events.push_back(event);
    guard.unlock();
    sendToPhone(line);
    return std::string("ok");
  };
  const auto word = [](const std::string& text, std::size_t most) {
    return !text.empty() && text.size() <= most &&
           text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.") == std::string::npos;
  };
  if (verb == "country" && args.size() == 2 && args[1].size() == 2 && std::isalpha(static_cast<unsigned char>(args[1][0])) &&
      std::isalpha(static_cast<unsigned char>(args[1][1]))) {
    std::string country = args[1];
    for (char& c : country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    net.country = country;
    if (!net.simInserted) {
      net.events.push_back("the network's country is now " + country);
      return std::string("ok (told once a SIM is in)");
    }
    return tell("the network's country is now " + country, compose(Line::kCountry, {country}));
  }
  if (verb == "operator" && args.size() == 2 && word(args[1], 32))
    return tell("the phone is served by the operator " + args[1], "OPERATOR " + args[1]);
  if (verb == "sms-ready" && args.size() == 2 && (args[1] == "yes" || args[1] == "no"))
    return tell(std::string("SMS ") + (args[1] == "yes" ? "ready" : "not ready"), std::string("SMSREADY ") + (args[1] == "yes" ? "1" : "0"));
  if (verb == "setting-done" && args.size() == 2 && word(args[1], 32))
    return tell("the network took the setting " + args[1], "SETTINGOK " + args[1]);
  if (verb == "voicemail-reset" && args.size() == 1) return tell("the voicemail database was reset", "VMRESET");
  if (verb == "carrier-bundle" && args.size() == 2 && word(args[1], 32))
    return tell("the carrier bundle is now " + args[1], "BUNDLE " + args[1]);
  if (verb == "password" && args.size() >= 2 && (args[1] == "fails" || args[1] == "silent" || args[1] == "normal")) {
    net.passwordMode = args[1];
    return "ok";
  }
  if (verb == "greeting") {
    if (net.greeting.empty()) return "ok default";
    auto seconds = platform::telephony::VMAMRDuration(platform::Data(net.greeting.begin(), net.greeting.end()));
    char text[64];
    std::snprintf(text, sizeof text, "ok custom %zu %.2f", net.greeting.size(), seconds.ok() ? *seconds : 0.0);
    return text;
  }
  if (verb == "answer") {
    net.mode = "answer";
    net.answerAfter = number(2, 0.3);
    return "ok answering after " + std::to_string(net.answerAfter) + " s";
  }
  if (verb == "busy" || verb == "unanswered" || verb == "failed" || verb == "never") {
    net.mode = verb;
    return "ok " + verb;
  }
  if (verb == "normal") {
    net.mode = "answer";
    net.lag = 0;
    net.silent = false;
    return "ok normal";
  }
  if (verb == "end-after") {
    net.endAfter = number(1, 1.0);
    return "ok";
  }
  if (verb == "lag") {
    net.lag = number(1, 1.0);
    return "ok";
  }
  if (verb == "silent") {
    net.silent = true;
    return "ok silent";
  }
  if (verb == "hangup") {
    std::vector<std::string> ids;
    for (auto& [id, n] : net.calls) ids.push_back(id);
    net.calls.clear();
    net.states.clear();
    net.conference.clear();
    for (auto& id : ids) net.ended.insert(id);
    guard.unlock();
    for (auto& id : ids) sendToPhone(compose(Line::kEnded, {id}));
    return "ok ended " + std::to_string(ids.size());
  }
  if (verb == "end" && args.size() == 2) {
    std::string id;
    for (const auto& [one, n] : net.calls)
      if (n == args[1]) id = one;
    if (id.empty()) return "error no call with " + args[1] + " is in progress";
    net.calls.erase(id);
    net.states.erase(id);
    net.conference.erase(id);
    net.ended.insert(id);
    net.events.push_back("end " + args[1] + " by the network");
    guard.unlock();
    sendToPhone(compose(Line::kEnded, {id}));
    return "ok ended " + args[1];
  }
  if (verb == "calls") {
    std::string out = "ok";
    for (const auto& [id, n] : net.calls) {
      auto state = net.states.find(id);
      out += "\n" + n + " " + (state == net.states.end() ? std::string("dialling") : state->second) +
             (net.conference.count(id) ? " conference" : "");
    }
    return out;
  }
  if (verb == "incoming" && args.size() > 1) {
    const std::string id = nextIdentifier("in-");
    std::string rest;
    for (std::size_t i = 2; i < args.size(); ++i) rest += " " + args[i];
    net.calls[id] = args[1];
    net.states[id] = "ringing";
    net.events.push_back("incoming call from " + (args[1] == "-" ? std::string("a withheld number") : args[1]) + rest);
    guard.unlock();
    sendToPhone("INCOMING " + id + " " + args[1] + rest);
    return "ok " + id;
  }
  if (verb == "incoming-video" && args.size() >= 2 && args.size() <= 3) {
    const std::string bytes = args.size() == 3 ? args[2] : "0";
    if (bytes.empty() || bytes.size() > 12 || bytes.find_first_not_of("0123456789") != std::string::npos) return "error BYTES is a count";
    const std::string id = nextIdentifier("in-");
    net.calls[id] = args[1];
    net.states[id] = "ringing";
    net.videoBytes[id] = bytes;
    net.events.push_back("incoming video call from " + args[1]);
    guard.unlock();
    sendToPhone(compose(Line::kIncoming, {id, args[1], "video=1"}));
    return "ok " + id;
  }
  if (verb == "answered-elsewhere" && args.size() == 2) {
    const std::string id = nextIdentifier("in-");
    net.ended.insert(id);
    net.events.push_back("incoming call from " + args[1] + " (answered on another device)");
    guard.unlock();
    sendToPhone(compose(Line::kIncoming, {id, args[1]}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sendToPhone(compose(Line::kElsewhere, {id}));
    return "ok " + id;
  }
  if (verb == "missed-burst" && args.size() > 1) {
    // Calls from several numbers in a row that nobody answers: each rings, then the
    // caller gives up.
    std::vector<std::pair<std::string, std::string>> burst;
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string id = nextIdentifier("in-");
      burst.emplace_back(id, args[i]);
      net.ended.insert(id);
      net.events.push_back("incoming call from " + args[i] + " (not answered)");
    }
    guard.unlock();
    for (const auto& [id, caller] : burst) {
      sendToPhone(compose(Line::kIncoming, {id, caller}));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      sendToPhone(compose(Line::kEnded, {id}));
    }
    return "ok " + std::to_string(burst.size()) + " missed";
  }
  const bool scored = verb == "leave-message-scored";
  if ((verb == "leave-message" || verb == "leave-message-blocked" || scored) && args.size() >= (scored ? 4u : 3u)) {
    const bool blocked = verb == "leave-message-blocked";
    const std::string id = nextIdentifier("vm-");
    std::string transcript;
    std::string details;
    if (scored) {
      details = args[3].find(',') == std::string::npos ? args[3] + ",0" : args[3];
      // UTF-16 places, as the phone reads a segment's range.
      auto units = [](const std::string& text) {
        std::size_t n = 0;
        for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? ((c & 0xF8) == 0xF0 ? 2 : 1) : 0;
        return n;
      };
      std::vector<std::string> segments;
      bool outside = false;
      for (std::size_t i = 4; i < args.size(); ++i) {
        if (args[i] == "+outside") {
          outside = true;
          continue;
        }
        const bool poor = args[i].size() > 1 && args[i][0] == '?';
        const std::string word = poor ? args[i].substr(1) : args[i];
        if (!transcript.empty()) transcript += " ";
        segments.push_back(std::to_string(units(transcript)) + "," + std::to_string(units(word)) + (poor ? ",0.1,0" : ",0.95,0"));
        transcript += word;
      }
      if (outside) segments.push_back(std::to_string(units(transcript) + 5) + ",4,0.1,0");
      for (const auto& segment : segments) details += ";" + segment;
    } else {
      for (std::size_t i = 3; i < args.size(); ++i) transcript += (transcript.empty() ? "" : " ") + args[i];
    }
    if (details.find(' ') != std::string::npos || details.size() > 64 * 1024) return "error the confidence does not read";
    const double seconds = std::clamp(number(2, 1.0), 0.1, 600.0);
    net.mailbox[id] = blocked ? 8 : 0;
    guard.unlock();
    auto audio = platform::telephony::VMEncodeAMR(platform::telephony::VMTone(440, seconds));
    if (!audio.ok()) return "error " + audio.error().description();
    const std::string text = platform::telephony::VMBase64Encode(platform::Data(transcript.begin(), transcript.end()));
    const std::string encoded = platform::telephony::VMBase64Encode(*audio);
    {
      std::lock_guard held(net.lock);
      net.held[id] = Network::Held{args[1], text.empty() ? "-" : text, encoded, details};
    }
    deliverMessage("VOICEMAIL " + id + " " + args[1] + (blocked ? " 8 " : " 0 ") + (text.empty() ? "-" : text) + " " + encoded +
                       (details.empty() ? "" : " " + details),
                   true);
    record("left a voicemail message from " + args[1] + " (" + std::to_string(audio->size()) + " bytes of AMR-NB)" +
           (scored ? " with a transcript of confidence " + args[3] : ""));
    return "ok " + id;
  }
  if (verb == "leave-message-garbage") {
    // Held like any message, so each sync offers it again.
    const std::string garbage = platform::telephony::VMBase64Encode(platform::Data(64, 0x55));
    net.held["vm-bad"] = Network::Held{"5550100150", "-", garbage, ""};
    guard.unlock();
    deliverMessage("VOICEMAIL vm-bad 5550100150 0 - " + garbage, false);
    record("left a voicemail message whose audio is no AMR-NB");
    return "ok";
  }
  if (verb == "garbage") {
    const std::string what = args.size() > 1 ? args[1] : "junk";
    guard.unlock();
    if (what == "long-caller") sendToPhone("INCOMING in-long " + std::string(10 * 1024, '5'));
    else if (what == "unknown-call") {
      // Events of a call the phone never had.
      for (const char* event : {"ANSWERED no-such-call", "DATAUSAGE no-such-call 512", "ENDED no-such-call"}) sendToPhone(event);
    } else if (what == "country") {
      sendToPhone("COUNTRY Narrowland");  // a country that is no two-letter code
    } else sendToPhone("\x01\x02 " + what + " ANSWERED nobody");
    record("sent garbage (" + what + ")");
    return "ok";
  }
  return "error unknown verb " + verb;
}

void serveConnection(int fd) {
  std::string buffer;
  char chunk[4096];
  bool isPhone = false, isMailbox = false;
  while (!net.stopping) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (line.rfind("CTL ", 0) == 0) {
        std::vector<std::string> args;
        std::istringstream in(line.substr(4));
        for (std::string w; in >> w;) args.push_back(w);
        const std::string answer = control(args) + "\n.\n";
        (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        continue;
      }
      if (line == "VMHELLO" || isMailbox) {
        if (line == "VMHELLO" && !mailboxHello(fd)) {
          ::shutdown(fd, SHUT_RDWR);
          break;
        }
        isMailbox = true;
        if (line == "VMHELLO") continue;
        replyLink = fd;
        mailboxLink().dispatch(line);
        replyLink = -1;
        continue;
      }
      {
        // The network answers the connection that spoke last.
        std::lock_guard guard(net.lock);
        net.phone = fd;
        isPhone = true;
      }
      callLink().dispatch(line);
    }
  }
  if (isMailbox) {
    std::lock_guard guard(net.lock);
    if (net.mailboxLink == fd) net.mailboxLink = -1;
    net.events.push_back("mailbox: the voicemail service's link closed");
  }
  if (isPhone) {
    std::lock_guard guard(net.lock);
    if (net.phone == fd) net.phone = -1;
    net.events.push_back("the phone's link closed");
  }
  ::close(fd);
}

fs::path stateDir(const std::string& given) {
  return given.empty() ? platform::files::devicePath("/var/carrier-sim") : fs::path(given);
}

int serve(const std::string& state, bool configure) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    std::perror("carrier-sim: listen");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const fs::path dir = stateDir(state);
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::ofstream(dir / "address") << address << "\n";
  {
    std::lock_guard guard(net.lock);
    net.identifierFile = dir / "identifiers";
    int last = 0;
    if (std::ifstream(net.identifierFile) >> last && last > 0) net.incoming = last;
  }
  if (configure) {
    auto chipset = platform::UserDefaults::shared().setAppValue("BasebandChipset", platform::Value("vok-sim-1"),
                                                                platform::telephony::kCTSettingsDomain);
    if (!chipset.ok()) {
      std::fprintf(stderr, "carrier-sim: the phone's chipset was not named: %s\n", chipset.error().description().c_str());
      return 1;
    }
    auto set = platform::UserDefaults::shared().setAppValue("NetworkAddress", platform::Value(address),
                                                            platform::telephony::kCTSettingsDomain);
    if (!set.ok()) {
      std::fprintf(stderr, "carrier-sim: the phone's network address was not set: %s\n", set.error().description().c_str());
      return 1;
    }
  }
  playScenario();
  std::printf("ready address=%s\n", address.c_str());
  std::fflush(stdout);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([fd] {
    while (!net.stopping) {
      const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) break;
      std::thread(serveConnection, c).detach();
    }
  }).detach();
  int sig = 0;
  sigwait(&signals, &sig);
  net.stopping = true;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  return 0;
}

int ctl(const std::string& state, const std::vector<std::string>& args) {
  std::ifstream in(stateDir(state) / "address");
  std::string address;
  if (!(in >> address)) {
    std::fprintf(stderr, "carrier-sim ctl: no network runs here (no address file)\n");
    return 1;
  }
  const auto colon = address.rfind(':');
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
  ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &addr.sin_addr);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "carrier-sim ctl: the network at %s does not answer\n", address.c_str());
    return 1;
  }
  std::string line = "CTL";
  for (const auto& a : args) line += " " + a;
  line += "\n";
  (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string answer;
  char chunk[4096];
  while (answer.size() < 3 || answer.compare(answer.size() - 3, 3, "\n.\n") != 0) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (answer.size() >= 3) answer.resize(answer.size() - 3);
  std::printf("%s\n", answer.c_str());
  return answer.rfind("ok", 0) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string state;
  bool configure = false, isCtl = false;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--state" && i + 1 < args.size()) state = args[++i];
    else if (args[i] == "--configure") configure = true;
    else if (args[i] == "ctl" && !isCtl && rest.empty()) isCtl = true;
    else rest.push_back(args[i]);
  }
  if (isCtl) return ctl(state, rest);
  if (!rest.empty()) {
    std::fprintf(stderr, "usage: carrier-sim [--state DIR] [--configure] | carrier-sim ctl [--state DIR] VERB...\n");
    return 2;
  }
  return serve(state, configure);
}
