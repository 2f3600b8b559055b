// The contacts store's vCard 3.0 codec: contacts to vCard text and back.
//
// Contract:
// - Written: N, FN, NICKNAME, ORG (organisation;department), TITLE, NOTE, TEL, EMAIL, URL,
//   ADR (;;street;city;state;postal code;country), BDAY (a date without year as --MM-DD),
//   the phonetic names as X-PHONETIC-FIRST-NAME, X-PHONETIC-MIDDLE-NAME and
//   X-PHONETIC-LAST-NAME, and UID (the identifier). Lines end with CRLF; texts are escaped
//   (backslash, comma, semicolon, line breaks) and long lines folded.
// - A standard label travels as TYPE (HOME, WORK, CELL, MAIN, OTHER); any other label as
//   the parameter X-LABEL.
// - Reading unfolds lines, takes the properties above in any case, ignores the rest, and
//   refuses text that is not BEGIN:VCARD ... END:VCARD blocks (kErrorBadVCard).
#pragma once

#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/contacts/Contact.h"

namespace platform::contacts {

inline constexpr std::int64_t kErrorBadVCard = 10;

Data vCardDataWithContacts(const std::vector<CNContact>& contacts);
Result<std::vector<CNContact>> contactsWithVCardData(const Data& data);

}  // namespace platform::contacts
