// The telephone application's small number helpers: formatting a number for a country or
// for the phone's own, the device's own number as telephonyd knows it, and the dialer's
// character sets with the rule for a held key's pause.
//
// Contract:
// - PHFormattedPhoneNumberWithCountryCode formats a complete number for the country (the
//   text as dialled when it does not parse); no number gives the empty text.
// - PHMyFormattedPhoneNumber answers, on the queue telephonyd's answer comes on, the own
//   number formatted for the active country, as the call center it is handed tells it:
//   empty while the phone is not registered, an error when telephonyd does not answer (or
//   there is no call center).
// - Pauses are "," and ";"; "*" and "#" open service codes.
// - PHShouldReplaceWithPause: a held key's pause takes the place of the character just
//   typed (at `typedAt` of the dialable text) unless that character is the number's first,
//   or, typed at the end, the number begins with "*" or "#" (a service code).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/Result.h"
#include "platform/telephony/TUCallCenter.h"

namespace dralven {

// The country numbers are read in: the phone's home network's.
inline constexpr const char* kPHActiveCountryCode = "US";

std::string PHFormattedPhoneNumberWithCountryCode(const std::optional<std::string>& number, const std::string& countryCode);
std::string PHFormattedPhoneNumber(const std::string& number);
void PHMyFormattedPhoneNumber(const std::shared_ptr<platform::telephony::TUCallCenter>& center,
                              std::function<void(platform::Result<std::string>)> done);

bool PHIsPauseCharacter(char c);
bool PHIsStarOrOctothorpe(char c);
bool PHShouldReplaceWithPause(const std::string& dialable, std::size_t typedAt, bool atEnd);

}  // namespace dralven
