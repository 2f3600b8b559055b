/*
 * Sends typed messages of bytes or files through an RVXService and routes incoming ones to
 * handlers. A send goes from sendMessage() or reply() through a turn of q_ to rawSend(), which
 * frames the bytes or passes the file on. The two incoming callbacks check the sender, build a
 * ZDTMessage and give it to dispatch(), which picks the waiting reply handler or the one
 * registered for the type and runs it on a global queue. replies_ and matched_ are used on q_
 * without a lock, and q_ stays suspended until resume().
 */
#include "shared/toolkit/ZDTMessaging.h"

#include <stdlib.h>
#include <unistd.h>

#include <system_error>

#include "platform/base/Utf8.h"

namespace toolkit {
namespace {

namespace fs = std::filesystem;
namespace messaging = platform::messaging;

// Replies carry no type of their own: every waiting send is of this one.
constexpr std::uint16_t kAwaitsReply = 0;

// Writes the lowest byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
void putLE32(platform::Data& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads a LE32 length at `offset` and the bytes it counts; false when either runs past the end.
bool takeCounted(const platform::Data& wire, std::size_t& offset, std::size_t& start, std::size_t& length) {
  // Both checks subtract from the size instead of adding to the offset, so a huge length cannot
  // wrap round and pass. For the five bytes 01 00 00 00 41, n is 1, start 4, length 1 and offset
  // 5; a second call then finds 0 bytes left, fewer than 4, and returns false.
  if (offset > wire.size() || wire.size() - offset < 4) return false;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(wire[offset + i]) << (8 * i);
  offset += 4;
  if (wire.size() - offset < n) return false;
  start = offset;
  length = n;
  offset += n;
  return true;
}

}  // namespace

std::optional<platform::Data> ZDTMessage::makeWireMessage(const std::optional<std::string>& type,
                                                          const platform::Data& content) {
  std::string typeText = type.value_or("");
  // The sizes are cast to 32 bits below; a larger one would be cut, and the receiver would split
  // the frame in the wrong place.
  if (typeText.size() > UINT32_MAX || content.size() > UINT32_MAX) return std::nullopt;
  platform::Data wire;
  // The 8 covers the two length fields: a type of 2 bytes and a content of 3 make 13 bytes.
  wire.reserve(8 + typeText.size() + content.size());
  putLE32(wire, static_cast<std::uint32_t>(typeText.size()));
  wire.insert(wire.end(), typeText.begin(), typeText.end());
  putLE32(wire, static_cast<std::uint32_t>(content.size()));
  wire.insert(wire.end(), content.begin(), content.end());
  return wire;
}

// Bytes after the second counted block are ignored. The sender and the response identifier are not
// in the frame; the delivery path fills them in afterwards.
std::optional<ZDTMessage> ZDTMessage::fromWireData(const platform::Data& wire) {
  std::size_t offset = 0, typeStart = 0, typeLength = 0, contentStart = 0, contentLength = 0;
  if (!takeCounted(wire, offset, typeStart, typeLength)) return std::nullopt;
  if (!takeCounted(wire, offset, contentStart, contentLength)) return std::nullopt;
  ZDTMessage message;
  std::string type(reinterpret_cast<const char*>(wire.data() + typeStart), typeLength);
  // Text that is not UTF-8 costs only the type, not the message: dispatch() can still match it as
  // a reply, which needs no type.
  if (platform::isValidUtf8(type)) message.msgType = std::move(type);
  message.data = platform::Data(wire.begin() + static_cast<std::ptrdiff_t>(contentStart),
                                wire.begin() + static_cast<std::ptrdiff_t>(contentStart + contentLength));
  return message;
}

// Members are initialised in the order of their declaration, so q_ has to stay declared before
// replies_, which is built on it. rvxOptions_ is filled here and only copied afterwards.
ZDTMessaging::ZDTMessaging(Private, std::shared_ptr<messaging::RVXService> service, fs::path receiveFolder,
                           std::shared_ptr<ZDTLogFacility> logFacility)
    : q_(platform::dispatch::Queue::serial("ZDTMessaging", platform::dispatch::QoS::Default, nullptr,
                                           platform::dispatch::InitialState::Suspended)),
      replies_(q_),
      service_(std::move(service)),
      receiveFolder_(std::move(receiveFolder)),
      logFacility_(std::move(logFacility)) {
  rvxOptions_.set(messaging::RVXSendMessageOptionTimeoutKey, 300.0);
  rvxOptions_.set(messaging::RVXSendMessageOptionEncryptPayloadKey, true);
  rvxOptions_.set(messaging::RVXSendMessageOptionBypassPrognelKey, false);
}

std::shared_ptr<ZDTMessaging> ZDTMessaging::create(std::string serviceName, fs::path receiveFolder,
                                                   std::shared_ptr<ZDTLogFacility> logFacility) {
  return create(std::make_shared<messaging::RVXService>(std::move(serviceName)), std::move(receiveFolder),
                std::move(logFacility));
}

std::shared_ptr<ZDTMessaging> ZDTMessaging::create(std::shared_ptr<messaging::RVXService> service,
                                                   fs::path receiveFolder, std::shared_ptr<ZDTLogFacility> logFacility) {
  auto made = std::make_shared<ZDTMessaging>(Private{}, std::move(service), std::move(receiveFolder),
                                             std::move(logFacility));
  // Registering the delegate needs weak_from_this(), which is empty until a shared_ptr owns the
  // object, so the constructor cannot do it.
  made->start();
  return made;
}

// A failure to make the folder or set its mode is not reported here; a missing folder shows up
// when mkdtemp() fails for a received file. The mode is replaced even when the folder already
// existed.
void ZDTMessaging::start() {
  std::error_code error;
  fs::create_directories(receiveFolder_, error);
  fs::permissions(receiveFolder_, fs::perms::owner_all, fs::perm_options::replace, error);
  service_->addDelegate(weak_from_this(), q_);
}

// Registering a type again replaces its handler. The map has no lock and dispatch() reads it on
// q_, which is why registration belongs before resume().
void ZDTMessaging::registerMessageType(const std::string& type, Handler handler) {
  handlers_[type] = std::move(handler);
}

void ZDTMessaging::resume() {
  // The exchange lets just the first call through, which balances the single suspension q_ was
  // created with.
  if (suspended_.exchange(false)) q_->resume();
}

void ZDTMessaging::setPriority(std::uint32_t priority) {
  priority_ = (priority == 100 || priority == 300) ? priority : 200;
}

void ZDTMessaging::setCloudFallback(bool allowed) { cloudFallback_ = allowed; }

// Adds one of two keys to a copy of the shared options: a reply quotes the peer's identifier,
// anything else asks for a response. A reply to a message without a response identifier therefore
// goes out as an ordinary send. Priority and cloud fallback are read when the queued send runs, so
// a change also reaches sends still waiting in q_.
platform::Dictionary ZDTMessaging::optionsFor(const std::optional<std::string>& responseIdentifier) const {
  platform::Dictionary options = rvxOptions_;
  if (responseIdentifier) {
    options.set(messaging::RVXSendMessageOptionPeerResponseIdentifierKey, *responseIdentifier);
  } else {
    options.set(messaging::RVXSendMessageOptionExpectsPeerResponseKey, true);
  }
  options.set(messaging::RVXSendMessageOptionAllowCloudDeliveryKey, cloudFallback_.load());
  return options;
}

// Bytes win when a message has both bytes and a file. Framing problems come back in the same
// Result as the service's own errors, so callers have one failure path.
platform::Result<std::string> ZDTMessaging::rawSend(const ZDTMessage& message,
                                                    const std::optional<std::string>& responseIdentifier) {
  const std::set<std::string> destinations{messaging::RVXDefaultPairedDevice};
  auto options = optionsFor(responseIdentifier);
  const char* what = message.data ? "_rawSendData" : "_rawSendFile";
  platform::Result<std::string> sent = platform::Error("ZDTMessaging", 1);
  if (message.data) {
    auto wire = ZDTMessage::makeWireMessage(message.msgType, *message.data);
    if (!wire) {
      sent = platform::Error::withDescription("ZDTMessaging", 1, "message too large to frame");
    } else {
      sent = service_->sendData(*wire, destinations, priority_, options);
    }
  } else if (message.path) {
    platform::Dictionary metadata{{"msgType", message.msgType.value_or("")}};
    sent = service_->sendResourceAtURL(*message.path, metadata, destinations, priority_, options);
  } else {
    sent = platform::Error::withDescription("ZDTMessaging", 1, "message has neither bytes nor a file");
  }
  if (logFacility_) {
    if (sent) {
      logFacility_->os_log_facility.log("%{public}s assigned RVX identifier: %{public}@", what, *sent);
    } else {
      logFacility_->os_log_facility.error("%{public}s has an error: %{public}@", what, sent.error());
    }
  }
  return sent;
}

// The completion tells how handing the message to the link went, not whether it was answered; it
// runs on q_ with exactly one of its two arguments set. The captured self keeps the object alive
// until the turn has run.
void ZDTMessaging::sendMessage(ZDTMessage message, Handler responseHandler, Completion completion) {
  auto self = shared_from_this();
  q_->async([self, message = std::move(message), responseHandler = std::move(responseHandler),
             completion = std::move(completion)] {
    auto send = [&] { return self->rawSend(message, std::nullopt); };
    platform::Result<std::string> sent = platform::Error("ZDTMessaging", 1);
    if (responseHandler) {
      // The callback is kept by replies_, a member of the object, so a strong pointer in it would
      // make the object keep itself alive while the reply is awaited.
      std::weak_ptr<ZDTMessaging> weak = self;
      sent = self->replies_.expect(
          kAwaitsReply, send, kReplyLifetimeSeconds,
          [weak, responseHandler](platform::Result<platform::Data> answer, const platform::Dictionary&) {
            // Past its lifetime the handler is dropped unheard.
            if (!answer) return;
            // The handler is only parked here: dispatch() holds the message and picks the handler
            // up as soon as settle() returns.
            if (auto me = weak.lock()) me->matched_ = responseHandler;
          });
    } else {
      sent = send();
    }
    if (!sent && self->logFacility_) {
      self->logFacility_->os_log_facility.error("No identifier returned. Error: %{public}@", sent.error());
    }
    if (completion) {
      if (sent) {
        completion(std::nullopt, *sent);
      } else {
        completion(sent.error(), std::nullopt);
      }
    }
  });
}

void ZDTMessaging::reply(ZDTMessage reply, const ZDTMessage& to, Completion completion) {
  auto self = shared_from_this();
  // Only the identifier is copied out of `to`, so the received message need not outlive this call.
  q_->async([self, reply = std::move(reply), responseIdentifier = to.responseIdentifier,
             completion = std::move(completion)] {
    auto sent = self->rawSend(reply, responseIdentifier);
    if (completion) {
      if (sent) {
        completion(std::nullopt, *sent);
      } else {
        completion(sent.error(), std::nullopt);
      }
    }
  });
}

bool ZDTMessaging::senderIsPairedDevice(const std::string& fromID) const {
  auto device = service_->deviceForFromID(fromID);
  return device && device->fields().isDefaultPairedDevice;
}

void ZDTMessaging::dispatch(ZDTMessage message, const messaging::RVXMessageContext& context,
                            std::optional<fs::path> folderToRemove) {
  auto removeFolder = [folderToRemove] {
    if (!folderToRemove) return;
    std::error_code error;
    fs::remove_all(*folderToRemove, error);
  };
  Handler handler;
  // An incoming identifier marks a reply, which is routed by that identifier alone, whatever its
  // type. settle() gets an empty payload because the message stays here and only the stored
  // handler is wanted.
  if (!context.incomingResponseIdentifier.empty()) {
    if (!replies_.settle(context.incomingResponseIdentifier, kAwaitsReply, {})) {
      if (logFacility_) logFacility_->os_log_facility.log("Incoming reply message but no handler registered.");
      removeFolder();
      return;
    }
    handler = std::move(matched_);
    // A moved-from std::function has an unspecified value, so it is cleared: a later reply must
    // not find this handler.
    matched_ = nullptr;
  } else {
    message.responseIdentifier = context.outgoingResponseIdentifier;
    auto found = message.msgType ? handlers_.find(*message.msgType) : handlers_.end();
    if (found == handlers_.end()) {
      if (logFacility_) logFacility_->os_log_facility.log("Can't find a handler for this message");
      removeFolder();
      return;
    }
    handler = found->second;
  }
  // The global queue leaves q_ free while the handler works. The folder goes after the handler in
  // the same block, since message.path points into it.
  platform::dispatch::Queue::global(platform::dispatch::QoS::Default)
      ->async([handler = std::move(handler), message = std::move(message), removeFolder] {
        handler(message);
        removeFolder();
      });
}

void ZDTMessaging::serviceAccountIncomingData(const std::shared_ptr<messaging::RVXService>&,
                                              const std::shared_ptr<messaging::RVXAccount>&, const platform::Data& data,
                                              const std::string& fromID, const messaging::RVXMessageContext& context) {
  // Checked before any parsing, so bytes from other senders are not even decoded.
  if (!senderIsPairedDevice(fromID)) {
    if (logFacility_) logFacility_->os_log_facility.error("Dropping a message from a sender that is not the paired device");
    return;
  }
  auto message = ZDTMessage::fromWireData(data);
  if (!message) {
    if (logFacility_) logFacility_->os_log_facility.error("Dropping a message whose lengths run past its end");
    return;
  }
  message->fromID = fromID;
  dispatch(std::move(*message), context, std::nullopt);
}

void ZDTMessaging::serviceAccountIncomingResourceAtURL(const std::shared_ptr<messaging::RVXService>&,
                                                       const std::shared_ptr<messaging::RVXAccount>&,
                                                       const fs::path& url, const platform::Dictionary& metadata,
                                                       const std::string& fromID,
                                                       const messaging::RVXMessageContext& context) {
  if (!senderIsPairedDevice(fromID)) {
    if (logFacility_) logFacility_->os_log_facility.error("Dropping a file from a sender that is not the paired device");
    return;
  }
  ZDTMessage message;
  message.fromID = fromID;
  if (const auto* type = metadata.get("msgType").asString()) message.msgType = *type;
  // mkdtemp() replaces the X's in place, so it needs a writable buffer, and `pattern` holds the
  // real folder name afterwards. A folder for each file keeps two files of the same name apart.
  std::string pattern = (receiveFolder_ / "received.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    if (logFacility_) logFacility_->os_log_facility.error("Cannot make a folder for a received file");
    return;
  }
  fs::path folder = pattern;
  fs::path link = folder / url.filename();
  std::error_code error;
  // A hard link costs no copying and keeps the content when the service removes its own name for
  // the file. It cannot cross file systems, hence the copy, which overwrites `error` with its own
  // outcome.
  fs::create_hard_link(url, link, error);
  if (error) fs::copy_file(url, link, error);  // another file system
  if (error) {
    if (logFacility_) logFacility_->os_log_facility.error("Cannot keep a received file: %{public}s", error.message());
    fs::remove_all(folder, error);
    return;
  }
  message.path = link;
  // From here dispatch() is responsible for the folder and removes it on its drop paths too.
  dispatch(std::move(message), context, folder);
}

// Only logs: the send's completion has already run with the identifier, so this later result does
// not reach the sender.
void ZDTMessaging::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<messaging::RVXService>&,
                                                              const std::shared_ptr<messaging::RVXAccount>&,
                                                              const std::string& identifier, bool success,
                                                              const std::optional<platform::Error>& error) {
  if (!logFacility_) return;
  logFacility_->os_log_facility.log("didSend:%c RVX id: %{public}@, error: %{public}@", success ? 'Y' : 'N',
                                    identifier, error);
}

}  // namespace toolkit
