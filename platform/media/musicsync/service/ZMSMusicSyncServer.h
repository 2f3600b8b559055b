// musicsyncd's logic: the state, checked and kept in its file, served to every accepted
// connection. Everything runs on the server's queue.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/media/musicsync/ZMSMusicSync.h"

namespace platform::media {

class ZMSMusicSyncServer : public ipc::ListenerDelegate, public std::enable_shared_from_this<ZMSMusicSyncServer> {
 public:
  ZMSMusicSyncServer(std::shared_ptr<dispatch::Queue> queue, std::filesystem::path stateFile);

  // Reads the file (a damaged one is set aside).
  void start();
  const Dictionary& state() const { return state_; }

  // Every method bound to this server.
  std::shared_ptr<ipc::Service<ZMSMusicSyncService>> makeService();
  void bind(ipc::Service<ZMSMusicSyncService>& service);
  bool shouldAcceptNewConnection(ipc::Listener& listener, const std::shared_ptr<ipc::Connection>& connection) override;

 private:
  Status save();
  // Answers after the configured delay, with the configured failure, or never.
  void answer(std::function<void(std::optional<Error>)> reply);

  std::shared_ptr<dispatch::Queue> queue_;
  std::filesystem::path file_;
  Dictionary state_;
  std::vector<std::shared_ptr<ipc::Connection>> connections_;
};

}  // namespace platform::media
