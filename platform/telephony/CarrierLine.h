// The carrier line: the text protocol between the phone (telephonyd on its call link, the
// voicemail service on its mailbox link) and the carrier's network (carrier-sim), one
// "\n"-terminated line per message, its verb first and its arguments after single spaces.
// Each verb is written here once, with who sends it, the link that carries it and its
// arguments; the last argument of a verb marked `rest` takes the rest of the line.
//
// An end binds the verbs it receives (Binding): a line whose verb it does not bind, or whose
// count of arguments the verb does not take, is dropped with a log line of its own and
// reaches no handler. A line is composed from its verb (compose()), so what is sent is what
// the other end reads.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::telephony::carrier {

enum class From { Phone, Network };
enum class Link { Call, Mailbox };

struct Verb {
  const char* name;
  From from;
  Link link;
  std::size_t fewest;  // arguments at least
  std::size_t most;    // and at most; kAny: no bound
  const char* arguments;
  // The last argument takes the rest of the line, spaces and all.
  bool rest = false;
  // Split at each single space, so two spaces hold an empty argument between them (the
  // call link's network lines have always been read so).
  bool spaces = false;
};

inline constexpr std::size_t kAny = static_cast<std::size_t>(-1);

struct CarrierLine {
  // The call link, the phone's lines.
  static constexpr Verb kHello{"HELLO", From::Phone, Link::Call, 0, 0, ""};
  static constexpr Verb kDial{"DIAL", From::Phone, Link::Call, 2, 2, "ID NUMBER"};
  static constexpr Verb kEnd{"END", From::Phone, Link::Call, 1, 1, "ID"};
  static constexpr Verb kDTMF{"DTMF", From::Phone, Link::Call, 2, 2, "ID DIGITS"};
  static constexpr Verb kSIMPIN{"SIMPIN", From::Phone, Link::Call, 1, 1, "CODE"};
  static constexpr Verb kAnswer{"ANSWER", From::Phone, Link::Call, 1, 1, "ID"};
  static constexpr Verb kHold{"HOLD", From::Phone, Link::Call, 1, 1, "ID"};
  static constexpr Verb kResume{"RESUME", From::Phone, Link::Call, 1, 1, "ID"};
  static constexpr Verb kMerge{"MERGE", From::Phone, Link::Call, 2, kAny, "ID ID..."};
  static constexpr Verb kSplit{"SPLIT", From::Phone, Link::Call, 1, 1, "ID"};
  static constexpr Verb kDecline{"DECLINE", From::Phone, Link::Call, 2, 2, "ID TEXT...", true};
  static constexpr Verb kDivert{"DIVERT", From::Phone, Link::Call, 1, 1, "ID"};
  static constexpr Verb kBasebandCommand{"BBCMD", From::Phone, Link::Call, 2, kAny, "SEQ COMMAND KEY=VALUE..."};
  // The call link, the network's lines.
  static constexpr Verb kRegistered{"REGISTERED", From::Network, Link::Call, 2, 3, "NUMBER VOICEMAIL CARRIER...", true};
  static constexpr Verb kAnswered{"ANSWERED", From::Network, Link::Call, 1, 1, "ID", false, true};
  static constexpr Verb kBusy{"BUSY", From::Network, Link::Call, 1, 1, "ID", false, true};
  static constexpr Verb kFailed{"FAILED", From::Network, Link::Call, 1, 1, "ID", false, true};
  static constexpr Verb kNoAnswer{"NOANSWER", From::Network, Link::Call, 1, 1, "ID", false, true};
  static constexpr Verb kEnded{"ENDED", From::Network, Link::Call, 1, 1, "ID", false, true};
  static constexpr Verb kIncoming{"INCOMING", From::Network, Link::Call, 2, 3, "ID NUMBER [video=1] [tty=1|2] [NAME...]", true};
  static constexpr Verb kElsewhere{"ELSEWHERE", From::Network, Link::Call, 1, 1, "ID", false, true};
  static constexpr Verb kDataUsage{"DATAUSAGE", From::Network, Link::Call, 2, 2, "ID BYTES", false, true};
  static constexpr Verb kSIMPINAnswer{"SIMPIN", From::Network, Link::Call, 1, kAny, "ok|refused [...]", false, true};
  static constexpr Verb kMessageWaiting{"MWI", From::Network, Link::Call, 1, kAny, "COUNT [...]", false, true};
  static constexpr Verb kOperator{"OPERATOR", From::Network, Link::Call, 1, 1, "NAME", false, true};
  // The country the network serving the phone is in (two letters), told after each
  // registration and whenever the phone moves to another.
  static constexpr Verb kCountry{"COUNTRY", From::Network, Link::Call, 1, 1, "CC", false, true};
  static constexpr Verb kSMSReady{"SMSREADY", From::Network, Link::Call, 1, 1, "0|1", false, true};
  static constexpr Verb kSettingDone{"SETTINGOK", From::Network, Link::Call, 1, 1, "smsc|NAME", false, true};
  static constexpr Verb kVoicemailReset{"VMRESET", From::Network, Link::Call, 0, 0, "", false, true};
  static constexpr Verb kBundle{"BUNDLE", From::Network, Link::Call, 1, 1, "VERSION", false, true};
  // The phone's SIM was taken out, or one was put in (the network registers it then).
  static constexpr Verb kSIMStatus{"SIM", From::Network, Link::Call, 1, 1, "inserted|absent", false, true};
  static constexpr Verb kBasebandResult{"BBRESULT", From::Network, Link::Call, 2, kAny, "SEQ CODE MESSAGE..."};
  static constexpr Verb kBasebandMetric{"BBMETRIC", From::Network, Link::Call, 3, 3, "ID PROFILE PAYLOAD"};
  static constexpr Verb kBasebandTrigger{"BBTRIGGER", From::Network, Link::Call, 0, kAny, "KEY=VALUE..."};
  // The mailbox link, the phone's lines.
  static constexpr Verb kMailboxHello{"VMHELLO", From::Phone, Link::Mailbox, 0, 0, ""};
  static constexpr Verb kFlags{"VMFLAGS", From::Phone, Link::Mailbox, 2, 2, "ID FLAGS"};
  static constexpr Verb kSaveGreeting{"GREETING", From::Phone, Link::Mailbox, 1, 1, "AUDIO|-"};
  static constexpr Verb kGetGreeting{"VMGETGREETING", From::Phone, Link::Mailbox, 0, 0, ""};
  static constexpr Verb kPassword{"VMPASSWORD", From::Phone, Link::Mailbox, 1, 1, "DIGITS"};
  // The mailbox link, the server's lines.
  static constexpr Verb kMailbox{"MAILBOX", From::Network, Link::Mailbox, 1, 1, "setup|ready"};
  static constexpr Verb kVoicemail{"VOICEMAIL", From::Network, Link::Mailbox, 5, 6, "ID SENDER FLAGS TRANSCRIPT AUDIO [CONFIDENCE]"};
  static constexpr Verb kSynced{"VMSYNCED", From::Network, Link::Mailbox, 0, kAny, ""};
  static constexpr Verb kGreetingSaved{"GREETING", From::Network, Link::Mailbox, 1, 1, "ok|refused"};
  static constexpr Verb kGreetingIs{"GREETINGIS", From::Network, Link::Mailbox, 1, 1, "AUDIO|-|missing"};
  static constexpr Verb kPasswordAnswer{"VMPASSWORD", From::Network, Link::Mailbox, 1, 1, "ok|refused"};
  // Usage before VMSYNCED at a sync, and whenever it changes.
  static constexpr Verb kUsage{"USAGE", From::Network, Link::Mailbox, 1, 1, "PERCENT"};

  static constexpr std::array kVerbs{
      kHello,      kDial,        kEnd,          kDTMF,           kSIMPIN,        kAnswer,         kHold,
      kResume,     kMerge,       kSplit,        kDecline,        kDivert,        kBasebandCommand, kRegistered,
      kAnswered,   kBusy,        kFailed,       kNoAnswer,       kEnded,         kIncoming,       kElsewhere,
      kDataUsage,  kSIMPINAnswer, kMessageWaiting, kOperator,   kSMSReady,      kSettingDone,    kVoicemailReset,
      kBundle,     kBasebandResult, kBasebandMetric, kBasebandTrigger, kMailboxHello, kFlags,    kSaveGreeting,
      kGetGreeting, kPassword,   kMailbox,      kVoicemail,      kSynced,        kGreetingSaved,  kGreetingIs,
      kPasswordAnswer, kUsage,   kSIMStatus,    kCountry};
};

// The line of a verb with its arguments.
std::string compose(const Verb& verb, const std::vector<std::string>& arguments = {});

// The arguments of a verb's line (what follows the verb and its space): split at runs of
// white space, or, for a verb whose last argument takes the rest, at single spaces up to it.
std::vector<std::string> arguments(const Verb& verb, std::string_view text);

// One end's verbs: those the other end sends on one link.
class Binding {
 public:
  using Handler = std::function<void(const std::vector<std::string>& arguments)>;
  using Dropped = std::function<void(const std::string& line, const std::string& why)>;

  // Binds the verbs `from` sends on `link`; a dropped line is told to `dropped`.
  Binding(From from, Link link, Dropped dropped);

  Binding& on(const Verb& verb, Handler handler);
  // The names of the verbs this end receives and has no handler for.
  std::vector<std::string> unbound() const;
  // Hands the line to its verb's handler; false (and told to `dropped`) when it does not read.
  bool dispatch(const std::string& line) const;

 private:
  From from_;
  Link link_;
  Dropped dropped_;
  std::map<std::string, std::pair<const Verb*, Handler>, std::less<>> handlers_;
};

}  // namespace platform::telephony::carrier
