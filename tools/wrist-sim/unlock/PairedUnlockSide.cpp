#include "tools/wrist-sim/unlock/PairedUnlockSide.h"

#include <functional>

#include "daemons/pairing-helpers/morrind/wire/PUProtoMessages.h"
#include "platform/base/Archive.h"
#include "platform/log/Log.h"
#include "tools/wrist-sim/control/ControlCommand.h"

namespace wristsim {
namespace {

namespace m = morrind;

auto& unlockLog() { return platform::log::Logger::get("com.orvek.wristsim", "unlock"); }

std::string bit(bool flag) { return flag ? "1" : "0"; }

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out.empty() ? "-" : out;
}

}  // namespace

PairedUnlockHandler::PairedUnlockHandler() { bind(); }

void PairedUnlockHandler::bind() {
  auto& end = side_.endpoint();
  auto noteResult = [this](const m::PUProtoRequestCompleted* completed) {
    std::lock_guard lock(mutex_);
    results_.push_back(completed ? std::to_string(completed->messageID) + (completed->success ? ":ok" : ":fail")
                                 : std::string("garbage"));
  };
  // A result comes as the answer to this device's request, or as a request of its own.
  end.on(P::kRequestCompleted, [noteResult](auto, const m::PUProtoRequestCompleted& completed) { noteResult(&completed); });
  end.onUndecodable(P::kRequestCompleted, [noteResult](auto) { noteResult(nullptr); });
  end.onAnswer(P::kStartRemoteAction, [noteResult](const peer::Envelope&, auto completed) {
    noteResult(completed.ok() ? completed->get() : nullptr);
  });

  auto noteState = [this](const m::PUProtoPasscodeState* state) {
    std::lock_guard lock(mutex_);
    if (state) {
      notePhoneState(*state);
    } else {
      phoneState_ = "garbage";
    }
  };
  end.on(P::kPasscodeState, [noteState](auto, const m::PUProtoPasscodeState& state) { noteState(&state); });
  end.onUndecodable(P::kPasscodeState, [noteState](auto) { noteState(nullptr); });
  end.onAnswer(P::kGetPasscodeState, [noteState](const peer::Envelope&, auto state) {
    noteState(state.ok() ? state->get() : nullptr);
  });

  // Notices are counted, read or not.
  auto count = [this](std::int64_t& counter) {
    return [this, &counter](const auto&...) {
      std::lock_guard lock(mutex_);
      ++counter;
    };
  };
  end.on(P::kSetShouldNotifyNextUnlock, count(notifyRequests_));
  end.onUndecodable(P::kSetShouldNotifyNextUnlock, count(notifyRequests_));
  end.on(P::kDidUnlock, count(unlockedNotices_));
  end.onUndecodable(P::kDidUnlock, count(unlockedNotices_));
  end.on(P::kRequestDisableOnlyRemoteUnlock, count(disableRequests_));
  end.onUndecodable(P::kRequestDisableOnlyRemoteUnlock, count(disableRequests_));

  auto answerState = [this](const auto& request) {
    std::lock_guard lock(mutex_);
    if (withholds(m::kPUTypeGetPasscodeState)) return;
    (void)request.respond(stateRecord());
  };
  end.on(P::kGetPasscodeState, [answerState](auto request, const auto&) { answerState(request); });
  end.onUndecodable(P::kGetPasscodeState, answerState);

  end.on(P::kStartRemoteAction, [this](auto request, const m::PUProtoStartRemoteAction& action) {
    std::lock_guard lock(mutex_);
    answerAction(request, &action);
  });
  end.onUndecodable(P::kStartRemoteAction, [this](auto unreadable) {
    std::lock_guard lock(mutex_);
    answerAction(unreadable, nullptr);
  });
  end.on(P::kRemoveLockout, [this](auto request, const auto&) {
    std::lock_guard lock(mutex_);
    answerLockoutRemoval(request);
  });
  end.onUndecodable(P::kRemoveLockout, [this](auto unreadable) {
    std::lock_guard lock(mutex_);
    answerLockoutRemoval(unreadable);
  });
}

m::PUProtoPasscodeState PairedUnlockHandler::stateRecord() const {
  m::PUProtoPasscodeState state;
  state.hasPasscode = passcode_;
  state.isLocked = locked_;
  state.isUnlockOnly = passcode_ && unlockOnly_;
  // Wrist devices before 4.0 leave the setting out (it travels in synced preferences).
  if (wristField_) state.isWristDetectionEnabled.set(passcode_ && wrist_);
  return state;
}

m::PUProtoRequestCompleted PairedUnlockHandler::result(std::uint32_t type, bool success,
                                                       std::optional<std::int64_t> code) const {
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
  completed.passcodeState->readFromData(stateRecord().data());
  return completed;
}

void PairedUnlockHandler::notePhoneState(const m::PUProtoPasscodeState& state) {
  phoneUnlockOnly_ = state.isUnlockOnly;
  phoneState_ = bit(state.hasPasscode) + "," + bit(state.isLocked) + "," + bit(state.isUnlockOnly) + "," +
                bit(state.isWristDetectionEnabled.value());
}

bool PairedUnlockHandler::withholds(std::uint16_t type) {
  if (fault_ == "silent") {
    unlockLog().log("A paired-unlock request goes unanswered");
    ++unanswered_;
    return true;
  }
  // "silent-actions": the state is told, a passcode action is never finished.
  if (fault_ == "silent-actions" && (type == m::kPUTypeStartRemoteAction || type == m::kPUTypeRemoveLockout)) {
    unlockLog().log("A paired-unlock action goes unanswered");
    ++unanswered_;
    return true;
  }
  return false;
}

namespace {

// The result as the fault in force has it: for another type ("stale"), or as the answer
// to a request that was never sent ("out-of-order").
template <class Asked>
void answerResult(const Asked& request, const std::string& fault, std::uint32_t type,
                  const std::function<m::PUProtoRequestCompleted(std::uint32_t)>& resultFor) {
  std::uint32_t answered = type;
  if (fault == "stale") answered = type == m::kPUTypeRemoveLockout ? m::kPUTypeStartRemoteAction : m::kPUTypeRemoveLockout;
  const m::PUProtoRequestCompleted completed = resultFor(answered);
  if constexpr (requires { request.respondAs(std::string(), completed); }) {
    if (fault == "out-of-order") {
      (void)request.respondAs(platform::Uuid::random().string(), completed);
      return;
    }
  }
  (void)request.respond(completed);
}

}  // namespace

template <class Asked>
void PairedUnlockHandler::answerAction(const Asked& request, const m::PUProtoStartRemoteAction* action) {
  if (withholds(m::kPUTypeStartRemoteAction)) return;
  bool success = true;
  std::optional<std::int64_t> failure;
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
  answerResult(request, fault_, m::kPUTypeStartRemoteAction,
               [&](std::uint32_t type) { return result(type, success, failure); });
}

template <class Asked>
void PairedUnlockHandler::answerLockoutRemoval(const Asked& request) {
  if (withholds(m::kPUTypeRemoveLockout)) return;
  lockout_ = false;
  answerResult(request, fault_, m::kPUTypeRemoveLockout, [&](std::uint32_t type) { return result(type, true); });
}

std::string PairedUnlockHandler::sent(const platform::Result<std::string>& identifier) {
  if (!identifier.ok() || identifier->empty()) return "error the link is down";
  return "ok " + *identifier;
}

void PairedUnlockHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  (void)side_.take(message, outbox);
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
  side_.use(outbox);
  auto& end = side_.endpoint();
  if (what == "ask-state" && words.size() == 1) return sent(end.post(P::kGetPasscodeState, m::PUProtoGetPasscodeState(), true));
  if (what == "announce" && words.size() == 1) return sent(end.send(P::kPasscodeState, stateRecord()));
  if (what == "ask-notify" && words.size() == 1) {
    m::PUProtoSetShouldNotifyNextUnlock request;
    request.shouldNotify = true;
    return sent(end.send(P::kSetShouldNotifyNextUnlock, request));
  }
  if (what == "ask-leave-only-remote-unlock" && words.size() == 1) {
    return sent(end.send(P::kRequestDisableOnlyRemoteUnlock, m::PUProtoRequestDisableOnlyRemoteUnlock()));
  }
  if (what == "ask-remove-lockout" && words.size() == 1) return sent(end.post(P::kRemoveLockout, m::PUProtoRemoveLockout(), true));
  if (what == "ask-action" && (words.size() == 2 || words.size() == 3)) {
    auto action = number(words[1]);
    auto type = words.size() == 3 ? number(words[2]) : std::optional<std::uint32_t>(1);
    if (!action || !type) return "error ask-action needs numbers";
    m::PUProtoStartRemoteAction request;
    request.actionID = *action;
    request.passcodeType.set(*type);
    return sent(end.post(P::kStartRemoteAction, request, true));
  }
  if (what == "ask-garbage" && words.size() == 2) {
    auto type = number(words[1]);
    if (!type || *type > 0xFFFF) return "error ask-garbage needs a message type";
    // Bytes that are no record, as they stand.
    if (!outbox) return "error the link is down";
    SendParameters parameters;
    parameters.expectsResponse = true;
    const std::string id = outbox->send(kPairedUnlockService, static_cast<std::uint16_t>(*type),
                                        platform::Data{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
                                        parameters);
    return sent(id);
  }
  return "error unknown unlock command \"" + what + "\"";
}

}  // namespace wristsim
