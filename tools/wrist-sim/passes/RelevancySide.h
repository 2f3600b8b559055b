// The wrist device's copy of the phone's relevant passes, on
// "com.orvek.private.velmet.ovari.relevancy": it keeps the last list the phone sent
// (type 1) and counts the phone's notices that a list is on its way (type 2); rejected
// counts what the phone sent that does not decode.
//
// Commands (the words after `passes relevant`):
//   (none)   ok lists=N pending=N rejected=N |ID=TEXT|...   (the last list, in its order)
//   ask      ask the phone for its relevant passes (type 3)
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/passes/ZQBRelevancyProtocol.h"
#include "tools/wrist-sim/PeerSide.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

class RelevancyHandler : public ServiceHandler {
 public:
  static std::shared_ptr<RelevancyHandler> shared();
  RelevancyHandler();

  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;
  // The device's end of the relevancy service.
  peer::Endpoint<platform::passes::ZQBRelevancyProtocol>& endpoint() { return side_.endpoint(); }

 private:
  using P = platform::passes::ZQBRelevancyProtocol;
  std::mutex mutex_;
  std::vector<platform::passes::ZQBProtoRelevantPassTuple> last_;
  std::size_t lists_ = 0;
  std::size_t pending_ = 0;
  PeerSide<P> side_;
};

}  // namespace wristsim
