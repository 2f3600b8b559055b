// The wrist device's app registry: the sending, master side of the companion sync service
// "com.orvek.private.velmet.appregistrysync" (by default). It holds the list of wrist apps
// with the registry's UUID and sequence number, answers the phone's reset request with a
// reset session of every app, and sends a delta session for each change made by command.
//
// Commands (the words after `app-registry`):
//   list                          ok count=N uuid=U sequence=S then the identifiers
//   add ID NAME [PARENT] [hidden] add or replace an app (NAME: one word) and send a delta
//   remove ID                     remove an app and send its deletion in a delta
//   glance ID APP NAME            add or replace a standalone glance (NAME: one word) and
//                                 send it in a delta; reset sessions carry the glances too
//   reset                         send a reset session of every app
//   twice                         send a delta, and a second one as soon as it ended
//   fault KIND                    what the next sessions carry:
//                                   none      honest sessions
//                                   garbage   an envelope that does not decode
//                                   hostile   an app whose identifier holds "/" and ".."
//                                   unmapped  an app without its property list
//                                   error     the session is cancelled after its first message
//                                   silent    reset requests go unanswered
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

inline constexpr const char* kAppRegistrySyncService = "com.orvek.private.velmet.appregistrysync";

class AppRegistryPeer;

class AppRegistryHandler : public ServiceHandler {
 public:
  AppRegistryHandler();
  ~AppRegistryHandler() override;
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

 private:
  std::shared_ptr<AppRegistryPeer> peer();
  std::mutex mutex_;
  std::shared_ptr<AppRegistryPeer> peer_;
};

}  // namespace wristsim
