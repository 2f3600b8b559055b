#include "platform/setupchannel/SetupChannel.h"

#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/RVXTypes.h"

namespace platform::setupchannel {

namespace {
log::Logger& channelLog() { return log::Logger::get("com.orvek.Vazuda", "setupchannel"); }
}  // namespace

Data encodeRecord(const PageTypeRecord& record) {
  auto bytes = plist::encode(Value(Dictionary{{"pageType", Value(static_cast<std::uint64_t>(record.pageType))}}),
                             plist::Format::Binary);
  return bytes.ok() ? *bytes : Data{};
}

std::optional<PageTypeRecord> decodePageTypeRecord(const Data& payload) {
  auto value = plist::decode(payload);
  if (!value.ok() || !value->isDictionary()) return std::nullopt;
  auto type = (*value)["pageType"].asUInt64();
  if (!type || *type > UINT32_MAX) return std::nullopt;
  return PageTypeRecord{static_cast<std::uint32_t>(*type)};
}

SetupChannelClient& SetupChannelClient::shared() {
  static SetupChannelClient* client = new SetupChannelClient();
  return *client;
}

class SetupChannelClient::Listener : public messaging::RVXServiceDelegate {
 public:
  explicit Listener(SetupChannelClient* client) : client_(client) {}
  void serviceDevicesChanged(const std::shared_ptr<messaging::RVXService>&, const messaging::RVXDeviceList&) override {
    client_->flush();
  }
  void serviceConnectedDevicesChanged(const std::shared_ptr<messaging::RVXService>&,
                                      const messaging::RVXDeviceList&) override {
    client_->flush();
  }

 private:
  SetupChannelClient* client_;  // process-wide, never destroyed
};

SetupChannelClient::SetupChannelClient() : queue_(dispatch::Queue::serial("com.orvek.Vazuda.setupchannel")) {}

void SetupChannelClient::open() {
  if (service_) return;
  service_ = std::make_shared<messaging::RVXService>(kSetupChannelService);
  listener_ = std::make_shared<Listener>(this);
  service_->addDelegate(listener_, queue_);
}

void SetupChannelClient::flush() {
  while (!pending_.empty()) {
    const auto [type, record] = pending_.front();
    auto sent = service_->sendProtobuf(messaging::RVXProtobuf(encodeRecord(record), type, false),
                                       {messaging::RVXDefaultPairedDevice}, 300, {});
    if (!sent.ok()) {
      channelLog().log("Set-up page %{public}@ waits for the link service: %{public}@", std::to_string(record.pageType),
                       sent.error().description());
      // Without a link service the next message opens the service again.
      if (sent.error().code() == messaging::kRVXErrorLinkUnavailable) {
        service_->removeDelegate(listener_.get());
        service_ = nullptr;
      }
      return;
    }
    pending_.pop_front();
  }
}

void SetupChannelClient::send(const ChannelMessage<PageTypeRecord>& message, const PageTypeRecord& record) {
  const std::uint16_t type = message.type;
  queue_->async([this, type, record] {
    open();
    if (pending_.size() >= kSetupChannelPending) pending_.pop_front();
    pending_.emplace_back(type, record);
    flush();
  });
}

}  // namespace platform::setupchannel
