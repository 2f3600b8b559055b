#include "apps/Dralven/common/PHPhoneNumbers.h"

#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/TUPhoneNumber.h"

namespace dralven {

std::string PHFormattedPhoneNumberWithCountryCode(const std::optional<std::string>& number, const std::string& countryCode) {
  if (!number) return "";
  return platform::telephony::TUFormatPhoneNumber(*number, countryCode);
}

std::string PHFormattedPhoneNumber(const std::string& number) {
  return PHFormattedPhoneNumberWithCountryCode(number, kPHActiveCountryCode);
}

void PHMyFormattedPhoneNumber(const std::shared_ptr<platform::telephony::TUCallCenter>& center,
                              std::function<void(platform::Result<std::string>)> done) {
  if (!center) return done(platform::Error::withDescription("com.orvek.dralven", 1, "no call center"));
  center->networkStatusRecord([done = std::move(done)](platform::Result<platform::telephony::TUNetworkStatus> status) {
    if (!status.ok()) return done(status.error());
    const std::string own = status->number;
    done(own.empty() ? std::string() : PHFormattedPhoneNumber(own));
  });
}

bool PHIsPauseCharacter(char c) { return c == ',' || c == ';'; }
bool PHIsStarOrOctothorpe(char c) { return c == '*' || c == '#'; }

bool PHShouldReplaceWithPause(const std::string& dialable, std::size_t typedAt, bool atEnd) {
  if (typedAt == 0 || typedAt >= dialable.size()) return false;
  if (!atEnd) return true;
  const std::size_t code = dialable.find_first_of("*#");
  return code != 0;
}

}  // namespace dralven
