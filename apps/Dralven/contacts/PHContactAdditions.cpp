/*
 * Matches a caller's handle against the values of a contact, and sorts handles into types by their
 * characters. Phone numbers are compared by the telephony library with a country, addresses and
 * user names by a case-blind comparison. The pointers returned lead into the contact passed in, so
 * they are valid only while that contact lives and its lists are unchanged.
 */
#include "apps/Dralven/contacts/PHContactAdditions.h"

#include <cctype>
#include <string_view>

#include "platform/telephony/TUPhoneNumber.h"

namespace dralven {

namespace {

// Equal lengths are required first, which also keeps the index within b. The casts matter because
// tolower() is undefined for negative char values.
bool sameAddress(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

const platform::contacts::LabeledValue<std::string>* PHLabeledValueForPhoneNumber(const platform::contacts::CNContact& contact,
                                                                                 const std::string& number, const std::string& country) {
  const platform::contacts::LabeledValue<std::string>* found = nullptr;
  // The loop runs on after a match, so with two matching entries the later one is answered.
  for (const auto& phone : contact.phoneNumbers)
    if (platform::telephony::TUPhoneNumbersMatch(phone.value, number, country)) found = &phone;
  return found;
}

const platform::contacts::LabeledValue<std::string>* PHLabeledValueForEmailAddress(const platform::contacts::CNContact& contact,
                                                                                  const std::string& address) {
  const platform::contacts::LabeledValue<std::string>* found = nullptr;
  for (const auto& email : contact.emailAddresses)
    if (sameAddress(email.value, address)) found = &email;
  return found;
}

const platform::contacts::LabeledValue<platform::contacts::SocialProfile>* PHLabeledValueForSocialProfile(
    const platform::contacts::CNContact& contact, const std::string& username) {
  const platform::contacts::LabeledValue<platform::contacts::SocialProfile>* found = nullptr;
  // Profiles without a user name are passed over and can never match, not even an empty name.
  for (const auto& profile : contact.socialProfiles)
    if (profile.value.username && sameAddress(*profile.value.username, username)) found = &profile;
  return found;
}

std::int64_t PHHandleTypeForCallerID(const std::string& callerID) {
  if (callerID.empty()) return 0;
  if (callerID.find('@') != std::string::npos) return 3;
  bool digits = false;
  for (char c : callerID) {
    if (std::isdigit(static_cast<unsigned char>(c))) digits = true;
    else if (std::string_view("+*#,;()-. ").find(c) == std::string_view::npos) return 1;
  }
  // Signs alone do not make a number: "*#" passes the loop without a digit and gives 1.
  return digits ? 2 : 1;
}

// Returns from inside the loop, so the first match wins here, where the PHLabeledValue functions
// answer the last. The country plays a part for phone numbers only.
std::optional<std::string> PHIdentifierForKeyWithDestination(const platform::contacts::CNContact& contact, const std::string& key,
                                                             const std::string& destination, const std::string& country) {
  if (key == "emailAddresses") {
    for (const auto& email : contact.emailAddresses)
      if (sameAddress(email.value, destination)) return email.identifier;
  } else if (key == "phoneNumbers") {
    for (const auto& phone : contact.phoneNumbers)
      if (platform::telephony::TUPhoneNumbersMatch(phone.value, destination, country)) return phone.identifier;
  }
  return std::nullopt;
}

}  // namespace dralven
