// The wrist device's remote of the phone's camera (the camera proxy sanquid): it sends the
// remote's requests, acknowledges the phone's open-state changes and keeps the camera's
// state and the thumbnails the phone sends.
//
// Control commands ("ok ID" once sent; "error link down" while the link is down):
//   camera open [MODES]          open the remote; MODES a comma list of capture-mode names
//                                or numbers (Photo,Video,...), none for the phone's default
//   camera close                 close the remote
//   camera shutter N             take a photo after a countdown of N (a negative one too)
//   camera mode M                switch the capture mode (name or number)
//   camera record start M|stop   start capturing in mode M, or stop
//   camera burst begin|end       a burst of photos
//   camera zoom X                zoom to X ("nan" and "inf" are sent as they read)
//   camera flash M | hdr M | lumento M   set the mode (Off, On, Auto or a number)
//   camera focus X Y [Z...]      focus at the point; any number of values is sent
//   camera toggle | cancel       switch front and back, cancel the countdown
//   camera truncated ID          a record of request ID cut off inside a value
//   camera ask ID                request ID (7, 11, 12 or 15) sent as if it were answered
//   camera status [DIR]          "ok open=S,S,... answers=N states=N thumbnails=N
//                                thumbnail=WxH duration=D mode=M zoom=Z flash=F hdr=H
//                                capturing=0|1 cancels=N last=ANSWER": the open states seen
//                                (answers and open-state changes, in order), the answers
//                                taken (those no request waits for too), state messages
//                                taken, the thumbnails taken with the size libjpeg decodes of the last one (0x0 when it does not
//                                decode) and its capture duration (none when it has none),
//                                the camera state held, countdowns the phone cancelled and
//                                the last answer; with DIR each thumbnail is kept there as
//                                thumbnail-N.jpg
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "daemons/companion-camera/records/ZCPeerProtocol.h"
#include "platform/base/Value.h"
#include "platform/messaging/peer/Endpoint.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

inline constexpr const char* kCameraProxyService = "com.orvek.private.velmet.camera.proxy";

class CameraSide : public ServiceHandler {
 public:
  using Endpoint = platform::messaging::peer::Endpoint<companioncamera::ZCCameraPeerProtocol>;
  CameraSide();
  // The device's end of the camera's messages: the phone's requests reach their handlers,
  // and its answers the requests they answer, through it, once their frame's ID (and a
  // request's priority) are read off.
  Endpoint& endpoint() { return *endpoint_; }
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

 private:
  std::string status(const std::string& keepIn);
  void takeState(const platform::Data& body, bool nested);
  void use(const std::shared_ptr<Outbox>& outbox);
  // Sends request M and takes its answer into the state held; under mutex_.
  template <class M>
  platform::Result<std::string> ask(const M& message, const typename M::Request& request);
  // Sends bytes of the wrist's own under message ID `id`, as if answered when `expects`;
  // under mutex_.
  platform::Result<std::string> sendBytes(std::uint16_t id, const platform::Data& body, bool expects);
  // What an answer to M says, in the status's `last=` words; the answer is null when it
  // did not decode.
  template <class M>
  void took(const M& message, const typename M::Response* answer);

  std::shared_ptr<Endpoint> endpoint_;
  std::shared_ptr<platform::messaging::peer::Transport> transport_;
  std::weak_ptr<Outbox> outbox_;
  std::mutex mutex_;
  std::vector<std::string> openStates_;
  std::size_t answers_ = 0;
  std::size_t states_ = 0;
  std::size_t cancels_ = 0;
  std::vector<platform::Data> thumbnails_;
  std::string lastDuration_ = "none";
  std::string last_ = "none";
  // The camera state as the phone told it.
  std::string mode_ = "?", zoom_ = "?", flash_ = "?", hdr_ = "?";
  bool capturing_ = false;
};

}  // namespace wristsim
