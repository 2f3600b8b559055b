// The wrist device's find daemon on "com.orvek.private.velmet.seekwelllocaldevice": it
// rings when the phone asks (type 1: sound; type 2: sound and light) and answers whether it
// did, and on command asks the phone to ring, stamping the request with its own clock.
// It also carries the device in and out of the phone's range on the radio.
//
// Commands (the words after `find`):
//   state                       ok rang=N rang-light=N phone-answers=TYPE:1|0,...
//   ring-phone [light] [STAMP]  asks the phone to ring (with its torch: light); STAMP is
//                               now (default), old (40 s ago), future (an hour ahead),
//                               replay (the bytes of the last request again) or garbage
//                               (bytes that are no request)
//   answer yes|no|silent|garbage  how it answers the phone's next requests
// and `range out|in`: the device's signal on the radio drops out of reach, or comes back.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pairingsupport/ZSKFindLocallyProtocol.h"
#include "tools/wrist-sim/PeerSide.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

class FindLocallySide : public ServiceHandler {
 public:
  FindLocallySide();
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;
  void radioAttached(const std::shared_ptr<RadioPresence>& presence) override;
  // The device's end of find-locally.
  peer::Endpoint<platform::pairingsupport::ZSKFindLocallyProtocol>& endpoint() { return side_.endpoint(); }

 private:
  using P = platform::pairingsupport::ZSKFindLocallyProtocol;
  template <class M>
  void ring(peer::Request<M> request, bool light);
  void heard(std::uint16_t type, std::optional<bool> didPlay);

  std::mutex mutex_;
  std::int64_t rang_ = 0, rangLight_ = 0;
  std::string answer_ = "yes";
  std::vector<std::string> phoneAnswers_;
  platform::Data lastRequest_;
  std::uint16_t lastType_ = 1;
  std::weak_ptr<RadioPresence> presence_;
  PeerSide<P> side_;
};

}  // namespace wristsim
