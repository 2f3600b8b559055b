#include "tools/wrist-sim/unlock/PairedUnlockSide.h"

#include "daemons/pairing-helpers/morrind/wire/PUProtoMessages.h"
#include "platform/base/Archive.h"
#include "platform/log/Log.h"
#include "tools/wrist-sim/control/ControlCommand.h"

namespace wristsim {
namespace {

namespace m = morrind;
using platform::protobuf::Codable;

auto& unlockLog() { return platform::log::Logger::get("com.orvek.wristsim", "unlock"); }

std::string bit(bool flag) { return flag ? "1" : "0"; }

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out.empty() ? "-" : out;
}

}  // namespace

platform::Data PairedUnlockHandler::stateRecord() const {
  m::PUProtoPasscodeState state;
  state.hasPasscode = passcode_;
  state.isLocked = locked_;
  state.isUnlockOnly = passcode_ && unlockOnly_;
  // Wrist devices before 4.0 leave the setting out (it travels in synced preferences).
  if (wristField_) state.isWristDetectionEnabled.set(passcode_ && wrist_);
  return state.data();
}

platform::Data PairedUnlockHandler::result(std::uint32_t type, bool success, std::optional<std::int64_t> code) const {
  m::PUProtoRequestCompleted completed;
  completed.messageID = type;
  completed.success = success;
  if (code) {
    platform::Dictionary root{
        {"error", platform::Error::withDescription(kPairedUnlockErrorDomain, *code, "The passcode action failed").toValue()}};
    if (auto archived = platform::archive::KeyedArchiver::archivedDataWithRootValue(platform::Value(std::move(root)))) {
      completed.errorData = *archived;
    }
  }
  completed.passcodeState = std::make_shared<m::PUProtoPasscodeState>();
  completed.passcodeState->readFromData(stateRecord());
  return completed.data();
}

std::string PairedUnlockHandler::send(const std::shared_ptr<Outbox>& outbox, std::uint16_t type,
                                      const platform::Data& payload, bool expectsResponse) {
  if (!outbox) return {};
  SendParameters parameters;
  parameters.expectsResponse = expectsResponse;
  return outbox->send(kPairedUnlockService, type, payload, parameters);
}

void PairedUnlockHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  if (message.service != kPairedUnlockService) return;
  std::lock_guard lock(mutex_);
  switch (message.type) {
    case m::kPUTypeRequestCompleted: {
      auto completed = Codable::initWithData<m::PUProtoRequestCompleted>(message.payload);
      if (!completed) {
        results_.push_back("garbage");
        return;
      }
      results_.push_back(std::to_string(completed->messageID) + (completed->success ? ":ok" : ":fail"));
      return;
    }
    case m::kPUTypePasscodeState: {
      auto state = Codable::initWithData<m::PUProtoPasscodeState>(message.payload);
      if (!state) {
        phoneState_ = "garbage";
        return;
      }
      phoneUnlockOnly_ = state->isUnlockOnly;
      phoneState_ = bit(state->hasPasscode) + "," + bit(state->isLocked) + "," + bit(state->isUnlockOnly) + "," +
                    bit(state->isWristDetectionEnabled.value());
      return;
    }
    case m::kPUTypeSetShouldNotifyNextUnlock: ++notifyRequests_; return;
    case m::kPUTypeDidUnlock: ++unlockedNotices_; return;
    case m::kPUTypeRequestDisableOnlyRemoteUnlock: ++disableRequests_; return;
    default: break;
  }
  if (message.isResponse) return;
  if (fault_ == "silent") {
    unlockLog().log("A paired-unlock request goes unanswered");
    ++unanswered_;
    return;
  }
  // "silent-actions": the state is told, a passcode action is never finished.
  if (fault_ == "silent-actions" &&
      (message.type == m::kPUTypeStartRemoteAction || message.type == m::kPUTypeRemoveLockout)) {
    unlockLog().log("A paired-unlock action goes unanswered");
    ++unanswered_;
    return;
  }
  if (message.type == m::kPUTypeGetPasscodeState) {
    Message answer = message;
    answer.type = m::kPUTypePasscodeState;
    outbox->respond(answer, stateRecord());
    return;
  }
  if (message.type != m::kPUTypeStartRemoteAction && message.type != m::kPUTypeRemoveLockout) {
    unlockLog().log("Ignoring paired-unlock message of type %u", static_cast<unsigned>(message.type));
    return;
  }
  bool success = true;
  std::optional<std::int64_t> failure;
  if (message.type == m::kPUTypeStartRemoteAction) {
    auto action = Codable::initWithData<m::PUProtoStartRemoteAction>(message.payload);
    if (!action || locked_) {
      success = false;
    } else if (failNext_) {
      // The user's passcode entry on the wrist went wrong: the action changes nothing.
      actions_.push_back(std::to_string(action->actionID) + ":fail");
      success = false;
      failure = *failNext_;
      failNext_.reset();
    } else {
      actions_.push_back(std::to_string(action->actionID));
      // What the user finished on the wrist: 1 creates a passcode, 2 changes it (no longer
      // unlock-only), 3 removes it.
      if (action->actionID == 1 || action->actionID == 2) passcode_ = true, unlockOnly_ = false;
      if (action->actionID == 3) passcode_ = false, unlockOnly_ = false;
      if (action->actionID == 5) wrist_ = false;
      if (action->actionID == 6) wrist_ = true;
    }
  } else {
    lockout_ = false;
  }
  std::uint32_t answered = message.type;
  Message reply = message;
  reply.type = m::kPUTypeRequestCompleted;
  if (fault_ == "stale") answered = message.type == m::kPUTypeRemoveLockout ? m::kPUTypeStartRemoteAction
                                                                          : m::kPUTypeRemoveLockout;
  if (fault_ == "out-of-order") reply.identifier = platform::Uuid::random().string();
  SendParameters parameters;
  // The result is its own record type, answering the request.
  const std::string id = outbox->respond(reply, result(answered, success, failure), parameters);
  (void)id;
}

std::optional<std::string> PairedUnlockHandler::control(const ControlCommand& command,
                                                        const std::shared_ptr<Outbox>& outbox) {
  if (command.verb != ControlCommand::Verb::Unlock) return std::nullopt;
  const auto& words = command.arguments;
  if (words.empty()) return "error unlock needs a command";
  std::lock_guard lock(mutex_);
  const std::string& what = words[0];
  if (what == "state" && words.size() == 1) {
    return "ok passcode=" + bit(passcode_) + " locked=" + bit(locked_) + " unlock-only=" + bit(unlockOnly_) +
           " wrist=" + bit(wrist_) + " lockout=" + bit(lockout_) + " notify=" + std::to_string(notifyRequests_) +
           " unlocked-notices=" + std::to_string(unlockedNotices_) + " disable-requests=" +
           std::to_string(disableRequests_) + " phone-unlock-only=" + bit(phoneUnlockOnly_) + " phone=" + phoneState_ +
           " actions=" + join(actions_) + " results=" + join(results_) +
           " unanswered=" + std::to_string(unanswered_);
  }
  if (what == "set" && words.size() == 3 && (words[2] == "0" || words[2] == "1")) {
    const bool on = words[2] == "1";
    if (words[1] == "passcode") passcode_ = on;
    else if (words[1] == "locked") locked_ = on;
    else if (words[1] == "unlock-only") unlockOnly_ = on;
    else if (words[1] == "wrist") wrist_ = on;
    else if (words[1] == "lockout") lockout_ = on;
    else if (words[1] == "wrist-field") wristField_ = on;
    else return "error unknown unlock setting " + words[1];
    return "ok";
  }
  // The form a test reads best: unlock state passcode=yes|no wrist=on|off (either or both).
  if (what == "state" && words.size() > 1) {
    bool passcode = passcode_, wrist = wrist_;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& word = words[i];
      if (word == "passcode=yes" || word == "passcode=no") passcode = word == "passcode=yes";
      else if (word == "wrist=on" || word == "wrist=off") wrist = word == "wrist=on";
      else return "error unlock state takes passcode=yes|no and wrist=on|off";
    }
    passcode_ = passcode, wrist_ = wrist;
    return "ok passcode=" + bit(passcode_) + " wrist=" + bit(wrist_);
  }
  // The next remote action fails with this paired-unlock error code.
  if (what == "fail" && words.size() == 2) {
    const std::string& code = words[1];
    if (code.empty() || code.size() > 4 || code.find_first_not_of("0123456789") != std::string::npos) {
      return "error unlock fail needs an error code";
    }
    failNext_ = std::stoll(code);
    return "ok fail=" + code;
  }
  if (what == "fault" && words.size() == 2) {
    if (words[1] != "none" && words[1] != "out-of-order" && words[1] != "stale" && words[1] != "silent" &&
        words[1] != "silent-actions") {
      return "error unknown fault " + words[1];
    }
    fault_ = words[1];
    return "ok fault=" + fault_;
  }
  auto number = [](const std::string& w) -> std::optional<std::uint32_t> {
    if (w.empty() || w.size() > 9 || w.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(w));
  };
  std::string id;
  if (what == "ask-state" && words.size() == 1) {
    id = send(outbox, m::kPUTypeGetPasscodeState, m::PUProtoGetPasscodeState().data(), true);
  } else if (what == "announce" && words.size() == 1) {
    id = send(outbox, m::kPUTypePasscodeState, stateRecord(), false);
  } else if (what == "ask-notify" && words.size() == 1) {
    m::PUProtoSetShouldNotifyNextUnlock request;
    request.shouldNotify = true;
    id = send(outbox, m::kPUTypeSetShouldNotifyNextUnlock, request.data(), false);
  } else if (what == "ask-leave-only-remote-unlock" && words.size() == 1) {
    id = send(outbox, m::kPUTypeRequestDisableOnlyRemoteUnlock, m::PUProtoRequestDisableOnlyRemoteUnlock().data(), false);
  } else if (what == "ask-remove-lockout" && words.size() == 1) {
    id = send(outbox, m::kPUTypeRemoveLockout, m::PUProtoRemoveLockout().data(), true);
  } else if (what == "ask-action" && (words.size() == 2 || words.size() == 3)) {
    auto action = number(words[1]);
    auto type = words.size() == 3 ? number(words[2]) : std::optional<std::uint32_t>(1);
    if (!action || !type) return "error ask-action needs numbers";
    m::PUProtoStartRemoteAction request;
    request.actionID = *action;
    request.passcodeType.set(*type);
    id = send(outbox, m::kPUTypeStartRemoteAction, request.data(), true);
  } else if (what == "ask-garbage" && words.size() == 2) {
    auto type = number(words[1]);
    if (!type || *type > 0xFFFF) return "error ask-garbage needs a message type";
    id = send(outbox, static_cast<std::uint16_t>(*type), platform::Data{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, true);
  } else {
    return "error unknown unlock command \"" + what + "\"";
  }
  if (id.empty()) return "error the link is down";
  return "ok " + id;
}

}  // namespace wristsim
