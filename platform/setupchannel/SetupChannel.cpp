#include "platform/setupchannel/SetupChannel.h"

#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"
#include "platform/messaging/RVXService.h"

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

SetupChannelClient::SetupChannelClient() : queue_(dispatch::Queue::serial("com.orvek.Vazuda.setupchannel")) {}

void SetupChannelClient::send(const ChannelMessage<PageTypeRecord>& message, const PageTypeRecord& record) {
  const std::uint16_t type = message.type;
  queue_->async([this, type, record] {
    if (!service_) service_ = std::make_shared<messaging::RVXService>(kSetupChannelService);
    auto sent = service_->sendProtobuf(messaging::RVXProtobuf(encodeRecord(record), type, false),
                                       {messaging::RVXDefaultPairedDevice}, 300, {});
    if (!sent.ok()) {
      channelLog().log("Set-up page %@ not sent to the wrist device: %@", std::to_string(record.pageType),
                       sent.error().description());
    }
  });
}

}  // namespace platform::setupchannel
