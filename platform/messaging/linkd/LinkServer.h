// The link service process's wiring: one engine behind two Unix sockets under the device
// root, the phone socket (kPhoneSocketPath) for phone processes and the peer socket
// (kPeerSocketPath) where the paired wrist device (the wrist simulator) dials in. The
// paired-device list is kept in kPairedDevicesPath.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/base/Result.h"
#include "platform/messaging/Channel.h"
#include "platform/messaging/LinkEngine.h"

namespace platform::messaging {

inline constexpr const char* kPairedDevicesPath = "/var/mobile/Library/Messaging/PairedDevices.plist";

class LinkServer {
 public:
  struct Paths {
    std::filesystem::path phoneSocket;
    std::filesystem::path peerSocket;
    std::filesystem::path store;
    // The standard places under the device root.
    static Paths standard();
  };

  static Result<std::unique_ptr<LinkServer>> start(const Paths& paths);
  ~LinkServer();

  const std::shared_ptr<LinkEngine>& engine() const { return engine_; }

  LinkServer(std::shared_ptr<LinkEngine> engine, std::unique_ptr<SocketListener> phone,
             std::unique_ptr<SocketListener> peer);

 private:
  std::shared_ptr<LinkEngine> engine_;
  std::unique_ptr<SocketListener> phone_;
  std::unique_ptr<SocketListener> peer_;
};

}  // namespace platform::messaging
