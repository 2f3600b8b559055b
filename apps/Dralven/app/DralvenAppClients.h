// The clients of other processes that Dralven's application object is made with. The
// executable gives none, and telephonyd and cubrand are then reached on the session bus as
// before; a test that runs the app with no bus hands in-process ones (FakeService clients).
#pragma once

#include <optional>

#include "platform/ipc/Client.h"
#include "platform/telephony/TUCallService.h"
#include "platform/telephony/VMServerHLN.h"

namespace dralven {

struct DralvenAppClients {
  // telephonyd's call service, for the call center the screens and "tel:" URLs dial
  // through. None: the process's center on the bus.
  std::optional<platform::ipc::Client<platform::telephony::TUCallServiceInterface>> telephony;
  // cubrand's voicemail service, for the voicemail tab and the mailbox's shortcut. None:
  // the process's voicemail client on the bus.
  std::optional<platform::ipc::Client<platform::telephony::VMServerHLNInterface>> voicemail;
};

}  // namespace dralven
