// Rows from a property list: a dictionary with "items" (an array of row descriptions),
// an optional "title" and "id" for the list, and an optional "stringsTable" naming the
// bundle table its texts are localised in ("Localizable" without one).
//
// A row description is a dictionary:
//   cell        the cell type's name, "PSSwitchCell" (required)
//   label       the title, localised; footerText, validTitles and confirmation texts too
//   id          the identifier (the title without one)
//   get, set    accessor names the target answers; a row with "defaults" and no
//               accessors gets readPreferenceValue: and setPreferenceValue:specifier:
//   action      a button's action name
//   detail      the detail controller's class name
//   validValues, validTitles    a link list's values and their titles
//   confirmation                a dictionary of confirmation texts (PSConfirmationSpecifier)
//   anything else is kept as a property of the row (defaults, key, default,
//   PostNotification, cellClass, height, enabled, isRadioGroup, ...).
//
// A row that carries required or forbidden capability lists is kept only when the
// capability check installed by the host passes (no check installed: kept). A row that
// is not a dictionary or has no known cell type is left out and reported on stderr.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/bundle/Bundle.h"
#include "platform/settings/PSSpecifier.h"

namespace platform::settings {

struct PSSpecifierPlist {
  PSSpecifierArray specifiers;
  std::string title;
  std::string specifierID;
};

using PSCapabilityCheck = std::function<bool(const Array& required, const Array& forbidden)>;
// Installed once by the application at launch; an empty function removes it.
void PSSetCapabilityCheck(PSCapabilityCheck check);

// `bundle` may be null: texts stay as written.
Result<PSSpecifierPlist> SpecifiersFromPlist(const Value& plist, std::weak_ptr<PSSpecifierTarget> target,
                                             const bundle::Bundle* bundle);
// The bundle's "<name>.plist", converted.
Result<PSSpecifierPlist> loadSpecifiersFromPlistName(std::string_view name, std::weak_ptr<PSSpecifierTarget> target,
                                                     const bundle::Bundle& bundle);

}  // namespace platform::settings
