// Which of a contact's values a caller's handle names.
//
// Contract:
// - PHLabeledValueForPhoneNumber / PHLabeledValueForEmailAddress scan the whole list and
//   answer the last value that matches (a number like the given one in `country`; an
//   address equal to the given one, case aside), or none.
// - PHLabeledValueForSocialProfile answers the last profile whose user name is the given
//   one (case aside), or none.
// - PHHandleTypeForCallerID: 0 for no caller, 3 for an address ("@"), 2 for a number (digits
//   and the dialler's signs only), 1 for any other handle (a user name).
// - PHIdentifierForKeyWithDestination answers the identifier of the first value of the
//   property `key` ("phoneNumbers" or "emailAddresses"; any other key matches nothing)
//   that matches the destination, or none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/contacts/Contact.h"

namespace dralven {

const platform::contacts::LabeledValue<std::string>* PHLabeledValueForPhoneNumber(const platform::contacts::CNContact& contact,
                                                                                 const std::string& number, const std::string& country);
const platform::contacts::LabeledValue<std::string>* PHLabeledValueForEmailAddress(const platform::contacts::CNContact& contact,
                                                                                  const std::string& address);
const platform::contacts::LabeledValue<platform::contacts::SocialProfile>* PHLabeledValueForSocialProfile(
    const platform::contacts::CNContact& contact, const std::string& username);
std::int64_t PHHandleTypeForCallerID(const std::string& callerID);
std::optional<std::string> PHIdentifierForKeyWithDestination(const platform::contacts::CNContact& contact, const std::string& key,
                                                             const std::string& destination, const std::string& country);

}  // namespace dralven
