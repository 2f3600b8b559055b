// The titles and messages the voicemail screens show for the voicemail store's errors, and
// the store message's tests of its transcript's confidence.
//
// Contract:
// - VMDisplayedErrorTitleMessage fills both texts (emptied first) from the error's domain
//   and code, in the string table "Voicemail": the store's domain (kVMErrorDomain) by code
//   1000 to 1036 (1001, 1002, 1003, 1005, 1009 and codes outside none); the activation
//   domain (kVMPDPActivationErrorDomain) "unavailable" with the not-subscribed message for
//   54, 55 and 57 and the failure message otherwise; another domain the security message
//   for a refusal of who asked (not entitled), the connectivity message for a connection
//   that ended, was interrupted, timed out or had no bus; else nothing. A missing
//   reference does nothing.
// - A caller whose texts stay empty shows its own.
#pragma once

#include <string>

#include "apps/Dralven/voicemail/message/VMMessageViewController.h"
#include "platform/base/Error.h"

namespace dralven::vm {

void VMDisplayedErrorTitleMessage(const platform::Error& error, std::string* title, std::string* message);
// A rating of 2 or more, or no rating and a confidence at or above the display threshold.
bool VMHasAcceptableConfidenceForDisplay(const VMMessage& message);
// Rating 2, or no rating, acceptable and a confidence at or below the low-quality threshold.
bool VMHasReducedConfidence(const VMMessage& message);

}  // namespace dralven::vm
