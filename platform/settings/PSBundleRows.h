// Settings panes that live in bundles: the rows a folder of pane bundles gives the root
// list and the bundle a row names.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Value.h"
#include "platform/bundle/Bundle.h"
#include "platform/settings/PSSpecifier.h"

namespace platform::settings {

// The folder the wrist-app settings panes are installed in, and the folders a row's bare
// bundle name (PSBundlePathKey without a folder) is looked for in, in this order.
inline constexpr const char* kPSWatchAppSettingsBundlesFolder = "/System/Library/VeskPreferenceBundles/Applications";
const std::vector<std::string>& PSSettingsBundleFolders();

// Marks a row as a wrist-app settings pane or an internal settings pane for the search
// index; PSSpecifierSearchPlistKey names the property list of the pane's rows that the
// index reads (the bundle's name without one).
inline constexpr const char* PSSearchWatchAppSettingsBundleKey = "isSearchableWatchAppSettingsBundle";
inline constexpr const char* PSSearchInternalSettingsBundleKey = "isSearchableInternalSettingsBundle";
inline constexpr const char* PSSpecifierSearchPlistKey = "searchPlist";

// Whether a bundle identifier is a plain reverse-domain name: letters, digits, ".", "-"
// and "_", not starting with "." and without "..", so it can never name a path.
bool PSIsValidBundleIdentifier(std::string_view identifier);

// One row description per pane bundle in `folder` (a phone path), in the folder's order:
// title from the bundle's display name (else `localizedTitle` of the file name without
// extension), the bundle identifier as the row's identifier, a link cell that opens the
// bundle's principal class, and the bundle's required and forbidden capabilities and data
// source class when it declares them. Entries named in `excluded` (file names without
// extension), "dSYM" entries, entries without a name, folders that are not bundles and
// bundles whose identifier is not valid give no row. A missing or unreadable folder gives none and no error.
Array PSBundleRowDescriptionsInFolder(std::string_view folder,
                                      const std::function<std::string(const std::string&)>& localizedTitle,
                                      const std::vector<std::string>& excluded = {});

// The bundle a row opens: its PSBundlePathKey as a phone path, or a bare name looked for
// as "<name>.bundle" in PSSettingsBundleFolders(). Nothing when there is none.
std::shared_ptr<bundle::Bundle> PSBundleForSpecifier(const PSSpecifier& specifier);

}  // namespace platform::settings
