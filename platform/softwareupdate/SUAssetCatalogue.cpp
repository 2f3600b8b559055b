/*
 * Finds assets by their attributes, downloads their archives over https and keeps each one as an
 * unpacked folder until it is purged. A query builds SUAsset objects from the folders on disk or
 * from the server's catalogue, and an asset then fetches, unpacks and renames its own folder on a
 * global queue. An asset's state is worked out from its running flag and the folders present, so
 * two objects with the same key agree on what is installed but not on whether a download runs.
 * Server choice, trust anchors and the failure switch are read from one settings domain,
 * synchronised before each read.
 */
#include "platform/softwareupdate/SUAssetCatalogue.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <string_view>
#include <system_error>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/reachability/URLTransport.h"
#include "platform/zip/SZExtractor.h"

namespace platform::softwareupdate {
namespace {

namespace fs = std::filesystem;

auto& catalogueLog() { return log::Logger::get("com.orvek.MobileAsset", "catalogue"); }

// A phone path: it goes through files::devicePath before any file access, while localURL hands it
// out unmapped.
constexpr const char* kCatalogueRoot = "/var/MobileAsset/AssetsV2";
constexpr const char* kAttributesFile = "Attributes.plist";
constexpr const char* kAssetKeyAttribute = "__AssetKey";
constexpr const char* kRelativePathAttribute = "__RelativePath";
constexpr std::size_t kMaxCatalogueBytes = 4u << 20;
// 64u << 20 is 67,108,864 bytes, and it bounds the archive as it is received; the catalogue's 4u
// << 20 is 4,194,304.
constexpr std::size_t kMaxAssetBytes = 64u << 20;

Error makeError(std::int64_t code, std::string description) {
  return Error::withDescription(kSUErrorDomain, code, std::move(description));
}

// Only the folder on disk uses this form, so "com.orvek.MobileAsset" becomes
// "com_orvek_MobileAsset"; server URLs keep the dots.
std::string typeFolder(const std::string& type) {
  std::string folder = type;
  std::replace(folder.begin(), folder.end(), '.', '_');
  return folder;
}

// A key becomes a folder name once ".asset" or ".partial" is added, so it must not hold a path
// separator. "." and ".." consist of allowed characters and have to be refused by name.
bool isSafeKey(const std::string& key) {
  if (key.empty() || key.size() > 128 || key == "." || key == "..") return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    // The cast matters because isalnum is undefined for a negative char, which a non-ASCII byte
    // can be.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

// Checks each component, not just the text: "docs/a.zip" passes, "docs/../a.zip" fails on "..",
// and "docs/" fails because its trailing slash yields an empty last part.
bool isSafeRelativePath(const std::string& path) {
  if (path.empty() || path.size() > 512 || path.front() == '/') return false;
  for (const auto& part : fs::path(path)) {
    const std::string text = part.string();
    if (text == ".." || text == "." || text.empty()) return false;
  }
  // The path is appended to a URL, where "?" or "#" would end the path and start a query or
  // fragment.
  return path.find('\\') == std::string::npos && path.find('?') == std::string::npos &&
         path.find('#') == std::string::npos;
}

// The colon keeps a type's own setting apart from the shared one: "AssetServerURL:<type>" against
// plain "AssetServerURL".
std::string settingKey(const char* kind, const std::string& type) { return std::string(kind) + ":" + type; }

std::optional<std::string> stringSetting(const std::string& key) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kSUSettingsDomain);
  bool present = false;
  std::string value = defaults.getAppStringValue(key, kSUSettingsDomain, &present);
  // An empty string counts as unset, which lets serverForType move on to its next key.
  if (!present || value.empty()) return std::nullopt;
  return value;
}

Status setStringSetting(const std::string& key, const std::optional<std::string>& value) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kSUSettingsDomain);
  // No value is stored as an empty Value. A failed set returns here; otherwise the result is that
  // of the synchronise that follows.
  if (auto set = defaults.setAppValue(key, value ? Value(*value) : Value(), kSUSettingsDomain); !set.ok()) return set;
  return defaults.synchronize(kSUSettingsDomain);
}

// One GET over https; the body, or why there is none.
Result<Data> fetch(const std::string& url, std::size_t limit, const std::atomic<bool>* cancelled,
                   std::function<void(std::uint64_t, std::uint64_t)> progress = {}) {
  reachability::URLTransferPolicy policy;
  policy.httpsOnly = true;
  policy.maxRedirects = 0;
  // Read on each fetch, so a changed anchors file applies from the next transfer; when unset, the
  // policy keeps its default.
  const auto caFile = stringSetting(kSUAssetServerCAFileKey);
  if (caFile) policy.anchorsFile = files::devicePath(*caFile).string();
  policy.connectTimeout = 20;
  policy.transferTimeout = 120;
  policy.bodyLimit = limit;
  reachability::URLTransferRequest request{url};
  request.onBody = std::move(progress);
  // Built on the first fetch and shared by all later ones; the language makes this first
  // initialisation thread-safe.
  static const auto transport = reachability::makeSystemURLTransport();
  const auto result = reachability::performTransfer(*transport, std::move(request), policy,
                                                    [cancelled] { return cancelled && cancelled->load(); });
  // Tested before the result, so that a transfer stopped by the cancel is not reported as an
  // unreachable server. A body that had fully arrived is dropped too if the flag is up by now.
  if (cancelled && cancelled->load()) return makeError(kSUErrorCancelled, "the download was cancelled");
  if (result.failure == reachability::URLTransferFailure::TooLong) {
    return makeError(kSUErrorDownloadFailed, "the answer is larger than allowed");
  }
  if (!result.ok()) return makeError(kSUErrorServerUnavailable, "the asset server cannot be reached: " + result.message);
  // Other success codes are refused as well: a 206, for example, would carry only part of the
  // archive.
  if (result.status != 200) return makeError(kSUErrorServerUnavailable, "the asset server answered " + std::to_string(result.status));
  return Data(result.body.begin(), result.body.end());
}

// Adds a slash only when the base lacks one: "base" and "base/" joined with "x" both give
// "base/x". A slash at the start of rest is kept.
std::string joinURL(const std::string& base, const std::string& rest) {
  if (!base.empty() && base.back() == '/') return base + rest;
  return base + "/" + rest;
}

// A missing file, an undecodable one and one whose root is not a dictionary all give nothing, and
// the local query passes over such a folder.
std::optional<Dictionary> readAttributes(const fs::path& folder) {
  auto data = files::readFile(folder / kAttributesFile);
  if (!data.ok()) return std::nullopt;
  auto value = plist::decode(*data);
  if (!value.ok() || !value->asDictionary()) return std::nullopt;
  return *value->asDictionary();
}

}  // namespace

// ---- catalogue settings ----

namespace SUAssetCatalogue {

std::string catalogueRootPhonePath() { return kCatalogueRoot; }

fs::path assetsDirectory(const std::string& type) { return files::devicePath(kCatalogueRoot) / typeFolder(type); }

bool isInsideCatalogue(const std::string& phonePath) {
  if (phonePath.empty() || phonePath.front() != '/') return false;
  std::error_code error;
  // Both sides are resolved, so symbolic links and ".." are gone before the comparison. The weak
  // form also accepts a path whose last parts do not exist yet.
  const fs::path root = fs::weakly_canonical(files::devicePath(kCatalogueRoot), error);
  if (error) return false;
  const fs::path resolved = fs::weakly_canonical(files::devicePath(phonePath), error);
  if (error) return false;
  // Compares whole components, so a sibling such as "AssetsV2x" does not pass as a longer
  // "AssetsV2". The second condition refuses the root itself: something must follow it.
  auto [r, p] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  return r == root.end() && p != resolved.end();
}

// The URL is stored unchecked; serverForType judges it on each use and passes over one it cannot
// accept.
Status setAssetServerURL(const std::string& type, const std::optional<std::string>& url) {
  return setStringSetting(settingKey("AssetServerURL", type), url);
}

Status setDefaultAssetServerURL(const std::string& type, const std::optional<std::string>& url) {
  return setStringSetting(settingKey("DefaultAssetServerURL", type), url);
}

// The scheme must be in lower case and at the very start. The host is what precedes the first
// slash, port included; a user name before "@" is refused there, and ".." anywhere after the
// scheme.
bool isAcceptableServerURL(const std::string& url) {
  constexpr std::string_view scheme = "https://";
  if (url.rfind(scheme, 0) != 0) return false;
  const std::string rest = url.substr(scheme.size());
  const std::string host = rest.substr(0, rest.find('/'));
  return !host.empty() && host.find('@') == std::string::npos && rest.find("..") == std::string::npos;
}

// Tries the type's own URL, then its default, then the shared setting. An unacceptable value is
// logged and skipped, so it does not hide a good one further down.
std::optional<std::string> serverForType(const std::string& type) {
  for (const auto& key : {settingKey("AssetServerURL", type), settingKey("DefaultAssetServerURL", type),
                          std::string(kSUAssetServerURLKey)}) {
    auto url = stringSetting(key);
    if (!url) continue;
    if (isAcceptableServerURL(*url)) return url;
    catalogueLog().error("Ignoring the asset server %{public}@ of %{public}@: not an https URL with a host", *url, key);
  }
  return std::nullopt;
}

}  // namespace SUAssetCatalogue

// ---- assets ----

SUAsset::SUAsset(std::string type, std::string key, Dictionary attributes, std::string relativePath, std::string server)
    : type_(std::move(type)),
      key_(std::move(key)),
      attributes_(std::move(attributes)),
      relativePath_(std::move(relativePath)),
      server_(std::move(server)) {}

// The order decides: a running download has a partial folder and perhaps an older installed copy,
// yet must read as Downloading. ResumeNeeded therefore means that a partial folder exists with no
// installed one and no run of this object.
SUAssetState SUAsset::state() const {
  if (running_) return SUAssetState::Downloading;
  const fs::path dir = SUAssetCatalogue::assetsDirectory(type_);
  if (files::isDirectory(dir / (key_ + ".asset"))) return SUAssetState::Installed;
  if (files::isDirectory(dir / (key_ + ".partial"))) return SUAssetState::ResumeNeeded;
  return SUAssetState::Absent;
}

std::optional<std::string> SUAsset::localURL() const {
  if (!files::isDirectory(SUAssetCatalogue::assetsDirectory(type_) / (key_ + ".asset"))) return std::nullopt;
  return std::string(kCatalogueRoot) + "/" + typeFolder(type_) + "/" + key_ + ".asset";
}

// The handler is stored before start(), so the worker cannot report before it is in place.
void SUAsset::beginDownload(ProgressHandler handler) {
  {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  // What an earlier process left half done waits for its resume.
  if (state() == SUAssetState::ResumeNeeded) return;
  start();
}

void SUAsset::start() {
  // The exchange lets just one of several simultaneous callers queue the work; the others leave
  // without touching the run in progress.
  if (running_.exchange(true)) return;
  cancelled_ = false;
  // The captured pointer keeps the asset alive until the download has ended. The asset must be
  // owned by a shared_ptr, or shared_from_this throws.
  dispatch::Queue::global(dispatch::QoS::Utility)->async([self = shared_from_this()] { self->download(); });
}

// Success means only that a run is queued or already going; the outcome goes to the handler given
// at the last begin. An asset from a local query has an empty server when none is set, and is
// refused here.
Status SUAsset::resumeDownload() {
  if (running_) return platform::ok();
  if (server_.empty() || relativePath_.empty()) return makeError(kSUErrorDownloadFailed, "the asset has no server to resume from");
  start();
  return platform::ok();
}

// Raises a flag and returns at once; the handler hears of the cancellation later, from the worker,
// when fetch sees the flag.
Status SUAsset::cancelDownload() {
  if (!running_) return makeError(kSUErrorNotDownloading, "no download of the asset runs");
  cancelled_ = true;
  return platform::ok();
}

// The partial folder goes first and its errors are ignored. With only a partial folder present, it
// is removed and the answer is still kSUErrorNotInstalled.
Status SUAsset::purge() {
  const fs::path dir = SUAssetCatalogue::assetsDirectory(type_);
  std::error_code ignored;
  fs::remove_all(dir / (key_ + ".partial"), ignored);
  const fs::path installed = dir / (key_ + ".asset");
  if (!files::isDirectory(installed)) return makeError(kSUErrorNotInstalled, "the asset is not installed");
  std::error_code error;
  fs::remove_all(installed, error);
  if (error) return makeError(kSUErrorDownloadFailed, "the asset cannot be removed: " + error.message());
  return platform::ok();
}

void SUAsset::report(const SUDownloadReport& report) {
  ProgressHandler handler;
  {
    // Taken, not copied: a handler that holds the asset would otherwise keep it for ever.
    std::lock_guard lock(mutex_);
    handler = std::exchange(handler_, nullptr);
  }
  // Cleared before the handler runs, so the handler sees the settled state and can begin another
  // download. It is called outside the lock because beginDownload takes the same mutex.
  running_ = false;
  if (handler) handler(report);
}

void SUAsset::reportProgress(std::uint64_t received, std::uint64_t total) {
  ProgressHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Copied here, since further reports will need the handler again.
    handler = handler_;
  }
  if (handler) handler(SUDownloadReport{false, std::nullopt, received, total});
}

// Each way out goes through report() once, which also clears running_; a new early return without
// it would leave the asset in Downloading and block later starts.
void SUAsset::download() {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kSUSettingsDomain);
  if (defaults.getAppBooleanValue(kSUFailDownloadsKey, kSUSettingsDomain)) {
    report({false, makeError(kSUErrorDownloadFailed, "downloads are switched off by a setting")});
    return;
  }
  if (server_.empty()) {
    report({false, makeError(kSUErrorServerUnavailable, "no asset server is set")});
    return;
  }
  const std::string url = joinURL(joinURL(server_, type_), relativePath_);
  catalogueLog().log("Downloading asset %{public}@ from %{public}@", key_, url);
  auto body = fetch(url, kMaxAssetBytes, &cancelled_,
                    [this](std::uint64_t received, std::uint64_t total) { reportProgress(received, total); });
  if (!body.ok()) {
    report({false, body.error()});
    return;
  }
  const fs::path dir = SUAssetCatalogue::assetsDirectory(type_);
  const fs::path partial = dir / (key_ + ".partial");
  const fs::path installed = dir / (key_ + ".asset");
  std::error_code ignored;
  // Leftovers of an interrupted run would otherwise mix with the files of the new archive.
  fs::remove_all(partial, ignored);
  auto extractor = zip::SZExtractor::create(partial);
  if (!extractor.ok()) {
    report({false, extractor.error()});
    return;
  }
  // Both are read straight after supplyBytes, so the code counts on the callback having run by the
  // time it returns.
  std::optional<Error> failed;
  bool complete = false;
  (*extractor)->supplyBytes(*body, [&](const std::optional<Error>& error, bool whole) {
    failed = error;
    complete = whole;
  });
  // No error but an unfinished archive means that the bytes ended early.
  if (!failed && !complete) failed = makeError(kSUErrorDownloadFailed, "the asset archive is cut short");
  if (!failed) {
    // Written after unpacking, so it replaces any file of that name from the archive, and before
    // the rename, because a local query passes over a folder without it.
    auto attributes = plist::encode(Value(attributes_), plist::Format::Binary);
    if (!attributes.ok()) {
      failed = attributes.error();
    } else if (auto written = files::writeAtomically(partial / kAttributesFile, *attributes, files::DataProtection::None);
               !written.ok()) {
      failed = written.error();
    }
  }
  if (!failed) {
    // A rename cannot replace a folder that still has contents, so the old copy goes first; if its
    // removal fails, the rename reports the problem.
    fs::remove_all(installed, ignored);
    std::error_code error;
    fs::rename(partial, installed, error);
    if (error) failed = makeError(kSUErrorDownloadFailed, "the asset cannot be put in place: " + error.message());
  }
  // Removing the partial folder makes the state fall back to Absent, or to Installed if the old
  // copy is still there, instead of ResumeNeeded.
  if (failed) {
    fs::remove_all(partial, ignored);
    report({false, failed});
    return;
  }
  catalogueLog().log("Installed asset %{public}@", key_);
  report({true, std::nullopt});
}

// ---- queries ----

bool SUAssetQuery::matches(const Dictionary& attributes) const {
  // All conditions must hold, and a query without any matches everything. Repeating a key is
  // allowed: equals "1" and equals "2" on one key match nothing, while the same two as notEquals
  // exclude both values.
  for (const auto& [key, value] : equals_) {
    if (attributes.get(key).stringValue() != value) return false;
  }
  for (const auto& [key, value] : notEquals_) {
    if (attributes.get(key).stringValue() == value) return false;
  }
  return true;
}

Result<std::vector<std::shared_ptr<SUAsset>>> SUAssetQuery::runQuery() const {
  std::vector<std::shared_ptr<SUAsset>> found;
  // Looked up for local queries too, because the assets found carry it for a later download.
  const auto server = SUAssetCatalogue::serverForType(type_);
  if (localOnly_) {
    const fs::path dir = SUAssetCatalogue::assetsDirectory(type_);
    std::error_code error;
    // A type with no folder yet gives an empty list, not an error.
    if (!fs::is_directory(dir, error)) return found;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(dir, error)) entries.push_back(entry.path());
    // Directory iteration has no set order; sorting makes the result repeatable.
    std::sort(entries.begin(), entries.end());
    for (const auto& path : entries) {
      const std::string name = path.filename().string();
      const bool installed = path.extension() == ".asset";
      if (!installed && path.extension() != ".partial") continue;
      // Only the last extension is cut, so a key may contain dots: "a.b.asset" gives "a.b".
      const std::string key = path.stem().string();
      if (!isSafeKey(key)) continue;
      // An interrupted download has no attributes yet; the installed copy tells them.
      auto attributes = readAttributes(installed ? path : dir / (key + ".asset"));
      if (!attributes || !matches(*attributes)) continue;
      // The attributes file holds the whole catalogue entry, so the path on the server is still
      // known without asking for the catalogue again.
      const std::string relative = attributes->get(kRelativePathAttribute).stringValue();
      found.push_back(std::make_shared<SUAsset>(type_, key, *attributes, relative, server.value_or("")));
    }
    return found;
  }
  if (!server) return makeError(kSUErrorServerUnavailable, "no asset server is set for " + type_);
  // Runs in the caller's thread, and the null flag means that it cannot be cancelled.
  auto body = fetch(joinURL(joinURL(*server, type_), "catalog.plist"), kMaxCatalogueBytes, nullptr);
  if (!body.ok()) return body.error();
  auto catalogue = plist::decode(*body);
  // Stays null when decoding fails, the root is no dictionary or "Assets" is no array; an empty
  // array is valid and finds nothing.
  const Array* assets = catalogue.ok() && catalogue->asDictionary() ? catalogue->asDictionary()->get("Assets").asArray()
                                                                     : nullptr;
  if (!assets) return makeError(kSUErrorBadCatalogue, "the asset server's catalogue is not readable");
  for (const Value& entry : *assets) {
    const Dictionary* attributes = entry.asDictionary();
    if (!attributes) continue;
    const std::string key = attributes->get(kAssetKeyAttribute).stringValue();
    const std::string relative = attributes->get(kRelativePathAttribute).stringValue();
    // The key will name a folder and the path will end a URL, so both are checked before an asset
    // exists. One bad entry is dropped and the rest are kept.
    if (!isSafeKey(key) || !isSafeRelativePath(relative)) {
      catalogueLog().error("Leaving out a catalogue entry with an unsafe key or path");
      continue;
    }
    if (!matches(*attributes)) continue;
    found.push_back(std::make_shared<SUAsset>(type_, key, *attributes, relative, *server));
  }
  return found;
}

}  // namespace platform::softwareupdate
