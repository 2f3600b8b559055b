/*
 * Relays baseband commands from IPC clients to the modem and brings the modem's answers, metric
 * reports and triggers back. Each connection gets a numbered entry in clients_ and a service whose
 * handlers move onto queue_ before they touch state. perform() checks a command, writes it as a
 * line under a fresh sequence number and leaves its answer in pending_ until a result line with
 * that number comes in through networkLine(). Reports and triggers go to push(), which picks the
 * clients. The object must be made with create() before start(), since both the listener and the
 * connections take weak references to it.
 */
#include "platform/telephony/service/TDBaseband.h"


#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/telephony/CTCellularPlanManager.h"
#include "platform/telephony/VMAudio.h"

namespace platform::telephony {

namespace {

using I = CTBasebandServiceInterface;

log::Logger& basebandLog() { return log::Logger::get("com.orvek.telephony", "baseband"); }

bool knownCommand(const std::string& c) {
  return c == kCTBasebandCommandAddConfig || c == kCTBasebandCommandClearConfig || c == kCTBasebandCommandQueryMetric;
}

}  // namespace

std::shared_ptr<TDBaseband> TDBaseband::create(std::shared_ptr<dispatch::Queue> queue, SendLine send) {
  return std::make_shared<TDBaseband>(Private{}, std::move(queue), std::move(send));
}

TDBaseband::TDBaseband(Private, std::shared_ptr<dispatch::Queue> queue, SendLine send)
    : queue_(std::move(queue)), send_(std::move(send)) {}

Status TDBaseband::start() {
  listener_ = ipc::Listener::create(kCTBasebandServiceName);
  listener_->setDelegate(weak_from_this());
  return listener_->resumeOwningName();
}

bool TDBaseband::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  auto callbacks = ipc::Client<CTBasebandClientInterface>::weak(connection);
  std::uint64_t id = 0;
  // Run synchronously because the handlers below capture id: the entry has to exist and id has to
  // be set before the connection is resumed.
  queue_->sync([&] {
    id = nextClient_++;
    clients_[id].callbacks = callbacks;
  });
  std::weak_ptr<TDBaseband> weak = weak_from_this();
  // The weak reference keeps a connection from holding the manager alive. The erase is queued, so
  // it runs behind work of this client that is already on the queue.
  connection->setInvalidationHandler([weak, id] {
    if (auto self = weak.lock()) self->queue_->async([self, id] { self->clients_.erase(id); });
  });
  Service::exportOn(*connection, makeService(weak, id));
  connection->resume();
  return true;
}

std::shared_ptr<TDBaseband::Service> TDBaseband::makeService(std::weak_ptr<TDBaseband> weak, std::uint64_t client) {
  auto service = std::make_shared<Service>();
  // Common path of the four handlers: take a strong reference, then run the work on the queue. The
  // strong reference is captured too, so the object outlives the queued work.
  auto onQueue = [weak](auto request, auto work) {
    auto self = weak.lock();
    if (!self) return;
    self->queue_->async([self, request, work] { work(*self, request); });
  };
  service->on(I::kOpen, [onQueue, client](ipc::RequestFor<I::kOpen> request, const std::string& name) {
    onQueue(request, [client, name](TDBaseband& b, auto r) {
      auto& c = b.clients_[client];
      c.name = name;
      c.open = true;
      basebandLog().log("A baseband manager opened for %{public}@", name);
      r.reply();
    });
  });
  service->on(I::kPerform, [onQueue, client](ipc::RequestFor<I::kPerform> request, const std::string& command,
                                             const Dictionary& message) {
    onQueue(request, [client, command, message](TDBaseband& b, auto r) {
      // The request is copied into the answer, since the reply may be due long after this block
      // returns, when the modem's result line arrives.
      b.perform(client, command, message, [r](std::int64_t code, std::string text) { r.reply(code, text); });
    });
  });
  service->on(I::kRegisterForEvent, [onQueue, client](ipc::RequestFor<I::kRegisterForEvent> request, const std::string& event) {
    // Registering and switching delivery on are independent and may come in either order; push()
    // needs both.
    onQueue(request, [client, event](TDBaseband& b, auto r) {
      b.clients_[client].events.insert(event);
      r.reply();
    });
  });
  service->on(I::kSetEventDelivery, [onQueue, client](ipc::RequestFor<I::kSetEventDelivery> request, bool on) {
    onQueue(request, [client, on](TDBaseband& b, auto r) {
      b.clients_[client].delivery = on;
      r.reply();
    });
  });
  return service;
}

void TDBaseband::perform(std::uint64_t client, const std::string& command, const Dictionary& message, Answer answer) {
  auto found = clients_.find(client);
  if (found == clients_.end() || !found->second.open) return answer(kCTBasebandNotOpen, "The baseband manager is not open");
  if (!knownCommand(command)) return answer(kCTBasebandBadCommand, "No such baseband command");
  // The device settings that make the modem refuse, lag or stay silent.
  (void)UserDefaults::shared().synchronize(kCTSettingsDomain);
  // For a command C the keys read are BasebandCError, BasebandCSilent and BasebandCDelay. The
  // command was checked above, so a client's text cannot name other keys. Error is looked at
  // before Silent, and Silent before Delay.
  auto setting = [&](const char* what) {
    return UserDefaults::shared().copyAppValue("Baseband" + command + what, kCTSettingsDomain);
  };
  if (const std::int64_t code = setting("Error").int64Value(); code != 0) {
    basebandLog().log("The baseband command %{public}@ is refused with %lld by the device settings", command,
                      static_cast<long long>(code));
    return answer(code, "Refused by the baseband");
  }
  // The answer is dropped uncalled and nothing is put in pending_, so the client sees a modem that
  // does not respond.
  if (setting("Silent").boolValue()) {
    basebandLog().log("The baseband command %{public}@ stays unanswered by the device settings", command);
    return;
  }
  const double delay = setting("Delay").doubleValue();
  // The sequence number is taken when the line goes out, not when the command came in, so delayed
  // commands are numbered in sending order. self keeps the manager alive through the delay.
  auto send = [self = shared_from_this(), command, message, answer] {
    const std::uint64_t seq = self->nextSequence_++;
    // Stored before sending, so the result line finds it. If sending fails the entry is taken out
    // again and the answer is given here, once.
    self->pending_[seq] = answer;
    if (!self->send_ || !self->send_(carrier::compose(carrier::CarrierLine::kBasebandCommand, {std::to_string(seq), command}) +
                                     encodeMessage(message))) {
      self->pending_.erase(seq);
      answer(kCTBasebandNoModem, "The modem cannot be reached");
    }
  };
  if (delay > 0) queue_->after(delay, send);
  else send();
}

void TDBaseband::networkLine(const std::string& line) {
  if (!modem_) modem_ = std::make_unique<carrier::Binding>(bindModem());
  modem_->dispatch(line);
}

std::vector<std::string> TDBaseband::unboundCarrierVerbs() {
  if (!modem_) modem_ = std::make_unique<carrier::Binding>(bindModem());
  std::vector<std::string> out;
  // The binding covers the whole call link, so its other verbs show as unbound here and are
  // filtered out by prefix.
  for (auto& name : modem_->unbound())
    if (name.rfind("BB", 0) == 0) out.push_back(std::move(name));
  return out;
}

carrier::Binding TDBaseband::bindModem() {
  using carrier::CarrierLine;
  using Args = std::vector<std::string>;
  // The call link's other verbs are telephonyd's own binding's; only "BB" lines come here.
  carrier::Binding modem(carrier::From::Network, carrier::Link::Call, [](const std::string&, const std::string&) {
    basebandLog().error("A baseband line of the network does not read and is dropped");
  });
  modem.on(CarrierLine::kBasebandResult, [this](const Args& w) {
    std::uint64_t seq = 0;
    std::int64_t code = 0;
    // The conversions throw on text that is no number and on one too large; either way the line is
    // dropped and the command keeps waiting.
    try {
      seq = std::stoull(w[0]);
      code = std::stoll(w[1]);
    } catch (...) {
      basebandLog().error("A baseband result does not read and is dropped");
      return;
    }
    auto found = pending_.find(seq);
    if (found == pending_.end()) {
      basebandLog().error("The modem answered a command that is not waiting (%llu)", static_cast<unsigned long long>(seq));
      return;
    }
    std::string text;
    // The words after the code are joined with single spaces: 4, 0, all, done gives the text "all
    // done" for command 4.
    for (std::size_t i = 2; i < w.size(); ++i) text += (i > 2 ? " " : "") + w[i];
    // Taken out of pending_ before it is called, so a second result with the same number finds
    // nothing and the client is answered once.
    Answer answer = std::move(found->second);
    pending_.erase(found);
    answer(code, text);
  });
  modem.on(CarrierLine::kBasebandMetric, [this](const Args& w) {
    std::int64_t id = 0, profile = 0;
    try {
      // Base 0 lets the metric be written in hexadecimal or octal: "0x10" reads as 16. The profile
      // is decimal.
      id = std::stoll(w[0], nullptr, 0);
      profile = std::stoll(w[1]);
    } catch (...) {
      basebandLog().error("A metric report does not read and is dropped");
      return;
    }
    Data payload;
    // With "-" the payload key is still set, to empty data.
    if (w[2] != "-") {
      auto decoded = VMBase64Decode(w[2]);
      if (!decoded.ok()) {
        basebandLog().error("A metric report's payload is no base64 and is dropped");
        return;
      }
      payload = std::move(*decoded);
    }
    Dictionary report;
    report.set(kCTBasebandKeyMetricID, Value(id));
    report.set(kCTBasebandKeyPayload, Value(std::move(payload)));
    report.set(kCTBasebandKeyProfileID, Value(profile));
    push(kCTBasebandEventMetric, report);
  });
  modem.on(CarrierLine::kBasebandTrigger, [this](const Args& w) {
    auto message = decodeMessage(w, 0);
    if (!message) {
      basebandLog().error("A trigger event does not read and is dropped");
      return;
    }
    push(kCTBasebandEventTrigger, *message);
  });
  return modem;
}

void TDBaseband::push(const std::string& event, const Dictionary& message) {
  for (auto& [id, c] : clients_)
    if (c.delivery && c.events.count(event)) c.callbacks.send(CTBasebandClientInterface::kEvent, event, message);
}

// Each pair starts with a space, so the result is appended straight to the composed command: n=5
// and t="hi" give " n=i:5 t=s:aGk=". An empty message adds nothing. A value that is neither data
// nor string goes out as an integer.
std::string TDBaseband::encodeMessage(const Dictionary& message) {
  std::string out;
  for (const auto& [key, value] : message) {
    out += " " + key + "=";
    if (value.isData()) out += "b:" + VMBase64Encode(*value.asData());
    else if (value.isString()) {
      const std::string& s = *value.asString();
      out += "s:" + VMBase64Encode(Data(s.begin(), s.end()));
    } else out += "i:" + std::to_string(value.int64Value());
  }
  return out;
}

// One bad word refuses the whole message, so no half-read dictionary reaches a client. The split
// is at the first "=", which leaves base64 padding in the value.
std::optional<Dictionary> TDBaseband::decodeMessage(const std::vector<std::string>& words, std::size_t from) {
  Dictionary out;
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string& w = words[i];
    const auto eq = w.find('=');
    if (eq == std::string::npos || eq == 0 || w.size() < eq + 3 || w[eq + 2] != ':') return std::nullopt;
    const std::string key = w.substr(0, eq);
    const char kind = w[eq + 1];
    const std::string text = w.substr(eq + 3);
    if (kind == 'i') {
      try {
        std::size_t used = 0;
        const long long n = std::stoll(text, &used);
        // stoll stops at the first character it cannot read: "12x" uses 2 of 3 characters and is
        // refused.
        if (used != text.size()) return std::nullopt;
        out.set(key, Value(static_cast<std::int64_t>(n)));
      } catch (...) {
        return std::nullopt;
      }
    } else if (kind == 'b' || kind == 's') {
      auto bytes = VMBase64Decode(text);
      if (!bytes.ok()) return std::nullopt;
      if (kind == 'b') out.set(key, Value(std::move(*bytes)));
      else out.set(key, Value(std::string(bytes->begin(), bytes->end())));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace platform::telephony
