/*
 * Opens bundle folders once per resolved path, loads their shared objects on demand and answers
 * resource and string lookups from them. A process-wide registry under its own mutex holds the
 * opened bundles, while each Bundle guards its load state and its cached string tables with
 * mutex_. Resource and text lookups share one language choice, the preferred localisation first
 * and the development one as a fallback. Loading goes from the executable named in Info.plist
 * through dlopen to the entry symbol, and its outcome, good or bad, is kept for later calls.
 */
#include "platform/bundle/Bundle.h"
#include "platform/bundle/StringsFile.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/bundle/Localization.h"

namespace platform::bundle {
namespace {

// The keys of byPath are resolved host paths, so two spellings of one folder, say through a
// symbolic link, meet in one entry. Every access to byPath and main holds mutex.
struct Registry {
  std::mutex mutex;
  std::map<std::filesystem::path, std::shared_ptr<Bundle>> byPath;
  std::shared_ptr<Bundle> main;
};

Registry& registry() {
  static Registry r;
  return r;
}

Result<Value> readPropertyList(const std::filesystem::path& path) {
  Result<Data> bytes = files::readFile(path);
  if (!bytes) return bytes.error();
  return plist::decode(*bytes);
}

}  // namespace

ClassRegistry& ClassRegistry::shared() {
  static ClassRegistry r;
  return r;
}

// A folder that cannot be opened leaves the list empty, since the error goes to ec. "fr.lproj"
// yields "fr"; a plain file with that extension is skipped. Directory order is unspecified, hence
// the sort.
Bundle::Bundle(std::string phonePath, std::filesystem::path hostPath, Dictionary info)
    : phonePath_(std::move(phonePath)), hostPath_(std::move(hostPath)), info_(std::move(info)) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(hostPath_, ec)) {
    if (entry.path().extension() == ".lproj" && entry.is_directory(ec)) {
      localizations_.push_back(entry.path().stem().string());
    }
  }
  std::sort(localizations_.begin(), localizations_.end());
}

// The lock is held from the lookup to the insertion, so two threads opening the same path get the
// same object. Failures are not remembered: a folder that becomes a bundle later can still be
// opened. bundlePath() keeps the spelling of the first successful opening.
std::shared_ptr<Bundle> Bundle::bundleWithPath(std::string_view phonePath) {
  std::filesystem::path host = files::devicePath(phonePath);
  if (host.empty()) return nullptr;
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(host, ec);
  if (ec) resolved = host;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.byPath.find(resolved); it != r.byPath.end()) return it->second;
  if (!std::filesystem::is_directory(resolved, ec)) return nullptr;
  Result<Value> info = readPropertyList(resolved / "Info.plist");
  if (!info || !info->isDictionary()) return nullptr;
  std::shared_ptr<Bundle> bundle(new Bundle(std::string(phonePath), resolved, *info->asDictionary()));
  r.byPath.emplace(resolved, bundle);
  return bundle;
}

// When several opened bundles share the identifier, the first in path order whose folder still
// exists is answered.
std::shared_ptr<Bundle> Bundle::bundleWithIdentifier(std::string_view identifier) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // A bundle opened earlier whose folder has gone since (a removed copy, an ended device
  // root) is no answer: its resources cannot be read.
  std::error_code ec;
  for (const auto& [path, bundle] : r.byPath) {
    if (bundle->bundleIdentifier() == identifier && std::filesystem::is_directory(path, ec)) return bundle;
  }
  return nullptr;
}

std::shared_ptr<Bundle> Bundle::mainBundle() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.main;
}

void Bundle::setMainBundle(std::shared_ptr<Bundle> bundle) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.main = std::move(bundle);
}

std::string Bundle::bundleIdentifier() const { return info_.get(kIdentifierKey).stringValue(); }

// A missing, empty or non-text region falls back to "en", so callers can build a folder name from
// the result unchecked.
std::string Bundle::developmentLocalization() const {
  std::string region = info_.get(kDevelopmentRegionKey).stringValue();
  return region.empty() ? "en" : region;
}

std::string Bundle::preferredLocalization() const {
  return bestLocalization(localizations_, preferredLanguages(), developmentLocalization());
}

// Runs to an end at most once: a success is remembered in handle_ and a failure in loadError_, so
// a failed bundle is not tried again even if its file changes. mutex_ is held throughout, which
// makes concurrent callers wait for the first one's outcome.
Status Bundle::load() {
  std::lock_guard lock(mutex_);
  if (handle_) return ok();
  if (loadError_) return *loadError_;
  const std::string* executable = info_.get(kExecutableKey).asString();
  // A file name inside the bundle, never a path that leads out of it.
  if (!executable || executable->empty() || executable->find('/') != std::string::npos || *executable == "..") {
    loadError_ = Error::withDescription(kErrorDomain, kErrorNoExecutable, "no executable in " + phonePath_);
    return *loadError_;
  }
  std::filesystem::path file = hostPath_ / *executable;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror describes the latest loader failure and is cleared by reading it, so it is read
    // once, before any other loader call.
    const char* text = dlerror();
    loadError_ = Error::withDescription(kErrorDomain, kErrorLoadFailed, text ? text : "dlopen failed");
    return *loadError_;
  }
  auto entry = reinterpret_cast<BundleEntry>(dlsym(handle, kBundleEntrySymbol));
  if (!entry) {
    dlclose(handle);
    loadError_ = Error::withDescription(kErrorDomain, kErrorNoEntry,
                                        std::string(kBundleEntrySymbol) + " not found in " + file.string());
    return *loadError_;
  }
  handle_ = handle;
  // The entry runs with mutex_ held, which is not recursive: code in it must not call back into
  // this bundle's load, symbol or string lookups. Registering classes is fine, as ClassRegistry
  // has its own mutex.
  principal_ = entry(&ClassRegistry::shared());
  return ok();
}

bool Bundle::isLoaded() const {
  std::lock_guard lock(mutex_);
  return handle_ != nullptr;
}

// load() takes and releases mutex_ itself, so it must come before the lock here. The gap between
// them is harmless because handle_ is never reset once set.
const Factory* Bundle::principalClass() {
  if (!load()) return nullptr;
  std::lock_guard lock(mutex_);
  return principal_;
}

void* Bundle::symbol(std::string_view name) {
  if (!load()) return nullptr;
  std::lock_guard lock(mutex_);
  return dlsym(handle_, std::string(name).c_str());
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name, std::string_view type) const {
  std::string file(name);
  if (!type.empty()) file += "." + std::string(type);
  // Any ".." in the name is refused, even inside a word such as "a..b". A leading slash is refused
  // because appending an absolute path would replace the folder instead of extending it.
  if (file.empty() || file.find("..") != std::string::npos || file.front() == '/') return std::nullopt;
  std::vector<std::filesystem::path> folders;
  std::string preferred = preferredLocalization();
  if (!preferred.empty()) folders.push_back(hostPath_ / (preferred + ".lproj"));
  folders.push_back(hostPath_);
  folders.push_back(hostPath_ / (developmentLocalization() + ".lproj"));
  std::error_code ec;
  for (const auto& folder : folders) {
    std::filesystem::path candidate = folder / file;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> Bundle::pathForImageResource(std::string_view name) const {
  for (const char* suffix : {"", "@2x", "@3x"}) {
    if (auto path = pathForResource(std::string(name) + suffix, "png")) return path;
  }
  return std::nullopt;
}

Result<Value> Bundle::propertyList(std::string_view name) const {
  auto path = pathForResource(name, "plist");
  if (!path) {
    return Error::withDescription(files::kErrorDomain, files::kErrorNotFound,
                                  std::string(name) + ".plist not found in " + phonePath_);
  }
  return readPropertyList(*path);
}

// Tables are read on first use and kept, so later edits to a .strings file are not seen. A missing
// or damaged table is kept as an empty dictionary, which spares further disk reads and prints the
// damage message once per table.
std::optional<Value> Bundle::tableEntry(std::string_view language, std::string_view table,
                                        std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto id = std::make_pair(std::string(language), std::string(table));
  auto it = tables_.find(id);
  if (it == tables_.end()) {
    Dictionary loaded;
    std::filesystem::path file = hostPath_ / (std::string(language) + ".lproj") / (std::string(table) + ".strings");
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
      Result<Dictionary> decoded = readStringsTable(file);
      if (decoded) {
        loaded = std::move(*decoded);
      } else {
        std::fprintf(stderr, "string table %s is damaged (%s); its keys read as missing\n", file.c_str(),
                     decoded.error().description().c_str());
      }
    }
    it = tables_.emplace(std::move(id), std::move(loaded)).first;
  }
  const Value* entry = it->second.find(key);
  if (!entry) return std::nullopt;
  return *entry;
}

// The language returned with the entry is the one whose table held it, which formatting needs when
// the development text stands in for a missing translation. With no entry, it is the preferred
// language, or the development one if there is none.
std::pair<std::optional<Value>, std::string> Bundle::lookup(std::string_view key, std::string_view table) const {
  std::string name = table.empty() ? std::string(kDefaultTable) : std::string(table);
  std::string preferred = preferredLocalization();
  std::string development = developmentLocalization();
  for (const std::string& language : {preferred, development}) {
    if (language.empty()) continue;
    if (auto entry = tableEntry(language, name, key)) return {std::move(entry), language};
  }
  return {std::nullopt, preferred.empty() ? development : preferred};
}

std::string Bundle::localizedString(std::string_view key, std::string_view value, std::string_view table) const {
  auto [entry, language] = lookup(key, table);
  if (entry) {
    // An entry that is not plain text, such as a plural dictionary, counts as missing here and
    // gives way to the fallback; localizedFormat is the one that handles it.
    if (const std::string* text = entry->asString()) return *text;
  }
  return std::string(value.empty() ? key : value);
}

std::string Bundle::localizedFormat(std::string_view key, const std::vector<Value>& arguments,
                                    std::string_view value, std::string_view table) const {
  auto [entry, language] = lookup(key, table);
  if (entry) return formatEntry(*entry, arguments, language);
  return formatString(value.empty() ? key : value, arguments);
}

}  // namespace platform::bundle
