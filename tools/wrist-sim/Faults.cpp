#include "tools/wrist-sim/Faults.h"

#include <cstdio>

#include "platform/log/Log.h"

namespace wristsim {

namespace messaging = platform::messaging;
namespace wire = platform::messaging::wire;

namespace {

auto& faultLog() { return platform::log::Logger::get("com.orvek.wristsim", "faults"); }

class FaultChannel : public messaging::FrameChannel, public std::enable_shared_from_this<FaultChannel> {
 public:
  FaultChannel(std::shared_ptr<messaging::FrameChannel> inner, std::shared_ptr<FaultRules> rules,
               std::function<void()> onLost)
      : inner_(std::move(inner)), rules_(std::move(rules)), onLost_(std::move(onLost)) {}

  void start(std::shared_ptr<platform::dispatch::Queue> queue, FrameHandler onFrame, CloseHandler onClose) override {
    std::weak_ptr<FaultChannel> weak = weak_from_this();
    auto deliver = std::make_shared<FrameHandler>(std::move(onFrame));
    inner_->start(
        queue,
        [weak, deliver, queue](wire::Frame&& frame) {
          auto self = weak.lock();
          if (!self) return;
          auto* message = std::get_if<wire::MessageFrame>(&frame);
          if (!message) {
            (*deliver)(std::move(frame));
            return;
          }
          FaultRule rule = self->rules_->ruleFor(message->service);
          switch (rule.action) {
            case FaultRule::Action::Accept:
              (*deliver)(std::move(frame));
              return;
            case FaultRule::Action::Drop:
              faultLog().log("Dropping %{public}@ of %{public}@ type %u", message->identifier, message->service,
                             message->type);
              return;
            case FaultRule::Action::Refuse:
              faultLog().log("Refusing %{public}@ of %{public}@ type %u with status %lld", message->identifier,
                             message->service, message->type, static_cast<long long>(rule.status));
              if (!message->fireAndForget) {
                self->inner_->send(
                    wire::AckFrame{message->service, message->identifier, rule.status, "The device refused the message"});
              }
              return;
            case FaultRule::Action::Delay: {
              faultLog().log("Holding %{public}@ of %{public}@ type %u for %g s", message->identifier,
                             message->service, message->type, rule.seconds);
              auto held = std::make_shared<wire::Frame>(std::move(frame));
              queue->after(rule.seconds, [weak, deliver, held] {
                auto channel = weak.lock();
                if (!channel || channel->isClosed()) return;
                (*deliver)(std::move(*held));
              });
              return;
            }
          }
        },
        [weak, onClose = std::move(onClose)] {
          if (onClose) onClose();
          if (auto self = weak.lock(); self && self->onLost_) self->onLost_();
        });
  }

  void send(const wire::Frame& frame) override { inner_->send(frame); }
  void sendEncoded(platform::Data&& bytes) override { inner_->sendEncoded(std::move(bytes)); }
  void close() override { inner_->close(); }
  bool isClosed() const override { return inner_->isClosed(); }

 private:
  std::shared_ptr<messaging::FrameChannel> inner_;
  std::shared_ptr<FaultRules> rules_;
  std::function<void()> onLost_;
};

}  // namespace

std::string FaultRule::description() const {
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
  }
  return "accept";
}

void FaultRules::set(const std::string& service, FaultRule rule) {
  std::lock_guard lock(mutex_);
  if (rule.action == FaultRule::Action::Accept && service.empty()) {
    rules_.erase(service);
  } else {
    rules_[service] = rule;
  }
}

void FaultRules::clear(const std::string& service) {
  std::lock_guard lock(mutex_);
  if (service.empty()) {
    rules_.clear();
  } else {
    rules_.erase(service);
  }
}

FaultRule FaultRules::ruleFor(const std::string& service) const {
  std::lock_guard lock(mutex_);
  if (auto it = rules_.find(service); it != rules_.end()) return it->second;
  if (auto it = rules_.find(""); it != rules_.end()) return it->second;
  return {};
}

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

std::shared_ptr<messaging::FrameChannel> makeFaultChannel(std::shared_ptr<messaging::FrameChannel> inner,
                                                          std::shared_ptr<FaultRules> rules,
                                                          std::function<void()> onLost) {
  return std::make_shared<FaultChannel>(std::move(inner), std::move(rules), std::move(onLost));
}

}  // namespace wristsim
