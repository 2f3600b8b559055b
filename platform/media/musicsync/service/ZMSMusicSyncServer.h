// musicsyncd's logic: the state, checked and kept in its file, served to every accepted
// connection. Everything runs on the server's queue.
#pragma once

#include <filesystem>
#include <functional>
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
  // Hands the values of kWristKeys that changed (present keys only) to the wrist device's
  // domain; `taken` runs, on any queue, with whether the synced-preferences service took
  // them (then they survive a crash of either side).
  using WristCarrier = std::function<void(Dictionary values, std::function<void(bool taken)> taken)>;

  ZMSMusicSyncServer(std::shared_ptr<dispatch::Queue> queue, std::filesystem::path stateFile,
                     WristCarrier carrier = {});

  // Reads the file (a damaged one is set aside) and carries what an earlier run left untaken.
  void start();
  const Dictionary& state() const { return state_; }

  // Every method bound to this server.
  std::shared_ptr<ipc::Service<ZMSMusicSyncService>> makeService();
  void bind(ipc::Service<ZMSMusicSyncService>& service);
  bool shouldAcceptNewConnection(ipc::Listener& listener, const std::shared_ptr<ipc::Connection>& connection) override;

 private:
  Status save();
  // Marks the changed wrist keys pending (in `next`, before it is written).
  static void markPending(const Dictionary& old, Dictionary& next);
  // Sends every pending key; a key taken is dropped from the pending list unless it
  // changed again meanwhile.
  void carryPending();
  // Answers after the configured delay, with the configured failure, or never.
  void answer(std::function<void(std::optional<Error>)> reply);

  std::shared_ptr<dispatch::Queue> queue_;
  std::filesystem::path file_;
  WristCarrier carrier_;
  bool carrying_ = false;
  Dictionary state_;
  std::vector<std::shared_ptr<ipc::Connection>> connections_;
};

}  // namespace platform::media
