// Dralven's string tables: one strings file a table ("<table>.strings" of the application's
// resources, en.lproj), built into the program so that every process of it (the
// application, the notification's extension, the tests) reads the same texts.
//
// Contract:
// - DVLocalizedString answers, for a key of a table: the main bundle's entry when a bundle
//   is set and its table has the key; else the built-in table's entry; else `fallback`,
//   the key's default text. A key is never shown in its place: a caller without a default
//   gives the empty text.
// - DVLocalizedFormat is the key's text used as a format: its placeholders ("%@", "%lu",
//   numbered ones too) take `arguments` in turn; text inside an argument is never read as
//   a placeholder.
// - A built-in table that does not read is an error in the log once, and its keys take
//   their defaults.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Value.h"

namespace dralven {

std::string DVLocalizedString(std::string_view key, std::string_view table, std::string_view fallback);
std::string DVLocalizedFormat(std::string_view key, std::string_view table, std::string_view fallback,
                              const std::vector<platform::Value>& arguments);
// The built-in tables' names, sorted.
std::vector<std::string> DVStringTableNames();

}  // namespace dralven
