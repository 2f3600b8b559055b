// Bundles: a folder under the device root with an information dictionary, resources
// and, for code bundles (settings panes, plug-ins, extensions), a shared object.
//
//   <name>.bundle/Info.plist              "CFBundleIdentifier", "CFBundleDisplayName",
//                                         "CFBundleExecutable" (the shared object's file
//                                         name, for code bundles), "CFBundleDevelopmentRegion"
//   <name>.bundle/<resource>.<type>       property lists, PNG images (name@2x.png, ...)
//   <name>.bundle/<language>.lproj/...    localised resources and string tables
//
// A folder without a readable Info.plist holding a dictionary is not a bundle: opening it
// gives nothing. Bundles are opened once per path and kept for the process's life, like
// the shared objects they load, which are never unloaded: objects made by a bundle's
// classes may outlive every reference to the bundle.
//
// Loading opens the shared object with immediate binding, calls its entry
// (ClassRegistry.h) with the process's class registry, and keeps the principal class
// it answers. Every member is thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/bundle/ClassRegistry.h"

namespace platform::bundle {

inline constexpr const char* kErrorDomain = "platform.bundle";
enum ErrorCode : std::int64_t {
  kErrorNoExecutable = 1,  // a data bundle: nothing to load
  kErrorLoadFailed = 2,    // the loader's text under kLocalizedDescriptionKey
  kErrorNoEntry = 3,       // the shared object does not export kBundleEntrySymbol
};

inline constexpr const char* kIdentifierKey = "CFBundleIdentifier";
inline constexpr const char* kDisplayNameKey = "CFBundleDisplayName";
inline constexpr const char* kNameKey = "CFBundleName";
inline constexpr const char* kExecutableKey = "CFBundleExecutable";
inline constexpr const char* kDevelopmentRegionKey = "CFBundleDevelopmentRegion";
inline constexpr const char* kDefaultTable = "Localizable";

class Bundle {
 public:
  // The bundle at a phone path ("/System/Library/..."); nothing when it is not one.
  static std::shared_ptr<Bundle> bundleWithPath(std::string_view phonePath);
  // Among the bundles opened so far.
  static std::shared_ptr<Bundle> bundleWithIdentifier(std::string_view identifier);
  // The application's own bundle, set by the application at start (tests set their own).
  static std::shared_ptr<Bundle> mainBundle();
  static void setMainBundle(std::shared_ptr<Bundle> bundle);

  const std::string& bundlePath() const { return phonePath_; }
  const std::filesystem::path& hostPath() const { return hostPath_; }
  std::string bundleIdentifier() const;
  const Dictionary& infoDictionary() const { return info_; }
  const Value& objectForInfoDictionaryKey(std::string_view key) const { return info_.get(key); }
  // "CFBundleDevelopmentRegion", "en" without one.
  std::string developmentLocalization() const;
  // The names of the bundle's "<language>.lproj" folders, sorted.
  const std::vector<std::string>& localizations() const { return localizations_; }
  // The localisation for the device's languages now.
  std::string preferredLocalization() const;

  Status load();
  bool isLoaded() const;
  // Loads first; null when the bundle cannot be loaded or names no principal class.
  const Factory* principalClass();
  // A plain exported symbol of the loaded shared object (loads first).
  void* symbol(std::string_view name);

  // The file "<name>.<type>" (type may be empty, or part of name): the preferred
  // localisation's folder first, then the bundle's top, then the development
  // localisation's folder.
  std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type) const;
  // "<name>.png", else "<name>@2x.png", else "<name>@3x.png".
  std::optional<std::filesystem::path> pathForImageResource(std::string_view name) const;
  // The property list "<name>.plist": an error when it is missing or damaged.
  Result<Value> propertyList(std::string_view name) const;

  // The text for a key of a string table (empty table: "Localizable"): the preferred
  // localisation's table, then the development localisation's, then `value` when it is
  // not empty, then the key itself.
  std::string localizedString(std::string_view key, std::string_view value = {}, std::string_view table = {}) const;
  // The same lookup for a format or plural entry, filled with the arguments. Without an
  // entry, `value` (else the key) is the format.
  std::string localizedFormat(std::string_view key, const std::vector<Value>& arguments, std::string_view value = {},
                              std::string_view table = {}) const;

 private:
  Bundle(std::string phonePath, std::filesystem::path hostPath, Dictionary info);
  // The entry for the key in the language's table, or nothing.
  std::optional<Value> tableEntry(std::string_view language, std::string_view table, std::string_view key) const;
  std::pair<std::optional<Value>, std::string> lookup(std::string_view key, std::string_view table) const;

  std::string phonePath_;
  std::filesystem::path hostPath_;
  Dictionary info_;
  std::vector<std::string> localizations_;

  mutable std::mutex mutex_;
  void* handle_ = nullptr;
  const Factory* principal_ = nullptr;
  std::optional<Error> loadError_;
  // (language, table) -> the table; an empty dictionary for a missing or damaged one.
  mutable std::map<std::pair<std::string, std::string>, Dictionary, std::less<>> tables_;
};

}  // namespace platform::bundle
