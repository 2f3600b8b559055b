// pixmard: takes the pictures the paired wrist device sends on
// "com.orvek.private.velmet.vistrel": a screenshot goes into the phone's photo library, a
// picture of the face the watch now shows goes to that device's pairing data store as
// "ActiveWatchFace@2x.png", and "com.orvek.vistrel.watchface-changed" tells the companion app.
//
// Contract:
// - Messages are handled one at a time on the daemon's queue; the daemon never sends.
// - A message is a keyed archive of {"t": 0 screenshot | 1 face picture, "d": image, "c":
//   date}; anything else, or an image that does not decode (a screenshot must be JPEG, a
//   face picture PNG), is logged and dropped.
// - A face picture goes to the store of the device that sent it, never to another paired
//   device's; it is written atomically, and the notification is posted only once the file
//   is in place. A failed write is logged as such and posts nothing.
// - A screenshot is added to the photo library, whose answer is awaited at most the
//   library wait handed in: one that does not come in time is logged as a failure, and
//   the next message is taken (a later answer is only logged).
// - listenForWakes() takes the wake name of the messaging service, for which the bus
//   starts pixmard when the wrist device's pictures wait in the link service; a wake is
//   answered at once, on a queue of its own (the service start() opens takes what waits).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/screenshots/wire/SCRSPeerProtocol.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/peer/Endpoint.h"
#include "platform/messaging/wake/RVXWake.h"
#include "platform/registry-client/ZRPairingStore.h"

namespace screenshots {

inline constexpr const char* kSCRSMessagingService = SCRSPeerProtocol::kServiceName;
inline constexpr const char* kSCRSWatchFaceChangedNotification = "com.orvek.vistrel.watchface-changed";
inline constexpr const char* kSCRSFacePictureFileName = "ActiveWatchFace@2x.png";

// Width and height of a PNG (from its header chunk), or none when it is not one.
std::optional<std::pair<int, int>> SCRSPngSize(const platform::Data& data);

class SCRSSyncDaemon : public platform::messaging::RVXServiceDelegate,
                       public platform::ipc::ListenerDelegate,
                       public std::enable_shared_from_this<SCRSSyncDaemon> {
 public:
  static constexpr std::chrono::milliseconds kLibraryWait{10000};
  // What the daemon works with beside the bus.
  struct Environment {
    // The pairing data store of the registry device the messaging device stands for.
    platform::registry::ZRDevicePairingStoreSource storeForDevice;
    std::chrono::milliseconds libraryWait = kLibraryWait;
    // The registry's record of each sender.
    static Environment production();
  };
  static std::shared_ptr<SCRSSyncDaemon> create(Environment environment);
  void start();
  // Fails when another process holds the wake name.
  [[nodiscard]] platform::Status listenForWakes();
  using WakeService = platform::ipc::Service<platform::messaging::RVXWakeInterface>;
  static std::shared_ptr<WakeService> makeWakeService();
  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;
  // The daemon's end of SCRSPeerProtocol: the picture reaches takePicture().
  static std::shared_ptr<peer::Endpoint<SCRSPeerProtocol>> makeEndpoint(std::weak_ptr<SCRSSyncDaemon> daemon,
                                                                         std::shared_ptr<platform::dispatch::Queue> queue);
  // One message (the messaging callback's body), with the device that sent it.
  void handleData(const platform::Data& data, const std::shared_ptr<platform::messaging::RVXDevice>& sender,
                  const std::string& identifier);

  void serviceAccountIncomingData(const std::shared_ptr<platform::messaging::RVXService>& service,
                                  const std::shared_ptr<platform::messaging::RVXAccount>& account, const platform::Data& data,
                                  const std::string& fromID, const platform::messaging::RVXMessageContext& context) override;

  struct Private {};
  SCRSSyncDaemon(Private, Environment environment);

 private:
  void takePicture(peer::RequestFor<SCRSPeerProtocol::kPicture> request, const SCRSPictureRecord& picture);
  void addScreenshot(const platform::Data& image, int width, int height, platform::Date created);
  Environment environment_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::ipc::Listener> wakeListener_;
  // Its own queue: a wake is answered while a message waits for the photo library.
  std::shared_ptr<platform::dispatch::Queue> wakeQueue_;
  std::vector<std::shared_ptr<platform::ipc::Connection>> wakeConnections_;  // on the wake queue
  std::shared_ptr<platform::messaging::RVXService> rvx_;
  std::shared_ptr<peer::Endpoint<SCRSPeerProtocol>> endpoint_;
  // The sender of the message handleData() hands the endpoint, while its handler runs.
  std::shared_ptr<platform::messaging::RVXDevice> sender_;
};

}  // namespace screenshots
