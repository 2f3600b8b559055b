// The wrist device's side of the companion sync framework for one service name, attached
// by `--handle SERVICE=companion-sync`: it runs the framework as the peer (not the master
// store), applies what the phone sends into its store and acknowledges it, and can send
// sessions of its own.
//
// The store is a folder (default <device root>/wrist-sim/companion-sync/<service>; a test
// gives its own with `sync store SERVICE DIR` before the device dials): "journal" holds
// one line per event, "reset" for a reset of the data store and "apply TYPE ID SEQUENCER"
// for each applied record, appended and flushed before the phone hears the records were
// applied; "buffer" is the framework's disk buffer, so a restarted device takes an
// unfinished session up again.
//
// Commands (the words after `sync`):
//   store SERVICE DIR          the store folder (before the first message of the service)
//   status SERVICE             records=N applies=N resets=N sessions=N ended=N data=N last=ok|CODE
//                              (records and applies: by this process; sessions: started
//                              by this process; data: out-of-band data taken)
//   collide SERVICE [COUNT]    when the phone's next session starts, start a reset session
//                              of the device's own first (COUNT records, default 5), so both
//                              start at once
//   send SERVICE reset|delta COUNT
//                              send COUNT records of the device's own ("wrist-1" ...)
//   fail-apply SERVICE on|off  answer every apply with a failure
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tools/wrist-sim/ServiceHandler.h"

namespace platform::companionsync {
class SYService;
}

namespace wristsim {

class CompanionSyncPeer;

class CompanionSyncHandler : public ServiceHandler {
 public:
  CompanionSyncHandler();
  ~CompanionSyncHandler() override;

  void attached(const std::string& service) override;
  void identitySettled(const Identity& identity, const std::string& advertisedName) override;
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

 private:
  std::shared_ptr<CompanionSyncPeer> peer(const std::shared_ptr<Outbox>& outbox);

  std::mutex mutex_;
  std::string service_;
  std::string build_;
  std::optional<std::filesystem::path> store_;
  std::shared_ptr<CompanionSyncPeer> peer_;
};

}  // namespace wristsim
