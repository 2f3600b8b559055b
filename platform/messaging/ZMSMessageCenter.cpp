/*
 * Frames and matches the messages and files that a message centre exchanges with the default
 * paired device. resume makes the service and registers this object as its delegate; sends need
 * that to have happened first. Contexts of waiting sends lie in the matcher under the identifier
 * of their send, and the delegate methods settle or fail them as answers, send reports, delivery
 * reports and time-outs come in. Incoming requests and files go to the owner, which is held
 * weakly, so they are dropped once it is gone. With sendsWaitUnderMessageIDs set, answers are
 * matched by the frame's own ID and send reports go to the owner instead of the matcher.
 */
#include "platform/messaging/ZMSMessageCenter.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "platform/base/Files.h"

namespace platform::messaging::zms {

namespace fs = std::filesystem;

Data ZMSFrameRequest(std::uint16_t messageID, std::uint8_t priority, const Data& payload) {
  // Low byte first whatever the host's byte order: ID 0x1234 with priority 1 gives 34 12 01, then
  // the payload.
  Data out{static_cast<std::uint8_t>(messageID & 0xFF), static_cast<std::uint8_t>(messageID >> 8), priority};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Data ZMSFrameResponse(std::uint16_t messageID, const Data& payload) {
  Data out{static_cast<std::uint8_t>(messageID & 0xFF), static_cast<std::uint8_t>(messageID >> 8)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<ZMSFrame> ZMSParseRequestFrame(const Data& data) {
  // Exactly 3 bytes is a valid request with an empty payload.
  if (data.size() < 3) return std::nullopt;
  return ZMSFrame{static_cast<std::uint16_t>(data[0] | (data[1] << 8)), data[2], Data(data.begin() + 3, data.end())};
}

std::optional<ZMSFrame> ZMSParseResponseFrame(const Data& data) {
  if (data.size() < 2) return std::nullopt;
  // A response carries no priority byte, so the payload starts at offset 2 and the priority is
  // reported as 0. Parsing a request this way would leave its priority byte at the front of the
  // payload.
  return ZMSFrame{static_cast<std::uint16_t>(data[0] | (data[1] << 8)), 0, Data(data.begin() + 2, data.end())};
}

Dictionary ZMSSendOptions::dictionary() const {
  Dictionary options;
  // A time-out of zero or less is left out, because the service refuses a send that names one; it
  // then applies RVXMaxMessageTimeout. Enforcing the remote expiry is tied to an explicit
  // time-out, so enforceRemoteTimeout alone has no effect.
  if (timeout > 0) {
    options.set(RVXSendMessageOptionTimeoutKey, Value(timeout));
    if (enforceRemoteTimeout) options.set(RVXSendMessageOptionEnforceRemoteTimeoutsKey, Value(true));
  }
  if (expectsResponse) options.set(RVXSendMessageOptionExpectsPeerResponseKey, Value(true));
  if (!answering.empty()) options.set(RVXSendMessageOptionPeerResponseIdentifierKey, Value(answering));
  if (doNotCompress) options.set("RVXSendMessageOptionCompressPayload", Value(false));
  if (fireAndForget) options.set(RVXSendMessageOptionFireAndForgetKey, Value(true));
  if (!queueOne.empty()) options.set(RVXSendMessageOptionQueueOneIdentifierKey, Value(queueOne));
  return options;
}

namespace {

// Gives the text after the last dot if it is 1 to 8 letters or digits, otherwise nothing:
// "a.tar.gz" gives "gz", "notes." and "x.a/b" give "". Refusing every other character keeps path
// separators out of the file name built from it.
std::string safeExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  const std::string ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 8) return {};
  // unsigned char matters: isalnum is undefined for the negative values a plain char can hold.
  for (unsigned char c : ext)
    if (!std::isalnum(c)) return {};
  return ext;
}

}  // namespace

std::optional<fs::path> ZMSTakeInFile(const fs::path& url, const fs::path& folder, const std::string& resourceName,
                                      std::string& why) {
  // The peer chooses at most the extension.
  (void)files::createDirectory(folder, files::Intermediates::Create);
  // A failure to create the folder is not reported here; it shows when both the link and the copy
  // below fail.
  const std::string ext = safeExtension(resourceName);
  fs::path taken = folder / (Uuid::random().string() + (ext.empty() ? "" : "." + ext));
  // A hard link takes the file in without moving its bytes, and the new name stays valid when the
  // original one is removed. It cannot cross file systems, so a copy is the fallback. Both names
  // share one content after a link, so writing in place to either changes both.
  if (::link(url.c_str(), taken.c_str()) != 0) {
    std::error_code ec;
    fs::copy_file(url, taken, ec);
    if (ec) {
      why = ec.message();
      return std::nullopt;
    }
  }
  return taken;
}

std::shared_ptr<ZMSMessageCenter> ZMSMessageCenter::create(Options options) {
  // The centre must be owned by a shared_ptr, since resume hands out weak_from_this.
  return std::make_shared<ZMSMessageCenter>(Private{}, std::move(options));
}

// The queue's name reads options_ and the matcher takes queue_, so the class must declare
// options_, queue_ and matcher_ in that order: members are initialised in declaration order.
ZMSMessageCenter::ZMSMessageCenter(Private, Options options)
    : options_(std::move(options)),
      queue_(dispatch::Queue::serial("ZMSQ." + options_.serviceIdentifier, options_.qos)),
      matcher_(std::make_unique<peer::Matcher>(queue_, options_.store)) {}

ZMSMessageCenter::~ZMSMessageCenter() = default;

const log::Logger& ZMSMessageCenter::log() const {
  return options_.log ? *options_.log : log::Logger::get("com.orvek.messaging", "center");
}

void ZMSMessageCenter::resume(std::weak_ptr<Owner> owner) {
  // owner_ and service_ are set before the delegate is added, because the callbacks compare the
  // calling service with service_ and look up the owner.
  owner_ = std::move(owner);
  service_ = options_.connection ? std::make_shared<RVXService>(options_.serviceIdentifier, options_.connection)
                                 : std::make_shared<RVXService>(options_.serviceIdentifier);
  service_->addDelegate(weak_from_this(), queue_);
  // The kept contexts are restored before the owner first hears of devices, so sends it makes in
  // response find them in place. The weak capture lets the centre go away while this block still
  // waits.
  queue_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->restoreKept();
    if (auto owner = self->owner_.lock()) owner->messageCenterDevicesChanged();
  });
}

void ZMSMessageCenter::restoreKept() {
  auto owner = owner_.lock();
  std::vector<std::pair<std::string, Date>> expiries;
  // The expiries are only collected here; their timers are set after restore has returned. Without
  // an owner an entry still gets a completion, one that does nothing.
  auto restored = matcher_->restore([&](const peer::ContextStore::Entry& entry) -> peer::Matcher::Completion {
    expiries.emplace_back(entry.identifier, entry.context.get(kZMSKeptUntilKey).asDate().value_or(Date{}));
    if (!owner) return [](Result<Data>, const Dictionary&) {};
    return owner->messageCenterCompletionForKept(entry);
  });
  if (!restored.ok()) log().error("The kept contexts cannot be read: %s", restored.error().description());
  // They were sent by another process, so no time-out of this one's runs for them.
  const Date now = Date::now();
  for (const auto& [identifier, expires] : expiries) {
    // An expiry already past gives a delay of 0, so the context fails on the queue's next turns
    // and not inside this call. The block reads matcher_ when it fires, so after resetMatcher it
    // acts on the new one.
    queue_->after(std::max(0.0, expires.secondsSince(now)), [weak = weak_from_this(), identifier] {
      if (auto self = weak.lock()) {
        (void)self->matcher_->fail(identifier, peer::peerError(peer::PeerError::TimedOut, "kept past its expiry"));
      }
    });
  }
}

Result<std::string> ZMSMessageCenter::expect(ZMSAwaits awaits, const peer::Matcher::Send& send, double wait,
                                             peer::Matcher::Completion completion, Dictionary context, Date sent) {
  // The absolute expiry is stored with the context so that restoreKept can time it in a later
  // process. Sent at 12:00:00 with a wait of 30 seconds and restored at 12:00:10, it gets a timer
  // of 20 seconds.
  context.set(kZMSKeptUntilKey, Value(sent.addingSeconds(wait)));
  return matcher_->expect(awaits, send, wait, std::move(completion), std::move(context));
}

void ZMSMessageCenter::resetMatcher() { matcher_ = std::make_unique<peer::Matcher>(queue_, options_.store); }

Result<std::string> ZMSMessageCenter::sendData(const Data& frame, std::int64_t priority, const ZMSSendOptions& options) {
  return service_->sendData(frame, {RVXDefaultPairedDevice}, priority, options.dictionary());
}

Result<std::string> ZMSMessageCenter::sendFile(std::uint16_t messageID, const fs::path& url, Dictionary metadata,
                                               std::int64_t priority, double timeout) {
  // The ID travels in the metadata because a file has no frame header; the receiving side reads it
  // back from "_id". An "_id" of the caller's is replaced.
  metadata.set("_id", Value(static_cast<std::int64_t>(messageID)));
  // The client acknowledgement brings the delivery report that settles a context waiting with
  // kZMSAwaitsDelivery. Unlike in ZMSSendOptions, the time-out is passed on as it is, so zero or
  // less refuses the send.
  Dictionary options{{RVXSendMessageOptionTimeoutKey, Value(timeout)},
                     {RVXSendMessageOptionLocalDeliveryKey, Value(true)},
                     {RVXSendMessageOptionWantsClientAcknowledgementKey, Value(true)}};
  return service_->sendResourceAtURL(url, metadata, {RVXDefaultPairedDevice}, priority, options);
}

// Gives nullptr before resume as well as when no device is the default one.
std::shared_ptr<RVXDevice> ZMSMessageCenter::defaultPairedDevice() const {
  if (!service_) return nullptr;
  for (const auto& device : service_->devices()) {
    if (device && device->isDefaultPairedDevice()) return device;
  }
  return nullptr;
}

void ZMSMessageCenter::serviceAccountIncomingData(const std::shared_ptr<RVXService>& service,
                                                  const std::shared_ptr<RVXAccount>&, const Data& data,
                                                  const std::string& fromID, const RVXMessageContext& context) {
  if (service != service_) return;
  auto owner = owner_.lock();
  // The owner can turn away responses as well as requests, since it is asked before the two are
  // told apart.
  if (owner && !owner->messageCenterAccepts(data, fromID, context)) return;
  // The context, not the frame, tells a response from a request; the two headers differ in length
  // and nothing in the bytes marks which one it is.
  if (!context.incomingResponseIdentifier.empty()) {
    auto frame = ZMSParseResponseFrame(data);
    if (!frame) return;
    // Unless the face's sends wait under their IDs, the frame's own ID is the peer's to get
    // wrong: the request's context names the message.
    const std::uint16_t type = options_.sendsWaitUnderMessageIDs ? frame->messageID : std::uint16_t{kZMSAwaitsAnswer};
    // answering_ holds the response's own identifier only while settle runs; anything that looks
    // at it later finds it empty.
    answering_ = context.identifier;
    const bool matched = matcher_->settle(context.incomingResponseIdentifier, type, std::move(frame->payload));
    answering_.clear();
    if (!matched) {
      log().error("Could not find context for message: %u identifier %s", frame->messageID,
                  context.incomingResponseIdentifier);
    }
    return;
  }
  auto frame = ZMSParseRequestFrame(data);
  if (!frame) return;
  if (owner) owner->messageCenterReceivedRequest(std::move(*frame), context, fromID);
}

void ZMSMessageCenter::serviceAccountIncomingResourceAtURL(const std::shared_ptr<RVXService>& service,
                                                           const std::shared_ptr<RVXAccount>&, const fs::path& url,
                                                           const Dictionary& metadata, const std::string&,
                                                           const RVXMessageContext& context) {
  if (service != service_) return;
  const auto number = metadata.get("_id").asInt64();
  // The range is checked before the cast to 16 bits, which would otherwise turn 65536 into ID 0
  // and pass the file off as another message.
  if (!number || *number < 0 || *number > 0xFFFF) {
    log().error("Received a resource with no message ID of 16 bits (%s); dropped", context.resourceName);
    return;
  }
  if (auto owner = owner_.lock()) {
    owner->messageCenterReceivedFile(static_cast<std::uint16_t>(*number), url, metadata, context);
  }
}

void ZMSMessageCenter::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<RVXService>&,
                                                                  const std::shared_ptr<RVXAccount>&,
                                                                  const std::string& identifier, bool success,
                                                                  const std::optional<Error>& error) {
  if (options_.sendsWaitUnderMessageIDs) {
    if (auto owner = owner_.lock()) owner->messageCenterSendReport(identifier, success, error);
    return;
  }
  // fail takes no kind, so a failed send ends its context whatever that was waiting for, whereas
  // the success below settles with the send-report kind only.
  if (!success) {
    (void)matcher_->fail(identifier, error ? *error : Error(kZMSErrorDomain, kZMSErrorSendFailed));
    return;
  }
  // Files wait for their delivery report and requests for their answer.
  (void)matcher_->settle(identifier, kZMSAwaitsSendReport, {});
}

void ZMSMessageCenter::serviceAccountIdentifierHasBeenDeliveredWithContext(const std::shared_ptr<RVXService>&,
                                                                           const std::shared_ptr<RVXAccount>&,
                                                                           const std::string& identifier,
                                                                           const RVXMessageContext&) {
  if (options_.sendsWaitUnderMessageIDs) return;
  log().log("RVX ID: %s", identifier);
  (void)matcher_->settle(identifier, kZMSAwaitsDelivery, {});
}

void ZMSMessageCenter::serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<RVXService>&,
                                                                  const std::shared_ptr<RVXAccount>&,
                                                                  const std::string& identifier, const Error&) {
  if (options_.sendsWaitUnderMessageIDs) return;
  // The link gave up waiting: the same as the context's own expiry.
  (void)matcher_->fail(identifier, peer::peerError(peer::PeerError::TimedOut, "the link gave up waiting"));
}

void ZMSMessageCenter::serviceConnectedDevicesChanged(const std::shared_ptr<RVXService>&, const RVXDeviceList&) {
  // Both device callbacks come down to one notice without the list; the owner can ask
  // defaultPairedDevice for the present state.
  if (auto owner = owner_.lock()) owner->messageCenterDevicesChanged();
}
void ZMSMessageCenter::serviceDevicesChanged(const std::shared_ptr<RVXService>&, const RVXDeviceList&) {
  if (auto owner = owner_.lock()) owner->messageCenterDevicesChanged();
}

}  // namespace platform::messaging::zms
