// The wrist device's faces: the peer of the phone's face sync service
// ("com.orvek.private.velmet.clockface.sync") over the companion sync framework. It keeps
// a library of faces (order, selection, faces with their resources) in its store folder
// (default <device root>/wrist-sim/faces; "library.json" and "Resources/"; the library file
// also holds the remote complications and the phone's session state, so that each message
// it acknowledges is one write of one file), applies what
// the phone sends (each change to the handler of its kind, bound from the face sync's
// definition as the phone binds its own), computes the same validation hash as the phone, and starts sessions
// of its own.
//
// Commands (the words after `faces`):
//   list                   ok hash=H selected=UUID|none order=UUID,UUID,... applied=N sessions=N ended=N
//                          last=ok|CODE (sessions started and ended; the last one's result)
//   reorder                reverse its order and send it to the phone in a delta session
//   push                   send the whole library to the phone in a reset session
//   validate [wrong]       send its library hash (or a wrong one) to the phone, out of band
//   refuse on|off          answer every apply with a failure (its sessions with the phone fail)
//   complication CLIENT FAMILY TEXT
//                          set a client's template of one family (a simple text) and send
//                          it to the phone in a delta session
//   send dotdot-zip|unknown-type|missing-payload|unknown-family
//                          send the phone one hostile change: a face whose archive has a
//                          ".." entry, a message of a type no build knows, a resources
//                          change of the first face without its payload, or a complication
//                          template of a family no build knows
//
// The listing ends with complications=<client>[<family>:<kind>{field=value}],... or none:
// the remote complications the phone sent (kept in "library.json"; an earlier build's
// "complications.plist" is read once and goes with the first write).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/messaging/peer/Endpoint.h"
#include "platform/watchface/ZTKFaceSyncProtocol.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

inline constexpr const char* kFacesService = "com.orvek.private.velmet.clockface.sync";

class FacesPeer;

// The device's end of the face sync (ZTKFaceSyncProtocol): the phone's changes, bound by
// their kind to the faces they change. This one is bound to no faces (for the binding table).
using FacesEndpoint = platform::messaging::peer::Endpoint<platform::watchface::ZTKFaceSyncProtocol>;
std::shared_ptr<FacesEndpoint> makeFacesEndpoint();

class FacesHandler : public ServiceHandler {
 public:
  FacesHandler();
  ~FacesHandler() override;

  void identitySettled(const Identity& identity, const std::string& advertisedName) override;
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

 private:
  std::shared_ptr<FacesPeer> peer(const std::shared_ptr<Outbox>& outbox);

  std::mutex mutex_;
  std::string build_;
  std::shared_ptr<FacesPeer> peer_;
};

}  // namespace wristsim
