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
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/messaging/RVXService.h"

namespace screenshots {

inline constexpr const char* kSCRSMessagingService = "com.orvek.private.velmet.vistrel";
inline constexpr const char* kSCRSWatchFaceChangedNotification = "com.orvek.vistrel.watchface-changed";
inline constexpr const char* kSCRSFacePictureFileName = "ActiveWatchFace@2x.png";

// Width and height of a PNG (from its header chunk), or none when it is not one.
std::optional<std::pair<int, int>> SCRSPngSize(const platform::Data& data);

class SCRSSyncDaemon : public platform::messaging::RVXServiceDelegate,
                       public std::enable_shared_from_this<SCRSSyncDaemon> {
 public:
  // The pairing data store of the registry device the messaging device stands for.
  using StoreForDevice = std::function<std::optional<std::filesystem::path>(const platform::messaging::RVXDevice&)>;
  static std::shared_ptr<SCRSSyncDaemon> create(StoreForDevice storeForDevice);
  void start();
  // One message (the messaging callback's body), with the device that sent it.
  void handleData(const platform::Data& data, const std::shared_ptr<platform::messaging::RVXDevice>& sender,
                  const std::string& identifier);

  void serviceAccountIncomingData(const std::shared_ptr<platform::messaging::RVXService>& service,
                                  const std::shared_ptr<platform::messaging::RVXAccount>& account, const platform::Data& data,
                                  const std::string& fromID, const platform::messaging::RVXMessageContext& context) override;

  struct Private {};
  SCRSSyncDaemon(Private, StoreForDevice storeForDevice);

 private:
  StoreForDevice storeForDevice_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::messaging::RVXService> rvx_;
};

}  // namespace screenshots
