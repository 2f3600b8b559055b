/*
 * Puts a device's misbehaviour between a frame channel and its user: each incoming message or file
 * frame is looked up by service in a shared rule table, then delivered, dropped, refused, held for
 * a time or stalled. Outgoing traffic goes straight to the inner channel. A change to the fault
 * rules wakes the listening channels, which then let go of what no longer stalls. A second table,
 * with the same fallback from a service to all services, says how requests are to be answered, and
 * has no listeners.
 */
#include "tools/wrist-sim/Faults.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "platform/log/Log.h"

namespace wristsim {

namespace messaging = platform::messaging;
namespace wire = platform::messaging::wire;

namespace {

auto& faultLog() { return platform::log::Logger::get("com.orvek.wristsim", "faults"); }

// Must be owned by a shared pointer, since start and the delays take weak references to it. The
// transfers and stalled frames have no lock: they are touched on the queue alone.
class FaultChannel : public messaging::FrameChannel, public std::enable_shared_from_this<FaultChannel> {
 public:
  FaultChannel(std::shared_ptr<messaging::FrameChannel> inner, std::shared_ptr<FaultRules> rules,
               std::function<void()> onLost)
      : inner_(std::move(inner)), rules_(std::move(rules)), onLost_(std::move(onLost)) {}

  void start(std::shared_ptr<platform::dispatch::Queue> queue, FrameHandler onFrame, CloseHandler onClose) override {
    std::weak_ptr<FaultChannel> weak = weak_from_this();
    // Shared so that a delayed block can hold the handler itself.
    deliver_ = std::make_shared<FrameHandler>(std::move(onFrame));
    queue_ = queue;
    // Rules may change on another thread, so the listener only posts the release to the queue. It
    // holds the channel weakly: the channel owns the listener, and a strong reference would keep
    // both alive for good.
    listener_ = std::make_shared<std::function<void()>>([weak] {
      auto self = weak.lock();
      if (!self) return;
      self->queue_->async([weak] {
        if (auto s = weak.lock()) s->releaseStalled();
      });
    });
    rules_->addListener(listener_);
    inner_->start(
        queue,
        [weak](wire::Frame&& frame) {
          if (auto self = weak.lock()) self->incoming(std::move(frame));
        },
        [weak, onClose = std::move(onClose)] {
          // The user's close handler runs first, and runs even when this channel is already gone.
          // The loss callback needs the channel.
          if (onClose) onClose();
          if (auto self = weak.lock(); self && self->onLost_) self->onLost_();
        });
  }

  void send(const wire::Frame& frame) override { inner_->send(frame); }
  void sendMessage(const wire::MessageFrame& frame) override { inner_->sendMessage(frame); }

  // On the queue.
  void incoming(wire::Frame&& frame) {
    std::string service, identifier;
    bool fireAndForget = false;
    // True for a whole message and for a file's first frame, so that a file is logged or refused
    // once, not for each of its frames.
    bool begins = false;
    if (auto* message = std::get_if<wire::MessageFrame>(&frame)) {
      service = message->service;
      identifier = message->identifier;
      fireAndForget = message->fireAndForget;
      begins = true;
    } else if (auto* file = std::get_if<wire::ResourceFrame>(&frame)) {
      identifier = file->transfer();
      if (file->step == wire::ResourceStep::Begin) {
        service = file->header.service;
        fireAndForget = file->header.fireAndForget;
        begins = true;
        // Later frames of the file are matched by identifier alone, so the service named at the
        // start is kept for them.
        transfers_[identifier] = {service, false};
      } else {
        auto it = transfers_.find(identifier);
        // A file whose start was not seen here has no known service, so no rule can be chosen and
        // the frame passes as it is.
        if (it == transfers_.end()) return (*deliver_)(std::move(frame));
        service = it->second.service;
        if (it->second.lost) return;  // the rest of a dropped or refused file
        // The service was copied above, so the entry can go before the last frame's own rule is
        // applied.
        if (file->step == wire::ResourceStep::End || file->step == wire::ResourceStep::Abort) transfers_.erase(it);
      }
    } else {
      // Other kinds of frame, acknowledgements among them, pass whatever the rules say.
      return (*deliver_)(std::move(frame));
    }
    // What is held for a service stays ahead of what comes after it for that service; the
    // other services' messages are not held behind it.
    if (std::any_of(stalled_.begin(), stalled_.end(), [&](const Stalled& held) { return held.service == service; })) {
      // The new frame joins the end before the release. If the rule has just been lifted but the
      // posted release has not run yet, the older frames still go first and this one follows them.
      stalled_.push_back({service, std::move(frame)});
      return releaseStalled();
    }
    // Looked up anew for each frame, so a rule set halfway through a file governs the frames that
    // follow.
    FaultRule rule = rules_->ruleFor(service);
    switch (rule.action) {
      case FaultRule::Action::Accept:
        return (*deliver_)(std::move(frame));
      case FaultRule::Action::Drop:
        if (begins) faultLog().log("Dropping %{public}@ of %{public}@", identifier, service);
        // Marks the file so that its remaining frames are discarded even if the rule goes back to
        // accept. A plain message normally has no entry here.
        if (auto it = transfers_.find(identifier); it != transfers_.end()) it->second.lost = true;
        return;
      case FaultRule::Action::Refuse:
        if (!begins) return;
        faultLog().log("Refusing %{public}@ of %{public}@ with status %lld", identifier, service,
                       static_cast<long long>(rule.status));
        if (auto it = transfers_.find(identifier); it != transfers_.end()) it->second.lost = true;
        // A fire-and-forget sender asked for no acknowledgement, so its message vanishes without
        // one.
        if (!fireAndForget)
          inner_->send(wire::AckFrame{service, identifier, rule.status, "The device refused the message"});
        return;
      case FaultRule::Action::Stall:
        if (begins) faultLog().log("Stalling %{public}@ of %{public}@", identifier, service);
        stalled_.push_back({service, std::move(frame)});
        return;
      case FaultRule::Action::Delay: {
        if (begins) faultLog().log("Holding %{public}@ of %{public}@ for %g s", identifier, service, rule.seconds);
        // The frame is moved to shared storage so that the block stays copyable, and is moved out
        // when the block runs.
        auto held = std::make_shared<wire::Frame>(std::move(frame));
        std::weak_ptr<FaultChannel> weak = weak_from_this();
        auto deliver = deliver_;
        queue_->after(rule.seconds, [weak, deliver, held] {
          auto channel = weak.lock();
          // A connection that closed during the wait must not deliver any more, so the held frame
          // is let go.
          if (!channel || channel->isClosed()) return;
          (*deliver)(std::move(*held));
        });
        return;
      }
    }
  }

  // Takes in, in order, what was stalled for the services that no longer stall; each
  // service that still stalls keeps all of its own.
  void releaseStalled() {
    std::deque<Stalled> held;
    // Emptied before anything is delivered, because a delivery may bring in another frame and
    // change the queue under the loop. With A1, B1, A2 held and only A still stalling, B1 is
    // delivered and A1, A2 are kept in that order.
    held.swap(stalled_);
    std::deque<Stalled> kept;
    for (auto& entry : held) {
      if (rules_->ruleFor(entry.service).action == FaultRule::Action::Stall) {
        kept.push_back(std::move(entry));
      } else {
        (*deliver_)(std::move(entry.frame));
      }
    }
    // Whatever came in meanwhile (a delivery that led to more) comes after what was kept.
    for (auto& entry : stalled_) kept.push_back(std::move(entry));
    stalled_.swap(kept);
  }
  void sendEncoded(platform::Data&& bytes) override { inner_->sendEncoded(std::move(bytes)); }
  void close() override { inner_->close(); }
  bool isClosed() const override { return inner_->isClosed(); }

 private:
  struct Transfer {
    std::string service;
    // Set once a frame of the file was dropped or its start refused.
    bool lost = false;
  };
  std::shared_ptr<messaging::FrameChannel> inner_;
  std::shared_ptr<FaultRules> rules_;
  std::function<void()> onLost_;
  std::shared_ptr<FrameHandler> deliver_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  // Held here because the rules keep only a weak reference: when the channel goes, its listener
  // expires.
  std::shared_ptr<std::function<void()>> listener_;
  std::map<std::string, Transfer> transfers_;
  // A frame held for its service (a file's later frames by the service its start named).
  struct Stalled {
    std::string service;
    wire::Frame frame;
  };
  std::deque<Stalled> stalled_;
};

}  // namespace

std::string FaultRule::description() const {
  // Room enough for the longest text, "refuse" with a 64-bit number of 20 characters, 27 in all.
  char buffer[64];
  switch (action) {
    case Action::Accept:
      return "accept";
    case Action::Drop:
      return "drop";
    case Action::Delay:
      std::snprintf(buffer, sizeof buffer, "delay %g", seconds);
      return buffer;
    case Action::Refuse:
      std::snprintf(buffer, sizeof buffer, "refuse %lld", static_cast<long long>(status));
      return buffer;
    case Action::Stall:
      return "stall";
  }
  return "accept";
}

void FaultRules::set(const std::string& service, FaultRule rule) {
  {
    std::lock_guard lock(mutex_);
    // Accept is the default, so for all services it just removes the fallback. For a named service
    // it is stored, as it must outrank that fallback: with all on drop and one service on accept,
    // that one still gets through.
    if (rule.action == FaultRule::Action::Accept && service.empty()) {
      rules_.erase(service);
    } else {
      rules_[service] = rule;
    }
  }
  changed();
}

void FaultRules::clear(const std::string& service) {
  {
    std::lock_guard lock(mutex_);
    // An empty name clears the named services' rules as well, unlike setting accept for all, which
    // leaves them in place.
    if (service.empty()) {
      rules_.clear();
    } else {
      rules_.erase(service);
    }
  }
  changed();
}

void FaultRules::addListener(std::weak_ptr<std::function<void()>> listener) {
  std::lock_guard lock(mutex_);
  // Sweeps out the listeners of channels that are gone, so that reconnecting does not make the
  // list grow.
  std::erase_if(listeners_, [](const auto& l) { return l.expired(); });
  listeners_.push_back(std::move(listener));
}

void FaultRules::changed() {
  // Listeners are gathered under the lock but called after it is released, so that one may ask for
  // a rule without deadlock. The strong references keep each alive through its call.
  std::vector<std::shared_ptr<std::function<void()>>> live;
  {
    std::lock_guard lock(mutex_);
    for (auto& l : listeners_)
      if (auto s = l.lock()) live.push_back(s);
  }
  for (auto& l : live) (*l)();
}

// The service's own rule wins, then the one stored under the empty name, then the default. The
// rule is returned as a copy, so it stays valid when the table changes.
FaultRule FaultRules::ruleFor(const std::string& service) const {
  std::lock_guard lock(mutex_);
  if (auto it = rules_.find(service); it != rules_.end()) return it->second;
  if (auto it = rules_.find(""); it != rules_.end()) return it->second;
  return {};
}

// Gives one line such as "a: drop; b: delay 2.5", with the empty name shown as "all".
std::string FaultRules::description() const {
  std::lock_guard lock(mutex_);
  if (rules_.empty()) return "none";
  std::string text;
  for (const auto& [service, rule] : rules_) {
    if (!text.empty()) text += "; ";
    text += (service.empty() ? std::string("all") : service) + ": " + rule.description();
  }
  return text;
}

const platform::Data kGarbageAnswer(12, 0xFF);

std::string AnswerRule::description() const {
  switch (action) {
    case Action::Normal:
      return "normal";
    case Action::Garbage:
      return "garbage";
    case Action::WrongType:
      return "wrong-type";
    case Action::Silent:
      return "silent";
  }
  return "normal";
}

// As with the fault rules, normal is stored for a named service to shield it from the rule for
// all. Nobody is notified: a change counts from the next lookup.
void AnswerRules::set(const std::string& service, AnswerRule rule) {
  std::lock_guard lock(mutex_);
  if (rule.action == AnswerRule::Action::Normal && service.empty()) {
    rules_.erase(service);
  } else {
    rules_[service] = rule;
  }
}

void AnswerRules::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

AnswerRule AnswerRules::ruleFor(const std::string& service) const {
  std::lock_guard lock(mutex_);
  if (auto it = rules_.find(service); it != rules_.end()) return it->second;
  if (auto it = rules_.find(""); it != rules_.end()) return it->second;
  return {};
}

std::string AnswerRules::description() const {
  std::lock_guard lock(mutex_);
  if (rules_.empty()) return "none";
  std::string text;
  for (const auto& [service, rule] : rules_) {
    if (!text.empty()) text += "; ";
    text += (service.empty() ? std::string("all") : service) + ": " + rule.description();
  }
  return text;
}

// The caller must still call start on the result, which starts the inner channel in turn.
std::shared_ptr<messaging::FrameChannel> makeFaultChannel(std::shared_ptr<messaging::FrameChannel> inner,
                                                          std::shared_ptr<FaultRules> rules,
                                                          std::function<void()> onLost) {
  return std::make_shared<FaultChannel>(std::move(inner), std::move(rules), std::move(onLost));
}

}  // namespace wristsim
