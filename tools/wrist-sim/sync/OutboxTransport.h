// The companion sync framework's messages of one service, carried on the device's outbox
// as dictionaries (binary property lists); what arrives is handed to deliver().
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/base/PropertyList.h"
#include "platform/companion-sync/SYTransport.h"
#include "platform/log/Log.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

// The framework's messages ride on the device's outbox as dictionaries.
class OutboxTransport final : public platform::companionsync::SYTransport {
 public:
  explicit OutboxTransport(std::string service) : service_(std::move(service)) {}
  void setOutbox(const std::shared_ptr<Outbox>& outbox) {
    std::lock_guard lock(mutex_);
    if (outbox) outbox_ = outbox;
  }
  void setReceiver(Receiver receiver) override {
    std::lock_guard lock(mutex_);
    receiver_ = std::move(receiver);
  }
  platform::Status start() override { return platform::ok(); }
  void send(const platform::Dictionary& message, double) override {
    std::shared_ptr<Outbox> outbox;
    {
      std::lock_guard lock(mutex_);
      outbox = outbox_.lock();
    }
    auto bytes = platform::plist::encode(platform::Value(message), platform::plist::Format::Binary);
    if (!outbox || !bytes.ok()) return;
    SendParameters parameters;
    parameters.payloadKind = platform::messaging::wire::PayloadKind::Message;
    if (outbox->send(service_, 0, std::move(bytes).value(), parameters).empty()) {
      platform::log::Logger::get("com.orvek.wristsim", "companion-sync").info("The link is down: a message of %{public}@ is lost", service_);
    }
  }
  void deliver(const platform::Dictionary& message) {
    Receiver receiver;
    {
      std::lock_guard lock(mutex_);
      receiver = receiver_;
    }
    if (receiver) receiver(message);
  }

 private:
  const std::string service_;
  std::mutex mutex_;
  std::weak_ptr<Outbox> outbox_;
  Receiver receiver_;
};

}  // namespace wristsim
