// The grammar of the app's own "vazuda:" URLs: key=value pairs joined by "&" after the
// scheme; "root" and "path" name settings rows, each optionally followed by "#" and a
// vertical offset (a number) or the name of an item to scroll to.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vazuda {

inline constexpr const char* kLaunchedByVeskRegistry = "ZRPairedDeviceRegistryLaunchedByVeskRegistry";

// The part after the scheme and its colon; the whole text when there is no scheme.
std::string TRVResourceSpecifier(const std::string& url);
// Pieces giving exactly key and value; values percent-decoded; a later key replaces an
// earlier one.
std::map<std::string, std::string> TRVKeyValueDictionaryForURL(const std::string& url);
// What follows the last "launchedBy=", or the whole resource specifier without one.
std::string TRVLaunchedByValueForURL(const std::string& url);

struct TRVObjectAndOffset {
  std::string object;
  std::optional<double> offsetValue;
  std::optional<std::string> offsetItem;
};
TRVObjectAndOffset TRVObjectAndOffsetForURLPair(const std::string& component);
// The "path" value's components.
std::vector<TRVObjectAndOffset> TRVPathItems(const std::string& path);

std::string TRVPercentDecode(const std::string& text);

}  // namespace vazuda
