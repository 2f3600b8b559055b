#include "platform/media/MediaMessageCenter.h"

#include "platform/log/Log.h"

namespace platform::media {

namespace msg = platform::messaging;

namespace {
const log::Logger& centerLog() { return log::Logger::get("com.orvek.veskmusic", "VeskPlivora"); }
}  // namespace

std::shared_ptr<MediaMessageCenter> MediaMessageCenter::create(std::shared_ptr<dispatch::Queue> queue,
                                                               std::shared_ptr<msg::RVXService> service) {
  return std::make_shared<MediaMessageCenter>(std::move(queue), std::move(service));
}

MediaMessageCenter::MediaMessageCenter(std::shared_ptr<dispatch::Queue> queue, std::shared_ptr<msg::RVXService> service)
    : queue_(std::move(queue)), service_(std::move(service)) {}

void MediaMessageCenter::setMessageHandler(Handler handler, std::uint16_t type) { handlers_[type] = std::move(handler); }

void MediaMessageCenter::setDeliveryReport(DeliveryReport report) { report_ = std::move(report); }

void MediaMessageCenter::startHandlingMessages() {
  if (started_) return;
  started_ = true;
  if (!service_) service_ = std::make_shared<msg::RVXService>(kMediaRemoteService);
  std::weak_ptr<MediaMessageCenter> weak = weak_from_this();
  for (const auto& entry : handlers_) {
    service_->setProtobufActionForIncomingRequestsOfType(
        [weak](const std::shared_ptr<msg::RVXProtobuf>& protobuf) {
          const auto& context = protobuf->context();
          if (auto self = weak.lock()) {
            (void)self->deliver(
                MediaIncoming{protobuf->data(), protobuf->type(), context.outgoingResponseIdentifier, context.fromID});
          }
        },
        entry.first);
  }
  service_->addDelegate(weak, queue_);
}

std::optional<std::string> MediaMessageCenter::send(const Data& data, std::uint16_t type, bool response,
                                                    const std::string& replyTo, const MediaSendOptions& options) {
  if (!service_) return std::nullopt;
  Dictionary sendOptions;
  sendOptions.set(msg::RVXSendMessageOptionTimeoutKey, Value(options.timeout));
  if (options.bypassPrognel) sendOptions.set(msg::RVXSendMessageOptionBypassPrognelKey, Value(true));
  if (options.expectReply) sendOptions.set(msg::RVXSendMessageOptionExpectsPeerResponseKey, Value(true));
  if (!options.queueOneIdentifier.empty()) {
    sendOptions.set(msg::RVXSendMessageOptionQueueOneIdentifierKey, Value(options.queueOneIdentifier));
  }
  if (!replyTo.empty()) sendOptions.set(msg::RVXSendMessageOptionPeerResponseIdentifierKey, Value(replyTo));
  const std::int64_t priority = options.priority <= 1 ? 300 : options.priority == 2 ? 200 : 100;
  auto sent = service_->sendProtobuf(msg::RVXProtobuf(data, type, response), {msg::RVXDefaultPairedDevice}, priority,
                                     sendOptions);
  if (!sent.ok()) {
    centerLog().error("[LinkAgent] Could not send a message of type %d: %{public}@", static_cast<int>(type),
                      sent.error().description());
    return std::nullopt;
  }
  return *sent;
}

std::optional<std::string> MediaMessageCenter::sendMessage(const Data& data, std::uint16_t type,
                                                           const MediaSendOptions& options) {
  return send(data, type, false, {}, options);
}

std::optional<std::string> MediaMessageCenter::sendReply(const Data& data, std::uint16_t type,
                                                         const MediaIncoming& inReplyTo,
                                                         const MediaSendOptions& options) {
  return send(data, type, true, inReplyTo.identifier, options);
}

bool MediaMessageCenter::deliver(const MediaIncoming& message) const {
  auto handler = handlers_.find(message.type);
  if (handler == handlers_.end()) return false;
  handler->second(message);
  return true;
}

std::string MediaMessageCenter::defaultPairedDeviceVersion() const {
  if (!service_) return {};
  for (const auto& device : service_->devices()) {
    if (device->isDefaultPairedDevice()) return device->productVersion();
  }
  return {};
}

void MediaMessageCenter::reportDelivery(const std::string& identifier, bool success, std::optional<Error> error) const {
  if (report_) report_(identifier, success, std::move(error));
}

void MediaMessageCenter::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<msg::RVXService>&,
                                                                    const std::shared_ptr<msg::RVXAccount>&,
                                                                    const std::string& identifier, bool success,
                                                                    const std::optional<Error>& error) {
  if (!success && error && error->domain() == msg::kRVXErrorDomain && error->code() == msg::kRVXErrorTimedOut) {
    reportDelivery(identifier, false,
                   Error::withDescription(kMediaRemoteErrorDomain, kMediaErrorNotDelivered, "The message was not delivered in time"));
    return;
  }
  reportDelivery(identifier, success, error);
}

void MediaMessageCenter::serviceAccountIncomingUnhandledProtobuf(const std::shared_ptr<msg::RVXService>&,
                                                                 const std::shared_ptr<msg::RVXAccount>&,
                                                                 const std::shared_ptr<msg::RVXProtobuf>& protobuf,
                                                                 const std::string&,
                                                                 const msg::RVXMessageContext& context) {
  if (protobuf->isResponse()) return;
  centerLog().error("[LinkAgent] Refused a message of unknown type %d", static_cast<int>(protobuf->type()));
  if (context.expectsPeerResponse) {
    (void)send({}, protobuf->type(), true, context.outgoingResponseIdentifier, MediaSendOptions{});
  }
}

}  // namespace platform::media
