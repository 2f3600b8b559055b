#include "tools/wrist-sim/control/ControlCommand.h"

#include <charconv>
#include <cmath>
#include <climits>
#include <cstdint>
#include <map>
#include <vector>

namespace wristsim {

using platform::Error;

namespace {

Error controlBad(std::string text) { return Error::withDescription(kControlErrorDomain, 1, std::move(text)); }

std::string serviceArgument(const std::string& word) { return word == "all" || word == "*" ? std::string() : word; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

struct Word {
  std::string text;
  std::size_t begin = 0;  // offset in the line
};

std::vector<Word> split(const std::string& line) {
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSpace(line[i])) ++i;
    if (i == line.size()) break;
    std::size_t begin = i;
    while (i < line.size() && !isSpace(line[i])) ++i;
    words.push_back({line.substr(begin, i - begin), begin});
  }
  return words;
}

// The line from the word at `index` to its end, without the trailing white space.
std::string restOfLine(const std::string& line, const std::vector<Word>& words, std::size_t index) {
  std::size_t end = line.size();
  while (end > words[index].begin && isSpace(line[end - 1])) --end;
  return line.substr(words[index].begin, end - words[index].begin);
}

template <typename Integer>
bool parseInteger(const std::string& text, Integer& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// A 32-bit field value given as a signed or an unsigned 32-bit number; the low 32 bits.
bool parse32(const std::string& text, std::int32_t& out) {
  std::int64_t wide = 0;
  if (!parseInteger(text, wide) || wide < INT32_MIN || wide > static_cast<std::int64_t>(UINT32_MAX)) return false;
  out = static_cast<std::int32_t>(static_cast<std::uint32_t>(wide));
  return true;
}

platform::Result<::registry::protocol::ZRPropertyValue> propertyValue(const std::string& text) {
  using ::registry::protocol::ZRPropertyNumber;
  using ::registry::protocol::ZRPropertyValue;
  auto startsWith = [&](const char* prefix) { return text.rfind(prefix, 0) == 0; };
  if (startsWith("int:")) {
    std::int64_t number = 0;
    if (!parseInteger(text.substr(4), number)) return controlBad("\"" + text + "\" is no int:N");
    return ZRPropertyValue(ZRPropertyNumber::int64(number));
  }
  if (startsWith("bool:")) {
    std::string word = text.substr(5);
    if (word != "true" && word != "false") return controlBad("\"" + text + "\" is no bool:true or bool:false");
    return ZRPropertyValue(ZRPropertyNumber::boolean(word == "true"));
  }
  if (startsWith("string:")) return ZRPropertyValue(text.substr(7));
  if (startsWith("uuids:")) {
    ZRPropertyValue::Elements uuids;
    std::size_t at = 6;
    while (at <= text.size()) {
      std::size_t end = text.find(',', at);
      if (end == std::string::npos) end = text.size();
      auto uuid = platform::Uuid::parse(text.substr(at, end - at));
      if (!uuid) return controlBad("\"" + text + "\" is no uuids:UUID[,UUID...]");
      uuids.emplace_back(*uuid);
      at = end + 1;
    }
    return ZRPropertyValue::array(std::move(uuids));
  }
  return ZRPropertyValue(text);
}

}  // namespace

platform::Result<ControlCommand> parseControlCommand(const std::string& line) {
  const std::vector<Word> tokens = split(line);
  std::vector<std::string> words;
  for (const auto& token : tokens) words.push_back(token.text);
  if (words.empty()) return controlBad("empty command");

  ControlCommand command;
  const std::string& verb = words[0];
  std::size_t maximum = 1;
  if (verb == "drop" || verb == "accept" || verb == "stall") {
    command.verb = verb == "drop"     ? ControlCommand::Verb::Drop
                   : verb == "stall" ? ControlCommand::Verb::Stall
                                     : ControlCommand::Verb::Accept;
    if (words.size() > 1) command.service = serviceArgument(words[1]);
    maximum = 2;
  } else if (verb == "delay") {
    command.verb = ControlCommand::Verb::Delay;
    if (words.size() < 2) return controlBad("delay needs a number of seconds");
    const std::string& text = words[1];
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), command.seconds);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(command.seconds) ||
        command.seconds < 0) {
      return controlBad("delay needs a number of seconds, not \"" + text + "\"");
    }
    if (words.size() > 2) command.service = serviceArgument(words[2]);
    maximum = 3;
  } else if (verb == "refuse") {
    command.verb = ControlCommand::Verb::Refuse;
    if (words.size() > 1) command.service = serviceArgument(words[1]);
    if (words.size() > 2) {
      const std::string& text = words[2];
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), command.status);
      if (ec != std::errc() || end != text.data() + text.size() || command.status == 0) {
        return controlBad("refuse needs a non-zero status, not \"" + text + "\"");
      }
    }
    maximum = 3;
  } else if (verb == "reset") {
    command.verb = ControlCommand::Verb::Reset;
  } else if (verb == "files" || verb == "file" || verb == "stream" || verb == "stream-status" || verb == "send-file" ||
             verb == "send-held-file" || verb == "hold-incoming" || verb == "send-bad-file" || verb == "file-ack" || verb == "garbage" || verb == "oversize") {
    // The transfer side reads its own arguments.
    command.verb = ControlCommand::Verb::Transfer;
    command.arguments = words;
    maximum = words.size();
  } else if (verb == "disconnect") {
    command.verb = ControlCommand::Verb::Disconnect;
  } else if (verb == "connect") {
    command.verb = ControlCommand::Verb::Connect;
  } else if (verb == "advertise") {
    command.verb = ControlCommand::Verb::Advertise;
    if (words.size() < 2 || (words[1] != "on" && words[1] != "off")) return controlBad("advertise needs on or off");
    command.on = words[1] == "on";
    maximum = 2;
  } else if (verb == "report-logs") {
    command.verb = ControlCommand::Verb::ReportLogs;
  } else if (verb == "pair-phone") {
    command.verb = ControlCommand::Verb::PairPhone;
    if (words.size() < 3 || (words[2] != "oob" && words[2] != "passcode")) {
      return controlBad("pair-phone needs the phone's name and oob or passcode");
    }
    command.phoneName = words[1];
    command.outOfBand = words[2] == "oob";
    bool strategyGiven = false;
    for (std::size_t i = 3; i < words.size() && i < 5; ++i) {
      if ((words[i] == "garbage" || words[i] == "out-of-range") && !command.garbage && !command.outOfRange) {
        command.garbage = words[i] == "garbage";
        command.outOfRange = words[i] == "out-of-range";
      } else if ((words[i] == "simultaneous" || words[i] == "sequential") && !strategyGiven) {
        strategyGiven = true;
        command.sequential = words[i] == "sequential";
      } else {
        return controlBad("pair-phone takes simultaneous or sequential and garbage or out-of-range, not \"" + words[i] + "\"");
      }
    }
    maximum = 5;
  } else if (verb == "status") {
    command.verb = ControlCommand::Verb::Status;
  } else if (verb == "quit") {
    command.verb = ControlCommand::Verb::Quit;
  } else if (verb == "pairing") {
    command.verb = ControlCommand::Verb::Pairing;
    if (words.size() < 2 ||
        (words[1] != "accept" && words[1] != "refuse" && words[1] != "silent" && words[1] != "disconnect")) {
      return controlBad("pairing needs accept, refuse, silent or disconnect");
    }
    command.pairingMode = words[1];
    maximum = 2;
  } else if (verb == "migration") {
    // The migration side reads its own arguments (migration/MigrationControl.h).
    command.verb = ControlCommand::Verb::Migration;
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "sync") {
    // The companion sync peers read their own arguments (sync/CompanionSyncHandler.h).
    command.verb = ControlCommand::Verb::Sync;
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "apps") {
    // The app daemon reads its own arguments (app-install/AppInstallSide.h).
    command.verb = ControlCommand::Verb::Apps;
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "calendar") {
    // The wrist calendar reads its own arguments (calendar/CalendarPeer.h).
    command.verb = ControlCommand::Verb::Calendar;
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "unlock") {
    // The paired-unlock peer reads its own arguments (unlock/PairedUnlockSide.h).
    command.verb = ControlCommand::Verb::Unlock;
    if (words.size() < 2) return controlBad("unlock needs a command");
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "contacts") {
    // The wrist contacts read their own arguments (contacts/ContactsPeer.h).
    command.verb = ControlCommand::Verb::Contacts;
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "passes") {
    // The wrist pass agent reads its own arguments (passes/PassesSide.h).
    command.verb = ControlCommand::Verb::Passes;
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "faces") {
    // The face sync peer reads its own arguments (faces/FacesHandler.h).
    command.verb = ControlCommand::Verb::Faces;
    if (words.size() < 2) return controlBad("faces needs a command");
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "app-registry") {
    // The wrist app registry reads its own arguments (app-registry/AppRegistrySide.h).
    command.verb = ControlCommand::Verb::AppRegistry;
    if (words.size() < 2) return controlBad("app-registry needs a command");
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "icons") {
    // The wrist icon exchange reads its own arguments (icons/IconsSide.h).
    command.verb = ControlCommand::Verb::Icons;
    if (words.size() < 2) return controlBad("icons needs a command");
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "pictures") {
    // The pictures read their own arguments (pictures/PicturesSide.h).
    command.verb = ControlCommand::Verb::Pictures;
    if (words.size() < 2) return controlBad("pictures needs a command");
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "tethrix") {
    // The counterpart of zelmod reads its own arguments (tethrix/TethrixSide.h).
    command.verb = ControlCommand::Verb::Tethrix;
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "setup-status") {
    // The set-up screen's record (setup/SetupSide.h).
    command.verb = ControlCommand::Verb::SetupStatus;
  } else if (verb == "prefs") {
    // The synced preferences read their own arguments (prefs/PrefsHandler.h).
    command.verb = ControlCommand::Verb::Prefs;
    if (words.size() < 2) return controlBad("prefs needs DOMAIN");
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "holdings") {
    // The report of every synced kind (holdings/HoldingsReport.h), written to FILE.
    command.verb = ControlCommand::Verb::Holdings;
    if (words.size() != 2) return controlBad("holdings needs FILE");
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = 2;
  } else if (verb == "received") {
    command.verb = ControlCommand::Verb::Received;
    if (words.size() == 2 && words[1] != "mark") return controlBad("received takes only mark");
    command.mark = words.size() == 2;
    maximum = 2;
  } else if (verb == "tally") {
    command.verb = ControlCommand::Verb::Tally;
  } else if (verb == "photos") {
    // The photos receiver reads its own arguments (photos/PhotosHandler.h).
    command.verb = ControlCommand::Verb::Photos;
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "oob-key" || verb == "link-key") {
    command.verb = verb == "oob-key" ? ControlCommand::Verb::OOBKey : ControlCommand::Verb::LinkKey;
    if (words.size() < 2) return controlBad(verb + " needs a key in hexadecimal or none");
    if (words[1] != "none") {
      const std::string& hex = words[1];
      if (hex.empty() || hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return controlBad("\"" + hex + "\" is no key in hexadecimal");
      }
      platform::Data key;
      for (std::size_t i = 0; i < hex.size(); i += 2) {
        key.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
      command.oobKey = std::move(key);
    }
    maximum = 2;
  } else if (verb == "show-pattern") {
    command.verb = ControlCommand::Verb::ShowPattern;
    if (words.size() < 2) return controlBad("show-pattern needs a file");
    command.patternFile = restOfLine(line, tokens, 1);
    maximum = words.size();
  } else if (verb == "passkey") {
    command.verb = ControlCommand::Verb::Passkey;
    if (words.size() < 2) return controlBad("passkey needs a number or none");
    if (words[1] != "none") {
      std::int64_t number = 0;
      if (!parseInteger(words[1], number) || number < 0 || number > 999999) {
        return controlBad("\"" + words[1] + "\" is no passkey of six digits");
      }
      command.passkey = number;
    }
    maximum = 2;
  } else if (verb == "garbage-write") {
    command.verb = ControlCommand::Verb::GarbageWrite;
    if (words.size() < 2 || (words[1] != "on" && words[1] != "off")) return controlBad("garbage-write needs on or off");
    command.on = words[1] == "on";
    maximum = 2;
  } else if (verb == "radio-status") {
    command.verb = ControlCommand::Verb::RadioStatus;
  } else if (verb == "answer") {
    command.verb = ControlCommand::Verb::Answer;
    static const std::map<std::string, AnswerRule::Action> actions = {
        {"normal", AnswerRule::Action::Normal},
        {"garbage", AnswerRule::Action::Garbage},
        {"wrong-type", AnswerRule::Action::WrongType},
        {"silent", AnswerRule::Action::Silent},
    };
    auto action = words.size() > 1 ? actions.find(words[1]) : actions.end();
    if (action == actions.end()) return controlBad("answer needs normal, garbage, wrong-type or silent");
    command.answer.action = action->second;
    if (words.size() > 2) command.service = serviceArgument(words[2]);
    maximum = 3;
  } else if (verb == "set-property") {
    command.verb = ControlCommand::Verb::SetProperty;
    if (words.size() < 3) return controlBad("set-property needs a key and a value");
    command.key = words[1];
    auto value = propertyValue(restOfLine(line, tokens, 2));
    if (!value.ok()) return value.error();
    command.value = std::move(*value);
    maximum = words.size();
  } else if (verb == "flood-property") {
    command.verb = ControlCommand::Verb::FloodProperty;
    std::int32_t count = 0;
    if (words.size() != 4 || !parse32(words[1], count) || count < 1)
      return controlBad("flood-property needs a count, a key and a text");
    command.count = count;
    command.key = words[2];
    command.value = ::registry::protocol::ZRPropertyValue(words[3]);
    maximum = 4;
  } else if (verb == "push-properties") {
    command.verb = ControlCommand::Verb::PushProperties;
  } else if (verb == "exchange") {
    // The registry handler's answer to the phone's first full set (registry/RegistryHandler.h).
    command.verb = ControlCommand::Verb::Exchange;
    if (words.size() < 2 || (words[1] != "hold" && words[1] != "release" && words[1] != "status")) {
      return controlBad("exchange needs hold, release or status");
    }
    command.arguments = {words[1]};
    maximum = 2;
  } else if (verb == "request-properties") {
    command.verb = ControlCommand::Verb::RequestProperties;
  } else if (verb == "properties") {
    command.verb = ControlCommand::Verb::Properties;
    if (words.size() > 1) {
      if (words[1] != "own" && words[1] != "phone") return controlBad("properties takes own or phone");
      command.side = words[1] == "own" ? ControlCommand::Side::Own : ControlCommand::Side::Phone;
    }
    maximum = 2;
  } else if (verb == "unpair-requests") {
    command.verb = ControlCommand::Verb::UnpairRequests;
  } else if (verb == "will-unpair") {
    command.verb = ControlCommand::Verb::WillUnpair;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& word = words[i];
      if (word == "obliterate") {
        command.unpair.obliterate = true;
      } else if (word == "brick") {
        command.unpair.brick = true;
      } else if (word == "preserve-esim") {
        command.unpair.preserveESim = true;
      } else if (word == "code") {
        std::int32_t code = 0;
        if (i + 1 == words.size() || !parse32(words[i + 1], code)) return controlBad("code needs a 32-bit number");
        command.unpair.failureCode = code;
        ++i;
      } else if (word == "name") {
        if (i + 1 == words.size()) return controlBad("name needs a name");
        command.unpair.advertisedName = words[++i];
      } else if (word == "reason") {
        if (i + 1 == words.size()) return controlBad("reason needs a text");
        command.unpair.abortReason = restOfLine(line, tokens, i + 1);
        break;
      } else {
        return controlBad("will-unpair does not know \"" + word + "\"");
      }
    }
    maximum = words.size();
  } else if (verb == "migration-complete") {
    command.verb = ControlCommand::Verb::MigrationComplete;
    command.status = 0;
    if (words.size() > 1) {
      std::int32_t status = 0;
      if (!parse32(words[1], status)) return controlBad("migration-complete needs a 32-bit status, not \"" + words[1] + "\"");
      command.status = status;
    }
    maximum = 2;
  } else if (verb == "pairing-mode") {
    command.verb = ControlCommand::Verb::PairingMode;
    std::uint16_t mode = 0;
    if (words.size() < 2 || !parseInteger(words[1], mode)) return controlBad("pairing-mode needs a mode from 0 to 65535");
    command.status = mode;
    maximum = 2;
  } else if (verb == "set-key-error" || verb == "migration-error") {
    command.verb = verb == "set-key-error" ? ControlCommand::Verb::SetKeyError : ControlCommand::Verb::MigrationError;
    std::int32_t code = 0;
    if (words.size() < 2 || !parse32(words[1], code)) return controlBad(verb + " needs a 32-bit error code");
    command.status = code;
    maximum = 2;
  } else if (verb == "migrated-away") {
    command.verb = ControlCommand::Verb::MigratedAway;
    if (words.size() > 1 && words[1] == "--no-name") {
      command.withoutName = true;
      maximum = 2;
    } else if (words.size() > 1) {
      command.advertisedName = restOfLine(line, tokens, 1);
      maximum = words.size();
    }
  } else if (verb == "update") {
    // The software-update side reads its own arguments (update/UpdateSide.h).
    command.verb = ControlCommand::Verb::Update;
    if (words.size() < 2) return controlBad("update needs a command");
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "find") {
    // The find daemon's peer reads its own arguments (findlocally/FindLocallySide.h).
    command.verb = ControlCommand::Verb::Find;
    if (words.size() < 2) return controlBad("find needs a command");
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "range") {
    command.verb = ControlCommand::Verb::Range;
    if (words.size() < 2 || (words[1] != "out" && words[1] != "in")) return controlBad("range needs out or in");
    command.arguments.assign(words.begin() + 1, words.begin() + 2);
    maximum = 2;
  } else if (verb == "mail") {
    // The mail side reads its own arguments (mail/MailSide.h).
    command.verb = ControlCommand::Verb::Mail;
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "setup") {
    // The set-up side reads its own arguments (setup/SetupSide.h).
    command.verb = ControlCommand::Verb::Setup;
    if (words.size() < 2) return controlBad("setup needs a command");
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "messages") {
    // The messages side reads its own arguments (messages/MessagesSide.h).
    command.verb = ControlCommand::Verb::Messages;
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "media") {
    // The media remote reads its own arguments (media/MediaSide.h).
    command.verb = ControlCommand::Verb::Media;
    if (words.size() < 2) return controlBad("media needs a command");
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "camera") {
    // The camera remote reads its own arguments (camera/CameraSide.h).
    command.verb = ControlCommand::Verb::Camera;
    if (words.size() < 2) return controlBad("camera needs a command");
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "accounts") {
    // The account service reads its own arguments (setup/AccountsSide.h).
    command.verb = ControlCommand::Verb::Accounts;
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else if (verb == "settings") {
    // The settings service reads its own arguments (settings/SettingsSide.h).
    command.verb = ControlCommand::Verb::Settings;
    if (words.size() < 2) return controlBad("settings needs a command");
    command.arguments.assign(words.begin() + 1, words.end());
    maximum = words.size();
  } else {
    return controlBad("unknown command \"" + verb + "\"");
  }
  if (words.size() > maximum) return controlBad("too many arguments for " + verb);
  return command;
}

}  // namespace wristsim
