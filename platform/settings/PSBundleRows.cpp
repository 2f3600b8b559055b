/*
 * Turns folders of settings bundles into row descriptions and finds the bundle again when a row is
 * opened. The two halves meet in PSBundlePathKey: a listed row stores the bundle's bare name, and
 * the lookup tries that name in the fixed settings folders. Folders are phone paths, mapped to the
 * host's file system only for listing. Entries that do not qualify are left out and reading errors
 * are not reported, so a caller sees just fewer rows.
 */
#include "platform/settings/PSBundleRows.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/base/Files.h"

namespace platform::settings {
namespace {

std::string joinPhonePath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

bool PSIsValidBundleIdentifier(std::string_view identifier) {
  if (identifier.empty() || identifier.front() == '.' || identifier.find("..") != std::string_view::npos) return false;
  for (char c : identifier) {
    // The ranges are spelled out so that the test is ASCII only and does not depend on the locale.
    // A slash fails here, so "a/b" is refused.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

const std::vector<std::string>& PSSettingsBundleFolders() {
  // Order matters: PSBundleForSpecifier takes the first folder that has the bundle, so an earlier
  // folder hides a bundle of the same name in a later one.
  static const std::vector<std::string> kFolders = {
      kPSWatchAppSettingsBundlesFolder,
      "/System/Library/VeskPreferenceBundles/General",
      "/OrvekInternal/Library/VeskPreferenceBundles/General",
  };
  return kFolders;
}

Array PSBundleRowDescriptionsInFolder(std::string_view folder,
                                      const std::function<std::string(const std::string&)>& localizedTitle,
                                      const std::vector<std::string>& excluded) {
  Array rows;
  std::filesystem::path host = files::devicePath(folder);
  std::error_code ec;
  if (host.empty() || !std::filesystem::is_directory(host, ec)) return rows;
  std::filesystem::directory_iterator it(host, ec), end;
  // The error code versions of these calls do not throw. If reading fails midway, the loop ends
  // and the rows gathered so far are returned.
  for (; !ec && it != end; it.increment(ec)) {
    std::filesystem::path entry = it->path().filename();
    std::string extension = entry.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::string name = entry.stem().string();
    // The leading dot needs its own test because the library treats ".hidden" as a name without
    // extension, so its stem is not empty. Testing the name first also guarantees that front() has
    // a character to read.
    if (extension == "dSYM" || name.empty() || entry.string().front() == '.') continue;
    if (std::find(excluded.begin(), excluded.end(), name) != excluded.end()) continue;
    // Symbolic links are followed by the bundle's opening, which resolves the path.
    auto bundle = bundle::Bundle::bundleWithPath(joinPhonePath(folder, entry.string()));
    // What is not a bundle gives no row, so no row ever lacks an identifier.
    if (!bundle || bundle->bundleIdentifier().empty()) continue;
    // The identifier names the row and, elsewhere, files kept for it (its icon): one
    // that could step out of a folder gives no row.
    if (!PSIsValidBundleIdentifier(bundle->bundleIdentifier())) {
      std::fprintf(stderr, "settings: skipping the bundle %s: its identifier is not a plain name\n", entry.string().c_str());
      continue;
    }
    Dictionary row;
    std::string title = bundle->objectForInfoDictionaryKey(bundle::kDisplayNameKey).stringValue();
    if (title.empty() && localizedTitle) title = localizedTitle(name);
    // A title is always set: the bundle's display name, then the localized one, then the file name
    // without extension.
    row.set(PSTitleKey, title.empty() ? name : title);
    row.set(PSIDKey, bundle->bundleIdentifier());
    row.set(PSTableCellClassKey, "PSLinkCell");
    row.set(PSBundleHasIconKey, true);
    row.set(PSSearchWatchAppSettingsBundleKey, true);
    row.set(PSBundlePathKey, name);
    row.set(PSBundleIsControllerKey, true);
    for (const char* key : {BPSRequiredWatchCapabilitiesKey, BPSForbiddenWatchCapabilitiesKey, PSDataSourceClassKey}) {
      const Value& value = bundle->objectForInfoDictionaryKey(key);
      // Undeclared keys stay off the row, so a reader sees a missing property instead of a null
      // one.
      if (!value.isNull()) row.set(key, value);
    }
    rows.push_back(Value(std::move(row)));
  }
  return rows;
}

std::shared_ptr<bundle::Bundle> PSBundleForSpecifier(const PSSpecifier& specifier) {
  const std::string* path = specifier.property(PSBundlePathKey).asString();
  if (!path || path->empty()) return nullptr;
  // An absolute path is used as it stands. A bare "Sounds" instead becomes "Sounds.bundle" inside
  // each settings folder in turn, and one containing a slash is refused before that search.
  if (path->front() == '/') return bundle::Bundle::bundleWithPath(*path);
  // A bare name never climbs out of the settings folders.
  if (path->find('/') != std::string::npos || *path == "..") return nullptr;
  for (const std::string& folder : PSSettingsBundleFolders()) {
    if (auto bundle = bundle::Bundle::bundleWithPath(joinPhonePath(folder, *path + ".bundle"))) return bundle;
  }
  return nullptr;
}

}  // namespace platform::settings
