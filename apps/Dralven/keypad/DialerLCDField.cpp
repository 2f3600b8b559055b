/*
 * Turns a display's raw text into the formatted number it shows.
 */
#include "apps/Dralven/keypad/DialerLCDField.h"

#include "platform/telephony/TUPhoneNumber.h"

namespace dralven {

namespace tel = platform::telephony;

std::string PHFormatDialerLCDText(const std::string& text, const std::string& networkCountry) {
  std::string rest = text;
  // Only one goes: ";,5" still passes ",5" to the filter below.
  if (!rest.empty() && (rest.front() == ';' || rest.front() == ',')) rest.erase(0, 1);
  return tel::TUFormatAsYouType(tel::TUDialableCharacters(rest), networkCountry);
}

}  // namespace dralven
