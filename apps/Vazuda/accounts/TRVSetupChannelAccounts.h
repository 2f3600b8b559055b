// The app's wiring of the account sign-in and the terms step to the wrist device: account
// saves, the warranty-marker question and the offline terms travel on the set-up channel
// (platform/setupchannel). Called once at launch, with TRVRegisterAccountPages, which puts
// the terms step and the sign-in pages in the set-up flow.
#pragma once

#include "apps/Vazuda/setup/MGBVazudaCompanionController.h"

namespace vazuda {

void TRVConnectAccountsToSetupChannel(MGBVazudaCompanionController& companion);

}  // namespace vazuda
