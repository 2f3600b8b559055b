// The wrist device's icon exchange with trogand on "com.orvek.private.velmet.trogan" (by
// default): it answers the phone's full-sync requests (type 2) with an icon of each of its
// first-party apps in each variant asked for, and single-icon requests (type 0); on command
// it asks the phone for one of the phone's icons. Its icons are small PNG-signed images
// that name the app, the variant and the device's build, so a build change gives new icons.
//
// Commands (the words after `icons`):
//   list                     ok build=B then the apps whose icons it serves
//   build B                  the build its icons name from now on
//   ask BUNDLE VARIANT       ask the phone for one of its icons (type 0)
//   ask-all VARIANT...       ask the phone for all its first-party icons in these variants
//                            (type 2)
//   got                      ok count=N then BUNDLE:VARIANT:BYTES of each icon the phone gave
//   fault KIND               how the next answers go:
//                              none       honestly
//                              hostile    one more icon whose bundle holds "/" and ".."
//                              garbage    icons whose data is no image
//                              unmatched  the full-sync answer names another request
//                              silent     requests go unanswered
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemons/icons/wire/ZRGProtocol.h"
#include "tools/wrist-sim/PeerSide.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

inline constexpr const char* kIconsService = icons::ZRGProtocol::kServiceName;

class IconsHandler : public ServiceHandler {
 public:
  IconsHandler();
  void identitySettled(const Identity& identity, const std::string& advertisedName) override;
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

  // The device's end of the icon exchange.
  peer::Endpoint<icons::ZRGProtocol>& endpoint() { return side_.endpoint(); }

 private:
  platform::Data iconFor(const std::string& bundle, std::int32_t variant) const;
  void answerResource(peer::RequestFor<icons::ZRGProtocol::kResource> request, const icons::ZRGPBResourceRequest& asked);
  void answerFullSync(peer::RequestFor<icons::ZRGProtocol::kFullSync> request, const icons::ZRGPBFullSyncRequest& asked);

  std::mutex mutex_;
  std::vector<std::string> apps_;
  std::string build_;
  std::string fault_ = "none";
  std::vector<std::string> got_;
  PeerSide<icons::ZRGProtocol> side_;
};

}  // namespace wristsim
