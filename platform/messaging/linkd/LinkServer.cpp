#include "platform/messaging/linkd/LinkServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/Files.h"
#include "platform/ipc/Entitlements.h"
#include "platform/log/Log.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/messaging/wake/RVXWake.h"

namespace platform::messaging {

namespace {

const log::Logger& serverLog() { return log::Logger::get("com.orvek.rvx", "linkd"); }

// The sockets' folder, made or taken back as this user's alone (0700), whatever the
// umask or an earlier run left: the phone socket adds and removes paired devices and
// their keys, and is for the phone's own processes. A folder of another user is refused.
Status restrictSocketFolder(const std::filesystem::path& folder) {
  auto made = files::createDirectory(folder, files::Intermediates::Create);
  if (!made.ok()) return made.error();
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return Error::withDescription("platform.messaging", errno, folder.string() + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return Error::withDescription("platform.messaging", EPERM,
                     folder.string() + " is not a folder of this user (uid " + std::to_string(info.st_uid) + ")");
  }
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return Error::withDescription("platform.messaging", errno, "chmod " + folder.string() + ": " + std::strerror(errno));
  }
  return ok();
}

// Whether the process that connected is one the build's manifest grants the change of the
// paired devices and their keys (the registry daemon): looked up by the image it runs, as
// the bus services do, and never for a process started with loader variables that add code.
bool mayChangePairing(pid_t pid) {
  const auto image = ipc::ProcessImage::ofProcess(pid);
  if (!image) return false;
  const auto entitlements = ipc::EntitlementsManifest::process().entitlementsForIdentity(image->executable);
  if (!ipc::isGranted(entitlements, kRVXLocalPairingEntitlement)) return false;
  const auto injecting = ipc::codeInjectingLoaderVariables(pid);
  if (!injecting || !injecting->empty()) {
    serverLog().error("Process %d may not change the paired devices: it was started with loader variables that add code",
                      static_cast<int>(pid));
    return false;
  }
  // Still the run that was looked up: a process that replaced its image since is not it.
  return ipc::ProcessImage::ofProcess(pid) == image;
}

}  // namespace

LinkServer::Paths LinkServer::Paths::standard() {
  return {files::devicePath(kPhoneSocketPath), files::devicePath(kPeerSocketPath), files::devicePath(kPairedDevicesPath)};
}

LinkServer::LinkServer(std::shared_ptr<LinkEngine> engine, std::unique_ptr<SocketListener> phone,
                       std::unique_ptr<SocketListener> peer)
    : engine_(std::move(engine)), phone_(std::move(phone)), peer_(std::move(peer)) {}

LinkServer::~LinkServer() {
  phone_.reset();
  peer_.reset();
  engine_->shutdown();
}

Result<std::unique_ptr<LinkServer>> LinkServer::start(const Paths& paths) {
  LinkEngineConfig config;
  config.storePath = paths.store;
  // Any local process can dial the peer socket: none is taken for a paired device on its
  // word alone.
  config.peersMustProveKey = true;
  // The device's message waits for its service; the process that declares the service's
  // wake name is started for it.
  config.serviceAwaited = [waker = RVXWaker::create()](const std::string& service) { waker->wake(service); };
  auto engine = LinkEngine::create(std::move(config));
  std::weak_ptr<LinkEngine> weak = engine;
  for (const auto& folder : {paths.phoneSocket.parent_path(), paths.peerSocket.parent_path()}) {
    if (auto restricted = restrictSocketFolder(folder); !restricted.ok()) return restricted.error();
  }
  // The folder keeps other users out; the system's word on who connected keeps them out
  // should the folder be opened up while the service runs.
  const uid_t self = ::geteuid();
  // What the connection just admitted may do; the listener hands it over right after it
  // admitted it, on the same queue.
  auto admittedRights = std::make_shared<LinkEngine::ClientRights>(LinkEngine::ClientRights::NoPairingChanges);
  auto admitPhoneProcess = [self, admittedRights](const std::optional<SocketPeer>& peer) {
    if (peer && peer->uid == self) {
      *admittedRights = mayChangePairing(peer->pid) ? LinkEngine::ClientRights::MayChangePairing
                                                    : LinkEngine::ClientRights::NoPairingChanges;
      return true;
    }
    if (peer) {
      serverLog().error("Refused a phone-side connection of pid %d: uid %u is not the phone's (%u)",
                        static_cast<int>(peer->pid), static_cast<unsigned>(peer->uid), static_cast<unsigned>(self));
    } else {
      serverLog().error("Refused a phone-side connection whose peer the system cannot tell");
    }
    return false;
  };
  auto phone = SocketListener::listen(
      paths.phoneSocket, engine->queue(),
      [weak, admittedRights](std::shared_ptr<FrameChannel> c) {
        if (auto e = weak.lock()) e->addClient(std::move(c), *admittedRights);
      },
      admitPhoneProcess);
  if (!phone.ok()) return phone.error();
  auto peer = SocketListener::listen(paths.peerSocket, engine->queue(), [weak](std::shared_ptr<FrameChannel> c) {
    if (auto e = weak.lock()) e->addPeer(std::move(c));
  });
  if (!peer.ok()) return peer.error();
  return std::make_unique<LinkServer>(std::move(engine), std::move(*phone), std::move(*peer));
}

}  // namespace platform::messaging
