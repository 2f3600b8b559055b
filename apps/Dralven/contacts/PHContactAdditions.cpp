#include "apps/Dralven/contacts/PHContactAdditions.h"

#include <cctype>

#include "platform/telephony/TUPhoneNumber.h"

namespace dralven {

namespace {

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
