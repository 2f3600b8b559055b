// Typed messages between a phone daemon and its peer on the wrist device over one service
// of the device-to-device messaging link. A message is a block of bytes or a file, tagged
// with a type string; received messages go to the handler registered for their type, and
// a send may wait for a reply, matched by the identifier the link gave the send.
//
// Contract:
// - The object starts suspended: sends wait, and nothing is delivered, until resume().
//   Register the handlers before resume().
// - Sends and deliveries run on the serial queue "ZDTMessaging"; a send's reply handler waits
//   in the peer layer's matcher, stored in the same turn as the send, so a reply is never
//   matched before its handler was stored. Handlers run on the global queue of default
//   class, outside it: a handler may send or reply at once.
// - A reply handler lives until its reply arrives or 600 s after its send.
// - Only the active paired wrist device is heard: messages from any other sender are
//   dropped and logged, whatever the link delivers.
// - Received bytes whose length fields run past their end are dropped.
// - A received file is linked into a fresh folder under the object's own private folder
//   (never a shared temporary one), handed to the handler and removed when the handler
//   returns: a handler copies what it keeps.
//
// Wire form of bytes: LE32 n, n bytes of type (UTF-8), LE32 m, m bytes of content. A file
// travels as a resource whose metadata is {"msgType": type}.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/peer/Matcher.h"
#include "shared/toolkit/ZDTLog.h"

namespace toolkit {

struct ZDTMessage {
  std::optional<platform::Data> data;         // a message of bytes
  std::optional<std::filesystem::path> path;  // a message carrying a file
  std::optional<std::string> msgType;
  std::optional<std::string> responseIdentifier;  // received: quote it to reply
  std::string fromID;                             // received: the sender

  // The framed bytes; nothing when the type or the content cannot be framed (4 GiB).
  static std::optional<platform::Data> makeWireMessage(const std::optional<std::string>& type,
                                                       const platform::Data& content);
  // Nothing when a length runs past the end of the data. A type that is not UTF-8 is none.
  static std::optional<ZDTMessage> fromWireData(const platform::Data& wire);
};

class ZDTMessaging : public platform::messaging::RVXServiceDelegate,
                     public std::enable_shared_from_this<ZDTMessaging> {
 public:
  using Handler = std::function<void(const ZDTMessage& message)>;
  using Completion = std::function<void(const std::optional<platform::Error>& error,
                                        const std::optional<std::string>& identifier)>;
  static constexpr double kReplyLifetimeSeconds = 600;

  // receiveFolder: a private folder of the daemon for received files (made 0700).
  static std::shared_ptr<ZDTMessaging> create(std::string serviceName, std::filesystem::path receiveFolder,
                                              std::shared_ptr<ZDTLogFacility> logFacility = nullptr);
  // With a service made elsewhere (tests, or a daemon that shares one).
  static std::shared_ptr<ZDTMessaging> create(std::shared_ptr<platform::messaging::RVXService> service,
                                              std::filesystem::path receiveFolder,
                                              std::shared_ptr<ZDTLogFacility> logFacility = nullptr);

  void registerMessageType(const std::string& type, Handler handler);
  void resume();
  // 100 and 300 are kept; anything else is 200.
  void setPriority(std::uint32_t priority);
  std::int64_t priority() const { return priority_; }
  void setCloudFallback(bool allowed);

  void sendMessage(ZDTMessage message, Handler responseHandler = {}, Completion completion = {});
  void reply(ZDTMessage reply, const ZDTMessage& to, Completion completion = {});

  // RVXServiceDelegate, on the queue.
  void serviceAccountIncomingData(const std::shared_ptr<platform::messaging::RVXService>& service,
                                  const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                  const platform::Data& data, const std::string& fromID,
                                  const platform::messaging::RVXMessageContext& context) override;
  void serviceAccountIncomingResourceAtURL(const std::shared_ptr<platform::messaging::RVXService>& service,
                                           const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                           const std::filesystem::path& url, const platform::Dictionary& metadata,
                                           const std::string& fromID,
                                           const platform::messaging::RVXMessageContext& context) override;
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<platform::messaging::RVXService>& service,
                                                  const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<platform::Error>& error) override;

  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return q_; }

 private:
  struct Private {};

 public:
  ZDTMessaging(Private, std::shared_ptr<platform::messaging::RVXService> service, std::filesystem::path receiveFolder,
               std::shared_ptr<ZDTLogFacility> logFacility);

 private:
  void start();
  platform::Dictionary optionsFor(const std::optional<std::string>& responseIdentifier) const;
  platform::Result<std::string> rawSend(const ZDTMessage& message, const std::optional<std::string>& responseIdentifier);
  bool senderIsPairedDevice(const std::string& fromID) const;
  void dispatch(ZDTMessage message, const platform::messaging::RVXMessageContext& context,
                std::optional<std::filesystem::path> folderToRemove);

  std::map<std::string, Handler> handlers_;  // set before resume()
  const std::shared_ptr<platform::dispatch::Queue> q_;
  // The sends that wait for a reply, matched by the identifier the link gave them.
  platform::messaging::peer::Matcher replies_;
  // The handler of the reply being matched, handed over by its request's completion (on q_).
  Handler matched_;
  const std::shared_ptr<platform::messaging::RVXService> service_;
  const std::filesystem::path receiveFolder_;
  const std::shared_ptr<ZDTLogFacility> logFacility_;
  std::atomic<std::int64_t> priority_{200};
  std::atomic<bool> suspended_{true};
  std::atomic<bool> cloudFallback_{false};
  platform::Dictionary rvxOptions_;
};

}  // namespace toolkit
