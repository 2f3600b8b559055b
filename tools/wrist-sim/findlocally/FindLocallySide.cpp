/*
 * Plays the device's part in find-locally in both directions. Phone requests go through side_ to
 * the bindings made in the constructor and end in ring, which counts each one and answers as
 * answer_ dictates; the phone's replies to the device's own requests end in heard. Control reads
 * the counts and replies, sets answer_, sends requests and moves the signal strength. The find
 * state is shared between messages and commands, so ring, heard and the find commands hold mutex_.
 */
#include "tools/wrist-sim/findlocally/FindLocallySide.h"

#include "platform/log/Log.h"
#include "platform/pairingsupport/ZSKFindLocally.h"
#include "tools/wrist-sim/radio/RadioPresence.h"

namespace wristsim {
namespace {

namespace zsk = platform::pairingsupport;

auto& findLog() { return platform::log::Logger::get("com.orvek.wristsim", "find"); }

// Gives "-" for an empty list, so the state line still has a word after "phone-answers=". Two
// replies come out as "1:1,2:garbage".
std::string findLocallyJoin(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out.empty() ? "-" : out;
}

constexpr std::int64_t kNearSignal = -50;
constexpr std::int64_t kOutOfReachSignal = -100;

}  // namespace

// Held weakly, so this side does not keep the radio alive; control must lock it anew for each
// range command.
void FindLocallySide::radioAttached(const std::shared_ptr<RadioPresence>& presence) { presence_ = presence; }

FindLocallySide::FindLocallySide() {
  // The side outlives its endpoint (a member), so the bindings may hold it plainly.
  auto& end = side_.endpoint();
  end.on(P::kPlaySound, [this](auto request, const auto&) { ring(std::move(request), false); });
  end.on(P::kPlaySoundAndFlashLED, [this](auto request, const auto&) { ring(std::move(request), true); });
  // The envelope is not consulted: a reply is noted under the type it was bound for, not matched
  // to one particular request. An answer that is not ok becomes nullopt, which heard writes as
  // "garbage".
  end.onAnswer(P::kPlaySound, [this](const peer::Envelope&, auto answer) {
    heard(zsk::kZSKTypePlaySound, answer.ok() ? std::optional<bool>((*answer)->didPlay) : std::nullopt);
  });
  end.onAnswer(P::kPlaySoundAndFlashLED, [this](const peer::Envelope&, auto answer) {
    heard(zsk::kZSKTypePlaySoundAndFlashLED, answer.ok() ? std::optional<bool>((*answer)->didPlay) : std::nullopt);
  });
}

void FindLocallySide::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  (void)side_.take(message, outbox);
}

// Appends one TYPE:RESULT word in order of arrival: type 2 with didPlay false gives "2:0".
void FindLocallySide::heard(std::uint16_t type, std::optional<bool> didPlay) {
  std::lock_guard lock(mutex_);
  phoneAnswers_.push_back(std::to_string(type) + ":" + (didPlay ? (*didPlay ? "1" : "0") : "garbage"));
}

// One body serves both request types; M supplies the matching Response, and light comes from the
// binding. The count goes up before answer_ is looked at, so a request left silent or answered
// with garbage still shows in the state.
template <class M>
void FindLocallySide::ring(peer::Request<M> request, bool light) {
  std::lock_guard lock(mutex_);
  (light ? rangLight_ : rang_)++;
  findLog().log("Rang%{public}@ for the phone", std::string(light ? " with the light" : ""));
  if (answer_ == "silent") return;
  if (answer_ == "garbage") {
    (void)request.respondBytes({0xff, 0xff, 0xff});
    return;
  }
  typename M::Response response;
  // Control admits four words and two have returned above, so only "yes" and "no" get here.
  response.didPlay = answer_ == "yes";
  (void)request.respond(response);
}

std::optional<std::string> FindLocallySide::control(const ControlCommand& command,
                                                    const std::shared_ptr<Outbox>& outbox) {
  // Range is handled before mutex_ is taken, as it touches none of the find state.
  if (command.verb == ControlCommand::Verb::Range) {
    auto presence = presence_.lock();
    if (!presence || !presence->host()) return "error the radio is off";
    const bool out = command.arguments.at(0) == "out";
    presence->host()->setSignalStrength(out ? kOutOfReachSignal : kNearSignal);
    return std::string(out ? "ok out of range" : "ok in range");
  }
  if (command.verb != ControlCommand::Verb::Find) return std::nullopt;
  const auto& args = command.arguments;
  // Held to the end, through the sends as well. The mutex is not recursive, so a reply must not be
  // delivered to heard on this thread from within a send.
  std::lock_guard lock(mutex_);
  if (args[0] == "state") {
    return "ok rang=" + std::to_string(rang_) + " rang-light=" + std::to_string(rangLight_) +
           " phone-answers=" + findLocallyJoin(phoneAnswers_);
  }
  if (args[0] == "answer") {
    if (args.size() != 2 || (args[1] != "yes" && args[1] != "no" && args[1] != "silent" && args[1] != "garbage")) {
      return std::string("error find answer needs yes, no, silent or garbage");
    }
    answer_ = args[1];
    return "ok answer " + answer_;
  }
  if (args[0] == "ring-phone") {
    bool light = false;
    std::string stamp = "now";
    // Words may come in any order, and the last stamp wins: "old light now" asks for the light
    // with the stamp "now". An unknown word returns before anything is sent.
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "light") {
        light = true;
      } else if (args[i] == "now" || args[i] == "old" || args[i] == "future" || args[i] == "replay" ||
                 args[i] == "garbage") {
        stamp = args[i];
      } else {
        return "error find ring-phone does not know \"" + args[i] + "\"";
      }
    }
    if (!outbox) return std::string("error no link");
    side_.use(outbox);
    const std::uint16_t type = light ? zsk::kZSKTypePlaySoundAndFlashLED : zsk::kZSKTypePlaySound;
    platform::Result<std::string> sent = std::string();
    // These two go straight to the outbox, past the typed endpoint, because the payload must leave
    // exactly as given.
    if (stamp == "replay" || stamp == "garbage") {
      // Bytes as they stand: a request the phone must refuse.
      if (stamp == "replay" && lastRequest_.empty()) return std::string("error nothing to replay");
      SendParameters parameters;
      parameters.expectsResponse = true;
      // A replay takes the type stored with the bytes, so "light" on the same command has no
      // effect on it.
      const std::uint16_t sentType = stamp == "replay" ? lastType_ : type;
      const platform::Data payload = stamp == "replay" ? lastRequest_ : platform::Data{0x09, 0x01};
      std::string id = outbox->send(P::kServiceName, sentType, payload, parameters);
      if (id.empty()) return std::string("error the link is down");
      sent = id;
    } else {
      double when = platform::Date::now().unixTime();
      if (stamp == "old") when -= 40;
      if (stamp == "future") when += 3600;
      if (light) {
        zsk::ZSKProtoPlaySoundAndFlashLEDRequest request;
        request.timeStamp = when;
        // Saved before the post, so the bytes can be replayed even when the link turns out to be
        // down.
        lastRequest_ = request.data();
        sent = side_.endpoint().post(P::kPlaySoundAndFlashLED, request, true);
      } else {
        zsk::ZSKProtoPlaySoundRequest request;
        request.timeStamp = when;
        lastRequest_ = request.data();
        sent = side_.endpoint().post(P::kPlaySound, request, true);
      }
      // Kept in step with lastRequest_, since a replay sends the two as a pair. Replay and garbage
      // do not come here, so a replay after garbage still repeats the last well-formed request.
      lastType_ = type;
    }
    return sent.ok() ? "ok sent " + *sent : std::string("error the link is down");
  }
  return "error find does not know \"" + args[0] + "\"";
}

}  // namespace wristsim
