// The set-up pages that follow the initial property exchange: opt-ins and their summary,
// passcode and unlock, health and the move goal, the partner app offer, payment cards,
// emergency SOS, the cellular plan and the wrist apps choice.
#pragma once

namespace vazuda {

// Makes them known to the page order (the engine's registration calls it).
void TRVRegisterPostExchangePages();

}  // namespace vazuda
