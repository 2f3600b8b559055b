#include "platform/appcatalog/LSApplicationCatalog.h"

#include <fcntl.h>
#include <cerrno>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include "platform/appcatalog/LSApplicationWorkspace.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/notify/Notify.h"

namespace platform::appcatalog {
namespace {

namespace fs = std::filesystem;

Error catalogError(std::int64_t code, const std::string& why) {
  return Error::withDescription(kLSErrorDomain, code, why);
}

std::optional<Dictionary> readInfo(const fs::path& bundle) { return detail::readBundleInfo(bundle); }

// The wrist app inside a phone app: its folder and identifier.
std::optional<std::pair<fs::path, std::string>> wristAppOf(const fs::path& bundle) {
  std::error_code ec;
  std::vector<fs::path> candidates;
  for (auto it = fs::directory_iterator(bundle / "Watch", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".app" && it->symlink_status(ec).type() == fs::file_type::directory) {
      candidates.push_back(it->path());
    }
  }
  std::sort(candidates.begin(), candidates.end());
  for (const auto& candidate : candidates) {
    auto info = readInfo(candidate);
    if (!info) continue;
    std::string identifier = (*info)[kLSBundleIdentifierKey].stringValue();
    if (!isSafeBundleIdentifier(identifier)) continue;
    return std::make_pair(candidate, identifier);
  }
  return std::nullopt;
}

std::vector<LSModulanProxy> pluginsOf(const fs::path& bundle) {
  std::error_code ec;
  std::vector<fs::path> folders;
  for (auto it = fs::directory_iterator(bundle / "PlugIns", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    if (it->symlink_status(ec).type() == fs::file_type::directory) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  std::vector<LSModulanProxy> plugins;
  for (const auto& folder : folders) {
    auto info = readInfo(folder);
    if (!info) continue;
    const std::string* protocol = (*info)["YSExtension"]["YSExtensionPointIdentifier"].asString();
    if (!protocol) continue;
    plugins.push_back({*protocol, folder, (*info)[kLSBundleIdentifierKey].stringValue()});
  }
  return plugins;
}

Dictionary readDatabase() {
  auto bytes = files::readFile(files::devicePath(kLSDatabasePath));
  if (bytes) {
    auto value = plist::decode(*bytes);
    if (value && value->isDictionary() && (*value)["knowledgeUUID"].asString()) return *value->asDictionary();
  }
  return Dictionary{{"knowledgeUUID", Value(Uuid::random().string())},
                    {"sequence", Value(std::uint64_t{0})},
                    {"apps", Value(Dictionary{})}};
}

Uuid cacheGUIDOf(const Dictionary& database) {
  return Uuid::parse(database["knowledgeUUID"].stringValue()).value_or(Uuid());
}

// Every process that installs or removes an app reads, changes and writes the one database
// file: without holding this across the three, two writers at once lose one's change. The
// lock is advisory, on a file of its own beside the database (which is replaced on every
// write), and ends with the descriptor even when its holder dies.
class DatabaseWriteLock {
 public:
  DatabaseWriteLock() {
    auto path = files::devicePath(kLSDatabasePath);
    (void)files::createDirectory(path.parent_path(), files::Intermediates::Create);
    path += ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~DatabaseWriteLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DatabaseWriteLock(const DatabaseWriteLock&) = delete;
  DatabaseWriteLock& operator=(const DatabaseWriteLock&) = delete;

 private:
  int fd_ = -1;
};

Status writeDatabase(const Dictionary& database) {
  auto path = files::devicePath(kLSDatabasePath);
  Status made = files::createDirectory(path.parent_path(), files::Intermediates::Create);
  if (!made) return made.error();
  auto bytes = plist::encode(Value(database), plist::Format::Binary);
  if (!bytes) return bytes.error();
  return files::writeAtomically(path, *bytes, files::DataProtection::None);
}

std::optional<LSApplicationProxy> proxyOf(const std::string& identifier, const Value& record, const Uuid& cacheGUID) {
  const std::string* path = record["path"].asString();
  if (!path) return std::nullopt;
  LSApplicationProxy proxy;
  proxy.bundleIdentifier = identifier;
  proxy.bundleURL = files::devicePath(*path);
  auto info = readInfo(proxy.bundleURL);
  if (!info) return std::nullopt;
  proxy.infoDictionary = *info;
  proxy.localizedName = (*info)["CFBundleDisplayName"].stringValue((*info)["CFBundleName"].stringValue(identifier));
  proxy.sequenceNumber = record["sequenceNumber"].uint64Value();
  proxy.cacheGUID = cacheGUID;
  proxy.isPlaceholder = record["placeholder"].boolValue();
  proxy.applicationType = record["applicationType"].stringValue(kLSUserApplicationType);
  if (auto wrist = wristAppOf(proxy.bundleURL)) proxy.counterpartIdentifiers.push_back(wrist->second);
  if (const std::string* team = (*info)[kLSTeamIdentifierKey].asString()) proxy.teamID = *team;
  if (const std::string* sdk = (*info)[kLSSDKVersionKey].asString()) proxy.sdkVersion = *sdk;
  proxy.isBetaApp = (*info)[kLSBetaAppKey].asBool().value_or(false);
  proxy.profileValidated = (*info)[kLSProfileValidatedKey].asBool().value_or(false);
  proxy.isPurchasedReDownload = (*info)[kLSPurchasedReDownloadKey].asBool().value_or(false);
  proxy.isDeletable = (*info)[kLSDeletableKey].asBool().value_or(true) && record["removalAllowed"].asBool().value_or(true);
  proxy.compatibilityState = (*info)[kLSCompatibilityStateKey].asInt64().value_or(0);
  if (const std::string* source = (*info)[kLSSourceAppIdentifierKey].asString()) proxy.sourceAppIdentifier = *source;
  proxy.modulanPlugins = pluginsOf(proxy.bundleURL);
  return proxy;
}

// Copies a tree without following or copying links; counts the bytes of the files.
Status copyTree(const fs::path& from, const fs::path& to, std::uint64_t* bytes) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return catalogError(kLSErrorIO, "Cannot make " + to.string());
  for (auto it = fs::directory_iterator(from, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto status = it->symlink_status(ec);
    if (ec) break;
    auto target = to / it->path().filename();
    if (status.type() == fs::file_type::directory) {
      Status copied = copyTree(it->path(), target, bytes);
      if (!copied) return copied;
    } else if (status.type() == fs::file_type::regular) {
      if (!fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec)) {
        return catalogError(kLSErrorIO, "Cannot copy " + it->path().string());
      }
      if (bytes) *bytes += fs::file_size(target, ec);
    }
  }
  if (ec) return catalogError(kLSErrorIO, "Cannot list " + from.string());
  return ok();
}

}  // namespace

bool isSafeBundleIdentifier(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > 255 || identifier.front() == '.') return false;
  return std::all_of(identifier.begin(), identifier.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

LSKnowledge LSApplicationCatalog::knowledge() {
  Dictionary database = readDatabase();
  LSKnowledge knowledge;
  knowledge.uuid = cacheGUIDOf(database);
  knowledge.sequenceNumber = database["sequence"].uint64Value();
  return knowledge;
}

std::vector<LSApplicationProxy> LSApplicationCatalog::enumerateApplications() {
  std::vector<LSApplicationProxy> apps;
  Dictionary database = readDatabase();
  if (const Dictionary* records = database["apps"].asDictionary()) {
    for (const auto& [identifier, record] : *records) {
      if (auto proxy = proxyOf(identifier, record, cacheGUIDOf(database))) apps.push_back(std::move(*proxy));
    }
  }
  std::sort(apps.begin(), apps.end(),
            [](const auto& a, const auto& b) { return a.bundleIdentifier < b.bundleIdentifier; });
  return apps;
}

std::optional<LSApplicationProxy> LSApplicationCatalog::applicationProxyForIdentifier(std::string_view bundleIdentifier) {
  Dictionary database = readDatabase();
  const Value& record = database["apps"][bundleIdentifier];
  if (record.isNull()) return std::nullopt;
  return proxyOf(std::string(bundleIdentifier), record, cacheGUIDOf(database));
}

bool LSApplicationCatalog::applicationIsInstalled(std::string_view bundleIdentifier) {
  return applicationProxyForIdentifier(bundleIdentifier).has_value();
}

bool LSApplicationCatalog::isTrusted(std::string_view bundleIdentifier) {
  (void)UserDefaults::shared().synchronize(kLSSettingsDomain);
  Value listed = UserDefaults::shared().copyAppValue(kLSUntrustedAppsKey, kLSSettingsDomain);
  if (const Array* untrusted = listed.asArray()) {
    for (const Value& entry : *untrusted) {
      if (entry.stringValue() == bundleIdentifier) return false;
    }
  }
  return true;
}

Result<LSApplicationProxy> LSApplicationCatalog::registerBundle(const fs::path& bundle, std::string_view applicationType) {
  auto info = readInfo(bundle);
  if (!info) return catalogError(kLSErrorBadBundle, "No Info.plist in " + bundle.string());
  std::string identifier = (*info)[kLSBundleIdentifierKey].stringValue();
  if (!isSafeBundleIdentifier(identifier)) {
    return catalogError(kLSErrorBadBundle, "Bundle identifier not usable: " + identifier);
  }
  std::error_code ec;
  if (fs::exists(bundle / "Watch", ec) && !wristAppOf(bundle)) {
    return catalogError(kLSErrorBadBundle, "The wrist app of " + identifier + " has no usable identifier");
  }
  std::string phonePath = std::string(kLSBundleRoot) + "/" + identifier + "/" + bundle.filename().string();
  auto target = files::devicePath(phonePath);
  fs::remove_all(target.parent_path(), ec);
  Status copied = copyTree(bundle, target, nullptr);
  if (!copied) return copied.error();

  {
    DatabaseWriteLock lock;
    Dictionary database = readDatabase();
    std::uint64_t sequence = database["sequence"].uint64Value() + 1;
    database.set("sequence", Value(sequence));
    Dictionary records = database["apps"].asDictionary() ? *database["apps"].asDictionary() : Dictionary{};
    Dictionary record{{"path", Value(phonePath)},
                      {"sequenceNumber", Value(sequence)},
                      {"placeholder", Value(false)},
                      {"applicationType", Value(std::string(applicationType))}};
    if (auto kept = records[identifier]["removalAllowed"].asBool()) record.set("removalAllowed", Value(*kept));
    records.set(identifier, Value(std::move(record)));
    database.set("apps", Value(std::move(records)));
    Status written = writeDatabase(database);
    if (!written) return written.error();
  }
  (void)notify::post(kLSApplicationRegisteredNotification);
  auto proxy = applicationProxyForIdentifier(identifier);
  if (!proxy) return catalogError(kLSErrorIO, "Registered app cannot be read back: " + identifier);
  return *proxy;
}

Status LSApplicationCatalog::unregister(std::string_view bundleIdentifier) {
  DatabaseWriteLock lock;
  Dictionary database = readDatabase();
  Dictionary records = database["apps"].asDictionary() ? *database["apps"].asDictionary() : Dictionary{};
  const Value& record = records[bundleIdentifier];
  if (record.isNull()) return catalogError(kLSErrorNoSuchApp, "No such app: " + std::string(bundleIdentifier));
  std::error_code ec;
  fs::remove_all(files::devicePath(record["path"].stringValue()).parent_path(), ec);
  records.erase(bundleIdentifier);
  database.set("sequence", Value(database["sequence"].uint64Value() + 1));
  database.set("apps", Value(std::move(records)));
  Status written = writeDatabase(database);
  if (!written) return written;
  (void)notify::post(kLSApplicationUnregisteredNotification);
  return ok();
}

Status LSApplicationCatalog::setRemovalAllowed(std::string_view bundleIdentifier, bool allowed) {
  DatabaseWriteLock lock;
  Dictionary database = readDatabase();
  Dictionary records = database["apps"].asDictionary() ? *database["apps"].asDictionary() : Dictionary{};
  const Dictionary* record = records[bundleIdentifier].asDictionary();
  if (!record) return catalogError(kLSErrorNoSuchApp, "No such app: " + std::string(bundleIdentifier));
  if ((*record)["removalAllowed"].asBool().value_or(true) == allowed) return ok();
  Dictionary changed = *record;
  changed.set("removalAllowed", Value(allowed));
  records.set(std::string(bundleIdentifier), Value(std::move(changed)));
  database.set("apps", Value(std::move(records)));
  return writeDatabase(database);
}

Result<Dictionary> LSApplicationCatalog::installSnapshot(std::string_view bundleIdentifier,
                                                         const fs::path& destination, bool placeholder) {
  auto proxy = applicationProxyForIdentifier(bundleIdentifier);
  if (!proxy) return catalogError(kLSErrorNoSuchApp, "No such app: " + std::string(bundleIdentifier));
  auto wrist = wristAppOf(proxy->bundleURL);
  if (!wrist) return catalogError(kLSErrorNoWristApp, "No wrist app in " + std::string(bundleIdentifier));
  std::uint64_t bytes = 0;
  std::error_code ec;
  if (placeholder) {
    fs::create_directories(destination, ec);
    if (ec || !fs::copy_file(wrist->first / "Info.plist", destination / "Info.plist",
                             fs::copy_options::overwrite_existing, ec)) {
      return catalogError(kLSErrorIO, "Cannot make the placeholder of " + wrist->second);
    }
    bytes = fs::file_size(destination / "Info.plist", ec);
  } else {
    Status copied = copyTree(wrist->first, destination, &bytes);
    if (!copied) return copied.error();
  }
  return Dictionary{{kLSSnapshotDiskUsageKey, Value(bytes)}, {kLSBundleIdentifierKey, Value(wrist->second)}};
}

std::optional<Dictionary> detail::readBundleInfo(const fs::path& bundle) {
  std::error_code ec;
  auto info = bundle / "Info.plist";
  if (!fs::is_regular_file(fs::symlink_status(info, ec))) return std::nullopt;
  auto bytes = files::readFile(info);
  if (!bytes) return std::nullopt;
  auto value = plist::decode(*bytes);
  if (!value || !value->isDictionary()) return std::nullopt;
  return *value->asDictionary();
}

}  // namespace platform::appcatalog
