/*
 * Turns the stack's numeric codes into text and errors. The two name lookups give nothing for
 * numbers outside their tables, while the error builders always return an error, in the stack's
 * general domain or its ATT domain.
 */
#include "platform/bluetooth/Types.h"

namespace platform::bluetooth {

std::optional<std::string> stringFromManagerState(std::int64_t state) {
  // Indexed by the value of SJManagerState, so the order must match the enum: 4 gives
  // "PoweredOff".
  static const char* const names[] = {"Unknown", "Resetting", "Unsupported", "Unauthorized", "PoweredOff", "PoweredOn"};
  // Checked before indexing: 5 is the last of the six names, and -1 or 6 gives nothing.
  if (state < 0 || state > 5) return std::nullopt;
  return std::string(names[state]);
}

std::optional<std::string> stringFromPairingType(std::int64_t type) {
  // Reserved holds place 3, so that 4 gives "NumericComparison".
  static const char* const names[] = {"JustWorks",         "PasskeyDisplay", "PasskeyEntry",
                                      "Reserved",          "NumericComparison", "OutOfBand"};
  if (type < 0 || type > 5) return std::nullopt;
  return std::string(names[type]);
}

Error makeError(SJErrorCode code, std::string description) {
  return Error::withDescription(kSJErrorDomain, code, std::move(description));
}

Error makeATTError(std::int64_t code) {
  std::string description;
  switch (code) {
    case kSJATTInvalidHandle: description = "The attribute handle is invalid"; break;
    case kSJATTReadNotPermitted: description = "Reading is not permitted"; break;
    case kSJATTWriteNotPermitted: description = "Writing is not permitted"; break;
    case kSJATTInsufficientAuthentication: description = "Authentication is insufficient"; break;
    case kSJATTRequestNotSupported: description = "The request is not supported"; break;
    case kSJATTInvalidOffset: description = "The offset is invalid"; break;
    case kSJATTAttributeNotFound: description = "The attribute was not found"; break;
    case kSJATTInsufficientEncryption: description = "Encryption is insufficient"; break;
    case kSJATTDatabaseOutOfSync: description = "The attribute database changed"; break;
    default: description = "The attribute request failed"; break;
  }
  // The code is kept as given even when the text is the general one: 0x0E has no case above, yet
  // the error still carries 14.
  return Error::withDescription(kSJATTErrorDomain, code, description);
}

}  // namespace platform::bluetooth
