// The wrist device's messages side, as far as the phone's parlind reaches it: the device
// salt on the class-A service, the canned-reply archive and the dictionary removal
// request on the class-C service. Only the exact service and type of each record is
// taken; anything else is counted as ignored and dropped.
//
// Control commands:
//   messages salt       "ok HEX" (the salt last received, in hexadecimal) or "ok none"
//   messages replies    "ok N PATH,PATH..." the files of the archive last unpacked (their
//                       paths in it, sorted), "ok 0" before any
//   messages removals   "ok N" how many removal requests came
//   messages ignored    "ok N" how many messages of unknown type or bad form were dropped
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemons/relays/messages-relay/Common/PRPeerProtocol.h"
#include "tools/wrist-sim/PeerSide.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

class MessagesSide : public ServiceHandler {
 public:
  // Where the unpacked replies live; under the device root by default.
  explicit MessagesSide(std::filesystem::path folder = {});

  // The device's ends of the two services: each binds the one message parlind sends on it.
  peer::Endpoint<messagesrelay::PRClassAProtocol>& classAEndpoint() { return classA_.endpoint(); }
  peer::Endpoint<messagesrelay::PRClassCProtocol>& classCEndpoint() { return classC_.endpoint(); }

  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  bool takesFiles() const override { return true; }
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

 private:
  void takeArchive(const Message& message);
  void ignore(const Message& message);

  PeerSide<messagesrelay::PRClassAProtocol> classA_;
  PeerSide<messagesrelay::PRClassCProtocol> classC_;

  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::optional<platform::Data> salt_;
  std::vector<std::string> replies_;
  std::size_t removals_ = 0;
  std::size_t ignored_ = 0;
};

}  // namespace wristsim
