// The telephony interface's alert for a call that cannot be tried without a network: the
// phone is in airplane mode, or the provider's network is out of reach. One OK dismisses it.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Controllers.h"

namespace platform::contactsui {

// `dialType`: 0 a normal call, 1 an emergency call, 2 a voicemail call. None for a provider
// with no name. The telephone network's call is told of airplane mode; another provider's
// of the missing data network.
std::shared_ptr<ui::UIAlertController> TPNetworkUnavailableAlertController(const std::string& providerIdentifier, int dialType);

}  // namespace platform::contactsui
