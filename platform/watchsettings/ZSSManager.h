// The phone's client of the paired wrist device's settings service.
//
//   auto settings = ZSSManager::initWithQueue(dispatch::Queue::main());
//   settings->getAboutInfo([](std::optional<Dictionary> info, std::optional<Error> error) { ... });
//   settings->setDeviceName("Evening Wren");
//
// Contract:
// - Each request goes to the active paired device and ends with exactly one answer on the
//   queue given: the information (or success), or an error of kZSSErrorDomain when it
//   could not be sent, was not delivered, had no answer within the time-out, did not
//   read, or was refused by the device. A late answer is dropped.
// - Answers for a manager that is gone are dropped. The link is opened on the manager's
//   own queue at the first request, never on the caller's.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/peer/Endpoint.h"
#include "platform/watchsettings/ZSSPeerProtocol.h"

namespace platform::watchsettings {

class ZSSManager : public std::enable_shared_from_this<ZSSManager> {
 public:
  using InfoHandler = std::function<void(std::optional<Dictionary> info, std::optional<Error> error)>;
  using DoneHandler = std::function<void(std::optional<Error> error)>;

  static constexpr std::chrono::seconds kDefaultTimeout{30};

  static std::shared_ptr<ZSSManager> initWithQueue(std::shared_ptr<dispatch::Queue> queue,
                                                   std::chrono::milliseconds timeout = kDefaultTimeout);
  ~ZSSManager();

  void getAboutInfo(InfoHandler handler);
  void setDeviceName(const std::string& name, DoneHandler handler = {});
  void getUsage(InfoHandler handler);
  void purgeUsageBundle(const std::string& bundleIdentifier, DoneHandler handler);
  void getLocalesInfo(InfoHandler handler);
  void getLegalDocuments(InfoHandler handler);
  void obliterateKivraPreservingeSIM(bool preserveESIM, DoneHandler handler);

  // The phone's end of the settings service, as the manager binds it: it only asks, so it
  // binds no handler; the answers come to the requests waiting for them.
  static std::shared_ptr<peer::Endpoint<ZSSPeerProtocol>> makeEndpoint(std::shared_ptr<dispatch::Queue> queue);

  class Core;
  struct Private {};
  ZSSManager(Private, std::shared_ptr<dispatch::Queue> queue, std::chrono::milliseconds timeout);

 private:
  void request(const ZSSPeerProtocol::Asked& message, Dictionary fields,
               std::function<void(std::optional<Dictionary>, std::optional<Error>)> done);

  std::shared_ptr<Core> core_;
};

}  // namespace platform::watchsettings
