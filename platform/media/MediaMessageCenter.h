// The media remote's link to the paired wrist device: typed records (binary property
// lists) over the messaging service "com.orvek.private.velmet.mediaremote", handed to
// handlers by their exact message type number.
//
// Contract:
// - Handlers run on the queue given to create(), after startHandlingMessages(). A message
//   of a type without a handler reaches no handler: it is logged at error level and, when
//   its sender waits for an answer, answered with an empty response of its type.
// - send() returns the identifier the messaging service gave the message, or nothing when
//   it was refused; every accepted send is reported once to the delivery report.
// - A delivery that failed for want of time (the messaging service's time-out) is reported
//   with kMediaErrorNotDelivered, in the domain kMediaRemoteErrorDomain: worth another try.
//   Other failures keep the messaging service's error.
// - Priority classes 1, 2 and 3 are the messaging service's 300, 200 and 100.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/RVXService.h"

namespace platform::media {

inline constexpr const char* kMediaRemoteService = "com.orvek.private.velmet.mediaremote";

inline constexpr const char* kMediaRemoteErrorDomain = "com.orvek.media.remote";
inline constexpr std::int64_t kMediaErrorNotDelivered = 23;

struct MediaIncoming {
  Data data;
  std::uint16_t type = 0;
  std::string identifier;  // to quote in a reply
  std::string fromID;
};

struct MediaSendOptions {
  int priority = 2;
  double timeout = 60;
  bool bypassPrognel = false;
  bool skipStorage = false;
  bool expectReply = false;
  std::string queueOneIdentifier;
};

class MediaMessageCenter : public messaging::RVXServiceDelegate,
                           public std::enable_shared_from_this<MediaMessageCenter> {
 public:
  using Handler = std::function<void(const MediaIncoming& message)>;
  using DeliveryReport = std::function<void(const std::string& identifier, bool success, std::optional<Error> error)>;

  static std::shared_ptr<MediaMessageCenter> create(std::shared_ptr<dispatch::Queue> queue,
                                                    std::shared_ptr<messaging::RVXService> service = nullptr);
  void setMessageHandler(Handler handler, std::uint16_t type);
  void setDeliveryReport(DeliveryReport report);
  virtual void startHandlingMessages();
  virtual std::optional<std::string> sendMessage(const Data& data, std::uint16_t type, const MediaSendOptions& options);
  virtual std::optional<std::string> sendReply(const Data& data, std::uint16_t type, const MediaIncoming& inReplyTo,
                                               const MediaSendOptions& options);
  // Hands an incoming message to the handler of its type, as one from the device is;
  // false when no handler takes the type.
  bool deliver(const MediaIncoming& message) const;
  // The system version text of the default paired device, empty when none is known.
  std::string defaultPairedDeviceVersion() const;
  void reportDelivery(const std::string& identifier, bool success, std::optional<Error> error) const;

  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<messaging::RVXService>& service,
                                                  const std::shared_ptr<messaging::RVXAccount>& account,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<Error>& error) override;
  void serviceAccountIncomingUnhandledProtobuf(const std::shared_ptr<messaging::RVXService>& service,
                                               const std::shared_ptr<messaging::RVXAccount>& account,
                                               const std::shared_ptr<messaging::RVXProtobuf>& protobuf,
                                               const std::string& fromID,
                                               const messaging::RVXMessageContext& context) override;

  MediaMessageCenter(std::shared_ptr<dispatch::Queue> queue, std::shared_ptr<messaging::RVXService> service);

 protected:
  std::optional<std::string> send(const Data& data, std::uint16_t type, bool response, const std::string& replyTo,
                                  const MediaSendOptions& options);

  const std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<messaging::RVXService> service_;
  std::map<std::uint16_t, Handler> handlers_;
  DeliveryReport report_;
  bool started_ = false;
};

}  // namespace platform::media
