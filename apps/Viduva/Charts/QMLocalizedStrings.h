// Viduva's interface texts by key (its "Quelmar-Localizable" table, in English); a key
// without a text is shown as itself.
#pragma once

#include <string>

namespace viduva {

std::string QMLocalizedString(const std::string& key);
// The format of `key` with its "%@" filled.
std::string QMLocalizedFormat(const std::string& key, const std::string& argument);
// A format's "%@" filled in order with the arguments.
std::string QMFilledFormat(std::string format, const std::string& first, const std::string& second);

}  // namespace viduva
