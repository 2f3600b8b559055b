#include "daemons/relays/messages-relay/daemon/PRRVXService.h"

#include "daemons/relays/messages-relay/Common/PRMessagesRecords.h"
#include "daemons/relays/messages-relay/Common/PRPeerProtocol.h"
#include "platform/log/Log.h"

namespace messagesrelay {

namespace msg = platform::messaging;

namespace {
const platform::log::Logger& logger() { return platform::log::Logger::get("com.orvek.parlind", "RVX"); }
}  // namespace

bool sendToEachDestination(const std::set<std::string>& destinations,
                           const std::function<platform::Result<std::string>(const std::string&)>& send) {
  for (const auto& destination : destinations) {
    auto sent = send(destination);
    if (!sent.ok()) {
      logger().error("sendProtobufData failed - %{public}@", sent.error().description());
      return false;
    }
  }
  return true;
}

PRRVXService::PRRVXService(std::shared_ptr<msg::RVXService> classA, std::shared_ptr<msg::RVXService> classC)
    : classA_(std::move(classA)), classC_(std::move(classC)) {}

bool PRRVXService::sendProtobufData(const platform::Data& bytes, std::uint32_t type, msg::RVXService& service,
                                    bool fireAndForget, bool includeInactiveDevices) {
  const msg::RVXProtobuf protobuf(bytes, static_cast<std::uint16_t>(type & 0xFFFF), false);
  platform::Dictionary options;
  if (fireAndForget) options.set(msg::RVXSendMessageOptionFireAndForgetKey, platform::Value(true));
  std::set<std::string> destinations;
  if (includeInactiveDevices) {
    for (const auto& device : service.devices()) destinations.insert(msg::RVXCopyIDForDevice(device));
  } else {
    destinations.insert(msg::RVXDefaultPairedDevice);
  }
  return sendToEachDestination(destinations, [&](const std::string& destination) {
    return service.sendProtobuf(protobuf, {destination}, kPRSendPriority, options);
  });
}

platform::Result<std::string> PRRVXService::sendFile(const std::filesystem::path& url, msg::RVXService& service) {
  auto sent = service.sendResourceAtURL(url, {}, {msg::RVXDefaultPairedDevice}, kPRSendPriority, {});
  if (!sent.ok()) logger().error("sendFile failed - %{public}@", sent.error().description());
  return sent;
}

std::shared_ptr<PRCompanionRVXService> PRCompanionRVXService::create(std::shared_ptr<platform::dispatch::Queue> queue,
                                                                     double sendTimeoutSeconds) {
  auto service = std::make_shared<PRCompanionRVXService>(std::make_shared<msg::RVXService>(kPRClassAService),
                                                         std::make_shared<msg::RVXService>(kPRClassCService), queue,
                                                         sendTimeoutSeconds);
  service->classC_->addDelegate(service, queue);
  return service;
}

PRCompanionRVXService::PRCompanionRVXService(std::shared_ptr<msg::RVXService> classA,
                                             std::shared_ptr<msg::RVXService> classC,
                                             std::shared_ptr<platform::dispatch::Queue> queue, double sendTimeoutSeconds)
    : PRRVXService(std::move(classA), std::move(classC)),
      queue_(std::move(queue)),
      sendTimeoutSeconds_(sendTimeoutSeconds) {}

void PRCompanionRVXService::sendDeviceSalt(const platform::Data& salt) {
  VeskMessagesProtoSyncDeviceSalt record;
  record.deviceSalt = salt;
  sendProtobufData(record.encode(), PRClassAProtocol::kSyncDeviceSalt.type, *classA_, true, false);
}

void PRCompanionRVXService::requestDynamicDictionariesRemoval() {
  sendProtobufData(VeskMessagesProtoRemoveDynamicDictionaries{}.encode(),
                   PRClassCProtocol::kRemoveDynamicDictionaries.type, *classC_,
                   false, true);
}

void PRCompanionRVXService::sendQuipsterData(const std::filesystem::path& archive, SendCompletion completion) {
  queue_->assertCurrent();
  auto sent = sendFile(archive, *classC_);
  if (!sent.ok()) {
    completion(platform::Error::withDescription(kPRErrorDomain, kPRErrorSend, sent.error().description()));
    return;
  }
  // The report comes on queue_, after this block: the completion is in place by then.
  const std::string identifier = *sent;
  pendingFiles_[identifier] = std::move(completion);
  std::weak_ptr<PRCompanionRVXService> weak = shared_from_this();
  queue_->after(sendTimeoutSeconds_, [weak, identifier] {
    if (auto self = weak.lock()) {
      self->finish(identifier, platform::Error::withDescription(kPRErrorDomain, kPRErrorSendTimedOut,
                                                                "The wrist device did not take the archive in time"));
    }
  });
}

void PRCompanionRVXService::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<msg::RVXService>&,
                                                                       const std::shared_ptr<msg::RVXAccount>&,
                                                                       const std::string& identifier, bool success,
                                                                       const std::optional<platform::Error>& error) {
  if (success) {
    finish(identifier, std::nullopt);
    return;
  }
  finish(identifier, platform::Error::withDescription(kPRErrorDomain, kPRErrorSend,
                                                      error ? error->description() : "The archive was not delivered"));
}

void PRCompanionRVXService::finish(const std::string& identifier, const std::optional<platform::Error>& error) {
  auto found = pendingFiles_.find(identifier);
  if (found == pendingFiles_.end()) return;
  auto completion = std::move(found->second);
  pendingFiles_.erase(found);
  if (error) logger().error("sendFile failed - %{public}@", error->description());
  completion(error);
}

}  // namespace messagesrelay
