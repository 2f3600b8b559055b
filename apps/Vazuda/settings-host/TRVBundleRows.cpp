#include "apps/Vazuda/settings-host/TRVBundleRows.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/Files.h"
#include "platform/bundle/Bundle.h"
#include "platform/settings/BPSDevice.h"
#include "platform/settings/PSBundleRows.h"

namespace vazuda {

namespace ps = platform::settings;

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string joined(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

bool TRVIsTrustedBundlePath(std::string_view phonePath) {
  const auto host = platform::files::devicePath(phonePath);
  if (host.empty()) return false;
  struct stat info {};
  if (::stat(host.c_str(), &info) != 0) return false;
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) return false;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool TRVIsTrustedBundle(std::string_view bundlePhonePath) {
  const std::string path(bundlePhonePath);
  // The folder that holds it too: a writable folder lets anyone swap the bundle.
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || !TRVIsTrustedBundlePath(path.substr(0, std::max<std::size_t>(slash, 1)))) return false;
  if (!TRVIsTrustedBundlePath(path) || !TRVIsTrustedBundlePath(joined(path, "Info.plist"))) return false;
  auto bundle = platform::bundle::Bundle::bundleWithPath(path);
  if (!bundle) return false;
  const std::string executable = bundle->objectForInfoDictionaryKey(platform::bundle::kExecutableKey).stringValue();
  return executable.empty() || TRVIsTrustedBundlePath(joined(path, executable));
}

ps::PSSpecifierArray TRVSettingsBundleSpecifiers(const std::shared_ptr<const platform::registry::ZRMutableDevice>& device,
                                                 bool ignoreCapabilities) {
  ps::PSSpecifierArray rows;
  for (const std::string& folder : ps::PSSettingsBundleFolders()) {
    if (!platform::files::isDirectory(platform::files::devicePath(folder))) continue;
    if (!TRVIsTrustedBundlePath(folder)) {
      mgb_vazuda_log().error("Not loading settings bundles from %@: others may write it", folder);
      continue;
    }
    const platform::Array found =
        ps::PSBundleRowDescriptionsInFolder(folder, [](const std::string& name) { return TRVLocalizedString(name, "Settings"); });
    for (const platform::Value& value : found) {
      const platform::Dictionary* row = value.asDictionary();
      if (!row) continue;
      const std::string name = row->get(ps::PSBundlePathKey).stringValue();
      const std::string path = joined(folder, name + ".bundle");
      if (!TRVIsTrustedBundle(path)) {
        mgb_vazuda_log().error("Skipping settings bundle %@: it or its folder may be written by others", path);
        continue;
      }
      const platform::Array* required = row->get(ps::BPSRequiredWatchCapabilitiesKey).asArray();
      const platform::Array* forbidden = row->get(ps::BPSForbiddenWatchCapabilitiesKey).asArray();
      if (!ignoreCapabilities && (required || forbidden) &&
          (!device || !ps::BPSDeviceAllowsCapabilities(required ? *required : platform::Array{},
                                                      forbidden ? *forbidden : platform::Array{}, device.get()))) {
        continue;
      }
      auto specifier = std::make_shared<ps::PSSpecifier>(row->get(ps::PSTitleKey).stringValue(), ps::PSLinkCell);
      for (const auto& [key, property] : *row) {
        if (key != ps::PSTitleKey) specifier->setProperty(key, property);
      }
      // The bundle is opened from where it was found and checked, not looked for again.
      specifier->setProperty(ps::PSBundlePathKey, platform::Value(path));
      rows.push_back(std::move(specifier));
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return lower(a->name()) < lower(b->name()); });
  return rows;
}

std::string TRVTrustedBundlePathForSpecifier(const ps::PSSpecifier& specifier) {
  const std::string* path = specifier.property(ps::PSBundlePathKey).asString();
  if (!path || path->empty() || path->front() != '/') return {};
  return TRVIsTrustedBundle(*path) ? *path : std::string();
}

}  // namespace vazuda
